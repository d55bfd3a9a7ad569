// The demo host as a monitoring program meets it under sim/run-with-sim.sh: every
// built export answers the demo cards, with the values the demo host holds, and never
// 7 for a reply the model lacks. Each area adds its exports here as it is built.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "descriptor_watch.h"
#include "qvdev.h"
#include "versioned_record.h"

namespace {

// The demo host: a PXU-B30 (card type 20), a PXU-D30 (card type 26) with two
// partition instances, the first of which is kInstance, a PXU-H20 (type 23) and a
// PXU-D20 (type 30).
constexpr int kB30 = 0;
constexpr int kD30 = 1;
constexpr int kH20 = 2;
constexpr int kD20 = 3;
constexpr int kInstance = 0x101;
constexpr std::array kHandles = {kB30, kD30, kInstance};
constexpr uint32_t kVersion = QVDEV_RECORD_VERSION;
constexpr int kDemoCards = 4;

using test_records::versioned;

// A query of one handle with a fresh record; the record is not looked at here.
template <class Record, int (*Query)(Record *, int)>
int query(int dev) {
  Record record = versioned<Record>();
  return Query(&record, dev);
}

// A query of port 0 of one handle with a fresh record.
template <class Record, int (*Query)(Record *, int, uint32_t)>
int portQuery(int dev) {
  Record record = versioned<Record>();
  return Query(&record, dev, 0);
}

// The same for a record without a version word.
template <class Record, int (*Query)(Record *, int, uint32_t)>
int cardPortQuery(int dev) {
  Record record{};
  return Query(&record, dev, 0);
}

// A creation undone by a destruction of the handle it gave; the creation's result.
template <class Create>
int roundTrip(Create create, int (*destroy)(int) = qvdevDestroyPxuInstanceByHandle) {
  int handle = -1;
  const int code = create(&handle);
  if (code != QVDEV_SUCCESS) return code;
  return destroy(handle);
}

struct ExportCase {
  const char *name;
  int (*call)(int dev);
  std::array<int, kHandles.size()> expected;  // for kB30, kD30, kInstance
};

constexpr int OK = QVDEV_SUCCESS;
constexpr int NS = QVDEV_ERROR_NOT_SUPPORTED;
constexpr int ID = QVDEV_ERROR_INVALID_DEVICE_ID;
constexpr int INVALID = QVDEV_ERROR_INVALID_ARGUMENT;
constexpr int NF = QVDEV_ERROR_NOT_FOUND;

// Every export of a device handle, in the areas built so far.
const ExportCase kDeviceExports[] = {
    // Identity and static card data.
    {"qvdevGetCardSN", query<qvdevCardSN_t, qvdevGetCardSN>, {OK, OK, OK}},
    {"qvdevInternalGetCardForm", query<qvdevCardForm_t, qvdevInternalGetCardForm>, {OK, OK, OK}},
    {"qvdevGetCoreCount", query<qvdevCoreCount_t, qvdevGetCoreCount>, {OK, OK, OK}},
    {"qvdevGetClusterCount", query<qvdevClusterCount_t, qvdevGetClusterCount>, {OK, OK, OK}},
    {"qvdevGetCardName", query<qvdevCardName_t, qvdevGetCardName>, {OK, OK, OK}},
    {"qvdevGetSubBuildVersion", [](int dev) { uint16_t v = 0; return qvdevGetSubBuildVersion(&v, dev); }, {OK, OK, OK}},
    {"qvdevInternalGetDieCount", [](int dev) { uint8_t n = 0; return qvdevInternalGetDieCount(&n, dev); }, {OK, OK, OK}},
    {"qvdevGetChipId", query<qvdevChipId_t, qvdevGetChipId>, {OK, OK, OK}},
    {"qvdevInternalGetSecuremode", query<qvdevSecuremode_t, qvdevInternalGetSecuremode>, {OK, OK, OK}},
    {"qvdevGetPCIeFirmwareVersion", query<qvdevPCIeFirmwareVersion_t, qvdevGetPCIeFirmwareVersion>, {OK, OK, OK}},
    {"qvdevGetPCIeInfo", query<qvdevPCIeInfo_t, qvdevGetPCIeInfo>, {OK, OK, OK}},
    {"qvdevGetDDRInfo", query<qvdevDDRInfo_t, qvdevGetDDRInfo>, {OK, OK, NS}},
    {"qvdevGetComputeCapability",
     [](int dev) { int major = 0, minor = 0; return qvdevGetComputeCapability(&major, &minor, dev); }, {OK, OK, OK}},
    {"qvdevGetBAR4MemoryInfo", [](int dev) { qvdevBAR4MemoryInfo_t b{}; return qvdevGetBAR4MemoryInfo(&b, dev); },
     {OK, OK, OK}},
    {"qvdevGetUUID", query<qvdevUUID_t, qvdevGetUUID>, {OK, OK, OK}},
    {"qvdevGetCardPartNumber", query<qvdevCardPartNumber_t, qvdevGetCardPartNumber>, {OK, OK, OK}},
    {"qvdevInternalGetMode", [](int dev) { char b[64] = {6}; return qvdevInternalGetMode(b, dev); }, {NS, NS, NS}},
    {"qvdevInternalGetBandwidthInfo", [](int dev) { char b[64] = {6}; return qvdevInternalGetBandwidthInfo(b, dev); },
     {NS, NS, NS}},
    // Versions.
    {"qvdevGetVersionInfo", query<qvdevVersionInfo_t, qvdevGetVersionInfo>, {OK, OK, OK}},
    // Its record version is the monitor's command number, which runs from 1 to 5.
    {"qvdevInternalGetVersionInfoInit",
     [](int dev) {
       qvdevVersionInfo_t info = versioned<qvdevVersionInfo_t>();
       info.version = 5;
       return qvdevInternalGetVersionInfoInit(&info, dev);
     },
     {OK, OK, OK}},
    // PCIe.
    {"qvdevGetMaxPCIInfo", query<qvdevMaxPCIInfo_t, qvdevGetMaxPCIInfo>, {OK, OK, NS}},
    {"qvdevInternalGetPCIInfo", query<qvdevMaxPCIInfo_t, qvdevInternalGetPCIInfo>, {OK, OK, NS}},
    {"qvdevGetCurrentPCIInfo", query<qvdevCurrentPCIInfo_t, qvdevGetCurrentPCIInfo>, {OK, OK, NS}},
    {"qvdevGetPCIethroughput", query<qvdevPCIethroughput_t, qvdevGetPCIethroughput>, {OK, OK, NS}},
    {"qvdevGetPCIethroughputV2", [](int dev) { qvdevPCIethroughputV2_t t{}; return qvdevGetPCIethroughputV2(&t, dev); },
     {OK, OK, NS}},
    {"qvdevGetPcieReplayCounter", query<qvdevPcieReplayCounter_t, qvdevGetPcieReplayCounter>, {OK, OK, NS}},
    // State and health.
    {"qvdevGetDeviceState", query<qvdevDeviceState_t, qvdevGetDeviceState>, {OK, OK, OK}},
    {"qvdevGetCardHealthState", query<qvdevCardHealthState_t, qvdevGetCardHealthState>, {OK, OK, OK}},
    {"qvdevInternalGetCardHealthState", query<qvdevCardHealthState_t, qvdevInternalGetCardHealthState>, {OK, OK, OK}},
    {"qvdevGetCardHeartbeatCount", query<qvdevCardHeartbeatCount_t, qvdevGetCardHeartbeatCount>, {OK, OK, OK}},
    {"qvdevGetCodecTurbo", query<qvdevCodecTurbo_t, qvdevGetCodecTurbo>, {OK, OK, OK}},
    // Configurations.
    {"qvdevDeviceSetConfigs", [](int dev) { return qvdevDeviceSetConfigs(1, 2, dev); }, {OK, OK, OK}},
    {"qvdevDeviceActiveConfigs", [](int dev) { return qvdevDeviceActiveConfigs(dev); }, {OK, OK, OK}},
    {"qvdevDeviceGetConfigs", [](int dev) { uint64_t v = 0; return qvdevDeviceGetConfigs(&v, 2, dev); }, {OK, OK, OK}},
    {"qvdevDeviceResetConfigs", [](int dev) { return qvdevDeviceResetConfigs(dev); }, {OK, OK, OK}},
    // XID errors and events.
    {"qvdevGetXidStatus", query<qvdevXidStatus_t, qvdevGetXidStatus>, {OK, OK, OK}},
    {"qvdevGetXidError", query<qvdevXidError_t, qvdevGetXidError>, {OK, OK, OK}},
    {"qvdevGetXidErrorV2", query<qvdevXidErrorV2_t, qvdevGetXidErrorV2>, {OK, OK, OK}},
    {"qvdevSetXidStatus", query<qvdevSetXidStatus_t, qvdevSetXidStatus>, {OK, OK, OK}},
    {"qvdevClearXidError", query<qvdevClearXidError_t, qvdevClearXidError>, {OK, OK, OK}},
    {"qvdevInjectXidError", [](int dev) { return qvdevInjectXidError(3, dev); }, {OK, OK, OK}},
    {"qvdevGetSupportedEventTypes", [](int dev) { uint64_t m = 0; return qvdevGetSupportedEventTypes(&m, dev); },
     {OK, OK, OK}},
    {"qvdevInjectEventError", [](int dev) { return qvdevInjectEventError(9, dev); }, {OK, OK, OK}},
    // Partitioning: the VM check, the virtual-function state and the container
    // parameters are built.
    {"qvdevInternalGetVMcheck", query<qvdevVMcheck_t, qvdevInternalGetVMcheck>, {OK, OK, OK}},
    {"qvdevGetCardVfState", query<qvdevCardVfState_t, qvdevGetCardVfState>, {OK, OK, OK}},
    {"qvdevInternalGetCardVMnum", query<qvdevCardVfState_t, qvdevInternalGetCardVMnum>, {OK, OK, OK}},
    {"qvdevGetDockerParam", query<qvdevDockerParam_t, qvdevGetDockerParam>, {OK, OK, OK}},
    // The PIM mode of a card outside the PXU-D family, and of an instance, is not
    // asked.
    {"qvdevGetPimMode", query<qvdevPimMode_t, qvdevGetPimMode>, {NS, OK, NS}},
    // Set to what the card holds, so the demo host stays as it was; the D30 lists its
    // two instances and refuses, and the driver of the B30, a card without PIM, does
    // not serve the set.
    {"qvdevSetPimMode",
     [](int dev) {
       qvdevPimMode_t mode = versioned<qvdevPimMode_t>();
       qvdevGetPimMode(&mode, dev);
       return qvdevSetPimMode(&mode, dev);
     },
     {NS, QVDEV_ERROR_IN_USE, OK}},
    // The PXU-B30 shares itself out (profiles 1 and 2, sPXU instance 0x100); the
    // sPXU mode is a device's.
    {"qvdevGetSPXUMode", query<qvdevSPXUMode_t, qvdevGetSPXUMode>, {OK, OK, NS}},
    // The mode as it was: the demo card stays shared out.
    {"qvdevSetSPXUMode",
     [](int dev) {
       qvdevSPXUMode_t mode = versioned<qvdevSPXUMode_t>();
       qvdevGetSPXUMode(&mode, dev);
       return qvdevSetSPXUMode(&mode, dev);
     },
     {OK, OK, OK}},
    {"qvdevGetSRIOVMode", query<qvdevSRIOVMode_t, qvdevGetSRIOVMode>, {OK, OK, OK}},
    // Set to the mode it has, so the demo cards stay as they are.
    {"qvdevSetSRIOVMode",
     [](int dev) {
       qvdevSRIOVMode_t mode = versioned<qvdevSRIOVMode_t>();
       const int read = qvdevGetSRIOVMode(&mode, dev);
       return read != OK ? read : qvdevSetSRIOVMode(&mode, dev);
     },
     {OK, OK, OK}},
    {"qvdevInternalGetPimMask", query<qvdevPimMask_t, qvdevInternalGetPimMask>, {OK, OK, OK}},
    // No configuration saved yet on the demo host: nothing to replay.
    {"qvdevRestoreVpxu", [](int dev) { return qvdevRestoreVpxu(dev); }, {OK, OK, OK}},
    {"qvdevGetSPxuProfileIdInfo", query<qvdevSPxuProfileIdInfo_t, qvdevGetSPxuProfileIdInfo>, {OK, OK, OK}},
    {"qvdevGetSPxuProfileInfo",
     [](int dev) {
       qvdevSPxuProfileInfo_t profile = versioned<qvdevSPxuProfileInfo_t>();
       return qvdevGetSPxuProfileInfo(&profile, 1, dev);
     },
     {OK, NF, NF}},
    // Profiles and instances made here are taken away again.
    {"qvdevCreateSPxuProfileInfo",
     [](int dev) {
       qvdevCreateSPxuProfileInfo_t profile = versioned<qvdevCreateSPxuProfileInfo_t>();
       profile.quota = 10;
       int id = -1;
       const int result = qvdevCreateSPxuProfileInfo(&profile, &id, dev);
       if (result == OK) qvdevDestroySPxuProfileInfo(id, dev);
       return result;
     },
     {OK, OK, OK}},
    {"qvdevDestroySPxuProfileInfo",
     [](int dev) {
       qvdevCreateSPxuProfileInfo_t profile = versioned<qvdevCreateSPxuProfileInfo_t>();
       profile.quota = 10;
       int id = -1;
       qvdevCreateSPxuProfileInfo(&profile, &id, dev);
       return qvdevDestroySPxuProfileInfo(id, dev);
     },
     {OK, OK, OK}},
    // A device handle and a PI instance name no sPXU instance.
    {"qvdevGetSPxuInstanceInfo", query<qvdevSPxuInstanceInfo_t, qvdevGetSPxuInstanceInfo>, {NF, NF, NF}},
    {"qvdevGetAllSPxuInstanceInfo",
     [](int dev) {
       qvdevSPxuInstanceInfo_t infos = versioned<qvdevSPxuInstanceInfo_t>();
       int count = 1;
       return qvdevGetAllSPxuInstanceInfo(&count, &infos, dev);
     },
     {OK, OK, OK}},
    {"qvdevUpdateSPxuInstanceQuotaByInstanceName",
     [](int dev) {
       qvdevUpdateSPxuInstanceQuota_t quota = versioned<qvdevUpdateSPxuInstanceQuota_t>();
       quota.quota = 50;
       quota.quota64 = 8ull << 30;
       return qvdevUpdateSPxuInstanceQuotaByInstanceName(dev, "demo-spxu", &quota);
     },
     {OK, NF, NF}},
    // Each creation is undone at once: the demo cards keep their instances. The
    // driver makes PI instances on the PXU-D30 only, the card in SR-IOV mode 1; slice
    // 1 is free for its one-slice profile. An instance handle would carry two
    // instance ids.
    {"qvdevCreatePxuInstanceByProfileId",
     [](int dev) { return roundTrip([dev](int *h) { return qvdevCreatePxuInstanceByProfileId(h, 0, dev, "demo"); }); },
     {NS, OK, NS}},
    {"qvdevCreatePxuInstanceByProfileName",
     [](int dev) {
       return roundTrip([dev](int *h) { return qvdevCreatePxuInstanceByProfileName(h, "1p.4gb", dev, "demo"); });
     },
     {NS, OK, NS}},
    {"qvdevCreatePxuInstanceByProfileIdWithPlacement",
     [](int dev) {
       qvdevPxuInstancePlacement_t placement = versioned<qvdevPxuInstancePlacement_t>();
       placement.start = 1;
       placement.size = 1;
       return roundTrip([&](int *h) {
         return qvdevCreatePxuInstanceByProfileIdWithPlacement(&placement, h, 0, dev, "demo");
       });
     },
     {NS, OK, NS}},
    {"qvdevCreatePxuInstanceByProfileNameWithPlacement",
     [](int dev) {
       qvdevPxuInstancePlacement_t placement = versioned<qvdevPxuInstancePlacement_t>();
       placement.start = 1;
       placement.size = 1;
       return roundTrip([&](int *h) {
         return qvdevCreatePxuInstanceByProfileNameWithPlacement(&placement, h, "1p.4gb", dev, "demo");
       });
     },
     {NS, OK, NS}},
    {"qvdevDestroyPxuInstanceByInstanceName",
     [](int dev) {
       int h = -1;
       if (int code = qvdevCreatePxuInstanceByProfileId(&h, 0, dev, "demo")) return code;
       return qvdevDestroyPxuInstanceByInstanceName(dev, "demo");
     },
     {NS, OK, NS}},
    // The device map holds the PXU-B30's sPXU instance as it holds PI instances.
    {"qvdevGetPxuInstanceByIndex", [](int dev) { int h = -1; return qvdevGetPxuInstanceByIndex(&h, 0, dev); },
     {OK, OK, NF}},
    {"qvdevGetPxuInstance",
     [](int dev) { int handles[8] = {}, count = 8; return qvdevGetPxuInstance(handles, &count, 0, dev); },
     {NS, OK, NS}},
    {"qvdevGetPxuInstanceById", [](int dev) { int h = -1; return qvdevGetPxuInstanceById(&h, 1, dev); },
     {OK, OK, NS}},
    {"qvdevGetPxuInstanceProfileInfo",
     [](int dev) {
       qvdevPxuInstanceProfileInfo_t profile = versioned<qvdevPxuInstanceProfileInfo_t>();
       return qvdevGetPxuInstanceProfileInfo(&profile, 0, dev);
     },
     {NF, OK, NF}},
    {"qvdevGetPxuInstancePossiblePlacements",
     [](int dev) {
       qvdevPxuInstancePlacement_t placements[8] = {};
       placements[0].version = kVersion;
       int count = 8;
       return qvdevGetPxuInstancePossiblePlacements(&count, placements, 0, dev);
     },
     {NF, OK, NF}},
    {"qvdevGetPxuInstanceRemainingCapacity",
     [](int dev) { int n = 0; return qvdevGetPxuInstanceRemainingCapacity(&n, 0, dev); }, {NF, OK, NF}},
    {"qvdevGetMaxPxuInstanceCount", [](int dev) { int n = 0; return qvdevGetMaxPxuInstanceCount(&n, 0, dev); },
     {NF, OK, NF}},
    {"qvdevGetAllPxuInstanceInfo",
     [](int dev) {
       std::array<qvdevPxuInstanceInfo_t, 4> infos{};
       infos[0].version = kVersion;
       int count = infos.size();
       return qvdevGetAllPxuInstanceInfo(&count, infos.data(), dev);
     },
     // The PXU-B30 is not in SR-IOV mode 1; an instance handle lists what its own
     // driver handle holds: none.
     {NS, OK, OK}},
    // Only the PXU-B30 is in sPXU mode; an instance handle cannot make an instance.
    {"qvdevCreateSPxuInstanceByProfileId",
     [](int dev) {
       return roundTrip([dev](int *h) { return qvdevCreateSPxuInstanceByProfileId(h, 1, dev, "demo"); }, qvdevDestroySPxuInstanceByHandle);
     },
     {OK, NS, NS}},
    {"qvdevCreateSPxuInstanceByProfileName",
     [](int dev) {
       return roundTrip([dev](int *h) { return qvdevCreateSPxuInstanceByProfileName(h, "4s", dev, "demo"); }, qvdevDestroySPxuInstanceByHandle);
     },
     {OK, NS, NS}},
    {"qvdevDestroySPxuInstanceByInstanceName",
     [](int dev) {
       int h = -1;
       qvdevCreateSPxuInstanceByProfileId(&h, 1, dev, "demo");
       return qvdevDestroySPxuInstanceByInstanceName(dev, "demo");
     },
     {OK, NF, NF}},
    // Exports of an instance handle; a device handle is the handle of no instance.
    // The device's own instances stay: an instance made for the call is destroyed.
    {"qvdevDestroyPxuInstanceByHandle",
     [](int dev) {
       int h = -1;
       if (int code = qvdevCreatePxuInstanceByProfileId(&h, 0, dev & 0xFF, "demo")) return code;
       return qvdevDestroyPxuInstanceByHandle(h);
     },
     {NS, OK, OK}},
    {"qvdevDestroySPxuInstanceByHandle", [](int dev) { return qvdevDestroySPxuInstanceByHandle(dev); },
     {NF, NF, NF}},
    {"qvdevGetDeviceHandleFromPxuInstanceHandle",
     [](int dev) { int h = -1; return qvdevGetDeviceHandleFromPxuInstanceHandle(&h, dev); }, {OK, OK, OK}},
    // A device handle names instance 0 of its device, which no device has.
    {"qvdevGetPxuInstanceInfo", query<qvdevPxuInstanceInfo_t, qvdevGetPxuInstanceInfo>, {NF, NF, OK}},
    {"qvdevGetPxuInstanceId", [](int dev) { int id = -1; return qvdevGetPxuInstanceId(&id, dev); }, {OK, OK, OK}},
    {"qvdevUpdateSPxuInstanceQuotaByHandle",
     [](int dev) {
       qvdevUpdateSPxuInstanceQuota_t quota = versioned<qvdevUpdateSPxuInstanceQuota_t>();
       return qvdevUpdateSPxuInstanceQuotaByHandle(dev, &quota);
     },
     {NF, NF, NF}},
    // Power and thermal: the range, voltages and currents are not an instance's; the
    // over-temperature data, throttle reasons, adjust frequency and applications clock
    // are the PXU-D30's, the memory dies the PXU-B30's.
    {"qvdevGetPowerInfo", query<qvdevPowerInfo_t, qvdevGetPowerInfo>, {OK, OK, OK}},
    {"qvdevGetPowerInfoV2", [](int dev) { qvdevPowerInfoV2_t p{}; return qvdevGetPowerInfoV2(&p, dev); }, {OK, OK, OK}},
    {"qvdevGetDevicePower", query<qvdevDevicePower_t, qvdevGetDevicePower>, {OK, OK, OK}},
    {"qvdevInternalGetPowerCapRange",
     query<qvdevPowerManagementLimitationRange_t, qvdevInternalGetPowerCapRange>, {OK, OK, NS}},
    {"qvdevGetPowerManagementLimit", query<qvdevPowerManagementLimitationRange_t, qvdevGetPowerManagementLimit>,
     {OK, OK, NS}},
    {"qvdevGetPowerManagementLimitationRange",
     query<qvdevPowerManagementLimitationRange_t, qvdevGetPowerManagementLimitationRange>, {OK, OK, NS}},
    {"qvdevGetPowerManagementDefaultLimitation",
     query<qvdevPowerManagementDefaultLimitation_t, qvdevGetPowerManagementDefaultLimitation>, {OK, OK, NS}},
    {"qvdevGetTemperatureInfo", query<qvdevTemperatureInfo_t, qvdevGetTemperatureInfo>, {OK, OK, OK}},
    {"qvdevGetDeviceTemperature", query<qvdevDeviceTemperature_t, qvdevGetDeviceTemperature>, {OK, OK, OK}},
    {"qvdevGetFanSpeedInfo", query<qvdevFanSpeedInfo_t, qvdevGetFanSpeedInfo>, {OK, OK, OK}},
    {"qvdevGetVoltageInfo", [](int dev) { qvdevVoltageInfo_t v{}; return qvdevGetVoltageInfo(&v, dev); }, {OK, OK, NS}},
    {"qvdevGetCurrentInfo", [](int dev) { qvdevCurrentInfo_t c{}; return qvdevGetCurrentInfo(&c, dev); }, {OK, OK, NS}},
    {"qvdevGetMemoryDieCount", query<qvdevMemoryDieCount_t, qvdevGetMemoryDieCount>, {OK, NS, NS}},
    {"qvdevGetOverTemperatureInfo", query<qvdevOverTemperatureInfo_t, qvdevGetOverTemperatureInfo>, {NS, OK, NS}},
    {"qvdevGetPerformanceThrottleReason",
     query<qvdevPerformanceThrottleReason_t, qvdevGetPerformanceThrottleReason>, {NS, OK, NS}},
    {"qvdevGetAdjustFrequencyInfo", query<qvdevAdjustFrequencyInfo_t, qvdevGetAdjustFrequencyInfo>, {NS, OK, NS}},
    // Clocks.
    {"qvdevGetFrequencyInfo", query<qvdevFrequencyInfo_t, qvdevGetFrequencyInfo>, {OK, OK, NS}},
    {"qvdevInternalGetPXUFrequencyRange", query<qvdevPXUFrequencyRange_t, qvdevInternalGetPXUFrequencyRange>,
     {OK, OK, NS}},
    {"qvdevGetApplicationsClock", [](int dev) { uint32_t c = 0; return qvdevGetApplicationsClock(0, &c, dev); },
     {NS, OK, NS}},
    {"qvdevGetPXUFrequencyStatus", query<qvdevPXUFrequencyStatus_t, qvdevGetPXUFrequencyStatus>, {OK, OK, OK}},
    {"qvdevUnlockPXUFrequency", [](int dev) { return qvdevUnlockPXUFrequency(dev); }, {OK, OK, OK}},
    // Peak performance, compute mode, chassis data and the setters that change nothing
    // here; the chassis is no instance's, and no demo card lists IPU clocks.
    {"qvdevGetDeviceMaxPerformance", query<qvdevDeviceMaxPerformance_t, qvdevGetDeviceMaxPerformance>,
     {OK, OK, OK}},
    {"qvdevGetComputeMode", query<qvdevComputeMode_t, qvdevGetComputeMode>, {OK, OK, OK}},
    {"qvdevGetChassisInfo", query<qvdevChassisInfo_t, qvdevGetChassisInfo>, {OK, OK, NS}},
    {"qvdevGetChassisInfoV2", query<qvdevChassisInfoV2_t, qvdevGetChassisInfoV2>, {OK, OK, NS}},
    {"qvdevInternalSetPower", query<qvdevSetPower_t, qvdevInternalSetPower>, {OK, OK, OK}},
    {"qvdevGetPowerManagementLimitation",
     query<qvdevPowerManagementLimitation_t, qvdevGetPowerManagementLimitation>, {OK, OK, OK}},
    {"qvdevInternalSetDefault", query<qvdevSetDefault_t, qvdevInternalSetDefault>, {NS, OK, OK}},
    {"qvdevSetIpuFrequency", query<qvdevSetIpuFrequency_t, qvdevSetIpuFrequency>, {NS, NS, NS}},
    // Memory, memory errors and repair: the extended ECC data is the PXU-D30's; no demo
    // card has a die-to-die link or an ECC mode.
    {"qvdevGetMemoryUsage", query<qvdevMemoryUsage_t, qvdevGetMemoryUsage>, {OK, OK, OK}},
    {"qvdevGetMemoryUsageV2", [](int dev) { qvdevMemoryUsageV2_t m{}; return qvdevGetMemoryUsageV2(&m, dev); },
     {OK, OK, OK}},
    {"qvdevGetArmOsMemoryUsage", query<qvdevArmOsMemoryUsage_t, qvdevGetArmOsMemoryUsage>, {OK, OK, NS}},
    {"qvdevGetDeviceOsMemoryUsage", query<qvdevArmOsMemoryUsage_t, qvdevGetDeviceOsMemoryUsage>, {OK, OK, NS}},
    {"qvdevGetFastAlloc", query<qvdevFastAlloc_t, qvdevGetFastAlloc>, {OK, OK, NS}},
    {"qvdevGetECCInfo", query<qvdevECCInfo_t, qvdevGetECCInfo>, {OK, OK, OK}},
    {"qvdevGetECCInfoEx", query<qvdevECCInfoEx_t, qvdevGetECCInfoEx>, {NS, OK, OK}},
    {"qvdevGetMemEccCounter", query<qvdevMemEccCounter_t, qvdevGetMemEccCounter>, {NS, OK, OK}},
    {"qvdevGetParityError", query<qvdevParityError_t, qvdevGetParityError>, {OK, OK, OK}},
    {"qvdevGetCRCInfo", query<qvdevCRCInfo_t, qvdevGetCRCInfo>, {NS, NS, NS}},
    {"qvdevGetEccMode",
     [](int dev) {
       qvdevEccMode_t first = versioned<qvdevEccMode_t>(), second = versioned<qvdevEccMode_t>();
       return qvdevGetEccMode(&first, &second, dev);
     },
     {NS, NS, NS}},
    {"qvdevSetEccMode", query<qvdevEccMode_t, qvdevSetEccMode>, {NS, NS, NS}},
    {"qvdevInternalSetEccMode", query<qvdevEccMode_t, qvdevInternalSetEccMode>, {NS, NS, NS}},
    {"qvdevGetRetiredPages", query<qvdevRetiredPages_t, qvdevGetRetiredPages>, {OK, OK, OK}},
    {"qvdevGetRetiredPagesStatus", query<qvdevRetiredPagesStatus_t, qvdevGetRetiredPagesStatus>, {OK, OK, OK}},
    {"qvdevGetRetiredPagesOperation", query<qvdevRetiredPagesOperation_t, qvdevGetRetiredPagesOperation>,
     {OK, OK, OK}},
    {"qvdevGetRemappedRows", query<qvdevRemappedRows_t, qvdevGetRemappedRows>, {OK, OK, OK}},
    {"qvdevGetRemappedRowsV2", query<qvdevRemappedRowsV2_t, qvdevGetRemappedRowsV2>, {OK, OK, OK}},
    {"qvdevGetRepairStatus", query<qvdevRepairStatus_t, qvdevGetRepairStatus>, {OK, OK, OK}},
    {"qvdevGetAddressSwaps", query<qvdevAddressSwaps_t, qvdevGetAddressSwaps>, {OK, OK, OK}},
    // The PCI topology.
    {"qvdevGetNodeByDevId",
     [](int dev) { qvdevTopologyNode_t *node = nullptr; return qvdevGetNodeByDevId(int(kVersion), &node, dev); },
     {OK, OK, OK}},
    // PXU-Link ports through the driver: an instance has none, but for mode and RoCE.
    {"qvdevGetPXULinkStatus", portQuery<qvdevPXULinkStatus_t, qvdevGetPXULinkStatus>, {OK, OK, NS}},
    {"qvdevGetPXULinkVersion", portQuery<qvdevPXULinkVersion_t, qvdevGetPXULinkVersion>, {OK, OK, NS}},
    {"qvdevGetPXULinkSpeedInfo", portQuery<qvdevPXULinkSpeedInfo_t, qvdevGetPXULinkSpeedInfo>, {OK, OK, NS}},
    {"qvdevGetPXULinkCapability", portQuery<qvdevPXULinkCapability_t, qvdevGetPXULinkCapability>, {OK, OK, NS}},
    {"qvdevGetPXULinkCounter", portQuery<qvdevPXULinkCounter_t, qvdevGetPXULinkCounter>, {OK, OK, NS}},
    {"qvdevGetPXULinkPortMode", portQuery<qvdevPXULinkPortMode_t, qvdevGetPXULinkPortMode>, {OK, OK, OK}},
    {"qvdevGetPXULinkOverRoCECtrl", portQuery<qvdevPXULinkOverRoCECtrl_t, qvdevGetPXULinkOverRoCECtrl>,
     {OK, OK, OK}},
    {"qvdevGetPXULinkPortIP", portQuery<qvdevPXULinkPortIP_t, qvdevGetPXULinkPortIP>, {OK, OK, NS}},
    {"qvdevGetPXULinkRemoteInfo", portQuery<qvdevPXULinkRemoteInfo_t, qvdevGetPXULinkRemoteInfo>, {OK, OK, NS}},
    {"qvdevGetPXULinkDevSN", query<qvdevPXULinkDevSN_t, qvdevGetPXULinkDevSN>, {OK, OK, NS}},
    // Optical modules sit in both cards' ports; the QSFP-DD cages are the PXU-B30's.
    {"qvdevGetOpticalInfo", cardPortQuery<qvdevOpticalInfo_t, qvdevGetOpticalInfo>, {OK, OK, NS}},
    {"qvdevGetQsfpddStatus", query<qvdevQsfpddStatus_t, qvdevGetQsfpddStatus>, {OK, NS, NS}},
    // PXU-Link counters and status from the card: an instance, reached through a
    // capability node, has no node number to reach its card by.
    {"qvdevGetPXULinkBasicCounter", cardPortQuery<qvdevPXULinkBasicCounter_t, qvdevGetPXULinkBasicCounter>,
     {OK, OK, ID}},
    {"qvdevGetPXULinkFlowCtrlCounter", cardPortQuery<qvdevPXULinkFlowCtrlCounter_t, qvdevGetPXULinkFlowCtrlCounter>,
     {OK, OK, ID}},
    {"qvdevGetPXULinkCongestionCtrlCounter",
     cardPortQuery<qvdevPXULinkCongestionCtrlCounter_t, qvdevGetPXULinkCongestionCtrlCounter>, {OK, OK, ID}},
    {"qvdevGetPXULinkErrorCounter", cardPortQuery<qvdevPXULinkErrorCounter_t, qvdevGetPXULinkErrorCounter>,
     {OK, OK, ID}},
    {"qvdevGetPXULinkEventCounter", cardPortQuery<qvdevPXULinkEventCounter_t, qvdevGetPXULinkEventCounter>,
     {OK, OK, ID}},
    {"qvdevGetPXULinkTaskStatsCounter",
     cardPortQuery<qvdevPXULinkTaskStatsCounter_t, qvdevGetPXULinkTaskStatsCounter>, {OK, OK, ID}},
    {"qvdevGetPXULinkCounterExt", cardPortQuery<qvdevPXULinkCounterExt_t, qvdevGetPXULinkCounterExt>,
     {OK, OK, INVALID}},
    {"qvdevGetPXULinkStatusV2", cardPortQuery<qvdevPXULinkStatusV2_t, qvdevGetPXULinkStatusV2>, {NS, OK, NS}},
    // The field-value interface: every handle passes the checks (each field is
    // compared with its query below).
    {"qvdevDeviceGetFieldValues",
     [](int dev) {
       qvdevFieldValue_t fields[2] = {};
       fields[0].fieldId = 17;
       fields[1].fieldId = 52;
       return qvdevDeviceGetFieldValues(dev, 2, fields);
     },
     {OK, OK, OK}},
    // Utilisation and processes: codecs and process utilisation are not an instance's.
    {"qvdevGetDeviceUtilizationInfo", query<qvdevDeviceUtilizationInfo_t, qvdevGetDeviceUtilizationInfo>,
     {OK, OK, OK}},
    {"qvdevGetTinyCoreUtilization", query<qvdevTinyCoreUtilization_t, qvdevGetTinyCoreUtilization>, {OK, OK, OK}},
    {"qvdevGetDeviceCPUUtilization", query<qvdevDeviceCPUUtilization_t, qvdevGetDeviceCPUUtilization>, {OK, OK, OK}},
    {"qvdevGetDeviceCPUUtilizationV2", query<qvdevDeviceCPUUtilizationV2_t, qvdevGetDeviceCPUUtilizationV2>,
     {OK, OK, OK}},
    {"qvdevGetDeviceCPUSamplingInterval",
     query<qvdevDeviceCPUSamplingInterval_t, qvdevGetDeviceCPUSamplingInterval>, {OK, OK, OK}},
    {"qvdevSetDeviceCPUSamplingInterval",
     [](int dev) {
       qvdevDeviceCPUSamplingInterval_t interval = versioned<qvdevDeviceCPUSamplingInterval_t>();
       interval.timer = 1000;
       return qvdevSetDeviceCPUSamplingInterval(&interval, dev);
     },
     {OK, OK, OK}},
    {"qvdevGetVideoCodecUtilization", query<qvdevVideoCodecUtilization_t, qvdevGetVideoCodecUtilization>,
     {OK, OK, NS}},
    {"qvdevGetImageCodecUtilization", query<qvdevImageCodecUtilization_t, qvdevGetImageCodecUtilization>,
     {OK, OK, NS}},
    {"qvdevGetScalerUtilization", query<qvdevScalerUtilization_t, qvdevGetScalerUtilization>, {OK, OK, NS}},
    {"qvdevGetProcessInfo",
     [](int dev) {
       std::array<qvdevProcessInfo_t, 4> infos{};
       infos[0].version = kVersion;
       uint32_t count = infos.size();
       return qvdevGetProcessInfo(&count, infos.data(), dev);
     },
     {OK, OK, OK}},
    {"qvdevGetProcessUtilization",
     [](int dev) {
       std::array<qvdevProcessUtilization_t, 4> utils{};
       utils[0].version = kVersion;
       uint32_t count = utils.size();
       return qvdevGetProcessUtilization(&count, utils.data(), dev);
     },
     // The PXU-D30 runs in SR-IOV mode 1, where no process utilisation is given.
     {OK, NS, NS}},
};

class DemoHost : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS) << "run this test under sim/run-with-sim.sh"; }
  void TearDown() override { EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS); }
};

