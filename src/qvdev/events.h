// What the lifecycle needs of the event handles.
#pragma once

namespace qvdev {

// Wakes every waiter blocked on a live event handle; the last release calls it
// after the library has stopped, so they return 4.
void wakeEventWaiters();

// For the fork handlers: the list of live handles, then the registration mutex of
// each. A waiter may hold its handle's wait for as long as it waits, so that one is
// not taken.
void lockEventHandlesForFork();
void unlockEventHandlesAfterFork();
// In the child, once the locks are free: the handles made so far are the parent's,
// and the child only frees its copies (a wait or registration on one is refused, the
// last release wakes none of them).
void disownEventHandlesInChild();

}  // namespace qvdev
