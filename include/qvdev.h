/* qvdev: management and monitoring interface of PXU accelerator cards. */
#ifndef QVDEV_H
#define QVDEV_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define QVDEV_API __attribute__((visibility("default")))
#else
#define QVDEV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------ */

typedef enum {
  QVDEV_SUCCESS = 0,
  QVDEV_ERROR_NO_DRIVER = 1,
  QVDEV_ERROR_LOW_DRIVER_VERSION = 2,
  QVDEV_ERROR_UNSUPPORTED_API_VERSION = 3,
  QVDEV_ERROR_UNINITIALIZED = 4,
  QVDEV_ERROR_INVALID_ARGUMENT = 5,
  QVDEV_ERROR_INVALID_DEVICE_ID = 6,
  QVDEV_ERROR_UNKNOWN = 7,
  QVDEV_ERROR_MALLOC = 8,
  QVDEV_ERROR_INSUFFICIENT_SPACE = 9,
  QVDEV_ERROR_NOT_SUPPORTED = 10,
  QVDEV_ERROR_INVALID_LINK = 11,
  QVDEV_ERROR_NO_DEVICES = 12,
  QVDEV_ERROR_NO_PERMISSION = 13,
  QVDEV_ERROR_NOT_FOUND = 14,
  QVDEV_ERROR_IN_USE = 15,
  QVDEV_ERROR_DUPLICATE = 16
} qvdevResultEnum_t;

/* Card type codes; the card-name table gives their model names. */
typedef uint32_t qvdevCardNameEnum_t;

typedef enum {
  QVDEV_XID_NO_ERROR = 0,
  QVDEV_XID_SW_NOTIFY_ERROR = 1,
  QVDEV_XID_MCU_ERROR = 2,
  QVDEV_XID_ECC_ERROR = 3,
  QVDEV_XID_RPC_ERROR = 4,
  QVDEV_XID_ILLEGAL_ACCESS_ERROR = 5,
  QVDEV_XID_CRC_ERROR = 6,
  QVDEV_XID_PXULINK_ERROR = 7,
  QVDEV_XID_HBM_ERROR = 8,
  QVDEV_XID_OVER_TEMP_ERROR = 9,
  QVDEV_XID_PREV_HALT_ERROR = 10,
  QVDEV_XID_PCIE_REPLAY_ERROR = 11,
  QVDEV_XID_HEARTBEAT_ERROR = 12,
  QVDEV_XID_PAGE_RETIREMENT_ERROR = 13,
  QVDEV_XID_FALLEN_OFF_ERROR = 14,
  QVDEV_XID_DBE_ECC_ERROR = 15,
  QVDEV_XID_PCIE_DMA_ERROR = 16,
  QVDEV_XID_STOPPED_PROCESSING_ERROR = 17,
  QVDEV_XID_SMMU_ERROR = 18,
  QVDEV_XID_PXULINK_REPLAY_ERROR = 19,
  QVDEV_XID_IPU_RESET_ERROR = 20,
  QVDEV_XID_PCIE_LINK_ERR = 21,
  QVDEV_XID_PCIE_CTX_ERR = 22,
  QVDEV_XID_NOC_BUS_ERR = 23,
  QVDEV_XID_DEV_SYS_0_ERR = 24,
  QVDEV_XID_PAGE_ADDRESS_RESOURCE_EXCEEDED_ERR = 25,
  QVDEV_XID_PAGE_RETIREMENT_RESOURCE_EXCEEDED_ERR = 26,
  XID_PXULINK_CDR_LOSS = 27,
  XID_PXULINK_FATAL_ERR_HIGH_FREQ_LOCAL_FAULT = 28,
  XID_PXULINK_FATAL_ERR_HIGH_FREQ_REMOTE_FAULT = 29,
  XID_PXULINK_FATAL_ERR_LOCAL_FAULT = 30,
  XID_PXULINK_FATAL_ERR_REMOTE_FAULT = 31
} qvdevXidEnum_t;

/* ---- Names and the last error ------------------------------------------ */

QVDEV_API const char *qvdevGetErrorString(int code);
QVDEV_API const char *qvdevGetCardNameString(int type);
QVDEV_API const char *qvdevGetXidErrorString(int xid);
QVDEV_API int qvdevGetLastError(void);

/* ---- Lifecycle and discovery ------------------------------------------- */

/* Starts the library (reference-counted): opens the driver's and the monitor's
 * nodes, registers with the monitor and discovers the devices. */
QVDEV_API int qvdevInit(int reserved);
/* Drops one start; the last one releases everything the first took. */
QVDEV_API int qvdevRelease(void);
/* Asks the driver to switch split mode on when QUORVALEN_SPLIT_ENABLE is 1. */
QVDEV_API void qvdevSpxuEnableMaybeSleep(void);

/* Discovers the devices and instances through the driver and replaces the device
 * map. The caller holds the library's API mutex. 0, 7 or 12. */
QVDEV_API int card_init(void);

/* ---- Records ------------------------------------------------------------ */

/* Identity and static card data. `version` is the record version (1 to 6) that
 * the caller sets; pad bytes are never written. */

typedef struct qvdevCardSN_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t serialNumber;
  uint64_t secondSerialNumber;
} qvdevCardSN_t;

typedef struct qvdevCardForm_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t cardForm;
} qvdevCardForm_t;

typedef struct qvdevCoreCount_t {
  uint32_t version;
  uint32_t coreCount;
} qvdevCoreCount_t;

typedef struct qvdevClusterCount_t {
  uint32_t version;
  uint32_t clusterCount;
} qvdevClusterCount_t;

typedef struct qvdevCardName_t {
  uint32_t version;
  qvdevCardNameEnum_t cardName;
} qvdevCardName_t;

typedef struct qvdevChipId_t {
  uint32_t version;
  uint8_t chipId;
  uint8_t pad0[3];
} qvdevChipId_t;

typedef struct qvdevSecuremode_t {
  uint32_t version;
  uint8_t secureMode;
  uint8_t secureInfo[32]; /* raw bytes, not a terminated text */
  uint8_t pad0[3];
} qvdevSecuremode_t;

typedef struct qvdevPCIeFirmwareVersion_t {
  uint32_t version;
  uint16_t firmwareMajor;
  uint16_t firmwareMinor;
  uint16_t firmwareBuild;
  uint8_t pad0[2];
} qvdevPCIeFirmwareVersion_t;

typedef struct qvdevPCIeInfo_t {
  uint32_t version;
  uint32_t subsystemId;
  uint32_t deviceId;
  uint16_t vendorId;
  uint16_t subsystemVendorId;
  uint32_t pciDomain;
  uint32_t pciBus;
  uint32_t pciDevice;
  uint32_t pciFunction;
  /* The sysfs slot name of the card, or "Unknown". Owned by the library and
   * valid for the life of the process. */
  const char *physicalSlot;
  uint32_t slotId;
  uint8_t pad0[4];
} qvdevPCIeInfo_t;

