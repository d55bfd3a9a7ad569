// The feature check and the standard request sequence of the backend operations.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "backend_fixture.h"
#include "common/state.h"
#include "common/transport.h"
#include "core_child.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace {

using qvdev::FEATURE_GET_ATTRIBUTE;
using qvdev::FEATURE_POWER_INFO;
using qvdev::FEATURE_UNGUARDED;
using qvdev::OnFailure;
using qvdev::OnInstance;
using qvdev::QUOR_GET_SUPPORT_TABLE;
using qvdev::RequestForm;
using qvdev::RequestOutcome;
using qvdev::T20CardInfo;

// Device 0 (true_id 0) with instance 1, device 1 published under handle 1 with
// true_id 5, so that the head's handle shows which object it came from.
class Requests : public backend_test::BackendTest {
 protected:
  // The base opens the control node first. Both cards are of type 20, and their numbers 0 and 5
  // are the true_ids that publishDevices puts into the map.
  void SetUp() override {
    BackendTest::SetUp();
    cards.add(qvsim::Card::type(20).number(0).with_instances(1));
    cards.add(qvsim::Card::type(20).number(5));
  }

  // Called by the tests and not by SetUp, so a test can change a card's features before its
  // backend object is built. Handle 1 leads to true_id 5; 0x100, the instance of device 0, has the
  // same number on both sides.
  void publishDevices() { publish({{0, 0}, {1, 5}, {0x100, 0x100}}); }

  bool supported(int index, int version, int handle) {
    // The read section covers the lookup of the handle in the published map and the use of the
    // object found there; it ends when the function returns.
    qvdev::ReadSection section;
    return T20CardInfo::qvdevCheckDeviceSupport(index, version, handle);
  }
};

// ---- Feature check ----------------------------------------------------------------------

struct SupportCase {
  const char *what;
  qvsim::SupportTable table;
  int index;
  bool expected;
};

TEST_F(Requests, FeatureCheckReadsTheEntryOnlyWithinTheReportedCount) {
  qvsim::SupportTable odd_entry;
  // A non-zero value other than 1 shows that the check compares with 1 and does not take a
  // non-zero entry as support.
  odd_entry.entries[10] = 2;
  // The table holds 53 entries, 0 to 52. An index passes when it is not negative, lies below both
  // 53 and the reported count, and its entry is 1: with a count of 40 index 39 passes and 45
  // fails, while a count of 200 is held to 53, so 52 passes and 60 fails.
  const SupportCase kCases[] = {
      {"supported", qvsim::SupportTable(), 1, true},
      {"last entry", qvsim::SupportTable(), 52, true},
      {"marked unsupported", qvsim::SupportTable().unsupported(45), 45, false},
      {"entry other than 1", odd_entry, 10, false},
      {"beyond the table", qvsim::SupportTable(), 53, false},
      {"negative index", qvsim::SupportTable(), -1, false},
      {"short table: inside", qvsim::SupportTable().reported_count(40), 39, true},
      {"short table: beyond the count", qvsim::SupportTable().reported_count(40), 45, false},
      {"count above the capacity: last entry", qvsim::SupportTable().reported_count(200), 52, true},
      {"count above the capacity: beyond the table", qvsim::SupportTable().reported_count(200), 60, false},
      {"zero count", qvsim::SupportTable().reported_count(0), 0, false},
      {"failed request", qvsim::SupportTable().fails(EIO), 1, false},
  };
  publishDevices();
  for (const SupportCase &c : kCases) {
    SCOPED_TRACE(c.what);
    // Replacing the table after publishing works because the check asks the driver on each call
    // and keeps no copy in the backend object.
    cards.card(0).support(c.table);
    EXPECT_EQ(supported(c.index, 6, 0), c.expected);
  }
}

TEST_F(Requests, FeatureCheckAsksForTheObjectOfTheHandleEveryTime) {
  publishDevices();
  host.clear_log();
  EXPECT_TRUE(supported(FEATURE_POWER_INFO, 0x10005, 1));
  EXPECT_TRUE(supported(FEATURE_POWER_INFO, 3, 0x100));
  // Repeats the call before it unchanged, so a cached answer would leave two requests in the log
  // instead of three.
  EXPECT_TRUE(supported(FEATURE_POWER_INFO, 3, 0x100));
  const std::vector<qvsim::LogEntry> asked = sent(QUOR_GET_SUPPORT_TABLE);
  ASSERT_EQ(asked.size(), 3u) << "no caching";
  EXPECT_EQ(asked[0].version, 5) << "the low 16 bits of the version";
  EXPECT_EQ(asked[0].offered, 32u);
  EXPECT_EQ(asked[0].handle, 5) << "true_id of the object under handle 1";
  EXPECT_EQ(asked[1].version, 3);
  EXPECT_EQ(asked[1].handle, 0x100);
}

