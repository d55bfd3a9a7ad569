// Exports of a device's PCIe link data and counters.
#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

QVDEV_DISPATCH_TO(qvdevGetMaxPCIInfo, qvdevInternalGetPCIInfo, stores_version_refusal_and_result)
QVDEV_DISPATCH(qvdevInternalGetPCIInfo, no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevGetCurrentPCIInfo, none)
QVDEV_DISPATCH(qvdevGetPCIethroughput, none)
// The V2 record has no version word.
QVDEV_DISPATCH(qvdevGetPCIethroughputV2, no_version_check)
QVDEV_DISPATCH(qvdevGetPcieReplayCounter, none)
