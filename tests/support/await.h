// How a test waits for another thread's or process's step: it looks at what the step
// leaves behind (a flag or count it sets, a thread's or process's state, a descriptor
// it opens or closes) with awaitUntil, and asserts on the result. A fixed sleep is no
// wait: on a busy machine the step may come later. The bound only ends a wait that
// would hang, so it is generous; reaching it fails the test.
#pragma once

#include <chrono>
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

}  // namespace test_support