TEST_F(Requests, FeatureCheckForAHandleWithoutObjectIsFalseAndSendsNothing) {
  publishDevices();
  host.clear_log();
  EXPECT_FALSE(supported(FEATURE_POWER_INFO, 6, 7));
  unpublish();
  EXPECT_FALSE(supported(FEATURE_POWER_INFO, 6, 0));
  EXPECT_TRUE(host.log().empty());
}

// ---- Standard request sequence ------------------------------------------------------------

// A request of our own: a head, a body word the operation sets and a reply word.
struct ProbeRecord {
  qvdev::driverRequestHead head;
  uint32_t body;
  uint32_t reply;
};
constexpr uint32_t kProbe = qvdev::requestNumber(qvdev::Dir::WR, sizeof(ProbeRecord), 'Z', 200);

struct ProbeDriver {
  uint32_t returned = sizeof(ProbeRecord);
  std::vector<uint8_t> received;  // the record as the driver got it
};

// The handler keeps a reference to driver, so driver has to live until the last probe request of
// the test.
void serveProbe(qvsim::Host &host, ProbeDriver &driver) {
  host.on_request(qvsim::kControlNode, kProbe, [&driver](qvsim::Request &req) {
    driver.received.resize(sizeof(ProbeRecord));
    // The copy is taken before the reply is put in; otherwise bytes 20 to 23 would hold the
    // doubled body and hide whether the record was sent zeroed.
    req.record().get_bytes(0, driver.received.data(), driver.received.size());
    // Offsets 16 and 20 are body and reply behind the 16-byte head: a body of 21 gives a reply of
    // 42.
    req.put<uint32_t>(20, req.get<uint32_t>(16) * 2);
    req.set_returned(driver.returned);
    return qvsim::Result::ok();
  });
}

}  // namespace

namespace qvdev {
// Request<kProbe> names no record type, so this pairing supplies ProbeRecord. It has to stand in
// namespace qvdev and before the first use of Request<kProbe>, which is why the unnamed namespace
// is closed and opened again.
QVDEV_CTL_RECORD(kProbe, ProbeRecord);
}  // namespace qvdev

namespace {

using Probe = qvdev::Request<kProbe>;

RequestForm probeForm(int feature) { return {.start = "probe op", .feature = feature}; }

Probe probe(int feature, int handle) { return Probe("probe", 3, handle, probeForm(feature)); }

// Works for ProbeRecord and for WideProbeRecord, since the callback is generic and touches nothing
// but body. The code that send returns is dropped because the outcome carries it along with sent
// and filled.
template <typename Req>
RequestOutcome runProbe(Req &req, uint32_t body) {
  qvdev::ReadSection section;
  req.send([body](auto &r) { r.body = body; });
  return req.outcome();
}

TEST_F(Requests, SequenceZeroesTheRecordFillsTheHeadAndTheBodyAndReturnsTheLength) {
  ProbeDriver driver;
  // A length of 22 ends inside the reply word at bytes 20 to 23. The test then expects 22 as the
  // filled length and still the whole reply 42: the sequence reports the length and does not cut
  // the record by it.
  driver.returned = 22;
  serveProbe(host, driver);
  publishDevices();
  host.clear_log();

  Probe req = probe(FEATURE_POWER_INFO, 1);
  std::memset(&req.record, 0xEE, sizeof(req.record));
  const RequestOutcome out = runProbe(req, 21);
  EXPECT_EQ(out.code, 0);
  EXPECT_TRUE(out.sent);
  EXPECT_EQ(out.filled, 22u);
  EXPECT_EQ(req.record.reply, 42u) << "the driver's reply stays in the record";

  // The comparison covers all 24 bytes: true_id 5 behind handle 1 in the head, 21 in the body and
  // 0 in the reply word, where the 0xEE fill would still show.
  ProbeRecord expected{};
  expected.head = qvdev::requestHead(3, sizeof(ProbeRecord), 5);
  expected.body = 21;
  ASSERT_EQ(driver.received.size(), sizeof(ProbeRecord));
  EXPECT_EQ(std::memcmp(driver.received.data(), &expected, sizeof(expected)), 0) << "zeroed, head, body";

  const std::vector<qvsim::LogEntry> log = host.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].number, QUOR_GET_SUPPORT_TABLE) << "the feature check comes first";
  EXPECT_EQ(log[1].number, kProbe);
}

