// A simulated host with cards and a started library, for the tests of the exports:
// the cards are added first, then start() runs qvdevInit on them.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "card_model.h"
#include "qvdev.h"
#include "qvsim.h"

namespace test_support {

class LibraryTest : public testing::Test {
 protected:
  void TearDown() override;

  // Starts the library on the cards added so far; stop() releases it.
  void start();
  void stop();

  // Discoveries that reached the driver so far.
  size_t discoveries() const;
  // Requests of one number that reached the control node, oldest first.
  std::vector<qvsim::LogEntry> sent(uint32_t number) const;

  qvsim::Host host;
  qvsim::Cards cards{host};

 private:
  bool started_ = false;
};

// A query's requests as the driver's log holds them: the feature check, then one
// request of `number` in its own length, both in `version` and for `handle`.
testing::AssertionResult featureCheckThen(const std::vector<qvsim::LogEntry> &log, uint32_t number, uint16_t version,
                                          uint16_t handle);

// The calling thread's last-error cell, read without clearing it and planted with
// a code that no export stores, through the library's inside: only tests that link
// the library's archive use them.
inline constexpr uint32_t kPlanted = 99;
uint32_t lastError();
void plantLastError();

// What the request sequence answers for a driver request that failed with each errno.
struct DriverFailure {
  int error;
  int code;
};
inline constexpr DriverFailure kDriverFailures[] = {
    {EACCES, QVDEV_ERROR_NO_PERMISSION}, {ENXIO, QVDEV_ERROR_INVALID_DEVICE_ID}, {EIO, QVDEV_ERROR_UNKNOWN}};

// Calls a (record *, int dev) export with a zeroed record of the given version.
template <typename Record, int (*Export)(Record *, int)>
int versioned(int dev, uint32_t version) {
  Record record{};
  record.version = version;
  return Export(&record, dev);
}

// A record filled with one byte behind its version word, to see what a call wrote.
template <typename Record>
Record filledWith(uint8_t byte, uint32_t version) {
  Record record;
  std::memset(&record, byte, sizeof(record));
  std::memcpy(&record, &version, sizeof(version));
  return record;
}

// Whether every byte behind the version word still holds `byte`.
template <typename Record>
bool untouched(const Record &record, uint8_t byte) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
  for (size_t i = sizeof(uint32_t); i < sizeof(Record); ++i) {
    if (bytes[i] != byte) return false;
  }
  return true;
}

}  // namespace test_support

// A test still written in the former shared namespace sees the support as the
// areas' tests do, until it moves to its area's namespace.
namespace dispatch_test {
using namespace test_support;
}  // namespace dispatch_test
