// Driver request transport: system-call wrappers, request numbers, the common
// request records and the mapping of a failed request to a result code.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvdev {

// ---- System-call wrappers (pass-throughs) ----------------------------------

// Opens close-on-exec whatever the caller's flags: no descriptor of the library
// reaches a program that the caller starts.
int os_open(const char *path, int access, int extra, mode_t mode);
int os_close(int fd);
int os_ioctl(int fd, unsigned long request, void *record);
ssize_t os_read(int fd, void *buffer, size_t count);
ssize_t os_write(int fd, const void *buffer, size_t count);
int os_errno();

// ---- Request numbers ---------------------------------------------------------

enum class Dir : uint32_t { W = 1, R = 2, WR = 3 };

// The Linux ioctl encoding; the size field has 14 bits.
constexpr uint32_t requestNumber(Dir dir, uint32_t size, uint8_t type, uint8_t nr) {
  return uint32_t(dir) << 30 | (size & 0x3FFF) << 16 | uint32_t(type) << 8 | nr;
}

inline constexpr uint8_t kCtlType = 'Z';
inline constexpr uint8_t kDiscoveryType = 'Y';
inline constexpr uint8_t kQvmonType = 'c';
inline constexpr uint8_t kCapType = 0xC0;

#define QVDEV_CTL_REQUESTS(X)                  \
  X(QUOR_GET_CARD_COUNT, 0, 8, R)              \
  X(QUOR_GET_CARD_INFO, 1, 296, W)             \
  X(QUOR_GET_POWER_INFO, 2, 160, W)            \
  X(QUOR_GET_MEMORY_INFO, 3, 120, W)           \
  X(QUOR_GET_PROCESS_INFO, 4, 32, W)           \
  X(QUOR_GET_HEALTH_STATE, 5, 20, W)           \
  X(QUOR_GET_ECC_INFO, 6, 144, W)              \
  X(QUOR_GET_VM_INFO, 7, 20, W)                \
  X(QUOR_GET_CORE_UTIL, 8, 40, W)              \
  X(QUOR_GET_CODEC_UTIL, 9, 32, W)             \
  X(QUOR_GET_FREQUENCY_INFO, 10, 20, W)        \
  X(QUOR_GET_PCIE_LINK, 11, 24, W)             \
  X(QUOR_GET_PCIE_COUNTERS, 12, 64, W)         \
  X(QUOR_SET_POWER_LIMIT, 15, 32, W)           \
  X(QUOR_SET_FREQUENCY, 16, 24, W)             \
  X(QUOR_GET_SUPPORT_TABLE, 21, 32, W)         \
  X(QUOR_GET_LINK_VERSION, 22, 24, R)          \
  X(QUOR_GET_LINK_STATUS, 23, 32, R)           \
  X(QUOR_GET_LINK_SPEED, 24, 28, R)            \
  X(QUOR_GET_LINK_CAPABILITY, 25, 28, R)       \
  X(QUOR_GET_LINK_COUNTERS, 26, 176, R)        \
  X(QUOR_RESET_LINK_COUNTERS, 27, 24, R)       \
  X(QUOR_GET_LINK_REMOTE_INFO, 28, 360, R)     \
  X(QUOR_GET_CHASSIS_INFO, 35, 568, W)         \
  X(QUOR_GET_CPU_UTIL, 41, 40, W)              \
  X(QUOR_CTRL_CPU_SAMPLING, 42, 24, W)         \
  X(QUOR_GET_RETIRED_PAGES, 43, 40, W)         \
  X(QUOR_GET_RETIRED_PAGES_STATUS, 44, 24, W)  \
  X(QUOR_GET_REMAPPED_ROWS, 45, 32, W)         \
  X(QUOR_CTRL_RETIRED_PAGES_OP, 46, 24, W)     \
  X(QUOR_CTRL_LINK_PORT_MODE, 47, 32, R)       \
  X(QUOR_CTRL_LINK_ROCE, 48, 32, R)            \
  X(QUOR_CTRL_FREQUENCY_LOCK, 49, 20, R)       \
  X(QUOR_GET_LINK_PORT_IP, 50, 48, R)          \
  X(QUOR_SET_EDGE_IN_USE, 53, 20, W)           \
  X(QUOR_GET_PROCESS_UTIL, 54, 32, W)          \
  X(QUOR_GET_PROCESS_UTIL_EXT, 55, 32, W)      \
  X(QUOR_GET_ATTRIBUTE, 61, 32, W)             \
  X(QUOR_SET_ATTRIBUTE, 62, 32, W)             \
  X(QUOR_GET_PI_PROFILE_INFO, 63, 72, W)       \
  X(QUOR_GET_PI_PLACEMENTS, 64, 32, W)         \
  X(QUOR_GET_PI_REMAINING_CAPACITY, 65, 24, W) \
  X(QUOR_GET_PI_MAX_COUNT, 66, 24, W)          \
  X(QUOR_GET_PIM_MASK, 67, 40, R)              \
  X(QUOR_GET_T20_CARD_COUNT, 68, 40, R)        \
  X(QUOR_GET_PARITY_ERROR, 69, 24, W)          \
  X(QUOR_CTRL_PIM_MODE, 71, 28, WR)            \
  X(QUOR_CTRL_SPXU_MODE, 72, 28, WR)           \
  X(QUOR_GET_SPXU_PROFILE_IDS, 73, 32, WR)     \
  X(QUOR_GET_SPXU_PROFILE_INFO, 74, 176, WR)   \
  X(QUOR_CREATE_SPXU_PROFILE, 75, 176, WR)     \
  X(QUOR_DESTROY_SPXU_PROFILE, 76, 176, WR)    \
  X(QUOR_RESET_DEVICE, 77, 20, WR)             \
  X(QUOR_GET_DEVICE_STATE, 78, 20, WR)         \
  X(QUOR_RESTORE_ATTRIBUTE, 79, 32, W)         \
  X(QUOR_CTRL_DEVICE_CONFIGS, 80, 32, WR)      \
  X(QUOR_INIT_P2P_TOPOLOGY, 81, 12, WR)        \
  X(QUOR_GET_ROW_REMAP_INFO, 82, 40, W)        \
  X(QUOR_GET_REPAIR_STATUS, 83, 28, W)         \
  X(QUOR_CTRL_DEVICE_EVENT, 85, 64, WR)        \
  X(QUOR_GET_OPTICAL_INFO, 86, 800, R)         \
  X(QUOR_INJECT_EVENT_ERROR, 87, 24, W)        \
  X(QUOR_SET_LINK_ENABLE, 88, 24, R)           \
  X(QUOR_GET_SN_BY_BDF, 89, 40, WR)