TEST_F(Requests, UnsupportedFeatureAnswers10AndLeavesTheRecordUntouched) {
  ProbeDriver driver;
  serveProbe(host, driver);
  cards.card(0).unsupported(FEATURE_POWER_INFO);
  publishDevices();
  host.clear_log();

  Probe req = probe(FEATURE_POWER_INFO, 0);
  std::memset(&req.record, 0xEE, sizeof(req.record));
  const ProbeRecord before = req.record;
  const RequestOutcome out = runProbe(req, 1);
  EXPECT_EQ(out.code, QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(out.sent);
  EXPECT_EQ(std::memcmp(&req.record, &before, sizeof(req.record)), 0);
  EXPECT_EQ(host.log_count(kProbe), 0u);

  // Now the check's own request fails with EIO. The check turns this into false, so the operation
  // sees a missing feature and not a driver error.
  cards.card(0).support(qvsim::SupportTable().fails(EIO));
  Probe again = probe(FEATURE_POWER_INFO, 0);
  EXPECT_EQ(runProbe(again, 1).code, QVDEV_ERROR_NOT_SUPPORTED) << "a driver that cannot answer the check: 10, not 7";
  EXPECT_EQ(host.log_count(kProbe), 0u);
}

// A record longer than the number says: the driver is offered the whole record.
struct WideProbeRecord {
  qvdev::driverRequestHead head;
  uint32_t body;
  uint32_t reply;
  // Brings the record to 24 + 116 = 140 bytes, while kProbe still says 24, so the offered length
  // tells which of the two sizes is used.
  uint8_t more[116];
};

TEST_F(Requests, UnguardedRequestSkipsTheCheckAndOffersTheWholeRecord) {
  ProbeDriver driver;
  serveProbe(host, driver);
  publishDevices();
  host.clear_log();

  // The second template argument overrides the record paired with kProbe. The handler still works
  // because body and reply keep their offsets 16 and 20.
  qvdev::Request<kProbe, WideProbeRecord> wide("probe", 3, 0x100, probeForm(FEATURE_UNGUARDED));
  EXPECT_EQ(runProbe(wide, 1).code, 0);
  const std::vector<qvsim::LogEntry> log = host.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].number, kProbe);
  EXPECT_EQ(log[0].offered, 140u);
  EXPECT_EQ(log[0].handle, 0x100) << "an instance's own true_id";

  Probe missing = probe(FEATURE_UNGUARDED, 9);
  EXPECT_EQ(runProbe(missing, 1).code, QVDEV_ERROR_INVALID_DEVICE_ID) << "no object for the handle";
  EXPECT_EQ(host.log().size(), 1u);
}

struct FailureCase {
  const char *what;
  OnFailure on_failure;
  OnInstance on_instance;
  int handle;
  qvsim::Fault fault;
  int expected;
};