TEST_F(DemoHost, EveryBuiltExportAnswersEveryDemoHandle) {
  for (const ExportCase &c : kDeviceExports) {
    for (size_t i = 0; i < kHandles.size(); ++i) {
      SCOPED_TRACE(std::string(c.name) + " of handle " + std::to_string(kHandles[i]));
      const int result = c.call(kHandles[i]);
      EXPECT_NE(result, QVDEV_ERROR_UNKNOWN) << "a reply the demo host lacks";
      EXPECT_EQ(result, c.expected[i]);
    }
  }
}

TEST_F(DemoHost, DevicesAreFoundByEveryKey) {
  qvdevDeviceCount_t count = versioned<qvdevDeviceCount_t>();
  ASSERT_EQ(qvdevGetDeviceCount(&count), OK);
  EXPECT_EQ(count.deviceCount, uint32_t(kDemoCards));

  struct Lookup {
    const char *what;
    int (*find)(int *handle);
    int handle;
  };
  const Lookup kLookups[] = {
      {"index 1", [](int *h) { return qvdevGetDeviceHandleByIndex(1, h); }, kD30},
      {"serial", [](int *h) { return qvdevGetDeviceHandleBySerial("000020240001", h); }, kB30},
      {"PCI address", [](int *h) { return qvdevGetDeviceHandleByPciBusId("0000:5e:00.0", h); }, kD30},
      {"slot id", [](int *h) { return qvdevGetDevIDBySlotId(2, h); }, kD30},
      {"UUID", [](int *h) { return qvdevGetDeviceHandleByUUID("5a110b30-0001-4000-8000-000020240001", h); }, kB30},
      {"node name",
       [](int *h) {
         int id = -1;
         return qvdevGetDeviceNoByNodeName("/dev/quorvalen_dev1", h, &id);
       },
       kD30},
  };
  for (const Lookup &l : kLookups) {
    SCOPED_TRACE(l.what);
    int handle = -1;
    EXPECT_EQ(l.find(&handle), OK);
    EXPECT_EQ(handle, l.handle);
  }
  EXPECT_STREQ(qvdevGetCardNameStringByDevId(kD30), "PXU-D30");
  EXPECT_EQ(qvdevInternalCheckIsEdge(kB30), 0);
}

