// Threads that repeat their work until each has done its rounds or a check failed, for
// the tests that race queries against rediscoveries, releases and restarts. A count of
// rounds, not a time: a busy machine runs all of them, only later.
#pragma once

#include <atomic>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

class RacingThreads {
 public:
  // The race lasts until every thread has run `rounds` rounds; those done first go on
  // racing the others.
  explicit RacingThreads(int rounds) : rounds_(rounds) {}
  ~RacingThreads() { join(); }

  // Starts `count` threads that each run `round` again and again while the race lasts;
  // a round that takes an int is given its thread's index among the `count`. They all
  // begin at join(), so that none has done its rounds before the last is started.
  template <class Round>
  void run(int count, Round round) {
    short_.fetch_add(count);
    for (int t = 0; t < count; ++t) {
      threads_.emplace_back([this, round, t]() mutable {
        begun_.wait(false);
        for (int done = 0; running();) {
          if constexpr (std::is_invocable_v<Round &, int>) {
            round(t);
          } else {
            round();
          }
          if (++done == rounds_) short_.fetch_sub(1);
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
  bool running() const { return short_.load() > 0 && !failed_.load(); }

  // Begins the race and waits for every thread; true when no check failed.
  bool join() {
    begun_.store(true);
    begun_.notify_all();
    for (std::thread &thread : threads_) thread.join();
    threads_.clear();
    return !failed_.load();
  }

 private:
  const int rounds_;
  std::atomic<int> short_{0};  // threads that have not done their rounds yet
  std::atomic<bool> begun_{false};
  std::atomic<bool> failed_{false};
  std::atomic<const char *> first_failure_{nullptr};
  std::vector<std::thread> threads_;
};
