// The setters against simulated cards: the power limit with its query and
// read-back, the default setter, the frequency setters by card type, the compute
// mode and the retired-pages operation, each set followed by its read.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "model_attributes.h"
#include "model_ecc.h"
#include "model_power.h"
#include "model_repair.h"
#include "model_setters.h"
#include "qvdev.h"
#include "record_sentinel.h"
#include "test_setup.h"

namespace setters_test {
using namespace test_support;
namespace {

// Counted by the frequency test to show that a card type refused later still went through the
// feature check once.
constexpr uint32_t kGetSupportTable = 0x40205A15;
// The default setter's unlock goes out under this number, so the tests count it to see whether an
// unlock was sent and fail it to see how the error comes back.
constexpr uint32_t kCtrlFrequencyLock = 0x80145A31;

// Tests add their cards first, call start(), and then script replies and faults. A card's place in
// the adding order is the device number given to the exports and to the models.
class Setters : public LibraryTest {
 protected:
  // The memory layers come with the test that asks for them.
  void SetUp() override {
    host.layer<qvsim::EccModel>();
    host.layer<qvsim::RepairModel>();
  }
  qvsim::SetterModel &setters() { return host.layer<qvsim::SetterModel>(); }
  qvsim::PowerModel &power() { return host.layer<qvsim::PowerModel>(); }
  // The fault itself says which request it hits. A bare fault is spent by one request, which is
  // what lets the case loops plant one after another, and nth(2) lets one request pass and counts
  // from the planting.
  void failNext(uint32_t number, qvsim::Fault fault) { host.fault(qvsim::kControlNode, number, fault); }
};

// ---- Power limit ---------------------------------------------------------------

TEST_F(Setters, ManagementSetQueriesThenSetsAndTheGetReadsTheNewLimit) {
  cards.add(qvsim::Card::type(30));
  start();
  power().reply(0, {.max_power = 300, .min_power_cap = 120});
  qvdevPowerManagementLimitation_t limit{.version = 4, .limit = 250, .second_limit = 2};
  ASSERT_EQ(qvdevSetPowerManagementLimitation(&limit, 0), QVDEV_SUCCESS);
  // The query comes first, with op 0 and zeros for the limits, then the set with op 1 and the
  // caller's 250 and 2. Both carry version 4 from the caller's record, so the export passes the
  // version down instead of using one of its own.
  const std::vector<qvsim::PowerLimitSent> expected = {{4, 0, 0, 0, 0, 0}, {4, 0, 1, 250, 0, 2}};
  EXPECT_EQ(setters().power_limit_requests(), expected);
  EXPECT_EQ(sent(qvsim::kGetPowerInfo).size(), 2u) << "each call reads the limit back";
  for (const qvsim::LogEntry &entry : sent(qvsim::kSetPowerLimit)) EXPECT_EQ(entry.offered, 32u);
  EXPECT_EQ(setters().power_limit_of(0), (qvsim::PowerLimitSet{250, 0, 2}));

  // Both fields start at 0xABAB, so the 250 and the 0 below must have been written by the get. The
  // get sends a single op 0 query under its own version 6, which is the last request checked here.
  qvdevPowerManagementLimitation_t read{.version = 6, .limit = 0xABAB, .second_limit = 0xABAB};
  ASSERT_EQ(qvdevGetPowerManagementLimitation(&read, 0), QVDEV_SUCCESS);
  EXPECT_EQ(read.limit, 250);
  EXPECT_EQ(read.second_limit, 0) << "the setter hands second_limit back as 0";
  EXPECT_EQ(setters().power_limit_requests().back(), (qvsim::PowerLimitSent{6, 0, 0, 0, 0, 0}));
}

TEST_F(Setters, InternalSetPassesItsRecordThroughAndReportsTheLimitInForce) {
  cards.add(qvsim::Card::type(23));
  start();
  power().reply(0, {.max_power = 280, .min_power_cap = 90, .min_power_cap_decimal = 5});
  setters().power_limit_reply(0, 0xBEEF);
  // The fields that should be overwritten start at values other than the expected ones: reply goes
  // from 1 to 0xBEEF, min_power_cap from 1 to 90 and its decimal from 1 to 5. A field the export
  // forgot to write would therefore show.
  qvdevSetPower_t set{.version = 3,
                      .op = 1,
                      .limit = 260,
                      .option = 7,
                      .reply = 1,
                      .second_limit = 0x12345,
                      .min_power_cap = 1,
                      .min_power_cap_decimal = 1};
  ASSERT_EQ(qvdevInternalSetPower(&set, 0), QVDEV_SUCCESS);
  // The request carries second_limit in 16 bits, so 0x12345 is sent as 0x2345. The upper part is
  // dropped without an error.
  EXPECT_EQ(setters().power_limit_requests().back(), (qvsim::PowerLimitSent{3, 0, 1, 260, 7, 0x2345}));
  EXPECT_EQ(set.version, 3u);
  EXPECT_EQ(set.op, 1u);
  EXPECT_EQ(set.limit, 260u) << "the set limit is the one in force";
  EXPECT_EQ(set.option, 7u);
  EXPECT_EQ(set.reply, 0xBEEFu);
  // The record ends with 0 here although 0x2345 was sent, so a caller cannot read the second limit
  // back from its own record.
  EXPECT_EQ(set.second_limit, 0u);
  EXPECT_EQ(set.min_power_cap, 90u);
  EXPECT_EQ(set.min_power_cap_decimal, 5u);
  // The read-back asks no feature and sends the caller's version.
  const qvsim::PowerOffer offer = power().offers().back();
  EXPECT_EQ(offer.version, 3);
  EXPECT_EQ(offer.device_scope, 0u);
  EXPECT_FALSE(offer.temperatures.address || offer.fans.address || offer.frequencies.address);
}

TEST_F(Setters, ChipOneAndAMissingFeatureGive10WithNoPowerLimitRequest) {
  // Device 0 has chip id 1, device 1 lacks feature 12.
  cards.add(qvsim::Card::type(30).chip_id(1)).add(qvsim::Card::type(30).unsupported(kFeatureSetPowerLimit));
  start();
  for (int dev : {0, 1}) {
    SCOPED_TRACE(dev);
    qvdevSetPower_t set{};
    set.version = 6;
    set.op = 1;
    set.limit = 100;
    EXPECT_EQ(qvdevInternalSetPower(&set, dev), QVDEV_ERROR_NOT_SUPPORTED);
    // The non-zero 100 and 1 matter for the end of the loop: the refused get must still leave
    // zeros in both fields.
    qvdevPowerManagementLimitation_t limit{.version = 6, .limit = 100, .second_limit = 1};
    EXPECT_EQ(qvdevSetPowerManagementLimitation(&limit, dev), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qvdevGetPowerManagementLimitation(&limit, dev), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(limit.limit, 0) << "written whatever the result";
    EXPECT_EQ(limit.second_limit, 0);
  }
  // Both refusals are decided ahead of the power requests: three calls on each of the two devices
  // leave both counts at 0.
  EXPECT_EQ(sent(qvsim::kSetPowerLimit).size(), 0u);
  EXPECT_EQ(sent(qvsim::kGetPowerInfo).size(), 0u);
}

TEST_F(Setters, PowerLimitFailuresAreMappedAndNotStoredByTheInternalExport) {
  cards.add(qvsim::Card::type(30));
  start();
  struct Case {
    qvsim::Fault fault;
    int expected;
  };
  // Driver codes and errno values take separate paths to a result: driver code 3 becomes 10,
  // driver code 5 becomes 7, and EACCES becomes 13.
  const Case cases[] = {{qvsim::Fault::driver_code(3), QVDEV_ERROR_NOT_SUPPORTED},
                        {qvsim::Fault::driver_code(5), QVDEV_ERROR_UNKNOWN},
                        {qvsim::Fault::error(EACCES), QVDEV_ERROR_NO_PERMISSION}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    failNext(qvsim::kSetPowerLimit, c.fault);
    // The sentinel fills the record with 0xAB bytes, so reply and limit can be seen to stay
    // untouched when the request fails. The op is then cleared to 0 to make this a plain query.
    auto set = filledWith<qvdevSetPower_t>(kSentinel, 6);
    set.op = 0;
    // A known value goes into the last error before the call. Finding it unchanged afterwards
    // proves that the export stored nothing, which a comparison with 0 could not tell from storing
    // a success.
    plantLastError();
    EXPECT_EQ(qvdevInternalSetPower(&set, 0), c.expected);
    EXPECT_EQ(lastError(), kPlanted);
    EXPECT_EQ(set.reply, 0xABABABABu) << "a failed request writes nothing";
    EXPECT_EQ(set.limit, 0xABABABABu);
  }
  // The management export stores it.
  failNext(qvsim::kSetPowerLimit, qvsim::Fault::driver_code(5).nth(2));
  qvdevPowerManagementLimitation_t limit{.version = 6, .limit = 100, .second_limit = 1};
  EXPECT_EQ(qvdevSetPowerManagementLimitation(&limit, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(lastError(), 7u);
}

TEST_F(Setters, AFailedReadBackGives7WithOnlyTheReplyWritten) {
  cards.add(qvsim::Card::type(30));
  start();
  setters().power_limit_reply(0, 42);
  // EACCES would map to 13: the read-back reports every failure as 7.
  failNext(qvsim::kGetPowerInfo, qvsim::Fault::error(EACCES).next());
  auto set = filledWith<qvdevSetPower_t>(kSentinel, 6);
  set.op = 1;
  set.limit = 222;
  set.second_limit = 0;
  // The reply is copied as soon as the set request succeeds, and the limit and caps only after the
  // read-back. When the read-back fails, limit is still the caller's 222 and min_power_cap still
  // the sentinel. A result of 7 therefore does not mean that the old limit is still in force.
  EXPECT_EQ(qvdevInternalSetPower(&set, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(set.reply, 42u);
  EXPECT_EQ(set.limit, 222u);
  EXPECT_EQ(set.min_power_cap, 0xABABABABu);
  EXPECT_EQ(setters().power_limit_of(0).limit, 222u) << "the set took effect";

  // The get hands back the limit as the failed query left it: its own 0.
  failNext(qvsim::kGetPowerInfo, qvsim::Fault::error(EIO).next());
  qvdevPowerManagementLimitation_t limit{.version = 6, .limit = 9, .second_limit = 9};
  EXPECT_EQ(qvdevGetPowerManagementLimitation(&limit, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(limit.limit, 0);
  EXPECT_EQ(limit.second_limit, 0);
}

TEST_F(Setters, SetDefaultUnlocksTheNewerTypesOnly) {
  struct Case {
    uint32_t type;
    int expected;
    size_t unlocks;
  };
  // Types 26, 27 and 31 are unlocked with one request, while 23 and 25 are refused without sending
  // one. The row index doubles as the device number, so the first row must stay a type that
  // succeeds: the failure check at the end uses device 0.
  const Case cases[] = {{27, QVDEV_SUCCESS, 1},
                        {31, QVDEV_SUCCESS, 1},
                        {26, QVDEV_SUCCESS, 1},
                        {23, QVDEV_ERROR_NOT_SUPPORTED, 0},
                        {25, QVDEV_ERROR_NOT_SUPPORTED, 0}};
  for (const Case &c : cases) cards.add(qvsim::Card::type(c.type));
  start();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].type);
    host.clear_log();
    // Version 9 is accepted on the unlocked types, which shows that this setter does not check the
    // version.
    qvdevSetDefault_t setting{.version = 9};
    EXPECT_EQ(qvdevInternalSetDefault(&setting, static_cast<int>(i)), cases[i].expected);
    EXPECT_EQ(sent(kCtrlFrequencyLock).size(), cases[i].unlocks);
    if (cases[i].unlocks != 0) {
      EXPECT_EQ(host.layer<qvsim::FrequencyModel>().lock_status_of(static_cast<uint16_t>(i)), 0);
    }
  }
  // The unlock's own failure is the result.
  failNext(kCtrlFrequencyLock, qvsim::Fault::error(EACCES));
  qvdevSetDefault_t setting{.version = 1};
  EXPECT_EQ(qvdevInternalSetDefault(&setting, 0), QVDEV_ERROR_NO_PERMISSION);
}

// ---- Frequency -------------------------------------------------------------------

struct Sent {
  uint32_t freq;
  uint32_t flag;
  bool operator==(const Sent &) const = default;
};

TEST_F(Setters, FrequencyRequestsFollowTheCardType) {
  struct Case {
    uint32_t type;
    int32_t freq;
    std::vector<Sent> sent;
    int expected;
  };
  // Type 25 sends the asked frequency with flag 1, then the frequency capped at 1000 with flag 0:
  // 1200 gives 1200 and 1000, while 800 gives 800 twice. Taken as unsigned, -5 would be 4294967291
  // and the second request would carry 1000. Types 30 and 31 send one request with the caller's
  // flag, 20 and 23 one with flag 0.
  const Case cases[] = {
      {25, 1200, {{1200, 1}, {1000, 0}}, QVDEV_SUCCESS},
      {25, 800, {{800, 1}, {800, 0}}, QVDEV_SUCCESS},
      {25, -5, {{0xFFFFFFFB, 1}, {0xFFFFFFFB, 0}}, QVDEV_SUCCESS},  // compared signed: not capped
      {30, 900, {{900, 9}}, QVDEV_SUCCESS},
      {31, 900, {{900, 9}}, QVDEV_SUCCESS},
      {23, 900, {{900, 0}}, QVDEV_SUCCESS},
      {20, 900, {{900, 0}}, QVDEV_SUCCESS},
      {29, 900, {}, QVDEV_ERROR_NOT_SUPPORTED},
      {32, 900, {}, QVDEV_ERROR_NOT_SUPPORTED},
  };
  for (const Case &c : cases) cards.add(qvsim::Card::type(c.type));
  start();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.freq));
    // The log is emptied for each case, so the request counts below belong to this one call.
    host.clear_log();
    // The caller's flag is 9 in every case, a value the setter does not choose itself, so a 9 in
    // the request means the flag was passed through.
    qvdevSetFrequency_t freq{.version = 0, .freq = c.freq, .freq_flag = 9};
    EXPECT_EQ(qvdevInternalSetFrequency(&freq, static_cast<int>(i)), c.expected);
    std::vector<Sent> seen;
    for (const qvsim::LogEntry &entry : sent(qvsim::kSetFrequency)) {
      EXPECT_EQ(entry.version, 0) << "the caller's version, 0 included";
      EXPECT_EQ(entry.offered, 120u);
      // The frequency is at byte 16 of the request and the flag at byte 20. A negative frequency
      // is read here as its unsigned bit pattern, so -5 appears as 0xFFFFFFFB.
      seen.push_back({entry.sent_at<uint32_t>(16), entry.sent_at<uint32_t>(20)});
    }
    EXPECT_EQ(seen, c.sent);
    // Type 29 and 32 are refused after the feature check.
    EXPECT_EQ(sent(kGetSupportTable).size(), 1u);
  }
}

TEST_F(Setters, EdgeTypeStopsAfterAFailedFirstRequestAndNothingIsStored) {
  cards.add(qvsim::Card::type(25));
  start();
  failNext(qvsim::kSetFrequency, qvsim::Fault::error(EACCES));
  // Planted once for both calls below: neither the failed first request nor the failed second one
  // may replace it.
  plantLastError();
  qvdevSetFrequency_t freq{.version = 6, .freq = 1200, .freq_flag = 0};
  EXPECT_EQ(qvdevInternalSetFrequency(&freq, 0), QVDEV_ERROR_NO_PERMISSION);
  EXPECT_EQ(sent(qvsim::kSetFrequency).size(), 1u);
  EXPECT_EQ(lastError(), kPlanted);
  // The second request's positive code is mapped.
  failNext(qvsim::kSetFrequency, qvsim::Fault::driver_code(5).nth(2));
  EXPECT_EQ(qvdevInternalSetFrequency(&freq, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(lastError(), kPlanted);
}

TEST_F(Setters, ASetClockIsTheOneTheReaderReports) {
  cards.add(qvsim::Card::type(25)).add(qvsim::Card::type(30).unsupported(kFeatureSetFrequency));
  start();
  qvdevSetFrequency_t freq{.version = 6, .freq = 1400, .freq_flag = 0};
  ASSERT_EQ(qvdevInternalSetFrequency(&freq, 0), QVDEV_SUCCESS);
  qvdevFrequencyInfo_t info{};
  info.version = 6;
  ASSERT_EQ(qvdevGetFrequencyInfo(&info, 0), QVDEV_SUCCESS);
  // The 1400 asked for goes out first with flag 1, then 1000 with flag 0, and the reader reports
  // what the later request left.
  EXPECT_EQ(info.ipu_freq, 1000u) << "the capped second request is the last one";
  EXPECT_EQ(qvdevInternalSetFrequency(&freq, 1), QVDEV_ERROR_NOT_SUPPORTED);
  // Both requests come from the type 25 card. The call on device 1 is refused for its missing
  // feature before it sends one.
  EXPECT_EQ(sent(qvsim::kSetFrequency).size(), 2u);
}

TEST_F(Setters, SetIpuFrequencyAnswers10OnEveryDeviceAndChecksItsVersion) {
  cards.add(qvsim::Card::type(25)).add(qvsim::Card::type(30));
  start();
  for (int dev : {0, 1}) {
    SCOPED_TRACE(dev);
    plantLastError();
    qvdevSetIpuFrequency_t freq{.version = 6, .min_freq = 0, .freq = 800};
    EXPECT_EQ(qvdevSetIpuFrequency(&freq, dev), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(lastError(), 10u);
    // With version 6 the answer is 10, with version 7 it is 3, so the version is checked before
    // the export gives its fixed refusal. Both results are stored.
    freq.version = 7;
    EXPECT_EQ(qvdevSetIpuFrequency(&freq, dev), QVDEV_ERROR_UNSUPPORTED_API_VERSION);
    EXPECT_EQ(lastError(), 3u);
  }
  EXPECT_EQ(sent(qvsim::kSetFrequency).size(), 0u);
}

// ---- Compute mode -------------------------------------------------------------------

TEST_F(Setters, ComputeModeRoundTripsAndEachDirectionHasItsFeature) {
  cards.add(qvsim::Card::type(30))
      .add(qvsim::Card::type(30).unsupported(kFeatureSetAttribute))
      .add(qvsim::Card::type(30).unsupported(kFeatureGetAttribute));
  start();
  // 0xFFFFFFFF comes back unchanged, so neither direction limits the range of the mode.
  for (uint32_t value : {2u, 0u, 0xFFFFFFFFu}) {
    qvdevComputeMode_t mode{.version = 6, .mode = value};
    ASSERT_EQ(qvdevSetComputeMode(&mode, 0), QVDEV_SUCCESS);
    // 77 is none of the values being set, so a get that wrote nothing would fail the comparison.
    qvdevComputeMode_t read{.version = 6, .mode = 77};
    ASSERT_EQ(qvdevGetComputeMode(&read, 0), QVDEV_SUCCESS);
    EXPECT_EQ(read.mode, value);
  }
  // The modes are planted in the model because device 1 refuses the set and device 2 refuses the
  // get. For the same reason the last set is checked through the model and not through the export.
  host.layer<qvsim::SetterModel>().compute_mode(1, 4).compute_mode(2, 4);
  qvdevComputeMode_t mode{.version = 6, .mode = 1};
  EXPECT_EQ(qvdevSetComputeMode(&mode, 1), QVDEV_ERROR_NOT_SUPPORTED) << "the set asks feature 41";
  EXPECT_EQ(qvdevGetComputeMode(&mode, 1), QVDEV_SUCCESS) << "the get asks feature 40";
  EXPECT_EQ(mode.mode, 4u);
  EXPECT_EQ(qvdevGetComputeMode(&mode, 2), QVDEV_ERROR_NOT_SUPPORTED);
  mode.mode = 1;
  EXPECT_EQ(qvdevSetComputeMode(&mode, 2), QVDEV_SUCCESS);
  EXPECT_EQ(setters().compute_mode_of(2), 1u);
}

TEST_F(Setters, ComputeModeFailuresAndAnUnhandledAttribute) {
  cards.add(qvsim::Card::type(26));
  start();
  setters().compute_mode(0, 3);
  struct Case {
    bool set;
    uint32_t number;
    qvsim::Fault fault;
    int expected;
  };
  // The valid_cleared rows are the unhandled attribute: the set and the get both turn it into 10,
  // the same result as driver code 3.
  const Case cases[] = {
      {true, qvsim::kSetAttribute, qvsim::Fault::valid_cleared(), QVDEV_ERROR_NOT_SUPPORTED},
      {false, qvsim::kGetAttribute, qvsim::Fault::valid_cleared(), QVDEV_ERROR_NOT_SUPPORTED},
      {true, qvsim::kSetAttribute, qvsim::Fault::driver_code(3), QVDEV_ERROR_NOT_SUPPORTED},
      {true, qvsim::kSetAttribute, qvsim::Fault::driver_code(5), QVDEV_ERROR_UNKNOWN},
      {false, qvsim::kGetAttribute, qvsim::Fault::error(EACCES), QVDEV_ERROR_NO_PERMISSION},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    failNext(c.number, c.fault);
    // The model holds 3 and the record 8, so a failed get that still copied its answer would show.
    qvdevComputeMode_t mode{.version = 6, .mode = 8};
    EXPECT_EQ(c.set ? qvdevSetComputeMode(&mode, 0) : qvdevGetComputeMode(&mode, 0), c.expected);
    EXPECT_EQ(mode.mode, 8u) << "the record is left as it was";
  }
}

// ---- Retired-pages operation ----------------------------------------------------------

TEST_F(Setters, RetiredPagesOperationChecksBothFeaturesAndInlineEcc) {
  struct Case {
    const char *what;
    uint32_t type;
    uint8_t inline_ecc;
    size_t missing_feature;  // 0: none
    int expected;
    size_t ecc_requests;
    size_t op_requests;
  };
  // Types 23 and 31 need inline ECC, while type 24 sends the same ECC request but goes on when the
  // answer is 0. With either feature missing no ECC request is sent, so both features are checked
  // before it.
  const Case cases[] = {
      {"type 23 without inline ECC", 23, 0, 0, QVDEV_ERROR_NOT_SUPPORTED, 1, 0},
      {"type 31 without inline ECC", 31, 0, 0, QVDEV_ERROR_NOT_SUPPORTED, 1, 0},
      {"type 24 does not ask", 24, 0, 0, QVDEV_SUCCESS, 1, 1},
      {"type 23 with inline ECC", 23, 1, 0, QVDEV_SUCCESS, 1, 1},
      {"no ECC feature", 24, 1, kFeatureEcc, QVDEV_ERROR_NOT_SUPPORTED, 0, 0},
      {"no operation feature", 24, 1, kFeatureRetiredPagesOp, QVDEV_ERROR_NOT_SUPPORTED, 0, 0},
  };
  for (const Case &c : cases) {
    qvsim::Card card = qvsim::Card::type(c.type);
    if (c.missing_feature != 0) card.unsupported(c.missing_feature);
    cards.add(card);
  }
  start();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.what);
    host.layer<qvsim::EccModel>().set(static_cast<uint16_t>(i), {.inline_ecc = c.inline_ecc});
    host.clear_log();
    qvdevRetiredPagesOperation_t op{.version = 0, .operation = 5};
    EXPECT_EQ(qvdevInternalSetRetiredPagesOperation(&op, static_cast<int>(i)), c.expected);
    EXPECT_EQ(sent(0x40905A06).size(), c.ecc_requests);
    EXPECT_EQ(sent(qvsim::kCtrlRetiredPagesOp).size(), c.op_requests);
    for (const qvsim::LogEntry &entry : host.log()) EXPECT_EQ(entry.version, 0) << "every head carries version 0";
  }
}

TEST_F(Setters, RetiredPagesOperationSetIsReadBackAndFailuresAreNotStored) {
  cards.add(qvsim::Card::type(24));
  start();
  qvdevRetiredPagesOperation_t op{.version = 6, .operation = 3};
  ASSERT_EQ(qvdevInternalSetRetiredPagesOperation(&op, 0), QVDEV_SUCCESS);
  const qvsim::LogEntry sent_op = sent(qvsim::kCtrlRetiredPagesOp).back();
  EXPECT_EQ(sent_op.sent_at<uint32_t>(16), 1u) << "op 1 sets";
  qvdevRetiredPagesOperation_t read{.version = 6, .operation = 0};
  ASSERT_EQ(qvdevGetRetiredPagesOperation(&read, 0), QVDEV_SUCCESS);
  EXPECT_EQ(read.operation, 3u);

  struct Case {
    uint32_t number;
    qvsim::Fault fault;
    int expected;
  };
  // A failed ECC request ends the call with 7 whatever its errno, although EACCES on the operation
  // request itself gives 13. This holds on type 24 too, where the inline ECC value does not decide
  // the result.
  const Case cases[] = {{0x40905A06, qvsim::Fault::error(EACCES), QVDEV_ERROR_UNKNOWN},
                        {0x40905A06, qvsim::Fault::error(ENODEV), QVDEV_ERROR_UNKNOWN},
                        {qvsim::kCtrlRetiredPagesOp, qvsim::Fault::driver_code(3), QVDEV_ERROR_NOT_SUPPORTED},
                        {qvsim::kCtrlRetiredPagesOp, qvsim::Fault::error(EACCES), QVDEV_ERROR_NO_PERMISSION}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    failNext(c.number, c.fault);
    plantLastError();
    // 9 differs from the 3 set earlier, so finding 3 in the model after the loop proves that none
    // of the failed calls got through.
    op.operation = 9;
    EXPECT_EQ(qvdevInternalSetRetiredPagesOperation(&op, 0), c.expected);
    EXPECT_EQ(lastError(), kPlanted);
  }
  EXPECT_EQ(host.layer<qvsim::RepairModel>().operation_of(0), 3u) << "no failed set changed it";
}

}  // namespace
}  // namespace setters_test
