// Exports of the setters of power limit, defaults, frequency and the retired-pages
// operation, and the two power-management limit exports built on the power setter.
#include <cstdint>

#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

// ---- Internal setters: no version check, nothing stored ----

QVDEV_DISPATCH(qvdevInternalSetPower, no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevInternalSetDefault, no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevInternalSetFrequency, no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevInternalSetRetiredPagesOperation, no_version_check | no_last_error_store)

// ---- Versioned, every failure stored ----

QVDEV_DISPATCH(qvdevSetIpuFrequency, none)

namespace {

// A query through the export, with its own checks and look-up, into a local record.
qvdevSetPower_t powerQuery(uint32_t version) {
  qvdevSetPower_t power{};
  power.version = version;
  power.op = 0;
  return power;
}

int setPowerManagementLimitation(qvdevPowerManagementLimitation_t *limit, int dev) {
  qvdevSetPower_t power = powerQuery(limit->version);
  if (int code = qvdevInternalSetPower(&power, dev)) return code;
  // The set reuses what the query left, so `option` goes out as 0.
  power.op = 1;
  power.limit = limit->limit;
  power.second_limit = limit->second_limit;
  return qvdevInternalSetPower(&power, dev);
}

int getPowerManagementLimitation(qvdevPowerManagementLimitation_t *limit, int dev) {
  qvdevSetPower_t power = powerQuery(limit->version);
  const int code = qvdevInternalSetPower(&power, dev);
  // Written whatever the result; the setter hands back second_limit as 0.
  limit->limit = static_cast<uint16_t>(power.limit);
  limit->second_limit = static_cast<uint16_t>(power.second_limit);
  return code;
}

}  // namespace

QVDEV_CHECKED(qvdevSetPowerManagementLimitation, (qvdevPowerManagementLimitation_t *, int), none,
              setPowerManagementLimitation)
QVDEV_CHECKED(qvdevGetPowerManagementLimitation, (qvdevPowerManagementLimitation_t *, int), none,
              getPowerManagementLimitation)
