// XID errors through the exports: what the requests carry, what the records get,
// the injected counters and how they meet the driver's counters and failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dispatch_fixture.h"
#include "export_rows.h"
#include "model_attributes.h"
#include "model_xid.h"
#include "qvdev.h"

namespace events_test {
using namespace test_support;
namespace {

// The Xid tests put this version into the records they pass, and the status test expects the same
// number in the request that reaches the driver model.
constexpr uint32_t kVersion = 4;

// Each test calls start() itself, so it can set up the model, the cards or the environment first.
// The card carries one instance: handle 0 addresses the card, and the rediscovery test uses 0x100
// as a second valid handle.
class Xid : public LibraryTest {
 protected:
  void SetUp() override {
    // The switch belongs to the process, not to the fixture. A value inherited from the shell
    // would make V2 skip the driver and break the tests that expect requests.
    unsetenv(kIgnoreDriver);
    cards.add(qvsim::Card::type(20).serial(0x1111).with_instances(1));
    xid = &host.layer<qvsim::XidModel>();
  }
  void TearDown() override {
    // This also runs after a failed ASSERT has left a test early, so a switch set there does not
    // reach the next test.
    unsetenv(kIgnoreDriver);
    LibraryTest::TearDown();
  }

  template <typename Record>
  static Record fresh() {
    // Zeroed output fields suit tests that look at the result alone. Tests that must tell written
    // bytes from untouched ones use filledWith with 0xEE instead.
    Record record{};
    record.version = kVersion;
    return record;
  }

  // Uses EXPECT because ASSERT cannot return from a function with a result. The record starts
  // zeroed, so after a failed call a non-zero counter means the library wrote it.
  qvdevXidErrorV2_t readV2(int dev, int expected = QVDEV_SUCCESS) {
    auto record = fresh<qvdevXidErrorV2_t>();
    EXPECT_EQ(qvdevGetXidErrorV2(&record, dev), expected);
    return record;
  }

