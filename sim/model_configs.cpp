// The device configurations and driver events of the simulated cards.
#include "model_configs.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr std::uint16_t kConfigsVersion = 6;
constexpr std::uint16_t kEventVersion = 0;
constexpr std::uint32_t kAllConfigs = 0xFFFFFFFF;
constexpr std::uint64_t kNoValue = ~std::uint64_t{0};

enum : std::uint32_t { kSet = 0, kGet = 1, kActivate = 2, kReset = 3 };
enum : std::uint32_t { kRegister = 1, kWait = 2, kUnregister = 3, kRelease = 4 };

// A descriptor the model may signal: only a real eventfd of this process, so a
// wrong number in a request never makes the model write into some other file.
bool isEventFd(int fd) {
  if (fd < 0) return false;
  char link[64];
  char target[64] = {};
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof(target) - 1);
  return n > 0 && std::strcmp(target, "anon_inode:[eventfd]") == 0;
}

}  // namespace

// ---- Configurations ---------------------------------------------------------------

struct ConfigValue {
  std::uint64_t fallback = 0;
  std::uint64_t active = 0;
  std::optional<std::uint64_t> pending;
};

struct HandleConfigs {
  std::map<std::uint32_t, ConfigValue> values;
  std::size_t activations = 0;
  std::size_t resets = 0;
};

struct ConfigState {
  mutable std::mutex mutex;
  std::map<std::uint16_t, HandleConfigs> handles;

  // Caller holds the mutex.
  const ConfigValue* find(std::uint16_t handle, std::uint32_t id) const {
    auto found = handles.find(handle);
    if (found == handles.end()) return nullptr;
    auto config = found->second.values.find(id);
    return config == found->second.values.end() ? nullptr : &config->second;
  }

  Result serve(Request& req) {
    Lock lock(mutex);
    if (req.version() != kConfigsVersion || req.offered() != 32) return Result::fail(EINVAL);
    auto found = handles.find(req.handle());
    if (found == handles.end()) return Result::fail(ENODEV);
    HandleConfigs& configs = found->second;
    const auto op = req.get<std::uint32_t>(kConfigOp);
    const auto id = req.get<std::uint32_t>(kConfigId);
    const auto value = req.get<std::uint64_t>(kConfigValue);
    req.set_returned(32);
    switch (op) {
      case kSet: {
        auto known = configs.values.find(id);
        if (known == configs.values.end()) return Result::fail(EINVAL);
        known->second.pending = value;
        return Result::ok();
      }
      case kGet: {
        auto known = configs.values.find(id);
        if (known == configs.values.end() || value != kNoValue) return Result::fail(EINVAL);
        req.put<std::uint64_t>(kConfigValue, known->second.active);
        return Result::ok();
      }
      case kActivate:
      case kReset:
        if (id != kAllConfigs || value != kNoValue) return Result::fail(EINVAL);
        for (auto& [config_id, config] : configs.values) {
          if (op == kActivate && config.pending) config.active = *config.pending;
          if (op == kReset) config.active = config.fallback;
          config.pending.reset();
        }
        ++(op == kActivate ? configs.activations : configs.resets);
        return Result::ok();
      default:
        return Result::fail(EINVAL);
    }
  }
};

ConfigModel::ConfigModel(Host& host) : state_(std::make_shared<ConfigState>()) {
  host.cards();  // the control node and the cards' answers come first
  std::shared_ptr<ConfigState> state = state_;
  host.on_request(kControlNode, kDeviceConfigs, [state](Request& req) { return state->serve(req); });
}

ConfigModel::~ConfigModel() = default;

ConfigModel& ConfigModel::define(std::uint16_t handle, std::uint32_t id, std::uint64_t default_value) {
  Lock lock(state_->mutex);
  ConfigValue& config = state_->handles[handle].values[id];
  config.fallback = config.active = default_value;
  config.pending.reset();
  return *this;
}

std::optional<std::uint64_t> ConfigModel::pending(std::uint16_t handle, std::uint32_t id) const {
  Lock lock(state_->mutex);
  const ConfigValue* config = state_->find(handle, id);
  return config ? config->pending : std::nullopt;
}

std::optional<std::uint64_t> ConfigModel::active(std::uint16_t handle, std::uint32_t id) const {
  Lock lock(state_->mutex);
  const ConfigValue* config = state_->find(handle, id);
  return config ? std::optional(config->active) : std::nullopt;
}

std::size_t ConfigModel::activations(std::uint16_t handle) const {
  Lock lock(state_->mutex);
  auto found = state_->handles.find(handle);
  return found == state_->handles.end() ? 0 : found->second.activations;
}

