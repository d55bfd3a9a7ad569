// Threads read one port's counters from the card at once while another thread makes
// the last release: every result is one the library may give, the values that come
// back are the card's, and every call returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "ncs_fixture.h"
#include "qvdev.h"

namespace ncs_test {
namespace {

constexpr int kReaders = 4;
constexpr int kCycles = 4;
constexpr auto kReaderBound = std::chrono::seconds(30);

class NcsConcurrency : public NcsTest {};

TEST_F(NcsConcurrency, CounterReadsRaceTheLastRelease) {
  qvsim::NcsCard card = served(26, 0);
  const auto expected = card.counters(1, 0);
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    start();
    std::atomic<int> answered{0};
    std::atomic<bool> released{false};
    std::vector<std::future<bool>> readers;
    for (int t = 0; t < kReaders; ++t) {
      readers.push_back(std::async(std::launch::async, [&] {
        bool fine = true;
        // Read until a call after the release has seen the library stopped.
        for (;;) {
          const bool after = released.load();
          qvdevPXULinkBasicCounter_t counters{};
          const int result = qvdevGetPXULinkBasicCounter(&counters, 0, 1);
          if (result == QVDEV_SUCCESS) {
            answered.fetch_add(1);
            for (int i = 0; i < 6; ++i) fine = fine && counters.counter[i] == expected[i];
          } else {
            fine = fine && (result == QVDEV_ERROR_UNINITIALIZED || result == QVDEV_ERROR_INVALID_DEVICE_ID ||
                            result == QVDEV_ERROR_UNKNOWN);
          }
          if (after && result == QVDEV_ERROR_UNINITIALIZED) return fine;
        }
      }));
    }
    while (answered.load() < kReaders) std::this_thread::yield();
    stop();
    released = true;
    for (std::future<bool> &reader : readers) {
      ASSERT_EQ(reader.wait_for(kReaderBound), std::future_status::ready) << "a reader hangs";
      EXPECT_TRUE(reader.get());
    }
  }
}

}  // namespace
}  // namespace ncs_test