TEST_F(DemoHost, LibraryWideExportsAnswer) {
  qvdevGetLastError();  // reading clears what earlier tests of this thread left
  qvdevLibVersion_t lib = versioned<qvdevLibVersion_t>();
  EXPECT_EQ(qvdevGetLibVersion(&lib), OK);
  qvdevVersionInfo_t lowest = versioned<qvdevVersionInfo_t>();
  EXPECT_EQ(qvdevGetLowestSupportDriverVersion(&lowest), OK);
  EXPECT_STREQ(qvdevGetErrorString(QVDEV_ERROR_NOT_SUPPORTED), "QVDEV_ERROR_NOT_SUPPORTED");
  EXPECT_NE(qvdevGetCardNameString(26), nullptr);
  EXPECT_NE(qvdevGetXidErrorString(0), nullptr);
  EXPECT_EQ(card_init(), OK) << "a rediscovery of the demo host";
  EXPECT_EQ(qvdevGetLastError(), OK);
  std::vector<int> instances;
  EXPECT_EQ(qvdevInternalGetInstanceHandle(&instances, kD30), OK);
  EXPECT_EQ(instances, (std::vector<int>{0x101, 0x201}));
}

// The PXU-B30's sPXU instance, busy within its half of the device.
TEST_F(DemoHost, TheSharedCardReportsItsInstance) {
  constexpr int kSpxuInstance = 0x100;
  qvdevSPXUMode_t mode = versioned<qvdevSPXUMode_t>();
  ASSERT_EQ(qvdevGetSPXUMode(&mode, kB30), OK);
  EXPECT_EQ(mode.mode, 1u);
  qvdevSPxuProfileIdInfo_t ids = versioned<qvdevSPxuProfileIdInfo_t>();
  ASSERT_EQ(qvdevGetSPxuProfileIdInfo(&ids, kB30), OK);
  EXPECT_EQ(ids.count, 2u);

  qvdevSPxuInstanceInfo_t info = versioned<qvdevSPxuInstanceInfo_t>();
  ASSERT_EQ(qvdevGetSPxuInstanceInfo(&info, kSpxuInstance), OK);
  EXPECT_EQ(info.instance_id, 1u);
  EXPECT_STREQ(info.instance_name, "demo-spxu");
  EXPECT_STREQ(info.profile_name, "2s");
  EXPECT_EQ(info.quota, 50u);
  EXPECT_LE(info.quota_util, info.quota);
  EXPECT_GT(info.quota_util, 0u);

  std::array<qvdevSPxuInstanceInfo_t, 4> all{};
  all[0].version = kVersion;
  int count = all.size();
  ASSERT_EQ(qvdevGetAllSPxuInstanceInfo(&count, all.data(), kB30), OK);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(all[0].instance_uuid, info.instance_uuid);

  qvdevUpdateSPxuInstanceQuota_t quota = versioned<qvdevUpdateSPxuInstanceQuota_t>();
  quota.quota = 50;
  quota.quota64 = 8ull << 30;
  EXPECT_EQ(qvdevUpdateSPxuInstanceQuotaByHandle(kSpxuInstance, &quota), OK);
  int made = -1;
  ASSERT_EQ(qvdevCreateSPxuInstanceByProfileName(&made, "4s", kB30, "scratch"), OK);
  EXPECT_EQ(made, 0x200);
  qvdevSPxuInstanceInfo_t scratch = versioned<qvdevSPxuInstanceInfo_t>();
  ASSERT_EQ(qvdevGetSPxuInstanceInfo(&scratch, made), OK);
  EXPECT_STREQ(scratch.profile_name, "4s");
  EXPECT_EQ(qvdevDestroySPxuInstanceByHandle(made), OK);

  // A shared device lists no processes of its own.
  std::array<qvdevProcessInfo_t, 4> processes{};
  processes[0].version = kVersion;
  uint32_t listed = processes.size();
  ASSERT_EQ(qvdevGetProcessInfo(&listed, processes.data(), kB30), OK);
  EXPECT_EQ(listed, 0u);
}

