// The device configurations of the simulated cards.
#include "model_configs.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "handle_store.h"

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr std::uint16_t kConfigsVersion = 6;
constexpr std::uint32_t kAllConfigs = 0xFFFFFFFF;
// A get, activate or reset must carry this in the value field. A set does not check for it, so all
// ones can be stored like any other value.
constexpr std::uint64_t kNoValue = ~std::uint64_t{0};

enum : std::uint32_t { kSet = 0, kGet = 1, kActivate = 2, kReset = 3 };

}  // namespace

// ---- Configurations ---------------------------------------------------------------

struct ConfigValue {
  std::uint64_t fallback = 0;
  std::uint64_t active = 0;
  // Empty means that nothing waits for an activate, which differs from a waiting value of 0.
  std::optional<std::uint64_t> pending;
};

struct HandleConfigs {
  std::map<std::uint32_t, ConfigValue> values;
  std::size_t activations = 0;
  std::size_t resets = 0;
};

// Shared by the model and its request callback. Tests define configurations through ConfigModel,
// requests change them through serve(), and the model's getters read the result, all on the same
// map.
struct ConfigState : HandleStore<HandleConfigs> {
  // Caller holds the mutex.
  const ConfigValue* find(std::uint16_t handle, std::uint32_t id) const {
    // Uses find and not operator[], so a query cannot add an entry. That matters because serve()
    // takes the presence of a handle as proof that the driver knows it.
    auto found = handles.find(handle);
    if (found == handles.end()) return nullptr;
    auto config = found->second.values.find(id);
    return config == found->second.values.end() ? nullptr : &config->second;
  }

  Result serve(Request& req) {
    // Held for the whole request, so no other request or getter sees an activate or reset half
    // done.
    Lock lock(mutex);
    // The record is checked before the handle, so a malformed one gets EINVAL even for an unknown
    // handle.
    if (req.version() != kConfigsVersion || req.offered() != 32) return Result::fail(EINVAL);
    auto found = handles.find(req.handle());
    if (found == handles.end()) return Result::fail(ENODEV);
    HandleConfigs& configs = found->second;
    const auto op = req.get<std::uint32_t>(kConfigOp);
    const auto id = req.get<std::uint32_t>(kConfigId);
    const auto value = req.get<std::uint64_t>(kConfigValue);
    // Set before the operation is checked, so an EINVAL from the switch also carries the returned
    // size, unlike the two refusals above.
    req.set_returned(32);
    switch (op) {
      case kSet: {
        auto known = configs.values.find(id);
        if (known == configs.values.end()) return Result::fail(EINVAL);
        // The active value stays as it is until an activate, and a second set before that replaces
        // the first.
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
        // With a default of 100, a set of 150 leaves active at 100 and pending at 150. An activate
        // makes active 150, and a later reset brings it back to 100. Both operations clear
        // pending, so a reset also drops a value that was set but not activated. In an activate, a
        // configuration with nothing pending keeps its active value.
        for (auto& [config_id, config] : configs.values) {
          if (op == kActivate && config.pending) config.active = *config.pending;
          if (op == kReset) config.active = config.fallback;
          config.pending.reset();
        }
        // Counts accepted requests, not changed values: an activate with nothing pending still
        // adds one.
        ++(op == kActivate ? configs.activations : configs.resets);
        return Result::ok();
      default: return Result::fail(EINVAL);
    }
  }
};

ConfigModel::ConfigModel(Host& host) : state_(std::make_shared<ConfigState>()) {
  host.cards();  // the control node and the cards' answers come first
  std::shared_ptr<ConfigState> state = state_;
  host.on_request(kControlNode, kDeviceConfigs, [state](Request& req) { return state->serve(req); });
  forget_left_handles(host, state_);
}

ConfigModel::~ConfigModel() = default;

ConfigModel& ConfigModel::define(std::uint16_t handle, std::uint32_t id, std::uint64_t default_value) {
  state_->with(handle, [&](HandleConfigs& configs) {
    // The first definition of an id creates its entry. Defining it again overwrites the default
    // and the active value and drops a pending one, but leaves the handle's activation and reset
    // counts alone.
    ConfigValue& config = configs.values[id];
    config.fallback = config.active = default_value;
    config.pending.reset();
  });
  return *this;
}

std::optional<std::uint64_t> ConfigModel::pending(std::uint16_t handle, std::uint32_t id) const {
  Lock lock(state_->mutex);
  const ConfigValue* config = state_->find(handle, id);
  // Gives nullopt both for an unknown configuration and for a known one with nothing pending;
  // active() tells the two apart.
  return config ? config->pending : std::nullopt;
}

std::optional<std::uint64_t> ConfigModel::active(std::uint16_t handle, std::uint32_t id) const {
  Lock lock(state_->mutex);
  const ConfigValue* config = state_->find(handle, id);
  return config ? std::optional(config->active) : std::nullopt;
}

std::size_t ConfigModel::activations(std::uint16_t handle) const {
  return state_->get(handle, &HandleConfigs::activations);
}

std::size_t ConfigModel::resets(std::uint16_t handle) const { return state_->get(handle, &HandleConfigs::resets); }

namespace {
// The configurations every handle of a card knows, with their defaults.
constexpr std::uint32_t kDefaultConfigs = 4;

const HandleDefaultsRegistration kConfigDefaults([](Host& host, std::size_t, std::uint16_t handle) {
  ConfigModel& configs = host.layer<ConfigModel>();
  // Defines ids 0 to 3, each with default 0; a request for another id gets EINVAL until a test
  // defines it.
  for (std::uint32_t id = 0; id < kDefaultConfigs; ++id) configs.define(handle, id, 0);
});
}  // namespace

namespace {
// The PXU-D30s have one configuration set away from its default.
const DemoRegistration kDemoConfigs([](Host& host) {
  for (const DemoCard& card : demo_scenario().cards) {
    // define() writes the default together with the active value, so a reset leaves configuration
    // 1 of these cards at 1.
    if (card.kind == DemoKind::pxu_d30) host.layer<ConfigModel>().define(card.handle, 1, 1);
  }
});
}  // namespace

}  // namespace qvsim
