// Whether a child forked now may allocate. GCC 12's AddressSanitizer runtime has no
// fork handlers: a child forked while another thread allocates can inherit the
// allocator's lock held and hang at its first allocation. Under AddressSanitizer a
// child therefore allocates only when every other thread of the process is seen
// blocked, in a lock's wait (futex) or a wait for input or time, and stays so between
// two looks (its count of context switches unchanged): a thread holding the
// allocator's lock is running, or waits in none of those. Otherwise the child only
// exits. ThreadSanitizer's runtime handles fork, and so does glibc's allocator in a
// plain build: there every child may allocate.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "await.h"

namespace fork_child {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAllocatorSurvivesFork = false;
#else
inline constexpr bool kAllocatorSurvivesFork = true;
#endif

// The system calls a blocked thread may be seen in.
inline bool blocksIn(long number) {
  switch (number) {
    case SYS_futex:
    case SYS_read:
    case SYS_readv:
    case SYS_recvfrom:
    case SYS_recvmsg:
    case SYS_poll:
    case SYS_ppoll:
    case SYS_select:
    case SYS_pselect6:
    case SYS_epoll_wait:
    case SYS_epoll_pwait:
    case SYS_nanosleep:
    case SYS_clock_nanosleep:
    case SYS_accept:
    case SYS_accept4:
    case SYS_wait4:
    case SYS_pause: return true;
    default: return false;
  }
}

// The context switches of every other thread, or false when one of them is not blocked.
inline bool othersBlocked(std::map<long, long> *switches) {
  DIR *tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  const long self = syscall(SYS_gettid);
  bool blocked = true;
  while (const dirent *task = readdir(tasks)) {
    const long tid = std::atol(task->d_name);
    if (task->d_name[0] == '.' || tid == self) continue;
    char path[320];
    std::snprintf(path, sizeof path, "/proc/self/task/%s/syscall", task->d_name);
    FILE *file = std::fopen(path, "re");
    long number = -1;
    // "running" (or anything else that is not a number) is not blocked.
    const bool waits = file != nullptr && std::fscanf(file, "%ld", &number) == 1 && blocksIn(number);
    if (file != nullptr) std::fclose(file);
    std::snprintf(path, sizeof path, "/proc/self/task/%s/status", task->d_name);
    file = std::fopen(path, "re");
    long total = 0;
    char line[256];
    while (file != nullptr && std::fgets(line, sizeof line, file) != nullptr) {
      if (std::strstr(line, "ctxt_switches:") != nullptr) total += std::atol(std::strchr(line, ':') + 1);
    }
    if (file != nullptr) std::fclose(file);
    if (!waits) {
      blocked = false;
      break;
    }
    (*switches)[tid] = total;
  }
  closedir(tasks);
  return blocked;
}

// Called just before a fork; the answer holds for the child of that fork. The other
// threads get as long as a busy machine needs to block: a child that may not allocate
// tests little.
inline bool childMayAllocate(std::chrono::milliseconds bound = test_support::kHangBound) {
  if (kAllocatorSurvivesFork) return true;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    std::map<long, long> first, second;
    if (othersBlocked(&first)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (othersBlocked(&second) && first == second) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A child's exit status (128 + the signal that ended it), or -1 when it outlived
// `bound` and was killed.
inline int awaitChild(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace fork_child