// Fault::error makes the request return -1 with that errno, driver_code makes it return a code
// other than -1. The on_failure value decides whether such a code counts as a failure and whether
// an errno goes through the common mapping, through the table or straight to 7. On an instance,
// on_instance can then turn the failure into 10.
TEST_F(Requests, FailuresAreMappedAsTheDepartureSays) {
  ProbeDriver driver;
  serveProbe(host, driver);
  publishDevices();
  using qvsim::Fault;
  constexpr OnInstance kServed = OnInstance::Served;
  constexpr OnInstance kAnswers10 = OnInstance::FailureAnswersUnsupported;
  const FailureCase kCases[] = {
      {"-1 mapped by errno", OnFailure::MinusOneMapped, kServed, 0, Fault::error(EACCES), QVDEV_ERROR_NO_PERMISSION},
      {"-1 with an unknown errno", OnFailure::MinusOneMapped, kServed, 0, Fault::error(ENOENT), QVDEV_ERROR_UNKNOWN},
      {"driver code counts as success", OnFailure::MinusOneMapped, kServed, 0, Fault::driver_code(4), 0},
      {"any non-zero: code 4", OnFailure::AnyNonZeroMapped, kServed, 0, Fault::driver_code(4),
       QVDEV_ERROR_NOT_SUPPORTED},
      {"any non-zero: code 5", OnFailure::AnyNonZeroMapped, kServed, 0, Fault::driver_code(5), QVDEV_ERROR_UNKNOWN},
      {"any non-zero: -1", OnFailure::AnyNonZeroMapped, kServed, 0, Fault::error(EINVAL), QVDEV_ERROR_INVALID_ARGUMENT},
      {"inline table: listed errno", OnFailure::InlineErrnoTable, kServed, 0, Fault::error(EACCES),
       QVDEV_ERROR_NOT_SUPPORTED},
      {"inline table: other errno", OnFailure::InlineErrnoTable, kServed, 0, Fault::error(EINVAL), QVDEV_ERROR_UNKNOWN},
      {"inline table: driver code", OnFailure::InlineErrnoTable, kServed, 0, Fault::driver_code(4), 0},
      {"any failure 7", OnFailure::AnyFailureUnknown, kServed, 0, Fault::error(EPERM), QVDEV_ERROR_UNKNOWN},
      {"any failure 7: driver code", OnFailure::AnyFailureUnknown, kServed, 0, Fault::driver_code(4), 0},
      {"instance answers 10", OnFailure::MinusOneMapped, kAnswers10, 0x100, Fault::error(EINVAL),
       QVDEV_ERROR_NOT_SUPPORTED},
      {"instance answers 10: device", OnFailure::MinusOneMapped, kAnswers10, 0, Fault::error(EINVAL),
       QVDEV_ERROR_INVALID_ARGUMENT},
      {"instance answers 10: any non-zero", OnFailure::AnyNonZeroMapped, kAnswers10, 0x100, Fault::driver_code(5),
       QVDEV_ERROR_NOT_SUPPORTED},
      {"instance object without the departure", OnFailure::MinusOneMapped, kServed, 0x100, Fault::error(EBUSY),
       QVDEV_ERROR_IN_USE},
      {"any non-zero table: listed errno", OnFailure::AnyNonZeroErrnoTable, kServed, 0, Fault::error(EACCES),
       QVDEV_ERROR_NOT_SUPPORTED},
      {"any non-zero table: other errno", OnFailure::AnyNonZeroErrnoTable, kServed, 0, Fault::error(EINVAL),
       QVDEV_ERROR_UNKNOWN},
      {"any non-zero table: driver code takes the otherwise, not the stale errno", OnFailure::AnyNonZeroErrnoTable,
       kServed, 0, Fault::driver_code(4), QVDEV_ERROR_UNKNOWN},
      {"any non-zero table: success", OnFailure::AnyNonZeroErrnoTable, kServed, 0, Fault::returned_length(16), 0},
  };
  // The table names EACCES alone and gives 10 for it, where the common mapping gives the missing
  // permission. The cases with EACCES therefore show which of the two was used, though the table
  // is passed in each case.
  static const qvdev::ErrnoCode kMemoryErrnos[] = {{EACCES, QVDEV_ERROR_NOT_SUPPORTED}};
  static const qvdev::ErrnoTable kMemoryTable{kMemoryErrnos, QVDEV_ERROR_UNKNOWN};
  for (const FailureCase &c : kCases) {
    SCOPED_TRACE(c.what);
    host.fault(qvsim::kControlNode, kProbe, c.fault);
    Probe req(
        "probe", 3, c.handle,
        {.start = "probe op", .on_failure = c.on_failure, .errno_table = &kMemoryTable, .on_instance = c.on_instance});
    // With this value in place, driver code 4 under AnyNonZeroErrnoTable would find EACCES in the
    // table and give 10 instead of 7 if the mapping looked at errno.
    errno = EACCES;  // left by an earlier call: only the request's own errno may count
    const RequestOutcome out = runProbe(req, 1);
    EXPECT_EQ(out.code, c.expected);
    EXPECT_TRUE(out.sent);
    host.clear_faults();
  }
}

bool servesType20(uint32_t type) { return type == 20; }
bool servesType23(uint32_t type) { return type == 23; }

