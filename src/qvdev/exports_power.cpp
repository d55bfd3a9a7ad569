// Exports of power, power limits, thermal data, clocks and their lock, throttle
// reasons, peak performance, chassis data, utilisation and process lists.
#include <cstddef>
#include <cstring>

#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

// ---- Records without a version word, and value arguments ----

QVDEV_DISPATCH(qvdevGetPowerInfoV2, no_version_check)
QVDEV_DISPATCH(qvdevGetVoltageInfo, no_version_check)
QVDEV_DISPATCH(qvdevGetCurrentInfo, no_version_check)
QVDEV_DISPATCH(qvdevGetPXUFrequencyStatus, no_version_check)
QVDEV_DISPATCH(qvdevUnlockPXUFrequency, no_pointer_check | no_version_check)
QVDEV_DISPATCH(qvdevGetApplicationsClock, pointers(2) | no_version_check)

// ---- Versioned records ----

QVDEV_DISPATCH(qvdevGetPowerInfo, none)
QVDEV_DISPATCH(qvdevGetDevicePower, none)
QVDEV_DISPATCH(qvdevInternalGetPowerCapRange, none)
QVDEV_DISPATCH(qvdevGetTemperatureInfo, none)
QVDEV_DISPATCH(qvdevGetDeviceTemperature, none)
QVDEV_DISPATCH(qvdevGetOverTemperatureInfo, none)
QVDEV_DISPATCH(qvdevGetFanSpeedInfo, none)
QVDEV_DISPATCH(qvdevGetFrequencyInfo, none)
QVDEV_DISPATCH(qvdevGetAdjustFrequencyInfo, none)
QVDEV_DISPATCH(qvdevInternalGetPXUFrequencyRange, none)
QVDEV_DISPATCH(qvdevGetPerformanceThrottleReason, none)
QVDEV_DISPATCH(qvdevGetDeviceMaxPerformance, none)
QVDEV_DISPATCH(qvdevSetComputeMode, none)
QVDEV_DISPATCH(qvdevGetMemoryDieCount, none)
QVDEV_DISPATCH(qvdevGetChassisInfo, none)
QVDEV_DISPATCH(qvdevGetChassisInfoV2, none)
QVDEV_DISPATCH(qvdevGetDeviceUtilizationInfo, none)
QVDEV_DISPATCH(qvdevGetTinyCoreUtilization, none)
QVDEV_DISPATCH(qvdevGetVideoCodecUtilization, none)
QVDEV_DISPATCH(qvdevGetImageCodecUtilization, none)
QVDEV_DISPATCH(qvdevGetScalerUtilization, none)
QVDEV_DISPATCH(qvdevGetDeviceCPUUtilization, none)
QVDEV_DISPATCH(qvdevGetDeviceCPUUtilizationV2, none)
QVDEV_DISPATCH(qvdevGetDeviceCPUSamplingInterval, none)
QVDEV_DISPATCH(qvdevSetDeviceCPUSamplingInterval, none)

// ---- Process lists: the array is tested before the count, and its first element
// carries the version ----

QVDEV_DISPATCH(qvdevGetProcessInfo, pointers(2, 1) | version_in_arg(2) | version_before_handle)
QVDEV_DISPATCH(qvdevGetProcessUtilization, pointers(2, 1) | version_in_arg(2))

// ---- Power-management limits ----
// The range is read into a zeroed record of the export's own, so that the
// caller's fields behind the version word end up 0 after a failure, and the
// caller's version word is never written.

namespace {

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

QVDEV_CHECKED(qvdevGetPowerManagementLimit, (qvdevPowerManagementLimitationRange_t *, int), none, powerManagementLimit)
QVDEV_ALIAS(qvdevGetPowerManagementLimitationRange, qvdevGetPowerManagementLimit,
            (qvdevPowerManagementLimitationRange_t *, int))
QVDEV_CHECKED(qvdevGetPowerManagementDefaultLimitation, (qvdevPowerManagementDefaultLimitation_t *, int), none,
              powerManagementDefault)
