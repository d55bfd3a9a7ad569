// How the simulated cards are doing: the device state (QUOR_GET_DEVICE_STATE), the
// health bytes (QUOR_GET_HEALTH_STATE), the heartbeat count (attribute 9 of
// QUOR_GET_ATTRIBUTE), the device reset (QUOR_RESET_DEVICE), and the codec turbo
// file in a card's /proc directory.
//
// Per driver handle of a card (its device or one of its instances). A card beats:
// every heartbeat read answers the count and then adds one, unless the handle's
// heartbeat follows the clock (beat_with_clock), as a live card's does. A reset
// answers the handle's reset result and puts the handle into its after-reset health
// (state 0, healthy, heartbeat 0 unless set); the driver takes a reset in record
// version 6 only (EINVAL otherwise). A handle of no card is ENODEV, a record offered
// at any other length than the request's size EINVAL.
//
//   qvsim::HealthModel& health = host.layer<qvsim::HealthModel>();
//   health.set(0, {.state = 3, .health_code = 2, .card_state = 1, .heartbeat = 40});
//   health.after_reset(0, {.state = 0, .heartbeat = 0}).reset_result(0, 1);
//   health.codec_turbo(0, true);
//   health.beat_with_clock(1, 1.0);  // one beat a second, however often it is read
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kGetHealthState = request_number(Dir::write, 20, 'Z', 5);
inline constexpr std::uint32_t kResetDevice = request_number(Dir::both, 20, 'Z', 77);
inline constexpr std::uint32_t kGetDeviceState = request_number(Dir::both, 20, 'Z', 78);
static_assert(kGetHealthState == 0x40145A05 && kResetDevice == 0xC0145A4D && kGetDeviceState == 0xC0145A4E);

inline constexpr std::uint32_t kAttrHeartbeat = 9;

// Offsets of the replies.
inline constexpr std::size_t kDeviceStateField = 16;
inline constexpr std::size_t kResetResultField = 16;
inline constexpr std::size_t kHealthCodeField = 16;
inline constexpr std::size_t kCardStateField = 17;

struct DeviceHealth {
  std::uint32_t state = 0;
  std::uint8_t health_code = 0;
  std::uint8_t card_state = 0;
  std::uint32_t heartbeat = 0;
};

struct HealthState;

class HealthModel : public Layer {
 public:
  explicit HealthModel(Host& host);
  ~HealthModel() override;

  HealthModel& set(std::uint16_t handle, DeviceHealth now);
  HealthModel& after_reset(std::uint16_t handle, DeviceHealth fresh);
  HealthModel& reset_result(std::uint16_t handle, std::uint32_t result);
  // From now on the handle's heartbeat grows by `per_second` of the steady clock (0:
  // it has stopped) from the count it stands at, as though it had stood there `since`
  // ago (a card that has beaten since a run began), and reads leave it as it is; a
  // set or a reset starts it again from the count it gives. An instance handle
  // without a clock of its own then beats with its device.
  HealthModel& beat_with_clock(std::uint16_t handle, double per_second,
                               std::chrono::duration<double> since = std::chrono::duration<double>::zero());

  DeviceHealth health(std::uint16_t handle) const;
  std::size_t resets(std::uint16_t handle) const;

  // The codec turbo file of the card added at `index`: the driver's line for the
  // state, or any text.
  HealthModel& codec_turbo(std::size_t index, bool enabled);
  HealthModel& codec_turbo_text(std::size_t index, std::string_view contents);
  std::string codec_turbo_file(std::size_t index) const;
  static std::string codec_turbo_line(bool enabled);

 private:
  Host* host_;
  std::shared_ptr<HealthState> state_;
};

}  // namespace qvsim
