// cardFixedInfo: the abstract backend interface, its 173 virtual slots in the
// fixed order of backend_slots.h, and the card data cached at construction.
#pragma once

#include <cstdint>
#include <string>

#include "common/card_types.h"
#include "qvdev.h"
#include "t20_interface/backend_slots.h"
#include "t20_interface/card_info_fields.h"

namespace qvdev {

// Slot bodies of the base and the pending T20CardInfo bodies ignore their arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

#define QVDEV_BASE_SLOT_DTOR(name, ret, params)
#define QVDEV_BASE_SLOT_PURE(name, ret, params) virtual ret name params = 0;
#define QVDEV_BASE_SLOT_DEFAULT(name, ret, params) \
  virtual ret name params { return QVDEV_ERROR_NOT_SUPPORTED; }
#define QVDEV_BASE_SLOT(slot, name, kind, t20, ret, params) QVDEV_BASE_SLOT_##kind(name, ret, params)
#define QVDEV_CARD_MEMBER(type, member, offset, threshold, how) CardField<type> member = {};
#define QVDEV_CARD_NO_GAP(name, bytes)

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
  // The members of the card-info reply; card_name holds the card type code
  // (CardType), refined by the model name.
  QVDEV_CARD_INFO_FIELDS(QVDEV_CARD_MEMBER, QVDEV_CARD_NO_GAP)
  // Interned (never freed): the PCIe identity query hands this pointer to callers,
  // who may hold it across a rediscovery that destroys this object.
  const char *pci_slot_name = "";
  bool is_instance = false;  // isInstanceHandle(true_id)
  std::string node_path;     // device or capability node paired by discovery

 protected:
  cardFixedInfo() = default;
};

#undef QVDEV_CARD_NO_GAP
#undef QVDEV_CARD_MEMBER
#undef QVDEV_BASE_SLOT
#undef QVDEV_BASE_SLOT_DEFAULT
#undef QVDEV_BASE_SLOT_PURE
#undef QVDEV_BASE_SLOT_DTOR

#pragma GCC diagnostic pop

}  // namespace qvdev
