// Event handles: registrations of devices for error events on eventfds, one epoll
// set per handle, the waits that hand the driver's events out one per call, and
// the process-wide list of live handles.
//
// A registration is named by a key that is never reused, in the epoll data and in
// the result slots, not by its descriptor number: a slot kept from an earlier wait
// never matches a later registration that got the same number. The eventfd of a
// registration is shared with any delivery in flight and closed by its last user,
// so no read, wait or unregister request names a number the process has reused.
//
// A handle belongs to the process that made it. A forked child shares its parent's
// epoll set, wake eventfd and registered eventfds, and the driver behind them: the
// child's copy of a parent's handle is only ever freed, with the child's own
// descriptors, so that nothing the child does reaches the parent's waits,
// registrations or events.
#include "qvdev/events.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "common/last_error.h"
#include "common/state.h"
#include "common/trace.h"
#include "common/unique_fd.h"
#include "qvdev.h"
#include "qvdev/dispatch.h"
#include "t20_interface/card_fixed_info.h"

namespace qvdev {
namespace {

constexpr int kSlots = 64;       // epoll results kept per handle
constexpr int kEventTypes = 64;  // bits of a type mask
constexpr uint64_t kNoKey = 0;
// The handle's own wake eventfd: signalled by a destroy or the last release, never
// delivered.
constexpr uint64_t kWakeKey = ~uint64_t{0};

// Not const: a child closes its copy of an inherited one that a thread of the parent
// still held at the fork.
using SharedFd = std::shared_ptr<UniqueFd>;

struct Registration {
  uint64_t key;
  int dev;      // as the caller gave it: a device index or an instance handle
  int true_id;  // of the object it was made on; another one after a rediscovery means lost
  int type;
  SharedFd fd;
};

struct EventHandle {
  UniqueFd epoll;
  UniqueFd wake;
  std::atomic<bool> destroyed{false};

  std::mutex mutex;  // guards registrations
  std::vector<Registration> registrations;

