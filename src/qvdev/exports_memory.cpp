// Exports of a device's memory usage, its memory errors and ECC mode, and its
// retired pages, remapped rows, address swaps and repair status.
#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

QVDEV_DISPATCH(qvdevGetMemoryUsage, none)
// The V2 record has no version word.
QVDEV_DISPATCH(qvdevGetMemoryUsageV2, no_version_check)
QVDEV_DISPATCH(qvdevGetArmOsMemoryUsage, none)
QVDEV_ALIAS(qvdevGetDeviceOsMemoryUsage, qvdevGetArmOsMemoryUsage, (qvdevArmOsMemoryUsage_t *, int))
QVDEV_DISPATCH(qvdevGetFastAlloc, none)

QVDEV_DISPATCH(qvdevGetECCInfo, none)
QVDEV_DISPATCH(qvdevGetECCInfoEx, none)
QVDEV_DISPATCH(qvdevGetMemEccCounter, none)
QVDEV_DISPATCH(qvdevGetParityError, none)
QVDEV_DISPATCH(qvdevGetCRCInfo, none)
QVDEV_DISPATCH(qvdevGetEccMode, pointers(1, 2))
QVDEV_DISPATCH(qvdevSetEccMode, none)
QVDEV_ALIAS(qvdevInternalSetEccMode, qvdevSetEccMode, (qvdevEccMode_t *, int))

QVDEV_DISPATCH(qvdevGetRetiredPages, none)
QVDEV_DISPATCH(qvdevGetRetiredPagesStatus, none)
QVDEV_DISPATCH(qvdevGetRetiredPagesOperation, none)
QVDEV_DISPATCH(qvdevGetRemappedRows, none)
QVDEV_DISPATCH(qvdevGetRemappedRowsV2, none)
QVDEV_DISPATCH(qvdevGetRepairStatus, none)
QVDEV_DISPATCH(qvdevGetAddressSwaps, none)
