// Threads that repeat their work until a deadline or the first failed check, for the
// tests that race queries against rediscoveries, releases and restarts.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

class RacingThreads {
 public:
  explicit RacingThreads(std::chrono::milliseconds length) : deadline_(std::chrono::steady_clock::now() + length) {}
  ~RacingThreads() { join(); }

  // Starts `count` threads that each run `round` again and again while the race lasts;
  // a round that takes an int is given its thread's index among the `count`.
  template <class Round>
  void run(int count, Round round) {
    for (int t = 0; t < count; ++t) {
      threads_.emplace_back([this, round, t]() mutable {
        while (running()) {
          if constexpr (std::is_invocable_v<Round &, int>) {
            round(t);
          } else {
            round();
          }
        }
      });
    }
  }

  void check(bool ok) {
    if (!ok) failed_.store(true);
  }
  // The same, keeping what the first failed check was about for the report.
  void check(bool ok, const char *what) {
    const char *none = nullptr;
    if (!ok) first_failure_.compare_exchange_strong(none, what);
    check(ok);
  }
  const char *firstFailure() const {
    const char *what = first_failure_.load();
    return what != nullptr ? what : "";
  }
  bool running() const { return std::chrono::steady_clock::now() < deadline_ && !failed_.load(); }

  // Waits for every thread; true when no check failed.
  bool join() {
    for (std::thread &thread : threads_) thread.join();
    threads_.clear();
    return !failed_.load();
  }

 private:
  const std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> failed_{false};
  std::atomic<const char *> first_failure_{nullptr};
  std::vector<std::thread> threads_;
};
