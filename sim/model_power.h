// The power, thermal and clock data of the simulated cards: the power-info request
// (QUOR_GET_POWER_INFO) with its lists, the frequency request
// (QUOR_GET_FREQUENCY_INFO) and the frequency lock (QUOR_CTRL_FREQUENCY_LOCK), per
// driver handle.
//
// A handle answers the reply set for it, else the one set for its device (the low
// byte), else zeros. The driver writes every field and reports the whole record as
// filled (160 and 64 bytes); a test shortens that with Fault::returned_length. Each
// list answers its values, never more than the capacity offered, and reports its
// own count (by default the number of values), which may exceed what was offered.
// Every request is recorded with what it offered. A handle of no card is ENODEV; a
// record offered at any other length than the driver's (160, 64, 20) is EINVAL.
// Unlocking makes a handle's frequency unlocked (status 0); it starts locked (1).
// Every card answers these requests by default, with zeros and one die.
//
//   qvsim::PowerModel& power = host.layer<qvsim::PowerModel>();
//   power.reply(0, {.max_power = 300, .power_usage = 120, .temperatures = {{45, 50, 61}}});
//   qvsim::FrequencyModel& clocks = host.layer<qvsim::FrequencyModel>();
//   clocks.reply(0, {.ipu_freq = 1200, .ddr_freq = 3200});
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kGetPowerInfo = request_number(Dir::write, 160, 'Z', 2);
inline constexpr std::uint32_t kGetFrequencyInfo = request_number(Dir::write, 20, 'Z', 10);
inline constexpr std::uint32_t kCtrlFrequencyLock = request_number(Dir::read, 20, 'Z', 49);
static_assert(kGetPowerInfo == 0x40A05A02 && kGetFrequencyInfo == 0x40145A0A && kCtrlFrequencyLock == 0x80145A31);

inline constexpr std::uint32_t kPowerInfoSize = 160;
inline constexpr std::uint32_t kFrequencyInfoSize = 64;

// One list of the power-info reply.
template <class T>
struct PowerList {
  std::vector<T> values = {};
  std::optional<std::uint32_t> reported = std::nullopt;  // the count the driver reports; default: values.size()
};

struct PowerReply {
  std::uint16_t max_power = 0;
  std::uint16_t power_usage = 0;
  std::uint16_t fan_speed = 0;
  std::uint16_t power_usage_decimal = 0;
  std::uint16_t machine_power = 0;
  std::uint16_t device_machine_power = 0;  // machine_power answered to device_scope 1
  std::uint16_t max_power_decimal = 0;
  std::uint16_t tdp = 0;
  std::uint16_t min_power_cap = 0;
  std::uint16_t min_power_cap_decimal = 0;
  std::uint16_t max_power_cap_decimal = 0;
  std::uint32_t over_temp_poweroff_times = 0;
  std::uint32_t over_temp_underclock_times = 0;
  std::int8_t over_temp_poweroff_temp = 0;
  std::int8_t over_temp_underclock_temp = 0;
  std::uint16_t instantaneous_power = 0;
  std::uint16_t instantaneous_power_decimal = 0;
  std::uint64_t frequency_valid_mask = 0;
  std::array<std::uint8_t, 8> adjust_frequency{};
  std::uint16_t maxpower = 0;
  PowerList<std::int8_t> temperatures = {};
  PowerList<std::int16_t> fans = {};
  PowerList<std::uint8_t> perf_limits = {};
  PowerList<std::uint16_t> frequencies = {};
  PowerList<std::uint16_t> voltages = {};
  PowerList<std::int32_t> currents = {};
};

// What one list of a request offered: its capacity and whether its address was set.
struct ListOffer {
  std::uint32_t capacity = 0;
  bool address = false;
  bool operator==(const ListOffer&) const = default;
};

// What one power-info request offered.
struct PowerOffer {
  std::uint16_t version = 0;
  std::uint32_t offered = 0;
  std::uint16_t handle = 0;
  std::uint32_t device_scope = 0;
  ListOffer temperatures, fans, perf_limits, frequencies, voltages, currents;
  bool others_zero = false;  // every byte that is neither head, list nor scope was 0
};

struct FrequencyReply {
  std::uint32_t ipu_freq = 0;
  std::uint32_t ddr_freq = 0;
  std::uint8_t ipu_overtemp_dfs_flag = 0;
  std::uint8_t ipu_fast_dfs_flag = 0;
  std::uint16_t min_ipu_freq = 0;
  std::uint16_t max_ipu_freq = 0;
  std::uint32_t aux_freq = 0;
  std::uint32_t applications_clock = 0;
};

struct FrequencyOffer {
  std::uint16_t version = 0;
  std::uint32_t offered = 0;
  std::uint16_t handle = 0;
  std::uint16_t range_flag = 0;
};

struct LockOffer {
  std::uint16_t version = 0;
  std::uint16_t handle = 0;
  std::uint8_t op = 0;
};

struct PowerState;
struct FrequencyState;

class PowerModel : public Layer {
 public:
  explicit PowerModel(Host& host);
  ~PowerModel() override;

  PowerModel& reply(std::uint16_t handle, PowerReply reply);
  // Changes the reply of a handle (the one answered for it now) under the model's lock.
  PowerModel& edit(std::uint16_t handle, const std::function<void(PowerReply&)>& change);
  // The power limit in force, which max_power reports from now on (the setter
  // layer sets it); the rest of the handle's reply stays.
  PowerModel& limit(std::uint16_t handle, std::uint16_t max_power);
  // Requests so far, oldest first.
  std::vector<PowerOffer> offers() const;
  void clear_offers();

 private:
  std::shared_ptr<PowerState> state_;
};

class FrequencyModel : public Layer {
 public:
  explicit FrequencyModel(Host& host);
  ~FrequencyModel() override;

  FrequencyModel& reply(std::uint16_t handle, FrequencyReply reply);
  FrequencyModel& edit(std::uint16_t handle, const std::function<void(FrequencyReply&)>& change);
  // The IPU clock that a set makes current (the setter layer sets it); the rest of
  // the handle's reply stays.
  FrequencyModel& ipu_freq(std::uint16_t handle, std::uint32_t freq);
  // The die count the reply carries (one unless set); the identity layer sets it.
  FrequencyModel& dies(std::uint16_t handle, std::uint8_t count);
  FrequencyModel& lock_status(std::uint16_t handle, std::uint8_t status);
  std::uint8_t lock_status_of(std::uint16_t handle) const;
  std::vector<FrequencyOffer> offers() const;
  std::vector<LockOffer> lock_offers() const;

 private:
  std::shared_ptr<FrequencyState> state_;
};

}  // namespace qvsim
