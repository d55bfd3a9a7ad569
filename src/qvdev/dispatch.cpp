// The instance-handle lookup of the dispatch steps and the rediscovery it runs.
#include "qvdev/dispatch.h"

#include <pthread.h>

namespace qvdev {
namespace {

class ApiLock {
 public:
  ApiLock() { pthread_mutex_lock(&g_init_mutex); }
  ~ApiLock() { pthread_mutex_unlock(&g_init_mutex); }
  ApiLock(const ApiLock &) = delete;
  ApiLock &operator=(const ApiLock &) = delete;
};

}  // namespace

void rescanCardMap() {
  ApiLock lock;
  // A release may have run since the caller's checks; it must not be undone.
  if (g_init_flag.load(std::memory_order_acquire) == 0) return;
  // The result is not reported: the lookup that follows decides. Readers still
  // inside the old map keep it alive until they leave their read sections.
  card_init();
}

bool lookupDeviceHandle(int handle) {
  if (backendFor(handle) != nullptr) return true;
  rescanCardMap();
  return backendFor(handle) != nullptr;
}

}  // namespace qvdev