typedef struct qvdevDDRInfo_t {
  uint32_t version;
  uint32_t ddrInfo[3];
} qvdevDDRInfo_t;

/* No version word. */
typedef struct qvdevBAR4MemoryInfo_t {
  uint64_t bar4MemoryInfo[3];
} qvdevBAR4MemoryInfo_t;

typedef struct qvdevUUID_t {
  uint32_t version; /* also the version of the VM check made on the caller's behalf */
  char uuidString[37];
  uint8_t pad0[7];
  uint64_t linkPortValue;
} qvdevUUID_t;

typedef struct qvdevCardPartNumber_t {
  uint32_t version;
  char partNumber[32];
} qvdevCardPartNumber_t;

/* One entry of the supported-frequency list. */
typedef struct qvdevSupportedIpuFrequency_t {
  uint32_t version;
  uint32_t freq;
} qvdevSupportedIpuFrequency_t;

typedef struct qvdevVMcheck_t {
  uint32_t version;
  uint32_t vmcheck;
} qvdevVMcheck_t;

/* PCIe link data and counters. Speeds, widths, counters and the timestamp are in
 * the driver's units. */

typedef struct qvdevMaxPCIInfo_t {
  uint32_t version;
  uint32_t maxSpeed;
  uint32_t maxWidth;
} qvdevMaxPCIInfo_t;

typedef struct qvdevCurrentPCIInfo_t {
  uint32_t version;
  uint32_t currentSpeed;
  uint32_t currentWidth;
} qvdevCurrentPCIInfo_t;

typedef struct qvdevPCIethroughput_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t pcieRead;
  uint64_t pcieWrite;
} qvdevPCIethroughput_t;

/* No version word. The three totals are 0 when the driver's reply does not carry them. */
typedef struct qvdevPCIethroughputV2_t {
  uint64_t pcieRead;
  uint64_t pcieWrite;
  uint64_t pcieTotalRead;
  uint64_t pcieTotalWrite;
  uint64_t timestamp;
  uint8_t reserved[64];
} qvdevPCIethroughputV2_t;

typedef struct qvdevPcieReplayCounter_t {
  uint32_t version;
  uint32_t replayCounter; /* low 32 bits of the driver's count */
} qvdevPcieReplayCounter_t;

/* Device state, health and reset. The values are the driver's, passed on unchanged. */

typedef struct qvdevDeviceState_t {
  uint32_t version;
  uint32_t state;
} qvdevDeviceState_t;

typedef struct qvdevResetDevice_t {
  uint32_t version;
  uint32_t resetResult;
} qvdevResetDevice_t;

/* `health` and `cardState` both carry the driver's card-state byte. */
typedef struct qvdevCardHealthState_t {
  uint32_t version;
  uint32_t health;
  uint32_t cardState;
  uint32_t healthCode;
} qvdevCardHealthState_t;

typedef struct qvdevCardHeartbeatCount_t {
  uint32_t version;
  uint32_t heartbeatCount;
} qvdevCardHeartbeatCount_t;

typedef struct qvdevCodecTurbo_t {
  uint32_t version;
  uint32_t codecTurbo; /* 0 disabled, 1 enabled */
} qvdevCodecTurbo_t;

/* Versions and the device count. */

/* A device's firmware (MCU) and driver versions, or the lowest ones the library
 * supports for the record version. */
typedef struct qvdevVersionInfo_t {
  uint32_t version;
  uint32_t mcuMajor;
  uint32_t mcuMinor;
  uint32_t mcuBuild;
  uint32_t driverMajor;
  uint32_t driverMinor;
  uint32_t driverBuild;
} qvdevVersionInfo_t;

typedef struct qvdevLibVersion_t {
  uint32_t version;
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
} qvdevLibVersion_t;

/* The number of physical devices; partition instances are not counted. */
typedef struct qvdevDeviceCount_t {
  uint32_t version;
  uint32_t deviceCount;
} qvdevDeviceCount_t;

/* Device configurations and events. No version word: the driver's event reply
 * words are relayed as they came. */
typedef struct qvdevEventData_t {
  uint32_t reserved0;
  uint32_t deviceHandle;
  uint64_t data;
  uint64_t type; /* 1 << the event type of the registration */
  uint64_t auxData;
  uint8_t reserved1[72];
} qvdevEventData_t;

/* Partitioning and virtualisation: modes, masks and the VM state. */

typedef struct qvdevComputeMode_t {
  uint32_t version;
  uint32_t mode;
} qvdevComputeMode_t;

typedef struct qvdevSRIOVMode_t {
  uint32_t version;
  uint32_t mode;
} qvdevSRIOVMode_t;

typedef struct qvdevPimMode_t {
  uint32_t version;
  uint32_t mode;
} qvdevPimMode_t;

typedef struct qvdevSPXUMode_t {
  uint32_t version;
  uint32_t mode; /* 1: sPXU mode on */
} qvdevSPXUMode_t;

typedef struct qvdevPimMask_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t mask[3];
} qvdevPimMask_t;

/* Bit k: instance k + 1 of the device is a live virtual function. */
typedef struct qvdevCardVfState_t {
  uint32_t version;
  uint32_t vfState;
} qvdevCardVfState_t;

/* "--device" options for a container runtime, zero-terminated. */
typedef struct qvdevDockerParam_t {
  uint32_t version;
  char param[512];
} qvdevDockerParam_t;

/* PI instances. */

typedef struct qvdevPxuInstancePlacement_t {
  uint32_t version; /* only the first element's is read */
  uint32_t start;
  uint32_t size;
} qvdevPxuInstancePlacement_t;

typedef struct qvdevPxuInstanceProfileInfo_t {
  uint32_t version;
  uint32_t profileId;
  uint32_t profileValues[5];
  char name[64];
  uint8_t reserved0[36];
} qvdevPxuInstanceProfileInfo_t;

typedef struct qvdevPxuInstanceInfo_t {
  uint32_t version;
  uint32_t deviceHandle;
  uint32_t instanceId;
  uint32_t profileId;
  char instanceUuid[37];
  uint8_t pad0[3];
  uint32_t instanceValues[7];
  uint32_t profileValues[5];
  char profileName[100];
  char secondText[100];
  char firstText[100];
  char instanceName[100];
  uint8_t reserved0[512];
} qvdevPxuInstanceInfo_t;

/* sPXU profiles and instances. */

typedef struct qvdevSPxuProfileIdInfo_t {
  uint32_t version;
  uint32_t count;
  uint32_t profile_id[128];
} qvdevSPxuProfileIdInfo_t;

