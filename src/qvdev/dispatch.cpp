// The instance-handle lookup of the dispatch steps, the rediscovery it runs, and the
// refresh of the map that the instance lookup by position runs.
#include "qvdev/dispatch.h"

namespace qvdev {

void rescanCardMap() {
  InitLock lock;
  // A release may have run since the caller's checks; it must not be undone.
  if (g_init_flag.load(std::memory_order_acquire) == 0) return;
  // The result is not reported: the lookup that follows decides. Readers still
  // inside the old map keep it alive until they leave their read sections.
  card_init();
}

int refreshSoleCardMap() {
  InitLock lock;
  if (g_init_flag.load(std::memory_order_acquire) != 1) return QVDEV_SUCCESS;
  // Readers still inside the old map keep it alive until they leave their sections.
  return card_init();
}

bool lookupDeviceHandle(int handle) {
  if (backendFor(handle) != nullptr) return true;
  rescanCardMap();
  return backendFor(handle) != nullptr;
}

}  // namespace qvdev
