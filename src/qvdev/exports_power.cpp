// Exports of power, power limits, thermal data, clocks and their lock, throttle
// reasons, peak performance, chassis data, utilisation and process lists.
#include <cstddef>
#include <cstring>

#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

// ---- Records without a version word, and value arguments ----

QVDEV_DISPATCH(qvdevGetPowerInfoV2, 11, qvdevGetPowerInfoV2, (qvdevPowerInfoV2_t *, int), no_version_check)
QVDEV_DISPATCH(qvdevGetVoltageInfo, 23, qvdevGetVoltageInfo, (qvdevVoltageInfo_t *, int), no_version_check)
QVDEV_DISPATCH(qvdevGetCurrentInfo, 24, qvdevGetCurrentInfo, (qvdevCurrentInfo_t *, int), no_version_check)
QVDEV_DISPATCH(qvdevGetPXUFrequencyStatus, 91, qvdevGetPXUFrequencyStatus, (qvdevPXUFrequencyStatus_t *, int),
               no_version_check)
QVDEV_DISPATCH(qvdevUnlockPXUFrequency, 92, qvdevUnlockPXUFrequency, (int), no_pointer_check | no_version_check)
QVDEV_DISPATCH(qvdevGetApplicationsClock, 166, qvdevGetApplicationsClock, (uint32_t, uint32_t *, int),
               pointers(2) | no_version_check)

// ---- Versioned records ----

QVDEV_DISPATCH(qvdevGetPowerInfo, 10, qvdevGetPowerInfo, (qvdevPowerInfo_t *, int), none)
QVDEV_DISPATCH(qvdevGetDevicePower, 136, qvdevGetDevicePower, (qvdevDevicePower_t *, int), none)
QVDEV_DISPATCH(qvdevInternalGetPowerCapRange, 101, qvdevInternalGetPowerCapRange,
               (qvdevPowerManagementLimitationRange_t *, int), none)
QVDEV_DISPATCH(qvdevGetTemperatureInfo, 12, qvdevGetTemperatureInfo, (qvdevTemperatureInfo_t *, int), none)
QVDEV_DISPATCH(qvdevGetDeviceTemperature, 137, qvdevGetDeviceTemperature, (qvdevDeviceTemperature_t *, int), none)
QVDEV_DISPATCH(qvdevGetOverTemperatureInfo, 106, qvdevGetOverTemperatureInfo, (qvdevOverTemperatureInfo_t *, int),
               none)
QVDEV_DISPATCH(qvdevGetFanSpeedInfo, 13, qvdevGetFanSpeedInfo, (qvdevFanSpeedInfo_t *, int), none)
QVDEV_DISPATCH(qvdevGetFrequencyInfo, 21, qvdevGetFrequencyInfo, (qvdevFrequencyInfo_t *, int), none)
QVDEV_DISPATCH(qvdevGetAdjustFrequencyInfo, 22, qvdevGetAdjustFrequencyInfo, (qvdevAdjustFrequencyInfo_t *, int),
               none)
QVDEV_DISPATCH(qvdevInternalGetPXUFrequencyRange, 111, qvdevInternalGetPXUFrequencyRange,
               (qvdevPXUFrequencyRange_t *, int), none)
QVDEV_DISPATCH(qvdevGetPerformanceThrottleReason, 107, qvdevGetPerformanceThrottleReason,
               (qvdevPerformanceThrottleReason_t *, int), none)
QVDEV_DISPATCH(qvdevGetDeviceMaxPerformance, 108, qvdevGetDeviceMaxPerformance, (qvdevDeviceMaxPerformance_t *, int),
               none)
QVDEV_DISPATCH(qvdevSetComputeMode, 110, qvdevSetComputeMode, (qvdevComputeMode_t *, int), none)
QVDEV_DISPATCH(qvdevGetMemoryDieCount, 47, qvdevGetMemoryDieCount, (qvdevMemoryDieCount_t *, int), none)
QVDEV_DISPATCH(qvdevGetChassisInfo, 68, qvdevGetChassisInfo, (qvdevChassisInfo_t *, int), none)
QVDEV_DISPATCH(qvdevGetChassisInfoV2, 69, qvdevGetChassisInfoV2, (qvdevChassisInfoV2_t *, int), none)
QVDEV_DISPATCH(qvdevGetDeviceUtilizationInfo, 32, qvdevGetDeviceUtilizationInfo,
               (qvdevDeviceUtilizationInfo_t *, int), none)
QVDEV_DISPATCH(qvdevGetTinyCoreUtilization, 88, qvdevGetTinyCoreUtilization, (qvdevTinyCoreUtilization_t *, int),
               none)
