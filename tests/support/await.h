// How a test waits for another thread's or process's step: it looks at what the step
// leaves behind (a flag or count it sets, a thread blocked in its wait, a process's
// state, a descriptor it opens or closes) with awaitUntil or blockedIn, and asserts on
// the result. A fixed sleep is no wait: on a busy machine the step may come later. The
// bound only ends a wait that would hang, so it is generous; reaching it fails the test.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <thread>

namespace test_support {

inline constexpr std::chrono::milliseconds kHangBound{30000};

// Whether `happened` came true within `bound`, looked at every millisecond.
template <class Happened>
bool awaitUntil(Happened happened, std::chrono::milliseconds bound = kHangBound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!happened()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whether the thread `tid` of this process is seen blocked in one of the system calls
// `calls` within `bound`, twice with no wake between: a thread still on its way to its
// wait, or passing through one, is not.
inline bool blockedIn(long tid, std::initializer_list<long> calls, std::chrono::milliseconds bound = kHangBound) {
  char path[64], status[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/syscall", tid);
  std::snprintf(status, sizeof status, "/proc/self/task/%ld/status", tid);
  auto look = [&](long *switches) {
    FILE *file = std::fopen(path, "re");
    long number = -1;
    // "running" (or anything else that is not a number) is not blocked.
    const bool waits = file != nullptr && std::fscanf(file, "%ld", &number) == 1 &&
                       std::find(calls.begin(), calls.end(), number) != calls.end();
    if (file != nullptr) std::fclose(file);
    file = std::fopen(status, "re");
    char line[256];
    *switches = 0;
    while (file != nullptr && std::fgets(line, sizeof line, file) != nullptr) {
      if (std::sscanf(line, "voluntary_ctxt_switches: %ld", switches) == 1) break;
    }
    if (file != nullptr) std::fclose(file);
    return waits;
  };
  return awaitUntil(
      [&] {
        long before = 0, after = 0;
        if (!look(&before)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return look(&after) && after == before;
      },
      bound);
}

}  // namespace test_support
