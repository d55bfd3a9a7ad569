// The card type codes that the driver reports and the model name refines. Records
// keep them as uint32_t; the library's code names them here.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "qvdev.h"

namespace qvdev {

enum CardType : uint32_t {
  CARD_PXU_A10 = QVDEV_CARD_TYPE_PXU_A10,
  CARD_PXU_B20 = QVDEV_CARD_TYPE_PXU_B20,
  // Four codes of the PXU-B10 family, one model name.
  CARD_PXU_B10 = QVDEV_CARD_TYPE_PXU_B10,
  CARD_PXU_B10_EDGE = QVDEV_CARD_TYPE_PXU_B10_EDGE,
  CARD_PXU_B10_18 = QVDEV_CARD_TYPE_PXU_B10_18,
  CARD_PXU_B10_19 = QVDEV_CARD_TYPE_PXU_B10_19,
  CARD_PXU_B30 = QVDEV_CARD_TYPE_PXU_B30,
  // Two codes of the PXU-Link range (20 to 26) without a model name of their own.
  CARD_LINK_21 = 21,
  CARD_LINK_22 = 22,
  CARD_PXU_H20 = QVDEV_CARD_TYPE_PXU_H20,
  CARD_PXU_H10 = QVDEV_CARD_TYPE_PXU_H10,
  CARD_PXS_E10 = QVDEV_CARD_TYPE_PXS_E10,
  CARD_PXU_D30 = QVDEV_CARD_TYPE_PXU_D30,
  CARD_PXU_D25 = QVDEV_CARD_TYPE_PXU_D25,
  CARD_PXV_F10_LEGACY = 28,  // the driver's old code, stored as CARD_PXV_F10
  CARD_PXV_F10 = QVDEV_CARD_TYPE_PXV_F10,
  CARD_PXU_D20 = QVDEV_CARD_TYPE_PXU_D20,
  CARD_PXU_D10 = QVDEV_CARD_TYPE_PXU_D10,
  CARD_PXV_F20 = QVDEV_CARD_TYPE_PXV_F20,
};

// Whether a card type is one of `types`.
constexpr bool cardTypeIn(uint32_t type, std::initializer_list<CardType> types) {
  for (CardType listed : types) {
    if (listed == type) return true;
  }
  return false;
}

// The PXU-D family, whose driver takes the caller's clock flag, undoes a frequency
// lock on a default set and hands chassis lists over in buffers.
constexpr bool isPxuDFamily(uint32_t type) {
  return cardTypeIn(type, {CARD_PXU_D30, CARD_PXU_D25, CARD_PXU_D20, CARD_PXU_D10});
}

}  // namespace qvdev
