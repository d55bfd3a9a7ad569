// Exports of the device configurations: numbered values that the driver sets,
// reads, activates and resets.
#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

QVDEV_DISPATCH(qvdevDeviceSetConfigs, no_pointer_check | no_version_check)
QVDEV_DISPATCH(qvdevDeviceGetConfigs, handle_first | no_version_check)
QVDEV_DISPATCH(qvdevDeviceActiveConfigs, no_pointer_check | no_version_check)
QVDEV_DISPATCH(qvdevDeviceResetConfigs, no_pointer_check | no_version_check)