std::size_t ConfigModel::resets(std::uint16_t handle) const {
  Lock lock(state_->mutex);
  auto found = state_->handles.find(handle);
  return found == state_->handles.end() ? 0 : found->second.resets;
}

// ---- Events -----------------------------------------------------------------------

struct EventState {
  mutable std::mutex mutex;
  std::vector<EventRegistration> registrations;
  std::map<std::pair<std::uint16_t, int>, std::deque<std::pair<std::uint64_t, std::uint64_t>>> events;
  std::map<std::uint16_t, std::vector<std::uint64_t>> injected;

  // Caller holds the mutex.
  void enqueue(std::uint16_t handle, int fd, std::uint64_t first, std::uint64_t second) {
    events[{handle, fd}].emplace_back(first, second);
    if (isEventFd(fd)) ::eventfd_write(fd, 1);
  }

  std::vector<EventRegistration>::iterator find(std::uint16_t handle, int fd) {
    for (auto it = registrations.begin(); it != registrations.end(); ++it) {
      if (it->handle == handle && it->event_fd == fd) return it;
    }
    return registrations.end();
  }

  Result serve(Request& req) {
    Lock lock(mutex);
    if (req.version() != kEventVersion || req.offered() != 64) return Result::fail(EINVAL);
    const std::uint16_t handle = req.handle();
    const int fd = static_cast<int>(req.get<std::uint32_t>(kEventFd));
    switch (req.get<std::uint32_t>(kEventOp)) {
      case kRegister: {
        if (find(handle, fd) != registrations.end()) {
          req.put<std::uint32_t>(kEventAlreadyRegistered, 1);
          return Result::ok();
        }
        registrations.push_back({handle, fd, req.get<std::uint32_t>(kEventType)});
        return Result::ok();
      }
      case kWait: {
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
      case kUnregister: {
        auto registration = find(handle, fd);
        if (registration == registrations.end()) return Result::fail(ENOENT);
        registrations.erase(registration);
        events.erase({handle, fd});
        return Result::ok();
      }
      case kRelease: {
        // The descriptor is going away: whatever it still holds on the handle goes too.
        auto registration = find(handle, fd);
        if (registration != registrations.end()) registrations.erase(registration);
        events.erase({handle, fd});
        return Result::ok();
      }
      default:
        return Result::fail(EINVAL);
    }
  }

  Result inject(Request& req) {
    Lock lock(mutex);
    if (req.version() != kEventVersion || req.offered() != 24) return Result::fail(EINVAL);
    const std::uint16_t handle = req.handle();
    const auto value = req.get<std::uint64_t>(16);
    injected[handle].push_back(value);
    for (const EventRegistration& registration : registrations) {
      if (registration.handle == handle) enqueue(handle, registration.event_fd, value, 0);
    }
    return Result::ok();
  }
};

EventModel::EventModel(Host& host) : state_(std::make_shared<EventState>()) {
  host.cards();
  std::shared_ptr<EventState> state = state_;
  host.on_request(kControlNode, kDeviceEvent, [state](Request& req) { return state->serve(req); });
  host.on_request(kControlNode, kInjectEventError, [state](Request& req) { return state->inject(req); });
}

EventModel::~EventModel() = default;

EventModel& EventModel::queue(std::uint16_t handle, int event_fd, std::uint64_t first, std::uint64_t second) {
  Lock lock(state_->mutex);
  state_->enqueue(handle, event_fd, first, second);
  return *this;
}

std::vector<EventRegistration> EventModel::registrations() const {
  Lock lock(state_->mutex);
  return state_->registrations;
}

std::vector<std::uint64_t> EventModel::injected(std::uint16_t handle) const {
  Lock lock(state_->mutex);
  auto found = state_->injected.find(handle);
  return found == state_->injected.end() ? std::vector<std::uint64_t>{} : found->second;
}

std::size_t EventModel::queued(std::uint16_t handle, int event_fd) const {
  Lock lock(state_->mutex);
  auto found = state_->events.find({handle, event_fd});
  return found == state_->events.end() ? 0 : found->second.size();
}

namespace {
// The configurations every handle of a card knows, with their defaults.
constexpr std::uint32_t kDefaultConfigs = 4;

const CardDefaultsRegistration kConfigDefaults([](Host& host, std::size_t index) {
  ConfigModel& configs = host.layer<ConfigModel>();
  for (std::uint16_t handle : Cards(host).handles_of(index)) {
    for (std::uint32_t id = 0; id < kDefaultConfigs; ++id) configs.define(handle, id, 0);
  }
});
}  // namespace


namespace {
// The second demo card has one configuration set away from its default.
const DemoRegistration kDemoConfigs([](Host& host) { host.layer<ConfigModel>().define(1, 1, 1); });
}  // namespace

}  // namespace qvsim
