// The signal mask of the threads the library starts.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace qvdev {

// While it lives, the calling thread blocks every signal but the faults a thread
// raises itself; a thread created meanwhile starts with that mask and keeps it, so a
// signal sent to the process is taken by a thread of the program, never by one of
// ours. The faults stay open: a fault of our own thread must still reach it.
class ThreadStartSignals {
 public:
  ThreadStartSignals() {
    sigset_t blocked;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
  }
  ~ThreadStartSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  ThreadStartSignals(const ThreadStartSignals &) = delete;
  ThreadStartSignals &operator=(const ThreadStartSignals &) = delete;

 private:
  sigset_t saved_;
};

}  // namespace qvdev
