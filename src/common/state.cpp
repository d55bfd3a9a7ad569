// Library state and the epoch-based reclamation behind ReadSection.
#include "common/state.h"

#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "common/discovery.h"
#include "common/thread_slots.h"
#include "t20_interface/card_fixed_info.h"

namespace qvdev {

// Every call reads the start flag, the card count, the descriptors, the map, the epoch
// and the retirement count; only starts, releases and rediscoveries write them. Each
// global here takes a cache line of its own (kLine), so that no lock, list or slot
// head that threads write shares a line with what every call reads on every thread.
constexpr size_t kLine = 64;
alignas(kLine) std::atomic<int> g_init_flag{0};
alignas(kLine) pthread_mutex_t g_init_mutex = PTHREAD_MUTEX_INITIALIZER;
alignas(kLine) std::atomic<int> g_ctl_fd{-1};
alignas(kLine) std::atomic<int> g_qvmon_fd{-1};
alignas(kLine) std::atomic<int> g_user_card_count{0};

namespace {

using reader_detail::ReaderSlot;

alignas(kLine) constinit ThreadSlots<ReaderSlot> g_slots;

struct Retired {
  uint64_t epoch;
  DeviceMap *map;
  int fd;
  void *object = nullptr;
  void (*release)(void *) = nullptr;
};

alignas(kLine) std::mutex g_retire_mutex;
alignas(kLine) std::vector<Retired> g_retired;  // guarded by g_retire_mutex

alignas(kLine) pthread_key_t g_slot_key;
alignas(kLine) pthread_once_t g_slot_key_once = PTHREAD_ONCE_INIT;

void releaseSlot(void *slot) {
  auto *reader_slot = static_cast<ReaderSlot *>(slot);
  reader_slot->pinned.store(0, std::memory_order_release);
  reader_slot->owned.store(false, std::memory_order_release);
}

void createSlotKey() { pthread_key_create(&g_slot_key, releaseSlot); }

// With the process-wide barrier of membarrier(2), a reader's pin needs no fence of its
// own: the writer makes every running thread pass a full barrier before it scans the
// pins, so a pin stored before a reader's load of a shared pointer is then visible.
// Without it, readers fall back to a sequentially consistent store.
// ThreadSanitizer cannot see the order that membarrier(2) gives, so under it readers
// take the sequentially consistent path, whose order it does see: every report it
// makes about the reclamation is then a real one.
bool registerMembarrier() {
#if defined(__SANITIZE_THREAD__)
  return false;
#endif
  long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
  return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

}  // namespace

namespace reader_detail {

alignas(kLine) std::atomic<uint64_t> g_epoch{1};
alignas(kLine) std::atomic<size_t> g_retired_count{0};
alignas(kLine) std::atomic<DeviceMap *> g_card_map{nullptr};
constinit __attribute__((tls_model("initial-exec"))) thread_local ThreadReader t_reader{};
alignas(kLine) const bool g_membarrier = registerMembarrier();

ReaderSlot *threadSlot() {
  ReaderSlot *slot = g_slots.acquire();
  pthread_once(&g_slot_key_once, createSlotKey);
  pthread_setspecific(g_slot_key, slot);
  return slot;
}

}  // namespace reader_detail

namespace {

using namespace reader_detail;

// Every pin stored before this call is visible to the caller after it.
// Without membarrier, readers pin with a sequentially consistent store, and the swap
// and the scan are sequentially consistent too: their single order already makes a
// reader either see the new pointer or have its pin seen, so nothing more is needed.
void fenceAllReaders() {
  if (g_membarrier) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

// The oldest epoch that a reader still pins; UINT64_MAX when none reads.
uint64_t oldestPinnedEpoch() {
  uint64_t oldest = UINT64_MAX;
  g_slots.forEach([&oldest](const ReaderSlot &slot) {
    uint64_t pinned = slot.pinned.load(std::memory_order_seq_cst);
    if (pinned != 0 && pinned < oldest) oldest = pinned;
  });
  return oldest;
}

void freeRetired(const Retired &entry) {
  delete entry.map;
  if (entry.fd >= 0) ::close(entry.fd);
  if (entry.object != nullptr) entry.release(entry.object);
}

// The caller has already unpublished what it retires. The fence comes before the entry
// is listed, so no scan can judge the entry against pins it cannot see yet.
void retire(DeviceMap *map, int fd, void *object = nullptr, void (*release)(void *) = nullptr) {
  fenceAllReaders();
  uint64_t epoch = 0;
  bool listed = false;
  {
    std::lock_guard<std::mutex> lock(g_retire_mutex);
    epoch = g_epoch.fetch_add(1, std::memory_order_seq_cst) + 1;
    try {
      g_retired.push_back({epoch, map, fd, object, release});
      listed = true;
    } catch (const std::bad_alloc &) {
    }
    g_retired_count.store(g_retired.size(), std::memory_order_relaxed);
  }
  if (listed) {
    reclaimRetired();
    return;
  }
  // No memory to list it: wait here for the readers that may hold it, unless this
  // thread is one of them, in which case it is left behind rather than freed early.
  if (t_reader.depth > 0) return;
  while (oldestPinnedEpoch() < epoch) sched_yield();
  freeRetired({epoch, map, fd, object, release});
}

}  // namespace

void publishCardMap(std::unique_ptr<DeviceMap> fresh) {
  DeviceMap *old = g_card_map.exchange(fresh.release(), std::memory_order_seq_cst);
  if (old != nullptr) retire(old, -1);
}

void retireObject(void *object, void (*release)(void *)) {
  if (object != nullptr) retire(nullptr, -1, object, release);
}

void retireDescriptor(std::atomic<int> &fd) {
  int old = fd.exchange(-1, std::memory_order_seq_cst);
  if (old >= 0) retire(nullptr, old);
}

void lockRetiredForFork() { g_retire_mutex.lock(); }

void unlockRetiredAfterFork() { g_retire_mutex.unlock(); }

// Only the forking thread lives on in the child: the others' pins would keep what
// they had pinned forever, and their slots could never be taken again.
void forgetOtherReaders() {
  g_slots.forEach([](ReaderSlot &slot) {
    if (&slot == t_reader.slot) return;
    slot.pinned.store(0, std::memory_order_relaxed);
    slot.owned.store(false, std::memory_order_relaxed);
  });
}

void reclaimRetired() {
  // Freed under the lock: collecting them first would allocate, and this runs from
  // destructors that must not fail.
  std::lock_guard<std::mutex> lock(g_retire_mutex);
  if (g_retired.empty()) return;
  const uint64_t oldest = oldestPinnedEpoch();
  std::erase_if(g_retired, [&](const Retired &entry) {
    if (entry.epoch > oldest) return false;
    freeRetired(entry);
    return true;
  });
  g_retired_count.store(g_retired.size(), std::memory_order_relaxed);
}

// ---- Device handles: the instance-handle lookup and the rediscoveries it runs

void rescanCardMap() {
  InitLock lock;
  // A release may have run since the caller's checks; it must not be undone.
  if (g_init_flag.load(std::memory_order_acquire) == 0) return;
  // The result is not reported: the lookup that follows decides. Readers still
  // inside the old map keep it alive until they leave their read sections.
  discoverCardMap();
}

int refreshSoleCardMap() {
  InitLock lock;
  if (g_init_flag.load(std::memory_order_acquire) != 1) return QVDEV_SUCCESS;
  // Readers still inside the old map keep it alive until they leave their sections.
  return discoverCardMap();
}

bool lookupDeviceHandle(int handle) {
  if (backendFor(handle) != nullptr) return true;
  rescanCardMap();
  return backendFor(handle) != nullptr;
}

const char *nodePathOf(int handle, uint32_t *card_type) {
  const cardFixedInfo *backend = backendFor(handle);
  if (backend == nullptr) return nullptr;
  *card_type = backend->card_name;
  return backend->node_path.c_str();
}

}  // namespace qvdev
