// The driver side of the events of the simulated cards.
#include "model_events.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "handle_store.h"
#include "host_state.h"

namespace qvsim {

namespace {

constexpr std::uint16_t kEventVersion = 0;

// Only a real eventfd of this process is held and signalled, so a wrong number in a
// request never makes the model write into some other file.
bool isEventFd(int fd) {
  if (fd < 0) return false;
  char link[64];
  char target[64] = {};
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof(target) - 1);
  return n > 0 && std::strcmp(target, "anon_inode:[eventfd]") == 0;
}

// The real calls on a held eventfd, resolved at the first registration: a forked
// child's handler closes with them and must not resolve them then. The descriptor is
// the model's own, made past the sanitizers, so every call on it goes past them too.
using CloseFn = int (*)(int);
using WriteFn = ssize_t (*)(int, const void*, std::size_t);
CloseFn realClose() { return QVSIM_REAL(close); }
WriteFn realWrite() { return QVSIM_REAL(write); }

// The model's own reference to a caller's eventfd object.
class HeldFd {
 public:
  explicit HeldFd(int fd) : fd_(isEventFd(fd) ? QVSIM_REAL(fcntl)(fd, F_DUPFD_CLOEXEC, 0) : -1) {
    if (fd_ >= 0) {
      realClose();
      realWrite();
    }
  }
  ~HeldFd() { close(); }
  HeldFd(const HeldFd&) = delete;
  HeldFd& operator=(const HeldFd&) = delete;
  void signal(std::uint64_t n) const {
    if (fd_ >= 0 && n > 0) [[maybe_unused]]
      ssize_t written = realWrite()(fd_, &n, sizeof(n));
  }
  // Neither allocates nor frees.
  void close() {
    if (fd_ >= 0) realClose()(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Held {
  EventRegistration registration;
  bool registered = true;  // false after an unregister, until the release
  std::unique_ptr<HeldFd> fd;
};

struct OpFault {
  std::uint32_t op;
  Result result;
  std::uint32_t left;
};

}  // namespace

struct EventState {
  mutable std::mutex mutex;
  std::vector<Held> held;
  std::map<std::pair<std::uint16_t, int>, std::deque<std::pair<std::uint64_t, std::uint64_t>>> events;
  std::map<std::uint16_t, std::vector<std::uint64_t>> injected;
  std::vector<OpFault> faults;
  std::uint64_t signal_on_register = 0;
  std::map<std::uint16_t, std::pair<std::uint64_t, std::uint64_t>> standing;
  // In a forked child, until its first use: what `held` and `events` hold is the
  // parent's, its eventfds already closed.
  bool parents_left = false;

  // In a forked child, from the fork's handler, which holds the mutex: the parent's
  // registrations stay the parent's, so the child's copy signals none of their
  // eventfds. Their records go at the child's first use, as this may not free.
  static void leave_parents(void* self) {
    EventState& state = *static_cast<EventState*>(self);
    for (Held& h : state.held) h.fd->close();
    state.parents_left = true;
  }

  // The mutex, with what a child's copy still has of its parent dropped.
  std::unique_lock<std::mutex> locked() {
    std::unique_lock lock(mutex);
    if (std::exchange(parents_left, false)) {
      held.clear();
      events.clear();
    }
    return lock;
  }

  // A handle whose instance left: its registrations end as an unregister ends them
  // (each eventfd kept until its release), its queued, injected and standing errors go.
  void forget(std::uint16_t handle) {
    auto lock = locked();
    for (Held& h : held) {
      if (h.registration.handle == handle) h.registered = false;
    }
    forget_handle(handle, events, injected, standing);
  }

  // Caller holds the mutex.
  Held* find(std::uint16_t handle, int fd) {
    for (Held& h : held) {
      if (h.registration.handle == handle && h.registration.event_fd == fd) return &h;
    }
    return nullptr;
  }

  void enqueue(std::uint16_t handle, int fd, std::uint64_t n, std::uint64_t first, std::uint64_t second) {
    auto& queue = events[{handle, fd}];
    for (std::uint64_t i = 0; i < n; ++i) queue.emplace_back(first, second);
    if (Held* h = find(handle, fd); h != nullptr && h->registered) h->fd->signal(n);
  }

  void raise(std::uint16_t handle, std::uint64_t n, std::uint64_t first, std::uint64_t second, bool queue) {
    auto lock = locked();
    for (Held& h : held) {
      if (h.registration.handle != handle || !h.registered) continue;
      if (queue) {
        enqueue(handle, h.registration.event_fd, n, first, second);
      } else {
        h.fd->signal(n);
      }
    }
  }

  std::optional<Result> fault(std::uint32_t op) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->op != op) continue;
      const Result result = it->result;
      if (--it->left == 0) faults.erase(it);
      return result;
    }
    return std::nullopt;
  }

