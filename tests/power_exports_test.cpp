// The checks of the exports of power, thermal, clocks and utilisation, one row per
// export, and the three power-limit exports that read the range into a record of
// their own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "export_rows.h"
#include "model_power.h"
#include "qvdev.h"
#include "qvsim.h"

namespace power_test {
using namespace test_support;
namespace {

// (record without a version word *, int dev): any contents pass.
#define UNVERSIONED_ROW(fn, type, slot)                                      \
  Row {                                                                      \
#fn, slot,                                                                 \
        [](const Probe &p) {                                                   \
          type r;                                                              \
          std::memset(&r, static_cast<int>(p.version), sizeof(r));             \
          return fn(arg(p, 1, r), p.handle);                                   \
        },                                                                     \
        {1}, {}, false, Order::Standard, true, false \
  }

// Puts the exports of this group through the common checks of ExportRowsTest and then looks
// closely at the power-limit exports. A row holds the export's name, its slot, a call built from a
// probe, the positions of its pointer arguments in the order they are tested, and the check order.
// The fixture adds one card but leaves start() to the tests, so that one can probe the exports
// before it and others can prepare the driver model first. The limit tests use guarded buffers to
// catch writes outside the caller's record.
const std::vector<Row> kRows = {
    // Records without a version word, and value arguments.
    UNVERSIONED_ROW(qvdevGetPowerInfoV2, qvdevPowerInfoV2_t, 11),
    UNVERSIONED_ROW(qvdevGetVoltageInfo, qvdevVoltageInfo_t, 23),
    UNVERSIONED_ROW(qvdevGetCurrentInfo, qvdevCurrentInfo_t, 24),
    {"qvdevGetPXUFrequencyStatus",
     91,
     [](const Probe &p) {
       auto r = record<qvdevPXUFrequencyStatus_t>(p);
       return qvdevGetPXUFrequencyStatus(arg(p, 1, r), p.handle);
     },
     {1},
     {},
     false,
     Order::Standard,
     true,
     false},
    {"qvdevUnlockPXUFrequency",
     92,
     [](const Probe &p) { return qvdevUnlockPXUFrequency(p.handle); },
     {},
     {},
     false,
     Order::Standard,
     true,
     false},
    {"qvdevGetApplicationsClock",
     166,
     [](const Probe &p) {
       // The clock is a plain output value, so the probe's version word is just arbitrary content
       // that must be accepted. The pointer is the second argument, hence the 2 in the list below.
       uint32_t clock = p.version;
       return qvdevGetApplicationsClock(0, arg(p, 2, clock), p.handle);
     },
     {2},
     {},
     false,
     Order::Standard,
     true,
     false},

    // Versioned records, standard steps.
    RECORD_ROW(qvdevGetPowerInfo, qvdevPowerInfo_t, 10),
    RECORD_ROW(qvdevGetDevicePower, qvdevDevicePower_t, 136),
    RECORD_ROW(qvdevInternalGetPowerCapRange, qvdevPowerManagementLimitationRange_t, 101),
    RECORD_ROW(qvdevGetTemperatureInfo, qvdevTemperatureInfo_t, 12),
    RECORD_ROW(qvdevGetDeviceTemperature, qvdevDeviceTemperature_t, 137),
    RECORD_ROW(qvdevGetOverTemperatureInfo, qvdevOverTemperatureInfo_t, 106),
    RECORD_ROW(qvdevGetFanSpeedInfo, qvdevFanSpeedInfo_t, 13),
    RECORD_ROW(qvdevGetFrequencyInfo, qvdevFrequencyInfo_t, 21),
    RECORD_ROW(qvdevGetAdjustFrequencyInfo, qvdevAdjustFrequencyInfo_t, 22),
    RECORD_ROW(qvdevInternalGetPXUFrequencyRange, qvdevPXUFrequencyRange_t, 111),
    RECORD_ROW(qvdevGetPerformanceThrottleReason, qvdevPerformanceThrottleReason_t, 107),
    RECORD_ROW(qvdevGetDeviceMaxPerformance, qvdevDeviceMaxPerformance_t, 108),
    RECORD_ROW(qvdevSetComputeMode, qvdevComputeMode_t, 110),
    RECORD_ROW(qvdevGetMemoryDieCount, qvdevMemoryDieCount_t, 47),
    RECORD_ROW(qvdevGetChassisInfo, qvdevChassisInfo_t, 68),
    RECORD_ROW(qvdevGetChassisInfoV2, qvdevChassisInfoV2_t, 69),
    RECORD_ROW(qvdevGetDeviceUtilizationInfo, qvdevDeviceUtilizationInfo_t, 32),
    RECORD_ROW(qvdevGetTinyCoreUtilization, qvdevTinyCoreUtilization_t, 88),
    RECORD_ROW(qvdevGetVideoCodecUtilization, qvdevVideoCodecUtilization_t, 43),
    RECORD_ROW(qvdevGetImageCodecUtilization, qvdevImageCodecUtilization_t, 42),
    RECORD_ROW(qvdevGetScalerUtilization, qvdevScalerUtilization_t, 45),
    RECORD_ROW(qvdevGetDeviceCPUUtilization, qvdevDeviceCPUUtilization_t, 72),
    RECORD_ROW(qvdevGetDeviceCPUUtilizationV2, qvdevDeviceCPUUtilizationV2_t, 73),
    RECORD_ROW(qvdevGetDeviceCPUSamplingInterval, qvdevDeviceCPUSamplingInterval_t, 74),
    {"qvdevSetDeviceCPUSamplingInterval",
     75,
     [](const Probe &p) {
       auto r = record<qvdevDeviceCPUSamplingInterval_t>(p);
       r.timer = 100;  // within the range a set takes
       return qvdevSetDeviceCPUSamplingInterval(arg(p, 1, r), p.handle);
     },
     {1},
     {},
     true,
     Order::Standard,
     true,
     false},

    // Process lists: the array is tested before the count, and carries the version.
    {"qvdevGetProcessInfo",
     31,
     [](const Probe &p) {
       uint32_t count = 1;  // a valid version: a test of the wrong argument would pass
       // The version sits in the array's record, while the count is only a number. In contrast to
       // the utilization list further down, this export checks the version before the handle.
       auto r = record<qvdevProcessInfo_t>(p);
       return qvdevGetProcessInfo(arg(p, 1, count), arg(p, 2, r), p.handle);
     },
     {2, 1},
     {},
     true,
     Order::VersionBeforeHandle,
     true,
     false,
     true},
    {"qvdevGetProcessUtilization",
     99,
     [](const Probe &p) {
       // As above, 1 would also pass as a version, so a check that read the count instead of the
       // record would be exposed.
       uint32_t count = 1;
       auto r = record<qvdevProcessUtilization_t>(p);
       return qvdevGetProcessUtilization(arg(p, 1, count), arg(p, 2, r), p.handle);
     },
     {2, 1},
     {},
     true,
     Order::Standard,
     true,
     false},

    // Power-management limits: standard checks on the caller's record.
    RECORD_ROW(qvdevGetPowerManagementLimit, qvdevPowerManagementLimitationRange_t, 101),
    RECORD_ROW(qvdevGetPowerManagementLimitationRange, qvdevPowerManagementLimitationRange_t, 101),
    RECORD_ROW(qvdevGetPowerManagementDefaultLimitation, qvdevPowerManagementDefaultLimitation_t, 101),
};

class PowerExports : public ExportRowsTest {
 protected:
  // Does not call start(), because the first test needs the library not yet started and a later
  // one sets the model's reply beforehand.
  void SetUp() override { cards.add(qvsim::Card::type(30).serial(0x1111)); }
};

TEST_F(PowerExports, EveryExportAnswers4BeforeStart) { everyRowAnswers4BeforeStart(kRows); }

TEST_F(PowerExports, ChecksRunAsEachRowSays) {
  start();
  checksRunAsEachRowSays(kRows);
}

// A caller's buffer larger than the record, with guard bytes on both sides.
template <typename Record>
struct Guarded {
  // Both guards have the same length, which guardsHold relies on when it walks them with one
  // index.
  uint8_t before[8];
  Record record;
  uint8_t after[8];
};

// Builds a buffer whose guards and record all hold the given byte, except for the record's
// version.
template <typename Record>
Guarded<Record> guarded(uint8_t byte, uint32_t version) {
  Guarded<Record> buffer;
  // Fills the whole buffer, any padding included, so that two buffers made with the same arguments
  // can be compared with memcmp.
  std::memset(&buffer, byte, sizeof(buffer));
  // Copies the version over the first bytes of the record, so a record type used here must begin
  // with its 32-bit version word.
  std::memcpy(&buffer.record, &version, sizeof(version));
  return buffer;
}

// Tells whether both guards still hold the fill byte, which means nothing was written up to eight
// bytes before or after the record.
template <typename Record>
bool guardsHold(const Guarded<Record> &buffer, uint8_t byte) {
  for (size_t i = 0; i < sizeof(buffer.before); ++i)
    if (buffer.before[i] != byte || buffer.after[i] != byte) return false;
  return true;
}

// The record starts out full of 0xAB, so a field that reads 0 afterwards was cleared by the call.
// The guards show that the clearing stops at the record's end, which matters because the two
// record types hold different fields.
TEST_F(PowerExports, LimitExportsZeroTheirFieldsOnFailureAndNeverWriteTheVersion) {
  start();
  // A failing driver: the fields behind the version come back 0.
  host.fault(qvsim::kControlNode, qvsim::kGetPowerInfo, qvsim::Fault::error(EACCES).always());
  const int expected = QVDEV_ERROR_NO_PERMISSION;
  // Two different accepted versions, so an export that wrote a fixed version into the record would
  // fail for at least one of them.
  for (uint32_t version : {1u, 6u}) {
    SCOPED_TRACE(version);
    auto range = guarded<qvdevPowerManagementLimitationRange_t>(0xAB, version);
    EXPECT_EQ(qvdevGetPowerManagementLimit(&range.record, 0), expected);
    EXPECT_EQ(qvdevGetLastError(), expected);
    EXPECT_EQ(range.record.version, version);
    EXPECT_EQ(range.record.min_power_cap, 0);
    EXPECT_EQ(range.record.min_power_cap_decimal, 0);
    EXPECT_EQ(range.record.tdp, 0);
    EXPECT_EQ(range.record.max_power_cap_decimal, 0);
    EXPECT_TRUE(guardsHold(range, 0xAB));

    auto upper = guarded<qvdevPowerManagementDefaultLimitation_t>(0xAB, version);
    EXPECT_EQ(qvdevGetPowerManagementDefaultLimitation(&upper.record, 0), expected);
    EXPECT_EQ(upper.record.version, version);
    EXPECT_EQ(upper.record.tdp, 0);
    EXPECT_EQ(upper.record.max_power_cap_decimal, 0);
    EXPECT_TRUE(guardsHold(upper, 0xAB));
  }
}

// Version 0 is refused before the fields are cleared, so the record stays as it was, whereas a
// failure of the driver leaves zeros in it.
TEST_F(PowerExports, LimitExportWithAnUnsupportedVersionLeavesTheRecord) {
  start();
  auto range = guarded<qvdevPowerManagementLimitationRange_t>(0xAB, 0);
  EXPECT_EQ(qvdevGetPowerManagementLimit(&range.record, 0), QVDEV_ERROR_UNSUPPORTED_API_VERSION);
  EXPECT_TRUE(untouched(range.record, 0xAB));
  EXPECT_TRUE(guardsHold(range, 0xAB));
}

TEST_F(PowerExports, LimitExportsCopyTheRangeAndTheAliasAnswersAsItsTarget) {
  // Four different values, so a field copied into the wrong place is noticed.
  host.layer<qvsim::PowerModel>().reply(
      0, {.tdp = 280, .min_power_cap = 150, .min_power_cap_decimal = 2, .max_power_cap_decimal = 9});
  start();
  auto limit = guarded<qvdevPowerManagementLimitationRange_t>(0xAB, 5);
  // Same fill and version as the first buffer; any difference after the calls must then come from
  // the two exports.
  auto alias = guarded<qvdevPowerManagementLimitationRange_t>(0xAB, 5);
  ASSERT_EQ(qvdevGetPowerManagementLimit(&limit.record, 0), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevGetPowerManagementLimitationRange(&alias.record, 0), QVDEV_SUCCESS);
  // Compares the whole buffers, so the alias must agree in the version, the guards and every
  // field.
  EXPECT_EQ(std::memcmp(&limit, &alias, sizeof(limit)), 0);
  EXPECT_EQ(limit.record.version, 5u);
  EXPECT_EQ(limit.record.min_power_cap, 150);
  EXPECT_EQ(limit.record.min_power_cap_decimal, 2);
  EXPECT_EQ(limit.record.tdp, 280);
  EXPECT_EQ(limit.record.max_power_cap_decimal, 9);
  EXPECT_TRUE(guardsHold(limit, 0xAB));

  // This record takes only part of the range, the tdp and the upper decimal; the lower bound has
  // no check here.
  auto upper = guarded<qvdevPowerManagementDefaultLimitation_t>(0xAB, 5);
  ASSERT_EQ(qvdevGetPowerManagementDefaultLimitation(&upper.record, 0), QVDEV_SUCCESS);
  EXPECT_EQ(upper.record.tdp, 280);
  EXPECT_EQ(upper.record.max_power_cap_decimal, 9);
  EXPECT_TRUE(guardsHold(upper, 0xAB));
  // Covers all offers recorded so far, so the three calls above must all use version 5, and calls
  // with another version belong after this loop.
  for (const qvsim::PowerOffer &offer : host.layer<qvsim::PowerModel>().offers()) {
    EXPECT_EQ(offer.version, 5) << "the caller's version goes to the driver";
  }

  // A reply without the range: 10, stored, and the fields come back 0.
  host.fault(qvsim::kControlNode, qvsim::kGetPowerInfo, qvsim::Fault::returned_length(55).times(2));
  // Both buffers are filled again, since they still hold the values of the successful calls. The
  // fault is set for two requests, one for this export and one for the alias.
  limit = guarded<qvdevPowerManagementLimitationRange_t>(0xAB, 6);
  alias = guarded<qvdevPowerManagementLimitationRange_t>(0xAB, 6);
  EXPECT_EQ(qvdevGetPowerManagementLimit(&limit.record, 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qvdevGetPowerManagementLimitationRange(&alias.record, 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(std::memcmp(&limit, &alias, sizeof(limit)), 0);
  // The reply model still has 280 and 150 to offer, so zeros here show that nothing from a reply
  // cut to 55 bytes reaches the caller.
  EXPECT_EQ(limit.record.tdp, 0);
  EXPECT_EQ(limit.record.min_power_cap, 0);
}

}  // namespace
}  // namespace power_test
