// Device configurations of the simulated cards.
//
// QUOR_CTRL_DEVICE_CONFIGS: each driver handle knows the configurations defined for
// it, each with a default. A set stores a pending value, an activate makes the
// pending values the active ones, a read answers the active value, and a reset
// brings every value back to its default. Records that do not follow the driver's
// rules (record version 6, all ones where the operation takes no id or value) are
// refused with EINVAL, as is an id the handle does not know; a handle with no
// configuration at all is ENODEV.
//
//   qvsim::ConfigModel& configs = host.layer<qvsim::ConfigModel>();
//   configs.define(0, 7, 100);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kDeviceConfigs = request_number(Dir::both, 32, 'Z', 80);
static_assert(kDeviceConfigs == 0xC0205A50);

// Offsets of the configuration record.
inline constexpr std::size_t kConfigOp = 16;
inline constexpr std::size_t kConfigId = 20;
inline constexpr std::size_t kConfigValue = 24;

struct ConfigState;

class ConfigModel : public Layer {
 public:
  explicit ConfigModel(Host& host);
  ~ConfigModel() override;

  // A configuration that a driver handle knows, and its default value.
  ConfigModel& define(std::uint16_t handle, std::uint32_t id, std::uint64_t default_value);

  // Values as the driver holds them: the one waiting for an activate, the active one.
  std::optional<std::uint64_t> pending(std::uint16_t handle, std::uint32_t id) const;
  std::optional<std::uint64_t> active(std::uint16_t handle, std::uint32_t id) const;
  std::size_t activations(std::uint16_t handle) const;
  std::size_t resets(std::uint16_t handle) const;

 private:
  std::shared_ptr<ConfigState> state_;
};

}  // namespace qvsim
