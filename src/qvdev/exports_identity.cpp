// Exports of a device's identity and static card data, and the internal exports
// that this card family answers with 10 or that do not dispatch in the ordinary way.
#include <cstring>

#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

// Answered 10 by the backend once the checks pass.
QVDEV_DISPATCH(qvdevInternalGetMode, 41, qvdevInternalGetMode, (void *, int), no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevInternalGetLocalMemory, 33, qvdevInternalGetLocalMemory, (void *, int),
               no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevInternalSetLocalMemory, 34, qvdevInternalSetLocalMemory, (void *, int),
               no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevInternalGetBandwidthInfo, 40, qvdevInternalGetBandwidthInfo, (void *, int),
               stores_only_version_refusal)

QVDEV_DISPATCH(qvdevGetCardSN, 8, qvdevGetCardSN, (qvdevCardSN_t *, int), none)
QVDEV_DISPATCH(qvdevInternalGetCardForm, 9, qvdevInternalGetCardForm, (qvdevCardForm_t *, int), none)
QVDEV_DISPATCH(qvdevGetCoreCount, 5, qvdevGetCoreCount, (qvdevCoreCount_t *, int), none)
QVDEV_DISPATCH(qvdevGetClusterCount, 6, qvdevGetClusterCount, (qvdevClusterCount_t *, int), none)
QVDEV_DISPATCH(qvdevGetCardName, 7, qvdevGetCardName, (qvdevCardName_t *, int), none)
QVDEV_DISPATCH(qvdevGetSubBuildVersion, 3, qvdevGetSubBuildVersion, (uint16_t *, int), no_version_check)
QVDEV_DISPATCH(qvdevInternalGetDieCount, 93, qvdevInternalGetDieCount, (uint8_t *, int), no_version_check)
QVDEV_DISPATCH(qvdevGetChipId, 90, qvdevGetChipId, (qvdevChipId_t *, int), none)
QVDEV_DISPATCH(qvdevInternalGetSecuremode, 96, qvdevInternalGetSecuremode, (qvdevSecuremode_t *, int), none)
QVDEV_DISPATCH(qvdevGetPCIeFirmwareVersion, 70, qvdevGetPCIeFirmwareVersion, (qvdevPCIeFirmwareVersion_t *, int),
               none)
QVDEV_DISPATCH(qvdevGetPCIeInfo, 4, qvdevGetPCIeInfo, (qvdevPCIeInfo_t *, int), none)
QVDEV_DISPATCH(qvdevGetDDRInfo, 97, qvdevGetDDRInfo, (qvdevDDRInfo_t *, int), none)
QVDEV_DISPATCH(qvdevGetComputeCapability, 165, qvdevGetComputeCapability, (int *, int *, int),
               pointers(1, 2) | no_version_check)
QVDEV_DISPATCH(qvdevGetBAR4MemoryInfo, 164, qvdevGetBAR4MemoryInfo, (qvdevBAR4MemoryInfo_t *, int), no_version_check)
QVDEV_DISPATCH(qvdevGetUUID, 71, qvdevGetUUID, (qvdevUUID_t *, int), none)

// The backend keeps the default of this slot, so a call that passes the checks answers 10.
QVDEV_DISPATCH(qvdevGetSupportedIpuFrequency, 100, qvdevGetSupportedIpuFrequency,
               (uint32_t *, qvdevSupportedIpuFrequency_t *, int),
               pointers(2, 1) | version_in_arg(2) | version_before_handle)

namespace {

// The part number is cached at construction; no operation serves it.
int copyPartNumber(qvdev::cardFixedInfo &backend, qvdevCardPartNumber_t *info, int) {
  static_assert(sizeof(info->partNumber) == sizeof(backend.part_number));
  std::memcpy(info->partNumber, backend.part_number, sizeof(info->partNumber));
  return QVDEV_SUCCESS;
}

// The pointer is tested and never read: this card family has neither setting.
int notSupported(void *, int) { return QVDEV_ERROR_NOT_SUPPORTED; }

}  // namespace

QVDEV_CHECKED(qvdevGetCardPartNumber, (qvdevCardPartNumber_t *, int), none, copyPartNumber)
QVDEV_CHECKED(qvdevInternalSetBandwidth, (void *, int), no_version_check | no_last_error_store, notSupported)
QVDEV_CHECKED(qvdevInternalSetMode, (void *, int), no_version_check | no_last_error_store, notSupported)

// A flag, not a result code: no checks and nothing stored.
extern "C" QVDEV_API int qvdevInternalCheckIsEdge(int dev) {
  try {
    qvdev::ReadSection section;
    if (qvdev::g_init_flag.load(std::memory_order_acquire) == 0) return 0;
    const qvdev::cardFixedInfo *backend = qvdev::backendFor(dev);
    return backend != nullptr && qvdev::cardCapabilities(backend->card_name).edge ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