#define QVDEV_DEFINE_CTL_REQUEST(name, nr, size, dir) \
  inline constexpr uint32_t name = requestNumber(Dir::dir, size, kCtlType, nr);
QVDEV_CTL_REQUESTS(QVDEV_DEFINE_CTL_REQUEST)
#undef QVDEV_DEFINE_CTL_REQUEST

inline constexpr uint32_t QUOR_GET_DRIVER_INFO = requestNumber(Dir::WR, 32, kDiscoveryType, 11);
inline constexpr uint32_t QUOR_GET_DEVICE_INFO = requestNumber(Dir::WR, 40, kDiscoveryType, 12);
inline constexpr uint32_t QUOR_GET_NODE_PCI_INFO = requestNumber(Dir::WR, 16, kDiscoveryType, 46);
inline constexpr uint32_t QUOR_CAP_GET_PCI_INFO = requestNumber(Dir::R, 14, kCapType, 1);

inline constexpr uint32_t QVMON_REGISTER_DEVICE = requestNumber(Dir::W, 4, kQvmonType, 0);
inline constexpr uint32_t QVMON_RELEASE_DEVICE = requestNumber(Dir::R, 4, kQvmonType, 1);
inline constexpr uint32_t QVMON_EXEC_COMMAND = requestNumber(Dir::W, 4, kQvmonType, 2);

// The values the driver and the monitor document.
static_assert(QUOR_GET_SUPPORT_TABLE == 0x40205A15);
static_assert(QUOR_GET_CARD_INFO == 0x41285A01);
static_assert(QVMON_REGISTER_DEVICE == 0x40046300);
static_assert(QVMON_RELEASE_DEVICE == 0x80046301);
static_assert(QVMON_EXEC_COMMAND == 0x40046302);

// The record size carried in a request number.
constexpr uint32_t requestSize(uint32_t number) { return number >> 16 & 0x3FFF; }

// ---- Records -----------------------------------------------------------------

