// The one list of the backend's 173 virtual slots, read by cardFixedInfo, by
// T20CardInfo and by the tests.
//
// X(slot, name, kind, t20, return type, parameters)
//   kind: DTOR (the two destructor entries), PURE, or DEFAULT (the base answers QVDEV_ERROR_NOT_SUPPORTED).
//   t20:  how T20CardInfo serves the slot:
//     OWN     declared here, defined in the file of its subsystem;
//     PENDING answers QVDEV_ERROR_NOT_SUPPORTED until its subsystem is built (a PURE
//             slot gets an inline body returning it, a DEFAULT slot keeps the base body);
//     SHARED  the one shared body that returns QVDEV_ERROR_NOT_SUPPORTED (slots 33, 34, 40, 41);
//     BASE    keeps the base default for good (slots 37, 38, 100).
// To implement a slot: change its PENDING to OWN and define
// `int T20CardInfo::name(...)` in the subsystem's file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvdev.h"

// Keeps a table of virtual slots as a macro that applies a caller's X to the entries in slot
// order, so each expansion picks the columns it needs and drops the rest. The code after it
// expands the list once into a constexpr array of slot number, name, kind and t20 column. Small
// constexpr functions then walk that array, and the static_asserts at the end turn their results
// into build errors. Nothing here runs at run time by itself. An edit to a row has to agree with
// the totals and slot lists in those asserts.
#define QVDEV_BACKEND_SLOTS(X)                                                                                         \
  X(0, destroy, DTOR, OWN, void, ())                                                                                   \
  X(1, destroyAndFree, DTOR, OWN, void, ())                                                                            \
  X(2, qvdevGetVersionInfo, PURE, OWN, int, (qvdevVersionInfo_t * info, int dev))                                      \
  X(3, qvdevGetSubBuildVersion, DEFAULT, OWN, int, (uint16_t * value, int dev))                                        \
  X(4, qvdevGetPCIeInfo, PURE, OWN, int, (qvdevPCIeInfo_t * info, int dev))                                            \
  X(5, qvdevGetCoreCount, PURE, OWN, int, (qvdevCoreCount_t * info, int dev))                                          \
  X(6, qvdevGetClusterCount, PURE, OWN, int, (qvdevClusterCount_t * info, int dev))                                    \
  X(7, qvdevGetCardName, PURE, OWN, int, (qvdevCardName_t * info, int dev))                                            \
  X(8, qvdevGetCardSN, PURE, OWN, int, (qvdevCardSN_t * info, int dev))                                                \
  X(9, qvdevInternalGetCardForm, PURE, OWN, int, (qvdevCardForm_t * info, int dev))                                    \
  X(10, qvdevGetPowerInfo, PURE, OWN, int, (qvdevPowerInfo_t * info, int dev))                                         \
  X(11, qvdevGetPowerInfoV2, PURE, OWN, int, (qvdevPowerInfoV2_t * info, int dev))                                     \
  X(12, qvdevGetTemperatureInfo, DEFAULT, OWN, int, (qvdevTemperatureInfo_t * info, int dev))                          \
  X(13, qvdevGetFanSpeedInfo, PURE, OWN, int, (qvdevFanSpeedInfo_t * info, int dev))                                   \
  X(14, qvdevInternalGetPCIInfo, PURE, OWN, int, (qvdevMaxPCIInfo_t * info, int dev))                                  \
  X(15, qvdevGetMemoryUsage, PURE, OWN, int, (qvdevMemoryUsage_t * info, int dev))                                     \
  X(16, qvdevGetMemoryUsageV2, DEFAULT, OWN, int, (qvdevMemoryUsageV2_t * info, int dev))                              \
  X(17, qvdevInternalGetCardHealthState, PURE, OWN, int, (qvdevCardHealthState_t * info, int dev))                     \
  X(18, qvdevInternalGetCardHeartbeatCount, PURE, OWN, int, (qvdevCardHeartbeatCount_t * info, int dev))               \
  X(19, qvdevInternalGetVMcheck, PURE, OWN, int, (qvdevVMcheck_t * check, int dev))                                    \
  X(20, qvdevInternalGetCardVMnum, PURE, OWN, int, (qvdevCardVfState_t * state, int dev))                              \
  X(21, qvdevGetFrequencyInfo, PURE, OWN, int, (qvdevFrequencyInfo_t * info, int dev))                                 \
  X(22, qvdevGetAdjustFrequencyInfo, DEFAULT, OWN, int, (qvdevAdjustFrequencyInfo_t * info, int dev))                  \
  X(23, qvdevGetVoltageInfo, DEFAULT, OWN, int, (qvdevVoltageInfo_t * info, int dev))                                  \
  X(24, qvdevGetCurrentInfo, DEFAULT, OWN, int, (qvdevCurrentInfo_t * info, int dev))                                  \
  X(25, qvdevGetECCInfo, PURE, OWN, int, (qvdevECCInfo_t * info, int dev))                                             \
  X(26, qvdevGetECCInfoEx, DEFAULT, OWN, int, (qvdevECCInfoEx_t * info, int dev))                                      \
  X(27, qvdevGetMemEccCounter, DEFAULT, OWN, int, (qvdevMemEccCounter_t * info, int dev))                              \
  X(28, qvdevGetPCIethroughput, PURE, OWN, int, (qvdevPCIethroughput_t * info, int dev))                               \
  X(29, qvdevGetPCIethroughputV2, PURE, OWN, int, (qvdevPCIethroughputV2_t * info, int dev))                           \
  X(30, qvdevGetCurrentPCIInfo, PURE, OWN, int, (qvdevCurrentPCIInfo_t * info, int dev))                               \
  X(31, qvdevGetProcessInfo, PURE, OWN, int, (uint32_t * count, qvdevProcessInfo_t * infos, int dev))                  \
  X(32, qvdevGetDeviceUtilizationInfo, PURE, OWN, int, (qvdevDeviceUtilizationInfo_t * util, int dev))                 \
  X(33, qvdevInternalGetLocalMemory, PURE, SHARED, int, (void *info, int dev))                                         \
  X(34, qvdevInternalSetLocalMemory, PURE, SHARED, int, (void *info, int dev))                                         \
  X(35, qvdevInternalSetPower, DEFAULT, OWN, int, (qvdevSetPower_t * power, int dev))                                  \
  X(36, qvdevInternalSetDefault, DEFAULT, OWN, int, (qvdevSetDefault_t * setting, int dev))                            \
  X(37, reservedSlot37, DEFAULT, BASE, int, (int dev))                                                                 \
  X(38, reservedSlot38, DEFAULT, BASE, int, (int dev))                                                                 \
  X(39, qvdevInternalSetFrequency, DEFAULT, OWN, int, (qvdevSetFrequency_t * freq, int dev))                           \
  X(40, qvdevInternalGetBandwidthInfo, PURE, SHARED, int, (void *info, int dev))                                       \
  X(41, qvdevInternalGetMode, PURE, SHARED, int, (void *info, int dev))                                                \
  X(42, qvdevGetImageCodecUtilization, DEFAULT, OWN, int, (qvdevImageCodecUtilization_t * util, int dev))              \
  X(43, qvdevGetVideoCodecUtilization, DEFAULT, OWN, int, (qvdevVideoCodecUtilization_t * util, int dev))              \
  X(44, qvdevGetFastAlloc, DEFAULT, OWN, int, (qvdevFastAlloc_t * info, int dev))                                      \
  X(45, qvdevGetScalerUtilization, DEFAULT, OWN, int, (qvdevScalerUtilization_t * util, int dev))                      \
  X(46, qvdevGetCodecTurbo, DEFAULT, OWN, int, (qvdevCodecTurbo_t * info, int dev))                                    \
  X(47, qvdevGetMemoryDieCount, DEFAULT, OWN, int, (qvdevMemoryDieCount_t * count, int dev))                           \
  X(48, qvdevGetQsfpddStatus, DEFAULT, OWN, int, (qvdevQsfpddStatus_t * info, int dev))                                \
  X(49, qvdevGetPXULinkVersion, DEFAULT, OWN, int, (qvdevPXULinkVersion_t * info, int dev, uint32_t port))             \
  X(50, qvdevGetPXULinkStatus, DEFAULT, OWN, int, (qvdevPXULinkStatus_t * info, int dev, uint32_t port))               \
  X(51, qvdevGetPXULinkStatusV2, DEFAULT, OWN, int, (qvdevPXULinkStatusV2_t * info, int dev, uint32_t port))           \
  X(52, qvdevGetOpticalInfo, DEFAULT, OWN, int, (qvdevOpticalInfo_t * info, int dev, uint32_t port))                   \
  X(53, qvdevGetPXULinkSpeedInfo, DEFAULT, OWN, int, (qvdevPXULinkSpeedInfo_t * info, int dev, uint32_t port))         \
  X(54, qvdevGetPXULinkCapability, DEFAULT, OWN, int, (qvdevPXULinkCapability_t * info, int dev, uint32_t port))       \
  X(55, qvdevGetPXULinkCounter, DEFAULT, OWN, int, (qvdevPXULinkCounter_t * info, int dev, uint32_t port))             \
  X(56, qvdevGetPXULinkCounterExt, DEFAULT, OWN, int, (qvdevPXULinkCounterExt_t * info, int dev, uint32_t port))       \
  X(57, qvdevGetPXULinkBasicCounter, DEFAULT, OWN, int, (qvdevPXULinkBasicCounter_t * info, int dev, uint32_t port))   \
  X(58, qvdevGetPXULinkCongestionCtrlCounter, DEFAULT, OWN, int,                                                       \
    (qvdevPXULinkCongestionCtrlCounter_t * info, int dev, uint32_t port))                                              \
  X(59, qvdevGetPXULinkErrorCounter, DEFAULT, OWN, int, (qvdevPXULinkErrorCounter_t * info, int dev, uint32_t port))   \
  X(60, qvdevGetPXULinkFlowCtrlCounter, DEFAULT, OWN, int,                                                             \
    (qvdevPXULinkFlowCtrlCounter_t * info, int dev, uint32_t port))                                                    \
  X(61, qvdevGetPXULinkEventCounter, DEFAULT, OWN, int, (qvdevPXULinkEventCounter_t * info, int dev, uint32_t port))   \
  X(62, qvdevGetPXULinkTaskStatsCounter, DEFAULT, OWN, int,                                                            \
    (qvdevPXULinkTaskStatsCounter_t * info, int dev, uint32_t port))                                                   \
  X(63, qvdevResetPXULinkCounter, DEFAULT, OWN, int, (qvdevResetPXULinkCounter_t * info, int dev, uint32_t port))      \
  X(64, qvdevDisablePXULink, DEFAULT, OWN, int, (int dev, uint32_t port))                                              \
  X(65, qvdevEnablePXULink, DEFAULT, OWN, int, (int dev, uint32_t port))                                               \
  X(66, qvdevGetPXULinkRemoteInfo, DEFAULT, OWN, int, (qvdevPXULinkRemoteInfo_t * info, int dev, uint32_t port))       \
  X(67, qvdevGetPXULinkDevSN, DEFAULT, OWN, int, (qvdevPXULinkDevSN_t * info, int dev))                                \
  X(68, qvdevGetChassisInfo, DEFAULT, OWN, int, (qvdevChassisInfo_t * info, int dev))                                  \
  X(69, qvdevGetChassisInfoV2, DEFAULT, OWN, int, (qvdevChassisInfoV2_t * info, int dev))                              \
  X(70, qvdevGetPCIeFirmwareVersion, DEFAULT, OWN, int, (qvdevPCIeFirmwareVersion_t * info, int dev))                  \
  X(71, qvdevGetUUID, DEFAULT, OWN, int, (qvdevUUID_t * info, int dev))                                                \
  X(72, qvdevGetDeviceCPUUtilization, DEFAULT, OWN, int, (qvdevDeviceCPUUtilization_t * util, int dev))                \
  X(73, qvdevGetDeviceCPUUtilizationV2, DEFAULT, OWN, int, (qvdevDeviceCPUUtilizationV2_t * util, int dev))            \
  X(74, qvdevGetDeviceCPUSamplingInterval, DEFAULT, OWN, int, (qvdevDeviceCPUSamplingInterval_t * interval, int dev))  \
  X(75, qvdevSetDeviceCPUSamplingInterval, DEFAULT, OWN, int, (qvdevDeviceCPUSamplingInterval_t * interval, int dev))  \
  X(76, qvdevGetRetiredPages, DEFAULT, OWN, int, (qvdevRetiredPages_t * info, int dev))                                \
  X(77, qvdevGetRetiredPagesStatus, DEFAULT, OWN, int, (qvdevRetiredPagesStatus_t * info, int dev))                    \
  X(78, qvdevGetRemappedRows, DEFAULT, OWN, int, (qvdevRemappedRows_t * info, int dev))                                \
  X(79, qvdevGetRemappedRowsV2, DEFAULT, OWN, int, (qvdevRemappedRowsV2_t * info, int dev))                            \
  X(80, qvdevGetRepairStatus, DEFAULT, OWN, int, (qvdevRepairStatus_t * info, int dev))                                \
  X(81, qvdevGetAddressSwaps, DEFAULT, OWN, int, (qvdevAddressSwaps_t * info, int dev))                                \
  X(82, qvdevGetRetiredPagesOperation, DEFAULT, OWN, int, (qvdevRetiredPagesOperation_t * info, int dev))              \
  X(83, qvdevInternalSetRetiredPagesOperation, DEFAULT, OWN, int, (qvdevRetiredPagesOperation_t * info, int dev))      \
  X(84, qvdevGetPXULinkPortMode, DEFAULT, OWN, int, (qvdevPXULinkPortMode_t * info, int dev, uint32_t port))           \
  X(85, qvdevSetPXULinkPortMode, DEFAULT, OWN, int, (qvdevPXULinkPortMode_t * info, int dev, uint32_t port))           \
  X(86, qvdevGetPXULinkOverRoCECtrl, DEFAULT, OWN, int, (qvdevPXULinkOverRoCECtrl_t * info, int dev, uint32_t port))   \
  X(87, qvdevSetRoceCtrl, DEFAULT, OWN, int, (qvdevPXULinkOverRoCECtrl_t * info, int dev, uint32_t port))              \
  X(88, qvdevGetTinyCoreUtilization, DEFAULT, OWN, int, (qvdevTinyCoreUtilization_t * util, int dev))                  \
  X(89, qvdevGetArmOsMemoryUsage, DEFAULT, OWN, int, (qvdevArmOsMemoryUsage_t * info, int dev))                        \
  X(90, qvdevGetChipId, DEFAULT, OWN, int, (qvdevChipId_t * info, int dev))                                            \
  X(91, qvdevGetPXUFrequencyStatus, DEFAULT, OWN, int, (qvdevPXUFrequencyStatus_t * status, int dev))                  \
  X(92, qvdevUnlockPXUFrequency, DEFAULT, OWN, int, (int dev))                                                         \
  X(93, qvdevInternalGetDieCount, DEFAULT, OWN, int, (uint8_t * count, int dev))                                       \
  X(94, qvdevGetPXULinkPortIP, DEFAULT, OWN, int, (qvdevPXULinkPortIP_t * info, int dev, uint32_t port))               \
  X(95, qvdevGetCRCInfo, DEFAULT, OWN, int, (qvdevCRCInfo_t * info, int dev))                                          \
  X(96, qvdevInternalGetSecuremode, DEFAULT, OWN, int, (qvdevSecuremode_t * info, int dev))                            \
  X(97, qvdevGetDDRInfo, PURE, OWN, int, (qvdevDDRInfo_t * info, int dev))                                             \
  X(98, qvdevSetIpuFrequency, DEFAULT, OWN, int, (qvdevSetIpuFrequency_t * freq, int dev))                             \
  X(99, qvdevGetProcessUtilization, DEFAULT, OWN, int, (uint32_t * count, qvdevProcessUtilization_t * utils, int dev)) \
  X(100, qvdevGetSupportedIpuFrequency, DEFAULT, BASE, int,                                                            \
    (uint32_t * count, qvdevSupportedIpuFrequency_t * entries, int dev))                                               \
  X(101, qvdevInternalGetPowerCapRange, DEFAULT, OWN, int, (qvdevPowerManagementLimitationRange_t * range, int dev))   \
  X(102, qvdevGetXidError, DEFAULT, OWN, int, (qvdevXidError_t * error, int dev))                                      \
  X(103, qvdevGetXidStatus, DEFAULT, OWN, int, (qvdevXidStatus_t * status, int dev))                                   \
  X(104, qvdevClearXidError, DEFAULT, OWN, int, (qvdevClearXidError_t * clear, int dev))                               \
  X(105, qvdevSetXidStatus, DEFAULT, OWN, int, (qvdevSetXidStatus_t * status, int dev))                                \
  X(106, qvdevGetOverTemperatureInfo, DEFAULT, OWN, int, (qvdevOverTemperatureInfo_t * info, int dev))                 \
  X(107, qvdevGetPerformanceThrottleReason, DEFAULT, OWN, int, (qvdevPerformanceThrottleReason_t * reason, int dev))   \
  X(108, qvdevGetDeviceMaxPerformance, DEFAULT, OWN, int, (qvdevDeviceMaxPerformance_t * perf, int dev))               \
  X(109, qvdevGetComputeMode, DEFAULT, OWN, int, (qvdevComputeMode_t * mode, int dev))                                 \
  X(110, qvdevSetComputeMode, DEFAULT, OWN, int, (qvdevComputeMode_t * mode, int dev))                                 \
  X(111, qvdevInternalGetPXUFrequencyRange, DEFAULT, OWN, int, (qvdevPXUFrequencyRange_t * range, int dev))            \
  X(112, qvdevGetPcieReplayCounter, DEFAULT, OWN, int, (qvdevPcieReplayCounter_t * info, int dev))                     \
  X(113, qvdevGetSRIOVMode, DEFAULT, OWN, int, (qvdevSRIOVMode_t * mode, int dev))                                     \
  X(114, qvdevSetSRIOVMode, DEFAULT, OWN, int, (qvdevSRIOVMode_t * mode, int dev))                                     \
  X(115, qvdevCreatePxuInstanceByProfileId, DEFAULT, OWN, int,                                                         \
    (int *instanceHandle, int profileId, int dev, const char *instanceName))                                           \
  X(116, qvdevCreatePxuInstanceByProfileName, DEFAULT, OWN, int,                                                       \
    (int *instanceHandle, const char *profileName, int dev, const char *instanceName))                                 \
  X(117, qvdevCreatePxuInstanceByProfileIdWithPlacement, DEFAULT, OWN, int,                                            \
    (qvdevPxuInstancePlacement_t * placement, int *instanceHandle, int profileId, int dev, const char *instanceName))  \
  X(118, qvdevCreatePxuInstanceByProfileNameWithPlacement, DEFAULT, OWN, int,                                          \
    (qvdevPxuInstancePlacement_t * placement, int *instanceHandle, const char *profileName, int dev,                   \
     const char *instanceName))                                                                                        \
  X(119, qvdevDestroyPxuInstanceByHandle, DEFAULT, OWN, int, (int instanceHandle))                                     \
  X(120, qvdevDestroyPxuInstanceByInstanceName, DEFAULT, OWN, int, (int dev, const char *instanceName))                \
  X(121, qvdevGetPxuInstanceByIndex, DEFAULT, OWN, int, (int *instanceHandle, int index, int dev))                     \
  X(122, qvdevGetDeviceHandleFromPxuInstanceHandle, DEFAULT, OWN, int, (int *devHandle, int instanceHandle))           \
  X(123, qvdevGetPxuInstance, DEFAULT, OWN, int, (int *instanceHandles, int *count, int profileId, int dev))           \
  X(124, qvdevGetPxuInstanceId, DEFAULT, OWN, int, (int *instanceId, int instanceHandle))                              \
  X(125, qvdevGetPxuInstanceById, DEFAULT, OWN, int, (int *instanceHandle, int instanceId, int dev))                   \
  X(126, qvdevGetPxuInstanceProfileInfo, DEFAULT, OWN, int,                                                            \
    (qvdevPxuInstanceProfileInfo_t * profile, int profileId, int dev))                                                 \
  X(127, qvdevGetPxuInstancePossiblePlacements, DEFAULT, OWN, int,                                                     \
    (int *count, qvdevPxuInstancePlacement_t *placements, int profileId, int dev))                                     \
  X(128, qvdevGetPxuInstanceRemainingCapacity, DEFAULT, OWN, int, (int *capacity, int profileId, int dev))             \
  X(129, qvdevGetPxuInstanceInfo, DEFAULT, OWN, int, (qvdevPxuInstanceInfo_t * info, int instanceHandle))              \
  X(130, qvdevGetMaxPxuInstanceCount, DEFAULT, OWN, int, (int *maxCount, int profileId, int dev))                      \
  X(131, qvdevGetAllPxuInstanceInfo, DEFAULT, OWN, int, (int *count, qvdevPxuInstanceInfo_t *infos, int dev))          \
  X(132, qvdevInternalGetPimMask, DEFAULT, OWN, int, (qvdevPimMask_t * mask, int dev))                                 \
  X(133, qvdevSetEccMode, DEFAULT, OWN, int, (qvdevEccMode_t * mode, int dev))                                         \
  X(134, qvdevGetEccMode, DEFAULT, OWN, int, (qvdevEccMode_t * first, qvdevEccMode_t * second, int dev))               \
  X(135, qvdevGetParityError, DEFAULT, OWN, int, (qvdevParityError_t * info, int dev))                                 \
  X(136, qvdevGetDevicePower, DEFAULT, OWN, int, (qvdevDevicePower_t * info, int dev))                                 \
  X(137, qvdevGetDeviceTemperature, DEFAULT, OWN, int, (qvdevDeviceTemperature_t * info, int dev))                     \
  X(138, qvdevGetDockerParam, DEFAULT, OWN, int, (qvdevDockerParam_t * param, int dev))                                \
  X(139, qvdevGetPimMode, DEFAULT, OWN, int, (qvdevPimMode_t * mode, int dev))                                         \
  X(140, qvdevSetPimMode, DEFAULT, OWN, int, (qvdevPimMode_t * mode, int dev))                                         \
  X(141, qvdevGetSPXUMode, DEFAULT, OWN, int, (qvdevSPXUMode_t * mode, int dev))                                       \
  X(142, qvdevSetSPXUMode, DEFAULT, OWN, int, (qvdevSPXUMode_t * mode, int dev))                                       \
  X(143, qvdevCreateSPxuInstanceByProfileId, DEFAULT, OWN, int,                                                        \
    (int *instanceHandle, int profileId, int dev, const char *instanceName))                                           \
  X(144, qvdevCreateSPxuInstanceByProfileName, DEFAULT, OWN, int,                                                      \
    (int *instanceHandle, const char *profileName, int dev, const char *instanceName))                                 \
  X(145, qvdevDestroySPxuByHandle, DEFAULT, OWN, int, (int instanceHandle))                                            \
  X(146, qvdevDestroySPxuByInstanceName, DEFAULT, OWN, int, (int dev, const char *instanceName))                       \
  X(147, qvdevGetSPxuInstanceInfo, DEFAULT, OWN, int, (qvdevSPxuInstanceInfo_t * info, int dev))                       \
  X(148, qvdevUpdateSPxuInstanceQuotaByHandle, DEFAULT, OWN, int,                                                      \
    (int instanceHandle, qvdevUpdateSPxuInstanceQuota_t *quota))                                                       \
  X(149, qvdevUpdateSPxuInstanceQuotaByInstanceName, DEFAULT, OWN, int,                                                \
    (int dev, const char *instanceName, qvdevUpdateSPxuInstanceQuota_t *quota))                                        \
  X(150, qvdevGetAllSPxuInstanceInfo, DEFAULT, OWN, int, (int *count, qvdevSPxuInstanceInfo_t *infos, int dev))        \
  X(151, qvdevGetSPxuProfileIdInfo, DEFAULT, OWN, int, (qvdevSPxuProfileIdInfo_t * ids, int dev))                      \
  X(152, qvdevGetSPxuProfileInfo, DEFAULT, OWN, int, (qvdevSPxuProfileInfo_t * profile, int profileId, int dev))       \
  X(153, qvdevCreateSPxuProfileInfo, DEFAULT, OWN, int,                                                                \
    (qvdevCreateSPxuProfileInfo_t * profile, int *profileId, int dev))                                                 \
  X(154, qvdevDestroySPxuProfileInfo, DEFAULT, OWN, int, (int profileId, int dev))                                     \
  X(155, qvdevGetDeviceState, PURE, OWN, int, (qvdevDeviceState_t * state, int dev))                                   \
  X(156, qvdevResetDevice, PURE, OWN, int, (qvdevResetDevice_t * reset, int dev))                                      \
  X(157, qvdevGetXidErrorV2, DEFAULT, OWN, int, (qvdevXidErrorV2_t * error, int dev))                                  \
  X(158, qvdevInjectXidError, DEFAULT, OWN, int, (int kind, int dev))                                                  \
  X(159, qvdevRestoreVpxuCfg, DEFAULT, OWN, int, (int dev))                                                            \
  X(160, qvdevDeviceSetConfigs, DEFAULT, OWN, int, (uint64_t value, uint32_t configId, int dev))                       \
  X(161, qvdevDeviceGetConfigs, DEFAULT, OWN, int, (uint64_t * value, uint32_t configId, int dev))                     \
  X(162, qvdevDeviceActiveConfigs, DEFAULT, OWN, int, (int dev))                                                       \
  X(163, qvdevDeviceResetConfigs, DEFAULT, OWN, int, (int dev))                                                        \
  X(164, qvdevGetBAR4MemoryInfo, DEFAULT, OWN, int, (qvdevBAR4MemoryInfo_t * info, int dev))                           \
  X(165, qvdevGetComputeCapability, DEFAULT, OWN, int, (int *major, int *minor, int dev))                              \
  X(166, qvdevGetApplicationsClock, DEFAULT, OWN, int, (uint32_t clockType, uint32_t * clock, int dev))                \
  X(167, qvdevRegisterDeviceEvent, DEFAULT, OWN, int, (uint32_t eventType, int dev, int eventFd))                      \
  X(168, qvdevReleaseDeviceEvent, DEFAULT, OWN, int, (int dev, int eventFd))                                           \
  X(169, qvdevGetSupportedEventTypes, DEFAULT, OWN, int, (uint64_t * typeMask, int dev))                               \
  X(170, qvdevWaitDeviceEvent, DEFAULT, OWN, int, (qvdevEventData_t * event, int dev, int eventFd))                    \
  X(171, qvdevUnregisterDeviceEvent, DEFAULT, OWN, int, (int dev, int eventFd))                                        \
  X(172, qvdevInjectEventError, DEFAULT, OWN, int, (uint64_t value, int dev))

