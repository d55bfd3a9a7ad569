// The power, thermal and throttle readers against simulated cards: what each copies
// by the length the driver filled, which list it offers, how the temperature list
// spreads over the record by card type, the gates before each request, and the
// failure mapping.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/state.h"
#include "dispatch_fixture.h"
#include "model_power.h"
#include "qvdev.h"
#include "record_sentinel.h"
#include "t20_interface/card_fixed_info.h"
#include "test_setup.h"

namespace power_test {
using namespace test_support;
namespace {

// Calls that pass their gates reach the simulated control node as requests; faults armed here
// shape the answer and offers() shows what was sent. SetUp fetches the model layer first, so it
// has been asked for before a test adds cards or calls start().
class Power : public LibraryTest {
 protected:
  void SetUp() override { power(); }
  qvsim::PowerModel &power() { return host.layer<qvsim::PowerModel>(); }
  // Returned by value, so a vector kept by a test does not grow with later requests. Call it again
  // to see newer ones.
  std::vector<qvsim::PowerOffer> offers() { return power().offers(); }
  // Makes the driver claim it filled this many bytes. The fault is used up by one request: after
  // shorten(80) the next adjust-frequency read still gets its bytes, which need 128. Arm it again
  // before each read that should see a short reply.
  void shorten(uint32_t length) {
    host.fault(qvsim::kControlNode, qvsim::kGetPowerInfo, qvsim::Fault::returned_length(length));
  }
  // The request fails with this errno instead of giving a reply. Like a shortened length it has to
  // be armed again for each read, as the loops below do.
  void fail(int error) { host.fault(qvsim::kControlNode, qvsim::kGetPowerInfo, qvsim::Fault::error(error)); }
};

// A reply whose every power field is distinct.
qvsim::PowerReply powerValues() {
  // Distinct numbers make a field copied from its neighbour show up, such as usage 120 against
  // instantaneous 131. The 77 for the device is there to prove that the device reader does not
  // pass it on.
  return {.max_power = 300,
          .power_usage = 120,
          .power_usage_decimal = 5,
          .machine_power = 410,
          .device_machine_power = 77,
          .max_power_decimal = 7,
          .tdp = 280,
          .min_power_cap = 150,
          .min_power_cap_decimal = 2,
          .max_power_cap_decimal = 9,
          .instantaneous_power = 131,
          .instantaneous_power_decimal = 4,
          .maxpower = 333};
}

// ---- Power readers --------------------------------------------------------------------

// Which blocks of the reply a length reaches.
struct LengthCase {
  // Bytes the driver says it filled. The flags below tell which later fields a reader may take
  // from a reply of that length; usage, limit and machine power are expected at all the lengths
  // tested.
  uint32_t filled;
  bool max_power_decimal;
  // Also decides the cap range reader, whose four fields become available at the same length as
  // tdp.
  bool tdp;
  bool instantaneous;
  bool maxpower;
};

// Each limit is tested with the length just below it: 39 and 40 for max_power_decimal, 55 and 56
// for tdp and the range, 111 and 112 for the instantaneous pair, 159 and 160 for maxpower. A limit
// that is off by one fails in one of the two rows.
constexpr LengthCase kLengths[] = {
    {39, false, false, false, false}, {40, true, false, false, false}, {55, true, false, false, false},
    {56, true, true, false, false},   {111, true, true, false, false}, {112, true, true, true, false},
    {159, true, true, true, false},   {160, true, true, true, true},
};

TEST_F(Power, ReadersCopyWhatTheFilledLengthReachesAndZeroTheRest) {
  cards.add(qvsim::Card::type(20));
  start();
  // Set once and kept for the whole loop; only the claimed length changes from case to case.
  power().reply(0, powerValues());
  for (const LengthCase &c : kLengths) {
    SCOPED_TRACE(c.filled);
    shorten(c.filled);
    // The record starts full of sentinel bytes, so a 0 found later was written by the reader and
    // is not left over from initialisation. The second argument becomes the record's version.
    auto info = filledWith<qvdevPowerInfo_t>(kSentinel, 3);
    ASSERT_EQ(qvdevGetPowerInfo(&info, 0), QVDEV_SUCCESS);
    EXPECT_EQ(info.power_usage, 120u);
    EXPECT_EQ(info.max_power, 300u);
    EXPECT_EQ(info.power_usage_decimal, 5u);
    EXPECT_EQ(info.machine_power, 410u);
    EXPECT_EQ(info.max_power_decimal, c.max_power_decimal ? 7u : 0u);
    EXPECT_EQ(info.tdp, c.tdp ? 280 : 0);
    EXPECT_EQ(info.instantaneous_power, c.instantaneous ? 131 : 0);
    EXPECT_EQ(info.instantaneous_power_decimal, c.instantaneous ? 4 : 0);
    EXPECT_EQ(info.pad0[0], kSentinel) << "padding is not written";

    shorten(c.filled);
    auto device = filledWith<qvdevDevicePower_t>(kSentinel, 3);
    ASSERT_EQ(qvdevGetDevicePower(&device, 0), QVDEV_SUCCESS);
    EXPECT_EQ(device.power_usage, 120u);
    // The reply carries 77 as the device's machine power, yet this reader writes 0 at each length.
    EXPECT_EQ(device.machine_power, 0u) << "whatever the driver gives for the device";
    EXPECT_EQ(device.max_power_decimal, c.max_power_decimal ? 7u : 0u);
    EXPECT_EQ(device.tdp, c.tdp ? 280 : 0);
    EXPECT_EQ(device.instantaneous_power_decimal, c.instantaneous ? 4 : 0);

    shorten(c.filled);
    qvdevPowerInfoV2_t v2;
    // This record is filled by hand because the V2 reader is given no version by its caller.
    std::memset(&v2, kSentinel, sizeof(v2));
    ASSERT_EQ(qvdevGetPowerInfoV2(&v2, 0), QVDEV_SUCCESS);
    EXPECT_EQ(v2.power_usage, 120u);
    EXPECT_EQ(v2.max_power, 300u);
    EXPECT_EQ(v2.machine_power, 410u);
    EXPECT_EQ(v2.tdp, c.tdp ? 280 : 0);
    EXPECT_EQ(v2.instantaneous_power, c.instantaneous ? 131 : 0);
    // The last field to become available: of the lengths in the table, only the full 160 bytes
    // bring 333.
    EXPECT_EQ(v2.maxpower, c.maxpower ? 333 : 0);

    // The range needs the whole range block; the record is left otherwise.
    shorten(c.filled);
    auto range = filledWith<qvdevPowerManagementLimitationRange_t>(kSentinel, 3);
    // Here the range reader parts from the three above. At 55 bytes they succeed with zeros in the
    // fields not reached, while this one reports not supported and writes nothing.
    if (c.tdp) {
      ASSERT_EQ(qvdevInternalGetPowerCapRange(&range, 0), QVDEV_SUCCESS);
      EXPECT_EQ(range.min_power_cap, 150);
      EXPECT_EQ(range.min_power_cap_decimal, 2);
      EXPECT_EQ(range.tdp, 280);
      EXPECT_EQ(range.max_power_cap_decimal, 9);
    } else {
      EXPECT_EQ(qvdevInternalGetPowerCapRange(&range, 0), QVDEV_ERROR_NOT_SUPPORTED);
      EXPECT_TRUE(untouched(range, kSentinel));
    }
  }
}

TEST_F(Power, RequestsCarryTheHeadTheScopeAndNoList) {
  // Number 3 differs from the library's index 0, so the handle check below can tell a translated
  // handle from an index passed straight through.
  cards.add(qvsim::Card::type(20).number(3));
  start();
  qvdevPowerInfo_t info{};
  info.version = 3;
  qvdevDevicePower_t device{};
  device.version = 4;
  qvdevPowerInfoV2_t v2{};
  qvdevPowerManagementLimitationRange_t range{};
  range.version = 2;
  ASSERT_EQ(qvdevGetPowerInfo(&info, 0), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevGetDevicePower(&device, 0), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevGetPowerInfoV2(&v2, 0), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevInternalGetPowerCapRange(&range, 0), QVDEV_SUCCESS);
  // The four requests stand in the order of the calls above, which the two expectation tables
  // follow by index. Reordering the calls means reordering both tables.
  const std::vector<qvsim::PowerOffer> sent = offers();
  ASSERT_EQ(sent.size(), 4u);
  // The caller's version goes out unchanged. The V2 record sets none, and its request goes out as
  // version 6.
  const uint16_t versions[] = {3, 4, 6, 2};
  // Scope 1 marks the device power request, the second call; the other three ask for scope 0.
  const uint32_t scopes[] = {0, 1, 0, 0};
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].version, versions[i]);
    // The full record size is offered even by readers that need far less of it, such as the range
    // with its 56 bytes. The driver's filled length then decides what is used.
    EXPECT_EQ(sent[i].offered, 160u);
    EXPECT_EQ(sent[i].handle, 3) << "the driver's handle";
    EXPECT_EQ(sent[i].device_scope, scopes[i]);
    for (const qvsim::ListOffer &list : {sent[i].temperatures, sent[i].fans, sent[i].perf_limits, sent[i].frequencies,
                                         sent[i].voltages, sent[i].currents}) {
      EXPECT_EQ(list, qvsim::ListOffer{});
    }
    EXPECT_TRUE(sent[i].others_zero);
  }
}

