// Exports of a device's state, health, heartbeat and codec turbo state, and of its reset.
#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

QVDEV_DISPATCH(qvdevGetDeviceState, 155, qvdevGetDeviceState, (qvdevDeviceState_t *, int), handle_first)
QVDEV_DISPATCH(qvdevResetDevice, 156, qvdevResetDevice, (qvdevResetDevice_t *, int), handle_first)
QVDEV_DISPATCH(qvdevGetCardHealthState, 17, qvdevInternalGetCardHealthState, (qvdevCardHealthState_t *, int), none)
QVDEV_DISPATCH(qvdevInternalGetCardHealthState, 17, qvdevInternalGetCardHealthState, (qvdevCardHealthState_t *, int),
               no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevGetCardHeartbeatCount, 18, qvdevInternalGetCardHeartbeatCount, (qvdevCardHeartbeatCount_t *, int),
               none)
QVDEV_DISPATCH(qvdevGetCodecTurbo, 46, qvdevGetCodecTurbo, (qvdevCodecTurbo_t *, int), none)