namespace qvdev {

// The enumerators must be spelled exactly like the tokens in the list's kind column, because the
// expansion pastes that token after SlotKind::. A new kind in the list needs its enumerator here,
// and a count assert of its own if its total is to be pinned like the other three.
enum class SlotKind { DTOR, PURE, DEFAULT };
// Spelled like the list's t20 column, for the same reason as SlotKind. The asserts below pin the
// exact members of SHARED and BASE but not those of OWN or PENDING, so moving a slot between OWN
// and PENDING needs no change to them. Moving one into or out of SHARED or BASE does.
enum class SlotT20 { OWN, PENDING, SHARED, BASE };

// One row of the list without its return type and parameters. It is an aggregate filled by
// position, so the order of the members is part of the contract with QVDEV_SLOT_INFO: reorder them
// here and the initializer there must follow.
struct SlotInfo {
  // The number written in the list, not one computed from the position. The two are kept equal by
  // the numberedInOrder assert, which is what lets a reader take kBackendSlots[n] as the row of
  // slot n.
  int slot;
  // Points to a string literal made from the list's name column, so it is zero-terminated, lives
  // as long as the program and must not be freed or written.
  const char *name;
  // Describes the base's side of the slot: whether the base has a body to fall back on. countKind
  // totals the rows by this member.
  SlotKind kind;
  // Describes the derived card's side of the slot and is checked separately from kind. The two
  // still have to fit: BASE makes sense for a DEFAULT slot, since a PURE one has no base answer to
  // keep. Both being scoped enums, swapping them in an initializer fails to compile.
  SlotT20 t20;
};

// Turns one row into one array element. Slot 33, for example, becomes SlotInfo{33,
// "qvdevInternalGetLocalMemory", SlotKind::PURE, SlotT20::SHARED} and a comma. The comma belongs
// to the macro because the list puts nothing between rows; the one left after the last row is
// allowed in a braced initializer. The parentheses around a row's parameters make them a single
// macro argument despite their commas. The kind and t20 tokens are macro-expanded before use, so a
// macro named PURE or BASE defined earlier would break this line.
#define QVDEV_SLOT_INFO(slot, name, kind, t20, ret, params) SlotInfo{slot, #name, SlotKind::kind, SlotT20::t20},
// The macro's name is passed without parentheses, so it is not expanded at that point but once for
// each X(...) in the list. The array takes its length from the number of rows, so a missing or
// extra row shows up in the count and not as an empty element. constexpr lets the asserts below
// read it during compilation, and inline gives the including source files one shared array instead
// of a copy each. The helper macro is needed just for this line and is undefined right after it.
inline constexpr SlotInfo kBackendSlots[] = {QVDEV_BACKEND_SLOTS(QVDEV_SLOT_INFO)};
#undef QVDEV_SLOT_INFO

// Taken from the array itself, so it follows the list without a second number to maintain. The
// division works because kBackendSlots is a true array here; on a pointer, such as an array passed
// to a function by value, it would give a wrong result.
inline constexpr size_t kBackendSlotCount = sizeof(kBackendSlots) / sizeof(kBackendSlots[0]);

namespace slot_detail {

// Counts the rows of one kind by a linear pass over the whole table. It is constexpr so that the
// asserts can call it, which means its body has to stay free of anything that cannot be evaluated
// at compile time.
constexpr size_t countKind(SlotKind kind) {
  size_t count = 0;
  // The comparison binds tighter than the conditional, and the conditional tighter than the +=, so
  // a row adds 1 when its kind matches and 0 when it does not. For DTOR, rows 0 and 1 add 1 each,
  // the other 171 add 0, and the result is 2.
  for (const SlotInfo &info : kBackendSlots) count += info.kind == kind ? 1 : 0;
  // A kind that appears in no row gives 0 and not an error, so a mistaken total is noticed just
  // where an assert compares it.
  return count;
}

// Compares each row's written number with its index, which catches gaps, repeats and swapped rows
// in one pass. Rows dropped from the end go unseen: with slot 172 removed, 0 to 171 would still be
// in order and the result true. The separate assert on kBackendSlotCount covers that case.
constexpr bool numberedInOrder() {
  for (size_t i = 0; i < kBackendSlotCount; ++i) {
    // Stops at the first mismatch. If the row of slot 50 were deleted, index 50 would hold slot 51
    // and the result would be false; if slot 49 were listed twice, index 50 would hold 49, with
    // the same outcome. The cast brings the index to the type of slot, so that the comparison does
    // not mix signed and unsigned values; the table is far too short for it to lose anything.
    if (kBackendSlots[i].slot != static_cast<int>(i)) return false;
  }
  // Reached when number and index agree in every row. It also means that no slot number occurs
  // twice, which the counting in servedOnlyBy relies on.
  return true;
}

// Exactly the listed slots are served the given way.
template <size_t N>
constexpr bool servedOnlyBy(SlotT20 t20, const int (&slots)[N]) {
  // Counts the matching rows that were found in the list. Together with the early return below it
  // proves both directions: no row outside the list is served this way, and no listed slot is
  // missing.
  size_t seen = 0;
  // The outer loop goes over the table and not over the given slots, because a row that is served
  // this way without being listed could not be found from the list alone.
  for (const SlotInfo &info : kBackendSlots) {
    // Rows served in another way say nothing here and are skipped. A listed slot that is skipped
    // for this reason is not reported at once; it leaves seen short of N at the end.
    if (info.t20 != t20) continue;
    // Has to start as false again for each row; carried over from an earlier match, it would let
    // an unlisted row pass.
    bool listed = false;
    // A linear search that keeps going after a hit, the earlier result being held by the or. The
    // given slots may therefore stand in any order, and with three or four of them the extra
    // comparisons, made by the compiler, do not matter.
    for (int slot : slots) listed = listed || slot == info.slot;
    // The first direction: a row is served this way but is not in the list. If slot 42 were
    // changed to SHARED, the check against {33, 34, 40, 41} would end here with false.
    if (!listed) return false;
    // Reached once for each matching row that is listed, so with unique slot numbers it counts
    // distinct slots.
    ++seen;
  }
  // The second direction. N is the length of the braced list, deduced by the compiler. If slot 34
  // became OWN, the rows 33, 40 and 41 would give seen 3 against N 4, hence false. A number given
  // twice, or one that is not in the table, raises N without raising seen and fails in the same
  // way.
  return seen == N;
}

}  // namespace slot_detail

// Fixes the length of the table. With the order check that follows, it means that the rows are
// exactly slots 0 to 172. Adding a slot means raising this number and the total of its kind below
// in the same change.
static_assert(kBackendSlotCount == 173);
// Position carries meaning in this list: a class whose virtual functions are declared by expanding
// it gets them in this order. A row inserted in the middle would move the later ones, which is why
// a mismatch stops the build.
static_assert(slot_detail::numberedInOrder(), "the list is in slot order, one entry per slot");
// A virtual destructor takes two entries in a virtual table under the Itanium C++ ABI, one that
// destroys the object and one that also frees its memory, which is why this kind has two rows for
// one destructor.
static_assert(slot_detail::countKind(SlotKind::DTOR) == 2);
// The number of slots for which the base has no answer, so a concrete class must supply a body for
// each. Changing a row between PURE and DEFAULT moves one from this total to the next, and both
// numbers have to be edited together.
static_assert(slot_detail::countKind(SlotKind::PURE) == 30);
// The remainder of the table: 173 less 2 destructor entries less 30 pure ones. As SlotKind has
// three values, the three totals add up to the length, so a change to one of them without another,
// or without a new length, cannot pass.
static_assert(slot_detail::countKind(SlotKind::DEFAULT) == 141);
// The count above says how many destructor rows there are, and this says where: with both at the
// front, no later row can be one. Reading indexes 0 and 1 as slots 0 and 1 rests on the order
// check.
static_assert(kBackendSlots[0].kind == SlotKind::DTOR && kBackendSlots[1].kind == SlotKind::DTOR);
// Makes giving a slot the shared body, or taking it away, a deliberate step in two places. When
// one of these four gets an implementation of its own, its number leaves this list in the same
// change as its row becomes OWN.
static_assert(slot_detail::servedOnlyBy(SlotT20::SHARED, {33, 34, 40, 41}));
// The three rows are DEFAULT in the list, as they must be to have a base answer to keep. An
// override for one of them, slot 100 for example, needs its row changed from BASE and its number
// removed here, otherwise the build stops with seen 2 against N 3.
static_assert(slot_detail::servedOnlyBy(SlotT20::BASE, {37, 38, 100}));

}  // namespace qvdev