TEST_F(Power, PositiveDriverResultIsASuccessAndTheReplyIsCopied) {
  cards.add(qvsim::Card::type(20));
  start();
  // A driver result above zero is not an error. No reply was set for this card, so the fields come
  // back as zeros, and seeing 0 in place of the sentinel proves that the copy was made.
  host.fault(qvsim::kControlNode, qvsim::kGetPowerInfo, qvsim::Fault::driver_code(3));
  auto info = filledWith<qvdevPowerInfo_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetPowerInfo(&info, 0), QVDEV_SUCCESS);
  EXPECT_EQ(info.power_usage, 0u) << "the zeroed record as the driver left it";
  EXPECT_EQ(info.instantaneous_power_decimal, 0);
}

TEST_F(Power, CapRangeRefusesAnInstanceUnsentWhileThePowerReadersAskForIt) {
  cards.add(qvsim::Card::type(20).with_instances(1));
  start();
  auto range = filledWith<qvdevPowerManagementLimitationRange_t>(kSentinel, 6);
  // 0x100 names the first instance of card 0. The range reader turns it away without sending
  // anything, which the empty offer list confirms.
  EXPECT_EQ(qvdevInternalGetPowerCapRange(&range, 0x100), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(untouched(range, kSentinel));
  EXPECT_TRUE(offers().empty());
  qvdevPowerInfo_t info{};
  info.version = 6;
  // The same instance is accepted here, and the one request found afterwards belongs to this call,
  // since the refused one left none.
  ASSERT_EQ(qvdevGetPowerInfo(&info, 0x100), QVDEV_SUCCESS);
  ASSERT_EQ(offers().size(), 1u);
  EXPECT_EQ(offers()[0].handle, 0x100) << "the instance's driver handle";
}

// ---- Temperatures ----------------------------------------------------------------------

// Positions in the record's values behind the version word.
constexpr int kPrimary = 0;
// Twenty group values fill positions 1 to 20, eight die values 21 to 28 and seven others 29 to 35.
// With the primary value at 0 that makes the 36 of kTemperatureValues. The helpers do no range
// check, so an index too large lands in the next block.
constexpr int group(int i) { return 1 + i; }
constexpr int die(int i) { return 21 + i; }
constexpr int other(int i) { return 29 + i; }
constexpr int kTemperatureValues = 36;

// One driver list and the record it should become. The position in the table is also the card
// index in the test, so each case has a card of its own type and reply.
struct TemperatureCase {
  const char *what;
  uint32_t type;
  // Signed bytes, as the driver lists them. The record holds 32-bit values, so negative readings
  // must survive the widening.
  std::vector<int8_t> values;
  std::vector<std::pair<int, int32_t>> written;              // everything else stays -100
  // Laid over the expectations of written, so only positions that change are listed. For type 20
  // the device record keeps -100 in other(1) and other(2); for the remaining types both readers
  // agree.
  std::vector<std::pair<int, int32_t>> device_differs = {};  // the device's record where it differs
};

// On type 20 the last three values are taken from the end of the list, so {61, 62} fills other(1)
// and other(2), while the first value is also the primary one. Ten values give 10 - 4 = 6 die
// entries, all holding 47; the 50 just before the last three takes no part. A maximum over an
// empty range yields -128, the lowest 8-bit value. Types 23, 26 and 30 map by position: the first
// three are written even when 0, later ones only when positive.
const std::vector<TemperatureCase> kTemperatures = {
    {"type 20, ten values",
     20,
     {30, 41, 47, 44, 42, 43, 50, 61, 62, 63},
     {{kPrimary, 30},
      {die(0), 47},
      {die(1), 47},
      {die(2), 47},
      {die(3), 47},
      {die(4), 47},
      {die(5), 47},
      {other(0), 61},
      {other(1), 62},
      {other(2), 63}},
     {{other(1), -100}, {other(2), -100}}},
    {"type 20, five values: one die over an empty range",
     20,
     {30, 41, 60, 61, 62},
     {{kPrimary, 30}, {die(0), -128}, {other(0), 60}, {other(1), 61}, {other(2), 62}},
     {{other(1), -100}, {other(2), -100}}},
    {"type 20, four values: no dies",
     20,
     {30, 60, 61, 62},
     {{kPrimary, 30}, {other(0), 60}, {other(1), 61}, {other(2), 62}},
     {{other(1), -100}, {other(2), -100}}},
    {"type 20, three values",
     20,
     {60, 61, 62},
     {{kPrimary, 60}, {other(0), 60}, {other(1), 61}, {other(2), 62}},
     {{other(1), -100}, {other(2), -100}}},
    {"type 20, two values",
     20,
     {61, 62},
     {{kPrimary, 61}, {other(1), 61}, {other(2), 62}},
     {{other(1), -100}, {other(2), -100}}},
    {"type 20, one value", 20, {62}, {{kPrimary, 62}, {other(2), 62}}, {{other(2), -100}}},
    {"type 20, none: the zeroed list", 20, {}, {{kPrimary, 0}}},
    {"type 30: values of 0 or below leave their field",
     30,
     {50, 45, 60, 0, 70, -5},
     {{other(0), 50}, {kPrimary, 45}, {other(3), 60}, {other(2), 70}}},
    {"type 23: one value, the others of the zeroed list", 23, {50}, {{other(0), 50}, {kPrimary, 0}, {other(3), 0}}},
    {"type 26: six values",
     26,
     {50, 45, 60, 48, 49, 52},
     {{other(0), 50}, {kPrimary, 45}, {other(3), 60}, {other(1), 48}, {other(2), 49}, {group(0), 52}}},
    {"type 25: the group takes the warmest of the rest",
     25,
     {30, 40, 55, 42},
     {{kPrimary, 30}, {group(0), 55}, {group(1), 55}, {group(2), 55}, {group(3), 55}}},
    {"type 25: one value", 25, {30}, {{kPrimary, 30}, {group(0), -128}}},
    {"type 25: none", 25, {}, {{kPrimary, 0}}},
    {"type 25: a negative warmest value keeps its sign",
     25,
     {-3, -20, -7},
     {{kPrimary, -3}, {group(0), -7}, {group(1), -7}, {group(2), -7}}},
};

template <typename Record>
const int32_t *valuesOf(const Record &record) {
  // Reads the fields as one flat array starting at primary. This relies on the 36 values lying
  // next to each other as 32-bit integers in both record types; a field of another size between
  // them would shift the positions used by the tables.
  return &record.primary;
}

TEST_F(Power, TemperaturesSpreadOverTheRecordByCardType) {
  // Cards are added in table order, which lets the loop below use the case index as the device
  // index.
  for (const TemperatureCase &c : kTemperatures) cards.add(qvsim::Card::type(c.type));
  start();
  for (size_t dev = 0; dev < kTemperatures.size(); ++dev) {
    const TemperatureCase &c = kTemperatures[dev];
    SCOPED_TRACE(c.what);
    power().reply(static_cast<uint16_t>(dev), {.temperatures = {c.values}});
    int32_t expected[kTemperatureValues];
    // -100 is the preset a reader gives to all values before it fills in what the list provides,
    // so positions not named in a case must still hold it.
    std::fill_n(expected, kTemperatureValues, -100);
    for (auto [at, value] : c.written) expected[at] = value;

    // Eight guard bytes on each side of the record catch a reader that writes before its start or
    // past its end, which comparing the fields alone would miss.
    struct {
      uint8_t before[8];
      qvdevTemperatureInfo_t record;
      uint8_t after[8];
    } buffer;
    std::memset(&buffer, kSentinel, sizeof(buffer));
    // Set after the memset, which would otherwise overwrite the version with sentinel bytes.
    buffer.record.version = 6;
    ASSERT_EQ(qvdevGetTemperatureInfo(&buffer.record, static_cast<int>(dev)), QVDEV_SUCCESS);
    for (int i = 0; i < kTemperatureValues; ++i) EXPECT_EQ(valuesOf(buffer.record)[i], expected[i]) << "value " << i;
    for (uint8_t byte : buffer.record.reserved0) EXPECT_EQ(byte, kSentinel) << "the last four bytes are not written";
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(buffer.before[i], kSentinel);
      EXPECT_EQ(buffer.after[i], kSentinel);
    }

    // Reuses the card's expectations and changes only the listed positions, so this must come
    // after the card's record has been checked.
    for (auto [at, value] : c.device_differs) expected[at] = value;
    auto device = filledWith<qvdevDeviceTemperature_t>(kSentinel, 6);
    ASSERT_EQ(qvdevGetDeviceTemperature(&device, static_cast<int>(dev)), QVDEV_SUCCESS);
    for (int i = 0; i < kTemperatureValues; ++i) EXPECT_EQ(valuesOf(device)[i], expected[i]) << "device value " << i;
  }
}

