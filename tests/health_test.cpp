// Device state, health, heartbeat, codec turbo and reset against simulated cards:
// what each query sends and reports, its failure mapping, a reset seen through the
// state and health queries afterwards, and the codec turbo file.
#include "t20_interface/health.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "model_attributes.h"
#include "model_health.h"
#include "qvdev.h"
#include "record_sentinel.h"
#include "test_setup.h"

namespace pcie_test {
using namespace test_support;
namespace {

// Checks the state, health, heartbeat, reset and codec turbo queries from both sides: the record
// and code the caller gets, and the requests the simulated driver logged. A test adds its cards
// and plants model values first, then calls start(), and arms faults or request handlers only
// after that. Tables of cases drive the wire format, the failure mapping, the argument checks and
// the file parsing, each row named in the trace when it fails. Records are often filled with a
// sentinel beforehand, so that a failing call which wrote anything shows up.
class Health : public LibraryTest {
 protected:
  // Asks the host for the health layer on every call, so planted values and later lookups meet in
  // the same model. Some tests call it as a bare statement before start(), planting nothing: there
  // the call itself is what counts, not the reference it returns.
  qvsim::HealthModel &health() { return host.layer<qvsim::HealthModel>(); }
};

// ---- What each query sends ----------------------------------------------------------

struct WireCase {
  const char *what;
  // An export wrapped to a common signature, so that exports taking different record types fit in
  // one table.
  int (*call)(int dev, uint32_t version);
  uint32_t number;
  // Compared with the offered value in the log entry: 32 for the attribute request behind the
  // heartbeat, 20 for the other rows.
  uint32_t offered;
  bool guarded;          // asks the feature table first
  bool head_is_callers;  // else always 6
};

// Both health exports send the same request in the same form; they part only in their argument
// checks, which kChecks covers. Reset is the one row whose head does not follow the caller's
// version, and heartbeat the one row that asks the feature table first.
const WireCase kWire[] = {
    {"state", versioned<qvdevDeviceState_t, qvdevGetDeviceState>, qvsim::kGetDeviceState, 20, false, true},
    {"reset", versioned<qvdevResetDevice_t, qvdevResetDevice>, qvsim::kResetDevice, 20, false, false},
    {"health", versioned<qvdevCardHealthState_t, qvdevGetCardHealthState>, qvsim::kGetHealthState, 20, false, true},
    {"internal health", versioned<qvdevCardHealthState_t, qvdevInternalGetCardHealthState>, qvsim::kGetHealthState, 20,
     false, true},
    {"heartbeat", versioned<qvdevCardHeartbeatCount_t, qvdevGetCardHeartbeatCount>, qvsim::kGetAttribute, 32, true,
     true},
};

// Handle 1 is the second card itself and 0x101 is instance 1 on it (instance in the bits above the
// low eight). Neither is 0, so a query that always went out on the first card's handle would fail
// here.
TEST_F(Health, EachQuerySendsItsRequestOnTheObjectsDriverHandle) {
  cards.add(qvsim::Card::type(20));
  cards.add(qvsim::Card::type(20).with_instances(1));
  health();
  start();
  for (const WireCase &c : kWire) {
    for (int dev : {1, 0x101}) {
      SCOPED_TRACE(std::string(c.what) + " on handle " + std::to_string(dev));
      // Drops the requests of start() and of the previous call, so the exact sizes below count
      // this call alone.
      host.clear_log();
      // Version 2 is accepted by each row's export and differs from the fixed 6, so the logged
      // version tells whether the caller's value was passed on.
      ASSERT_EQ(c.call(dev, 2), QVDEV_SUCCESS);
      const std::vector<qvsim::LogEntry> log = host.log();
      ASSERT_EQ(log.size(), c.guarded ? 2u : 1u);
      if (c.guarded) {
        EXPECT_EQ(log.front().number, qvsim::kGetSupportTable);
      }
      // The query's own request comes last: a guarded call logs the feature table at the front and
      // the attribute request behind it.
      const qvsim::LogEntry &sent = log.back();
      EXPECT_EQ(sent.number, c.number);
      EXPECT_EQ(sent.version, c.head_is_callers ? 2 : 6);
      EXPECT_EQ(sent.offered, c.offered);
      EXPECT_EQ(sent.handle, dev);
    }
  }
}

// The planted values differ from one another except where one source byte feeds two fields, so a
// field read from the wrong place gives a wrong number.
TEST_F(Health, QueriesReportWhatTheDriverHolds) {
  cards.add(qvsim::Card::type(20));
  // 0xF2 has its top bit set on purpose: read as a signed byte and widened it would become
  // 0xFFFFFFF2 instead of 242.
  health().set(0, {.state = 3, .health_code = 0xF2, .card_state = 1, .heartbeat = 40}).reset_result(0, 0x55);
  start();

  auto state = filledWith<qvdevDeviceState_t>(kSentinel, 1);
  ASSERT_EQ(qvdevGetDeviceState(&state, 0), QVDEV_SUCCESS);
  EXPECT_EQ(state.state, 3u);

  auto card = filledWith<qvdevCardHealthState_t>(kSentinel, 1);
  ASSERT_EQ(qvdevGetCardHealthState(&card, 0), QVDEV_SUCCESS);
  // health and cardState both come from the planted card_state of 1; the health code goes only to
  // healthCode.
  EXPECT_EQ(card.health, 1u) << "the card-state byte";
  EXPECT_EQ(card.cardState, 1u);
  EXPECT_EQ(card.healthCode, 0xF2u) << "widened without sign";

  // Without a clock the model's count moves on with each read it serves: planted at 40, the first
  // read gives 40 and the second 41. A cached answer would give 40 twice.
  auto beats = filledWith<qvdevCardHeartbeatCount_t>(kSentinel, 1);
  ASSERT_EQ(qvdevGetCardHeartbeatCount(&beats, 0), QVDEV_SUCCESS);
  EXPECT_EQ(beats.heartbeatCount, 40u);
  ASSERT_EQ(qvdevGetCardHeartbeatCount(&beats, 0), QVDEV_SUCCESS);
  EXPECT_EQ(beats.heartbeatCount, 41u) << "each read asks the driver afresh";

  auto reset = filledWith<qvdevResetDevice_t>(kSentinel, 2);
  ASSERT_EQ(qvdevResetDevice(&reset, 0), QVDEV_SUCCESS);
  EXPECT_EQ(reset.resetResult, 0x55u);
  // The model counts the resets it was sent, so this also shows that one call makes one request.
  EXPECT_EQ(health().resets(0), 1u);
}

// The fields are taken whatever length the driver reports filled.
TEST_F(Health, RepliesAreTakenWithoutLookingAtTheLengthReturned) {
  cards.add(qvsim::Card::type(20));
  // Four different numbers, none of them zero: a field left at the zero of its fresh record, or
  // swapped with another, cannot pass.
  health().set(0, {.state = 9, .health_code = 4, .card_state = 5, .heartbeat = 6});
  start();
  for (uint32_t number : {qvsim::kGetDeviceState, qvsim::kGetHealthState, qvsim::kGetAttribute}) {
    // The driver still fills the reply but reports a length of 0. A library that checked the
    // length would refuse all three replies.
    host.fault(qvsim::kControlNode, number, qvsim::Fault::returned_length(0));
  }
  qvdevDeviceState_t state{};
  qvdevCardHealthState_t card{};
  qvdevCardHeartbeatCount_t beats{};
  state.version = card.version = beats.version = 1;
  ASSERT_EQ(qvdevGetDeviceState(&state, 0), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevGetCardHealthState(&card, 0), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevGetCardHeartbeatCount(&beats, 0), QVDEV_SUCCESS);
  EXPECT_EQ(state.state, 9u);
  EXPECT_EQ(card.healthCode, 4u);
  EXPECT_EQ(card.cardState, 5u);
  EXPECT_EQ(beats.heartbeatCount, 6u);
}

// ---- A reset ------------------------------------------------------------------------------

TEST_F(Health, AResetIsSeenThroughStateHealthAndHeartbeatAfterwards) {
  cards.add(qvsim::Card::type(20));
  cards.add(qvsim::Card::type(20));
  // Card 0 gets a second set of values that takes over at its reset. Card 1 is planted with the
  // same state and health code but never reset, so it shows whether the reset reached more than
  // its target.
  health().set(0, {.state = 2, .health_code = 7, .card_state = 3, .heartbeat = 500});
  health().after_reset(0, {.state = 0, .health_code = 0, .card_state = 0, .heartbeat = 0}).reset_result(0, 1);
  health().set(1, {.state = 2, .health_code = 7, .card_state = 3, .heartbeat = 900});
  start();

  qvdevDeviceState_t state{};
  qvdevCardHealthState_t card{};
  qvdevCardHeartbeatCount_t beats{};
  state.version = card.version = beats.version = 1;
  ASSERT_EQ(qvdevGetDeviceState(&state, 0), QVDEV_SUCCESS);
  // The state must be seen as 2 before the reset, or the 0 read afterwards would prove nothing.
  ASSERT_EQ(state.state, 2u);

  qvdevResetDevice_t reset{};
  reset.version = 1;
  ASSERT_EQ(qvdevResetDevice(&reset, 0), QVDEV_SUCCESS);
  EXPECT_EQ(reset.resetResult, 1u);

  ASSERT_EQ(qvdevGetDeviceState(&state, 0), QVDEV_SUCCESS);
  EXPECT_EQ(state.state, 0u);
  ASSERT_EQ(qvdevGetCardHealthState(&card, 0), QVDEV_SUCCESS);
  EXPECT_EQ(card.health, 0u);
  EXPECT_EQ(card.healthCode, 0u);
  ASSERT_EQ(qvdevGetCardHeartbeatCount(&beats, 0), QVDEV_SUCCESS);
  EXPECT_EQ(beats.heartbeatCount, 0u) << "the heartbeat restarts";

  // The other card was not reset.
  ASSERT_EQ(qvdevGetDeviceState(&state, 1), QVDEV_SUCCESS);
  EXPECT_EQ(state.state, 2u);
  ASSERT_EQ(qvdevGetCardHealthState(&card, 1), QVDEV_SUCCESS);
  EXPECT_EQ(card.healthCode, 7u);
  // The library only forwards the reset: no rediscovery follows.
  EXPECT_EQ(discoveries(), 1u);
}

// A live card's heartbeat follows its clock (stopped here, so that the count is
// known): reads leave it as it is, an instance handle beats with its card, and a reset
// starts it again from the after-reset count.
TEST_F(Health, AHeartbeatOnTheClockIsNotMovedByReads) {
  cards.add(qvsim::Card::type(20).with_instances(1));
  health().set(0, {.heartbeat = 300}).after_reset(0, {.heartbeat = 7}).beat_with_clock(0, 0);
  start();
  qvdevCardHeartbeatCount_t beats{};
  beats.version = 1;
  // Fifty rounds over two handles make a hundred reads. A count moved by reads, as in the model's
  // mode without a clock, would already fail on the second one with 301.
  for (int round = 0; round < 50; ++round) {
    for (int dev : {0, 0x100}) {
      ASSERT_EQ(qvdevGetCardHeartbeatCount(&beats, dev), QVDEV_SUCCESS);
      ASSERT_EQ(beats.heartbeatCount, 300u) << "read " << round << " of handle " << dev;
    }
  }
  qvdevResetDevice_t reset{};
  reset.version = 1;
  ASSERT_EQ(qvdevResetDevice(&reset, 0), QVDEV_SUCCESS);
  // Handle 0 is read on both sides of the instance handle, so a read through the instance that
  // moved the card's count would show in the last round.
  for (int dev : {0, 0x100, 0}) {
    ASSERT_EQ(qvdevGetCardHeartbeatCount(&beats, dev), QVDEV_SUCCESS);
    EXPECT_EQ(beats.heartbeatCount, 7u) << "handle " << dev;
  }
  // Looks at the model directly: the count is 7 there too, so the equal answers above are not the
  // library repeating an old value.
  EXPECT_EQ(health().health(0).heartbeat, 7u);
}

// ---- Failures -------------------------------------------------------------------------------

struct FailureCase {
  const char *what;
  qvsim::Fault fault;
  int state_or_reset;  // any non-zero result fails
  int health;          // only -1 fails
  int heartbeat;       // only -1 fails, and a driver code comes with an unserved frame
};

// An errno makes the request itself fail, so the three columns agree. A driver code is a positive
// result: state and reset fail on it and translate it (3, 4, 6 and 12 to not supported, 5 and 13
// to unknown), health ignores it and succeeds, and heartbeat reports not supported for each of
// them because the attribute frame came back unserved.
const FailureCase kFailures[] = {
    {"EACCES", qvsim::Fault::error(EACCES), QVDEV_ERROR_NO_PERMISSION, QVDEV_ERROR_NO_PERMISSION,
     QVDEV_ERROR_NO_PERMISSION},
    {"EOPNOTSUPP", qvsim::Fault::error(EOPNOTSUPP), QVDEV_ERROR_NOT_SUPPORTED, QVDEV_ERROR_NOT_SUPPORTED,
     QVDEV_ERROR_NOT_SUPPORTED},
    {"EIO", qvsim::Fault::error(EIO), QVDEV_ERROR_UNKNOWN, QVDEV_ERROR_UNKNOWN, QVDEV_ERROR_UNKNOWN},
    {"driver code 3", qvsim::Fault::driver_code(3), QVDEV_ERROR_NOT_SUPPORTED, QVDEV_SUCCESS,
     QVDEV_ERROR_NOT_SUPPORTED},
    {"driver code 4", qvsim::Fault::driver_code(4), QVDEV_ERROR_NOT_SUPPORTED, QVDEV_SUCCESS,
     QVDEV_ERROR_NOT_SUPPORTED},
    {"driver code 5", qvsim::Fault::driver_code(5), QVDEV_ERROR_UNKNOWN, QVDEV_SUCCESS, QVDEV_ERROR_NOT_SUPPORTED},
    {"driver code 6", qvsim::Fault::driver_code(6), QVDEV_ERROR_NOT_SUPPORTED, QVDEV_SUCCESS,
     QVDEV_ERROR_NOT_SUPPORTED},
    {"driver code 12", qvsim::Fault::driver_code(12), QVDEV_ERROR_NOT_SUPPORTED, QVDEV_SUCCESS,
     QVDEV_ERROR_NOT_SUPPORTED},
    {"driver code 13", qvsim::Fault::driver_code(13), QVDEV_ERROR_UNKNOWN, QVDEV_SUCCESS, QVDEV_ERROR_NOT_SUPPORTED},
};

// Each row faults the four requests in turn on one card, so the same fault is seen through each
// way of counting failures.
TEST_F(Health, FailuresMapAsEachRequestCountsThem) {
  cards.add(qvsim::Card::type(20));
  health();
  start();
  for (const FailureCase &c : kFailures) {
    SCOPED_TRACE(c.what);
    host.fault(qvsim::kControlNode, qvsim::kGetDeviceState, c.fault);
    auto state = filledWith<qvdevDeviceState_t>(kSentinel, 1);
    EXPECT_EQ(qvdevGetDeviceState(&state, 0), c.state_or_reset);
    // A failed query must leave the whole record as the caller had it, not merely the result
    // field.
    EXPECT_TRUE(untouched(state, kSentinel));
    EXPECT_EQ(qvdevGetLastError(), c.state_or_reset);

    host.fault(qvsim::kControlNode, qvsim::kResetDevice, c.fault);
    auto reset = filledWith<qvdevResetDevice_t>(kSentinel, 1);
    EXPECT_EQ(qvdevResetDevice(&reset, 0), c.state_or_reset);
    EXPECT_TRUE(untouched(reset, kSentinel));

    host.fault(qvsim::kControlNode, qvsim::kGetHealthState, c.fault);
    auto card = filledWith<qvdevCardHealthState_t>(kSentinel, 1);
    EXPECT_EQ(qvdevGetCardHealthState(&card, 0), c.health);
    // With a driver code the health query succeeds and may write its record, so only the failing
    // rows can ask for an untouched one.
    if (c.health != QVDEV_SUCCESS) {
      EXPECT_TRUE(untouched(card, kSentinel));
    }

    host.fault(qvsim::kControlNode, qvsim::kGetAttribute, c.fault);
    auto beats = filledWith<qvdevCardHeartbeatCount_t>(kSentinel, 1);
    EXPECT_EQ(qvdevGetCardHeartbeatCount(&beats, 0), c.heartbeat);
    EXPECT_TRUE(untouched(beats, kSentinel));
  }
}

// A driver that fills the health reply and still returns a positive code has served it.
TEST_F(Health, HealthReplyWithAPositiveDriverCodeIsTaken) {
  cards.add(qvsim::Card::type(20));
  start();
  // Answers the request in place of a model: it writes 2 as the health code and 1 as the card
  // state, then returns code 3. The query must succeed with exactly these bytes, health again
  // following the card state.
  host.on_request(qvsim::kControlNode, qvsim::kGetHealthState, [](qvsim::Request &req) {
    req.put<uint8_t>(qvsim::kHealthCodeField, 2);
    req.put<uint8_t>(qvsim::kCardStateField, 1);
    return qvsim::Result::code(3);
  });
  qvdevCardHealthState_t card{};
  card.version = 1;
  ASSERT_EQ(qvdevGetCardHealthState(&card, 0), QVDEV_SUCCESS);
  EXPECT_EQ(card.health, 1u);
  EXPECT_EQ(card.cardState, 1u);
  EXPECT_EQ(card.healthCode, 2u);
}

// Card 0 lacks the feature and must be refused before any attribute request; card 1 has it and
// fails only on the reply.
TEST_F(Health, HeartbeatNeedsItsFeatureAndAServedAttribute) {
  cards.add(qvsim::Card::type(20).unsupported(kFeatureGetAttribute));
  cards.add(qvsim::Card::type(20));
  health().set(1, {.heartbeat = 12});
  start();
  auto beats = filledWith<qvdevCardHeartbeatCount_t>(kSentinel, 1);
  EXPECT_EQ(qvdevGetCardHeartbeatCount(&beats, 0), QVDEV_ERROR_NOT_SUPPORTED);
  // The log was not cleared after start(), so the zero covers discovery as well as the refused
  // call.
  EXPECT_EQ(host.log_count(qvsim::kGetAttribute), 0u) << "no attribute request without the feature";
  EXPECT_TRUE(untouched(beats, kSentinel));

  host.fault(qvsim::kControlNode, qvsim::kGetAttribute, qvsim::Fault::valid_cleared());
  // The same record serves again without refilling: the refused call before left it at the
  // sentinel.
  EXPECT_EQ(qvdevGetCardHeartbeatCount(&beats, 1), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(untouched(beats, kSentinel)) << "a payload the driver did not mark valid is not taken";
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NOT_SUPPORTED);

  // An attribute the driver does not know comes back unserved as well.
  host.layer<qvsim::AttributeModel>().on_get(qvsim::kAttrHeartbeat, [](qvsim::Request &req) {
    req.attribute_payload(4).put<uint32_t>(0, 77);
    return qvsim::Result::ok();
  });
  EXPECT_EQ(qvdevGetCardHeartbeatCount(&beats, 1), QVDEV_ERROR_NOT_SUPPORTED);
}

// ---- Export checks ------------------------------------------------------------------------

template <typename Record, int (*Export)(Record *, int), uint32_t Version, int Dev>
int withVersion() {
  // The rest of the record is zero, so only the version and the handle can decide the answer.
  Record record{};
  record.version = Version;
  return Export(&record, Dev);
}

// Record, export and handle are template arguments, so each instance is a plain function without
// parameters and fits CheckCase::call. The null pointer lets a row pair a missing record with a
// bad handle and so reveal which is checked first.
template <typename Record, int (*Export)(Record *, int), int Dev>
int withoutRecord() {
  return Export(nullptr, Dev);
}

struct CheckCase {
  const char *what;
  int (*call)();
  int expected;
  // Whether the answer also becomes the last error. When false, the planted value must survive the
  // call.
  bool stored;
};

// Rows that break two rules at once pin the order: a null record with handle -1 is a bad device
// for state and reset, but a bad argument for health. Only one card is added, so handle 1 equals
// the count and is the first one out of range.
const CheckCase kChecks[] = {
    {"state: handle before pointer", withoutRecord<qvdevDeviceState_t, qvdevGetDeviceState, -1>,
     QVDEV_ERROR_INVALID_DEVICE_ID, true},
    {"state: count is no handle", withoutRecord<qvdevDeviceState_t, qvdevGetDeviceState, 1>,
     QVDEV_ERROR_INVALID_DEVICE_ID, true},
    {"state: pointer", withoutRecord<qvdevDeviceState_t, qvdevGetDeviceState, 0>, QVDEV_ERROR_INVALID_ARGUMENT, true},
    {"state: version", withVersion<qvdevDeviceState_t, qvdevGetDeviceState, 9, 0>, QVDEV_ERROR_UNSUPPORTED_API_VERSION,
     true},
    {"reset: handle before pointer", withoutRecord<qvdevResetDevice_t, qvdevResetDevice, -1>,
     QVDEV_ERROR_INVALID_DEVICE_ID, true},
    {"reset: version", withVersion<qvdevResetDevice_t, qvdevResetDevice, 0, 0>, QVDEV_ERROR_UNSUPPORTED_API_VERSION,
     true},
    {"health: pointer before handle", withoutRecord<qvdevCardHealthState_t, qvdevGetCardHealthState, -1>,
     QVDEV_ERROR_INVALID_ARGUMENT, true},
    {"health: version", withVersion<qvdevCardHealthState_t, qvdevGetCardHealthState, 0, 0>,
     QVDEV_ERROR_UNSUPPORTED_API_VERSION, true},
    {"internal health: no version test", withVersion<qvdevCardHealthState_t, qvdevInternalGetCardHealthState, 0, 0>,
     QVDEV_SUCCESS, false},
    {"internal health: handle", withVersion<qvdevCardHealthState_t, qvdevInternalGetCardHealthState, 1, 1>,
     QVDEV_ERROR_INVALID_DEVICE_ID, false},
    {"internal health: pointer", withoutRecord<qvdevCardHealthState_t, qvdevInternalGetCardHealthState, 0>,
     QVDEV_ERROR_INVALID_ARGUMENT, false},
    {"heartbeat: version", withVersion<qvdevCardHeartbeatCount_t, qvdevGetCardHeartbeatCount, 7, 0>,
     QVDEV_ERROR_UNSUPPORTED_API_VERSION, true},
    {"codec turbo: version", withVersion<qvdevCodecTurbo_t, qvdevGetCodecTurbo, 7, 0>,
     QVDEV_ERROR_UNSUPPORTED_API_VERSION, true},
    {"codec turbo: an instance that is not there", withVersion<qvdevCodecTurbo_t, qvdevGetCodecTurbo, 1, 0x100>,
     QVDEV_ERROR_INVALID_DEVICE_ID, true},
};

TEST_F(Health, ExportsCheckInTheOrderOfTheirRowsAndStoreAsTheySay) {
  cards.add(qvsim::Card::type(20));
  health();
  start();
  for (const CheckCase &c : kChecks) {
    SCOPED_TRACE(c.what);
    // Planted anew for each row, so an error stored by the row before cannot pass for this one's.
    plantLastError();
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(qvdevGetLastError(), c.stored ? c.expected : kPlanted);
  }
  // Nor does the internal health export store a failure of its request.
  plantLastError();
  host.fault(qvsim::kControlNode, qvsim::kGetHealthState, qvsim::Fault::error(EACCES));
  // The extra parentheses keep the commas of the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((withVersion<qvdevCardHealthState_t, qvdevInternalGetCardHealthState, 1, 0>()), QVDEV_ERROR_NO_PERMISSION);
  EXPECT_EQ(qvdevGetLastError(), kPlanted);
}

// ---- Codec turbo -----------------------------------------------------------------------------

TEST_F(Health, ProcDirectoryIsBuiltFromThePcieIdentity) {
  // The second card has a domain above zero, hex letters and a non-zero function, so the path
  // shows the padding (four digits, two, two, one) and the lower case: 0x1a, 0xab, 0x1f, 7 becomes
  // 001a:ab:1f.7.
  cards.add(qvsim::Card::type(20).bdf(0, 0x3b, 0, 0));
  cards.add(qvsim::Card::type(20).bdf(0x1a, 0xab, 0x1f, 7));
  start();
  EXPECT_EQ(qvdev::getCardProcDir(1, 0), "/proc/driver/quorvalen/pxus/0000:3b:00.0/");
  EXPECT_EQ(qvdev::getCardProcDir(6, 1), "/proc/driver/quorvalen/pxus/001a:ab:1f.7/");
  EXPECT_EQ(health().codec_turbo_file(0), "/proc/driver/quorvalen/pxus/0000:3b:00.0/codec_turbo");
  plantLastError();
  EXPECT_EQ(qvdev::getCardProcDir(0, 0), "") << "a version that the identity query refuses";
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_UNSUPPORTED_API_VERSION) << "left by the identity query";
  // Only devices 0 and 1 exist; a failed identity query gives an empty string, not a partial path.
  EXPECT_EQ(qvdev::getCardProcDir(1, 5), "");
}

struct TurboCase {
  const char *what;
  const char *model;                // null: a PXU-B30
  // No value means that the file does not exist, which is an error; an empty string is a file
  // without content, which is a success that sets nothing.
  std::optional<std::string> file;  // the codec turbo file, if any
  int expected;
  uint32_t codec_turbo;  // the caller's value is 7 before the call
};

// No newline follows the 5000 filler characters, so the setting is the tail of one long line. A
// reader that took a line in pieces could mistake that tail for a line of its own.
const std::string kLongLine = std::string(5000, 'x') + "CODEC Turbo : ENABLE\n";

// The PXU-B10 models answer 1 whatever the file says. Elsewhere only the exact words ENABLE and
// DISABLE count, and a 7 in the last column means success with the caller's value kept. The row
// with a NUL byte passes its length, 23 + 22 = 45, because a plain string literal would end at the
// NUL and lose the DISABLE line that must win.
const TurboCase kTurbo[] = {
    {"a SOM without a file", "PXU-B10-SOM", std::nullopt, QVDEV_SUCCESS, 1},
    {"a PXU-B10 ignores its file", "PXU-B10", "CODEC Turbo : DISABLE\n", QVDEV_SUCCESS, 1},
    {"enabled", nullptr, "CODEC Turbo : ENABLE\n", QVDEV_SUCCESS, 1},
    {"disabled", nullptr, "CODEC Turbo : DISABLE\n", QVDEV_SUCCESS, 0},
    {"among other lines", nullptr, "codec clock : 800\nCODEC Turbo : ENABLE\nvpu : 2\n", QVDEV_SUCCESS, 1},
    {"the later line wins", nullptr, "CODEC Turbo : ENABLE\nCODEC Turbo : DISABLE\n", QVDEV_SUCCESS, 0},
    {"a last line without newline", nullptr, "CODEC Turbo : DISABLE\nCODEC Turbo : ENABLE", QVDEV_SUCCESS, 1},
    {"a longer word", nullptr, "CODEC Turbo : ENABLED\n", QVDEV_SUCCESS, 7},
    {"a much longer word", nullptr, "CODEC Turbo : DISABLEDDDDDDDDDDDDDDDDDDDDDDDDDD\n", QVDEV_SUCCESS, 7},
    {"another word", nullptr, "CODEC Turbo : OFF\n", QVDEV_SUCCESS, 7},
    {"no word", nullptr, "CODEC Turbo : \n", QVDEV_SUCCESS, 7},
    {"no matching line", nullptr, "codec clock : 800\n", QVDEV_SUCCESS, 7},
    {"an empty file", nullptr, "", QVDEV_SUCCESS, 7},
    {"inside an over-long line", nullptr, kLongLine, QVDEV_SUCCESS, 7},
    {"after an over-long line", nullptr, kLongLine + "CODEC Turbo : DISABLE\n", QVDEV_SUCCESS, 0},
    {"a line with a NUL byte ends at its newline", nullptr,
     std::string("CODEC Turbo : ENABLE\0x\nCODEC Turbo : DISABLE\n", 45), QVDEV_SUCCESS, 0},
    {"no file", nullptr, std::nullopt, QVDEV_ERROR_NOT_SUPPORTED, 7},
};

TEST_F(Health, CodecTurboIsReadFromTheDriversFile) {
  // One card per row, added in table order, so the row's index is also its device handle.
  for (const TurboCase &c : kTurbo) cards.add(qvsim::Card::type(20).model_name(c.model ? c.model : "PXU-B30"));
  for (size_t i = 0; i < std::size(kTurbo); ++i) {
    if (kTurbo[i].file) health().codec_turbo_text(i, *kTurbo[i].file);
  }
  start();
  // Discovery has filled the log by now; once cleared, it must stay empty through all the codec
  // turbo calls.
  host.clear_log();
  for (size_t i = 0; i < std::size(kTurbo); ++i) {
    const TurboCase &c = kTurbo[i];
    SCOPED_TRACE(c.what);
    qvdevCodecTurbo_t turbo{};
    turbo.version = 1;
    // Neither 0 nor 1, so a value the library wrote can be told from one it left alone.
    turbo.codecTurbo = 7;
    EXPECT_EQ(qvdevGetCodecTurbo(&turbo, static_cast<int>(i)), c.expected);
    EXPECT_EQ(turbo.codecTurbo, c.codec_turbo);
  }
  // The missing file is the only failing row and the last one, so its code is the last error when
  // the loop ends. A row added after it would have to keep this true.
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(host.log().empty()) << "no driver request";
}

TEST_F(Health, CodecTurboFileIsClosedAfterReading) {
  cards.add(qvsim::Card::type(20));
  health().codec_turbo(0, true);
  start();
  // Taken after start(), so whatever the library keeps open is part of the baseline. Three reads
  // that each left the file open would raise the count by three.
  const size_t open_before = host.open_count();
  qvdevCodecTurbo_t turbo{};
  turbo.version = 1;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(qvdevGetCodecTurbo(&turbo, 0), QVDEV_SUCCESS);
  EXPECT_EQ(turbo.codecTurbo, 1u);
  EXPECT_EQ(host.open_count(), open_before);
}

}  // namespace
}  // namespace pcie_test