TEST_F(DemoHost, AnswersCarryTheDemoCardsValues) {
  qvdevCardSN_t sn = versioned<qvdevCardSN_t>();
  ASSERT_EQ(qvdevGetCardSN(&sn, kD30), OK);
  EXPECT_EQ(sn.serialNumber, 0x20240002u);

  qvdevPCIeInfo_t pci = versioned<qvdevPCIeInfo_t>();
  ASSERT_EQ(qvdevGetPCIeInfo(&pci, kB30), OK);
  EXPECT_EQ(pci.pciBus, 0x3bu);
  EXPECT_STREQ(pci.physicalSlot, "1");

  qvdevUUID_t uuid = versioned<qvdevUUID_t>();
  ASSERT_EQ(qvdevGetUUID(&uuid, kD30), OK);
  EXPECT_STREQ(uuid.uuidString, "5a110d30-0002-4000-8000-000020240002");

  // The second card runs below its maximum link and moves data.
  qvdevMaxPCIInfo_t max = versioned<qvdevMaxPCIInfo_t>();
  qvdevCurrentPCIInfo_t now = versioned<qvdevCurrentPCIInfo_t>();
  ASSERT_EQ(qvdevGetMaxPCIInfo(&max, kD30), OK);
  ASSERT_EQ(qvdevGetCurrentPCIInfo(&now, kD30), OK);
  EXPECT_LT(now.currentWidth, max.maxWidth);
  qvdevPCIethroughput_t traffic = versioned<qvdevPCIethroughput_t>();
  ASSERT_EQ(qvdevGetPCIethroughput(&traffic, kD30), OK);
  EXPECT_GT(traffic.pcieRead, 0u);

  // A card beats once a second, not once a read: two reads at once agree.
  qvdevCardHeartbeatCount_t first = versioned<qvdevCardHeartbeatCount_t>();
  qvdevCardHeartbeatCount_t second = versioned<qvdevCardHeartbeatCount_t>();
  ASSERT_EQ(qvdevGetCardHeartbeatCount(&first, kB30), OK);
  ASSERT_EQ(qvdevGetCardHeartbeatCount(&second, kB30), OK);
  EXPECT_GT(first.heartbeatCount, 0u);
  EXPECT_LE(second.heartbeatCount - first.heartbeatCount, 1u);

  // The PXU-B30 has six link ports, one of them down; the PXU-D30 eight, cabled to it.
  EXPECT_EQ(qvdevGetPXULinkPortNumber(kB30), 6);
  EXPECT_EQ(qvdevGetPXULinkPortNumber(kD30), 8);
  qvdevPXULinkStatus_t status = versioned<qvdevPXULinkStatus_t>();
  ASSERT_EQ(qvdevGetPXULinkStatus(&status, kB30, 5), OK);
  EXPECT_EQ(status.state, 0u);
  qvdevPXULinkRemoteInfo_t peer = versioned<qvdevPXULinkRemoteInfo_t>();
  ASSERT_EQ(qvdevGetPXULinkRemoteInfo(&peer, kD30, 2), OK);
  EXPECT_EQ(peer.mc_sn, 0x20240001u);
  EXPECT_EQ(peer.port_id, 2u);

  // Port 1's packet counters come from the card's processor.
  qvdevPXULinkCounterExt_t packets{};
  ASSERT_EQ(qvdevGetPXULinkCounterExt(&packets, kB30, 1), OK);
  EXPECT_NE(packets.txPfcOkPkt, 0u);
  EXPECT_NE(packets.rxRocePkt, packets.txRocePkt);
  uint32_t node = 99;
  ASSERT_EQ(qvdevGetNodeIdByCardId(&node, kD30), OK);
  EXPECT_EQ(node, 1u);
  EXPECT_EQ(qvdevInternalExecCmd("uptime", 0, kD30), OK);

  qvdevVersionInfo_t versions = versioned<qvdevVersionInfo_t>();
  ASSERT_EQ(qvdevGetVersionInfo(&versions, kInstance), OK);
  EXPECT_EQ(versions.driverMajor, 6u);

  // The cards draw power and are warm; the PXU-D30 lists its supported clocks.
  qvdevPowerInfo_t power = versioned<qvdevPowerInfo_t>();
  ASSERT_EQ(qvdevGetPowerInfo(&power, kB30), OK);
  EXPECT_GT(power.power_usage, 0u);
  EXPECT_LT(power.power_usage, power.max_power);
  qvdevTemperatureInfo_t temperature = versioned<qvdevTemperatureInfo_t>();
  ASSERT_EQ(qvdevGetTemperatureInfo(&temperature, kD30), OK);
  EXPECT_GT(temperature.primary, 0);
  qvdevFrequencyInfo_t clocks = versioned<qvdevFrequencyInfo_t>();
  ASSERT_EQ(qvdevGetFrequencyInfo(&clocks, kD30), OK);
  EXPECT_GT(clocks.freq_count, 0);
  EXPECT_LE(clocks.ipu_freq, clocks.max_ipu_freq);
}

