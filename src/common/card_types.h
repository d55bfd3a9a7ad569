// The card type codes that the driver reports and the model name refines. Records
// keep them as uint32_t; the library's code names them here.
#pragma once

#include <cstdint>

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

// What the operations ask of a card type. A type without a row answers the defaults.
enum class TemperatureLayout : uint8_t {
  Grouped,  // the primary value, then the warmest of the rest for every group
  PxuB30,   // the primary value, the memory dies, and the last three values
  Newer,    // a fixed place for each of the first six values
};

// How the video cores split into decoders and encoders.
enum class CodecSplit : uint8_t {
  None,           // nothing is split
  ByCount,        // 6 cores: 5 decoders and 1 encoder; 12 cores: 10 and 2; others not at all
  AllDecoders,    // every core decodes
  LastTwoEncode,  // the last two cores encode; fewer than two are all encoders
};

// The lowest MCU and driver versions the library supports on a card type.
struct LowestVersions {
  uint32_t mcu_major = 0;
  uint32_t mcu_minor = 20;
  uint32_t driver_major = 4;
  uint32_t driver_minor = 6;
  uint32_t driver_build = 0;
};

struct CardCapabilities {
  // An edge card: the maximum PCIe link is refused, and the bus-address rule gives it
  // every node whatever its address.
  bool edge = false;
  bool takes_edge_in_use = false;  // told at initialisation that the library uses it
  bool topology_tree = true;       // the topology builds a tree for it
  bool reports_clocks = true;      // reports its clocks and takes the frequency setter
  bool applications_clock = false;
  bool edge_soc_frequency = false;  // set twice, the second time capped; the IPU frequency setter
  // Takes the caller's clock flag, undoes a frequency lock on a default set, hands
  // chassis lists over in buffers and has a PIM mode to read.
  bool pxu_d_family = false;
  // Over-temperature counters, throttle reasons, the adjust-frequency value and the
  // frequency list of the power-info request.
  bool power_extensions = false;
  int32_t link_ports = 0;                      // the ports the port check allows
  bool link_ports_probed = false;              // the port count probes the ports it allows
  bool link_ports_from_driver = false;         // the port count probes as many ports as the driver counts
  bool card_link_status = false;               // the port status from the card's services
  bool card_services = true;                   // the card's processor serves network-service calls
  bool ecc_counters_need_inline_ecc = false;   // its ECC counters exist only with inline ECC
  bool retired_pages_need_inline_ecc = false;  // its retired-pages operation needs inline ECC
  bool ecc_entry_lists = false;                // lists its ECC error entries
  bool ecc_mode = false;                       // has an ECC mode to read and set
  bool memory_dies = false;                    // counts its memory dies among its temperatures
  bool qsfpdd_cages = false;                   // reports the status of its QSFP-DD cages
  TemperatureLayout temperatures = TemperatureLayout::Grouped;
  CodecSplit codec_split = CodecSplit::None;
  LowestVersions lowest = {};
};

struct CardRow {
  CardType type;
  CardCapabilities capabilities;
};

inline constexpr CardRow kCardTable[] = {
    {CARD_PXU_A10, {}},
    {CARD_PXU_B20, {}},
    {CARD_PXU_B10, {.lowest = {.mcu_minor = 1}}},
    {CARD_PXU_B10_EDGE,
     {.edge = true, .topology_tree = false, .lowest = {.mcu_minor = 1, .driver_major = 0, .driver_minor = 2}}},
    {CARD_PXU_B10_18, {.lowest = {.mcu_minor = 1, .driver_major = 0, .driver_minor = 2}}},
    {CARD_PXU_B10_19, {}},
    {CARD_PXU_B30,
     {.link_ports = 6, .memory_dies = true, .qsfpdd_cages = true, .temperatures = TemperatureLayout::PxuB30}},
    {CARD_LINK_21, {.memory_dies = true, .qsfpdd_cages = true}},
    {CARD_LINK_22, {}},
    {CARD_PXU_H20,
     {.applications_clock = true,
      .link_ports = 4,
      .link_ports_probed = true,
      .card_services = false,
      .ecc_counters_need_inline_ecc = true,
      .retired_pages_need_inline_ecc = true,
      .temperatures = TemperatureLayout::Newer,
      .codec_split = CodecSplit::ByCount}},
    {CARD_PXU_H10,
     {.applications_clock = true,
      .link_ports = 4,
      .link_ports_probed = true,
      .card_services = false,
      .ecc_counters_need_inline_ecc = true,
      .temperatures = TemperatureLayout::Newer,
      .codec_split = CodecSplit::ByCount}},
    {CARD_PXS_E10, {.edge = true, .takes_edge_in_use = true, .edge_soc_frequency = true}},
    {CARD_PXU_D30,
     {.applications_clock = true,
      .pxu_d_family = true,
      .power_extensions = true,
      .link_ports = 8,
      .link_ports_from_driver = true,
      .card_link_status = true,
      .ecc_entry_lists = true,
      .temperatures = TemperatureLayout::Newer,
      .codec_split = CodecSplit::AllDecoders}},
    {CARD_PXU_D25,
     {.applications_clock = true,
      .pxu_d_family = true,
      .power_extensions = true,
      .ecc_entry_lists = true,
      .temperatures = TemperatureLayout::Newer,
      .codec_split = CodecSplit::AllDecoders}},
    {CARD_PXV_F10, {.edge = true, .takes_edge_in_use = true, .reports_clocks = false}},
    {CARD_PXU_D20,
     {.applications_clock = true,
      .pxu_d_family = true,
      .power_extensions = true,
      .ecc_counters_need_inline_ecc = true,
      .ecc_entry_lists = true,
      .ecc_mode = true,
      .temperatures = TemperatureLayout::Newer,
      .codec_split = CodecSplit::LastTwoEncode}},
    {CARD_PXU_D10,
     {.applications_clock = true,
      .pxu_d_family = true,
      .power_extensions = true,
      .ecc_counters_need_inline_ecc = true,
      .retired_pages_need_inline_ecc = true,
      .ecc_entry_lists = true,
      .ecc_mode = true,
      .temperatures = TemperatureLayout::Newer,
      .codec_split = CodecSplit::LastTwoEncode}},
    {CARD_PXV_F20, {.edge = true, .takes_edge_in_use = true, .reports_clocks = false}},
};

inline constexpr CardCapabilities kUnlistedCard{};

constexpr bool eachTypeListedOnce() {
  for (const CardRow &row : kCardTable) {
    int listed = 0;
    for (const CardRow &other : kCardTable) listed += other.type == row.type ? 1 : 0;
    if (listed != 1) return false;
  }
  return true;
}
static_assert(eachTypeListedOnce(), "a card type has one row");

// The row of a card type; the defaults for a type the table does not list.
constexpr const CardCapabilities &cardCapabilities(uint32_t type) {
  for (const CardRow &row : kCardTable) {
    if (row.type == type) return row.capabilities;
  }
  return kUnlistedCard;
}

// A property of the table as a test of a card type, for a form's card-type gate.
template <bool CardCapabilities::*Property>
constexpr bool cardHas(uint32_t type) {
  return cardCapabilities(type).*Property;
}

// The most link ports any card type has.
constexpr int32_t mostLinkPorts() {
  int32_t most = 0;
  for (const CardRow &row : kCardTable) most = row.capabilities.link_ports > most ? row.capabilities.link_ports : most;
  return most;
}

}  // namespace qvdev
