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

/* ---- Records ------------------------------------------------------------ */

/* ---- Device queries and controls ---------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* QVDEV_H */
