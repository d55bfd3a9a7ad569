// Simulated cards for the utilisation, codec and process queries: device 0 of type
// 20, device 1 of type 20 whose driver supports none of their features, device 2 of
// type 26 with instance 1 (handle 0x102), and the layer that answers for them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "dispatch_fixture.h"
#include "model_utilisation.h"
#include "qvdev.h"
#include "record_sentinel.h"

namespace utilisation_test {
using namespace test_support;

constexpr int kUnsupported = 1;
constexpr int kInstance = 0x102;
constexpr size_t kUtilFeatures[] = {7, 8, 27, 28, 38, 39};

class UtilisationHost : public LibraryTest {
 protected:
  void SetUp() override {
    cards.add(qvsim::Card::type(20));
    qvsim::Card bare = qvsim::Card::type(20);
    for (size_t feature : kUtilFeatures) bare.unsupported(feature);
    cards.add(bare);
    cards.add(qvsim::Card::type(26).with_instances(1));
  }

  qvsim::UtilisationModel &util() { return host.layer<qvsim::UtilisationModel>(); }
  void fault(uint32_t number, qvsim::Fault fault) { host.fault(qvsim::kControlNode, number, fault); }
  // The last request of a number as it was sent.
  qvsim::LogEntry lastSent(uint32_t number) const {
    const std::vector<qvsim::LogEntry> entries = host.log_of(number);
    return entries.empty() ? qvsim::LogEntry{} : entries.back();
  }
};

// n values counting up from `first`.
inline std::vector<uint8_t> ramp(size_t n, uint8_t first) {
  std::vector<uint8_t> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = static_cast<uint8_t>(first + i);
  return values;
}

// A caller's record with guard bytes on both sides.
template <typename Record>
struct Guarded {
  uint8_t before[16];
  Record record;
  uint8_t after[16];

  explicit Guarded(uint8_t byte, uint32_t version) {
    std::memset(this, byte, sizeof(*this));
    std::memcpy(&record, &version, sizeof(version));
  }
  bool guardsHold(uint8_t byte) const {
    for (size_t i = 0; i < sizeof(before); ++i) {
      if (before[i] != byte || after[i] != byte) return false;
    }
    return true;
  }
};

}  // namespace utilisation_test
