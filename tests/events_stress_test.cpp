// Waiters blocked without a time-out while other threads register and remove
// devices, raise and inject events, open and close files so that descriptor numbers
// are reused, and destroy the handle or release the library. Every waiter must come
// back, every result must be one the exports can give, and no byte may be read
// from a descriptor that is not an eventfd. Bounded by counts of rounds and steps, not
// by a time, with a watchdog that fails the test on a hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "await.h"
#include "card_model.h"
#include "model_events.h"
#include "qvdev.h"
#include "qvsim.h"
#include "watchdog.h"

namespace {

// Counts, not times: a busy machine runs all of them, only later.
constexpr int kRounds = 30;
constexpr int kRaceSteps = 100;  // of the thread that raises and injects, each round

bool oneOf(int result, std::initializer_list<int> allowed) {
  for (int code : allowed) {
    if (result == code) return true;
  }
  return false;
}

TEST(EventsStress, WaitersComeBackAndReadOnlyEventfds) {
  // Only ends a hang: the rounds take many times their time alone on a busy machine.
  test_support::Watchdog watchdog(std::chrono::seconds(240), "events stress");
  qvsim::Host host;
  qvsim::Cards cards(host);
  host.monitor();
  cards.add(qvsim::Card::type(20).serial(0x1111).driver_minor_ver(1));
  cards.add(qvsim::Card::type(26).serial(0x2222).driver_minor_ver(1));
  qvsim::EventModel &events = host.layer<qvsim::EventModel>();
  ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS);

  std::atomic<bool> failed{false};
  std::atomic<uint64_t> delivered{0};
  auto check = [&](bool ok, const char *what, int result) {
    if (ok) return;
    if (!failed.exchange(true)) std::fprintf(stderr, "events stress: %s gave %d\n", what, result);
  };

  int rounds = 0;
  while (rounds < kRounds && !failed.load()) {
    ++rounds;
    void *handle = nullptr;
    ASSERT_EQ(qvdevEventHandleCreate(&handle), QVDEV_SUCCESS);
    const bool by_release = rounds % 3 == 0;
    std::atomic<bool> ending{false};

    std::vector<std::thread> waiters;
    for (int w = 0; w < 2; ++w) {
      waiters.emplace_back([&] {
        for (;;) {
          qvdevEventData_t event;
          const int result = qvdevEventWait(handle, &event, -1);
          check(oneOf(result, {0, 4, 5, 6, 7}), "a wait", result);
          if (result == 0) {
            delivered.fetch_add(1);
            check(event.type == 1 && event.deviceHandle <= 1, "a delivered event", result);
          }
          if ((result == 4 || result == 5) && ending.load()) return;
          if (failed.load()) return;
        }
      });
    }

    std::atomic<bool> stop_workers{false};
    std::atomic<int> steps{0};  // of the thread that raises and injects
    std::vector<std::thread> workers;
    workers.emplace_back([&] {
      std::minstd_rand random(rounds);
      while (!stop_workers.load()) {
        const int dev = static_cast<int>(random() % 2);
        const int result = qvdevRegisterEvents(handle, random() % 2, dev);
        check(oneOf(result, {0, 4, 5, 6, 7, 16}), "a registration", result);
      }
    });
    workers.emplace_back([&] {
      std::minstd_rand random(rounds + 1000);
      while (!stop_workers.load()) {
        const auto dev = static_cast<uint16_t>(random() % 2);
        if (random() % 2 == 0) {
          events.raise(dev, 1 + random() % 3, 0x51);
        } else {
          const int result = qvdevInjectEventError(0x52, dev);
          check(oneOf(result, {0, 4, 6}), "an injection", result);
        }
        steps.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    // Files that take the numbers eventfds leave: each pipe holds one byte that only
    // this thread reads.
    workers.emplace_back([&] {
      while (!stop_workers.load()) {
        int ends[2];
        if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) continue;
        const char byte = 'x';
        if (::write(ends[1], &byte, 1) != 1) check(false, "a pipe write", -1);
        std::this_thread::yield();
        char back = 0;
        const ssize_t got = ::read(ends[0], &back, 1);
        check(got == 1 && back == 'x', "a pipe that lost its byte", static_cast<int>(got));
        ::close(ends[0]);
        ::close(ends[1]);
      }
    });

    // The race lasts a count of raises and injections, and on until an event of this
    // round has been delivered, however late a busy machine runs the threads; a round
    // that delivers none in 10 s goes on to its end all the same.
    const uint64_t delivered_before = delivered.load();
    test_support::awaitUntil([&] { return steps.load() >= kRaceSteps || failed.load(); });
    test_support::awaitUntil([&] { return delivered.load() > delivered_before || failed.load(); },
                             std::chrono::seconds(10));
    ending.store(true);
    if (by_release) {
      EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS);
    } else {
      EXPECT_EQ(qvdevEventHandleDestroy(handle), QVDEV_SUCCESS);
    }
    for (std::thread &waiter : waiters) waiter.join();
    stop_workers.store(true);
    for (std::thread &worker : workers) worker.join();
    if (by_release) {
      ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS);
      EXPECT_EQ(qvdevEventHandleDestroy(handle), QVDEV_SUCCESS);
    }
    EXPECT_EQ(qvdevEventHandleDestroy(handle), QVDEV_ERROR_INVALID_ARGUMENT);
  }
  EXPECT_FALSE(failed.load());
  EXPECT_GT(rounds, 1);
  EXPECT_GT(delivered.load(), 0u);
  EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS);
  EXPECT_EQ(host.open_count(), 0u);
}

}  // namespace
