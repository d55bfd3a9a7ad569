// The retired pages, remapped rows, address swaps and repair status against simulated
// cards: the pages within their room and the cause test, the fixed words of each read
// with its selector, the version gate after the feature check, and which results of
// each request count as failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "memory_fixture.h"
#include "test_setup.h"

namespace memory_test {
using namespace test_support;
namespace {

using qvsim::kGetRetiredPages;
using qvsim::kGetSupportTable;

class RetiredPages : public MemoryHost {
 protected:
  void SetUp() override { addCards(); }
};

// Gives `count` addresses 0x1000 apart: three from 0x100000 are 0x100000, 0x101000 and 0x102000. A
// count of 0 gives an empty list.
std::vector<uint64_t> pagesFrom(uint64_t first, size_t count) {
  std::vector<uint64_t> pages(count);
  for (size_t i = 0; i < count; ++i) pages[i] = first + i * 0x1000;
  return pages;
}

// ---- Retired pages ----------------------------------------------------------------------

struct PagesCase {
  size_t retired;     // pages the driver holds
  uint32_t reported;  // the count it reports
  uint32_t count;     // pageCount
};

// The room is 512: a larger count copies 512 addresses and says so.
constexpr PagesCase kPages[] = {{0, 0, 0}, {3, 3, 3}, {512, 512, 512}, {600, 600, 512}, {2, 0xFFFF'FFFF, 512}};

// The count returned is the reported one cut to 512, and addresses come from what the driver
// really wrote. In the last row two pages are held but 0xFFFFFFFF reported: the count is 512, two
// entries are filled and the other 510 are 0.
TEST_F(RetiredPages, AddressesAreCopiedWithinTheRoomOf512) {
  start();
  for (const PagesCase &c : kPages) {
    SCOPED_TRACE("retired " + std::to_string(c.retired) + ", reported " + std::to_string(c.reported));
    repair().pages(kInstance, 1, pagesFrom(0x10'0000, c.retired)).pages_reported(kInstance, 1, c.reported);
    qvdevRetiredPages_t info;
    // The sentinel goes in before the version and cause, so the zeros expected past the driver's
    // pages must have been put there by the library.
    std::memset(&info, kSentinel, sizeof(info));
    info.version = 2;
    info.cause = 1;
    host.clear_log();
    ASSERT_EQ(qvdevGetRetiredPages(&info, kInstance), QVDEV_SUCCESS) << "an instance by its own handle";
    EXPECT_EQ(info.pageCount, c.count);
    // Taken from the pages held, not from the count reported, because the two differ in the last
    // row.
    const size_t written = std::min<size_t>(c.retired, 512);
    for (size_t i = 0; i < 512; ++i) {
      ASSERT_EQ(info.pageAddress[i], i < written ? 0x10'0000 + i * 0x1000 : 0) << "entry " << i;
    }
    for (uint8_t pad : info.pad0) EXPECT_EQ(pad, kSentinel);
    // at(0) throws if no such request was sent, which fails the test instead of reading past an
    // empty list.
    const qvsim::LogEntry sent = host.log_of(kGetRetiredPages).at(0);
    EXPECT_EQ(sent.handle, kInstance);
    EXPECT_EQ(sent.offered, 40u);
    EXPECT_EQ(sent.sent_at<uint32_t>(qvsim::kPagesCause), 1u);
    EXPECT_EQ(sent.sent_at<uint32_t>(qvsim::kPagesCount), 512u) << "the room offered";
    EXPECT_NE(sent.sent_at<uint64_t>(qvsim::kPagesList), 0u);
  }
}

// The causes differ in both the number of pages and the first address, so a reply for the wrong
// cause fails on either. Version 1 is accepted here: this read has no version gate.
TEST_F(RetiredPages, EachCauseHasItsOwnPages) {
  repair().pages(0, 0, {0xA000}).pages(0, 1, {0xB000, 0xC000});
  start();
  for (uint32_t cause : {0u, 1u}) {
    qvdevRetiredPages_t info{};
    info.version = 1;
    info.cause = cause;
    ASSERT_EQ(qvdevGetRetiredPages(&info, 0), QVDEV_SUCCESS);
    EXPECT_EQ(info.pageCount, cause == 0 ? 1u : 2u);
    EXPECT_EQ(info.pageAddress[0], cause == 0 ? 0xA000u : 0xB000u);
  }
}

// Fixes the order of the checks: the feature first, then the cause, and the record is touched
// after both. Device 1 lacks the feature and gets not supported although the cause is just as
// wrong.
TEST_F(RetiredPages, ACauseOtherThan0Or1Gives5AfterTheFeatureCheckWithTheRecordUntouched) {
  cards.card(1).unsupported(kFeatureRetiredPages);
  repair();
  start();
  for (uint32_t cause : {2u, 0xFFFF'FFFFu}) {
    SCOPED_TRACE("cause " + std::to_string(cause));
    qvdevRetiredPages_t info;
    std::memset(&info, kSentinel, sizeof(info));
    info.version = 1;
    info.cause = cause;
    host.clear_log();
    EXPECT_EQ(qvdevGetRetiredPages(&info, 0), QVDEV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvdevGetLastError(), static_cast<uint32_t>(QVDEV_ERROR_INVALID_ARGUMENT));
    EXPECT_EQ(numbersSent(), (std::vector<uint32_t>{kGetSupportTable}));
    EXPECT_EQ(info.pageCount, 0xABABABABu);
    // The last address still holds the sentinel, so the array is not cleared before the cause has
    // been accepted.
    EXPECT_EQ(info.pageAddress[511], 0xABABABABABABABABu);
    // Without the feature the cause is not looked at.
    EXPECT_EQ(qvdevGetRetiredPages(&info, 1), QVDEV_ERROR_NOT_SUPPORTED);
  }
}

// The address array is cleared before the request is sent, while the count is stored after it
// succeeds. A failure therefore leaves 512 zeros beside the caller's old count, and callers must
// go by the result, not by the count.
TEST_F(RetiredPages, AFailedRequestLeavesTheAddressesZeroedAndTheCountAsItWas) {
  repair().pages(0, 0, {0xA000});
  start();
  const struct {
    qvsim::Fault fault;
    int expected;
  } kFailures[] = {{qvsim::Fault::error(EACCES), QVDEV_ERROR_NO_PERMISSION},
                   {qvsim::Fault::error(ENXIO), QVDEV_ERROR_INVALID_DEVICE_ID},
                   {qvsim::Fault::error(EIO), QVDEV_ERROR_UNKNOWN}};
  for (const auto &f : kFailures) {
    host.fault(qvsim::kControlNode, kGetRetiredPages, f.fault);
    qvdevRetiredPages_t info;
    std::memset(&info, kSentinel, sizeof(info));
    info.version = 1;
    info.cause = 0;
    EXPECT_EQ(qvdevGetRetiredPages(&info, 0), f.expected);
    EXPECT_EQ(info.pageCount, 0xABABABABu);
    for (uint64_t address : info.pageAddress) ASSERT_EQ(address, 0u);
  }
  // A positive driver code is no failure here: the reply is copied.
  host.fault(qvsim::kControlNode, kGetRetiredPages, qvsim::Fault::driver_code(5).where(qvsim::kPagesCause, 0));
  // Zeroed, so the cause is 0, which is the value the fault above is tied to.
  qvdevRetiredPages_t info{};
  info.version = 1;
  EXPECT_EQ(qvdevGetRetiredPages(&info, 0), QVDEV_SUCCESS);
}

// ---- The fixed-word reads ------------------------------------------------------------------

struct WordsCase {
  const char *what;
  // A common shape for exports with different record types, so that one loop can run them all. The
  // buffer must have room for five words, the longest read.
  int (*call)(int dev, uint32_t version, uint32_t *words);  // the record's words out
  uint32_t number;
  int selector;  // -1: none
  // The number of the feature checked before the request; the gate test turns these off on card 1.
  size_t feature;
  // Two rules go together in these reads: a version below 6 is refused, and a positive driver code
  // is a failure, where the other reads take just -1 as one.
  bool gated;  // version 6 or more, and any non-zero result fails
  std::vector<uint32_t> expected;
};

// The export is a template argument, so each instance is a plain function that fits
// WordsCase::call. The record starts as sentinel bytes and its words are copied out even after a
// failure, which lets the tests see whether it was touched. The copy starts at byte 4, behind the
// version, and Words must not reach past the end of the record.
template <typename Record, int (*Export)(Record *, int), size_t Words>
int wordsOf(int dev, uint32_t version, uint32_t *words) {
  Record record;
  std::memset(&record, kSentinel, sizeof(record));
  record.version = version;
  const int result = Export(&record, dev);
  std::memcpy(words, reinterpret_cast<const uint8_t *>(&record) + 4, Words * sizeof(uint32_t));
  return result;
}

// This record holds its flags as single bytes, so wordsOf would pack several into one word. Each
// flag is widened to a word of its own, and the byte behind them goes into words[3] to show
// whether it was overwritten.
int repairFlags(int dev, uint32_t version, uint32_t *words) {
  qvdevRepairStatus_t record;
  std::memset(&record, kSentinel, sizeof(record));
  record.version = version;
  const int result = qvdevGetRepairStatus(&record, dev);
  for (size_t i = 0; i < 3; ++i) words[i] = record.repairFlags[i];
  words[3] = record.pad0;
  return result;
}

// The rows V2 and address swaps reads share a request number and a feature and differ in the
// selector, 0 or 1. Tests that inject faults or inspect the request need the selector to tell them
// apart.
const WordsCase kWords[] = {
    {"status",
     wordsOf<qvdevRetiredPagesStatus_t, qvdevGetRetiredPagesStatus, 2>,
     qvsim::kGetRetiredPagesStatus,
     -1,
     30,
     false,
     {11, 12}},
    {"rows",
     wordsOf<qvdevRemappedRows_t, qvdevGetRemappedRows, 4>,
     qvsim::kGetRemappedRows,
     -1,
     31,
     false,
     {21, 22, 23, 24}},
    {"operation",
     wordsOf<qvdevRetiredPagesOperation_t, qvdevGetRetiredPagesOperation, 1>,
     qvsim::kCtrlRetiredPagesOp,
     0,
     32,
     false,
     {77}},
    {"rows V2",
     wordsOf<qvdevRemappedRowsV2_t, qvdevGetRemappedRowsV2, 5>,
     qvsim::kGetRowRemapInfo,
     0,
     48,
     true,
     {31, 32, 33, 34, 35}},
    {"address swaps",
     wordsOf<qvdevAddressSwaps_t, qvdevGetAddressSwaps, 5>,
     qvsim::kGetRowRemapInfo,
     1,
     48,
     true,
     {41, 42, 43, 44, 45}},
    // Words 0, 7, 0 become flags 0, 1, 0; the byte after them is not written.
    {"repair status", repairFlags, qvsim::kGetRepairStatus, -1, 49, true, {0, 1, 0, kSentinel}},
};

// The values differ between the reads and between the words of a read, so a swapped word or a
// reply from the wrong read is noticed. The 7 among the repair words shows that any non-zero word
// becomes a flag of 1.
qvsim::RepairWords someWords() {
  return {.status = {11, 12},
          .rows = {21, 22, 23, 24},
          .remapped_rows = {31, 32, 33, 34, 35},
          .address_swaps = {41, 42, 43, 44, 45},
          .repair = {0, 7, 0}};
}

TEST_F(RetiredPages, EachReadCopiesItsWordsAndSendsItsSelector) {
  // The operation value is not part of RepairWords and is set separately; 77 is what its row in
  // kWords expects.
  repair().set(kInstance, someWords()).operation(kInstance, 77);
  start();
  for (const WordsCase &c : kWords) {
    SCOPED_TRACE(c.what);
    host.clear_log();
    uint32_t words[5] = {};
    ASSERT_EQ(c.call(kInstance, 6, words), QVDEV_SUCCESS);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(words[i], c.expected[i]) << "word " << i;
    // Exactly one feature check and one request are expected, in this order, so a repeated check
    // fails as well.
    ASSERT_EQ(numbersSent(), (std::vector<uint32_t>{kGetSupportTable, c.number}));
    const qvsim::LogEntry sent = host.log().back();
    EXPECT_EQ(sent.handle, kInstance);
    EXPECT_EQ(sent.version, 6);
    EXPECT_EQ(sent.offered, qvsim::request_size(c.number));
    // Reads without a selector have no such word to compare, hence the -1 in their rows.
    if (c.selector >= 0) {
      EXPECT_EQ(sent.sent_at<uint32_t>(qvsim::kSelector), static_cast<uint32_t>(c.selector));
    }
  }
}

struct GateCase {
  const char *what;
  // Chooses the device: true runs on device 0, false on device 1, whose features are turned off.
  bool feature;
  uint32_t version;
};

TEST_F(RetiredPages, TheVersionGateFollowsTheFeatureCheck) {
  for (size_t feature : {kFeatureRowRemapInfo, kFeatureRepairStatus}) cards.card(1).unsupported(feature);
  // Together with the line above this turns off the features of all six reads on card 1, so the
  // row without the feature holds for every entry of kWords.
  for (size_t feature : {size_t{30}, size_t{31}, size_t{32}}) cards.card(1).unsupported(feature);
  repair().set(0, someWords());
  start();
  // The first row breaks both conditions at once for the gated reads. Not supported must win
  // there, which is what proves the feature check comes first.
  const GateCase kGates[] = {{"version 5 without the feature", false, 5},
                             {"version 5", true, 5},
                             {"version 1", true, 1},
                             {"version 6", true, 6}};
  for (const GateCase &g : kGates) {
    for (const WordsCase &c : kWords) {
      SCOPED_TRACE(std::string(c.what) + ": " + g.what);
      host.clear_log();
      uint32_t words[5] = {};
      // The conditions stand in the order the library applies them. Version 5 on device 0 gives
      // the version error for the three gated reads and success for the other three.
      const int expected = !g.feature                   ? QVDEV_ERROR_NOT_SUPPORTED
                           : (c.gated && g.version < 6) ? QVDEV_ERROR_UNSUPPORTED_API_VERSION
                                                        : QVDEV_SUCCESS;
      EXPECT_EQ(c.call(g.feature ? 0 : 1, g.version, words), expected);
      const std::vector<uint32_t> sent = expected == QVDEV_SUCCESS ? std::vector<uint32_t>{kGetSupportTable, c.number}
                                                                   : std::vector<uint32_t>{kGetSupportTable};
      EXPECT_EQ(numbersSent(), sent);
      if (expected != QVDEV_SUCCESS) {
        EXPECT_EQ(qvdevGetLastError(), static_cast<uint32_t>(expected)) << "stored like any other result";
        // repairFlags widens one byte, so an untouched flag reads 0xAB there, while the other
        // reads copy whole words and show 0xABABABAB.
        EXPECT_EQ(words[0], 0xABABABABu & (c.call == repairFlags ? 0xFFu : 0xFFFFFFFFu)) << "record untouched";
      }
    }
  }
}

struct WordsFailureCase {
  const char *what;
  qvsim::Fault fault;
  int plain;  // the reads where only -1 fails
  int gated;  // the reads where any non-zero result fails
};

// With an errno the request itself fails, and both kinds of read report the same error. A driver
// code is a positive result: 3 and 9 pass in the plain reads but become not supported and unknown
// in the gated ones.
const WordsFailureCase kWordsFailures[] = {
    {"EACCES", qvsim::Fault::error(EACCES), QVDEV_ERROR_NO_PERMISSION, QVDEV_ERROR_NO_PERMISSION},
    {"EBUSY", qvsim::Fault::error(EBUSY), QVDEV_ERROR_IN_USE, QVDEV_ERROR_IN_USE},
    {"driver code 3", qvsim::Fault::driver_code(3), QVDEV_SUCCESS, QVDEV_ERROR_NOT_SUPPORTED},
    {"driver code 9", qvsim::Fault::driver_code(9), QVDEV_SUCCESS, QVDEV_ERROR_UNKNOWN},
};

TEST_F(RetiredPages, WhichResultsFailDependsOnTheRequest) {
  repair().set(0, someWords());
  start();
  for (const WordsFailureCase &f : kWordsFailures) {
    for (const WordsCase &c : kWords) {
      SCOPED_TRACE(std::string(c.what) + ": " + f.what);
      // A copy, because where() narrows the fault to one selector and the table row is used again
      // for the next read.
      qvsim::Fault fault = f.fault;
      // The two reads of one request are told apart by their selector.
      if (c.selector >= 0) fault.where(qvsim::kSelector, static_cast<uint32_t>(c.selector));
      host.fault(qvsim::kControlNode, c.number, fault);
      uint32_t words[5] = {};
      const int expected = c.gated ? f.gated : f.plain;
      EXPECT_EQ(c.call(0, 6, words), expected);
      if (expected != QVDEV_SUCCESS) {
        EXPECT_EQ(words[0], 0xABABABABu & (c.call == repairFlags ? 0xFFu : 0xFFFFFFFFu)) << "record untouched";
      }
      // Removes the fault before the next read, so that each result comes from its own fault.
      host.clear_faults();
    }
  }
}

// The swap counters and the remapped rows fail apart: a fault on one selector leaves
// the other read alone.
TEST_F(RetiredPages, AFaultOnOneSelectorLeavesTheOtherRead) {
  repair().set(0, someWords());
  start();
  host.fault(qvsim::kControlNode, qvsim::kGetRowRemapInfo,
             qvsim::Fault::error(EIO).where(qvsim::kSelector, qvsim::kSelectorAddressSwaps).always());
  // Read while the fault on the swap selector is in force, so success here shows that the selector
  // sent is the one for rows. The 35 is the last of the five row words.
  qvdevRemappedRowsV2_t rows{};
  rows.version = 6;
  EXPECT_EQ(qvdevGetRemappedRowsV2(&rows, 0), QVDEV_SUCCESS);
  EXPECT_EQ(rows.rowCounters[4], 35u);
  qvdevAddressSwaps_t swaps{};
  swaps.version = 6;
  EXPECT_EQ(qvdevGetAddressSwaps(&swaps, 0), QVDEV_ERROR_UNKNOWN);
}

TEST_F(RetiredPages, TheOperationValueIsTheOneTheDriverKeeps) {
  repair().operation(0, 2);
  start();
  qvdevRetiredPagesOperation_t op{};
  op.version = 1;
  ASSERT_EQ(qvdevGetRetiredPagesOperation(&op, 0), QVDEV_SUCCESS);
  EXPECT_EQ(op.operation, 2u);
  // The value changes between two reads into the same record, so the second must ask the driver
  // again and overwrite the 2 with 5.
  repair().operation(0, 5);
  ASSERT_EQ(qvdevGetRetiredPagesOperation(&op, 0), QVDEV_SUCCESS);
  EXPECT_EQ(op.operation, 5u);
  EXPECT_EQ(repair().operation_of(0), 5u) << "reading changes nothing";
}

}  // namespace
}  // namespace memory_test
