// A simulated device on which every field of the field-value interface reads a
// value of its own, built from the layers that answer its queries: device 0 of
// type 26 (PXU-D30) with instance 1 (handle 0x100), device 1 of type 20.
//
// Where the layers allow, field id N reads 1000 + N. The exceptions are the
// driver's own: percentages, temperatures of one byte, page counts of at most
// 512, the power caps of 16 bits (19 is 0xFFFF, and 20 and 21 read the same cap),
// the port count, and the temperatures this card type leaves unreported (-100).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "dispatch_fixture.h"
#include "model_ecc.h"
#include "model_link.h"
#include "model_memory.h"
#include "model_pcie.h"
#include "model_power.h"
#include "model_repair.h"
#include "model_setters.h"
#include "model_utilisation.h"
#include "qvdev.h"
#include "record_sentinel.h"

namespace field_values_test {
using namespace test_support;

constexpr int kFieldDevice = 0;
constexpr int kFieldInstance = 0x100;
constexpr int kOtherDevice = 1;
// Codec counts above the 20 entries each list holds.
constexpr uint8_t kCodecCount = 25;
constexpr uint16_t kLowestCap = 0xFFFF;
constexpr uint16_t kFv52 = 0xFE52;  // high bit set: widened without sign
constexpr uint16_t kFv53 = 0x8053;
constexpr uint32_t kLinkPort = 3;

inline std::vector<uint8_t> countingFrom(uint8_t first, size_t n) {
  std::vector<uint8_t> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = static_cast<uint8_t>(first + i);
  return values;
}

// The answers of one driver handle; `shift` moves every value so that two devices
// answer apart.
inline void fillFieldLayers(qvsim::Host &host, uint16_t handle, uint32_t shift) {
  const auto at = [shift](uint64_t value) { return value + shift; };
  host.layer<qvsim::EccModel>().mode(handle, {.current = uint32_t(at(1000)), .pending = uint32_t(at(1001))});
  host.layer<qvsim::EccModel>().set(handle, {.corrected = at(1004),
                                             .uncorrected = at(1005),
                                             .ext_count1 = at(0x100000000 + 56),
                                             .ext_count2 = at(0x100000000 + 57),
                                             .list1 = {{.kind = 0, .entry_class = 1, .count = at(1002)},
                                                       {.kind = 1, .entry_class = 2, .count = at(1003)},
                                                       {.kind = 2, .entry_class = 3, .count = at(1061)}},
                                             .list2 = {{.kind = 0, .entry_class = 1, .count = at(0x100000000 + 58)},
                                                       {.kind = 1, .entry_class = 2, .count = at(0x100000000 + 59)},
                                                       {.kind = 2, .entry_class = 3, .count = at(0x100000000 + 60)}}});
  host.layer<qvsim::PcieModel>().link(handle, {.speed = uint32_t(at(1006)), .width = uint32_t(at(1007))});
  host.layer<qvsim::PcieModel>().counters(handle, {.replays = at(1029)});
  host.layer<qvsim::LinkModel>().edit(handle, kLinkPort,
                                      [&](qvsim::LinkPort &port) { port.state = uint32_t(at(1009)); });
  host.layer<qvsim::RepairModel>().pages(handle, 0, std::vector<uint64_t>(at(10), 0x1000));
  host.layer<qvsim::RepairModel>().pages(handle, 1, std::vector<uint64_t>(at(11), 0x2000));
  host.layer<qvsim::RepairModel>().set(
      handle, {.status = {uint32_t(at(1012)), 1},
               .rows = {uint32_t(at(1013)), uint32_t(at(1014)), uint32_t(at(1015)), uint32_t(at(1016))}});
  // Temperatures of this card type: other[0], primary, other[3], other[1], other[2], group[0].
  host.layer<qvsim::PowerModel>().reply(
      handle, {.max_power = uint16_t(at(1018)),
               .power_usage = uint16_t(at(1017)),
               .tdp = uint16_t(at(1020)),
               .min_power_cap = kLowestCap,
               .over_temp_poweroff_times = uint32_t(at(1031)),
               .over_temp_underclock_times = uint32_t(at(1033)),
               .over_temp_poweroff_temp = int8_t(-30 - int(shift)),
               .over_temp_underclock_temp = int8_t(-32 - int(shift)),
               .temperatures = {{int8_t(at(37)), int8_t(-34 - int(shift)), int8_t(at(40)), int8_t(at(38)),
                                 int8_t(at(39)), int8_t(at(35))}}});
  constexpr uint64_t kKiB = 1024;
  host.layer<qvsim::MemoryModel>().set(handle, {.phy_total = at(1022) * kKiB,
                                                .phy_used = at(1023) * kKiB,
                                                .virt_total = at(1024) * kKiB,
                                                .virt_used = at(1025) * kKiB,
                                                .ext_mem1 = at(1055) * kKiB,
                                                .ext_mem2 = at(1054) * kKiB});
  host.layer<qvsim::SetterModel>().compute_mode(handle, uint32_t(at(1028)));
  host.layer<qvsim::UtilisationModel>().cores(
      handle, {.chip_util = uint16_t(at(44)), .cores = countingFrom(uint8_t(at(0)), 80)});
  host.layer<qvsim::UtilisationModel>().codecs(handle, {.video = countingFrom(uint8_t(at(49)), kCodecCount),
                                                        .image = countingFrom(uint8_t(at(51)), kCodecCount)});
}

class FieldHost : public LibraryTest {
 protected:
  void SetUp() override {
    cards.add(
        qvsim::Card::type(26).ddr_value0(1026).ddr_value1(1027).fv52_value(kFv52).fv53_value(kFv53).with_instances(1));
    cards.add(qvsim::Card::type(30).ddr_value0(2026).ddr_value1(2027).fv52_value(2052).fv53_value(2053));
    fillFieldLayers(host, cards.handles_of(0)[0], 0);
    fillFieldLayers(host, cards.handles_of(1)[0], 1);
  }

  void fault(uint32_t number, qvsim::Fault fault) { host.fault(qvsim::kControlNode, number, fault); }
};

// An element prefilled with the sentinel byte, asking for one field.
inline qvdevFieldValue_t element(int32_t field, uint32_t index = 0) {
  qvdevFieldValue_t e;
  std::memset(&e, kSentinel, sizeof(e));
  e.fieldId = field;
  e.index = index;
  return e;
}

// Whether only `ret` was written: every output byte beside it keeps the sentinel.
inline bool onlyRetWritten(const qvdevFieldValue_t &e) {
  qvdevFieldValue_t expected = element(e.fieldId, e.index);
  expected.ret = e.ret;
  return std::memcmp(&expected, &e, sizeof(e)) == 0;
}

}  // namespace field_values_test
