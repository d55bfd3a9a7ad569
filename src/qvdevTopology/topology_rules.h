// The rules that the versioned topology operations share: the handle range check
// and the edge-device gate.
#pragma once

namespace qvdev {

// A handle whose low byte names a physical device (the instance part is not checked).
bool topologyHandleInRange(int dev);

// The edge-device gate: 6 for an instance handle still missing after one
// rediscovery, 10 (also stored at once) for the PXU-B10-SOM and card types 17, 25,
// 29 and 32, the result of the card-name query when it fails, else 0.
int edgeDeviceGate(int dev);

}  // namespace qvdev