// Each port of the PXU-B30 has its own cage: a module is present where the cage is in
// use, and the last one is empty, as is that port's cable.
TEST_F(DemoHost, TheB30sModulesSitInTheCagesInUse) {
  qvdevQsfpddStatus_t cages = versioned<qvdevQsfpddStatus_t>();
  ASSERT_EQ(qvdevGetQsfpddStatus(&cages, kB30), OK);
  EXPECT_EQ(cages.status[5], 0u);
  for (uint32_t port = 0; port < 6; ++port) {
    SCOPED_TRACE(port);
    qvdevOpticalInfo_t module{};
    ASSERT_EQ(qvdevGetOpticalInfo(&module, kB30, port), OK);
    EXPECT_EQ(module.present, cages.status[port]);
    EXPECT_EQ(module.module_index, port + 1);
    if (module.present == 0) continue;
    EXPECT_STREQ(module.vendor_name, "QVSIM OPTICS");
    EXPECT_GT(module.module_temperature, 30.0f);
    EXPECT_LT(module.module_temperature, module.temperature_threshold[2]) << "below the high warning";
    EXPECT_EQ(module.temperature_flag, 0u);
    EXPECT_GT(module.rx_power[0], module.rx_power_threshold[1]) << "above the low alarm";
  }
  for (uint32_t cage = 6; cage < 8; ++cage) EXPECT_EQ(cages.status[cage], 0u);
}

TEST_F(DemoHost, PartitionAnswersCarryTheDemoValues) {
  qvdevPimMode_t mode = versioned<qvdevPimMode_t>();
  ASSERT_EQ(qvdevGetPimMode(&mode, kD30), OK);
  EXPECT_EQ(mode.mode, 1u);
  // The PXU-B30 and the PXU-H20 have no PIM mode to set.
  for (int dev : {kB30, kH20}) {
    qvdevPimMode_t none = versioned<qvdevPimMode_t>();
    EXPECT_EQ(qvdevSetPimMode(&none, dev), NS) << dev;
  }
  qvdevPimMask_t mask = versioned<qvdevPimMask_t>();
  ASSERT_EQ(qvdevInternalGetPimMask(&mask, kD30), OK);
  for (int id : {1, 2}) {
    const uint64_t named = 2u * static_cast<uint64_t>(id);
    EXPECT_TRUE((mask.mask[1] & named) == 0 || (mask.mask[2] & named) != 0) << "instance " << id << " is not hidden";
  }
  int handle = -1;
  ASSERT_EQ(qvdevGetPxuInstanceByIndex(&handle, 1, kD30), OK);
  EXPECT_EQ(handle, 0x201);
  ASSERT_EQ(qvdevGetPxuInstanceById(&handle, 1, kD30), OK);
  EXPECT_EQ(handle, kInstance);
  qvdevDockerParam_t param = versioned<qvdevDockerParam_t>();
  ASSERT_EQ(qvdevGetDockerParam(&param, kInstance), OK);
  EXPECT_STREQ(param.param,
               "--device /dev/quorvalen_ctl  --device /dev/quorvalen_ipcm1  --device /dev/quorvalen_dev1  --device "
               "/dev/quorvalen-caps/cap_pxu1_pi1");
}

// The cards keep the XID errors they counted; with no card failing its health check,
// none raises an event.
TEST_F(DemoHost, HealthyCardsRaiseNoXidEvent) {
  qvdevXidErrorV2_t counts = versioned<qvdevXidErrorV2_t>();
  ASSERT_EQ(qvdevGetXidErrorV2(&counts, kB30), OK);
  EXPECT_GT(counts.xidCounter[QVDEV_XID_ECC_ERROR], 0u);

  void *handle = nullptr;
  ASSERT_EQ(qvdevEventHandleCreate(&handle), OK);
  for (int dev : {kB30, kD30, kH20, kD20}) ASSERT_EQ(qvdevRegisterEvents(handle, 1, dev), OK);
  qvdevEventData_t event;
  EXPECT_EQ(qvdevEventWait(handle, &event, 200), QVDEV_EVENT_WAIT_TIMEOUT);
  EXPECT_EQ(qvdevEventHandleDestroy(handle), OK);
}

TEST_F(DemoHost, EverySetIsSeenByItsRead) {
  for (int dev : kHandles) {
    SCOPED_TRACE(dev);
    // Each value is set to what the card holds, so the demo host stays as it was.
    qvdevPowerManagementLimitation_t limit = versioned<qvdevPowerManagementLimitation_t>();
    ASSERT_EQ(qvdevGetPowerManagementLimitation(&limit, dev), OK);
    EXPECT_GT(limit.limit, 0);
    ASSERT_EQ(qvdevSetPowerManagementLimitation(&limit, dev), OK);
    qvdevPowerManagementLimitation_t again = versioned<qvdevPowerManagementLimitation_t>();
    ASSERT_EQ(qvdevGetPowerManagementLimitation(&again, dev), OK);
    EXPECT_EQ(again.limit, limit.limit);

    qvdevComputeMode_t mode = versioned<qvdevComputeMode_t>();
    ASSERT_EQ(qvdevGetComputeMode(&mode, dev), OK);
    ASSERT_EQ(qvdevSetComputeMode(&mode, dev), OK);

    qvdevRetiredPagesOperation_t op = versioned<qvdevRetiredPagesOperation_t>();
    ASSERT_EQ(qvdevGetRetiredPagesOperation(&op, dev), OK);
    ASSERT_EQ(qvdevInternalSetRetiredPagesOperation(&op, dev), OK);
  }
  qvdevFrequencyInfo_t clocks = versioned<qvdevFrequencyInfo_t>();
  ASSERT_EQ(qvdevGetFrequencyInfo(&clocks, kD30), OK);
  qvdevSetFrequency_t freq{.version = kVersion, .freq = int32_t(clocks.ipu_freq), .freq_flag = 0};
  ASSERT_EQ(qvdevInternalSetFrequency(&freq, kD30), OK);
  qvdevFrequencyInfo_t after = versioned<qvdevFrequencyInfo_t>();
  ASSERT_EQ(qvdevGetFrequencyInfo(&after, kD30), OK);
  EXPECT_EQ(after.ipu_freq, clocks.ipu_freq);
}

TEST_F(DemoHost, TheChassisAndThePeakValuesCarryTheDemoValues) {
  qvdevChassisInfoV2_t chassis = versioned<qvdevChassisInfoV2_t>();
  ASSERT_EQ(qvdevGetChassisInfoV2(&chassis, kD30), OK);
  EXPECT_STREQ(chassis.chassis_text1, "QVCH-4U-R2") << "the extended text";
  EXPECT_STREQ(chassis.ip_addr, "172.16.0.10");
  EXPECT_EQ(chassis.list1_num, 2u) << "the PXU-D30 reads its lists from the buffers";
  qvdevChassisInfo_t plain = versioned<qvdevChassisInfo_t>();
  ASSERT_EQ(qvdevGetChassisInfo(&plain, kB30), OK);
  EXPECT_STREQ(plain.chassis_text1, "QVCH-4U");
  EXPECT_EQ(plain.list1_num, 1u);

  qvdevDeviceMaxPerformance_t peak = versioned<qvdevDeviceMaxPerformance_t>();
  ASSERT_EQ(qvdevGetDeviceMaxPerformance(&peak, kB30), OK);
  EXPECT_EQ(peak.peak_value[QVDEV_PEAK_INT8_TENSOR_PER_CYCLE_PER_CORE], 1024u);
}

TEST_F(DemoHost, ResetBringsTheDeviceBack) {
  qvdevResetDevice_t reset = versioned<qvdevResetDevice_t>();
  ASSERT_EQ(qvdevResetDevice(&reset, kB30), OK);
  qvdevDeviceState_t state = versioned<qvdevDeviceState_t>();
  ASSERT_EQ(qvdevGetDeviceState(&state, kB30), OK);
  EXPECT_EQ(state.state, 0u);
}

