// Simulated cards for the sPXU tests: device 0 and device 1 of type 20, and the
// layer that answers their sPXU requests; the demo's card types and their memory.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "model_spxu.h"
#include "qvdev.h"
#include "record_sentinel.h"

namespace partition_test {
using namespace test_support;

class SpxuHost : public LibraryTest {
 protected:
  void SetUp() override { spxu = &host.layer<qvsim::SpxuModel>(); }

  void twoCards() {
    cards.add(qvsim::Card::type(20));
    cards.add(qvsim::Card::type(20));
  }
  void fault(uint32_t number, qvsim::Fault fault) { host.fault(qvsim::kControlNode, number, fault); }
  // The numbers of every request logged since the last clear, in order.
  std::vector<uint32_t> numbers() const {
    std::vector<uint32_t> out;
    for (const qvsim::LogEntry &entry : host.log()) out.push_back(entry.number);
    return out;
  }
  // n profiles with ids 0 to n - 1 on device 0, named "p<id>".
  void profiles(uint32_t n, uint16_t device = 0) {
    for (uint32_t id = 0; id < n; ++id) {
      spxu->profile(device, {.id = id, .name = "p" + std::to_string(id), .quota = 10 + id});
    }
  }

  qvsim::SpxuModel *spxu = nullptr;
};

// The demo's card types (sim/card_model.cpp), each with the memory its driver shares
// out among its instances, for the tests that run on each.
inline constexpr uint64_t kGiB = uint64_t{1} << 30;
inline constexpr uint64_t kGranule = 1024;  // what a quota64 is rounded to
struct CardType {
  uint32_t type;
  const char *model;
  uint64_t memory;
  bool pim;  // it has a PIM mode
};
inline constexpr CardType kCardTypes[] = {{20, "PXU-B30", 16 * kGiB, false},
                                          {26, "PXU-D30", 32 * kGiB, true},
                                          {23, "PXU-H20", 24 * kGiB, false},
                                          {30, "PXU-D20", 8 * kGiB, true}};

// The memory a handle answers (qvdevGetMemoryUsage), in MiB.
inline uint64_t memoryMiB(int handle) {
  qvdevMemoryUsage_t usage{};
  usage.version = 6;
  EXPECT_EQ(qvdevGetMemoryUsage(&usage, handle), QVDEV_SUCCESS) << handle;
  return usage.physicalMemoryTotal;
}

// The attribute-8 get requests (the instance names) among the attribute gets.
inline qvsim::Fault onNameGet(qvsim::Fault fault) { return fault.where(16, 8); }
inline qvsim::Fault onSpxuAttribute(qvsim::Fault fault) { return fault.where(16, 7); }

}  // namespace partition_test