QVDEV_DISPATCH(qvdevGetVideoCodecUtilization, 43, qvdevGetVideoCodecUtilization,
               (qvdevVideoCodecUtilization_t *, int), none)
QVDEV_DISPATCH(qvdevGetImageCodecUtilization, 42, qvdevGetImageCodecUtilization,
               (qvdevImageCodecUtilization_t *, int), none)
QVDEV_DISPATCH(qvdevGetScalerUtilization, 45, qvdevGetScalerUtilization, (qvdevScalerUtilization_t *, int), none)
QVDEV_DISPATCH(qvdevGetDeviceCPUUtilization, 72, qvdevGetDeviceCPUUtilization, (qvdevDeviceCPUUtilization_t *, int),
               none)
QVDEV_DISPATCH(qvdevGetDeviceCPUUtilizationV2, 73, qvdevGetDeviceCPUUtilizationV2,
               (qvdevDeviceCPUUtilizationV2_t *, int), none)
QVDEV_DISPATCH(qvdevGetDeviceCPUSamplingInterval, 74, qvdevGetDeviceCPUSamplingInterval,
               (qvdevDeviceCPUSamplingInterval_t *, int), none)
QVDEV_DISPATCH(qvdevSetDeviceCPUSamplingInterval, 75, qvdevSetDeviceCPUSamplingInterval,
               (qvdevDeviceCPUSamplingInterval_t *, int), none)

// ---- Process lists: the array is tested before the count, and its first element
// carries the version ----

QVDEV_DISPATCH(qvdevGetProcessInfo, 31, qvdevGetProcessInfo, (uint32_t *, qvdevProcessInfo_t *, int),
               pointers(2, 1) | version_in_arg(2) | version_before_handle)
QVDEV_DISPATCH(qvdevGetProcessUtilization, 99, qvdevGetProcessUtilization,
               (uint32_t *, qvdevProcessUtilization_t *, int), pointers(2, 1) | version_in_arg(2))

// ---- Power-management limits ----
// The range is read into a zeroed record of the export's own, so that the
// caller's fields behind the version word end up 0 after a failure, and the
// caller's version word is never written.

namespace {

static_assert(offsetof(qvdevPowerManagementLimitationRange_t, min_power_cap) == 4);
static_assert(offsetof(qvdevPowerManagementLimitationRange_t, tdp) == 8);
static_assert(offsetof(qvdevPowerManagementDefaultLimitation_t, tdp) == 4);

constexpr size_t kRangeStart = offsetof(qvdevPowerManagementLimitationRange_t, min_power_cap);
constexpr size_t kUpperEndStart = offsetof(qvdevPowerManagementLimitationRange_t, tdp);
constexpr size_t kRangeEnd = sizeof(qvdevPowerManagementLimitationRange_t);

// Reads the range for `version` and copies its bytes [from, kRangeEnd) to `to`.
int readRangeInto(qvdev::cardFixedInfo &backend, uint32_t version, int dev, size_t from, void *to) {
  qvdevPowerManagementLimitationRange_t own;
  std::memset(&own, 0, sizeof(own));
  own.version = version;
  const int result = backend.qvdevInternalGetPowerCapRange(&own, dev);
  std::memcpy(to, reinterpret_cast<const unsigned char *>(&own) + from, kRangeEnd - from);
  return result;
}

int powerManagementLimit(qvdev::cardFixedInfo &backend, qvdevPowerManagementLimitationRange_t *limit, int dev) {
  return readRangeInto(backend, limit->version, dev, kRangeStart, &limit->min_power_cap);
}

int powerManagementDefault(qvdev::cardFixedInfo &backend, qvdevPowerManagementDefaultLimitation_t *limit, int dev) {
  static_assert(sizeof(*limit) - offsetof(qvdevPowerManagementDefaultLimitation_t, tdp) == kRangeEnd - kUpperEndStart);
  return readRangeInto(backend, limit->version, dev, kUpperEndStart, &limit->tdp);
}

}  // namespace

QVDEV_CHECKED(qvdevGetPowerManagementLimit, (qvdevPowerManagementLimitationRange_t *, int), none,
              powerManagementLimit)
QVDEV_ALIAS(qvdevGetPowerManagementLimitationRange, qvdevGetPowerManagementLimit,
            (qvdevPowerManagementLimitationRange_t *, int))
QVDEV_CHECKED(qvdevGetPowerManagementDefaultLimitation, (qvdevPowerManagementDefaultLimitation_t *, int), none,
              powerManagementDefault)
