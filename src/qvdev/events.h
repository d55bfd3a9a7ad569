// What the lifecycle needs of the event handles.
#pragma once

namespace qvdev {

// Wakes every waiter blocked on a live event handle; the last release calls it
// after the library has stopped, so they return 4.
void wakeEventWaiters();

}  // namespace qvdev
