// The card-info reply field by field, in record order: the one list behind the
// reply record, the cached members of cardFixedInfo and the copy of a reply.
#pragma once

#include <cstdint>
#include <type_traits>

//   FIELD(type, member, offset, threshold, how)
//     offset     where the field sits in the reply record
//     threshold  smallest returned length at which construction takes the field
//     how        DUMPED: taken always and written in the verbosity-11 dump;
//                COPIED: taken as it is; TEXT: cut to 31 characters and terminated
//   GAP(name, bytes): bytes of the reply that the library does not read
//
// The thresholds are the driver's, not the field ends: qsfpdd_status comes with
// second_sn, chassis_text with part_number.
#define QVDEV_CARD_INFO_FIELDS(FIELD, GAP)           \
  FIELD(uint16_t, mcu_major_ver, 16, 0, DUMPED)      \
  FIELD(uint16_t, mcu_minor_ver, 18, 0, DUMPED)      \
  FIELD(uint16_t, mcu_build_ver, 20, 0, DUMPED)      \
  FIELD(uint16_t, driver_major_ver, 22, 0, DUMPED)   \
  FIELD(uint16_t, driver_minor_ver, 24, 0, DUMPED)   \
  FIELD(uint16_t, driver_build_ver, 26, 0, DUMPED)   \
  FIELD(uint16_t, bus_type, 28, 0, DUMPED)           \
  GAP(unused30, 2)                                   \
  FIELD(uint32_t, subsystem_id, 32, 0, DUMPED)       \
  FIELD(uint32_t, device_id, 36, 0, DUMPED)          \
  FIELD(uint16_t, vendor_id, 40, 0, DUMPED)          \
  FIELD(uint16_t, subsystem_vendor, 42, 0, DUMPED)   \
  FIELD(uint32_t, domain, 44, 0, DUMPED)             \
  FIELD(uint32_t, bus, 48, 0, DUMPED)                \
  FIELD(uint32_t, device, 52, 0, DUMPED)             \
  FIELD(uint32_t, func, 56, 0, DUMPED)               \
  FIELD(uint16_t, ipu_cluster, 60, 0, DUMPED)        \
  GAP(unused62, 2)                                   \
  FIELD(uint32_t, ipu_core, 64, 0, DUMPED)           \
  FIELD(uint32_t, max_speed, 68, 0, DUMPED)          \
  FIELD(uint32_t, max_width, 72, 0, DUMPED)          \
  FIELD(uint32_t, card_name, 76, 0, DUMPED)          \
  FIELD(uint64_t, card_sn, 80, 0, DUMPED)            \
  FIELD(char[32], model_name, 88, 120, TEXT)         \
  FIELD(uint64_t, second_sn, 120, 128, COPIED)       \
  FIELD(uint8_t, qsfpdd_status, 128, 128, COPIED)    \
  FIELD(uint8_t[16], uuid, 129, 152, COPIED)         \
  GAP(unused145, 1)                                  \
  FIELD(uint16_t, spare_word, 146, 152, COPIED)      \
  FIELD(uint16_t, slot_id, 148, 152, COPIED)         \
  GAP(unused150, 2)                                  \
  FIELD(uint64_t, pcie_fw_version, 152, 160, COPIED) \
  FIELD(uint8_t, chip_id, 160, 168, COPIED)          \
  FIELD(uint8_t, secure_mode, 161, 200, COPIED)      \
  FIELD(uint8_t[32], secure_info, 162, 200, COPIED)  \
  GAP(unused194, 2)                                  \
  FIELD(uint32_t, ddr_value0, 196, 208, COPIED)      \
  FIELD(uint32_t, ddr_value1, 200, 208, COPIED)      \
  FIELD(uint32_t, ddr_value2, 204, 208, COPIED)      \
  FIELD(uint64_t, card_form, 208, 216, COPIED)       \
  GAP(unused216, 4)                                  \
  FIELD(uint16_t, fv52_value, 220, 224, COPIED)      \
  FIELD(uint16_t, fv53_value, 222, 224, COPIED)      \
  FIELD(uint16_t, subbuild_ver, 224, 232, COPIED)    \
  FIELD(char[32], part_number, 226, 264, TEXT)       \
  FIELD(char[32], chassis_text, 258, 264, TEXT)      \
  GAP(unused290, 6)

namespace qvdev {

// A member of any type of the list, arrays included: CardField<char[32]> name.
template <typename T>
using CardField = std::type_identity_t<T>;

}  // namespace qvdev
