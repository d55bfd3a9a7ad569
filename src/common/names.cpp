// The result-code, card-name and XID name tables, their lookups and the last-error cell.
#include <pthread.h>

#include <cstdlib>

#include "common/card_types.h"
#include "common/last_error.h"
#include "qvdev.h"

namespace qvdev {
namespace {

// Constant tables turn codes into names by a linear scan, and a heap cell per thread carries the
// last failure from the code that stores it to the caller that asks. Names are string literals, so
// callers must not free them. The cell hangs on a pthread key that is created once, on first use
// by any thread. Reading the last error also clears it.
struct NameRow {
  const char *name;
  int code;
};

constexpr NameRow kResultNames[] = {
    {"QVDEV_SUCCESS", 0},
    {"QVDEV_ERROR_NO_DRIVER", 1},
    {"QVDEV_ERROR_LOW_DRIVER_VERSION", 2},
    {"QVDEV_ERROR_UNSUPPORTED_API_VERSION", 3},
    {"QVDEV_ERROR_UNINITIALIZED", 4},
    {"QVDEV_ERROR_INVALID_ARGUMENT", 5},
    {"QVDEV_ERROR_INVALID_DEVICE_ID", 6},
    {"QVDEV_ERROR_UNKNOWN", 7},
    {"QVDEV_ERROR_MALLOC", 8},
    {"QVDEV_ERROR_INSUFFICIENT_SPACE", 9},
    {"QVDEV_ERROR_NOT_SUPPORTED", 10},
    {"QVDEV_ERROR_INVALID_LINK", 11},
    {"QVDEV_ERROR_NO_DEVICES", 12},
    {"QVDEV_ERROR_NO_PERMISSION", 13},
    {"QVDEV_ERROR_NOT_FOUND", 14},
    {"QVDEV_ERROR_IN_USE", 15},
    {"QVDEV_ERROR_DUPLICATE", 16},
    {nullptr, -1},
};
// Codes 0 to 16 take 17 rows and the end row makes 18, which is the last code plus 2; a dropped or
// doubled row stops the build.
static_assert(sizeof(kResultNames) / sizeof(kResultNames[0]) == QVDEV_ERROR_DUPLICATE + 2);

// Several types share the name PXU-B10, so a name cannot be turned back into one type.
constexpr NameRow kCardNames[] = {
    {"PXU-A10", CARD_PXU_A10},
    {"PXU-B20", CARD_PXU_B20},
    {"PXU-B10", CARD_PXU_B10},
    {"PXU-B10", CARD_PXU_B10_EDGE},
    {"PXU-B10", CARD_PXU_B10_18},
    {"PXU-B10", CARD_PXU_B10_19},
    {"PXU-B30", CARD_PXU_B30},
    {"PXU-H20", CARD_PXU_H20},
    {"PXU-H10", CARD_PXU_H10},
    {"PXS-E10", CARD_PXS_E10},
    {"PXU-D30", CARD_PXU_D30},
    {"PXU-D25", CARD_PXU_D25},
    {"PXV-F10", CARD_PXV_F10},
    {"PXU-D20", CARD_PXU_D20},
    {"PXU-D10", CARD_PXU_D10},
    {"PXV-F20", CARD_PXV_F20},
    {nullptr, -1},
};

constexpr NameRow kXidNames[] = {
    {"QVDEV_XID_NO_ERROR", 0},
    {"QVDEV_XID_SW_NOTIFY_ERROR", 1},
    {"QVDEV_XID_MCU_ERROR", 2},
    {"QVDEV_XID_ECC_ERROR", 3},
    {"QVDEV_XID_RPC_ERROR", 4},
    {"QVDEV_XID_ILLEGAL_ACCESS_ERROR", 5},
    {"QVDEV_XID_CRC_ERROR", 6},
    {"QVDEV_XID_PXULINK_ERROR", 7},
    {"QVDEV_XID_HBM_ERROR", 8},
    {"QVDEV_XID_OVER_TEMP_ERROR", 9},
    {"QVDEV_XID_PREV_HALT_ERROR", 10},
    {"QVDEV_XID_PCIE_REPLAY_ERROR", 11},
    {"QVDEV_XID_HEARTBEAT_ERROR", 12},
    {"QVDEV_XID_PAGE_RETIREMENT_ERROR", 13},
    {"QVDEV_XID_FALLEN_OFF_ERROR", 14},
    {"QVDEV_XID_DBE_ECC_ERROR", 15},
    {"QVDEV_XID_PCIE_DMA_ERROR", 16},
    {"QVDEV_XID_STOPPED_PROCESSING_ERROR", 17},
    {"QVDEV_XID_SMMU_ERROR", 18},
    {"QVDEV_XID_PXULINK_REPLAY_ERROR", 19},
    {"QVDEV_XID_IPU_RESET_ERROR", 20},
    {"QVDEV_XID_PCIE_LINK_ERR", 21},
    {"QVDEV_XID_PCIE_CTX_ERR", 22},
    {"QVDEV_XID_NOC_BUS_ERR", 23},
    {"QVDEV_XID_DEV_SYS_0_ERR", 24},
    {"QVDEV_XID_PAGE_ADDRESS_RESOURCE_EXCEEDED_ERR", 25},
    {"QVDEV_XID_PAGE_RETIREMENT_RESOURCE_EXCEEDED_ERR", 26},
    {"XID_PXULINK_CDR_LOSS", 27},
    {"XID_PXULINK_FATAL_ERR_HIGH_FREQ_LOCAL_FAULT", 28},
    {"XID_PXULINK_FATAL_ERR_HIGH_FREQ_REMOTE_FAULT", 29},
    {"XID_PXULINK_FATAL_ERR_LOCAL_FAULT", 30},
    {"XID_PXULINK_FATAL_ERR_REMOTE_FAULT", 31},
    {nullptr, -1},
};
static_assert(sizeof(kXidNames) / sizeof(kXidNames[0]) == XID_PXULINK_FATAL_ERR_REMOTE_FAULT + 2);

// Rows are found by code, not by index; -1 reaches the end row, whose name is null.
template <size_t N>
const char *lookup(const NameRow (&rows)[N], int code, const char *fallback) {
  // Code 0 takes the first row without comparing its code, so row order matters there.
  if (code == 0) return rows[0].name;
  for (size_t i = 1; i < N; ++i) {
    // The end row stops the scan: code 17 in kResultNames matches nothing before it and gets the
    // fallback, while -1 gets a null pointer.
    if (rows[i].code == -1) return code == -1 ? rows[i].name : fallback;
    if (rows[i].code == code) return rows[i].name;
  }
  return fallback;
}

pthread_key_t g_last_error_key;
pthread_once_t g_last_error_once = PTHREAD_ONCE_INIT;
// Written only inside pthread_once, whose return makes the value visible to every caller, so it
// needs no lock.
bool g_last_error_key_ok = false;

// Runs at thread exit for a thread whose cell is set; it must stay paired with the malloc in
// lastErrorCell.
void freeCell(void *cell) { std::free(cell); }

void createLastErrorKey() { g_last_error_key_ok = pthread_key_create(&g_last_error_key, freeCell) == 0; }

}  // namespace

uint32_t *lastErrorCell() {
  pthread_once(&g_last_error_once, createLastErrorKey);
  if (!g_last_error_key_ok) return nullptr;
  if (void *cell = pthread_getspecific(g_last_error_key)) return static_cast<uint32_t *>(cell);
  auto *cell = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t)));
  // The key's value stays null, so the thread's next call tries the allocation again.
  if (cell == nullptr) return nullptr;
  *cell = 0;
  // A cell that the key does not hold would never reach freeCell, and the next call would allocate
  // another, so it is freed here.
  if (pthread_setspecific(g_last_error_key, cell) != 0) {
    std::free(cell);
    return nullptr;
  }
  return cell;
}

}  // namespace qvdev

extern "C" {

const char *qvdevGetErrorString(int code) { return qvdev::lookup(qvdev::kResultNames, code, "QVDev_ERROR not found!"); }

const char *qvdevGetCardNameString(int type) { return qvdev::lookup(qvdev::kCardNames, type, "Unknown"); }

const char *qvdevGetXidErrorString(int xid) { return qvdev::lookup(qvdev::kXidNames, xid, "Unknown"); }

int qvdevGetLastError(void) {
  uint32_t *cell = qvdev::lastErrorCell();
  // A missing cell reads as 0, the same answer as when no failure was stored.
  if (cell == nullptr) return 0;
  // Undoes the unsigned cast in storeLastError, so a stored -1 comes back as -1.
  int code = static_cast<int>(*cell);
  *cell = 0;
  return code;
}

}  // extern "C"