TEST_F(DemoHost, MemoryAndRepairAnswersCarryTheDemoValues) {
  qvdevMemoryUsage_t usage = versioned<qvdevMemoryUsage_t>();
  ASSERT_EQ(qvdevGetMemoryUsage(&usage, kB30), OK);
  EXPECT_EQ(usage.physicalMemoryTotal, 16384u);
  // A tenth to two fifths of the card in use, spread over its four channels.
  EXPECT_GE(usage.physicalMemoryUsed, 1638u);
  EXPECT_LE(usage.physicalMemoryUsed, 6554u);
  EXPECT_EQ(usage.channelNumber, 4u);
  EXPECT_NEAR(double(usage.channelMemoryUsed[0] * 4), double(usage.physicalMemoryUsed), 4.0);

  qvdevMemEccCounter_t totals = versioned<qvdevMemEccCounter_t>();
  ASSERT_EQ(qvdevGetMemEccCounter(&totals, kD30), OK);
  EXPECT_GT(totals.entryList1Sum0, 0u);
  EXPECT_EQ(totals.entryList1Sum0 + totals.entryList1Sum1, totals.correctedErrors) << "the entries are the errors";
  EXPECT_EQ(totals.entryList2Sum2, 1u);

  qvdevRetiredPages_t pages = versioned<qvdevRetiredPages_t>();
  ASSERT_EQ(qvdevGetRetiredPages(&pages, kB30), OK);
  EXPECT_EQ(pages.pageCount, 2u);
  EXPECT_EQ(pages.pageAddress[1], 0x3c4d000u);
}

// The demo cards sit behind root ports of root buses of their own, named from the demo
// host's database.
TEST_F(DemoHost, TheTopologyHoldsEachCardBehindItsRootPort) {
  struct Card {
    int dev;
    uint32_t bus;
  };
  for (Card card : {Card{kB30, 0x3b}, Card{kD30, 0x5e}, Card{kH20, 0x86}, Card{kD20, 0xaf}}) {
    SCOPED_TRACE(card.dev);
    qvdevTopologyNode_t *node = nullptr;
    ASSERT_EQ(qvdevGetNodeByDevId(int(kVersion), &node, card.dev), OK);
    EXPECT_EQ(node->bus, card.bus);
    EXPECT_STREQ(node->name, "Quorvalen Technologies PXU accelerator PXU board");
    EXPECT_STREQ(node->class_name, "Processing accelerators");
    ASSERT_NE(node->parent, nullptr);
    EXPECT_EQ(node->parent->is_bridge, 1u);
    EXPECT_EQ(node->parent->secondary_bus, card.bus);
    EXPECT_EQ(node->parent->acs_state, 1);
    uint32_t dev = 99;
    ASSERT_EQ(qvdevGetDevIdByBDF(int(kVersion), &dev, 0, int(card.bus), 0, 0), OK);
    EXPECT_EQ(dev, uint32_t(card.dev));
  }
  int count = 12;
  qvdevTopologyNode_t nodes[12];
  EXPECT_EQ(qvdevGetNodeByDeviceName(int(kVersion), &count, nodes, ""), OK);
  EXPECT_EQ(count, 2 + 2 * kDemoCards);
}

// The topology exports that take no device handle, each with what its code answers
// on the demo host: the root port 0000:3a:00.0 holds the PXU-B30 at 0000:3b:00.0.
int countVisit(qvdevTopologyNode_t *, void *user) {
  ++*static_cast<int *>(user);
  return 1;
}

qvdevTopologyNode_t *rootOfDemo() {
  qvdevTopologyNode_t *root = nullptr;
  return qvdevTopologyGetVirtualRootNode(int(kVersion), &root) == OK ? root : nullptr;
}

struct TopologyCase {
  const char *name;
  int (*call)();
  int expected;
};

const TopologyCase kTopologyExports[] = {
    {"qvdevInternalTopologyInit", [] { return qvdevInternalTopologyInit(); }, OK},
    {"qvdevTopologyGetVirtualRootNode", [] { return rootOfDemo() != nullptr ? OK : -1; }, OK},
    {"qvdevTopologyTraverseTree",
     [] {
       int visited = 0;
       const int result = qvdevTopologyTraverseTree(int(kVersion), countVisit, &visited);
       return visited == 2 + 2 * kDemoCards ? result : -1;
     },
     OK},
    {"qvdevGetNodeByBDF",
     [] {
       qvdevTopologyNode_t *node = nullptr;
       const int result = qvdevGetNodeByBDF(int(kVersion), &node, 0, 0x3a, 0, 0);
       return node != nullptr && node->secondary_bus == 0x3b ? result : -1;
     },
     OK},
    {"qvdevGetNodeByBDF of an address no function has",
     [] {
       qvdevTopologyNode_t *node = nullptr;
       return qvdevGetNodeByBDF(int(kVersion), &node, 0, 0x77, 0, 0);
     },
     QVDEV_ERROR_INVALID_ARGUMENT},
    {"qvdevGetDevIdByBDF",
     [] {
       uint32_t dev = 99;
       const int result = qvdevGetDevIdByBDF(int(kVersion), &dev, 0, 0x5e, 0, 0);
       return dev == uint32_t(kD30) ? result : -1;
     },
     OK},
    {"qvdevGetNodeCapabilityInfo of the root port's PCI Express capability",
     [] {
       qvdevTopologyNode_t *port = nullptr;
       if (qvdevGetNodeByBDF(int(kVersion), &port, 0, 0x3a, 0, 0) != OK) return -1;
       qvdevNodeCapabilityInfo_t info{kVersion, 0x10, 0, 0};
       const int result = qvdevGetNodeCapabilityInfo(&info, port);
       return info.capabilityValue == 0x0042 ? result : -1;
     },
     OK},
    {"qvdevGetNodeByDeviceName with too little room",
     [] {
       int count = 1;
       qvdevTopologyNode_t nodes[1];
       const int result = qvdevGetNodeByDeviceName(int(kVersion), &count, nodes, "Root Port");
       return count == kDemoCards ? result : -1;
     },
     QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"qvdevPrintTopology",
     [] {
       testing::internal::CaptureStdout();
       const int result = qvdevPrintTopology();
       const std::string printed = testing::internal::GetCapturedStdout();
       return printed.find("PXU accelerator") != std::string::npos ? result : -1;
     },
     OK},
    {"qvdevGetSnbyBDF",
     [] {
       uint64_t serial = 0;
       const int result = qvdevGetSnbyBDF(0, 0x3b, 0, 0, &serial);
       return serial == 0x20240001 ? result : -1;
     },
     OK},
    {"qvdevInitP2PTopology", [] { return qvdevInitP2PTopology(0); }, OK},
    {"qvdevGetNodeInfo", [] { return qvdevGetNodeInfo("0000:3b:00.0", "vendor") == 0x1ee0 ? OK : -1; }, OK},
    {"isPCIDeviceFolder", [] { return isPCIDeviceFolder("0000:3b:00.0") == 1 ? OK : -1; }, OK},
    {"traverseTreeByBDF",
     [] {
       qvdevTopologyNode_t *card = traverseTreeByBDF(rootOfDemo(), 0, 0x5e, 0, 0);
       return card != nullptr && card->parent->bus == 0x5d ? OK : -1;
     },
     OK},
    {"traverseTree",
     [] {
       int visited = 0;
       // The start is visited too.
       return traverseTree(rootOfDemo(), countVisit, &visited) == 1 && visited == 3 + 2 * kDemoCards ? OK : -1;
     },
     OK},
    {"findNodeByDeviceName",
     [] {
       qvdevTopologyNode_t nodes[2];
       qvdevNodeNameSearch_t search{"PXU accelerator", nodes, 2, 0};
       traverseTree(rootOfDemo(), findNodeByDeviceName, &search);
       return search.found == kDemoCards && nodes[1].bus == 0x5e ? OK : -1;
     },
     OK},
    {"getCapRegValue", [] { return getCapRegValue(traverseTreeByBDF(rootOfDemo(), 0, 0x3a, 0, 0)) == 0x40 ? OK : -1; },
     OK},
    // The building blocks on a node of the caller's own, as their comment asks. The
    // build placed every function already, so createTree adds no child to the copy.
    {"getCapability, createTree and releaseTreeNode",
     [] {
       auto *port = static_cast<qvdevTopologyNode_t *>(std::calloc(1, sizeof(qvdevTopologyNode_t)));
       if (port == nullptr) return -1;
       port->bus = 0x3a;
       getCapability(port);
       createTree(port);
       const bool read = port->capabilities != nullptr && port->acs_state == 1 && port->first_child == nullptr;
       releaseTreeNode(port);
       return read ? OK : -1;
     },
     OK},
};

TEST_F(DemoHost, EveryTopologyExportAnswersAsItsCodeSays) {
  for (const TopologyCase &c : kTopologyExports) {
    SCOPED_TRACE(c.name);
    const int result = c.call();
    EXPECT_NE(result, QVDEV_ERROR_UNKNOWN) << "a reply the demo host lacks";
    EXPECT_EQ(result, c.expected);
  }
}

