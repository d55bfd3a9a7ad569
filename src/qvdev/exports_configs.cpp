// Exports of the device configurations: numbered values that the driver sets,
// reads, activates and resets.
#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

QVDEV_DISPATCH(qvdevDeviceSetConfigs, 160, qvdevDeviceSetConfigs, (uint64_t, uint32_t, int),
               no_pointer_check | no_version_check)
QVDEV_DISPATCH(qvdevDeviceGetConfigs, 161, qvdevDeviceGetConfigs, (uint64_t *, uint32_t, int),
               handle_first | no_version_check)
QVDEV_DISPATCH(qvdevDeviceActiveConfigs, 162, qvdevDeviceActiveConfigs, (int), no_pointer_check | no_version_check)
QVDEV_DISPATCH(qvdevDeviceResetConfigs, 163, qvdevDeviceResetConfigs, (int), no_pointer_check | no_version_check)
