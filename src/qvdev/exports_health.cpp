// Exports of a device's state, health, heartbeat and codec turbo state, and of its reset.
#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

QVDEV_DISPATCH(qvdevGetDeviceState, handle_first)
QVDEV_DISPATCH(qvdevResetDevice, handle_first)
QVDEV_DISPATCH_TO(qvdevGetCardHealthState, qvdevInternalGetCardHealthState, none)
QVDEV_DISPATCH(qvdevInternalGetCardHealthState, no_version_check | no_last_error_store)
QVDEV_DISPATCH_TO(qvdevGetCardHeartbeatCount, qvdevInternalGetCardHeartbeatCount, none)
QVDEV_DISPATCH(qvdevGetCodecTurbo, none)