TEST_F(DemoHost, UtilisationAnswersCarryTheDemoValues) {
  qvdevDeviceUtilizationInfo_t cores = versioned<qvdevDeviceUtilizationInfo_t>();
  ASSERT_EQ(qvdevGetDeviceUtilizationInfo(&cores, kB30), OK);
  // The chip is the mean of its eight cores.
  double sum = 0;
  for (int core = 0; core < 8; ++core) sum += cores.core_util[core];
  EXPECT_NEAR(double(cores.chip_util), sum / 8, 0.51);
  EXPECT_EQ(cores.core_util[8], 0u);

  qvdevVideoCodecUtilization_t video = versioned<qvdevVideoCodecUtilization_t>();
  ASSERT_EQ(qvdevGetVideoCodecUtilization(&video, kD30), OK);
  EXPECT_EQ(video.count, 6u);
  EXPECT_EQ(video.decoder_count, 6u) << "a PXU-D30 only decodes";

  std::array<qvdevProcessUtilization_t, 4> utils{};
  utils[0].version = kVersion;
  uint32_t count = utils.size();
  ASSERT_EQ(qvdevGetProcessUtilization(&count, utils.data(), kB30), OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(utils[0].pid, 4101u);
  // The two processes share the chip, two thirds to the first.
  EXPECT_NEAR(double(utils[0].util + utils[1].util), double(cores.chip_util), 2.0);
  EXPECT_GE(utils[0].util, utils[1].util);
  EXPECT_EQ(utils[0].mem_util, 12u) << "2 GiB of 16 GiB";
}

// The PXU-D30 is partitioned into two named instances of its eight profiles.
TEST_F(DemoHost, ThePartitionedD30ReportsItsInstancesWithProfilesAndNames) {
  std::array<qvdevPxuInstanceInfo_t, 4> infos{};
  infos[0].version = kVersion;
  int count = infos.size();
  ASSERT_EQ(qvdevGetAllPxuInstanceInfo(&count, infos.data(), kD30), OK);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(infos[0].instanceName, "train-0");
  EXPECT_STREQ(infos[0].profileName, "1p.4gb");
  EXPECT_STREQ(infos[1].instanceName, "infer-1");
  EXPECT_STREQ(infos[1].profileName, "2p.8gb");
  qvdevPxuInstanceInfo_t one = versioned<qvdevPxuInstanceInfo_t>();
  ASSERT_EQ(qvdevGetPxuInstanceInfo(&one, 0x201), OK);
  EXPECT_EQ(std::string(one.instanceUuid), std::string(infos[1].instanceUuid));
  int remaining = 0, most = 0;
  ASSERT_EQ(qvdevGetPxuInstanceRemainingCapacity(&remaining, 1, kD30), OK);
  ASSERT_EQ(qvdevGetMaxPxuInstanceCount(&most, 1, kD30), OK);
  EXPECT_LT(remaining, most) << "two slices of eight are in use";
  qvdevSRIOVMode_t mode = versioned<qvdevSRIOVMode_t>();
  ASSERT_EQ(qvdevGetSRIOVMode(&mode, kB30), OK);
  EXPECT_EQ(mode.mode, 0u);
}

// The demo cards share the host's CPUs and sit on root buses of their own, and are
// cabled port by port.
TEST_F(DemoHost, TheTopologyRelatesTheCardsAndPairsTheirPorts) {
  qvdevTopologyRelationship_t relationship{kVersion, 99};
  ASSERT_EQ(qvdevTopologyGetRelationship(&relationship, kB30, kD30), OK);
  EXPECT_EQ(relationship.level, uint32_t(QVDEV_TOPO_SAME_CPU));
  uint64_t count = 4, devices[4];
  ASSERT_EQ(qvdevTopologyGetNearestDevices(int(kVersion), QVDEV_TOPO_SAME_FUNCTION, &count, devices, kD30), OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(devices[0], uint64_t(kD30));
  count = 4;
  ASSERT_EQ(qvdevTopologyGetCpuRelatedDevices(int(kVersion), 0, &count, devices), OK);
  EXPECT_EQ(count, uint64_t(kDemoCards));
  qvdevAffinity_t affinity{};
  affinity.version = kVersion;
  ASSERT_EQ(qvdevGetDeviceAffinity(&affinity, kB30), OK);
  EXPECT_EQ(affinity.cpuCount, uint32_t(sysconf(_SC_NPROCESSORS_CONF)));
  EXPECT_EQ(qvdevSetCurrentThreadAffinity(int(kVersion), kB30), OK);
  EXPECT_EQ(qvdevClearCurrentThreadAffinity(int(kVersion), kB30), OK);
  qvdevNUMANodeId_t numa{kVersion, 99};
  ASSERT_EQ(qvdevGetNUMANodeIdByDevId(&numa, kD30), OK);
  EXPECT_EQ(numa.numaNodeId, 0);
  qvdevLowestLinkSpeed_t link{kVersion, 0};
  ASSERT_EQ(qvdevGetLowestLinkSpeed(&link, kB30), OK);
  EXPECT_EQ(link.lowestLinkSpeed, 0x04u) << "16 GT/s x16 at both ends";
  qvdevCheckDeviceP2P_t path{};
  int result = -1;
  ASSERT_EQ(qvdevInternalCheckDeviceP2P(&path, &result, kB30, kD30), OK);
  EXPECT_EQ(result, 2);
  int connected = -1;
  ASSERT_EQ(qvdevInternalCheckPXULinkConnectType(&connected, kB30), OK);
  EXPECT_EQ(connected, 1);
  std::map<int, int> pairs;
  const int paired = qvdevInternalGetPXULinkPair(&pairs);
  // Port 5 of the PXU-B30 has its cable out.
  EXPECT_EQ(pairs.count(kB30 << 4 | 5), 0u);
  for (int port = 0; port < 5; ++port) {
    EXPECT_EQ(pairs[kB30 << 4 | port], kD30 << 4 | port) << port;
    EXPECT_EQ(pairs[kD30 << 4 | port], kB30 << 4 | port) << port;
  }
  EXPECT_EQ(pairs[kD30 << 4 | 6], kH20 << 4 | 0);
  EXPECT_EQ(pairs[kH20 << 4 | 0], kD30 << 4 | 6);
  // The PXU-D20 comes after the cards with ports and has none: the walk ends there
  // with QVDEV_ERROR_NOT_SUPPORTED, the pairs before it kept.
  EXPECT_EQ(paired, QVDEV_ERROR_NOT_SUPPORTED);
}

// ---- Descriptors a started program inherits ------------------------------------------

// The descriptors of this process that an exec would pass on.
std::set<int> inheritable() {
  std::set<int> fds;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (const dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != dirfd(dir) && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

// What the process held before the library ever started (the standard streams, and
// whatever the harness handed down): a child may get these, and nothing else.
const std::set<int> kHeldBeforeTheLibrary = inheritable();

// The descriptors a program started now with exec lists, its output on a pipe.
std::set<int> descriptorsOfAStartedProgram() {
  std::set<int> fds;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {-1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  char program[] = QVDEV_DESCRIPTOR_LIST;
  char *argv[] = {program, nullptr};
  char *envp[] = {nullptr};  // no preload: the program sees only what it inherits
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string output;
  char chunk[256];
  ssize_t got;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) output.append(chunk, size_t(got));
  }
  close(pipe_fds[0]);
  if (spawned != 0) return {-1};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1};
  size_t at = 0;
  while (at < output.size()) {
    const size_t end = output.find('\n', at);
    fds.insert(std::atoi(output.substr(at, end - at).c_str()));
    at = end == std::string::npos ? output.size() : end + 1;
  }
  return fds;
}

void expectNothingInherited(const char *after) {
  EXPECT_EQ(descriptorsOfAStartedProgram(), kHeldBeforeTheLibrary) << "a program started after " << after;
}

// Starts programs back to back on a thread of its own while the areas run, so that
// some start in the middle of a query: it catches the brief opens of a query, which
// are closed again by the time a query returns.
class Starter {
 public:
  Starter()
      : thread_([this] {
          while (running_.load()) {
            std::set<int> got = descriptorsOfAStartedProgram();
            std::lock_guard lock(mutex_);
            for (int fd : got) {
              if (kHeldBeforeTheLibrary.count(fd) == 0) extra_.insert(fd);
            }
            ++started_;
          }
        }) {}
  // Stops and gives what the programs received beyond what the process held before.
  std::set<int> stop() {
    running_.store(false);
    thread_.join();
    std::lock_guard lock(mutex_);
    EXPECT_GT(started_, 0u);
    return extra_;
  }

 private:
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::set<int> extra_;
  size_t started_ = 0;
  std::thread thread_;
};

// Every area of the library leaves a program it starts only what the caller held:
// the driver and monitor nodes held while started, the brief opens of each query, the
// event handles, the messaging endpoints. Every descriptor the library makes is
// close-on-exec, which the watch of its calls sees even for the briefest.
TEST_F(DemoHost, AStartedProgramInheritsNoDescriptorOfTheLibrary) {
  ASSERT_TRUE(kHeldBeforeTheLibrary.count(STDOUT_FILENO));
  EXPECT_EQ(qvdevRelease(), OK);
  descriptor_watch::watch(true);
  ASSERT_EQ(qvdevInit(0), OK);
  Starter starter;
  expectNothingInherited("the start");

  for (int round = 0; round < 20; ++round) {
    for (int dev : kHandles) {
      qvdevUUID_t uuid = versioned<qvdevUUID_t>();
      EXPECT_EQ(qvdevGetUUID(&uuid, dev), OK) << dev;
      qvdevCardSN_t sn = versioned<qvdevCardSN_t>();
      EXPECT_EQ(qvdevGetCardSN(&sn, dev), OK) << dev;
    }
  }
  expectNothingInherited("the identity of the cards and instances");

  for (int round = 0; round < 5; ++round) {
    for (const TopologyCase &c : kTopologyExports) {
      // The print's row captures standard output through descriptors of the test's own.
      if (std::strcmp(c.name, "qvdevPrintTopology") != 0) {
        EXPECT_EQ(c.call(), c.expected) << c.name;
      }
    }
    qvdevTopologyNode_t *node = nullptr;
    ASSERT_EQ(qvdevGetNodeByDevId(int(kVersion), &node, kB30), OK);
    EXPECT_STREQ(node->class_name, "Processing accelerators") << "the names were read";
    EXPECT_EQ(card_init(), OK) << "a rediscovery, and the topology and its names read again";
  }
  expectNothingInherited("the topology with its names");

  void *events = nullptr;
  ASSERT_EQ(qvdevEventHandleCreate(&events), OK);
  ASSERT_EQ(qvdevRegisterEvents(events, 1, kD30), OK);
  // No healthy card has an event to give. No time-out: the programs the starter runs
  // meanwhile may interrupt a wait that sleeps (QVDEV_ERROR_INVALID_ARGUMENT).
  qvdevEventData_t event;
  EXPECT_EQ(qvdevEventWait(events, &event, 0), QVDEV_EVENT_WAIT_TIMEOUT);
  expectNothingInherited("an event wait, its handle still open");
  EXPECT_EQ(qvdevEventHandleDestroy(events), OK);

  for (int round = 0; round < 20; ++round) {
    qvdevPXULinkBasicCounter_t counter{};
    EXPECT_EQ(qvdevGetPXULinkBasicCounter(&counter, kB30, 0), OK);
  }
  expectNothingInherited("messaging with the card");

  for (const ExportCase &c : kDeviceExports) {
    for (int dev : kHandles) c.call(dev);
  }
  expectNothingInherited("every export of every handle");
  EXPECT_EQ(starter.stop(), std::set<int>{}) << "programs started in the middle of a query";
  EXPECT_EQ(qvdevRelease(), OK);
  ASSERT_EQ(qvdevInit(0), OK);
  descriptor_watch::watch(false);
  EXPECT_GT(descriptor_watch::seen(), 0u);
  EXPECT_EQ(descriptor_watch::withoutCloseOnExec(), std::vector<std::string>{});
}

// ---- The field-value interface: each field answers as its direct query does ----

// A codec list field answers 5 for index 0 when the record counts no such core.
template <class Record, int (*Query)(Record *, int), size_t CountAt>
int listQuery(int dev) {
  Record record = versioned<Record>();
  const int result = Query(&record, dev);
  uint32_t count;
  std::memcpy(&count, reinterpret_cast<const unsigned char *>(&record) + CountAt, sizeof(count));
  return result == OK && count == 0 ? INVALID : result;
}

struct FieldQuery {
  int32_t first, last;  // the field ids the query serves
  int (*direct)(int dev);
};

const FieldQuery kFieldQueries[] = {
    {0, 1,
     [](int dev) {
       qvdevEccMode_t modes[2] = {versioned<qvdevEccMode_t>(), {}};
       return qvdevGetEccMode(&modes[0], &modes[1], dev);
     }},
    {2, 5, query<qvdevMemEccCounter_t, qvdevGetMemEccCounter>},
    {6, 7, query<qvdevCurrentPCIInfo_t, qvdevGetCurrentPCIInfo>},
    {8, 8, [](int) { return OK; }},  // a count that never fails
    {9, 9, portQuery<qvdevPXULinkStatus_t, qvdevGetPXULinkStatus>},
    {10, 11, query<qvdevRetiredPages_t, qvdevGetRetiredPages>},
    {12, 12, query<qvdevRetiredPagesStatus_t, qvdevGetRetiredPagesStatus>},
    {13, 16, query<qvdevRemappedRows_t, qvdevGetRemappedRows>},
    {17, 18, query<qvdevPowerInfo_t, qvdevGetPowerInfo>},
    {19, 20, query<qvdevPowerManagementLimitationRange_t, qvdevGetPowerManagementLimitationRange>},
    {21, 21, query<qvdevPowerManagementDefaultLimitation_t, qvdevGetPowerManagementDefaultLimitation>},
    {22, 25,
     [](int dev) {
       qvdevMemoryUsageV2_t m{};
       return qvdevGetMemoryUsageV2(&m, dev);
     }},
    {26, 27, query<qvdevDDRInfo_t, qvdevGetDDRInfo>},
    {28, 28, query<qvdevComputeMode_t, qvdevGetComputeMode>},
    {29, 29, query<qvdevPcieReplayCounter_t, qvdevGetPcieReplayCounter>},
    {30, 33, query<qvdevOverTemperatureInfo_t, qvdevGetOverTemperatureInfo>},
    {34, 43, query<qvdevTemperatureInfo_t, qvdevGetTemperatureInfo>},
    {44, 45, query<qvdevDeviceUtilizationInfo_t, qvdevGetDeviceUtilizationInfo>},
    {46, 46, query<qvdevVideoCodecUtilization_t, qvdevGetVideoCodecUtilization>},
    {47, 47,
     listQuery<qvdevVideoCodecUtilization_t, qvdevGetVideoCodecUtilization,
               offsetof(qvdevVideoCodecUtilization_t, encoder_count)>},
    {48, 48, query<qvdevVideoCodecUtilization_t, qvdevGetVideoCodecUtilization>},
    {49, 49,
     listQuery<qvdevVideoCodecUtilization_t, qvdevGetVideoCodecUtilization,
               offsetof(qvdevVideoCodecUtilization_t, decoder_count)>},
    {50, 50, query<qvdevImageCodecUtilization_t, qvdevGetImageCodecUtilization>},
    {51, 51,
     listQuery<qvdevImageCodecUtilization_t, qvdevGetImageCodecUtilization,
               offsetof(qvdevImageCodecUtilization_t, count)>},
    {52, 53, [](int) { return OK; }},  // values kept since discovery
    {54, 55,
     [](int dev) {
       qvdevMemoryUsageV2_t m{};
       return qvdevGetMemoryUsageV2(&m, dev);
     }},
    {56, 61, query<qvdevMemEccCounter_t, qvdevGetMemEccCounter>},
};

TEST_F(DemoHost, EveryFieldAnswersAsItsQuery) {
  for (int dev : {kB30, kD30, kH20, kD20, kInstance}) {
    std::vector<qvdevFieldValue_t> elements(62);
    for (size_t id = 0; id < elements.size(); ++id) elements[id].fieldId = int32_t(id);
    ASSERT_EQ(qvdevDeviceGetFieldValues(dev, int(elements.size()), elements.data()), OK);
    int32_t next = 0;
    for (const FieldQuery &q : kFieldQueries) {
      ASSERT_EQ(q.first, next) << "the table covers every id once";
      const int direct = q.direct(dev);
      for (int32_t id = q.first; id <= q.last; ++id) {
        SCOPED_TRACE("field " + std::to_string(id) + " of handle " + std::to_string(dev));
        EXPECT_NE(elements[id].ret, QVDEV_ERROR_UNKNOWN) << "a reply the demo host lacks";
        EXPECT_EQ(elements[id].ret, direct);
      }
      next = q.last + 1;
    }
    EXPECT_EQ(next, 62);
  }
}

}  // namespace

namespace {

// The two demo card types that serve the die-to-die CRC counters and the ECC mode.
TEST_F(DemoHost, ThePxuH20CountsCrcErrorsAndThePxuD20ServesTheEccMode) {
  qvdevCRCInfo_t crc = versioned<qvdevCRCInfo_t>();
  EXPECT_EQ(qvdevGetCRCInfo(&crc, kH20), OK);
  EXPECT_GE(crc.die2dieCrcErrors, 1u);
  qvdevEccMode_t current = versioned<qvdevEccMode_t>(), pending = versioned<qvdevEccMode_t>();
  EXPECT_EQ(qvdevGetEccMode(&current, &pending, kD20), OK);
  EXPECT_EQ(current.mode, 1u);
  EXPECT_EQ(qvdevGetPXULinkPortNumber(kD20), 0);
}

// What a monitoring program sees of the demo host in two reads a second apart.
struct Sample {
  qvdevPCIethroughputV2_t pcie;
  qvdevPowerInfo_t power;
  qvdevTemperatureInfo_t temperature;
  qvdevDeviceUtilizationInfo_t util;
  qvdevCardHeartbeatCount_t heartbeat;
  qvdevECCInfo_t ecc;
  qvdevPXULinkCounter_t link;
  qvdevPXULinkCounterExt_t roce;
};

Sample sample(int dev) {
  Sample s{};
  s.power = versioned<qvdevPowerInfo_t>();
  s.temperature = versioned<qvdevTemperatureInfo_t>();
  s.util = versioned<qvdevDeviceUtilizationInfo_t>();
  s.heartbeat = versioned<qvdevCardHeartbeatCount_t>();
  s.ecc = versioned<qvdevECCInfo_t>();
  s.link = versioned<qvdevPXULinkCounter_t>();
  EXPECT_EQ(qvdevGetPCIethroughputV2(&s.pcie, dev), OK);
  EXPECT_EQ(qvdevGetPowerInfo(&s.power, dev), OK);
  EXPECT_EQ(qvdevGetTemperatureInfo(&s.temperature, dev), OK);
  EXPECT_EQ(qvdevGetDeviceUtilizationInfo(&s.util, dev), OK);
  EXPECT_EQ(qvdevGetCardHeartbeatCount(&s.heartbeat, dev), OK);
  EXPECT_EQ(qvdevGetECCInfo(&s.ecc, dev), OK);
  EXPECT_EQ(qvdevGetPXULinkCounter(&s.link, dev, 0), OK);
  EXPECT_EQ(qvdevGetPXULinkCounterExt(&s.roce, dev, 0), OK);
  return s;
}

TEST_F(DemoHost, ValuesMoveWithTheWallClock) {
  for (int dev : {kB30, kD30}) {
    SCOPED_TRACE(dev);
    const auto before = std::chrono::steady_clock::now();
    const Sample first = sample(dev);
    usleep(1'100'000);
    const Sample second = sample(dev);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();

    // Counters grow at steady rates: the PCIe timestamp is in microseconds (the demo
    // host moves its values every tenth of a second), the totals grow by about the
    // rate the first sample reported.
    const double seconds = double(second.pcie.timestamp - first.pcie.timestamp) / 1e6;
    EXPECT_GT(seconds, 0.9);
    EXPECT_LT(seconds, elapsed + 0.2);
    const double read_rate = double(second.pcie.pcieTotalRead - first.pcie.pcieTotalRead) / seconds;
    EXPECT_GT(read_rate, 0.5 * double(first.pcie.pcieRead));
    EXPECT_LT(read_rate, 1.5 * double(first.pcie.pcieRead));
    const double beats = double(second.heartbeat.heartbeatCount - first.heartbeat.heartbeatCount);
    EXPECT_GE(beats, 1.0);
    EXPECT_LE(beats, elapsed + 1.0) << "one a second";
    EXPECT_GT(second.link.cntr_rd_byte, first.link.cntr_rd_byte);
    EXPECT_GT(second.link.cntr_rd_pkg, first.link.cntr_rd_pkg);
    EXPECT_GT(second.roce.rxRocePkt, first.roce.rxRocePkt + 100'000) << "about a million a second";
    EXPECT_GE(second.ecc.correctedErrors, first.ecc.correctedErrors);
    // Counters of plausible size: far below a tag in the high bits.
    EXPECT_LT(second.link.err_corr, 1'000'000u);
    EXPECT_LT(second.roce.roceVerificationErrPkt, 1'000'000u);

    // Levels vary, and stay plausible.
    const bool moved = first.power.instantaneous_power != second.power.instantaneous_power ||
                       first.power.power_usage_decimal != second.power.power_usage_decimal ||
                       std::memcmp(first.util.core_util, second.util.core_util, sizeof first.util.core_util) != 0;
    EXPECT_TRUE(moved);
    EXPECT_LE(second.power.power_usage, second.power.max_power);
    EXPECT_GT(second.temperature.primary, 20);
    EXPECT_LT(second.temperature.primary, 90);
  }
}

// Each end of a link that is up names the other, and the other end is up too; the
// card's own status of a PXU-D30 port agrees with the driver's.
TEST_F(DemoHost, LinksAreUpOnBothEndsOrOnNeither) {
  std::map<uint64_t, int> by_serial;
  for (int dev = 0; dev < kDemoCards; ++dev) {
    qvdevCardSN_t sn = versioned<qvdevCardSN_t>();
    ASSERT_EQ(qvdevGetCardSN(&sn, dev), OK);
    by_serial[sn.serialNumber] = dev;
  }
  int up = 0;
  for (int dev = 0; dev < kDemoCards; ++dev) {
    for (int port = 0; port < qvdevGetPXULinkPortNumber(dev); ++port) {
      SCOPED_TRACE(std::to_string(dev) + " port " + std::to_string(port));
      qvdevPXULinkStatus_t status = versioned<qvdevPXULinkStatus_t>();
      ASSERT_EQ(qvdevGetPXULinkStatus(&status, dev, uint32_t(port)), OK);
      if (dev == kD30) {
        qvdevPXULinkStatusV2_t card{};
        ASSERT_EQ(qvdevGetPXULinkStatusV2(&card, dev, uint32_t(port)), OK);
        EXPECT_EQ(card.portState, status.state);
      }
      if (status.state != QVDEV_PXULINK_STATE_ENABLED) continue;
      ++up;
      qvdevPXULinkRemoteInfo_t remote = versioned<qvdevPXULinkRemoteInfo_t>();
      ASSERT_EQ(qvdevGetPXULinkRemoteInfo(&remote, dev, uint32_t(port)), OK);
      ASSERT_EQ(by_serial.count(remote.mc_sn), 1u);
      const int peer = by_serial[remote.mc_sn];
      qvdevPXULinkStatus_t far = versioned<qvdevPXULinkStatus_t>();
      ASSERT_EQ(qvdevGetPXULinkStatus(&far, peer, remote.port_id), OK);
      EXPECT_EQ(far.state, QVDEV_PXULINK_STATE_ENABLED);
      qvdevPXULinkRemoteInfo_t back = versioned<qvdevPXULinkRemoteInfo_t>();
      ASSERT_EQ(qvdevGetPXULinkRemoteInfo(&back, peer, remote.port_id), OK);
      qvdevCardSN_t own = versioned<qvdevCardSN_t>();
      ASSERT_EQ(qvdevGetCardSN(&own, dev), OK);
      EXPECT_EQ(back.mc_sn, own.serialNumber);
      EXPECT_EQ(back.port_id, uint32_t(port));
      qvdevUUID_t uuid = versioned<qvdevUUID_t>();
      ASSERT_EQ(qvdevGetUUID(&uuid, dev), OK);
      EXPECT_STREQ(back.uuid, uuid.uuidString);
    }
  }
  EXPECT_EQ(up, 2 * 6) << "five links between the PXU-B30 and the PXU-D30, one to the PXU-H20";
}

}  // namespace
