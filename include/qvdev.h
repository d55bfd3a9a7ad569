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

/* ---- Device queries and controls ---------------------------------------- */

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

#endif /* QVDEV_H */