  // One waiter at a time owns the result slots and their counts.
  std::mutex wait_mutex;
  uint64_t pendingCount[kSlots] = {};
  epoll_event resultSlots[kSlots] = {};
};

// Handles by the value a caller holds, which is never reused.
struct HandleRegistry {
  std::mutex mutex;
  std::map<uintptr_t, std::shared_ptr<EventHandle>> live;  // made by this process
  // Made by a process this one was forked from: only a destroy reaches them.
  std::map<uintptr_t, std::shared_ptr<EventHandle>> inherited;
  // What a thread of the parent still referenced at the fork: that thread is not in
  // this process, so its reference never goes. Kept, with its descriptors closed.
  std::vector<std::shared_ptr<void>> stranded;
  uintptr_t next_token = 1;
};

HandleRegistry &registry() {
  static HandleRegistry *handles = new HandleRegistry;  // outlives every caller
  return *handles;
}

std::atomic<uint64_t> g_next_key{1};

int failed(int code) {
  storeLastError(code);
  return code;
}

std::shared_ptr<EventHandle> findHandle(void *token) {
  HandleRegistry &handles = registry();
  std::lock_guard lock(handles.mutex);
  auto found = handles.live.find(reinterpret_cast<uintptr_t>(token));
  return found == handles.live.end() ? nullptr : found->second;
}

std::shared_ptr<EventHandle> takeFrom(std::map<uintptr_t, std::shared_ptr<EventHandle>> &handles, void *token) {
  auto found = handles.find(reinterpret_cast<uintptr_t>(token));
  if (found == handles.end()) return nullptr;
  std::shared_ptr<EventHandle> handle = std::move(found->second);
  handles.erase(found);
  return handle;
}

void signalWake(const EventHandle &handle) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(handle.wake.get(), &one, sizeof(one));
}

void drainWake(const EventHandle &handle) {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(handle.wake.get(), &count, sizeof(count));
}

// The object a registration was made on, or null when a rediscovery lost it or gave
// its handle to another device. Caller is in a read section.
cardFixedInfo *objectOf(int dev, int true_id) {
  cardFixedInfo *backend = backendFor(dev);
  return backend != nullptr && backend->true_id == true_id ? backend : nullptr;
}

int createHandle(void **ret) {
  auto handle = std::make_shared<EventHandle>();
  handle->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (handle->epoll.get() < 0) return QVDEV_ERROR_UNKNOWN;
  handle->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (handle->wake.get() < 0) return QVDEV_ERROR_UNKNOWN;
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = kWakeKey;
  if (::epoll_ctl(handle->epoll.get(), EPOLL_CTL_ADD, handle->wake.get(), &wake) != 0) return QVDEV_ERROR_UNKNOWN;
  HandleRegistry &handles = registry();
  std::lock_guard lock(handles.mutex);
  const uintptr_t token = handles.next_token++;
  handles.live.emplace(token, std::move(handle));
  *ret = reinterpret_cast<void *>(token);
  return QVDEV_SUCCESS;
}

// ---- Registrations ------------------------------------------------------------

// What one event type of a registration call gave: its result, and whether the
// call ends with it at once.
struct TypeOutcome {
  int result;
  bool ends_call;
};

TypeOutcome addRegistration(EventHandle &handle, int type, int dev) {
  UniqueFd created(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (created.get() < 0) return {QVDEV_ERROR_UNKNOWN, true};
  const int fd = created.get();
  cardFixedInfo *backend = backendFor(dev);
  if (backend == nullptr) return {QVDEV_ERROR_INVALID_DEVICE_ID, false};
  if (int refused = backend->qvdevRegisterDeviceEvent(static_cast<uint32_t>(type), dev, fd)) {
    return {refused, false};
  }
  const uint64_t key = g_next_key.fetch_add(1);
  SharedFd shared = std::make_shared<UniqueFd>(std::move(created));
  bool destroyed;
  {
    // Listed before epoll may report it: a waiter that took the edge first would
    // find no registration, clear its slot and lose the event.
    std::lock_guard lock(handle.mutex);
    destroyed = handle.destroyed.load();
    if (!destroyed) handle.registrations.push_back({key, dev, backend->true_id, type, shared});
  }
  int result = QVDEV_SUCCESS;
  if (destroyed) {
    result = QVDEV_ERROR_INVALID_ARGUMENT;
  } else {
    epoll_event watched{};
    watched.events = EPOLLIN | EPOLLET;
    watched.data.u64 = key;
    if (::epoll_ctl(handle.epoll.get(), EPOLL_CTL_ADD, fd, &watched) != 0) {
      QVLOG(9, "qvdevRegisterEvents") << "qvdevRegisterEvents add fd " << fd << " to device " << dev
                                      << " failed by epoll_ctl";
      std::lock_guard lock(handle.mutex);
      std::erase_if(handle.registrations, [key](const Registration &r) { return r.key == key; });
      result = QVDEV_ERROR_UNKNOWN;
    }
  }
  if (result != QVDEV_SUCCESS) {
    backend->qvdevUnregisterDeviceEvent(dev, fd);
    backend->qvdevReleaseDeviceEvent(dev, fd);
    return {result, true};
  }
  QVLOG(9, "qvdevRegisterEvents") << "qvdevRegisterEvents add fd " << fd << " to device " << dev;
  return {QVDEV_SUCCESS, false};
}

// Removes the first registration of (dev, type) that the driver lets go; `result`
// stays as it was when there is none.
TypeOutcome removeRegistration(EventHandle &handle, int type, int dev, int result) {
  std::lock_guard lock(handle.mutex);
  for (auto entry = handle.registrations.begin(); entry != handle.registrations.end(); ++entry) {
    if (entry->dev != dev || entry->type != type) continue;
    const int fd = entry->fd->get();
    cardFixedInfo *backend = objectOf(dev, entry->true_id);
    if (backend != nullptr) {
      backend->qvdevUnregisterDeviceEvent(dev, fd);
      if (int refused = backend->qvdevReleaseDeviceEvent(dev, fd)) {
        result = refused;  // kept, with its eventfd
        continue;
      }
    }
    // A lost device has no driver handle to ask: its entry just goes.
    if (::epoll_ctl(handle.epoll.get(), EPOLL_CTL_DEL, fd, nullptr) != 0 && backend != nullptr) {
      QVLOG(9, "qvdevRegisterEvents") << "qvdevRegisterEvents del fd " << fd << " from device " << dev
                                      << " failed by epoll_ctl";
      return {QVDEV_ERROR_UNKNOWN, true};
    }
    QVLOG(9, "qvdevRegisterEvents") << "qvdevRegisterEvents del fd " << fd << " from device " << dev;
    handle.registrations.erase(entry);
    return {QVDEV_SUCCESS, false};
  }
  return {result, false};
}

// Makes the registrations of dev follow the mask. Caller is in a read section.
int followMask(EventHandle &handle, uint64_t mask, int dev) {
  int result = QVDEV_ERROR_INVALID_ARGUMENT;  // nothing registered or removed
  for (int type = 0; type < kEventTypes; ++type) {
    const TypeOutcome outcome =
        (mask >> type & 1) != 0 ? addRegistration(handle, type, dev) : removeRegistration(handle, type, dev, result);
    result = outcome.result;
    if (outcome.ends_call) return result;
  }
  return result;
}

// ---- Waits ---------------------------------------------------------------------

// A registration as a delivery needs it, with the counter read from its eventfd.
struct Ready {
  bool found = false;
  int dev = 0;
  int true_id = 0;
  int type = 0;
  SharedFd fd;
  uint64_t count = 0;
};

Ready lookup(EventHandle &handle, uint64_t key, bool read_counter) {
  Ready ready;
  if (key == kNoKey || key == kWakeKey) return ready;
  // The lookup and the read under one hold: the eventfd read is the registration's.
  std::lock_guard lock(handle.mutex);
  for (const Registration &r : handle.registrations) {
    if (r.key != key) continue;
    ready = {true, r.dev, r.true_id, r.type, r.fd, 0};
    if (read_counter) {
      uint64_t count = 0;
      if (::read(r.fd->get(), &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count))) ready.count = count;
    }
    break;
  }
  return ready;
}

void clearSlot(EventHandle &handle, int slot) {
  handle.pendingCount[slot] = 0;
  handle.resultSlots[slot].data.u64 = kNoKey;
}

// P: a count kept from an earlier call; Q: a slot kept from an earlier wait, read
// again; R: a slot of the wait just made.
enum class Kind { Pending, KeptSlot, Reported };

int deliver(EventHandle &handle, int slot, Kind kind, Ready ready, qvdevEventData_t &event) {
  if (kind == Kind::Pending) {
    ready = lookup(handle, handle.resultSlots[slot].data.u64, false);
    if (!ready.found) {
      clearSlot(handle, slot);  // else every later wait would stop here
      return QVDEV_ERROR_INVALID_ARGUMENT;
    }
  }
  event.type = uint64_t{1} << ready.type;
  {
    ReadSection section;
    cardFixedInfo *backend = objectOf(ready.dev, ready.true_id);
    if (backend == nullptr) {
      clearSlot(handle, slot);
      return QVDEV_ERROR_INVALID_DEVICE_ID;
    }
    const int result = backend->qvdevWaitDeviceEvent(&event, ready.dev, ready.fd->get());
    if (kind != Kind::KeptSlot) {
      QVLOG(9, "qvdevEventWait") << "qvdevGetEventData ret " << result << " type " << event.type << " data "
                                 << event.data << " from device " << ready.dev;
    }
    if (result != QVDEV_SUCCESS) {
      backend->qvdevUnregisterDeviceEvent(ready.dev, ready.fd->get());
      if (kind == Kind::Pending) clearSlot(handle, slot);
      return result;
    }
  }
  handle.pendingCount[slot] = kind == Kind::Pending ? handle.pendingCount[slot] - 1 : ready.count - 1;
  if (handle.pendingCount[slot] == 0) handle.resultSlots[slot].data.u64 = kNoKey;
  return QVDEV_SUCCESS;
}

// Reads the counter of a slot's registration: found with a count, or not worth
// delivering (the slot is cleared when its registration is gone).
bool readSlot(EventHandle &handle, int slot, Ready &ready) {
  const uint64_t key = handle.resultSlots[slot].data.u64;
  if (key == kNoKey) return false;
  ready = lookup(handle, key, true);
  if (!ready.found) {
    clearSlot(handle, slot);
    return false;
  }
  if (ready.count == 0) {
    QVLOG(9, "qvdevEventWait") << "read failed count " << ready.count << " from fd " << ready.fd->get();
    return false;
  }
  return true;
}

int waitForEvent(EventHandle &handle, qvdevEventData_t &event, int timeoutMs) {
  std::lock_guard wait_lock(handle.wait_mutex);
  // Drained before the tests: a wake that comes after them is still seen below.
  drainWake(handle);
  if (handle.destroyed.load()) return QVDEV_ERROR_INVALID_ARGUMENT;
  if (g_init_flag.load() == 0) return QVDEV_ERROR_UNINITIALIZED;

  // A Ready lives for one slot only: none holds an eventfd across the wait below, in
  // which a fork may leave it to a thread the child does not have.
  for (int slot = 0; slot < kSlots; ++slot) {
    if (handle.pendingCount[slot] > 0) return deliver(handle, slot, Kind::Pending, Ready{}, event);
    Ready ready;
    if (readSlot(handle, slot, ready)) return deliver(handle, slot, Kind::KeptSlot, std::move(ready), event);
  }

  // No read section across the wait: it would keep a retired map and its
  // descriptors alive for as long as the wait lasts.
  const int reported = ::epoll_wait(handle.epoll.get(), handle.resultSlots, kSlots, timeoutMs);
  if (reported < 0) return QVDEV_ERROR_INVALID_ARGUMENT;
  if (reported == 0) return 17;  // time-out
  for (int slot = 0; slot < reported; ++slot) {
    if (handle.resultSlots[slot].data.u64 != kWakeKey) continue;
    clearSlot(handle, slot);
    return handle.destroyed.load() ? QVDEV_ERROR_INVALID_ARGUMENT : QVDEV_ERROR_UNINITIALIZED;
  }

  for (int slot = 0; slot < kSlots; ++slot) {
    Ready ready;
    if (!readSlot(handle, slot, ready)) continue;
    QVLOG(9, "qvdevEventWait") << "need read xid count " << ready.count << " from device " << ready.dev;
    return deliver(handle, slot, Kind::Reported, std::move(ready), event);
  }
  return QVDEV_ERROR_INVALID_ARGUMENT;
}

// A child's copy of an inherited handle: its descriptors are closed and nothing
// else is done, as the epoll set, the eventfds and the driver's registrations are
// the parent's too. What a thread of the parent held at the fork stays, unused.
void forgetInherited(std::shared_ptr<EventHandle> handle) {
  handle->epoll.reset();
  handle->wake.reset();
  std::vector<std::shared_ptr<void>> stranded;
  for (Registration &r : handle->registrations) {
    r.fd->reset();
    if (r.fd.use_count() > 1) stranded.push_back(std::move(r.fd));
  }
  handle->registrations.clear();
  if (handle.use_count() > 1) stranded.push_back(std::move(handle));
  if (stranded.empty()) return;
  HandleRegistry &handles = registry();
  std::lock_guard lock(handles.mutex);
  for (std::shared_ptr<void> &part : stranded) handles.stranded.push_back(std::move(part));
}

// Every registration goes, with its driver requests where its device is still
// there; eventfds that a failed release kept are closed too. The handle itself is
// freed when its last call returns.
void destroyHandle(EventHandle &handle) {
  std::vector<int> devices;
  {
    std::lock_guard lock(handle.mutex);
    handle.destroyed.store(true);
    for (const Registration &r : handle.registrations) {
      if (std::find(devices.begin(), devices.end(), r.dev) == devices.end()) devices.push_back(r.dev);
    }
  }
  signalWake(handle);
  ReadSection section;
  for (int dev : devices) followMask(handle, 0, dev);
  std::lock_guard lock(handle.mutex);
  for (const Registration &r : handle.registrations)
    ::epoll_ctl(handle.epoll.get(), EPOLL_CTL_DEL, r.fd->get(), nullptr);
  handle.registrations.clear();
}

// Runs an export body with no exception crossing the C boundary.
template <typename Body>
int guardedEvents(Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return failed(QVDEV_ERROR_MALLOC);
  } catch (...) {
    return failed(QVDEV_ERROR_UNKNOWN);
  }
}

}  // namespace