  static constexpr const char *kIgnoreDriver = "QVDEV_IGNORE_XIDV2_DRIVER_CHECK";
  // Borrowed from host in SetUp; the fixture does not own it.
  qvsim::XidModel *xid = nullptr;
};

// ---- Status -------------------------------------------------------------------------

struct StatusCase {
  const char *what;
  std::vector<uint64_t> listed;  // the driver's entries for read mode 2, the rest left 0
  std::set<uint32_t> cleared;    // kinds whose status must be 0
};

// A status word is 1 unless the driver listed its kind. All 32 entries are read whatever the
// driver filled, so an entry left 0 clears kind 0; it stays 1 just when every entry names another
// kind. Entries are cut to 32 bits before the range check: 0x100000003 becomes 3 and clears kind
// 3, while 40 and 0xFFFFFFFF match no word.
TEST_F(Xid, StatusClearsEveryListedKindAndKind0ForEntriesLeftZero) {
  const StatusCase kCases[] = {
      {"kinds 5 and 9", {5, 9}, {0, 5, 9}},
      {"nothing listed", {}, {0}},
      {"every entry filled with 7", std::vector<uint64_t>(32, 7), {7}},
      {"out of range, and the low 32 bits of a wide entry", {40, 0xFFFFFFFF, 0x100000003}, {0, 3}},
  };
  start();
  for (const StatusCase &c : kCases) {
    SCOPED_TRACE(c.what);
    xid->cleared_list(0, c.listed);
    // Drops the requests of earlier cases, so the size check below counts those of this one call.
    xid->clear_requests();
    auto status = fresh<qvdevXidStatus_t>();
    ASSERT_EQ(qvdevGetXidStatus(&status, 0), QVDEV_SUCCESS);
    for (uint32_t kind = 0; kind < 32; ++kind) {
      EXPECT_EQ(status.xidStatus[kind], c.cleared.count(kind) ? 0u : 1u) << "kind " << kind;
    }
    const std::vector<qvsim::XidRequest> sent = xid->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mode, 2u);
    EXPECT_EQ(sent[0].entry_count, 32u);
    EXPECT_EQ(sent[0].offered, 24u);
    EXPECT_EQ(sent[0].version, kVersion);
  }
}

struct FailureCase {
  const char *what;
  // A plain function pointer is enough because the lambdas capture nothing; they reach the
  // simulator through their arguments.
  void (*arrange)(qvsim::Host &, qvsim::Cards &);
  int expected;
};

// There are two kinds of failure here. Once the request has been sent, the record holds 1 in every
// word; when the feature check refuses first, the record is not written at all.
TEST_F(Xid, StatusFailuresLeaveEveryWordOneButAnUnsupportedFeatureTouchesNothing) {
  const FailureCase kCases[] = {
      {"request fails with EIO",
       [](qvsim::Host &h, qvsim::Cards &) {
         h.fault(qvsim::kControlNode, qvsim::kGetAttribute, qvsim::Fault::error(EIO));
       },
       QVDEV_ERROR_UNKNOWN},
      {"request fails with EACCES",
       [](qvsim::Host &h, qvsim::Cards &) {
         h.fault(qvsim::kControlNode, qvsim::kGetAttribute, qvsim::Fault::error(EACCES));
       },
       QVDEV_ERROR_NO_PERMISSION},
      {"valid flag 0",
       [](qvsim::Host &h, qvsim::Cards &) {
         h.fault(qvsim::kControlNode, qvsim::kGetAttribute, qvsim::Fault::valid_cleared());
       },
       QVDEV_ERROR_NOT_SUPPORTED},
  };
  // Gives the driver something to report as off, so a failed answer that was applied anyway would
  // show up as a word that is not 1.
  xid->status(0, 3, 0);
  start();
  for (const FailureCase &c : kCases) {
    SCOPED_TRACE(c.what);
    c.arrange(host, cards);
    // The 0xEE fill proves that the ones checked below were written by this call and were not
    // there before.
    auto status = filledWith<qvdevXidStatus_t>(0xEE, kVersion);
    EXPECT_EQ(qvdevGetXidStatus(&status, 0), c.expected);
    for (uint32_t word : status.xidStatus) EXPECT_EQ(word, 1u);
    EXPECT_EQ(lastError(), static_cast<uint32_t>(c.expected));
    host.clear_faults();
  }
  // This gives the same error code as the cleared valid flag above, so the code alone cannot tell
  // them apart. The untouched record and the empty request list show that the call stopped before
  // any XID request.
  cards.card(0).unsupported(40);
  auto status = filledWith<qvdevXidStatus_t>(0xEE, kVersion);
  xid->clear_requests();
  EXPECT_EQ(qvdevGetXidStatus(&status, 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(untouched(status, 0xEE));
  EXPECT_TRUE(xid->requests().empty());
}

// ---- Value and list ---------------------------------------------------------------

struct ListCase {
  const char *what;
  std::vector<uint64_t> entries;
  // Without a value, the expected count is the number of entries; a value makes the driver claim
  // its own count.
  std::optional<uint32_t> reported;
  uint32_t count;   // xidCount
  uint32_t copied;  // entries in xidList
};

TEST_F(Xid, ListKeepsTheDriversCountButCopiesAtMost32) {
  std::vector<uint64_t> forty;
  // Each entry has bits above the low 32, which must be dropped: the first, 0x500000064, has to
  // arrive as 100 and the last one copied, index 31, as 131.
  for (uint64_t i = 0; i < 40; ++i) forty.push_back(0x500000000 + 100 + i);
  const ListCase kCases[] = {
      {"three entries", {0x1FFFFFFFF, 2, 3}, std::nullopt, 3, 3},
      {"count 40", forty, 40, 40, 32},
      {"no entries", {}, std::nullopt, 0, 0},
  };
  xid->value(0, 0xABCD);
  start();
  for (const ListCase &c : kCases) {
    SCOPED_TRACE(c.what);
    xid->list(0, c.entries, c.reported);
    xid->clear_requests();
    // Starting from 0xEE shows that the list entries behind the copied ones are zeroed by the
    // call.
    auto error = filledWith<qvdevXidError_t>(0xEE, kVersion);
    ASSERT_EQ(qvdevGetXidError(&error, 0), QVDEV_SUCCESS);
    EXPECT_EQ(error.xidCount, c.count);
    EXPECT_EQ(error.xidValue, 0xABCDu);
    for (uint32_t i = 0; i < 32; ++i) {
      // The entry is read just when i is below copied, so the shorter vectors are not read past
      // their end.
      EXPECT_EQ(error.xidList[i], i < c.copied ? static_cast<uint32_t>(c.entries[i]) : 0u) << "entry " << i;
    }
    const std::vector<qvsim::XidRequest> sent = xid->requests();
    // Two requests make one answer: mode 1 brings count and list, then mode 0 brings the value.
    // The second passes on the clamped count, so a reported 40 is sent as 32 although xidCount
    // keeps 40.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].mode, 1u);
    EXPECT_EQ(sent[0].entry_count, 32u);
    EXPECT_EQ(sent[0].offered, 32u) << "the frame, not the block";
    EXPECT_EQ(sent[1].mode, 0u);
    EXPECT_EQ(sent[1].entry_count, c.copied) << "never more room than the list has";
  }
}

TEST_F(Xid, ListFailuresKeepWhatTheFirstAnswerFilled) {
  xid->value(0, 7).list(0, {4, 5});
  start();
  // The first request fails: the list is zeroed, the count untouched.
  host.fault(qvsim::kControlNode, qvsim::kGetAttribute, qvsim::Fault::error(EINVAL));
  auto error = filledWith<qvdevXidError_t>(0xEE, kVersion);
  EXPECT_EQ(qvdevGetXidError(&error, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(error.xidCount, 0xEEEEEEEEu);
  EXPECT_EQ(error.xidValue, 0xEEEEEEEEu);
  for (uint32_t entry : error.xidList) EXPECT_EQ(entry, 0u);

  // The second fails: count and list are the first answer's; its valid flag is not read.
  host.fault(qvsim::kControlNode, qvsim::kGetAttribute, qvsim::Fault::error(EIO).nth(2));
  // Filled again so that the count and list checked next must come from this call, while the value
  // stays 0xEEEEEEEE because its request failed.
  error = filledWith<qvdevXidError_t>(0xEE, kVersion);
  EXPECT_EQ(qvdevGetXidError(&error, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(error.xidCount, 2u);
  EXPECT_EQ(error.xidList[1], 5u);
  EXPECT_EQ(error.xidValue, 0xEEEEEEEEu);

  host.clear_faults();
  // The record is not refilled here. xidValue still holds 0xEEEEEEEE from the call before, so
  // reading 7 proves the second answer was used despite its cleared flag.
  host.fault(qvsim::kControlNode, qvsim::kGetAttribute, qvsim::Fault::valid_cleared().nth(2));
  EXPECT_EQ(qvdevGetXidError(&error, 0), QVDEV_SUCCESS);
  EXPECT_EQ(error.xidValue, 7u);
}

// ---- Set and clear ------------------------------------------------------------------

struct SetCase {
  const char *what;
  qvdevSetXidStatus_t record;
  int expected;
  // When false, the library must refuse before sending anything, and the three fields below are
  // not compared.
  bool sent;
  uint32_t mode;
  uint32_t all_kinds;
  uint64_t kind;
};

// The record braces read version, all-kinds flag, kind, new status. Any new status other than 1
// goes out as mode 2, as 7 and 0 show. A non-zero flag is sent as 1, so 5 becomes 1, and it lifts
// the range check: kind 99 passes with the flag, while kind 32 without it is refused.
TEST_F(Xid, SetStatusSendsModeOneOnlyForNewStatusOne) {
  const SetCase kCases[] = {
      {"new status 1", {kVersion, 0, 4, 1}, QVDEV_SUCCESS, true, 1, 0, 4},
      {"new status 7", {kVersion, 0, 4, 7}, QVDEV_SUCCESS, true, 2, 0, 4},
      {"new status 0", {kVersion, 0, 31, 0}, QVDEV_SUCCESS, true, 2, 0, 31},
      {"all kinds, kind 99", {kVersion, 5, 99, 1}, QVDEV_SUCCESS, true, 1, 1, 99},
      {"kind 32 alone", {kVersion, 0, 32, 1}, QVDEV_ERROR_INVALID_ARGUMENT, false, 0, 0, 0},
      {"kind 0xFFFFFFFF alone", {kVersion, 0, 0xFFFFFFFF, 1}, QVDEV_ERROR_INVALID_ARGUMENT, false, 0, 0, 0},
  };
  start();
  for (const SetCase &c : kCases) {
    SCOPED_TRACE(c.what);
    xid->clear_requests();
    qvdevSetXidStatus_t record = c.record;
    EXPECT_EQ(qvdevSetXidStatus(&record, 0), c.expected);
    const std::vector<qvsim::XidRequest> sent = xid->requests();
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (!c.sent) continue;
    EXPECT_TRUE(sent[0].set);
    EXPECT_EQ(sent[0].mode, c.mode);
    EXPECT_EQ(sent[0].all_kinds, c.all_kinds);
    EXPECT_EQ(sent[0].kind_index, c.kind);
    EXPECT_EQ(sent[0].offered, 32u);
  }
}

// Set and clear share one mapping of failures, so each fault is tried on both. Here a cleared
// valid flag does count as an error, unlike in the second request of qvdevGetXidError.
TEST_F(Xid, SetStatusMapsEveryNonZeroResult) {
  start();
  const std::pair<qvsim::Fault, int> kCases[] = {
      {qvsim::Fault::driver_code(3), QVDEV_ERROR_NOT_SUPPORTED},
      {qvsim::Fault::driver_code(9), QVDEV_ERROR_UNKNOWN},
      {qvsim::Fault::error(EBUSY), QVDEV_ERROR_IN_USE},
      {qvsim::Fault::valid_cleared(), QVDEV_ERROR_NOT_SUPPORTED},
  };
  for (const auto &[fault, expected] : kCases) {
    host.fault(qvsim::kControlNode, qvsim::kSetAttribute, fault);
    qvdevSetXidStatus_t record{kVersion, 1, 0, 1};
    EXPECT_EQ(qvdevSetXidStatus(&record, 0), expected);
    qvdevClearXidError_t clear{kVersion, 1, 0};
    // The fault is armed again because a fault can be used up by the call it hits; without this
    // the clear might succeed.
    host.fault(qvsim::kControlNode, qvsim::kSetAttribute, fault);
    EXPECT_EQ(qvdevClearXidError(&clear, 0), expected);
    host.clear_faults();
  }
}

TEST_F(Xid, ClearZeroesInjectedCountsOnlyOnceTheDriverAccepted) {
  start();
  // A failed ASSERT in the lambda leaves the lambda, not the test.
  auto injectEach = [] {
    for (int kind : {3, 4, 9}) ASSERT_EQ(qvdevInjectXidError(kind, 0), QVDEV_SUCCESS);
  };
  // With the switch set, V2 returns the injected counts alone, so the checks below can expect
  // exactly 1 or 0.
  setenv(kIgnoreDriver, "", 1);
  injectEach();

  // Refused by the driver: nothing changes.
  host.fault(qvsim::kControlNode, qvsim::kSetAttribute, qvsim::Fault::error(EIO));
  // The all-kinds flag is set, so kind 99 is accepted. The record is used again further down, once
  // the driver no longer refuses.
  qvdevClearXidError_t all{kVersion, 1, 99};
  EXPECT_EQ(qvdevClearXidError(&all, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(readV2(0).xidCounter[4], 1u);

  // One kind.
  qvdevClearXidError_t four{kVersion, 0, 4};
  // No clear_faults() is needed before this call: the refused one above has already used up the
  // fault.
  ASSERT_EQ(qvdevClearXidError(&four, 0), QVDEV_SUCCESS);
  qvdevXidErrorV2_t counts = readV2(0);
  EXPECT_EQ(counts.xidCounter[3], 1u);
  EXPECT_EQ(counts.xidCounter[4], 0u);
  EXPECT_EQ(counts.xidCounter[9], 1u);

  // All kinds, with a kind that would be refused alone.
  ASSERT_EQ(qvdevClearXidError(&all, 0), QVDEV_SUCCESS);
  counts = readV2(0);
  for (uint64_t counter : counts.xidCounter) EXPECT_EQ(counter, 0u);
  const std::vector<qvsim::XidRequest> sent = xid->requests();
  ASSERT_FALSE(sent.empty());
  // Earlier clears are still in the request list, so the last entry is the one that belongs to the
  // all-kinds call.
  EXPECT_EQ(sent.back().mode, 0u);
  EXPECT_EQ(sent.back().all_kinds, 1u);

  qvdevClearXidError_t alone{kVersion, 0, 32};
  EXPECT_EQ(qvdevClearXidError(&alone, 0), QVDEV_ERROR_INVALID_ARGUMENT);
}

// ---- Injected counters and V2 -----------------------------------------------------------

TEST_F(Xid, InjectRefusesKindsOutside0To31AndStores5) {
  start();
  for (int kind : {32, -1, 1000}) {
    SCOPED_TRACE(kind);
    // Puts another value in place first, so the 5 read below must have been stored by the refused
    // call.
    plantLastError();
    EXPECT_EQ(qvdevInjectXidError(kind, 0), QVDEV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastError(), 5u);
  }
  // Hides the driver's counters, so all zeros means that none of the refused kinds was counted
  // under some other index.
  setenv(kIgnoreDriver, "1", 1);
  for (uint64_t counter : readV2(0).xidCounter) EXPECT_EQ(counter, 0u);
  EXPECT_EQ(qvdevInjectXidError(31, 0), QVDEV_SUCCESS);
  EXPECT_EQ(readV2(0).xidCounter[31], 1u);
}

struct SwitchCase {
  const char *what;
  const char *value;  // null: unset
  // The presence of the variable decides, not its text: both an empty string and "0" turn the
  // driver off.
  bool asks_driver;
};

TEST_F(Xid, V2AddsInjectedCountsToTheDriversAndTheSwitchIsReadOnEveryCall) {
  // Kind 7 has a count but is marked unsupported, to show that V2 reports the driver's count of 5
  // for it all the same.
  xid->counter(0, 3, 10).counter(0, 7, 5).supported(0, 7, false);
  start();
  // Injecting works while the switch is unset. The two injections give 10 + 2 = 12 with the driver
  // and 2 without it.
  ASSERT_EQ(qvdevInjectXidError(3, 0), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevInjectXidError(3, 0), QVDEV_SUCCESS);
  const SwitchCase kCases[] = {
      {"unset", nullptr, true},
      {"empty", "", false},
      {"set", "0", false},
      {"unset again", nullptr, true},
  };
  // The order matters: going back to unset after the set cases shows that the library does not
  // remember an earlier reading.
  for (const SwitchCase &c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.value) {
      setenv(kIgnoreDriver, c.value, 1);
    } else {
      unsetenv(kIgnoreDriver);
    }
    // Start-up and earlier cases have left entries in the log, which would hide whether this call
    // sent anything.
    host.clear_log();
    xid->clear_requests();
    auto record = filledWith<qvdevXidErrorV2_t>(0xEE, kVersion);
    ASSERT_EQ(qvdevGetXidErrorV2(&record, 0), QVDEV_SUCCESS);
    EXPECT_EQ(record.reserved0[0], 0xEE) << "the four bytes behind the version are not written";
    if (c.asks_driver) {
      EXPECT_EQ(record.xidCounter[3], 12u);
      EXPECT_EQ(record.xidCounter[7], 5u);
      EXPECT_EQ(record.xidSupported[7], 0u);
      EXPECT_EQ(record.xidSupported[3], 1u);
      const std::vector<qvsim::XidRequest> sent = xid->requests();
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(sent[0].mode, 4u);
      EXPECT_EQ(sent[1].mode, 3u);
      EXPECT_EQ(sent[0].offered, 24u);
    } else {
      EXPECT_EQ(record.xidCounter[3], 2u);
      EXPECT_EQ(record.xidCounter[7], 0u);
      // Without the driver every kind counts as supported, even kind 7, which the model marks as
      // unsupported.
      for (uint64_t supported : record.xidSupported) EXPECT_EQ(supported, 1u);
      EXPECT_TRUE(host.log().empty()) << "no request, not even the feature check";
    }
  }
}

struct V2FailureCase {
  const char *what;
  // nth picks which of the two V2 requests fails, so each one's result is shown to be checked.
  qvsim::Fault fault;
  int expected;
};

// A failing driver is reported, not taken for "no kind supported", and no injected
// count is added then.
TEST_F(Xid, V2ReportsAFailureOfEitherRequest) {
  xid->counter(0, 3, 10);
  start();
  ASSERT_EQ(qvdevInjectXidError(3, 0), QVDEV_SUCCESS);
  const V2FailureCase kCases[] = {
      {"first fails", qvsim::Fault::error(EIO).nth(1), QVDEV_ERROR_UNKNOWN},
      {"second fails", qvsim::Fault::error(ENXIO).nth(2), QVDEV_ERROR_INVALID_DEVICE_ID},
      {"first not valid", qvsim::Fault::valid_cleared().nth(1), QVDEV_ERROR_NOT_SUPPORTED},
      {"second not valid", qvsim::Fault::valid_cleared().nth(2), QVDEV_ERROR_NOT_SUPPORTED},
  };
  for (const V2FailureCase &c : kCases) {
    SCOPED_TRACE(c.what);
    host.fault(qvsim::kControlNode, qvsim::kGetAttribute, c.fault);
    plantLastError();
    const qvdevXidErrorV2_t record = readV2(0, c.expected);
    // 11 would be the driver's 10 plus the one injected, the sum that must not appear after a
    // failure.
    EXPECT_NE(record.xidCounter[3], 11u);
    EXPECT_EQ(lastError(), static_cast<uint32_t>(c.expected));
    host.clear_faults();
  }
  cards.card(0).unsupported(40);
  const qvdevXidErrorV2_t record = readV2(0, QVDEV_ERROR_NOT_SUPPORTED);
  // readV2 starts from zeros, so this shows that neither the driver's 10 nor the injected 1 was
  // written when the feature is missing.
  for (uint64_t counter : record.xidCounter) EXPECT_EQ(counter, 0u);
}

// Both calls pass a null record. The unknown handle 99 wins over it, and the null is reported just
// when the handle is valid.
TEST_F(Xid, V2TestsTheHandleFirst) {
  start();
  EXPECT_EQ(qvdevGetXidErrorV2(nullptr, 99), QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_EQ(qvdevGetXidErrorV2(nullptr, 0), QVDEV_ERROR_INVALID_ARGUMENT);
}

TEST_F(Xid, InjectedCountsAreEachHandlesAndGoWithARediscovery) {
  // With the driver left out, the counts below are the injected ones, so a zero after the
  // rediscovery means they are gone.
  setenv(kIgnoreDriver, "", 1);
  start();
  ASSERT_EQ(qvdevInjectXidError(5, 0), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevInjectXidError(6, 0x100), QVDEV_SUCCESS);
  EXPECT_EQ(readV2(0).xidCounter[5], 1u);
  EXPECT_EQ(readV2(0).xidCounter[6], 0u);
  EXPECT_EQ(readV2(0x100).xidCounter[6], 1u);

  // An instance the map does not hold makes the library discover again.
  const size_t before = discoveries();
  auto record = fresh<qvdevXidErrorV2_t>();
  EXPECT_EQ(qvdevGetXidErrorV2(&record, 0x200), QVDEV_ERROR_INVALID_DEVICE_ID);
  // An ASSERT, because the zeros below prove nothing unless exactly one new discovery took place.
  ASSERT_EQ(discoveries(), before + 1);
  EXPECT_EQ(readV2(0).xidCounter[5], 0u);
  EXPECT_EQ(readV2(0x100).xidCounter[6], 0u);
}

// Injecting and reading overlap on one handle. A lost update would leave a final count below its
// expected total.
TEST_F(Xid, InjectionsFromManyThreadsAllShow) {
  setenv(kIgnoreDriver, "", 1);
  start();
  constexpr int kThreads = 6;
  constexpr int kRounds = 400;
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads are already running.
    threads.emplace_back([&, t] {
      for (int n = 0; n < kRounds; ++n) {
        if (qvdevInjectXidError(t % 2 == 0 ? 8 : 9, 0) != QVDEV_SUCCESS) failed = true;
        auto record = fresh<qvdevXidErrorV2_t>();
        if (qvdevGetXidErrorV2(&record, 0) != QVDEV_SUCCESS) failed = true;
      }
    });
  }
  // The totals are final once all threads have been joined, so the last read comes after this.
  for (std::thread &thread : threads) thread.join();
  EXPECT_FALSE(failed.load());
  const qvdevXidErrorV2_t record = readV2(0);
  // Even threads inject kind 8 and odd ones kind 9: 6 / 2 * 400 = 1200 for each. This holds as
  // long as kThreads is even.
  EXPECT_EQ(record.xidCounter[8], uint64_t{kThreads / 2 * kRounds});
  EXPECT_EQ(record.xidCounter[9], uint64_t{kThreads / 2 * kRounds});
}

// ---- Export rows ----------------------------------------------------------------------

const std::vector<Row> kXidRows = {
    RECORD_ROW(qvdevGetXidError, qvdevXidError_t, 102),
    RECORD_ROW(qvdevGetXidStatus, qvdevXidStatus_t, 103),
    RECORD_ROW(qvdevClearXidError, qvdevClearXidError_t, 104),
    RECORD_ROW(qvdevSetXidStatus, qvdevSetXidStatus_t, 105),
    {"qvdevGetXidErrorV2",
     157,
     [](const Probe &p) {
       // The row is written out in full because this export tests the handle before the record,
       // which its HandleFirst order states; V2TestsTheHandleFirst checks the same rule directly.
       auto r = record<qvdevXidErrorV2_t>(p);
       return qvdevGetXidErrorV2(arg(p, 1, r), p.handle);
     },
     {1},
     {},
     true,
     Order::HandleFirst,
     true,
     false},
    {"qvdevInjectXidError",
     158,
     [](const Probe &p) { return qvdevInjectXidError(number(p) % 32, p.handle); },
     {},
     {},
     false,
     Order::Standard,
     true,
     false},
    {"qvdevInjectEventError",
     172,
     [](const Probe &p) { return qvdevInjectEventError(uint64_t{p.version} << 40, p.handle); },
     {},
     {},
     false,
     Order::Standard,
     true,
     false},
};

class XidExports : public ExportRowsTest {
 protected:
  // The card is added before any start(), so the library finds it in its first discovery.
  void SetUp() override { cards.add(qvsim::Card::type(20).serial(0x1111)); }
};

// start() is left out here, since the rows must be called on a library that has not been started.
TEST_F(XidExports, EveryExportAnswers4BeforeStart) { everyRowAnswers4BeforeStart(kXidRows); }

TEST_F(XidExports, ChecksRunAsEachRowSays) {
  start();
  checksRunAsEachRowSays(kXidRows);
}

}  // namespace
}  // namespace events_test
