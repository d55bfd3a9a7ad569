// Exports of partitioning and virtualisation: PI and sPXU instances, profiles and
// quotas, the PIM, sPXU, SR-IOV and compute modes, the PIM mask, the VM check and
// virtual-function state, the saved configuration and the container parameters.
#include <cstddef>

#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

// Where the operations and the callers meet these records.
static_assert(offsetof(qvdevPxuInstanceInfo_t, instanceUuid) == 16);
static_assert(offsetof(qvdevPxuInstanceInfo_t, instanceValues) == 56);
static_assert(offsetof(qvdevPxuInstanceInfo_t, profileValues) == 84);
static_assert(offsetof(qvdevPxuInstanceInfo_t, profileName) == 104);
static_assert(offsetof(qvdevPxuInstanceInfo_t, instanceName) == 404);
static_assert(offsetof(qvdevPxuInstanceProfileInfo_t, name) == 28);
static_assert(offsetof(qvdevPimMask_t, mask) == 8);
static_assert(offsetof(qvdevSPxuProfileInfo_t, quota) == 116);
static_assert(offsetof(qvdevSPxuProfileInfo_t, quota64) == 128);
static_assert(offsetof(qvdevSPxuInstanceInfo_t, instance_values) == 52);
static_assert(offsetof(qvdevSPxuInstanceInfo_t, profile_name) == 68);
static_assert(offsetof(qvdevSPxuInstanceInfo_t, instance_name) == 168);
static_assert(offsetof(qvdevSPxuInstanceInfo_t, instance_data) == 268);
static_assert(offsetof(qvdevSPxuInstanceInfo_t, quota) == 368);
static_assert(offsetof(qvdevSPxuInstanceInfo_t, quota64) == 376);
static_assert(offsetof(qvdevDockerParam_t, param) == 4);

// ---- Modes, masks, VM state, profiles, configuration and containers ----

QVDEV_DISPATCH(qvdevGetComputeMode, 109, qvdevGetComputeMode, (qvdevComputeMode_t *, int), none)
QVDEV_DISPATCH(qvdevGetPimMode, 139, qvdevGetPimMode, (qvdevPimMode_t *, int), none)
QVDEV_DISPATCH(qvdevSetPimMode, 140, qvdevSetPimMode, (qvdevPimMode_t *, int), none)
QVDEV_DISPATCH(qvdevGetSPXUMode, 141, qvdevGetSPXUMode, (qvdevSPXUMode_t *, int), none)
QVDEV_DISPATCH(qvdevSetSPXUMode, 142, qvdevSetSPXUMode, (qvdevSPXUMode_t *, int), none)
QVDEV_DISPATCH(qvdevGetSRIOVMode, 113, qvdevGetSRIOVMode, (qvdevSRIOVMode_t *, int), none)
QVDEV_DISPATCH(qvdevSetSRIOVMode, 114, qvdevSetSRIOVMode, (qvdevSRIOVMode_t *, int), none)
QVDEV_DISPATCH(qvdevInternalGetPimMask, 132, qvdevInternalGetPimMask, (qvdevPimMask_t *, int), none)
QVDEV_DISPATCH(qvdevGetCardVfState, 20, qvdevInternalGetCardVMnum, (qvdevCardVfState_t *, int), none)
// Asked by the library itself (the lowest driver version, the UUID): the caller's
// last error stays as it was.
QVDEV_DISPATCH(qvdevInternalGetCardVMnum, 20, qvdevInternalGetCardVMnum, (qvdevCardVfState_t *, int),
               no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevInternalGetVMcheck, 19, qvdevInternalGetVMcheck, (qvdevVMcheck_t *, int),
               no_version_check | no_last_error_store)
QVDEV_DISPATCH(qvdevGetDockerParam, 138, qvdevGetDockerParam, (qvdevDockerParam_t *, int), none)
QVDEV_DISPATCH(qvdevRestoreVpxu, 159, qvdevRestoreVpxuCfg, (int), no_pointer_check | no_version_check)
QVDEV_DISPATCH(qvdevGetSPxuProfileIdInfo, 151, qvdevGetSPxuProfileIdInfo, (qvdevSPxuProfileIdInfo_t *, int), none)
QVDEV_DISPATCH(qvdevGetSPxuProfileInfo, 152, qvdevGetSPxuProfileInfo, (qvdevSPxuProfileInfo_t *, int, int), none)
QVDEV_DISPATCH(qvdevCreateSPxuProfileInfo, 153, qvdevCreateSPxuProfileInfo,
               (qvdevCreateSPxuProfileInfo_t *, int *, int), pointers(1, 2))
QVDEV_DISPATCH(qvdevDestroySPxuProfileInfo, 154, qvdevDestroySPxuProfileInfo, (int, int),
               no_pointer_check | no_version_check)