TEST_F(Power, TemperatureReadersOfferTwentyValuesAndUseNoMore) {
  cards.add(qvsim::Card::type(25));
  start();
  std::vector<int8_t> many(30, 20);
  // If the reader looked at all 30 values, the group maximum on type 25 would be 90. With 20
  // offered, the warmest of the rest is 20, and the twenty values fill all twenty group entries.
  many[25] = 90;  // beyond the 20 offered: never seen
  power().reply(0, {.temperatures = {many}});
  qvdevTemperatureInfo_t info{};
  info.version = 6;
  ASSERT_EQ(qvdevGetTemperatureInfo(&info, 0), QVDEV_SUCCESS);
  for (int32_t value : info.group) EXPECT_EQ(value, 20);
  qvdevDeviceTemperature_t device{};
  device.version = 6;
  ASSERT_EQ(qvdevGetDeviceTemperature(&device, 0), QVDEV_SUCCESS);
  ASSERT_EQ(offers().size(), 2u);
  // Entry 0 is the card's request and entry 1 the device's, in call order. They differ in scope.
  EXPECT_EQ(offers()[0].temperatures, (qvsim::ListOffer{20, true}));
  EXPECT_EQ(offers()[0].device_scope, 0u);
  EXPECT_EQ(offers()[1].device_scope, 1u);
  EXPECT_EQ(offers()[1].fans, qvsim::ListOffer{});
}