TEST_F(Requests, GatesRefuseInstancesCardTypesAndOldVersionsInTheFormsOrderWithNothingSent) {
  ProbeDriver driver;
  serveProbe(host, driver);
  publishDevices();
  struct GateCase {
    const char *what;
    RequestForm form;
    int handle;
    int version;
    int expected;
    bool feature_asked;
  };
  // The rows pin the order: RefusedFirst, feature check, Refused, card type, lowest version. In
  // the two rows where two gates would refuse, the codes differ, so the answer names the gate that
  // came first: servesType23 with lowest version 6 on version 5 gives an invalid argument, not an
  // unsupported version.
  const GateCase kCases[] = {
      {"instance refused after the feature check",
       {.feature = FEATURE_POWER_INFO, .on_instance = OnInstance::Refused},
       0x100,
       3,
       QVDEV_ERROR_NOT_SUPPORTED,
       true},
      {"instance refused before the feature check",
       {.feature = FEATURE_POWER_INFO, .on_instance = OnInstance::RefusedFirst},
       0x100,
       3,
       QVDEV_ERROR_NOT_SUPPORTED,
       false},
      {"a device passes the instance refused first",
       {.feature = FEATURE_POWER_INFO, .on_instance = OnInstance::RefusedFirst},
       0,
       3,
       0,
       true},
      {"card type not served",
       {.feature = FEATURE_POWER_INFO, .serves_card = servesType23},
       0,
       3,
       QVDEV_ERROR_NOT_SUPPORTED,
       true},
      {"the form's answer on another card type",
       {.serves_card = servesType23, .card_refusal = QVDEV_ERROR_INVALID_ARGUMENT},
       0,
       3,
       QVDEV_ERROR_INVALID_ARGUMENT,
       false},
      {"card type served", {.serves_card = servesType20}, 0, 3, 0, false},
      {"version below the lowest",
       {.feature = FEATURE_POWER_INFO, .lowest_version = 6},
       0,
       5,
       QVDEV_ERROR_UNSUPPORTED_API_VERSION,
       true},
      {"the lowest version itself", {.lowest_version = 6}, 0, 6, 0, false},
      {"instance before card type",
       {.on_instance = OnInstance::Refused, .serves_card = servesType23, .card_refusal = QVDEV_ERROR_INVALID_ARGUMENT},
       0x100,
       3,
       QVDEV_ERROR_NOT_SUPPORTED,
       false},
      {"card type before version",
       {.serves_card = servesType23, .card_refusal = QVDEV_ERROR_INVALID_ARGUMENT, .lowest_version = 6},
       0,
       5,
       QVDEV_ERROR_INVALID_ARGUMENT,
       false},
  };
  for (const GateCase &c : kCases) {
    SCOPED_TRACE(c.what);
    host.clear_log();
    Probe req("probe", c.version, c.handle, c.form);
    const RequestOutcome out = runProbe(req, 1);
    EXPECT_EQ(out.code, c.expected);
    EXPECT_EQ(out.sent, c.expected == 0);
    EXPECT_EQ(host.log_count(kProbe), c.expected == 0 ? 1u : 0u);
    EXPECT_EQ(host.log_count(QUOR_GET_SUPPORT_TABLE), c.feature_asked ? 1u : 0u);
  }
}

TEST_F(Requests, GenericAttributeWithValidFlag0Answers10UnlessTheFormIgnoresTheFlag) {
  constexpr uint32_t kAttributeProbe = qvdev::requestNumber(qvdev::Dir::W, 32, 'Z', 201);
  // The driver reports success for both attributes and differs in the valid flag alone, so a
  // non-zero result comes from testing that flag.
  host.on_request(
      qvsim::kControlNode, kAttributeProbe,
      [](qvsim::Request &req) {
        req.set_valid(req.attribute() == 9);
        return qvsim::Result::ok();
      },
      qvsim::Shape::attribute_frame());
  publishDevices();

  for (uint32_t attribute : {9u, 10u}) {
    qvdev::Request<kAttributeProbe, qvdev::genericDriverRequest> req("probe", 3, 0, probeForm(FEATURE_GET_ATTRIBUTE));
    qvdev::ReadSection section;
    const int code = req.send([attribute](qvdev::genericDriverRequest &f) { f.attribute = attribute; });
    EXPECT_EQ(code, attribute == 9 ? 0 : QVDEV_ERROR_NOT_SUPPORTED) << "attribute " << attribute;
  }
  RequestForm ignoring = probeForm(FEATURE_GET_ATTRIBUTE);
  ignoring.ignores_valid_flag = true;
  qvdev::Request<kAttributeProbe, qvdev::genericDriverRequest> req("probe", 3, 0, ignoring);
  qvdev::ReadSection section;
  EXPECT_EQ(req.send([](qvdev::genericDriverRequest &f) { f.attribute = 10; }), 0) << "flag 0 not tested";
  // The record still holds flag 0, so the code 0 above comes from the form and not from a driver
  // that set the flag.
  EXPECT_EQ(req.record.valid, 0u);
}

