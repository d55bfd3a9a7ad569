// T20CardInfo: the one concrete backend class, the card-info request record it
// is built from, and the PCI slot name lookup of its construction.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/transport.h"
#include "t20_interface/card_fixed_info.h"

namespace qvdev {

// QUOR_GET_CARD_INFO: the driver fills the record it is given and stores in the
// head how far it filled.
struct CardInfoRequest {
  driverRequestHead head;
  uint16_t mcu_major_ver;
  uint16_t mcu_minor_ver;
  uint16_t mcu_build_ver;
  uint16_t driver_major_ver;
  uint16_t driver_minor_ver;
  uint16_t driver_build_ver;
  uint16_t bus_type;
  uint8_t unused30[2];
  uint32_t subsystem_id;
  uint32_t device_id;
  uint16_t vendor_id;
  uint16_t subsystem_vendor;
  uint32_t domain;
  uint32_t bus;
  uint32_t device;
  uint32_t func;
  uint16_t ipu_cluster;
  uint8_t unused62[2];
  uint32_t ipu_core;
  uint32_t max_speed;
  uint32_t max_width;
  uint32_t card_name;
  uint64_t card_sn;
  char model_name[32];
  uint64_t second_sn;
  uint8_t qsfpdd_status;
  uint8_t uuid[16];
  uint8_t unused145;
  uint16_t spare_word;
  uint16_t slot_id;
  uint8_t unused150[2];
  uint64_t pcie_fw_version;
  uint8_t chip_id;
  uint8_t secure_mode;
  uint8_t secure_info[32];
  uint8_t unused194[2];
  uint32_t ddr_value0;
  uint32_t ddr_value1;
  uint32_t ddr_value2;
  uint64_t card_form;
  uint8_t unused216[4];
  uint16_t fv52_value;
  uint16_t fv53_value;
  uint16_t subbuild_ver;
  char part_number[32];
  char chassis_text[32];
  uint8_t unused290[6];
};
static_assert(sizeof(CardInfoRequest) == 296);
static_assert(requestSize(QUOR_GET_CARD_INFO) == sizeof(CardInfoRequest));
static_assert(offsetof(CardInfoRequest, mcu_major_ver) == 16);
static_assert(offsetof(CardInfoRequest, bus_type) == 28);
static_assert(offsetof(CardInfoRequest, subsystem_id) == 32);
static_assert(offsetof(CardInfoRequest, domain) == 44);
static_assert(offsetof(CardInfoRequest, func) == 56);
static_assert(offsetof(CardInfoRequest, ipu_cluster) == 60);
static_assert(offsetof(CardInfoRequest, ipu_core) == 64);
static_assert(offsetof(CardInfoRequest, card_name) == 76);
static_assert(offsetof(CardInfoRequest, card_sn) == 80);
static_assert(offsetof(CardInfoRequest, model_name) == 88);
static_assert(offsetof(CardInfoRequest, second_sn) == 120);
static_assert(offsetof(CardInfoRequest, qsfpdd_status) == 128);
static_assert(offsetof(CardInfoRequest, uuid) == 129);
static_assert(offsetof(CardInfoRequest, spare_word) == 146);
static_assert(offsetof(CardInfoRequest, slot_id) == 148);
static_assert(offsetof(CardInfoRequest, pcie_fw_version) == 152);
static_assert(offsetof(CardInfoRequest, chip_id) == 160);
static_assert(offsetof(CardInfoRequest, secure_mode) == 161);
static_assert(offsetof(CardInfoRequest, secure_info) == 162);
static_assert(offsetof(CardInfoRequest, ddr_value0) == 196);
static_assert(offsetof(CardInfoRequest, card_form) == 208);
static_assert(offsetof(CardInfoRequest, fv52_value) == 220);
static_assert(offsetof(CardInfoRequest, subbuild_ver) == 224);
static_assert(offsetof(CardInfoRequest, part_number) == 226);
static_assert(offsetof(CardInfoRequest, chassis_text) == 258);

// Sends QUOR_GET_CARD_INFO for a driver handle on g_ctl_fd with a zeroed record
// and the given head version; returns the raw request result (-1 on failure).
int requestCardInfo(int true_id, uint32_t version, CardInfoRequest &reply);

// The name of the "/sys/bus/pci/slots" entry whose address file holds this
// address, else "Unknown".
std::string getPciSlotName(uint32_t domain, uint32_t bus, uint32_t device);

// Pending PURE slots answer 10 until their subsystem is built; the shared body
// serves slots 33, 34, 40 and 41.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

#define QVDEV_T20_SLOT_OWN_DTOR(name, ret, params)
#define QVDEV_T20_SLOT_OWN_PURE(name, ret, params) ret name params override;
#define QVDEV_T20_SLOT_OWN_DEFAULT(name, ret, params) ret name params override;
#define QVDEV_T20_SLOT_PENDING_PURE(name, ret, params) \
  ret name params override { return QVDEV_ERROR_NOT_SUPPORTED; }
#define QVDEV_T20_SLOT_PENDING_DEFAULT(name, ret, params)
#define QVDEV_T20_SLOT_SHARED_PURE(name, ret, params) \
  ret name params override { return sharedNotSupported(); }
#define QVDEV_T20_SLOT_BASE_DEFAULT(name, ret, params)
#define QVDEV_T20_SLOT(slot, name, kind, t20, ret, params) QVDEV_T20_SLOT_##t20##_##kind(name, ret, params)

class T20CardInfo : public cardFixedInfo {
 public:
  // Builds the object for a driver handle from a fresh card-info reply; null when
  // the request fails (result -1) or memory runs out. Needs g_ctl_fd open.
  static std::unique_ptr<T20CardInfo> create(int true_id);

  ~T20CardInfo() override;

  QVDEV_BACKEND_SLOTS(QVDEV_T20_SLOT)

  // Whether the driver marks a feature index as supported for the device of a
  // handle; asked afresh each time. Uses only its arguments and the device map.
  static bool qvdevCheckDeviceSupport(int ioctl_enum, int version, int handle);

  // The XID injection counters of a handle, created (all 0) at first use. The
  // entry lives, at a fixed address, as long as the object.
  std::array<std::atomic<uint32_t>, 32> &xidCountersFor(int handle);

  std::map<int, std::array<std::atomic<uint32_t>, 32>> injectedXidCounters;
  std::mutex card_mutex;  // held while the saved partition configuration is used

 private:
  T20CardInfo(int true_id, const CardInfoRequest &reply);

  // The one body of slots 33, 34, 40 and 41.
  static int sharedNotSupported();

  std::mutex xid_counters_mutex_;  // guards the entries of injectedXidCounters
};

#undef QVDEV_T20_SLOT
#undef QVDEV_T20_SLOT_BASE_DEFAULT
#undef QVDEV_T20_SLOT_SHARED_PURE
#undef QVDEV_T20_SLOT_PENDING_DEFAULT
#undef QVDEV_T20_SLOT_PENDING_PURE
#undef QVDEV_T20_SLOT_OWN_DEFAULT
#undef QVDEV_T20_SLOT_OWN_PURE
#undef QVDEV_T20_SLOT_OWN_DTOR

#pragma GCC diagnostic pop

}  // namespace qvdev