TEST_F(Power, TemperatureRecordStaysPresetAfterAFailureAndUntouchedWithoutTheFeature) {
  cards.add(qvsim::Card::type(20));
  cards.add(qvsim::Card::type(20).unsupported(kFeaturePowerInfo));
  start();
  // Card 0 passes the feature check, gets the -100 preset and then fails in the driver, so the
  // caller finds -100 throughout. Card 1 stops at the feature check, before the preset, and its
  // record keeps the sentinel.
  fail(ENXIO);
  auto info = filledWith<qvdevTemperatureInfo_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetTemperatureInfo(&info, 0), QVDEV_ERROR_INVALID_DEVICE_ID);
  for (int i = 0; i < kTemperatureValues; ++i) EXPECT_EQ(valuesOf(info)[i], -100);
  info = filledWith<qvdevTemperatureInfo_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetTemperatureInfo(&info, 1), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(untouched(info, kSentinel));
}

// ---- Fans, voltages, currents -----------------------------------------------------------

TEST_F(Power, FansCountTheNonZeroValuesOfAtMostTwentyEight) {
  cards.add(qvsim::Card::type(20));
  start();
  // The reported count may be given apart from the list. A record holds 28 speeds, so the count of
  // forty running fans ends at 28.
  struct FanCase {
    std::vector<int16_t> values;
    std::optional<uint32_t> reported;
    uint32_t count;
  };
  std::vector<int16_t> forty(40, 7);
  // A 0 keeps its slot but is not counted: {1200, 0, 900} gives 2. A negative speed is not zero
  // and does count, so {-1, 0} gives 1.
  const FanCase kCases[] = {{{1200, 0, 900}, std::nullopt, 2}, {{-1, 0}, std::nullopt, 1}, {forty, 40, 28}, {{}, 0, 0}};
  for (const FanCase &c : kCases) {
    power().reply(0, {.fan_speed = 55, .fans = {c.values, c.reported}});
    auto info = filledWith<qvdevFanSpeedInfo_t>(kSentinel, 6);
    ASSERT_EQ(qvdevGetFanSpeedInfo(&info, 0), QVDEV_SUCCESS);
    EXPECT_EQ(info.fan_speed, 55u);
    EXPECT_EQ(info.fan_count, c.count);
    // Speeds keep the driver's order with no gaps closed, and slots past the list are 0, not
    // sentinel bytes.
    for (size_t i = 0; i < 28; ++i) EXPECT_EQ(info.fan_speeds[i], i < c.values.size() ? c.values[i] : 0) << i;
  }
  EXPECT_EQ(offers().back().fans, (qvsim::ListOffer{28, true}));
  // Unlike the temperature reader, this one writes nothing before the request succeeds.
  fail(EIO);
  auto info = filledWith<qvdevFanSpeedInfo_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetFanSpeedInfo(&info, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_TRUE(untouched(info, kSentinel));
}

TEST_F(Power, VoltagesAreTenTimesTheValuesInEntriesZeroOneAndThree) {
  cards.add(qvsim::Card::type(20).with_instances(1));
  start();
  // The preset for all twenty entries. The test zeroes the record first, so finding 0xFFFF shows
  // that the reader wrote it.
  constexpr uint16_t kNone = 0xFFFF;
  struct VoltageCase {
    std::vector<uint16_t> values;
    uint32_t filled;
    int result;
    std::vector<uint16_t> first_four;
  };
  // The third value goes to entry 3 and entry 2 is never filled; a fourth value is ignored. Two
  // values fill entries 0 and 1, and a single one fills nothing although the call succeeds.
  // Results are kept in 16 bits, so 7000 * 10 = 70000 becomes 70000 - 65536 = 4464. The voltage
  // block needs 136 bytes: at 135 the call fails and the preset stays.
  const VoltageCase kCases[] = {
      {{12, 33, 5}, 160, 0, {120, 330, kNone, 50}},
      {{12, 33, 5, 9}, 160, 0, {120, 330, kNone, 50}},
      {{12, 33}, 160, 0, {120, 330, kNone, kNone}},
      {{12}, 160, 0, {kNone, kNone, kNone, kNone}},
      {{7000, 1, 1}, 160, 0, {4464, 10, kNone, 10}},
      {{12, 33, 5}, 135, QVDEV_ERROR_NOT_SUPPORTED, {kNone, kNone, kNone, kNone}},
      {{12, 33, 5}, 136, 0, {120, 330, kNone, 50}},
  };
  for (const VoltageCase &c : kCases) {
    SCOPED_TRACE(c.filled);
    power().reply(0, {.voltages = {c.values}});
    shorten(c.filled);
    qvdevVoltageInfo_t info;
    std::memset(&info, 0, sizeof(info));
    EXPECT_EQ(qvdevGetVoltageInfo(&info, 0), c.result);
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(info.voltage[i], i < 4 ? c.first_four[i] : kNone) << i;
  }
  const qvsim::PowerOffer last = offers().back();
  EXPECT_EQ(last.voltages, (qvsim::ListOffer{4, true}));
  EXPECT_EQ(last.version, 6);

  // Both logs are emptied so that the checks below speak only of the instance call and not of the
  // loop or the startup traffic.
  power().clear_offers();
  host.clear_log();
  qvdevVoltageInfo_t info;
  std::memset(&info, 0, sizeof(info));
  EXPECT_EQ(qvdevGetVoltageInfo(&info, 0x100), QVDEV_ERROR_NOT_SUPPORTED);
  for (uint16_t value : info.voltage) EXPECT_EQ(value, kNone);
  EXPECT_TRUE(offers().empty());
  EXPECT_TRUE(sent(qvsim::kGetSupportTable).empty()) << "the instance is refused before the feature check";
}

TEST_F(Power, CurrentsNeedThreeValuesAndTheWholeBlock) {
  cards.add(qvsim::Card::type(20).with_instances(1));
  cards.add(qvsim::Card::type(20).unsupported(kFeaturePowerInfo));
  start();
  // When written is false the three currents must still hold -1, whether the call failed or
  // succeeded.
  struct CurrentCase {
    std::vector<int32_t> values;
    uint32_t filled;
    int result;
    bool written;
  };
  // Two values are too few, which is a success that leaves the preset. A reply of 151 bytes is too
  // short and gives an error; 152 is the first length accepted.
  const CurrentCase kCases[] = {
      {{4200, -17, 900}, 160, 0, true},
      {{4200, -17}, 160, 0, false},
      {{4200, -17, 900}, 151, QVDEV_ERROR_NOT_SUPPORTED, false},
      {{4200, -17, 900}, 152, 0, true},
  };
  for (const CurrentCase &c : kCases) {
    SCOPED_TRACE(c.filled);
    power().reply(0, {.currents = {c.values}});
    shorten(c.filled);
    qvdevCurrentInfo_t info;
    std::memset(&info, 0, sizeof(info));
    EXPECT_EQ(qvdevGetCurrentInfo(&info, 0), c.result);
    EXPECT_EQ(info.ipuCoreCurrent, c.written ? 4200 : -1);
    EXPECT_EQ(info.socCurrent, c.written ? -17 : -1);
    EXPECT_EQ(info.hbmCurrent, c.written ? 900 : -1);
    for (int32_t value : info.reserved) EXPECT_EQ(value, -1);
  }
  EXPECT_EQ(offers().back().currents, (qvsim::ListOffer{3, true}));
  // 0x100 is an instance of card 0 and 1 is the card without the power feature, so two different
  // gates are tried with the same expected outcome.
  for (int dev : {0x100, 1}) {
    SCOPED_TRACE(dev);
    qvdevCurrentInfo_t info;
    std::memset(&info, 0, sizeof(info));
    EXPECT_EQ(qvdevGetCurrentInfo(&info, dev), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(info.hbmCurrent, -1) << "preset before any check";
  }
}

// ---- Memory dies ------------------------------------------------------------------------

TEST_F(Power, MemoryDiesAreTheTemperatureCountLessFour) {
  // The missing feature is deliberate here: the reader must succeed all the same.
  cards.add(qvsim::Card::type(20).unsupported(kFeaturePowerInfo));
  start();
  struct DieCase {
    uint32_t reported;
    uint32_t dies;
    std::vector<uint32_t> offered;  // capacity of each request
  };
  // The first request offers room for 8 values. A larger count leads to a second request with
  // exactly that room: 10 gives 10 - 4 = 6 dies after requests of 8 and 10. Counts below 4 give 0
  // dies instead of wrapping around.
  const DieCase kCases[] = {
      {1, 0, {8}}, {3, 0, {8}}, {4, 0, {8}}, {6, 2, {8}}, {8, 4, {8}}, {10, 6, {8, 10}}, {255, 251, {8, 255}},
  };
  for (const DieCase &c : kCases) {
    SCOPED_TRACE(c.reported);
    power().clear_offers();
    power().reply(0, {.temperatures = {std::vector<int8_t>(c.reported, 40), c.reported}});
    auto count = filledWith<qvdevMemoryDieCount_t>(kSentinel, 4);
    ASSERT_EQ(qvdevGetMemoryDieCount(&count, 0), QVDEV_SUCCESS) << "asked without a feature check";
    EXPECT_EQ(count.die_count, c.dies);
    const std::vector<qvsim::PowerOffer> sent = offers();
    ASSERT_EQ(sent.size(), c.offered.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].temperatures, (qvsim::ListOffer{c.offered[i], true}));
      EXPECT_EQ(sent[i].version, 4);
    }
  }
  // A failed second request gives its code and leaves the record.
  power().reply(0, {.temperatures = {std::vector<int8_t>(10, 40)}});
  // Ten values do not fit the first request's room of 8, so a second one is sent and that is the
  // one to fail.
  host.fault(qvsim::kControlNode, qvsim::kGetPowerInfo, qvsim::Fault::error(EACCES).nth(2));
  auto count = filledWith<qvdevMemoryDieCount_t>(kSentinel, 4);
  EXPECT_EQ(qvdevGetMemoryDieCount(&count, 0), QVDEV_ERROR_NO_PERMISSION);
  EXPECT_TRUE(untouched(count, kSentinel));
}

