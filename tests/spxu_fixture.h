// Simulated cards for the sPXU tests: device 0 and device 1 of type 20, and the
// layer that answers their sPXU requests.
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

// The attribute-8 get requests (the instance names) among the attribute gets.
inline qvsim::Fault onNameGet(qvsim::Fault fault) { return fault.where(16, 8); }
inline qvsim::Fault onSpxuAttribute(qvsim::Fault fault) { return fault.where(16, 7); }

}  // namespace partition_test
