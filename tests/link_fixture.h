// A started library on simulated cards whose link ports the link layer answers,
// and records filled with a sentinel to see what a call wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dispatch_fixture.h"
#include "model_link.h"
#include "qvdev.h"
#include "record_sentinel.h"
#include "test_setup.h"

namespace link_test {
using namespace test_support;

inline constexpr int kInstanceOf0 = 1 << 8;  // instance 1 of device 0

class LinkTest : public LibraryTest {
 protected:
  qvsim::LinkModel &link() { return host.layer<qvsim::LinkModel>(); }
  void SetUp() override { link(); }

  // Adds one card of a type (with one instance) and starts the library.
  void startWith(uint32_t type) {
    cards.add(qvsim::Card::type(type).with_instances(1));
    start();
  }
};

// A record of any layout, all sentinel bytes but a leading version word.
template <typename Record>
Record sentinelRecord(uint32_t version) {
  Record record;
  std::memset(&record, kSentinel, sizeof(record));
  std::memcpy(&record, &version, sizeof(version));
  return record;
}

// A zeroed record of record version 6.
template <typename Record>
Record v6() {
  Record record{};
  record.version = 6;
  return record;
}

// Whether bytes [from, to) of a record still hold the sentinel.
template <typename Record>
bool untouchedBytes(const Record &record, size_t from, size_t to) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
  for (size_t i = from; i < to && i < sizeof(Record); ++i) {
    if (bytes[i] != kSentinel) return false;
  }
  return true;
}

}  // namespace link_test