TEST_F(Power, MemoryDiesOnlyOnTypes20And21) {
  cards.add(qvsim::Card::type(23));
  cards.add(qvsim::Card::type(21));
  start();
  power().reply(1, {.temperatures = {std::vector<int8_t>(6, 40)}});
  // One record serves both calls. The refusal leaves it untouched, so it still carries version 6
  // when card 1 is asked.
  auto count = filledWith<qvdevMemoryDieCount_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetMemoryDieCount(&count, 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(untouched(count, kSentinel));
  EXPECT_TRUE(offers().empty());
  ASSERT_EQ(qvdevGetMemoryDieCount(&count, 1), QVDEV_SUCCESS);
  EXPECT_EQ(count.die_count, 2u);
}

// ---- Over-temperature, throttle reasons, adjust frequency --------------------------------

TEST_F(Power, NewerCardsReportOverTemperatureThrottleAndAdjustFrequency) {
  cards.add(qvsim::Card::type(30));
  start();
  // 0xF6 is 246, which as a signed byte is 246 - 256 = -10, so the power-off temperature must be
  // widened with its sign. Only two throttle values are given; the other four slots of the record
  // are expected to be 0.
  power().reply(0, {.over_temp_poweroff_times = 3,
                    .over_temp_underclock_times = 11,
                    .over_temp_poweroff_temp = static_cast<int8_t>(0xF6),
                    .over_temp_underclock_temp = 95,
                    .adjust_frequency = {1, 2, 3, 4, 5, 6, 7, 8},
                    .perf_limits = {{3, 4}, 2}});
  auto over = filledWith<qvdevOverTemperatureInfo_t>(kSentinel, 6);
  ASSERT_EQ(qvdevGetOverTemperatureInfo(&over, 0), QVDEV_SUCCESS);
  EXPECT_EQ(over.over_temp_poweroff_times, 3u);
  EXPECT_EQ(over.over_temp_underclock_times, 11u);
  EXPECT_EQ(over.over_temp_poweroff_temp, -10);
  EXPECT_EQ(over.over_temp_underclock_temp, 95);

  auto reason = filledWith<qvdevPerformanceThrottleReason_t>(kSentinel, 6);
  // The shortest length the throttle reader accepts. One byte less is refused in the next test.
  shorten(80);
  ASSERT_EQ(qvdevGetPerformanceThrottleReason(&reason, 0), QVDEV_SUCCESS);
  const uint32_t expected[6] = {3, 4, 0, 0, 0, 0};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(reason.value[i], expected[i]) << i;
  EXPECT_EQ(offers().back().perf_limits, (qvsim::ListOffer{6, true}));

  auto adjust = filledWith<qvdevAdjustFrequencyInfo_t>(kSentinel, 6);
  ASSERT_EQ(qvdevGetAdjustFrequencyInfo(&adjust, 0), QVDEV_SUCCESS);
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(adjust.adjust_frequency, bytes, 8), 0);
  EXPECT_EQ(offers().back().perf_limits, qvsim::ListOffer{});
}