typedef struct qvdevSPxuProfileInfo_t {
  uint32_t version;
  uint32_t profile_id;
  char name[100];
  uint32_t profile_value1;
  uint32_t profile_value2;
  uint32_t quota;
  uint32_t profile_value3;
  uint8_t pad0[4];
  uint64_t quota64;
  uint64_t profile_value4;
} qvdevSPxuProfileInfo_t;

typedef struct qvdevCreateSPxuProfileInfo_t {
  uint32_t version;
  uint32_t quota;
  uint64_t quota64;
} qvdevCreateSPxuProfileInfo_t;

typedef struct qvdevUpdateSPxuInstanceQuota_t {
  uint32_t version; /* 6 or more */
  uint32_t quota;
  uint64_t quota64;
} qvdevUpdateSPxuInstanceQuota_t;

typedef struct qvdevSPxuInstanceInfo_t {
  uint32_t version;
  int32_t profile_id; /* -1: none */
  uint32_t instance_id;
  char instance_uuid[37];
  uint8_t pad0[3];
  uint32_t instance_values[4];
  char profile_name[100];
  char instance_name[100];
  uint8_t instance_data[64];
  uint8_t reserved0[36];
  uint32_t quota;
  uint32_t quota_util;
  uint64_t quota64;
  uint64_t instance_value;
  uint8_t reserved1[512];
} qvdevSPxuInstanceInfo_t;

/* Power, thermal and clocks. Values are the driver's, in its units; a `_decimal`
 * field is the decimal part of the field named before it. */

/* A field that the driver's reply stops before is 0. */
#define QVDEV_POWER_INFO_FIELDS_        \
  uint32_t version;                     \
  uint32_t power_usage;                 \
  uint32_t max_power;                   \
  uint32_t power_usage_decimal;         \
  uint32_t machine_power;               \
  uint32_t max_power_decimal;           \
  uint16_t tdp;                         \
  uint16_t instantaneous_power;         \
  uint16_t instantaneous_power_decimal; \
  uint8_t pad0[2];

typedef struct qvdevPowerInfo_t {
  QVDEV_POWER_INFO_FIELDS_
} qvdevPowerInfo_t;

/* The device's own power; `machine_power` is always 0. */
typedef struct qvdevDevicePower_t {
  QVDEV_POWER_INFO_FIELDS_
} qvdevDevicePower_t;
#undef QVDEV_POWER_INFO_FIELDS_

/* No version word. */
typedef struct qvdevPowerInfoV2_t {
  uint32_t power_usage;
  uint32_t max_power;
  uint32_t machine_power;
  uint16_t tdp;
  uint16_t instantaneous_power;
  uint16_t maxpower;
  uint8_t pad0[2];
} qvdevPowerInfoV2_t;

/* The power-cap range: from min_power_cap.min_power_cap_decimal up to
 * tdp.max_power_cap_decimal. */
typedef struct qvdevPowerManagementLimitationRange_t {
  uint32_t version;
  uint16_t min_power_cap;
  uint16_t min_power_cap_decimal;
  uint16_t tdp;
  uint16_t max_power_cap_decimal;
} qvdevPowerManagementLimitationRange_t;

typedef struct qvdevPowerManagementDefaultLimitation_t {
  uint32_t version;
  uint16_t tdp;
  uint16_t max_power_cap_decimal;
} qvdevPowerManagementDefaultLimitation_t;

/* A temperature the device does not report holds -100. Which fields a card
 * fills depends on its type. */

#define QVDEV_TEMPERATURE_FIELDS_ \
  uint32_t version;               \
  int32_t primary;                \
  int32_t group[20];              \
  int32_t memory_die[8];          \
  int32_t other[7];               \
  uint8_t reserved0[4];

typedef struct qvdevTemperatureInfo_t {
  QVDEV_TEMPERATURE_FIELDS_
} qvdevTemperatureInfo_t;

typedef struct qvdevDeviceTemperature_t {
  QVDEV_TEMPERATURE_FIELDS_
} qvdevDeviceTemperature_t;
#undef QVDEV_TEMPERATURE_FIELDS_

typedef struct qvdevFanSpeedInfo_t {
  uint32_t version;
  uint32_t fan_speed;
  uint32_t fan_count; /* entries of fan_speeds that are not 0 */
  int32_t fan_speeds[28];
} qvdevFanSpeedInfo_t;

/* No version word. Tenths of the driver's unit in entries 0, 1 and 3; 0xFFFF
 * marks an entry without a value. */
typedef struct qvdevVoltageInfo_t {
  uint16_t voltage[20];
} qvdevVoltageInfo_t;

/* No version word; -1 marks a value the device does not report. */
typedef struct qvdevCurrentInfo_t {
  int32_t ipuCoreCurrent;
  int32_t socCurrent;
  int32_t hbmCurrent;
  int32_t reserved[16];
} qvdevCurrentInfo_t;

typedef struct qvdevMemoryDieCount_t {
  uint32_t version;
  uint32_t die_count;
} qvdevMemoryDieCount_t;

typedef struct qvdevOverTemperatureInfo_t {
  uint32_t version;
  uint32_t over_temp_poweroff_times;
  uint32_t over_temp_underclock_times;
  int16_t over_temp_poweroff_temp;
  int16_t over_temp_underclock_temp;
} qvdevOverTemperatureInfo_t;

typedef enum {
  QVDEV_PERF_LIMIT_TDP = 0,
  QVDEV_PERF_LIMIT_POWER_CAPPING = 1,
  QVDEV_PERF_LIMIT_FREQ_LIMIT = 2,
  QVDEV_PERF_LIMIT_FREQ_LOCK = 3,
  QVDEV_PERF_LIMIT_POWER_BRAKE = 4,
  QVDEV_PERF_LIMIT_OVERTEMP_UNDERCLOCKING = 5
} qvdevPerfLimitEnum_t;

typedef struct qvdevPerformanceThrottleReason_t {
  uint32_t version;
  uint32_t value[6]; /* indexed by qvdevPerfLimitEnum_t */
} qvdevPerformanceThrottleReason_t;

/* One 64-bit value as the driver's bytes, unaligned. */
typedef struct qvdevAdjustFrequencyInfo_t {
  uint32_t version;
  uint8_t adjust_frequency[8];
} qvdevAdjustFrequencyInfo_t;

typedef struct qvdevFrequencyInfo_t {
  uint32_t version;
  uint32_t ipu_freq;
  uint32_t ddr_freq;
  uint8_t ipu_overtemp_dfs_flag;
  uint8_t ipu_fast_dfs_flag;
  uint16_t freq_count;    /* valid entries of freq_list */
  uint16_t freq_list[20]; /* entries past freq_count are left as the caller had them */
  uint32_t aux_freq;
  uint32_t min_ipu_freq;
  uint32_t max_ipu_freq;
} qvdevFrequencyInfo_t;