void lockEventHandlesForFork() {
  HandleRegistry &handles = registry();
  handles.mutex.lock();
  for (const auto &[token, handle] : handles.live) handle->mutex.lock();
}

void unlockEventHandlesAfterFork() {
  HandleRegistry &handles = registry();
  for (const auto &[token, handle] : handles.live) handle->mutex.unlock();
  handles.mutex.unlock();
}

void disownEventHandlesInChild() {
  HandleRegistry &handles = registry();
  std::lock_guard lock(handles.mutex);
  handles.inherited.merge(handles.live);  // moves the nodes: nothing is allocated
}

void wakeEventWaiters() {
  HandleRegistry &handles = registry();
  std::lock_guard lock(handles.mutex);
  for (const auto &[token, handle] : handles.live) signalWake(*handle);
}

}  // namespace qvdev

using namespace qvdev;

extern "C" {

int qvdevEventHandleCreate(void **handle) {
  return guardedEvents([&]() -> int {
    if (g_init_flag.load() == 0) return failed(QVDEV_ERROR_UNINITIALIZED);
    if (handle == nullptr) return failed(QVDEV_ERROR_INVALID_ARGUMENT);
    int result;
    try {
      result = createHandle(handle);
    } catch (const std::bad_alloc &) {
      result = QVDEV_ERROR_MALLOC;
    }
    if (result == QVDEV_SUCCESS) return result;
    QVLOG(9, "qvdevEventHandleCreate") << "qvdevEventHandleCreate ret " << result;
    return failed(result);
  });
}

int qvdevRegisterEvents(void *handle, uint64_t typeMask, int dev) {
  return guardedEvents([&]() -> int {
    ReadSection section;
    if (g_init_flag.load() == 0) return failed(QVDEV_ERROR_UNINITIALIZED);
    if (int code = dispatch::checkHandle(dev)) return failed(code);
    if (handle == nullptr) return failed(QVDEV_ERROR_INVALID_ARGUMENT);
    std::shared_ptr<EventHandle> live = findHandle(handle);
    if (live == nullptr) return failed(QVDEV_ERROR_INVALID_ARGUMENT);
    // Only type 0 can be registered.
    const int result = followMask(*live, typeMask & 1, dev);
    return result == QVDEV_SUCCESS ? result : failed(result);
  });
}

int qvdevEventWait(void *handle, qvdevEventData_t *event, int timeoutMs) {
  return guardedEvents([&]() -> int {
    if (g_init_flag.load() == 0) return failed(QVDEV_ERROR_UNINITIALIZED);
    if (event == nullptr || handle == nullptr) return failed(QVDEV_ERROR_INVALID_ARGUMENT);
    std::shared_ptr<EventHandle> live = findHandle(handle);
    if (live == nullptr) return failed(QVDEV_ERROR_INVALID_ARGUMENT);
    std::memset(event, 0, sizeof(*event));
    const int result = waitForEvent(*live, *event, timeoutMs);
    return result == QVDEV_SUCCESS ? result : failed(result);
  });
}

int qvdevEventHandleDestroy(void *handle) {
  return guardedEvents([&]() -> int {
    // Before the start or after the last release the handle stays, for a later destroy.
    if (g_init_flag.load() == 0) return failed(QVDEV_ERROR_UNINITIALIZED);
    if (handle == nullptr) return failed(QVDEV_ERROR_INVALID_ARGUMENT);
    std::shared_ptr<EventHandle> live, inherited;
    {
      HandleRegistry &handles = registry();
      std::lock_guard lock(handles.mutex);
      live = takeFrom(handles.live, handle);
      if (live == nullptr) inherited = takeFrom(handles.inherited, handle);
    }
    if (live != nullptr) {
      destroyHandle(*live);
    } else if (inherited != nullptr) {
      forgetInherited(std::move(inherited));
    } else {
      return failed(QVDEV_ERROR_INVALID_ARGUMENT);
    }
    QVLOG(9, "qvdevEventHandleDestroy") << "qvdevEventHandleDestroy end ";
    return QVDEV_SUCCESS;
  });
}

}  // extern "C"
