// The driver's control node as the library speaks it: each request's wire record,
// its offsets, and the check that its request number (common/transport.h) carries
// its size. Operation files keep only their steps. The simulated host keeps offsets
// of its own on purpose: it must not share the library's mistakes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/transport.h"

namespace qvdev {

// The record of each request number. No definition: a number without a declared
// record does not compile.
template <uint32_t Number>
struct RecordOf;

// Declares, inside namespace qvdev, `Record` as the record of request `number`, beside
// the record, and checks once that it has the size the number carries.
#define QVDEV_CTL_RECORD(number, Record) \
  template <>                            \
  struct RecordOf<number> {              \
    using type = Record;                 \
  };                                     \
  static_assert(requestSize(number) == sizeof(Record), #Record " is not the size " #number " says")

// ---- The generic attribute frame and the VM state

QVDEV_CTL_RECORD(QUOR_GET_ATTRIBUTE, genericDriverRequest);
QVDEV_CTL_RECORD(QUOR_SET_ATTRIBUTE, genericDriverRequest);
QVDEV_CTL_RECORD(QUOR_RESTORE_ATTRIBUTE, genericDriverRequest);
QVDEV_CTL_RECORD(QUOR_GET_VM_INFO, VmCheckRequest);

// ---- Discovery ---------------------------------------------------------------------------

// QUOR_GET_CARD_COUNT: no common head; the driver writes the count as a byte.
struct CardCountRecord {
  uint16_t version;
  uint8_t count;
  uint8_t rest[5];
};
static_assert(offsetof(CardCountRecord, count) == 2);
QVDEV_CTL_RECORD(QUOR_GET_CARD_COUNT, CardCountRecord);

struct T20CardCountRecord {
  driverRequestHead head;
  uint32_t count;
  uint8_t rest[20];
};
static_assert(offsetof(T20CardCountRecord, count) == 16);
QVDEV_CTL_RECORD(QUOR_GET_T20_CARD_COUNT, T20CardCountRecord);

struct EdgeInUseRecord {
  driverRequestHead head;
  uint32_t value;
};
QVDEV_CTL_RECORD(QUOR_SET_EDGE_IN_USE, EdgeInUseRecord);

// Sent on a capability node: the driver reads 14 bytes.
struct CapPciReply {
  uint16_t unread0;
  uint16_t devfn;
  uint8_t unread1[4];
  uint16_t bus;
  uint8_t unread2[4];
};
static_assert(offsetof(CapPciReply, devfn) == 2);
static_assert(offsetof(CapPciReply, bus) == 8);
QVDEV_CTL_RECORD(QUOR_CAP_GET_PCI_INFO, CapPciReply);

// Sent on a device node: the request names the kind of answer and where it goes.
struct NodePciReply {
  uint8_t unread0[24];
  uint32_t bus;
  uint32_t devfn;
  uint8_t unread1[56];
};
static_assert(offsetof(NodePciReply, bus) == 24);
static_assert(sizeof(NodePciReply) == 88);

struct NodePciRequest {
  uint32_t kind = 21;
  uint32_t zero = 0;
  uint64_t reply = 0;
};
QVDEV_CTL_RECORD(QUOR_GET_NODE_PCI_INFO, NodePciRequest);

// Capacities of the buffers that the driver's counts index: the driver-info reply's
// id list, the caller's sub-device id array and the device-info reply's own list.
inline constexpr uint32_t kUniqueIdCapacity = 128;
inline constexpr uint32_t kSubIdArrayCapacity = 128;
inline constexpr uint32_t kSubIdInlineCapacity = 65;

// QUOR_GET_DRIVER_INFO and QUOR_GET_DEVICE_INFO carry no common head but a frame of
// their own: the lengths of the parameters and of the reply, and the reply's address.
struct DiscoveryFrame {
  uint32_t zero0 = 0;
  uint32_t param_length;
  uint32_t reply_length;
  uint32_t zero12 = 0;
  uint64_t reply = 0;
};
static_assert(sizeof(DiscoveryFrame) == 24);

struct DriverInfoReply {
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint8_t unread0[44];
  int32_t device_count;
  uint8_t unread1[4];
  uint64_t unique_ids[kUniqueIdCapacity];
};
static_assert(offsetof(DriverInfoReply, device_count) == 56);
static_assert(offsetof(DriverInfoReply, unique_ids) == 64);
static_assert(sizeof(DriverInfoReply) == 1088);

struct DriverInfoRequest {
  DiscoveryFrame frame{.param_length = 8, .reply_length = sizeof(DriverInfoReply)};
  uint32_t capacity = kUniqueIdCapacity;
  uint32_t zero28 = 0;
};
QVDEV_CTL_RECORD(QUOR_GET_DRIVER_INFO, DriverInfoRequest);

struct DeviceInfoReply {
  uint8_t unread0[8];
  uint32_t device_number;
  uint32_t sub_index;
  uint8_t unread1[8];
  uint32_t sub_count;
  uint8_t unread2[4];
  uint64_t inline_sub_ids[kSubIdInlineCapacity];
  uint64_t sub_id_array;
  uint8_t unread3[16];
  uint32_t state;
  uint8_t unread4[4];
};
static_assert(offsetof(DeviceInfoReply, device_number) == 8);
static_assert(offsetof(DeviceInfoReply, sub_index) == 12);
static_assert(offsetof(DeviceInfoReply, sub_count) == 24);
static_assert(offsetof(DeviceInfoReply, inline_sub_ids) == 32);
static_assert(offsetof(DeviceInfoReply, sub_id_array) == 552);
static_assert(offsetof(DeviceInfoReply, state) == 576);
static_assert(sizeof(DeviceInfoReply) == 584);

struct DeviceInfoRequest {
  DiscoveryFrame frame{.param_length = 16, .reply_length = sizeof(DeviceInfoReply)};
  uint32_t capacity = 0;
  uint32_t zero28 = 0;
  uint64_t unique_id = 0;
};
static_assert(offsetof(DeviceInfoRequest, unique_id) == 32);
QVDEV_CTL_RECORD(QUOR_GET_DEVICE_INFO, DeviceInfoRequest);

// ---- The topology's driver requests -------------------------------------------------------

// QUOR_GET_SN_BY_BDF: the serial number of the card at a PCI address.
struct SnByBdfRequest {
  driverRequestHead head;
  uint32_t domain;
  uint32_t bus;
  uint32_t device;
  uint32_t function;
  uint64_t serial;
};
static_assert(offsetof(SnByBdfRequest, serial) == 32);
QVDEV_CTL_RECORD(QUOR_GET_SN_BY_BDF, SnByBdfRequest);

// QUOR_INIT_P2P_TOPOLOGY carries no common head.
struct P2PTopologyRequest {
  uint32_t zero;
  uint32_t size;
  uint32_t argument;
};
QVDEV_CTL_RECORD(QUOR_INIT_P2P_TOPOLOGY, P2PTopologyRequest);

// ---- Link ports --------------------------------------------------------------------------

// QUOR_GET_LINK_PORT_IP: the head, the driver's 64-bit id, and the entry list that
// the caller offers (capacity in, the driver's port count out).
struct LinkPortIpRequest {
  driverRequestHead head;
  uint8_t unused16[8];
  uint64_t id64;
  uint32_t port_count;
  uint8_t unused36[4];
  uint64_t port_list;  // address of the entries, 0 for none
};
// One entry per link port, in port order.
struct LinkPortEntry {
  uint32_t status;  // 0: the entry is valid
  uint8_t ip_version;
  uint8_t ip_addr[4];  // an IPv4 address, least significant byte first
  uint8_t unused9[15];
};
static_assert(sizeof(LinkPortEntry) == 24 && offsetof(LinkPortEntry, ip_addr) == 5);
// QUOR_GET_LINK_REMOTE_INFO: who is at the far end of a port. Sent by the remote
// information, the peer serial numbers and the topology's link pairs.
struct LinkRemoteInfoRequest {
  driverRequestHead head;
  uint64_t mc_sn;
  uint64_t ba_sn;
  uint32_t slot_id;
  uint32_t port_id;
  uint8_t dev_ip[16];
  uint8_t uuid[16];
  uint32_t dev_ip_version;
  uint32_t is_ip_valid;
  uint32_t type;
  uint32_t port;  // unlike the other link requests, the port lies here
  uint64_t remote_ext;
  uint32_t ext_u32;
  uint16_t ext_u16;
  uint8_t ext_bytes[256];
  uint8_t unused358[2];
};
QVDEV_CTL_RECORD(QUOR_GET_LINK_PORT_IP, LinkPortIpRequest);
QVDEV_CTL_RECORD(QUOR_GET_LINK_REMOTE_INFO, LinkRemoteInfoRequest);
struct LinkVersionRequest {
  driverRequestHead head;
  uint32_t port;
  uint8_t major;
  uint8_t minor;
  uint8_t build;
  uint8_t unused23;
};
struct LinkStatusRequest {
  driverRequestHead head;
  uint32_t port;
  uint32_t state;
  uint32_t serdes_state;
  uint32_t cable_state;
};
struct LinkSpeedRequest {
  driverRequestHead head;
  uint32_t port;
  int32_t speed;  // thousandths of the unit of speed_fmt
  uint32_t speed_fmt;
};
struct LinkCapabilityRequest {
  driverRequestHead head;
  uint32_t port;
  uint32_t cap_p2p_tsf;
  uint32_t cap_ilkn_fec;
};
QVDEV_CTL_RECORD(QUOR_GET_LINK_VERSION, LinkVersionRequest);
QVDEV_CTL_RECORD(QUOR_GET_LINK_STATUS, LinkStatusRequest);
QVDEV_CTL_RECORD(QUOR_GET_LINK_SPEED, LinkSpeedRequest);
QVDEV_CTL_RECORD(QUOR_GET_LINK_CAPABILITY, LinkCapabilityRequest);
struct LinkPortModeRequest {
  driverRequestHead head;
  uint8_t op;
  uint8_t unused17[3];
  uint32_t port;
  uint32_t capability;  // driver code
  uint32_t mode;        // driver code
};
static_assert(offsetof(LinkPortModeRequest, port) == 20 && offsetof(LinkPortModeRequest, mode) == 28);
struct LinkRoceRequest {
  driverRequestHead head;
  uint8_t op;
  uint8_t unused17[3];
  uint32_t port;
  uint32_t ctrl_id;
  uint32_t ctrl_value;
};
static_assert(offsetof(LinkRoceRequest, ctrl_value) == 28);
struct LinkEnableRequest {
  driverRequestHead head;
  uint32_t port;
  uint32_t enable;
};
QVDEV_CTL_RECORD(QUOR_CTRL_LINK_PORT_MODE, LinkPortModeRequest);
QVDEV_CTL_RECORD(QUOR_CTRL_LINK_ROCE, LinkRoceRequest);
QVDEV_CTL_RECORD(QUOR_SET_LINK_ENABLE, LinkEnableRequest);
struct LinkCountersRequest {
  driverRequestHead head;
  uint32_t port;
  uint8_t unused20[4];
  uint64_t cntr_rd_byte;
  uint64_t cntr_rd_pkg;
  uint64_t cntr_wr_byte;
  uint64_t cntr_wr_pkg;
  uint64_t err_rpy;
  uint64_t err_ftl;
  uint64_t err_ecc_dbe;
  uint64_t err_crc24;
  uint64_t err_crc32;
  uint64_t err_corr;
  uint64_t err_uncorr;
  uint64_t unused112;  // the driver's, never reported
  uint64_t err_rd_err_pkg;
  uint64_t err_wr_err_pkg;
  uint64_t err_smmu;
  uint64_t ext_counter[4];
};
static_assert(offsetof(LinkCountersRequest, cntr_rd_byte) == 24);
static_assert(offsetof(LinkCountersRequest, err_rd_err_pkg) == 120);
static_assert(offsetof(LinkCountersRequest, ext_counter) == 144);
struct ResetLinkCountersRequest {
  driverRequestHead head;
  uint32_t port;
  uint32_t selector;
};
QVDEV_CTL_RECORD(QUOR_GET_LINK_COUNTERS, LinkCountersRequest);
QVDEV_CTL_RECORD(QUOR_RESET_LINK_COUNTERS, ResetLinkCountersRequest);

// ---- PCIe --------------------------------------------------------------------------------

struct PcieLinkRequest {
  driverRequestHead head;
  uint32_t cur_speed;
  uint32_t cur_width;
};
struct PcieCountersRequest {
  driverRequestHead head;
  uint64_t pcie_read;
  uint64_t pcie_write;
  uint64_t soft_retry_cnt;
  uint64_t pcie_total_read;
  uint64_t pcie_total_write;
  uint64_t timestamp;
};
static_assert(offsetof(PcieCountersRequest, soft_retry_cnt) == 32);
static_assert(offsetof(PcieCountersRequest, timestamp) == 56);
QVDEV_CTL_RECORD(QUOR_GET_PCIE_LINK, PcieLinkRequest);
QVDEV_CTL_RECORD(QUOR_GET_PCIE_COUNTERS, PcieCountersRequest);

// ---- Health ------------------------------------------------------------------------------

struct DeviceStateRequest {
  driverRequestHead head;
  uint32_t device_state;
};
struct ResetDeviceRequest {
  driverRequestHead head;
  uint32_t reset_result;
};
struct HealthStateRequest {
  driverRequestHead head;
  uint8_t health_code;
  uint8_t card_state;
  uint8_t unused18[2];
};
static_assert(offsetof(HealthStateRequest, card_state) == 17);
QVDEV_CTL_RECORD(QUOR_GET_DEVICE_STATE, DeviceStateRequest);
QVDEV_CTL_RECORD(QUOR_RESET_DEVICE, ResetDeviceRequest);
QVDEV_CTL_RECORD(QUOR_GET_HEALTH_STATE, HealthStateRequest);

// ---- Memory, ECC and retired pages -------------------------------------------------------

// QUOR_GET_MEMORY_INFO. Amounts in KiB.
struct MemoryInfoRequest {
  driverRequestHead head;
  uint64_t phy_total;
  uint64_t phy_used;
  uint64_t virt_total;
  uint64_t virt_used;
  uint64_t chl_num;   // room of the channel list in, channels reported out
  uint64_t each_chl;  // address of the channel list (u64 per channel), 0 for none
  uint64_t arm_os_total;
  uint64_t arm_os_free;
  uint8_t mem_kind;
  uint8_t reserved81[7];
  uint64_t fast_alloc_total;
  uint64_t fast_alloc_free;
  uint64_t ext_mem1;
  uint64_t ext_mem2;
};
static_assert(offsetof(MemoryInfoRequest, chl_num) == 48);
static_assert(offsetof(MemoryInfoRequest, mem_kind) == 80);
static_assert(offsetof(MemoryInfoRequest, fast_alloc_total) == 88);
static_assert(offsetof(MemoryInfoRequest, ext_mem2) == 112);
QVDEV_CTL_RECORD(QUOR_GET_MEMORY_INFO, MemoryInfoRequest);

enum MemKind : uint8_t { MEM_KIND_OS = 0, MEM_KIND_DEVICE = 1 };

// QUOR_GET_ECC_INFO.
struct eccInfoRequest {
  driverRequestHead head;
  uint64_t single_biterr;
  uint64_t multi_biterr;
  uint64_t single_multierr;
  uint64_t multi_multierr;
  uint64_t corrected_err;
  uint64_t uncorrect_err;
  uint64_t total_err;
  uint64_t die2die_crc_err;
  uint64_t die2die_crc_err_overflow;
  uint64_t ext_err;
  uint8_t inline_ecc_support;
  uint8_t reserved97[3];
  uint32_t list1_count;  // room in, entries reported out
  uint64_t list1_addr;   // an eccErrorEntry array, 0 for none
  uint64_t ext_count1;
  uint64_t ext_count2;
  uint32_t list2_count;
  uint8_t reserved132[4];
  uint64_t list2_addr;
};
static_assert(offsetof(eccInfoRequest, ext_err) == 88);
static_assert(offsetof(eccInfoRequest, inline_ecc_support) == 96);
static_assert(offsetof(eccInfoRequest, list1_count) == 100);
static_assert(offsetof(eccInfoRequest, list1_addr) == 104);
static_assert(offsetof(eccInfoRequest, list2_count) == 128);
static_assert(offsetof(eccInfoRequest, list2_addr) == 136);
QVDEV_CTL_RECORD(QUOR_GET_ECC_INFO, eccInfoRequest);

// A head and N u32 words. Where a request carries a selector, it is the first word
// and the values follow it.
template <size_t N>
struct WordsRequest {
  driverRequestHead head;
  uint32_t words[N];
};

// QUOR_CTRL_RETIRED_PAGES_OP: selector 0 gets the operation value, 1 sets it.
QVDEV_CTL_RECORD(QUOR_CTRL_RETIRED_PAGES_OP, WordsRequest<2>);
inline constexpr uint32_t kRetiredPagesOpGet = 0;
inline constexpr uint32_t kRetiredPagesOpSet = 1;

struct ParityErrorRequest {
  driverRequestHead head;
  uint64_t count;
};
QVDEV_CTL_RECORD(QUOR_GET_PARITY_ERROR, ParityErrorRequest);
struct RetiredPagesRequest {
  driverRequestHead head;
  uint32_t cause;
  uint32_t count;      // room in, pages reported out
  uint64_t list_addr;  // u64 per page
  uint8_t reserved32[8];
};
QVDEV_CTL_RECORD(QUOR_GET_RETIRED_PAGES, RetiredPagesRequest);
QVDEV_CTL_RECORD(QUOR_GET_RETIRED_PAGES_STATUS, WordsRequest<2>);
QVDEV_CTL_RECORD(QUOR_GET_REMAPPED_ROWS, WordsRequest<4>);
QVDEV_CTL_RECORD(QUOR_GET_ROW_REMAP_INFO, WordsRequest<6>);
QVDEV_CTL_RECORD(QUOR_GET_REPAIR_STATUS, WordsRequest<3>);

// ---- Processes ---------------------------------------------------------------------------

// QUOR_GET_PROCESS_INFO and QUOR_GET_PROCESS_UTIL_EXT: the count at +16.
struct ProcessListRequest {
  driverRequestHead head;
  uint32_t count;  // room in, processes out
  uint32_t reserved20;
  uint64_t entries;
};
// QUOR_GET_PROCESS_UTIL keeps its count at +20.
struct ProcessUtilRequest {
  driverRequestHead head;
  uint32_t reserved16;
  uint32_t count;
  uint64_t entries;
};
static_assert(offsetof(ProcessListRequest, count) == 16 && offsetof(ProcessUtilRequest, count) == 20);
struct ProcessInfoEntry {
  uint32_t pid;
  uint32_t unused4;
  uint64_t phy_memused;
  uint64_t virt_memused;
};
struct ProcessUtilEntry {
  uint64_t pid;
  uint64_t util;  // thousandths
};
struct ProcessUtilExtEntry {
  uint64_t pid;
  uint32_t values[3];  // thousandths
  uint32_t unused20;
};
static_assert(sizeof(ProcessInfoEntry) == 24 && sizeof(ProcessUtilEntry) == 16 && sizeof(ProcessUtilExtEntry) == 24);
QVDEV_CTL_RECORD(QUOR_GET_PROCESS_INFO, ProcessListRequest);
QVDEV_CTL_RECORD(QUOR_GET_PROCESS_UTIL_EXT, ProcessListRequest);
QVDEV_CTL_RECORD(QUOR_GET_PROCESS_UTIL, ProcessUtilRequest);

// ---- Device configurations and events ----------------------------------------------------

struct DeviceConfigsRequest {
  driverRequestHead head;
  uint32_t config_op;
  uint32_t config_id;
  uint64_t config_value;
};
static_assert(offsetof(DeviceConfigsRequest, config_value) == 24);
struct DeviceEventRequest {
  driverRequestHead head;
  uint32_t event_op;
  uint32_t event_fd;
  uint32_t event_type;
  uint8_t reserved28[8];
  uint32_t wait_flag;
  uint8_t reserved40[4];
  uint32_t already_registered;
  uint8_t reserved48[8];
  uint64_t reply_addr;
};
static_assert(offsetof(DeviceEventRequest, event_type) == 24);
static_assert(offsetof(DeviceEventRequest, wait_flag) == 36);
static_assert(offsetof(DeviceEventRequest, already_registered) == 44);
static_assert(offsetof(DeviceEventRequest, reply_addr) == 56);
struct InjectEventErrorRequest {
  driverRequestHead head;
  uint64_t error_value;
};
QVDEV_CTL_RECORD(QUOR_CTRL_DEVICE_CONFIGS, DeviceConfigsRequest);
QVDEV_CTL_RECORD(QUOR_CTRL_DEVICE_EVENT, DeviceEventRequest);
QVDEV_CTL_RECORD(QUOR_INJECT_EVENT_ERROR, InjectEventErrorRequest);

// ---- Power, thermal and clocks -----------------------------------------------------------

struct PowerInfoRequest {
  driverRequestHead head;
  uint16_t max_power;
  uint16_t power_usage;
  uint16_t fan_speed;
  uint8_t temperature_num;  // capacity in, number of values out
  uint8_t pad23;
  uint64_t temperature_list;  // int8_t values
  uint16_t power_usage_decimal;
  uint16_t machine_power;
  uint16_t max_power_decimal;
  uint8_t fan_num;
  uint8_t pad39;
  uint64_t fan_list;  // int16_t values
  uint16_t tdp;
  uint16_t min_power_cap;
  uint16_t min_power_cap_decimal;
  uint16_t max_power_cap_decimal;
  uint32_t over_temp_poweroff_times;
  uint32_t over_temp_underclock_times;
  int8_t over_temp_poweroff_temp;
  int8_t over_temp_underclock_temp;
  uint8_t perf_limit_num;
  uint8_t pad67[5];
  uint64_t perf_limit_list;  // uint8_t values
  uint16_t instantaneous_power;
  uint16_t instantaneous_power_decimal;
  uint8_t unused84[4];
  uint64_t frequency_valid_mask;
  uint16_t frequency_num;
  uint8_t pad98[6];
  uint64_t frequency_list;  // uint16_t entries
  uint32_t device_scope;    // 1: the device's own values
  // One 64-bit value that the driver packs right after device_scope: an aligned
  // u64 would move every field behind it.
  uint8_t adjust_frequency[8];
  uint16_t voltage_num;
  uint8_t pad126[2];
  uint64_t voltage_list;  // uint16_t values
  uint16_t current_num;
  uint8_t pad138[6];
  uint64_t current_list;  // int32_t values
  uint16_t maxpower;
  uint8_t unused154[6];
};
static_assert(sizeof(PowerInfoRequest) == 160);
static_assert(offsetof(PowerInfoRequest, max_power) == 16);
static_assert(offsetof(PowerInfoRequest, fan_speed) == 20);
static_assert(offsetof(PowerInfoRequest, temperature_num) == 22);
static_assert(offsetof(PowerInfoRequest, temperature_list) == 24);
static_assert(offsetof(PowerInfoRequest, power_usage_decimal) == 32);
static_assert(offsetof(PowerInfoRequest, machine_power) == 34);
static_assert(offsetof(PowerInfoRequest, max_power_decimal) == 36);
static_assert(offsetof(PowerInfoRequest, fan_num) == 38);
static_assert(offsetof(PowerInfoRequest, fan_list) == 40);
static_assert(offsetof(PowerInfoRequest, tdp) == 48);
static_assert(offsetof(PowerInfoRequest, max_power_cap_decimal) == 54);
static_assert(offsetof(PowerInfoRequest, over_temp_poweroff_times) == 56);
static_assert(offsetof(PowerInfoRequest, over_temp_poweroff_temp) == 64);
static_assert(offsetof(PowerInfoRequest, perf_limit_num) == 66);
static_assert(offsetof(PowerInfoRequest, perf_limit_list) == 72);
static_assert(offsetof(PowerInfoRequest, instantaneous_power) == 80);
static_assert(offsetof(PowerInfoRequest, frequency_valid_mask) == 88);
static_assert(offsetof(PowerInfoRequest, frequency_num) == 96);
static_assert(offsetof(PowerInfoRequest, frequency_list) == 104);
static_assert(offsetof(PowerInfoRequest, device_scope) == 112);
static_assert(offsetof(PowerInfoRequest, adjust_frequency) == 116);
static_assert(offsetof(PowerInfoRequest, voltage_num) == 124);
static_assert(offsetof(PowerInfoRequest, voltage_list) == 128);
static_assert(offsetof(PowerInfoRequest, current_num) == 136);
static_assert(offsetof(PowerInfoRequest, current_list) == 144);
static_assert(offsetof(PowerInfoRequest, maxpower) == 152);
QVDEV_CTL_RECORD(QUOR_GET_POWER_INFO, PowerInfoRequest);
// The driver takes 64 bytes although the request number's size field says 20.
struct FrequencyInfoRequest {
  driverRequestHead head;
  uint32_t ipu_freq;
  uint32_t ddr_freq;
  uint8_t ipu_overtemp_dfs_flag;
  uint8_t ipu_fast_dfs_flag;
  uint8_t die_num;
  uint8_t unused27[13];
  uint16_t range_flag;  // 1: report the clock range
  uint16_t min_ipu_freq;
  uint16_t max_ipu_freq;
  uint8_t unused46[10];
  uint32_t aux_freq;
  uint32_t applications_clock;
};
static_assert(sizeof(FrequencyInfoRequest) == 64);
static_assert(requestSize(QUOR_GET_FREQUENCY_INFO) == 20);
static_assert(offsetof(FrequencyInfoRequest, ipu_overtemp_dfs_flag) == 24);
static_assert(offsetof(FrequencyInfoRequest, die_num) == 26);
static_assert(offsetof(FrequencyInfoRequest, range_flag) == 40);
static_assert(offsetof(FrequencyInfoRequest, max_ipu_freq) == 44);
static_assert(offsetof(FrequencyInfoRequest, aux_freq) == 56);
static_assert(offsetof(FrequencyInfoRequest, applications_clock) == 60);
struct FrequencyLockRequest {
  driverRequestHead head;
  uint8_t op;  // 0 read the status, 1 unlock
  uint8_t lock_status;
  uint8_t unused18[2];
};
static_assert(sizeof(FrequencyLockRequest) == 20);
static_assert(offsetof(FrequencyLockRequest, lock_status) == 17);
QVDEV_CTL_RECORD(QUOR_CTRL_FREQUENCY_LOCK, FrequencyLockRequest);

// ---- Utilisation -------------------------------------------------------------------------

struct CpuSamplingRequest {
  driverRequestHead head;
  uint32_t op;
  uint32_t timer;
};
static_assert(offsetof(CpuSamplingRequest, timer) == 20);
QVDEV_CTL_RECORD(QUOR_CTRL_CPU_SAMPLING, CpuSamplingRequest);

// ---- Utilisation areas -------------------------------------------------------------------

// QUOR_GET_CORE_UTIL, QUOR_GET_CPU_UTIL and QUOR_GET_CODEC_UTIL: the record the number
// carries and, directly behind it in the same buffer, an area the driver writes its
// values into; each operation sizes the area by the rooms it offers.
template <size_t AreaBytes>
struct CoreUtilRequest {
  driverRequestHead head;
  uint16_t chip_util;
  uint8_t core_num;  // room in, cores written out
  uint8_t reserved19[5];
  uint64_t values;       // address of `area`
  uint8_t tinycore_num;  // room in, tiny cores written out
  uint8_t reserved33[7];
  uint8_t area[AreaBytes];  // core values, then the tiny-core values
};
static_assert(offsetof(CoreUtilRequest<1>, core_num) == 18 && offsetof(CoreUtilRequest<1>, values) == 24);
static_assert(offsetof(CoreUtilRequest<1>, tinycore_num) == 32);
static_assert(offsetof(CoreUtilRequest<1>, area) == requestSize(QUOR_GET_CORE_UTIL));

template <size_t AreaBytes>
struct CpuUtilRequest {
  driverRequestHead head;
  uint16_t chip_util;
  uint8_t core_num;  // room in, cores reported out
  uint8_t reserved19[5];
  uint64_t values;   // one u8 per CPU core
  uint64_t details;  // one packed 7-byte entry per CPU core, 0 for none
  uint8_t area[AreaBytes];
};
static_assert(offsetof(CpuUtilRequest<1>, details) == 32);
static_assert(offsetof(CpuUtilRequest<1>, area) == requestSize(QUOR_GET_CPU_UTIL));

template <size_t AreaBytes>
struct CodecUtilRequest {
  driverRequestHead head;
  uint8_t vpu_num;  // room in, count out, for each kind
  uint8_t jpu_num;
  uint8_t scaler_num;
  uint8_t reserved19[5];
  uint64_t values;          // address of `area`
  uint8_t area[AreaBytes];  // video values, then image, then scaler, packed by the counts
};
static_assert(offsetof(CodecUtilRequest<1>, values) == 24);
static_assert(offsetof(CodecUtilRequest<1>, area) == requestSize(QUOR_GET_CODEC_UTIL));

// ---- Setters -----------------------------------------------------------------------------

struct SetPowerLimitRequest {
  driverRequestHead head;
  uint32_t op;  // 0 query, 1 set
  uint32_t limit;
  uint32_t option;
  uint16_t reply;
  uint16_t second_limit;
};
static_assert(offsetof(SetPowerLimitRequest, reply) == 28 && offsetof(SetPowerLimitRequest, second_limit) == 30);
QVDEV_CTL_RECORD(QUOR_SET_POWER_LIMIT, SetPowerLimitRequest);
// The driver takes a 120-byte area, although the request number's size says 24.
struct SetFrequencyRequest {
  driverRequestHead head;
  uint32_t freq;
  uint32_t freq_flag;
  uint8_t unused24[96];
};
static_assert(sizeof(SetFrequencyRequest) == 120);
static_assert(requestSize(QUOR_SET_FREQUENCY) == 24);

// ---- The chassis -------------------------------------------------------------------------

// The entry sizes of the chassis lists: lists 1 and 2, and list 3.
inline constexpr size_t kChassisListEntry = 53;
inline constexpr size_t kChassisList3Entry = 65;

// QUOR_GET_CHASSIS_INFO: the fields the driver marks in `valid`, three lists inline or in
// the caller's buffers, and a network address.
struct ChassisInfoRequest {
  driverRequestHead head;
  uint8_t valid;
  uint8_t unused17[7];
  uint64_t serial;
  uint32_t date;  // seconds since 1970-01-01 UTC
  char text1[8];
  char text2[16];
  uint8_t list1_num;  // capacity in, entries out
  uint8_t list1[4 * kChassisListEntry];
  uint8_t list2_num;
  uint8_t list2[2 * 51];
  uint8_t list3_num;
  uint8_t list3[2 * kChassisList3Entry];
  uint32_t ext_text_len;  // capacity in, length out
  uint64_t ext_text_addr;
  uint64_t list1_addr;
  uint64_t list2_addr;
  uint64_t list3_addr;
  uint8_t ip_version;
  uint8_t ip[16];
  uint8_t unused561[7];
};
static_assert(offsetof(ChassisInfoRequest, serial) == 24 && offsetof(ChassisInfoRequest, text1) == 36);
static_assert(offsetof(ChassisInfoRequest, list1_num) == 60 && offsetof(ChassisInfoRequest, list2_num) == 273);
static_assert(offsetof(ChassisInfoRequest, list3_num) == 376 && offsetof(ChassisInfoRequest, ext_text_len) == 508);
static_assert(offsetof(ChassisInfoRequest, list3_addr) == 536 && offsetof(ChassisInfoRequest, ip) == 545);
QVDEV_CTL_RECORD(QUOR_GET_CHASSIS_INFO, ChassisInfoRequest);

// ---- Optical modules of the link ports ----------------------------------------------------

inline constexpr size_t kModuleImageSize = 768;

// QUOR_GET_OPTICAL_INFO: the port goes in; the module's position, presence, lanes and
// memory come back.
struct OpticalInfoRequest {
  driverRequestHead head;
  uint32_t port;
  // A decimal number, or for a 4-lane port two joined by a colon; five bytes that
  // need not hold a zero.
  char port_text[5];
  uint8_t present;
  uint8_t unused26[2];
  uint32_t lane_count;
  // Bytes 0-127 the lower memory, then upper pages 00h, 01h, 02h, an unread page,
  // and page 11h, 128 bytes each.
  uint8_t module_image[kModuleImageSize];
};
static_assert(offsetof(OpticalInfoRequest, port_text) == 20 && offsetof(OpticalInfoRequest, present) == 25);
static_assert(offsetof(OpticalInfoRequest, lane_count) == 28 && offsetof(OpticalInfoRequest, module_image) == 32);
QVDEV_CTL_RECORD(QUOR_GET_OPTICAL_INFO, OpticalInfoRequest);

// ---- XID errors (the XID attribute of the generic frame) ----------------------------------

// The error kinds the list and the counters hold.
inline constexpr uint32_t kXidKindCount = 32;

// The get view of the XID attribute: what is asked and the list the driver fills.
struct XidGetView {
  uint32_t zero0;
  uint32_t read_mode;
  uint32_t entry_count;  // in: the list's capacity; out: as the mode says
  uint32_t zero12;
  uint64_t list_addr;
};
static_assert(sizeof(XidGetView) == 24);

// The set view.
struct XidSetView {
  uint32_t set_mode;
  uint32_t all_kinds;
  uint64_t kind_index;
};
static_assert(sizeof(XidSetView) == 16);

// The frame, its payload and the list in one block, as qvdevGetXidError sends it
// twice; only the frame is offered.
struct XidErrorBlock {
  driverRequestHead head;
  uint32_t attribute;
  uint32_t valid;
  uint64_t payload;
  XidGetView view;
  uint64_t list[kXidKindCount];
};
static_assert(sizeof(XidErrorBlock) == 312);
static_assert(offsetof(XidErrorBlock, valid) == offsetof(genericDriverRequest, valid));
static_assert(offsetof(XidErrorBlock, payload) == offsetof(genericDriverRequest, payload));

// ---- Peak performance (a numbered attribute of the generic frame) ------------------------

// The values of the peak-performance attribute, one per operation kind.
inline constexpr size_t kPeakValueCount = 11;

// The attribute frame with its payload and the value array right behind it, in one
// buffer. The frame offers 32 bytes: the driver reaches the rest through addresses.
struct MaxPerformanceRequest {
  driverRequestHead head;
  uint32_t attribute;
  uint32_t valid;
  uint64_t payload;  // address of `count`
  uint64_t count;
  uint64_t values_addr;  // address of `values`
  uint64_t values[kPeakValueCount];
};
static_assert(sizeof(MaxPerformanceRequest) == 136);
static_assert(offsetof(MaxPerformanceRequest, valid) == offsetof(genericDriverRequest, valid));
static_assert(offsetof(MaxPerformanceRequest, count) == sizeof(genericDriverRequest));
static_assert(offsetof(MaxPerformanceRequest, values) == 48);

// ---- Partitioning: payloads of the generic frame's attributes --------------------------

// QUOR_ATTR_SRIOV_MODE, read and set.
struct SriovModePayload {
  uint8_t zero[8];
  uint32_t direction;
  uint32_t mode;  // out on the read, in on the set
};
static_assert(sizeof(SriovModePayload) == 16);

// QUOR_ATTR_PI set: the creation and destruction of PI instances.
struct PiSetPayload {
  uint32_t zero0;
  uint32_t zero4;
  uint32_t operation;
  uint32_t target;       // profile id (create) or instance id (destroy by handle)
  uint32_t word16;       // create: the new instance id out; at a placement: its start
  uint32_t size;         // at a placement: its size
  uint32_t placed_id;    // at a placement: the new instance id out
  uint32_t name_length;  // with its terminating zero; 0 without a name
  uint64_t name;
};
static_assert(sizeof(PiSetPayload) == 40);
static_assert(offsetof(PiSetPayload, target) == 12 && offsetof(PiSetPayload, placed_id) == 24);
static_assert(offsetof(PiSetPayload, name_length) == 28 && offsetof(PiSetPayload, name) == 32);

// The driver's entry of one PI instance.
struct PiInstanceEntry {
  uint32_t profile_id;
  uint32_t instance_id;
  uint8_t uuid[16];
  uint32_t values[5];  // to record words 1, 2, 3, 5 and 6
  uint32_t value44;    // to record word 0
  char first_text[64];
  char second_text[64];
};
static_assert(sizeof(PiInstanceEntry) == 176 && offsetof(PiInstanceEntry, second_text) == 112);

// QUOR_ATTR_PI and QUOR_ATTR_SPXU read: the instances of a family, all or one, as
// the family's entries (PiInstanceEntry, spxuInstanceEntry).
enum class InstanceSelection : uint32_t { all = 0, one = 1 };
struct InstanceListPayload {
  uint32_t family;  // the family's word; the driver leaves a PI list's with its texts
  uint32_t zero4;
  uint32_t selection;
  uint32_t instance_id;
  uint32_t count;  // in: the room in entries; out: the number of instances
  uint32_t zero20;
  uint64_t entries;
};
static_assert(sizeof(InstanceListPayload) == 32);

// QUOR_ATTR_INSTANCE_NAME read: the name of one instance of a family, named by the
// family's attribute id.
struct InstanceNamePayload {
  uint8_t zero[8];
  uint32_t attribute;
  uint32_t zero12;
  uint32_t instance_id;
  uint32_t room;
  uint64_t name;
};
static_assert(sizeof(InstanceNamePayload) == 32);

// QUOR_ATTR_SPXU set: the creation, destruction and quota of sPXU instances.
enum class SpxuSetOperation : uint32_t { create = 0, destroy = 1, quota = 2 };
struct spxuSetPayload {
  uint32_t family;
  uint32_t zero4;
  uint32_t operation;
  uint32_t instance_id;  // create: the new id out; destroy by handle: in
  uint32_t profile_id;
  uint32_t name_length;  // with the terminating zero
  uint64_t name;
  uint32_t entry_size;
  uint32_t zero36;
  uint64_t entry;  // address of a spxuInstanceEntry (quota update)
};
static_assert(sizeof(spxuSetPayload) == 48);
static_assert(offsetof(spxuSetPayload, name) == 24 && offsetof(spxuSetPayload, entry) == 40);

// The driver's record of one sPXU instance, in lists and quota updates alike.
struct spxuInstanceEntry {
  uint32_t profile_id;
  uint32_t instance_id;
  uint8_t uuid[16];
  uint32_t values[4];  // entry offsets 24, 28, 32 and 36
  uint8_t data[64];
  uint64_t quota64;
  uint64_t value;
  uint8_t unused120[8];
  uint64_t quota;  // a percentage of the device
  uint64_t util;   // thousandths of a percent
  uint8_t unused144[80];
};
static_assert(sizeof(spxuInstanceEntry) == 224);
static_assert(offsetof(spxuInstanceEntry, data) == 40 && offsetof(spxuInstanceEntry, quota64) == 104);
static_assert(offsetof(spxuInstanceEntry, quota) == 128 && offsetof(spxuInstanceEntry, util) == 136);

// The payload of the saved partition configuration.
inline constexpr size_t kVpxuConfigPayloadSize = 140;

// The saved partition configuration: the frame of the attribute requests and the
// payload behind it. The payload address is kept as bytes so that the block has no
// padding: the driver takes 172 bytes.
struct VpxuConfigBlock {
  driverRequestHead head;
  uint32_t attribute;
  uint32_t valid;
  uint8_t payload_address[8];
  uint8_t payload[kVpxuConfigPayloadSize];
};
static_assert(sizeof(VpxuConfigBlock) == 172);
static_assert(offsetof(VpxuConfigBlock, valid) == offsetof(genericDriverRequest, valid));
static_assert(offsetof(VpxuConfigBlock, payload_address) == offsetof(genericDriverRequest, payload));

// ---- Partitioning: the PIM mode and mask --------------------------------------------------

// QUOR_CTRL_PIM_MODE carries a valid flag of its own, behind the mode.
struct PimModeRequest {
  driverRequestHead head;
  uint32_t operation;  // 1 read, 2 set
  uint32_t mode;
  uint32_t valid;
};
QVDEV_CTL_RECORD(QUOR_CTRL_PIM_MODE, PimModeRequest);

struct PimMaskRequest {
  driverRequestHead head;
  uint64_t mask[3];
};
QVDEV_CTL_RECORD(QUOR_GET_PIM_MASK, PimMaskRequest);

// ---- Partitioning: PI profiles and their counts -------------------------------------------

// QUOR_GET_PI_PROFILE_INFO: the profile at an index, its name written to `name`.
struct PiProfileRequest {
  driverRequestHead head;
  uint32_t index;
  uint32_t zero20;
  uint32_t profile_id;
  uint32_t values1to4[4];
  uint32_t unread44;
  uint32_t value5;
  uint32_t unread52;
  uint32_t name_room;
  uint32_t zero60;
  uint64_t name;
};
static_assert(offsetof(PiProfileRequest, value5) == 48);
QVDEV_CTL_RECORD(QUOR_GET_PI_PROFILE_INFO, PiProfileRequest);

// QUOR_GET_PI_PLACEMENTS: the possible placements of a profile.
struct PiPlacementsRequest {
  driverRequestHead head;
  uint32_t profile_id;
  uint32_t count;    // in: the room; out: the number of placements
  uint64_t entries;  // the pairs
};
QVDEV_CTL_RECORD(QUOR_GET_PI_PLACEMENTS, PiPlacementsRequest);

// One possible placement of a profile.
struct PiPlacement {
  uint32_t start;
  uint32_t size;
};

// QUOR_GET_PI_REMAINING_CAPACITY and QUOR_GET_PI_MAX_COUNT: the profile and its count.
struct PiCountRequest {
  driverRequestHead head;
  uint32_t profile_id;
  uint32_t value;
};
QVDEV_CTL_RECORD(QUOR_GET_PI_REMAINING_CAPACITY, PiCountRequest);
QVDEV_CTL_RECORD(QUOR_GET_PI_MAX_COUNT, PiCountRequest);

// ---- Partitioning: the sPXU mode and profiles --------------------------------------------

// QUOR_CTRL_SPXU_MODE: the operation, the mode in or out, and whether the driver
// handled it.
struct SpxuModeRequest {
  driverRequestHead head;
  uint32_t operation;
  uint32_t mode;
  uint32_t valid;
};
QVDEV_CTL_RECORD(QUOR_CTRL_SPXU_MODE, SpxuModeRequest);

// QUOR_GET_SPXU_PROFILE_IDS: the driver writes the ids straight into the caller's
// array and reports how many profiles it has.
struct SpxuProfileIdsRequest {
  driverRequestHead head;
  uint32_t count;  // room in, profiles out
  uint32_t zero20;
  uint64_t ids;
};
QVDEV_CTL_RECORD(QUOR_GET_SPXU_PROFILE_IDS, SpxuProfileIdsRequest);

// QUOR_GET_SPXU_PROFILE_INFO, QUOR_CREATE_SPXU_PROFILE and QUOR_DESTROY_SPXU_PROFILE.
struct spxuProfileRequest {
  driverRequestHead head;
  uint32_t profile_asked;
  uint32_t family;
  uint32_t profile_id;
  uint32_t value1;
  uint32_t value2;
  uint8_t unused36[4];
  uint64_t quota64;
  uint64_t value4;
  uint8_t unused56[8];
  uint64_t quota;  // the low 32 bits are the percentage
  uint64_t value3;
  uint8_t unused80[80];
  uint32_t name_capacity;
  uint32_t unused164;
  uint64_t name;  // address of a 64-byte name buffer
};
static_assert(offsetof(spxuProfileRequest, quota64) == 40 && offsetof(spxuProfileRequest, value4) == 48);
static_assert(offsetof(spxuProfileRequest, quota) == 64 && offsetof(spxuProfileRequest, value3) == 72);
static_assert(offsetof(spxuProfileRequest, name_capacity) == 160 && offsetof(spxuProfileRequest, name) == 168);
QVDEV_CTL_RECORD(QUOR_GET_SPXU_PROFILE_INFO, spxuProfileRequest);
QVDEV_CTL_RECORD(QUOR_CREATE_SPXU_PROFILE, spxuProfileRequest);
QVDEV_CTL_RECORD(QUOR_DESTROY_SPXU_PROFILE, spxuProfileRequest);

}  // namespace qvdev
