// Simulated cards for the memory, memory-error and repair queries: device 0 of type
// 20, device 1 of type 26 with instance 1 (handle 0x101), and the layers that answer
// for them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "dispatch_fixture.h"
#include "model_ecc.h"
#include "model_memory.h"
#include "model_repair.h"
#include "qvdev.h"
#include "record_sentinel.h"

namespace memory_test {
using namespace test_support;

constexpr int kInstance = 0x101;

class MemoryHost : public LibraryTest {
 protected:
  // Adds the two cards, the second one's type `second_type`.
  void addCards(uint32_t second_type = 26) {
    cards.add(qvsim::Card::type(20));
    cards.add(qvsim::Card::type(second_type).with_instances(1));
  }

  qvsim::MemoryModel &memory() { return host.layer<qvsim::MemoryModel>(); }
  qvsim::EccModel &ecc() { return host.layer<qvsim::EccModel>(); }
  qvsim::RepairModel &repair() { return host.layer<qvsim::RepairModel>(); }

  // The numbers of the requests sent since the log was cleared, oldest first.
  std::vector<uint32_t> numbersSent() const {
    std::vector<uint32_t> numbers;
    for (const qvsim::LogEntry &entry : host.log()) numbers.push_back(entry.number);
    return numbers;
  }
};

}  // namespace memory_test
