// fork() while other threads are inside the library.
//
// No lock of the library is held across a fork: handlers take every one of them
// before it, in the order below, and release them in the parent and in the child.
// The order is the one in which the library nests them, so a lock may be taken only
// while holding locks that come before it:
//   g_init_mutex; the messaging library's own mutex, its endpoint list, its call
//   registry; g_qvmon_mutex; the interned-text pool; the topology print's; the
//   mutexes of the backend objects of the current map, in key order; the lock of the
//   saved partition configuration file; the retirement
//   list; the list of live event handles, then the registration mutex of each.
// The child also forgets the read sections of the threads it does not have, so what
// they pinned can be freed, and takes the event handles made so far for its parent's,
// which it may only free; it may then start, use and release the library.
#pragma once

namespace qvdev {

// Registers the handlers once; every start calls it. Registered at the first start,
// not at load, so that they run before those of anything loaded earlier (the
// handlers of an interposed libc layer, for instance) that a starting thread may
// still need while the library's prepare handler waits for it.
void registerForkHandlers();

}  // namespace qvdev