QVDEV_DISPATCH(qvdevGetSPxuInstanceInfo, 147, qvdevGetSPxuInstanceInfo, (qvdevSPxuInstanceInfo_t *, int), none)
QVDEV_DISPATCH(qvdevGetAllSPxuInstanceInfo, 150, qvdevGetAllSPxuInstanceInfo, (int *, qvdevSPxuInstanceInfo_t *, int),
               pointers(2, 1) | version_in_arg(2))
QVDEV_DISPATCH(qvdevUpdateSPxuInstanceQuotaByInstanceName, 149, qvdevUpdateSPxuInstanceQuotaByInstanceName,
               (int, const char *, qvdevUpdateSPxuInstanceQuota_t *), pointers(3, 2) | version_in_arg(3))

// ---- Instances of a device ----

// Instance names are optional and go to the operation untested.
QVDEV_DISPATCH(qvdevCreatePxuInstanceByProfileId, 115, qvdevCreatePxuInstanceByProfileId,
               (int *, int, int, const char *), pointers(1) | no_version_check)
QVDEV_DISPATCH(qvdevCreatePxuInstanceByProfileName, 116, qvdevCreatePxuInstanceByProfileName,
               (int *, const char *, int, const char *), pointers(1, 2) | no_version_check)
QVDEV_DISPATCH(qvdevCreatePxuInstanceByProfileIdWithPlacement, 117, qvdevCreatePxuInstanceByProfileIdWithPlacement,
               (qvdevPxuInstancePlacement_t *, int *, int, int, const char *), pointers(1, 2))
QVDEV_DISPATCH(qvdevCreatePxuInstanceByProfileNameWithPlacement, 118,
               qvdevCreatePxuInstanceByProfileNameWithPlacement,
               (qvdevPxuInstancePlacement_t *, int *, const char *, int, const char *), pointers(1, 2, 3))
QVDEV_DISPATCH(qvdevDestroyPxuInstanceByInstanceName, 120, qvdevDestroyPxuInstanceByInstanceName, (int, const char *),
               handle_first | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstanceByIndex, 121, qvdevGetPxuInstanceByIndex, (int *, int, int),
               pointers(1) | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstance, 123, qvdevGetPxuInstance, (int *, int *, int, int),
               pointers(1, 2) | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstanceById, 125, qvdevGetPxuInstanceById, (int *, int, int),
               pointers(1) | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstanceProfileInfo, 126, qvdevGetPxuInstanceProfileInfo,
               (qvdevPxuInstanceProfileInfo_t *, int, int), pointers(1) | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstancePossiblePlacements, 127, qvdevGetPxuInstancePossiblePlacements,
               (int *, qvdevPxuInstancePlacement_t *, int, int), pointers(2, 1) | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstanceRemainingCapacity, 128, qvdevGetPxuInstanceRemainingCapacity, (int *, int, int),
               pointers(1) | no_version_check)
QVDEV_DISPATCH(qvdevGetMaxPxuInstanceCount, 130, qvdevGetMaxPxuInstanceCount, (int *, int, int),
               pointers(1) | no_version_check)
QVDEV_DISPATCH(qvdevGetAllPxuInstanceInfo, 131, qvdevGetAllPxuInstanceInfo, (int *, qvdevPxuInstanceInfo_t *, int),
               pointers(1, 2) | version_in_arg(2))
QVDEV_DISPATCH(qvdevCreateSPxuInstanceByProfileId, 143, qvdevCreateSPxuInstanceByProfileId,
               (int *, int, int, const char *), pointers(1) | no_version_check)
QVDEV_DISPATCH(qvdevCreateSPxuInstanceByProfileName, 144, qvdevCreateSPxuInstanceByProfileName,
               (int *, const char *, int, const char *), handle_first | pointers(1, 2) | no_version_check)
QVDEV_DISPATCH(qvdevDestroySPxuInstanceByInstanceName, 146, qvdevDestroySPxuByInstanceName, (int, const char *),
               handle_first | no_version_check)

// ---- Exports addressed by an instance handle ----
// Only the low byte is checked and looked up; the whole handle goes to the
// operation on the owning device's object.

QVDEV_DISPATCH(qvdevDestroyPxuInstanceByHandle, 119, qvdevDestroyPxuInstanceByHandle, (int), low_byte)
QVDEV_DISPATCH(qvdevDestroySPxuInstanceByHandle, 145, qvdevDestroySPxuByHandle, (int), low_byte)
QVDEV_DISPATCH(qvdevGetDeviceHandleFromPxuInstanceHandle, 122, qvdevGetDeviceHandleFromPxuInstanceHandle, (int *, int),
               low_byte | handle_first | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstanceInfo, 129, qvdevGetPxuInstanceInfo, (qvdevPxuInstanceInfo_t *, int),
               low_byte | no_version_check)
QVDEV_DISPATCH(qvdevGetPxuInstanceId, 124, qvdevGetPxuInstanceId, (int *, int), low_byte | no_version_check)
QVDEV_DISPATCH(qvdevUpdateSPxuInstanceQuotaByHandle, 148, qvdevUpdateSPxuInstanceQuotaByHandle,
               (int, qvdevUpdateSPxuInstanceQuota_t *), low_byte | version_before_handle)
