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

using PowerInfo = Request<QUOR_GET_POWER_INFO>;

}  // namespace qvdev
