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
#include <map>
#include <memory>

namespace qvdev {

class cardFixedInfo;

// Device handle (user id, or instance id << 8 | user id) to its backend object.
using DeviceMap = std::map<int, std::unique_ptr<cardFixedInfo>>;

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

// Pins what the calling thread reads for as long as it lives; sections nest.
class ReadSection {
 public:
  ReadSection();
  ~ReadSection();
  ReadSection(const ReadSection &) = delete;
  ReadSection &operator=(const ReadSection &) = delete;
};

// The current device map, or null while the library is not initialised. Valid
// while the calling thread is inside a ReadSection.
DeviceMap *currentCardMap();

// The backend object for a handle in the current map, or null.
cardFixedInfo *backendFor(int handle);

// Publishes a new map (null to clear it) and retires the previous one. Caller holds
// g_init_mutex.
void publishCardMap(std::unique_ptr<DeviceMap> fresh);

// Sets a node descriptor to -1 and closes the old descriptor once no reader that
// could still be using it remains. Caller holds g_init_mutex.
void retireDescriptor(std::atomic<int> &fd);

// Frees what has been retired and is no longer reachable by any reader.
void reclaimRetired();

}  // namespace qvdev