// ---- Copy by returned length ------------------------------------------------------------------

TEST(CopyIfFilled, TakesTheFieldFromItsThresholdElseTheGivenValue) {
  const uint16_t reply_word = 0x1234;
  const uint8_t reply_block[4] = {1, 2, 3, 4};
  struct Case {
    uint32_t filled;
    uint32_t word;
    uint32_t preset_word;
    uint8_t first_byte;
  };
  // The threshold is 24: 23 is one byte short, 24 just reaches it and 296 is far beyond.
  const Case kCases[] = {{23, 0, 0, 0}, {24, 0x1234, 0, 1}, {296, 0x1234, 0, 1}};
  for (const Case &c : kCases) {
    uint32_t word = 77;
    uint32_t preset = 77;
    uint8_t block[4] = {9, 9, 9, 9};
    qvdev::copy_if_filled(c.filled, 24, reply_word, word);
    // Below the threshold a destination takes the given value, or zeros when none is given: at 23
    // word becomes 0, preset 0xFFFF and block four zero bytes.
    qvdev::copy_if_filled(c.filled, 24, reply_word, preset, uint32_t{0xFFFF});
    qvdev::copy_if_filled(c.filled, 24, reply_block, block);
    EXPECT_EQ(word, c.word) << c.filled;
    EXPECT_EQ(preset, c.filled >= 24 ? 0x1234u : 0xFFFFu) << c.filled;
    EXPECT_EQ(block[0], c.first_byte) << c.filled;
    EXPECT_EQ(block[3], c.filled >= 24 ? 4 : 0) << c.filled;
  }
}

// ---- Traces -------------------------------------------------------------------------------------

TEST_F(Requests, DISABLED_ChildRunsOneSupportedAndOneUnsupportedProbe) {
  // The DISABLED_ prefix keeps this out of a normal run; RequestTrace starts it by name in a child
  // process and reads what it prints.
  ProbeDriver driver;
  serveProbe(host, driver);
  cards.card(1).unsupported(FEATURE_POWER_INFO);
  publishDevices();
  Probe supported_probe = probe(FEATURE_POWER_INFO, 0);
  ASSERT_EQ(runProbe(supported_probe, 1).code, 0);
  // The end line of the operation belongs to finish, and the unsupported probe below does without
  // it.
  supported_probe.finish();
  Probe unsupported_probe = probe(FEATURE_POWER_INFO, 1);
  ASSERT_EQ(runProbe(unsupported_probe, 1).code, QVDEV_ERROR_NOT_SUPPORTED);
}

TEST(RequestTrace, StartAndEndLinesOfTheCheckAndTheOperationAt10) {
  const core_test::ChildRun run =
      core_test::runChildTest("Requests.DISABLED_ChildRunsOneSupportedAndOneUnsupportedProbe", "10");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string &out = run.output;
  const std::string check_start =
      "] get qvdev check device support starting\n     version=3\n    device ID=0\n    ioctl_enum=1\n";
  EXPECT_NE(out.find(check_start), std::string::npos) << out;
  EXPECT_NE(out.find("] get qvdev check device support ending\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] probe op starting\n     version=3\n    device ID=0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] probe op starting\n     version=3\n    device ID=1\n"), std::string::npos) << out;
  // One end line: the unsupported probe returns before its end.
  EXPECT_NE(out.find("] probe op ending\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("] probe op ending\n"), out.rfind("] probe op ending\n"));

  // The same child without the value must print no probe line, so the trace depends on that
  // argument.
  const core_test::ChildRun quiet =
      core_test::runChildTest("Requests.DISABLED_ChildRunsOneSupportedAndOneUnsupportedProbe", std::nullopt);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.output;
  EXPECT_EQ(quiet.output.find("probe op"), std::string::npos);
}

}  // namespace