typedef struct qvdevPXUFrequencyRange_t {
  uint32_t version;
  uint32_t min_ipu_freq;
  uint32_t max_ipu_freq;
} qvdevPXUFrequencyRange_t;

typedef struct qvdevPXUFrequencyStatus_t {
  uint32_t version;
  uint8_t lock_status;
  uint8_t pad0[3];
} qvdevPXUFrequencyStatus_t;

/* Utilisation of cores, the device CPU and codecs, as the driver reports it. */

typedef struct qvdevDeviceUtilizationInfo_t {
  uint32_t version;
  uint32_t chip_util;
  uint32_t core_util[80];
} qvdevDeviceUtilizationInfo_t;

typedef struct qvdevTinyCoreUtilization_t {
  uint32_t version;
  uint32_t tinycore_num; /* as reported, also above 10 */
  uint32_t tinycore_util[10];
} qvdevTinyCoreUtilization_t;

typedef struct qvdevDeviceCPUUtilization_t {
  uint32_t version;
  uint16_t chip_util;
  uint8_t core_num;
  uint8_t core_util[80];
  uint8_t pad0;
} qvdevDeviceCPUUtilization_t;

/* core_detail[i]: the driver's 7-byte entry of CPU core i, then 57 zero bytes. */
typedef struct qvdevDeviceCPUUtilizationV2_t {
  uint32_t version;
  uint16_t chip_util;
  uint8_t core_num;
  uint8_t core_util[32];
  uint8_t core_detail[32][64];
  uint8_t pad0;
} qvdevDeviceCPUUtilizationV2_t;

typedef struct qvdevDeviceCPUSamplingInterval_t {
  uint32_t version;
  uint32_t timer; /* the driver's unit; a set takes 10 to 10000 */
} qvdevDeviceCPUSamplingInterval_t;

#define QVDEV_CODEC_UTILIZATION_FIELDS_ \
  uint32_t version;                     \
  uint32_t count;                       \
  uint32_t codec_util[20]; /* percent, at most 100 */

typedef struct qvdevImageCodecUtilization_t {
  QVDEV_CODEC_UTILIZATION_FIELDS_
} qvdevImageCodecUtilization_t;

typedef struct qvdevScalerUtilization_t {
  QVDEV_CODEC_UTILIZATION_FIELDS_
} qvdevScalerUtilization_t;

typedef struct qvdevVideoCodecUtilization_t {
  QVDEV_CODEC_UTILIZATION_FIELDS_
  uint32_t encoder_count;
  uint32_t encoder_util[20];
  uint32_t decoder_count;
  uint32_t decoder_util[20];
} qvdevVideoCodecUtilization_t;
#undef QVDEV_CODEC_UTILIZATION_FIELDS_

/* Process lists: arrays of these, the version word read from the first element. */

typedef struct qvdevProcessInfo_t {
  uint32_t version;
  uint32_t pid;
  uint64_t phy_memused;
  uint64_t virt_memused;
} qvdevProcessInfo_t;

typedef struct qvdevProcessUtilization_t {
  uint32_t version;
  uint32_t pid;
  uint32_t util;
  uint32_t ext_util[3];
  uint32_t mem_util; /* percent of the device's physical memory */
} qvdevProcessUtilization_t;

/* Peak operations per clock cycle and core. */

typedef enum {
  QVDEV_PEAK_INT4_TENSOR_PER_CYCLE_PER_CORE = 0,
  QVDEV_PEAK_INT8_TENSOR_PER_CYCLE_PER_CORE = 1,
  QVDEV_PEAK_INT16_TENSOR_PER_CYCLE_PER_CORE = 2,
  QVDEV_PEAK_FP16_TENSOR_PER_CYCLE_PER_CORE = 3,
  QVDEV_PEAK_BF16_TENSOR_PER_CYCLE_PER_CORE = 4,
  QVDEV_PEAK_FP32_TENSOR_PER_CYCLE_PER_CORE = 5,
  QVDEV_PEAK_FP16_VECTOR_PER_CYCLE_PER_CORE_SIMD = 6,
  QVDEV_PEAK_BF16_VECTOR_PER_CYCLE_PER_CORE_SIMD = 7,
  QVDEV_PEAK_FP32_VECTOR_PER_CYCLE_PER_CORE_SIMD = 8,
  QVDEV_PEAK_INT8_VECTOR_PER_CYCLE_PER_CORE_SIMD = 9,
  QVDEV_PEAK_INT16_VECTOR_PER_CYCLE_PER_CORE_SIMD = 10
} qvdevPeakEnum_t;

typedef struct qvdevDeviceMaxPerformance_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t peak_value[11]; /* indexed by qvdevPeakEnum_t */
} qvdevDeviceMaxPerformance_t;

/* Chassis data. Every text is zero-terminated; list entries are packed from the
 * start, empty ones dropped. */

typedef struct qvdevChassisList1Entry_t {
  char field1[21];
  char field2[17];
  char field3[9];
  char field4[9];
} qvdevChassisList1Entry_t;

typedef struct qvdevChassisList2Entry_t {
  char field1[25];
  char field2[17];
  char field3[5];
  char field4[9];
} qvdevChassisList2Entry_t;

typedef struct qvdevChassisList3Entry_t {
  char field1[17];
  char field2[17];
  char field3[17];
  char field4[17];
} qvdevChassisList3Entry_t;

#define QVDEV_CHASSIS_FIELDS_                                                 \
  uint32_t version;                                                           \
  uint8_t pad0[4];                                                            \
  uint64_t chassis_sn;                                                        \
  char chassis_date[12]; /* "%Y-%m-%d", local time */                         \
  char chassis_text1[13];                                                     \
  char chassis_text2[17];                                                     \
  uint8_t list1_num;                                                          \
  qvdevChassisList1Entry_t list1[8];                                          \
  uint8_t list2_num;                                                          \
  qvdevChassisList2Entry_t list2[8];                                          \
  uint8_t list3_num;                                                          \
  qvdevChassisList3Entry_t list3[6];                                          \
  uint8_t ip_version; /* 4 or 6; any other value leaves ip_addr empty */      \
  char ip_addr[40];

typedef struct qvdevChassisInfo_t {
  QVDEV_CHASSIS_FIELDS_
  uint8_t pad1[2];
} qvdevChassisInfo_t;

typedef struct qvdevChassisInfoV2_t {
  QVDEV_CHASSIS_FIELDS_
  char card_ext_text[32]; /* the card's own text */
  uint8_t pad1[2];
  uint8_t reserved0[128];
} qvdevChassisInfoV2_t;
#undef QVDEV_CHASSIS_FIELDS_

/* ---- Device queries and controls ---------------------------------------- */

/* Versions and the device count. The library version and, for record versions 1
 * to 4, the lowest supported driver version need no qvdevInit. */
