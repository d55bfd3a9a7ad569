// Device configurations and driver events of the simulated cards.
//
// QUOR_CTRL_DEVICE_CONFIGS: each driver handle knows the configurations defined for
// it, each with a default. A set stores a pending value, an activate makes the
// pending values the active ones, a read answers the active value, and a reset
// brings every value back to its default. Records that do not follow the driver's
// rules (record version 6, all ones where the operation takes no id or value) are
// refused with EINVAL, as is an id the handle does not know; a handle with no
// configuration at all is ENODEV.
//
// QUOR_CTRL_DEVICE_EVENT and QUOR_INJECT_EVENT_ERROR: registrations of an eventfd
// for an event type per driver handle; an injected error queues one event on every
// registration of the handle and signals its eventfd; a wait takes the oldest event
// queued for its registration (EAGAIN when there is none).
//
//   qvsim::ConfigModel& configs = host.layer<qvsim::ConfigModel>();
//   configs.define(0, 7, 100);
//   qvsim::EventModel& events = host.layer<qvsim::EventModel>();
//   events.queue(0, fd, 0x1F, 0x2A);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kDeviceConfigs = request_number(Dir::both, 32, 'Z', 80);
inline constexpr std::uint32_t kDeviceEvent = request_number(Dir::both, 64, 'Z', 85);
inline constexpr std::uint32_t kInjectEventError = request_number(Dir::write, 24, 'Z', 87);
static_assert(kDeviceConfigs == 0xC0205A50 && kDeviceEvent == 0xC0405A55 && kInjectEventError == 0x40185A57);

// Offsets of the configuration record.
inline constexpr std::size_t kConfigOp = 16;
inline constexpr std::size_t kConfigId = 20;
inline constexpr std::size_t kConfigValue = 24;

// Offsets of the event record.
inline constexpr std::size_t kEventOp = 16;
inline constexpr std::size_t kEventFd = 20;
inline constexpr std::size_t kEventType = 24;
inline constexpr std::size_t kEventWaitFlag = 36;
inline constexpr std::size_t kEventAlreadyRegistered = 44;
inline constexpr std::size_t kEventReplyAddress = 56;
inline constexpr std::size_t kEventReplySize = 16;

struct ConfigState;
struct EventState;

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

struct EventRegistration {
  std::uint16_t handle = 0;
  int event_fd = -1;
  std::uint32_t type = 0;
};

class EventModel : public Layer {
 public:
  explicit EventModel(Host& host);
  ~EventModel() override;

  // An event for a registration, as if the driver had queued it; its eventfd is
  // signalled. Queued whether or not the registration exists.
  EventModel& queue(std::uint16_t handle, int event_fd, std::uint64_t first, std::uint64_t second);

  std::vector<EventRegistration> registrations() const;
  // Values of QUOR_INJECT_EVENT_ERROR, oldest first.
  std::vector<std::uint64_t> injected(std::uint16_t handle) const;
  // Events still queued for a registration.
  std::size_t queued(std::uint16_t handle, int event_fd) const;

 private:
  std::shared_ptr<EventState> state_;
};

}  // namespace qvsim
