// QUOR_GET_FREQUENCY_INFO, which reports a device's clocks and die count, and
// QUOR_CTRL_FREQUENCY_LOCK, which reads and releases the frequency lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/transport.h"
#include "t20_interface/request.h"

namespace qvdev {

// Lengths filled from which a field of the reply is valid.
inline constexpr uint32_t kFrequencyFilledFlags = 28;
inline constexpr uint32_t kFrequencyFilledRange = 56;

}  // namespace qvdev
