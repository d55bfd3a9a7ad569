// cardFixedInfo: the abstract backend interface, its 173 virtual slots in the
// fixed order of backend_slots.h, and the card data cached at construction.
#pragma once

#include <cstdint>
#include <string>

#include "common/card_types.h"
#include "qvdev.h"
#include "t20_interface/backend_slots.h"

namespace qvdev {

// The edge card types: the maximum PCIe link is refused for them, and the bus-address
// rule gives them every node whatever its address.
constexpr bool isEdgeCardType(uint32_t card_type) {
  return card_type == CARD_PXU_B10_EDGE || card_type == CARD_PXS_E10 || card_type == CARD_PXV_F10 ||
         card_type == CARD_PXV_F20;
}

// Slot bodies of the base and the pending T20CardInfo bodies ignore their arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

#define QVDEV_BASE_SLOT_DTOR(name, ret, params)
#define QVDEV_BASE_SLOT_PURE(name, ret, params) virtual ret name params = 0;
#define QVDEV_BASE_SLOT_DEFAULT(name, ret, params) \
  virtual ret name params { return QVDEV_ERROR_NOT_SUPPORTED; }
#define QVDEV_BASE_SLOT(slot, name, kind, t20, ret, params) QVDEV_BASE_SLOT_##kind(name, ret, params)

class cardFixedInfo {
 public:
  // Slots 0 and 1: the complete and the deleting destructor, first in the table.
  virtual ~cardFixedInfo() = default;

  QVDEV_BACKEND_SLOTS(QVDEV_BASE_SLOT)

  cardFixedInfo(const cardFixedInfo &) = delete;
  cardFixedInfo &operator=(const cardFixedInfo &) = delete;

  // Card data, read by the operations as plain members. Only discovery writes
  // one (node_path) after construction.
  int true_id = 0;  // driver handle: device number, or instance id << 8 | device number
  uint16_t mcu_major_ver = 0;
  uint16_t mcu_minor_ver = 0;
  uint16_t mcu_build_ver = 0;
  uint16_t driver_major_ver = 0;
  uint16_t driver_minor_ver = 0;
  uint16_t driver_build_ver = 0;
  uint16_t subbuild_ver = 0;
  uint16_t bus_type = 0;
  uint32_t subsystem_id = 0;
  uint32_t device_id = 0;
  uint16_t vendor_id = 0;
  uint16_t subsystem_vendor = 0;
  uint32_t domain = 0;
  uint32_t bus = 0;
  uint32_t device = 0;
  uint32_t func = 0;
  uint16_t ipu_cluster = 0;
  uint32_t ipu_core = 0;
  uint32_t max_speed = 0;
  uint32_t max_width = 0;
  uint32_t card_name = 0;  // card type code, refined by the model name
  uint64_t card_sn = 0;
  // Interned (never freed): the PCIe identity query hands this pointer to callers,
  // who may hold it across a rediscovery that destroys this object.
  const char *pci_slot_name = "";
  char model_name[32] = {};
  uint64_t second_sn = 0;
  uint8_t qsfpdd_status = 0;
  uint8_t uuid[16] = {};
  uint16_t spare_word = 0;
  uint16_t slot_id = 0;
  uint64_t pcie_fw_version = 0;
  uint8_t chip_id = 0;
  uint8_t secure_mode = 0;
  uint8_t secure_info[32] = {};
  uint32_t ddr_value0 = 0;
  uint32_t ddr_value1 = 0;
  uint32_t ddr_value2 = 0;
  bool is_instance = false;  // true_id > 255
  std::string node_path;     // device or capability node paired by discovery
  uint64_t card_form = 0;
  uint16_t fv52_value = 0;
  uint16_t fv53_value = 0;
  char part_number[32] = {};
  char chassis_text[32] = {};

 protected:
  cardFixedInfo() = default;
};

#undef QVDEV_BASE_SLOT
#undef QVDEV_BASE_SLOT_DEFAULT
#undef QVDEV_BASE_SLOT_PURE
#undef QVDEV_BASE_SLOT_DTOR

#pragma GCC diagnostic pop

}  // namespace qvdev
