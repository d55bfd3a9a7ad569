// QUOR_GET_FREQUENCY_INFO, which reports a device's clocks and die count, and
// QUOR_CTRL_FREQUENCY_LOCK, which reads and releases the frequency lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/transport.h"
#include "t20_interface/request.h"

namespace qvdev {

// The driver takes 64 bytes although the request number's size field says 20.
struct FrequencyInfoRequest {
  driverRequestHead head;
  uint32_t ipu_freq;
  uint32_t ddr_freq;
  uint8_t ipu_overtemp_dfs_flag;
  uint8_t ipu_fast_dfs_flag;
  uint8_t die_num;
  uint8_t unused27[13];
  uint16_t range_flag;  // 1: report the clock range
  uint16_t min_ipu_freq;
  uint16_t max_ipu_freq;
  uint8_t unused46[10];
  uint32_t aux_freq;
  uint32_t applications_clock;
};
static_assert(sizeof(FrequencyInfoRequest) == 64);
static_assert(requestSize(QUOR_GET_FREQUENCY_INFO) == 20);
static_assert(QUOR_GET_FREQUENCY_INFO == 0x40145A0A);
static_assert(offsetof(FrequencyInfoRequest, ipu_overtemp_dfs_flag) == 24);
static_assert(offsetof(FrequencyInfoRequest, die_num) == 26);
static_assert(offsetof(FrequencyInfoRequest, range_flag) == 40);
static_assert(offsetof(FrequencyInfoRequest, max_ipu_freq) == 44);
static_assert(offsetof(FrequencyInfoRequest, aux_freq) == 56);
static_assert(offsetof(FrequencyInfoRequest, applications_clock) == 60);

// Lengths filled from which a field of the reply is valid.
inline constexpr uint32_t kFrequencyFilledFlags = 28;
inline constexpr uint32_t kFrequencyFilledRange = 56;

struct FrequencyLockRequest {
  driverRequestHead head;
  uint8_t op;  // 0 read the status, 1 unlock
  uint8_t lock_status;
  uint8_t unused18[2];
};
static_assert(sizeof(FrequencyLockRequest) == 20);
static_assert(QUOR_CTRL_FREQUENCY_LOCK == 0x80145A31);
static_assert(offsetof(FrequencyLockRequest, lock_status) == 17);

}  // namespace qvdev