// First 16 bytes of every control-node record except nr 0 and nr 81.
struct driverRequestHead {
  uint16_t version;
  uint16_t reserved0;
  uint32_t offered;  // length offered
  uint32_t filled;   // length returned: the driver stores how far it filled
  uint16_t handle;   // low 16 bits of the device's true_id
  uint16_t reserved1;
};
static_assert(sizeof(driverRequestHead) == 16);
static_assert(offsetof(driverRequestHead, offered) == 4);
static_assert(offsetof(driverRequestHead, filled) == 8);
static_assert(offsetof(driverRequestHead, handle) == 12);

constexpr driverRequestHead requestHead(uint32_t version, uint32_t offered, int true_id) {
  return driverRequestHead{static_cast<uint16_t>(version), 0, offered, 0, static_cast<uint16_t>(true_id), 0};
}

// The newest record version. The driver takes the newer requests in it whatever
// record the caller gives (and the records without a version word of their own), and
// the library's own nested queries ask in it.
inline constexpr int kHeadVersion = 6;

// The lowest record version of the newer records: the operations that read them
// refuse an older record.
inline constexpr int kLowestRecordVersion = 6;

// The frame of QUOR_GET_ATTRIBUTE, QUOR_SET_ATTRIBUTE and QUOR_RESTORE_ATTRIBUTE.
struct genericDriverRequest {
  driverRequestHead head;
  uint32_t attribute;
  uint32_t valid;    // the driver sets it when it served the attribute
  uint64_t payload;  // address of the attribute's payload
};
static_assert(sizeof(genericDriverRequest) == 32);
static_assert(offsetof(genericDriverRequest, attribute) == 16);
static_assert(offsetof(genericDriverRequest, valid) == 20);
static_assert(offsetof(genericDriverRequest, payload) == 24);

enum : uint32_t {
  QUOR_ATTR_XID = 1,
  QUOR_ATTR_MAX_PERFORMANCE = 2,
  QUOR_ATTR_COMPUTE_MODE = 3,
  QUOR_ATTR_SRIOV_MODE = 4,
  QUOR_ATTR_PI = 5,
  QUOR_ATTR_ECC_MODE = 6,
  QUOR_ATTR_SPXU = 7,
  QUOR_ATTR_INSTANCE_NAME = 8,
  QUOR_ATTR_HEARTBEAT = 9,
  QUOR_ATTR_VPXU_CONFIG = 10,
  QUOR_ATTR_BAR4_MEMORY = 11,
  QUOR_ATTR_COMPUTE_CAPABILITY = 12,
};

// Entries of the feature-support table (feature indices).
inline constexpr uint32_t kFeatureCount = 53;

// QUOR_GET_VM_INFO, sent by discovery and by the VM check: the driver's VM state and
// the bit map of the device's virtual-function instances (bit k: instance id k + 1).
struct VmCheckRequest {
  driverRequestHead head;
  uint8_t vmcheck;
  uint8_t vm_num;
  uint8_t reserved[2];
};
static_assert(sizeof(VmCheckRequest) == 20);
static_assert(offsetof(VmCheckRequest, vmcheck) == 16 && offsetof(VmCheckRequest, vm_num) == 17);

// QUOR_GET_SUPPORT_TABLE: a generic frame whose attribute word carries the capacity
// out and the number of entries filled back, with the table right behind it.
// Packed, because the driver takes exactly 85 bytes.
struct __attribute__((packed)) featureSupportRequest {
  driverRequestHead head;
  uint32_t count;  // capacity when sent, entries filled on return
  uint32_t valid;
  uint64_t table_address;
  uint8_t table[kFeatureCount];
};
static_assert(sizeof(featureSupportRequest) == 85);
static_assert(offsetof(featureSupportRequest, count) == 16);
static_assert(offsetof(featureSupportRequest, table_address) == 24);
static_assert(offsetof(featureSupportRequest, table) == 32);

// A zeroed support request for one device, its table address pointing into itself.
void initFeatureSupportRequest(featureSupportRequest &req, uint32_t version, int true_id);

// ---- Failure mapping -----------------------------------------------------------

struct ErrnoCode {
  int error;
  int code;
};

struct ErrnoTable {
  std::span<const ErrnoCode> rows;
  int otherwise;  // the code of every errno not in the rows
};

// The code that a table gives an errno.
int codeOfErrno(const ErrnoTable &table, int error);

// The result code of a request result; reads errno before anything else runs and
// leaves errno 0.
int checkioctlbyerrno(int result);

}  // namespace qvdev
