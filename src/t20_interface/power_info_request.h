// QUOR_GET_POWER_INFO: the one record that carries a device's power values, power-cap
// range, fans, over-temperature counters, throttle reasons, adjust-frequency value
// and the lists of temperatures, fans, frequencies, voltages and currents. Every
// reader builds its own, offering only the lists it reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/card_types.h"
#include "common/transport.h"
#include "t20_interface/request.h"

namespace qvdev {

struct PowerInfoRequest {
  driverRequestHead head;
  uint16_t max_power;
  uint16_t power_usage;
  uint16_t fan_speed;
  uint8_t temperature_num;  // capacity in, number of values out
  uint8_t pad23;
  uint64_t temperature_list;  // int8_t values
  uint16_t power_usage_decimal;
  uint16_t machine_power;
  uint16_t max_power_decimal;
  uint8_t fan_num;
  uint8_t pad39;
  uint64_t fan_list;  // int16_t values
  uint16_t tdp;
  uint16_t min_power_cap;
  uint16_t min_power_cap_decimal;
  uint16_t max_power_cap_decimal;
  uint32_t over_temp_poweroff_times;
  uint32_t over_temp_underclock_times;
  int8_t over_temp_poweroff_temp;
  int8_t over_temp_underclock_temp;
  uint8_t perf_limit_num;
  uint8_t pad67[5];
  uint64_t perf_limit_list;  // uint8_t values
  uint16_t instantaneous_power;
  uint16_t instantaneous_power_decimal;
  uint8_t unused84[4];
  uint64_t frequency_valid_mask;
  uint16_t frequency_num;
  uint8_t pad98[6];
  uint64_t frequency_list;  // uint16_t entries
  uint32_t device_scope;    // 1: the device's own values
  // One 64-bit value that the driver packs right after device_scope: an aligned
  // u64 would move every field behind it.
  uint8_t adjust_frequency[8];
  uint16_t voltage_num;
  uint8_t pad126[2];
  uint64_t voltage_list;  // uint16_t values
  uint16_t current_num;
  uint8_t pad138[6];
  uint64_t current_list;  // int32_t values
  uint16_t maxpower;
  uint8_t unused154[6];
};
static_assert(sizeof(PowerInfoRequest) == 160);
static_assert(QUOR_GET_POWER_INFO == 0x40A05A02);
static_assert(offsetof(PowerInfoRequest, max_power) == 16);
static_assert(offsetof(PowerInfoRequest, fan_speed) == 20);
static_assert(offsetof(PowerInfoRequest, temperature_num) == 22);
static_assert(offsetof(PowerInfoRequest, temperature_list) == 24);
static_assert(offsetof(PowerInfoRequest, power_usage_decimal) == 32);
static_assert(offsetof(PowerInfoRequest, machine_power) == 34);
static_assert(offsetof(PowerInfoRequest, max_power_decimal) == 36);
static_assert(offsetof(PowerInfoRequest, fan_num) == 38);
static_assert(offsetof(PowerInfoRequest, fan_list) == 40);
static_assert(offsetof(PowerInfoRequest, tdp) == 48);
static_assert(offsetof(PowerInfoRequest, max_power_cap_decimal) == 54);
static_assert(offsetof(PowerInfoRequest, over_temp_poweroff_times) == 56);
static_assert(offsetof(PowerInfoRequest, over_temp_poweroff_temp) == 64);
static_assert(offsetof(PowerInfoRequest, perf_limit_num) == 66);
static_assert(offsetof(PowerInfoRequest, perf_limit_list) == 72);
static_assert(offsetof(PowerInfoRequest, instantaneous_power) == 80);
static_assert(offsetof(PowerInfoRequest, frequency_valid_mask) == 88);
static_assert(offsetof(PowerInfoRequest, frequency_num) == 96);
static_assert(offsetof(PowerInfoRequest, frequency_list) == 104);
static_assert(offsetof(PowerInfoRequest, device_scope) == 112);
static_assert(offsetof(PowerInfoRequest, adjust_frequency) == 116);
static_assert(offsetof(PowerInfoRequest, voltage_num) == 124);
static_assert(offsetof(PowerInfoRequest, voltage_list) == 128);
static_assert(offsetof(PowerInfoRequest, current_num) == 136);
static_assert(offsetof(PowerInfoRequest, current_list) == 144);
static_assert(offsetof(PowerInfoRequest, maxpower) == 152);

// The driver fills the record in blocks: a field is valid once the length filled
// reaches the end of its block. Bytes 16 to 35 are always filled.
inline constexpr uint32_t kPowerFilledMaxPowerDecimal = 40;
inline constexpr uint32_t kPowerFilledCapRange = 56;
inline constexpr uint32_t kPowerFilledOverTemperature = 80;
inline constexpr uint32_t kPowerFilledInstantaneous = 112;  // also the frequency list
inline constexpr uint32_t kPowerFilledAdjustFrequency = 128;
inline constexpr uint32_t kPowerFilledVoltages = 136;
inline constexpr uint32_t kPowerFilledCurrents = 152;
inline constexpr uint32_t kPowerFilledMaxpower = 160;

// The address of a list that the operation owns, for a list field of the record.
template <typename T, size_t N>
uint64_t listAddress(T (&list)[N]) {
  return reinterpret_cast<uintptr_t>(&list[0]);
}

QVDEV_SHARED_REQUEST_RECORD(QUOR_GET_POWER_INFO, PowerInfoRequest);

using PowerInfo = Request<QUOR_GET_POWER_INFO>;

}  // namespace qvdev