QVDEV_API int qvdevGetLibVersion(qvdevLibVersion_t *version);
QVDEV_API int qvdevGetLowestSupportDriverVersion(qvdevVersionInfo_t *info);
/* 2 when the first device's driver is older than the lowest supported one; the
 * count is written all the same. */
QVDEV_API int qvdevGetDeviceCount(qvdevDeviceCount_t *count);
QVDEV_API int qvdevGetVersionInfo(qvdevVersionInfo_t *info, int dev);
/* Asks the monitor service; no initialisation check, nothing stored as last error. */
QVDEV_API int qvdevInternalGetVersionInfoInit(qvdevVersionInfo_t *info, int dev);

/* Handle lookups. Texts are compared whole: the serial number as twelve or more
 * hexadecimal digits, the PCI address as "dddd:bb:dd.f" (both in either case),
 * the UUID as qvdevGetUUID gives it (lower case). */
QVDEV_API int qvdevGetDeviceHandleByIndex(int index, int *handle);
/* A serial number that no device has gives 14, not stored as last error. */
QVDEV_API int qvdevGetDeviceHandleBySerial(const char *serial, int *handle);
QVDEV_API int qvdevGetDeviceHandleByPciBusId(const char *pciBusId, int *handle);
QVDEV_API int qvdevGetDevIDBySlotId(int slotId, int *handle);
QVDEV_API int qvdevGetDeviceHandleByUUID(const char *uuid, int *handle);
/* The last device whose node path is the name; 6 when none is. */
QVDEV_API int qvdevGetDeviceNoByNodeName(const char *nodeName, int *handle, int *driverId);
/* The device's model name, or "NULL". The text belongs to the library and stays
 * valid until the devices are discovered again or the library is released. */
QVDEV_API char *qvdevGetCardNameStringByDevId(int handle);

/* Identity and static card data. */
QVDEV_API int qvdevGetCardSN(qvdevCardSN_t *info, int dev);
QVDEV_API int qvdevInternalGetCardForm(qvdevCardForm_t *info, int dev);
QVDEV_API int qvdevGetCoreCount(qvdevCoreCount_t *info, int dev);
QVDEV_API int qvdevGetClusterCount(qvdevClusterCount_t *info, int dev);
QVDEV_API int qvdevGetCardName(qvdevCardName_t *info, int dev);
QVDEV_API int qvdevGetSubBuildVersion(uint16_t *value, int dev);
QVDEV_API int qvdevInternalGetDieCount(uint8_t *count, int dev);
QVDEV_API int qvdevGetChipId(qvdevChipId_t *info, int dev);
QVDEV_API int qvdevInternalGetSecuremode(qvdevSecuremode_t *info, int dev);
QVDEV_API int qvdevGetPCIeFirmwareVersion(qvdevPCIeFirmwareVersion_t *info, int dev);
QVDEV_API int qvdevGetPCIeInfo(qvdevPCIeInfo_t *info, int dev);
QVDEV_API int qvdevGetDDRInfo(qvdevDDRInfo_t *info, int dev);
QVDEV_API int qvdevGetComputeCapability(int *major, int *minor, int dev);
QVDEV_API int qvdevGetBAR4MemoryInfo(qvdevBAR4MemoryInfo_t *info, int dev);
QVDEV_API int qvdevGetUUID(qvdevUUID_t *info, int dev);
QVDEV_API int qvdevGetCardPartNumber(qvdevCardPartNumber_t *info, int dev);

/* PCIe link data and counters. The maximum link is refused (10) for edge cards and
 * instances; qvdevInternalGetPCIInfo tests no record version and leaves the last
 * error alone but for the refusals of edge cards. */
QVDEV_API int qvdevGetMaxPCIInfo(qvdevMaxPCIInfo_t *info, int dev);
QVDEV_API int qvdevInternalGetPCIInfo(qvdevMaxPCIInfo_t *info, int dev);
QVDEV_API int qvdevGetCurrentPCIInfo(qvdevCurrentPCIInfo_t *info, int dev);
QVDEV_API int qvdevGetPCIethroughput(qvdevPCIethroughput_t *info, int dev);
QVDEV_API int qvdevGetPCIethroughputV2(qvdevPCIethroughputV2_t *info, int dev);
QVDEV_API int qvdevGetPcieReplayCounter(qvdevPcieReplayCounter_t *info, int dev);

/* Device state, health and reset. A reset is only forwarded to the driver: the
 * library neither waits for the device nor discovers it again. */
QVDEV_API int qvdevGetDeviceState(qvdevDeviceState_t *info, int dev);
QVDEV_API int qvdevResetDevice(qvdevResetDevice_t *info, int dev);
QVDEV_API int qvdevGetCardHealthState(qvdevCardHealthState_t *info, int dev);
/* Tests no record version and leaves the last error alone. */
QVDEV_API int qvdevInternalGetCardHealthState(qvdevCardHealthState_t *info, int dev);
QVDEV_API int qvdevGetCardHeartbeatCount(qvdevCardHeartbeatCount_t *info, int dev);
QVDEV_API int qvdevGetCodecTurbo(qvdevCodecTurbo_t *info, int dev);

/* Returns 1 when the device is of an edge card type, else 0 (no result code). */
QVDEV_API int qvdevInternalCheckIsEdge(int dev);

/* Internal operations that this card family does not support: each answers 10
 * once its checks pass. */
QVDEV_API int qvdevInternalGetMode(void *info, int dev);
QVDEV_API int qvdevInternalGetLocalMemory(void *info, int dev);
QVDEV_API int qvdevInternalSetLocalMemory(void *info, int dev);
QVDEV_API int qvdevInternalGetBandwidthInfo(void *info, int dev);
QVDEV_API int qvdevInternalSetBandwidth(void *info, int dev);
QVDEV_API int qvdevInternalSetMode(void *info, int dev);

/* The version word is that of the first list entry. */
QVDEV_API int qvdevGetSupportedIpuFrequency(uint32_t *count, qvdevSupportedIpuFrequency_t *list, int dev);

/* Device configurations: numbered values whose meaning is the driver's. */
QVDEV_API int qvdevDeviceSetConfigs(uint64_t value, uint32_t configId, int dev);
QVDEV_API int qvdevDeviceGetConfigs(uint64_t *value, uint32_t configId, int dev);
QVDEV_API int qvdevDeviceActiveConfigs(int dev);
QVDEV_API int qvdevDeviceResetConfigs(int dev);

/* Partitioning and virtualisation: modes, masks, VM state, profiles, the saved
 * configuration and container parameters. */