TEST_F(Power, ShortRepliesOfTheNewerCards) {
  cards.add(qvsim::Card::type(26));
  start();
  power().reply(0, {.over_temp_poweroff_times = 3,
                    .adjust_frequency = {1, 2, 3, 4, 5, 6, 7, 8},
                    .perf_limits = {{3, 4, 5, 6, 7, 8}}});
  // Armed anew for each read, since the request before has used up the earlier fault.
  shorten(79);
  auto over = filledWith<qvdevOverTemperatureInfo_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetOverTemperatureInfo(&over, 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(untouched(over, kSentinel));
  shorten(79);
  auto reason = filledWith<qvdevPerformanceThrottleReason_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetPerformanceThrottleReason(&reason, 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(untouched(reason, kSentinel));
  // Below 128 bytes this reader returns success and leaves the record alone, so the result code
  // does not tell a caller whether the bytes were filled.
  shorten(127);
  auto adjust = filledWith<qvdevAdjustFrequencyInfo_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetAdjustFrequencyInfo(&adjust, 0), QVDEV_SUCCESS) << "a short reply is no failure here";
  EXPECT_TRUE(untouched(adjust, kSentinel));
  shorten(128);
  EXPECT_EQ(qvdevGetAdjustFrequencyInfo(&adjust, 0), QVDEV_SUCCESS);
  EXPECT_EQ(adjust.adjust_frequency[7], 8);
}

// The gates of the three operations, in the order each runs them.
enum class Op { OverTemperature, Throttle, Adjust };

// instance selects the card's first instance over the card itself. requested says whether a
// request reached the driver before the refusal.
struct GateCase {
  const char *what;
  Op op;
  qvsim::Card card;
  bool instance;
  bool requested;
};

// The record lives inside its case block, so whether it was left alone has to be worked out there
// and handed back through the pointer.
int callOp(Op op, int dev, bool *untouched_after) {
  int result = 0;
  switch (op) {
    case Op::OverTemperature: {
      auto r = filledWith<qvdevOverTemperatureInfo_t>(kSentinel, 6);
      result = qvdevGetOverTemperatureInfo(&r, dev);
      *untouched_after = untouched(r, kSentinel);
      break;
    }
    case Op::Throttle: {
      auto r = filledWith<qvdevPerformanceThrottleReason_t>(kSentinel, 6);
      result = qvdevGetPerformanceThrottleReason(&r, dev);
      *untouched_after = untouched(r, kSentinel);
      break;
    }
    case Op::Adjust: {
      auto r = filledWith<qvdevAdjustFrequencyInfo_t>(kSentinel, 6);
      result = qvdevGetAdjustFrequencyInfo(&r, dev);
      *untouched_after = untouched(r, kSentinel);
      break;
    }
  }
  return result;
}

TEST_F(Power, GatesRefuseBeforeTheRequestButAdjustFrequencyAsksOtherTypesFirst) {
  // Type 30 passes the type check of all three operations, so its rows fail on the one feature or
  // instance named. Adjust frequency needs both features, 9 and 1, and turns types 29 and 32 away
  // unsent, but asks the driver for types 24 and 25 before refusing them.
  const std::vector<GateCase> kGates = {
      {"over-temperature, feature 1 off", Op::OverTemperature, qvsim::Card::type(30).unsupported(kFeaturePowerInfo),
       false, false},
      {"over-temperature, instance", Op::OverTemperature, qvsim::Card::type(30).with_instances(1), true, false},
      {"over-temperature, type 24", Op::OverTemperature, qvsim::Card::type(24), false, false},
      {"throttle, feature 1 off", Op::Throttle, qvsim::Card::type(30).unsupported(kFeaturePowerInfo), false, false},
      {"throttle, instance", Op::Throttle, qvsim::Card::type(30).with_instances(1), true, false},
      {"throttle, type 24", Op::Throttle, qvsim::Card::type(24), false, false},
      {"adjust, feature 9 off", Op::Adjust, qvsim::Card::type(30).unsupported(kFeatureFrequencyInfo), false, false},
      {"adjust, feature 1 off", Op::Adjust, qvsim::Card::type(30).unsupported(kFeaturePowerInfo), false, false},
      {"adjust, instance", Op::Adjust, qvsim::Card::type(30).with_instances(1), true, false},
      {"adjust, type 29", Op::Adjust, qvsim::Card::type(29), false, false},
      {"adjust, type 32", Op::Adjust, qvsim::Card::type(32), false, false},
      {"adjust, type 24: after the request", Op::Adjust, qvsim::Card::type(24), false, true},
      {"adjust, type 25: after the request", Op::Adjust, qvsim::Card::type(25), false, true},
  };
  for (const GateCase &c : kGates) cards.add(c.card);
  start();
  for (size_t i = 0; i < kGates.size(); ++i) {
    const GateCase &c = kGates[i];
    SCOPED_TRACE(c.what);
    power().clear_offers();
    // Starts as false, so the check after the call holds only if callOp really set it.
    bool left = false;
    // Each case is its own card: its index, or its first instance.
    EXPECT_EQ(callOp(c.op, c.instance ? (0x100 | static_cast<int>(i)) : static_cast<int>(i), &left),
              QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(left);
    EXPECT_EQ(offers().size(), c.requested ? 1u : 0u);
  }
}

TEST_F(Power, AdjustFrequencyTestsItsRecordFirst) {
  cards.add(qvsim::Card::type(30));
  start();
  // Taken before the backend is looked up and held until the end of the test, so it covers the
  // whole use of that pointer.
  qvdev::ReadSection section;
  qvdev::cardFixedInfo *backend = qvdev::backendFor(0);
  ASSERT_NE(backend, nullptr);
  // start() may have caused feature requests already; clearing the log leaves those of the null
  // call alone.
  host.clear_log();
  EXPECT_EQ(backend->qvdevGetAdjustFrequencyInfo(nullptr, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(sent(qvsim::kGetSupportTable).empty());
}

// ---- Failed requests ------------------------------------------------------------------

TEST_F(Power, FailedRequestsMapTheirErrnoAndLeaveTheRecord) {
  // Over-temperature is refused on some types before any request, as type 24 shows. Type 30 lets
  // all three readers get as far as the failing driver.
  cards.add(qvsim::Card::type(30));
  start();
  for (const DriverFailure &f : kDriverFailures) {
    SCOPED_TRACE(f.error);
    fail(f.error);
    auto info = filledWith<qvdevPowerInfo_t>(kSentinel, 6);
    EXPECT_EQ(qvdevGetPowerInfo(&info, 0), f.code);
    EXPECT_TRUE(untouched(info, kSentinel));
    // The last error must match the code just returned, so it is read before another reader runs.
    EXPECT_EQ(qvdevGetLastError(), f.code);
    fail(f.error);
    auto over = filledWith<qvdevOverTemperatureInfo_t>(kSentinel, 6);
    EXPECT_EQ(qvdevGetOverTemperatureInfo(&over, 0), f.code);
    EXPECT_TRUE(untouched(over, kSentinel));
    fail(f.error);
    auto range = filledWith<qvdevPowerManagementLimitationRange_t>(kSentinel, 6);
    EXPECT_EQ(qvdevInternalGetPowerCapRange(&range, 0), f.code);
    EXPECT_TRUE(untouched(range, kSentinel));
  }
}

}  // namespace
}  // namespace power_test
