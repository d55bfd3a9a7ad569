// Exports of a device's memory usage, its memory errors and ECC mode, and its
// retired pages, remapped rows, address swaps and repair status.
#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

QVDEV_DISPATCH(qvdevGetMemoryUsage, 15, qvdevGetMemoryUsage, (qvdevMemoryUsage_t *, int), none)
// The V2 record has no version word.
QVDEV_DISPATCH(qvdevGetMemoryUsageV2, 16, qvdevGetMemoryUsageV2, (qvdevMemoryUsageV2_t *, int), no_version_check)
QVDEV_DISPATCH(qvdevGetArmOsMemoryUsage, 89, qvdevGetArmOsMemoryUsage, (qvdevArmOsMemoryUsage_t *, int), none)
QVDEV_ALIAS(qvdevGetDeviceOsMemoryUsage, qvdevGetArmOsMemoryUsage, (qvdevArmOsMemoryUsage_t *, int))
QVDEV_DISPATCH(qvdevGetFastAlloc, 44, qvdevGetFastAlloc, (qvdevFastAlloc_t *, int), none)

QVDEV_DISPATCH(qvdevGetECCInfo, 25, qvdevGetECCInfo, (qvdevECCInfo_t *, int), none)
QVDEV_DISPATCH(qvdevGetECCInfoEx, 26, qvdevGetECCInfoEx, (qvdevECCInfoEx_t *, int), none)
QVDEV_DISPATCH(qvdevGetMemEccCounter, 27, qvdevGetMemEccCounter, (qvdevMemEccCounter_t *, int), none)
QVDEV_DISPATCH(qvdevGetParityError, 135, qvdevGetParityError, (qvdevParityError_t *, int), none)
QVDEV_DISPATCH(qvdevGetCRCInfo, 95, qvdevGetCRCInfo, (qvdevCRCInfo_t *, int), none)
QVDEV_DISPATCH(qvdevGetEccMode, 134, qvdevGetEccMode, (qvdevEccMode_t *, qvdevEccMode_t *, int), pointers(1, 2))
QVDEV_DISPATCH(qvdevSetEccMode, 133, qvdevSetEccMode, (qvdevEccMode_t *, int), none)
QVDEV_ALIAS(qvdevInternalSetEccMode, qvdevSetEccMode, (qvdevEccMode_t *, int))

QVDEV_DISPATCH(qvdevGetRetiredPages, 76, qvdevGetRetiredPages, (qvdevRetiredPages_t *, int), none)
QVDEV_DISPATCH(qvdevGetRetiredPagesStatus, 77, qvdevGetRetiredPagesStatus, (qvdevRetiredPagesStatus_t *, int), none)
QVDEV_DISPATCH(qvdevGetRetiredPagesOperation, 82, qvdevGetRetiredPagesOperation, (qvdevRetiredPagesOperation_t *, int),
               none)
QVDEV_DISPATCH(qvdevGetRemappedRows, 78, qvdevGetRemappedRows, (qvdevRemappedRows_t *, int), none)
QVDEV_DISPATCH(qvdevGetRemappedRowsV2, 79, qvdevGetRemappedRowsV2, (qvdevRemappedRowsV2_t *, int), none)
QVDEV_DISPATCH(qvdevGetRepairStatus, 80, qvdevGetRepairStatus, (qvdevRepairStatus_t *, int), none)
QVDEV_DISPATCH(qvdevGetAddressSwaps, 81, qvdevGetAddressSwaps, (qvdevAddressSwaps_t *, int), none)
