// What the lifecycle needs of the event handles.
#pragma once

namespace qvdev {

// Wakes every waiter blocked on a live event handle; the last release calls it
// after the library has stopped, so they return 4.
void wakeEventWaiters();

// For the fork handlers: the list of live handles, then the registration mutex of
// each. A waiter may hold its handle's wait for as long as it waits, so that one is
// not taken; the child, which has no such waiter, gets every wait free again.
void lockEventHandlesForFork();
void unlockEventHandlesAfterFork();
void freeEventWaitsInChild();

}  // namespace qvdev