QVDEV_API int qvdevGetComputeMode(qvdevComputeMode_t *mode, int dev);
QVDEV_API int qvdevGetPimMode(qvdevPimMode_t *mode, int dev);
QVDEV_API int qvdevSetPimMode(qvdevPimMode_t *mode, int dev);
QVDEV_API int qvdevGetSPXUMode(qvdevSPXUMode_t *mode, int dev);
QVDEV_API int qvdevSetSPXUMode(qvdevSPXUMode_t *mode, int dev);
QVDEV_API int qvdevGetSRIOVMode(qvdevSRIOVMode_t *mode, int dev);
QVDEV_API int qvdevSetSRIOVMode(qvdevSRIOVMode_t *mode, int dev);
QVDEV_API int qvdevInternalGetPimMask(qvdevPimMask_t *mask, int dev);
QVDEV_API int qvdevGetCardVfState(qvdevCardVfState_t *state, int dev);
/* The two internal VM queries test no record version and leave the last error alone. */
QVDEV_API int qvdevInternalGetCardVMnum(qvdevCardVfState_t *state, int dev);
QVDEV_API int qvdevInternalGetVMcheck(qvdevVMcheck_t *check, int dev);
QVDEV_API int qvdevGetDockerParam(qvdevDockerParam_t *param, int dev);
QVDEV_API int qvdevRestoreVpxu(int dev);
QVDEV_API int qvdevGetSPxuProfileIdInfo(qvdevSPxuProfileIdInfo_t *ids, int dev);
QVDEV_API int qvdevGetSPxuProfileInfo(qvdevSPxuProfileInfo_t *profile, int profileId, int dev);
QVDEV_API int qvdevCreateSPxuProfileInfo(qvdevCreateSPxuProfileInfo_t *profile, int *profileId, int dev);
QVDEV_API int qvdevDestroySPxuProfileInfo(int profileId, int dev);
QVDEV_API int qvdevGetSPxuInstanceInfo(qvdevSPxuInstanceInfo_t *info, int dev);
/* The version word is that of the first array element. */
QVDEV_API int qvdevGetAllSPxuInstanceInfo(int *count, qvdevSPxuInstanceInfo_t *infos, int dev);
QVDEV_API int qvdevUpdateSPxuInstanceQuotaByInstanceName(int dev, const char *instanceName,
                                                         qvdevUpdateSPxuInstanceQuota_t *quota);

/* Instances of a device. An instance name may be null (no name). */
QVDEV_API int qvdevCreatePxuInstanceByProfileId(int *instanceHandle, int profileId, int dev, const char *instanceName);
QVDEV_API int qvdevCreatePxuInstanceByProfileName(int *instanceHandle, const char *profileName, int dev,
                                                  const char *instanceName);
QVDEV_API int qvdevCreatePxuInstanceByProfileIdWithPlacement(qvdevPxuInstancePlacement_t *placement,
                                                             int *instanceHandle, int profileId, int dev,
                                                             const char *instanceName);
QVDEV_API int qvdevCreatePxuInstanceByProfileNameWithPlacement(qvdevPxuInstancePlacement_t *placement,
                                                               int *instanceHandle, const char *profileName, int dev,
                                                               const char *instanceName);
QVDEV_API int qvdevDestroyPxuInstanceByInstanceName(int dev, const char *instanceName);
QVDEV_API int qvdevGetPxuInstanceByIndex(int *instanceHandle, int index, int dev);
QVDEV_API int qvdevGetPxuInstance(int *instanceHandles, int *count, int profileId, int dev);
QVDEV_API int qvdevGetPxuInstanceById(int *instanceHandle, int instanceId, int dev);
QVDEV_API int qvdevGetPxuInstanceProfileInfo(qvdevPxuInstanceProfileInfo_t *profile, int profileId, int dev);
QVDEV_API int qvdevGetPxuInstancePossiblePlacements(int *count, qvdevPxuInstancePlacement_t *placements, int profileId,
                                                    int dev);
QVDEV_API int qvdevGetPxuInstanceRemainingCapacity(int *capacity, int profileId, int dev);
QVDEV_API int qvdevGetMaxPxuInstanceCount(int *maxCount, int profileId, int dev);
QVDEV_API int qvdevGetAllPxuInstanceInfo(int *count, qvdevPxuInstanceInfo_t *infos, int dev);
QVDEV_API int qvdevCreateSPxuInstanceByProfileId(int *instanceHandle, int profileId, int dev, const char *instanceName);
QVDEV_API int qvdevCreateSPxuInstanceByProfileName(int *instanceHandle, const char *profileName, int dev,
                                                   const char *instanceName);
QVDEV_API int qvdevDestroySPxuInstanceByInstanceName(int dev, const char *instanceName);

/* Exports addressed by an instance handle: only its low byte (the device) is
 * checked; whether the instance exists is the operation's to find out. */
QVDEV_API int qvdevDestroyPxuInstanceByHandle(int instanceHandle);
QVDEV_API int qvdevDestroySPxuInstanceByHandle(int instanceHandle);
QVDEV_API int qvdevGetDeviceHandleFromPxuInstanceHandle(int *devHandle, int instanceHandle);
QVDEV_API int qvdevGetPxuInstanceInfo(qvdevPxuInstanceInfo_t *info, int instanceHandle);
QVDEV_API int qvdevGetPxuInstanceId(int *instanceId, int instanceHandle);
QVDEV_API int qvdevUpdateSPxuInstanceQuotaByHandle(int instanceHandle, qvdevUpdateSPxuInstanceQuota_t *quota);

/* Power, thermal, throttle and clocks. Every reader asks the driver afresh.
 * qvdevGetPowerInfoV2, qvdevGetVoltageInfo and qvdevGetCurrentInfo have records
 * without a version word. */
QVDEV_API int qvdevGetPowerInfo(qvdevPowerInfo_t *info, int dev);
QVDEV_API int qvdevGetPowerInfoV2(qvdevPowerInfoV2_t *info, int dev);
QVDEV_API int qvdevGetDevicePower(qvdevDevicePower_t *info, int dev);
/* 10 for an instance, or when the driver does not report the range (the record
 * is then left as it was). */
QVDEV_API int qvdevInternalGetPowerCapRange(qvdevPowerManagementLimitationRange_t *range, int dev);
/* The power-cap range. The fields behind the version word are written whatever
 * the result: 0 after a failure. */
QVDEV_API int qvdevGetPowerManagementLimit(qvdevPowerManagementLimitationRange_t *limit, int dev);
/* The same as qvdevGetPowerManagementLimit. */
QVDEV_API int qvdevGetPowerManagementLimitationRange(qvdevPowerManagementLimitationRange_t *range, int dev);
/* The upper end of the power-cap range; only the four bytes behind the version
 * word are written, whatever the result (0 after a failure). */
