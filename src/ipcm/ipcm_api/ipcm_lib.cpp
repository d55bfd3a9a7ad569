// User count and endpoint list of the messaging library.
#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "ipcm/ipcm_api/ipcm.h"

namespace ipcm {
namespace {

pthread_mutex_t ipcm_lib_mutex = PTHREAD_MUTEX_INITIALIZER;
int ipcm_lib_refcount = 0;
// Circular list head; the head itself is no endpoint.
IpcmEndpoint ipcm_endpoint_list;

void resetList() { ipcm_endpoint_list.prev = ipcm_endpoint_list.next = &ipcm_endpoint_list; }

bool listEmpty() { return ipcm_endpoint_list.next == nullptr || ipcm_endpoint_list.next == &ipcm_endpoint_list; }

}  // namespace

void ipcm_log(const char *format, ...) {
  if (std::getenv("QVMON_IPCM_LOG") == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::putchar('\n');
}

int ipcm_lib_init() {
  pthread_mutex_lock(&ipcm_lib_mutex);
  int result = ipcm_lib_refcount++ == 0 ? 0 : 1;
  if (result == 0) resetList();
  pthread_mutex_unlock(&ipcm_lib_mutex);
  return result;
}

int ipcm_lib_users() {
  pthread_mutex_lock(&ipcm_lib_mutex);
  int users = ipcm_lib_refcount;
  pthread_mutex_unlock(&ipcm_lib_mutex);
  return users;
}

int ipcm_destroy_endpoint(IpcmEndpoint *endpoint) {
  if (endpoint == nullptr) return -22;
  pthread_mutex_lock(&ipcm_lib_mutex);
  IpcmEndpoint *found = nullptr;
  if (!listEmpty()) {
    for (IpcmEndpoint *entry = ipcm_endpoint_list.next; entry != &ipcm_endpoint_list; entry = entry->next) {
      if (entry == endpoint) {
        found = entry;
        break;
      }
    }
  }
  if (found == nullptr) {
    ipcm_log("%s: invalid handle passed in rcdev = %p\n", "ipcm_destroy_endpoint", static_cast<void *>(endpoint));
    pthread_mutex_unlock(&ipcm_lib_mutex);
    return -2;
  }
  found->prev->next = found->next;
  found->next->prev = found->prev;
  pthread_mutex_unlock(&ipcm_lib_mutex);
  delete found;
  return 0;
}

int ipcm_lib_exit() {
  pthread_mutex_lock(&ipcm_lib_mutex);
  if (ipcm_lib_refcount == 0) {
    ipcm_log("%s: library not initialized previously\n", "ipcm_lib_exit");
    pthread_mutex_unlock(&ipcm_lib_mutex);
    return 0;
  }
  bool last = --ipcm_lib_refcount == 0;
  pthread_mutex_unlock(&ipcm_lib_mutex);
  if (!last) return 0;

  // Taken in list order first: each destruction takes the mutex itself, and an
  // endpoint that another thread destroys meanwhile is skipped.
  std::vector<std::pair<IpcmEndpoint *, uint32_t>> remaining;
  pthread_mutex_lock(&ipcm_lib_mutex);
  if (!listEmpty()) {
    for (IpcmEndpoint *entry = ipcm_endpoint_list.next; entry != &ipcm_endpoint_list; entry = entry->next)
      remaining.emplace_back(entry, entry->local_addr);
  }
  pthread_mutex_unlock(&ipcm_lib_mutex);
  if (!remaining.empty()) ipcm_log("Application did not close some rpmsg_char devices\n");
  for (auto [endpoint, local_addr] : remaining) {
    int result = ipcm_destroy_endpoint(endpoint);
    if (result != 0 && result != -2)
      ipcm_log("ipcm_destroy_endpoint failed during cleanup, rcdev = %d, ret = %d\n", static_cast<int>(local_addr), result);
  }
  return 0;
}

}  // namespace ipcm
