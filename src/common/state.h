// Process-wide library state and the read sections that keep a device map alive
// while an export uses it.
//
// Every export runs inside a ReadSection. A discovery or the last release swaps in
// a new device map and retires the old one; a retired map (and the node descriptors
// retired with it) is freed only once no read section that could have seen it is
// still running, so no caller ever sees a freed object and no request in flight
// lands on a descriptor number the process has reused. A reader writes only its
// own thread's slot: queries from many threads share no written cache line.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "qvdev.h"

namespace qvdev {

class cardFixedInfo;

// A handle names a device by its user id (0 to 255), or a partition instance by its
// instance id above its device's: instance id << 8 | user id. The driver's true_id
// has the same layout around the device number.
constexpr int deviceOf(int handle) { return handle & 0xFF; }
// Shifted signed, as the handle holds it: every bit above the device byte.
constexpr int instanceIdOf(int handle) { return handle >> 8; }
// Shifted unsigned: a large id wraps as the driver's handles do instead of overflowing.
constexpr int joinHandle(uint32_t instance_id, int device) {
  return static_cast<int>(instance_id << 8 | static_cast<uint32_t>(device));
}
constexpr bool isInstanceHandle(int handle) { return handle > 0xFF; }

// Device handle (user id, or instance id << 8 | user id) to its backend object. An
// object is shared only by a rediscovery that carries a card's entry over from the map
// it retires, so that the readers still in that map never reach a freed object.
using DeviceMap = std::map<int, std::shared_ptr<cardFixedInfo>>;

extern std::atomic<int> g_init_flag;        // outstanding successful starts
extern pthread_mutex_t g_init_mutex;        // starts, releases, rediscoveries, topology build
extern std::atomic<int> g_ctl_fd;           // "/dev/quorvalen_ctl", -1 when not open
extern std::atomic<int> g_qvmon_fd;         // "/dev/qvmon_dev", -1 when not open
extern std::atomic<int> g_user_card_count;  // physical devices in the current map

// Holds g_init_mutex for a scope.
class InitLock {
 public:
  InitLock() { pthread_mutex_lock(&g_init_mutex); }
  ~InitLock() { pthread_mutex_unlock(&g_init_mutex); }
  InitLock(const InitLock &) = delete;
  InitLock &operator=(const InitLock &) = delete;
};

// Frees what has been retired and is no longer reachable by any reader.
void reclaimRetired();

namespace reader_detail {

// One per thread that ever read, on its own cache line so that readers never write
// a line that another thread writes. Slots are reused by later threads, never freed.
struct alignas(64) ReaderSlot {
  std::atomic<uint64_t> pinned{0};  // the epoch a reader entered at; 0: not reading
  std::atomic<bool> owned{false};
  ReaderSlot *next = nullptr;
};

// Trivial and constant-initialised on purpose: any other thread_local gets a guard or
// an init call on every access. The slot goes back at thread exit through a thread key.
struct ThreadReader {
  ReaderSlot *slot;
  int depth;
};

// Initial-exec: the general-dynamic model would cost a call into the dynamic linker
// on every export. The record is small enough for the static TLS surplus that glibc
// keeps for libraries loaded later.
extern constinit __attribute__((tls_model("initial-exec"))) thread_local ThreadReader t_reader;

extern std::atomic<uint64_t> g_epoch;        // advanced by every retirement
extern std::atomic<size_t> g_retired_count;  // retired and not yet freed
extern std::atomic<DeviceMap *> g_card_map;
extern const bool g_membarrier;  // writers fence readers with membarrier(2)

ReaderSlot *threadSlot();

}  // namespace reader_detail

// Pins what the calling thread reads for as long as it lives; sections nest.
class ReadSection {
 public:
  ReadSection() {
    using namespace reader_detail;
    ThreadReader &reader = t_reader;
    if (reader.depth++ > 0) return;
    if (reader.slot == nullptr) reader.slot = threadSlot();
    // The pin must be visible to a writer's scan before this thread loads any shared
    // pointer: the writer's membarrier makes it so, or else a full fence here.
    const uint64_t epoch = g_epoch.load(std::memory_order_relaxed);
    if (g_membarrier) {
      reader.slot->pinned.store(epoch, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
      reader.slot->pinned.store(epoch, std::memory_order_seq_cst);
    }
  }
  ~ReadSection() {
    using namespace reader_detail;
    ThreadReader &reader = t_reader;
    if (--reader.depth > 0) return;
    reader.slot->pinned.store(0, std::memory_order_release);
    if (g_retired_count.load(std::memory_order_relaxed) != 0) reclaimRetired();
  }
  ReadSection(const ReadSection &) = delete;
  ReadSection &operator=(const ReadSection &) = delete;
};

// The current device map, or null while the library is not initialised. Valid
// while the calling thread is inside a ReadSection.
inline DeviceMap *currentCardMap() { return reader_detail::g_card_map.load(std::memory_order_seq_cst); }

// The backend object for a handle in the current map, or null.
inline cardFixedInfo *backendFor(int handle) {
  DeviceMap *map = currentCardMap();
  if (map == nullptr) return nullptr;
  auto entry = map->find(handle);
  return entry == map->end() ? nullptr : entry->second.get();
}

// Publishes a new map (null to clear it) and retires the previous one. Caller holds
// g_init_mutex.
void publishCardMap(std::unique_ptr<DeviceMap> fresh);

// Frees an object that the caller has already unpublished, with `release`, once no
// reader that could still see it remains (the topology tree). Caller holds g_init_mutex.
void retireObject(void *object, void (*release)(void *));

// Sets a node descriptor to -1 and closes the old descriptor once no reader that
// could still be using it remains. Caller holds g_init_mutex.
void retireDescriptor(std::atomic<int> &fd);

// For the fork handlers (fork.h): the retirement list's mutex, and, in the child,
// dropping the read sections of every thread but the calling one.
void lockRetiredForFork();
void unlockRetiredAfterFork();
void forgetOtherReaders();

// The node path of a handle's backend object and its card type, or null when the map
// holds no object for it. Valid while the caller is inside a ReadSection.
const char *nodePathOf(int handle, uint32_t *card_type);

// Whether `handle` is a key of the device map, after one rediscovery when it is not.
bool lookupDeviceHandle(int handle);

// Replaces the device map by a fresh discovery under g_init_mutex; builds nothing
// once the library has been released. A discovery that fails keeps the map as it was.
void rescanCardMap();

// Replaces the device map by a fresh discovery under g_init_mutex while exactly one
// start is outstanding, as a release and a new start would; with more the map stays,
// and once released there is none. Discovery's code, or 0 when none ran.
int refreshSoleCardMap();

// The handle test of the exports: the low byte names a device of the map, and an
// instance handle is in the map, after one rediscovery.
inline bool deviceHandleInRange(int dev) {
  return dev >= 0 && deviceOf(dev) < g_user_card_count.load(std::memory_order_acquire);
}
inline bool instanceHandleKnown(int dev) { return !isInstanceHandle(dev) || lookupDeviceHandle(dev); }
inline int checkDeviceHandle(int dev) {
  return deviceHandleInRange(dev) && instanceHandleKnown(dev) ? QVDEV_SUCCESS : QVDEV_ERROR_INVALID_DEVICE_ID;
}

}  // namespace qvdev