QVDEV_API int qvdevGetPowerManagementDefaultLimitation(qvdevPowerManagementDefaultLimitation_t *limit, int dev);
/* Temperatures the card does not report hold -100, also after a failure. */
QVDEV_API int qvdevGetTemperatureInfo(qvdevTemperatureInfo_t *info, int dev);
QVDEV_API int qvdevGetDeviceTemperature(qvdevDeviceTemperature_t *info, int dev);
QVDEV_API int qvdevGetFanSpeedInfo(qvdevFanSpeedInfo_t *info, int dev);
/* The record is preset (0xFFFF) before any check; 10 for an instance or a driver
 * that does not report voltages. */
QVDEV_API int qvdevGetVoltageInfo(qvdevVoltageInfo_t *info, int dev);
/* The record is preset (-1) before any check; 10 for an instance or a driver that
 * does not report currents. */
QVDEV_API int qvdevGetCurrentInfo(qvdevCurrentInfo_t *info, int dev);
/* Card types 20 and 21 only (10 otherwise). */
QVDEV_API int qvdevGetMemoryDieCount(qvdevMemoryDieCount_t *count, int dev);
/* Over-temperature counters and throttle reasons: card types 26, 27, 30 and 31
 * only, not on an instance (10 otherwise, also when the driver's reply is short). */
QVDEV_API int qvdevGetOverTemperatureInfo(qvdevOverTemperatureInfo_t *info, int dev);
QVDEV_API int qvdevGetPerformanceThrottleReason(qvdevPerformanceThrottleReason_t *reason, int dev);
/* Card types 26, 27, 30 and 31 only. 0 with the record left as it was when the
 * driver's reply stops before the value. */
QVDEV_API int qvdevGetAdjustFrequencyInfo(qvdevAdjustFrequencyInfo_t *info, int dev);
/* Not on an instance; types 29 and 32 answer 10 unless
 * QVDEV_DEBUG_SKIP_FREQUENCY_CHECK is set. The frequency list is filled on types
 * 26, 27, 30 and 31 only; a failure of its request is returned with the clocks
 * already written. */
QVDEV_API int qvdevGetFrequencyInfo(qvdevFrequencyInfo_t *info, int dev);
/* Not on an instance, nor on types 29 and 32. */
QVDEV_API int qvdevInternalGetPXUFrequencyRange(qvdevPXUFrequencyRange_t *range, int dev);
/* Tests no record version. */
QVDEV_API int qvdevGetPXUFrequencyStatus(qvdevPXUFrequencyStatus_t *status, int dev);
QVDEV_API int qvdevUnlockPXUFrequency(int dev);
/* Clock type 0 only: any other gives 5, after the driver has been asked. Card
 * types 23, 24, 26, 27, 30 and 31, not on an instance. */
QVDEV_API int qvdevGetApplicationsClock(uint32_t clockType, uint32_t *clock, int dev);

/* Peak performance, compute mode, chassis data. */
QVDEV_API int qvdevGetDeviceMaxPerformance(qvdevDeviceMaxPerformance_t *perf, int dev);
QVDEV_API int qvdevSetComputeMode(qvdevComputeMode_t *mode, int dev);
QVDEV_API int qvdevGetChassisInfo(qvdevChassisInfo_t *info, int dev);
QVDEV_API int qvdevGetChassisInfoV2(qvdevChassisInfoV2_t *info, int dev);

/* Utilisation of cores, codecs and the device CPU. */
QVDEV_API int qvdevGetDeviceUtilizationInfo(qvdevDeviceUtilizationInfo_t *util, int dev);
QVDEV_API int qvdevGetTinyCoreUtilization(qvdevTinyCoreUtilization_t *util, int dev);
QVDEV_API int qvdevGetVideoCodecUtilization(qvdevVideoCodecUtilization_t *util, int dev);
QVDEV_API int qvdevGetImageCodecUtilization(qvdevImageCodecUtilization_t *util, int dev);
QVDEV_API int qvdevGetScalerUtilization(qvdevScalerUtilization_t *util, int dev);
QVDEV_API int qvdevGetDeviceCPUUtilization(qvdevDeviceCPUUtilization_t *util, int dev);
QVDEV_API int qvdevGetDeviceCPUUtilizationV2(qvdevDeviceCPUUtilizationV2_t *util, int dev);
QVDEV_API int qvdevGetDeviceCPUSamplingInterval(qvdevDeviceCPUSamplingInterval_t *interval, int dev);
QVDEV_API int qvdevSetDeviceCPUSamplingInterval(qvdevDeviceCPUSamplingInterval_t *interval, int dev);

/* Process lists. *count is the room of the array in, the number of processes the
 * driver reports out (9 when that is more than the room). The version word is the
 * first element's; qvdevGetProcessInfo tests it before the handle. */
QVDEV_API int qvdevGetProcessInfo(uint32_t *count, qvdevProcessInfo_t *infos, int dev);
QVDEV_API int qvdevGetProcessUtilization(uint32_t *count, qvdevProcessUtilization_t *utils, int dev);

/* ---- PCI topology ------------------------------------------------------- */

typedef struct qvdevCapabilityNode_t {
  struct qvdevCapabilityNode_t *next;
  uint8_t id;
  uint8_t pad0;
  uint16_t value;
  uint8_t pad1[4];
} qvdevCapabilityNode_t;

/* The first 128 bytes are the public part; card_sn is read only by the library. */
typedef struct qvdevTopologyNode_t {
  uint32_t type;
  uint32_t domain;
  uint32_t bus;
  uint32_t device;
  uint32_t function;
  uint32_t subsystem_id;
  uint32_t device_id;
  uint32_t vendor_id;
  uint32_t subsystem_vendor;
  uint8_t pad0[4];
  char *name;
  uint32_t class_id;
  uint8_t pad1[4];
  const char *class_name;
  qvdevCapabilityNode_t *capabilities;
  struct qvdevTopologyNode_t *parent;
  struct qvdevTopologyNode_t *prev;
  struct qvdevTopologyNode_t *next;
  struct qvdevTopologyNode_t *first_child;
  uint32_t link_cap;
  uint32_t is_bridge;
  uint32_t reserved_flag;
  uint8_t primary_bus;
  uint8_t secondary_bus;
  uint8_t subordinate_bus;
  uint8_t pad2;
  int32_t acs_state;
  uint8_t pad3[4];
  uint64_t card_sn;
} qvdevTopologyNode_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <vector>
/* Appends the instance handles of a device, in handle order, to the caller's
 * array; an instance handle has none. */
extern "C" QVDEV_API int qvdevInternalGetInstanceHandle(std::vector<int> *handles, int handle);
#endif

