// Exports of a device's PCIe link data and counters.
#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

QVDEV_DISPATCH(qvdevGetMaxPCIInfo, 14, qvdevInternalGetPCIInfo, (qvdevMaxPCIInfo_t *, int),
               stores_version_refusal_and_result)
QVDEV_DISPATCH(qvdevInternalGetPCIInfo, 14, qvdevInternalGetPCIInfo, (qvdevMaxPCIInfo_t *, int),
               no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevGetCurrentPCIInfo, 30, qvdevGetCurrentPCIInfo, (qvdevCurrentPCIInfo_t *, int), none)
QVDEV_DISPATCH(qvdevGetPCIethroughput, 28, qvdevGetPCIethroughput, (qvdevPCIethroughput_t *, int), none)
// The V2 record has no version word.
QVDEV_DISPATCH(qvdevGetPCIethroughputV2, 29, qvdevGetPCIethroughputV2, (qvdevPCIethroughputV2_t *, int),
               no_version_check)
QVDEV_DISPATCH(qvdevGetPcieReplayCounter, 112, qvdevGetPcieReplayCounter, (qvdevPcieReplayCounter_t *, int), none)