  Result serve(Request& req) {
    auto lock = locked();
    if (req.version() != kEventVersion || req.offered() != 64) return Result::fail(EINVAL);
    const std::uint16_t handle = req.handle();
    const int fd = static_cast<int>(req.get<std::uint32_t>(kEventFd));
    const std::uint32_t op = req.get<std::uint32_t>(kEventOp);
    if (std::optional<Result> failed = fault(op)) return *failed;
    switch (op) {
      case kEventRegister: {
        const std::uint32_t type = req.get<std::uint32_t>(kEventType);
        for (const Held& h : held) {
          if (h.registered && h.registration.handle == handle && h.registration.type == type) {
            req.put<std::uint32_t>(kEventAlreadyRegistered, 1);
            return Result::ok();
          }
        }
        if (Held* stale = find(handle, fd)) {
          // A number the caller reused before releasing the old one: the old object goes.
          std::erase_if(held, [stale](const Held& h) { return &h == stale; });
        }
        held.push_back({{handle, fd, type}, true, std::make_unique<HeldFd>(fd)});
        if (signal_on_register > 0) enqueue(handle, fd, signal_on_register, 0x5EED, 0);
        if (auto error = standing.find(handle); error != standing.end()) {
          enqueue(handle, fd, 1, error->second.first, error->second.second);
        }
        return Result::ok();
      }
      case kEventWait: {
        if (req.get<std::uint32_t>(kEventWaitFlag) != 1) return Result::fail(EINVAL);
        auto queue = events.find({handle, fd});
        if (queue == events.end() || queue->second.empty()) return Result::fail(EAGAIN);
        Bytes reply = req.payload(kEventReplyAddress, kEventReplySize);
        if (reply.size() < kEventReplySize) return Result::fail(EFAULT);
        reply.put<std::uint64_t>(0, queue->second.front().first);
        reply.put<std::uint64_t>(8, queue->second.front().second);
        queue->second.pop_front();
        return Result::ok();
      }
      case kEventUnregister: {
        Held* h = find(handle, fd);
        if (h == nullptr || !h->registered) return Result::fail(ENOENT);
        h->registered = false;
        events.erase({handle, fd});
        return Result::ok();
      }
      case kEventRelease: {
        // The descriptor is going away: whatever the handle still holds of it goes too.
        std::erase_if(held,
                      [&](const Held& h) { return h.registration.handle == handle && h.registration.event_fd == fd; });
        events.erase({handle, fd});
        return Result::ok();
      }
      default: return Result::fail(EINVAL);
    }
  }

  Result inject(Request& req) {
    if (req.version() != kEventVersion || req.offered() != 24) return Result::fail(EINVAL);
    const std::uint16_t handle = req.handle();
    const auto value = req.get<std::uint64_t>(16);
    {
      auto lock = locked();
      keep_recent(req.host(), injected[handle], value);
    }
    raise(handle, 1, value, 0, true);
    return Result::ok();
  }
};

// Raises that wait in threads of their own; the layer joins them when it goes.
struct LaterRaises {
  std::mutex mutex;
  std::condition_variable stop_requested;
  bool stopping = false;
  std::vector<std::thread> threads;
  OwnThreads process;
};