#ifdef __cplusplus
#define QVDEV_RECORD_SIZE(type, size) static_assert(sizeof(type) == (size), #type " layout")
#else
#define QVDEV_RECORD_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " layout")
#endif
QVDEV_RECORD_SIZE(qvdevCapabilityNode_t, 16);
QVDEV_RECORD_SIZE(qvdevTopologyNode_t, 136);
QVDEV_RECORD_SIZE(qvdevCardSN_t, 24);
QVDEV_RECORD_SIZE(qvdevCardForm_t, 16);
QVDEV_RECORD_SIZE(qvdevCoreCount_t, 8);
QVDEV_RECORD_SIZE(qvdevClusterCount_t, 8);
QVDEV_RECORD_SIZE(qvdevCardName_t, 8);
QVDEV_RECORD_SIZE(qvdevChipId_t, 8);
QVDEV_RECORD_SIZE(qvdevSecuremode_t, 40);
QVDEV_RECORD_SIZE(qvdevPCIeFirmwareVersion_t, 12);
QVDEV_RECORD_SIZE(qvdevPCIeInfo_t, 48);
QVDEV_RECORD_SIZE(qvdevDDRInfo_t, 16);
QVDEV_RECORD_SIZE(qvdevBAR4MemoryInfo_t, 24);
QVDEV_RECORD_SIZE(qvdevUUID_t, 56);
QVDEV_RECORD_SIZE(qvdevCardPartNumber_t, 36);
QVDEV_RECORD_SIZE(qvdevSupportedIpuFrequency_t, 8);
QVDEV_RECORD_SIZE(qvdevVMcheck_t, 8);
QVDEV_RECORD_SIZE(qvdevMaxPCIInfo_t, 12);
QVDEV_RECORD_SIZE(qvdevCurrentPCIInfo_t, 12);
QVDEV_RECORD_SIZE(qvdevPCIethroughput_t, 24);
QVDEV_RECORD_SIZE(qvdevPCIethroughputV2_t, 104);
QVDEV_RECORD_SIZE(qvdevPcieReplayCounter_t, 8);
QVDEV_RECORD_SIZE(qvdevDeviceState_t, 8);
QVDEV_RECORD_SIZE(qvdevResetDevice_t, 8);
QVDEV_RECORD_SIZE(qvdevCardHealthState_t, 16);
QVDEV_RECORD_SIZE(qvdevCardHeartbeatCount_t, 8);
QVDEV_RECORD_SIZE(qvdevCodecTurbo_t, 8);
QVDEV_RECORD_SIZE(qvdevVersionInfo_t, 28);
QVDEV_RECORD_SIZE(qvdevLibVersion_t, 16);
QVDEV_RECORD_SIZE(qvdevDeviceCount_t, 8);
QVDEV_RECORD_SIZE(qvdevEventData_t, 104);
QVDEV_RECORD_SIZE(qvdevComputeMode_t, 8);
QVDEV_RECORD_SIZE(qvdevSRIOVMode_t, 8);
QVDEV_RECORD_SIZE(qvdevPimMode_t, 8);
QVDEV_RECORD_SIZE(qvdevSPXUMode_t, 8);
QVDEV_RECORD_SIZE(qvdevPimMask_t, 32);
QVDEV_RECORD_SIZE(qvdevCardVfState_t, 8);
QVDEV_RECORD_SIZE(qvdevDockerParam_t, 516);
QVDEV_RECORD_SIZE(qvdevPxuInstancePlacement_t, 12);
QVDEV_RECORD_SIZE(qvdevPxuInstanceProfileInfo_t, 128);
QVDEV_RECORD_SIZE(qvdevPxuInstanceInfo_t, 1016);
QVDEV_RECORD_SIZE(qvdevSPxuProfileIdInfo_t, 520);
QVDEV_RECORD_SIZE(qvdevSPxuProfileInfo_t, 144);
QVDEV_RECORD_SIZE(qvdevCreateSPxuProfileInfo_t, 16);
QVDEV_RECORD_SIZE(qvdevUpdateSPxuInstanceQuota_t, 16);
QVDEV_RECORD_SIZE(qvdevSPxuInstanceInfo_t, 904);

QVDEV_RECORD_SIZE(qvdevPowerInfo_t, 32);
QVDEV_RECORD_SIZE(qvdevDevicePower_t, 32);
QVDEV_RECORD_SIZE(qvdevPowerInfoV2_t, 20);
QVDEV_RECORD_SIZE(qvdevPowerManagementLimitationRange_t, 12);
QVDEV_RECORD_SIZE(qvdevPowerManagementDefaultLimitation_t, 8);
QVDEV_RECORD_SIZE(qvdevTemperatureInfo_t, 152);
QVDEV_RECORD_SIZE(qvdevDeviceTemperature_t, 152);
QVDEV_RECORD_SIZE(qvdevFanSpeedInfo_t, 124);
QVDEV_RECORD_SIZE(qvdevVoltageInfo_t, 40);
QVDEV_RECORD_SIZE(qvdevCurrentInfo_t, 76);
QVDEV_RECORD_SIZE(qvdevMemoryDieCount_t, 8);
QVDEV_RECORD_SIZE(qvdevOverTemperatureInfo_t, 16);
QVDEV_RECORD_SIZE(qvdevPerformanceThrottleReason_t, 28);
QVDEV_RECORD_SIZE(qvdevAdjustFrequencyInfo_t, 12);
QVDEV_RECORD_SIZE(qvdevFrequencyInfo_t, 68);
QVDEV_RECORD_SIZE(qvdevPXUFrequencyRange_t, 12);
QVDEV_RECORD_SIZE(qvdevPXUFrequencyStatus_t, 8);
QVDEV_RECORD_SIZE(qvdevDeviceUtilizationInfo_t, 328);
QVDEV_RECORD_SIZE(qvdevTinyCoreUtilization_t, 48);
QVDEV_RECORD_SIZE(qvdevDeviceCPUUtilization_t, 88);
QVDEV_RECORD_SIZE(qvdevDeviceCPUUtilizationV2_t, 2088);
QVDEV_RECORD_SIZE(qvdevDeviceCPUSamplingInterval_t, 8);
QVDEV_RECORD_SIZE(qvdevImageCodecUtilization_t, 88);
QVDEV_RECORD_SIZE(qvdevScalerUtilization_t, 88);
QVDEV_RECORD_SIZE(qvdevVideoCodecUtilization_t, 256);
QVDEV_RECORD_SIZE(qvdevProcessInfo_t, 24);
QVDEV_RECORD_SIZE(qvdevProcessUtilization_t, 28);
QVDEV_RECORD_SIZE(qvdevDeviceMaxPerformance_t, 96);
QVDEV_RECORD_SIZE(qvdevChassisList1Entry_t, 56);
QVDEV_RECORD_SIZE(qvdevChassisList2Entry_t, 56);
QVDEV_RECORD_SIZE(qvdevChassisList3Entry_t, 68);
QVDEV_RECORD_SIZE(qvdevChassisInfo_t, 1408);
QVDEV_RECORD_SIZE(qvdevChassisInfoV2_t, 1568);

#endif /* QVDEV_H */
