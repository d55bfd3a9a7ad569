// Exports of partitioning and virtualisation: PI and sPXU instances, profiles and
// quotas, the PIM, sPXU, SR-IOV and compute modes, the PIM mask, the VM check and
// virtual-function state, the saved configuration and the container parameters.
#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

// ---- Modes, masks, VM state, profiles, configuration and containers ----

QVDEV_DISPATCH(qvdevGetComputeMode, none)
QVDEV_DISPATCH(qvdevGetPimMode, none)
QVDEV_DISPATCH(qvdevSetPimMode, none)
QVDEV_DISPATCH(qvdevGetSPXUMode, none)
QVDEV_DISPATCH(qvdevSetSPXUMode, none)
QVDEV_DISPATCH(qvdevGetSRIOVMode, none)
QVDEV_DISPATCH(qvdevSetSRIOVMode, none)
QVDEV_DISPATCH(qvdevInternalGetPimMask, none)
QVDEV_DISPATCH_TO(qvdevGetCardVfState, qvdevInternalGetCardVMnum, none)
// Asked by the library itself (the lowest driver version, the UUID): the caller's
// last error stays as it was.
QVDEV_DISPATCH(qvdevInternalGetCardVMnum, no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevInternalGetVMcheck, no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevGetDockerParam, none)
QVDEV_DISPATCH_TO(qvdevRestoreVpxu, qvdevRestoreVpxuCfg, no_pointer_check | no_version_check)
QVDEV_DISPATCH(qvdevGetSPxuProfileIdInfo, none)
QVDEV_DISPATCH(qvdevGetSPxuProfileInfo, none)
QVDEV_DISPATCH(qvdevCreateSPxuProfileInfo, pointers(1, 2))
QVDEV_DISPATCH(qvdevDestroySPxuProfileInfo, no_pointer_check | no_version_check)
QVDEV_DISPATCH(qvdevGetSPxuInstanceInfo, none)
QVDEV_DISPATCH(qvdevGetAllSPxuInstanceInfo, pointers(2, 1) | version_in_arg(2))
QVDEV_DISPATCH(qvdevUpdateSPxuInstanceQuotaByInstanceName, pointers(3, 2) | version_in_arg(3))

// ---- Instances of a device ----

// Instance names are optional and go to the operation untested.
QVDEV_DISPATCH(qvdevCreatePxuInstanceByProfileId, pointers(1) | no_version_check)
QVDEV_DISPATCH(qvdevCreatePxuInstanceByProfileName, pointers(1, 2) | no_version_check)
QVDEV_DISPATCH(qvdevCreatePxuInstanceByProfileIdWithPlacement, pointers(1, 2))
QVDEV_DISPATCH(qvdevCreatePxuInstanceByProfileNameWithPlacement, pointers(1, 2, 3))
QVDEV_DISPATCH(qvdevDestroyPxuInstanceByInstanceName, handle_first | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstanceByIndex, pointers(1) | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstance, pointers(1, 2) | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstanceById, pointers(1) | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstanceProfileInfo, pointers(1) | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstancePossiblePlacements, pointers(2, 1) | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstanceRemainingCapacity, pointers(1) | no_version_check)
QVDEV_DISPATCH(qvdevGetMaxPxuInstanceCount, pointers(1) | no_version_check)
QVDEV_DISPATCH(qvdevGetAllPxuInstanceInfo, pointers(1, 2) | version_in_arg(2))
QVDEV_DISPATCH(qvdevCreateSPxuInstanceByProfileId, pointers(1) | no_version_check)
QVDEV_DISPATCH(qvdevCreateSPxuInstanceByProfileName, handle_first | pointers(1, 2) | no_version_check)
QVDEV_DISPATCH_TO(qvdevDestroySPxuInstanceByInstanceName, qvdevDestroySPxuByInstanceName,
                  handle_first | no_version_check)

// ---- Exports addressed by an instance handle ----
// Only the low byte is checked and looked up; the whole handle goes to the
// operation on the owning device's object.

QVDEV_DISPATCH(qvdevDestroyPxuInstanceByHandle, low_byte)
QVDEV_DISPATCH_TO(qvdevDestroySPxuInstanceByHandle, qvdevDestroySPxuByHandle, low_byte)
QVDEV_DISPATCH(qvdevGetDeviceHandleFromPxuInstanceHandle, low_byte | handle_first | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstanceInfo, low_byte | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstanceId, low_byte | no_version_check)
QVDEV_DISPATCH(qvdevUpdateSPxuInstanceQuotaByHandle, low_byte | version_before_handle)
