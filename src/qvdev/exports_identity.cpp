// Exports of a device's identity and static card data, and the internal exports
// that this card family answers with QVDEV_ERROR_NOT_SUPPORTED or that do not dispatch in the ordinary way.
#include <cstring>

#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

// Answered QVDEV_ERROR_NOT_SUPPORTED by the backend once the checks pass.
QVDEV_DISPATCH(qvdevInternalGetMode, no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevInternalGetLocalMemory, no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevInternalSetLocalMemory, no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevInternalGetBandwidthInfo, stores_only_version_refusal)

QVDEV_DISPATCH(qvdevGetCardSN, none)
QVDEV_DISPATCH(qvdevInternalGetCardForm, none)
QVDEV_DISPATCH(qvdevGetCoreCount, none)
QVDEV_DISPATCH(qvdevGetClusterCount, none)
QVDEV_DISPATCH(qvdevGetCardName, none)
QVDEV_DISPATCH(qvdevGetSubBuildVersion, no_version_check)
QVDEV_DISPATCH(qvdevInternalGetDieCount, no_version_check)
QVDEV_DISPATCH(qvdevGetChipId, none)
QVDEV_DISPATCH(qvdevInternalGetSecuremode, none)
QVDEV_DISPATCH(qvdevGetPCIeFirmwareVersion, none)
QVDEV_DISPATCH(qvdevGetPCIeInfo, none)
QVDEV_DISPATCH(qvdevGetDDRInfo, none)
QVDEV_DISPATCH(qvdevGetComputeCapability, pointers(1, 2) | no_version_check)
QVDEV_DISPATCH(qvdevGetBAR4MemoryInfo, no_version_check)
QVDEV_DISPATCH(qvdevGetUUID, none)

// The backend keeps the default of this slot, so a call that passes the checks answers QVDEV_ERROR_NOT_SUPPORTED.
QVDEV_DISPATCH(qvdevGetSupportedIpuFrequency, pointers(2, 1) | version_in_arg(2) | version_before_handle)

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
