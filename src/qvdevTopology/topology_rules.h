// The rules that the versioned topology operations share: the handle range check
// and the edge-device gate.
#pragma once

namespace qvdev {

// The edge-device gate: QVDEV_ERROR_INVALID_DEVICE_ID for an instance handle still
// missing after one rediscovery, QVDEV_ERROR_NOT_SUPPORTED (also stored at once) for
// the PXU-B10-SOM and the edge card types, the result of the card-name query when it
// fails, else 0.
int edgeDeviceGate(int dev);

}  // namespace qvdev