EventModel::EventModel(Host& host) : state_(std::make_shared<EventState>()), later_(std::make_shared<LaterRaises>()) {
  hold_across_fork(later_, later_->mutex, &later_->stop_requested);
  hold_across_fork(state_, state_->mutex, nullptr, &EventState::leave_parents);
  host.cards();
  std::shared_ptr<EventState> state = state_;
  host.on_request(kControlNode, kDeviceEvent, [state](Request& req) { return state->serve(req); });
  host.on_request(kControlNode, kInjectEventError, [state](Request& req) { return state->inject(req); });
  forget_left_handles(host, state_);
}

EventModel::~EventModel() {
  if (later_->process.here()) {
    {
      std::lock_guard lock(later_->mutex);
      later_->stopping = true;
    }
    later_->stop_requested.notify_all();
    for (std::thread& thread : later_->threads) thread.join();
  } else {
    keep_until_exit(later_);
  }
  // The driver goes with its host: the eventfds whose release it refused are closed,
  // even while a handler that a descriptor still routes to keeps the state alive.
  auto lock = state_->locked();
  state_->held.clear();
  state_->events.clear();
}

EventModel& EventModel::queue(std::uint16_t handle, int event_fd, std::uint64_t first, std::uint64_t second) {
  auto lock = state_->locked();
  state_->enqueue(handle, event_fd, 1, first, second);
  return *this;
}

EventModel& EventModel::raise(std::uint16_t handle, std::uint64_t n, std::uint64_t first, std::uint64_t second) {
  state_->raise(handle, n, first, second, true);
  return *this;
}

EventModel& EventModel::raise_later(std::uint16_t handle, std::chrono::milliseconds delay, std::uint64_t n,
                                    std::uint64_t first, std::uint64_t second) {
  std::shared_ptr<LaterRaises> later = later_;
  std::shared_ptr<EventState> state = state_;
  std::lock_guard lock(later->mutex);
  later->threads.push_back(host_thread([later, state, handle, delay, n, first, second] {
    {
      std::unique_lock wait(later->mutex);
      if (later->stop_requested.wait_for(wait, delay, [&] { return later->stopping; })) return;
    }
    state->raise(handle, n, first, second, true);
  }));
  return *this;
}

EventModel& EventModel::signal_only(std::uint16_t handle, std::uint64_t n) {
  state_->raise(handle, n, 0, 0, false);
  return *this;
}

EventModel& EventModel::signal_on_register(std::uint64_t n) {
  auto lock = state_->locked();
  state_->signal_on_register = n;
  return *this;
}

EventModel& EventModel::standing(std::uint16_t handle, std::uint64_t first, std::uint64_t second) {
  auto lock = state_->locked();
  state_->standing[handle] = {first, second};
  return *this;
}

EventModel& EventModel::fail_op(std::uint32_t op, Result result, std::uint32_t times) {
  auto lock = state_->locked();
  state_->faults.push_back({op, result, times == 0 ? 1 : times});
  return *this;
}

std::vector<EventRegistration> EventModel::registrations() const {
  auto lock = state_->locked();
  std::vector<EventRegistration> list;
  for (const Held& h : state_->held) {
    if (h.registered) list.push_back(h.registration);
  }
  return list;
}

std::vector<std::uint64_t> EventModel::injected(std::uint16_t handle) const {
  auto lock = state_->locked();
  auto found = state_->injected.find(handle);
  return found == state_->injected.end() ? std::vector<std::uint64_t>{} : found->second;
}

std::size_t EventModel::queued(std::uint16_t handle, int event_fd) const {
  auto lock = state_->locked();
  auto found = state_->events.find({handle, event_fd});
  return found == state_->events.end() ? 0 : found->second.size();
}

std::size_t EventModel::held_eventfds() const {
  auto lock = state_->locked();
  return state_->held.size();
}

namespace {
// Every card's driver serves events.
const CardDefaultsRegistration kEventDefaults([](Host& host, std::size_t) { host.layer<EventModel>(); });

// The demo driver is new enough for events (6.1.0). Only the card of the scenario
// that fails its health check has XID errors to report (sim/model_xid.cpp).
const DemoRegistration kDemoEvents([](Host& host) {
  Cards cards(host);
  for (std::size_t i = 0; i < cards.size(); ++i) cards.card(i).driver_minor_ver(1);
});
}  // namespace

}  // namespace qvsim
