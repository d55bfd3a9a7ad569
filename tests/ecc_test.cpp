// The memory-error queries against simulated cards: the ECC counters with the
// inline-ECC refusal, the error-entry lists within their room, the totals summed from
// them in two passes, the CRC counters by model, the parity count and the ECC mode,
// with the gates of each in their order and the failure mapping of each request.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "memory_fixture.h"
#include "model_attributes.h"
#include "test_setup.h"

namespace memory_test {
using namespace test_support;
namespace {

using qvsim::kGetAttribute;
using qvsim::kGetEccInfo;
using qvsim::kGetParityError;
using qvsim::kGetSupportTable;
using qvsim::kSetAttribute;

// The tests below rely on addCards() filling devices 0 and 1, where 0 is of a type that the entry
// totals refuse and 1 of one that they serve.
class Ecc : public MemoryHost {};

// Each field has its own value, so a counter copied from the wrong place shows. corrected lies
// above 32 bits to tell a full copy (0x100000005) from a cut one (5).
qvsim::EccCounters someCounters() {
  return {.single_bit = 1,
          .multi_bit = 2,
          .single_multi = 3,
          .multi_multi = 4,
          .corrected = 0x1'0000'0005,
          .uncorrected = 6,
          .total = 7,
          .crc = 8,
          .crc_overflow = 9,
          .ext_err = 10,
          .ext_count1 = 11,
          .ext_count2 = 12};
}

// ---- ECC counters --------------------------------------------------------------------

struct InlineCase {
  uint32_t type;
  uint8_t inline_ecc;
  bool served;
};

// Types 23, 24, 30 and 31 have ECC counters only with inline ECC; other types never
// look at the flag.
constexpr InlineCase kInline[] = {{23, 0, false}, {24, 0, false}, {30, 0, false}, {31, 0, false}, {24, 1, true},
                                  {31, 2, true},  {26, 0, true},  {20, 0, true},  {27, 0, true}};

TEST_F(Ecc, CountersNeedInlineEccOnTheTypesThatHaveIt) {
  // Cards are added in table order, so the device number is the row index; the CRC and ECC mode
  // tests rely on the same pairing.
  for (const InlineCase &c : kInline) cards.add(qvsim::Card::type(c.type));
  start();
  for (int dev = 0; dev < static_cast<int>(std::size(kInline)); ++dev) {
    const InlineCase &c = kInline[dev];
    SCOPED_TRACE("type " + std::to_string(c.type) + ", inline " + std::to_string(c.inline_ecc));
    qvsim::EccCounters counters = someCounters();
    // The flag is tested for non-zero, not for 1: the row for type 31 has 2 and is served.
    counters.inline_ecc = c.inline_ecc;
    ecc().set(static_cast<uint16_t>(dev), counters);
    host.clear_log();
    auto info = filledWith<qvdevECCInfo_t>(kSentinel, 3);
    if (c.served) {
      ASSERT_EQ(qvdevGetECCInfo(&info, dev), QVDEV_SUCCESS);
      // Same order as got below. 8, 9, 11 and 12 from someCounters() are absent, because the CRC
      // and extended queries report those.
      const uint64_t expected[] = {1, 2, 3, 4, 0x1'0000'0005, 6, 7, 10};
      const uint64_t got[] = {info.singleBitErrors,  info.multiBitErrors,  info.singleMultiErrors,
                              info.multiMultiErrors, info.correctedErrors, info.uncorrectedErrors,
                              info.totalErrors,      info.extErrors};
      for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(got[i], expected[i]) << "counter " << i;
      EXPECT_EQ(info.version, 3u);
      // The sentinel left in the padding shows that a served query writes its fields and not the
      // whole record; a refused one clears everything.
      for (uint8_t pad : info.pad0) EXPECT_EQ(pad, kSentinel);
    } else {
      EXPECT_EQ(qvdevGetECCInfo(&info, dev), QVDEV_ERROR_NOT_SUPPORTED);
      const qvdevECCInfo_t zero{};
      EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0) << "all 72 bytes zeroed, the version word too";
      EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NOT_SUPPORTED);
    }
    EXPECT_EQ(host.log_count(kGetEccInfo), 1u) << "the flag is read from the reply";
  }
}

TEST_F(Ecc, ExtErrorsNeedAReplyOf104Bytes) {
  addCards();
  ecc().set(0, someCounters());
  start();
  // Lengths on both sides of the limit: 103 is one byte short, so extErrors becomes 0 over the
  // sentinel, and 104 is just enough for the value 10. The call succeeds either way.
  for (uint32_t returned : {0u, 103u, 104u, 144u}) {
    SCOPED_TRACE("returned " + std::to_string(returned));
    host.fault(qvsim::kControlNode, kGetEccInfo, qvsim::Fault::returned_length(returned));
    auto info = filledWith<qvdevECCInfo_t>(kSentinel, 1);
    ASSERT_EQ(qvdevGetECCInfo(&info, 0), QVDEV_SUCCESS);
    EXPECT_EQ(info.totalErrors, 7u) << "the seven counters whatever the length";
    EXPECT_EQ(info.extErrors, returned >= 104 ? 10u : 0u);
  }
}

// ---- Error-entry lists ------------------------------------------------------------------

TEST_F(Ecc, EntryListsGoIntoTheCallersArraysWithinTheirRoom) {
  addCards();
  qvsim::EccCounters counters = someCounters();
  for (uint32_t i = 0; i < 5; ++i) counters.list1.push_back({.kind = i, .entry_class = 1, .info = 100 + i, .count = i});
  counters.list2 = {{.kind = 2, .entry_class = 3, .info = 7, .count = 70}};
  ecc().set(1, counters);
  start();
  // Larger than the room announced below, so a write past the third entry hits sentinel bytes
  // instead of other memory.
  eccErrorEntry first[8];
  eccErrorEntry second[2];
  std::memset(first, kSentinel, sizeof(first));
  std::memset(second, kSentinel, sizeof(second));
  qvdevECCInfoEx_t info{};
  info.version = 4;
  info.entryList1Count = 0x1'0000'0003;  // only the low 32 bits are the room
  info.entryList1 = reinterpret_cast<uintptr_t>(first);
  info.entryList2Count = 2;
  info.entryList2 = reinterpret_cast<uintptr_t>(second);
  host.clear_log();
  ASSERT_EQ(qvdevGetECCInfoEx(&info, 1), QVDEV_SUCCESS);

  // The request carries the caller's own array addresses, so the entries go straight into those
  // arrays, and the announced room 0x100000003 goes out as 3.
  const qvsim::LogEntry sent = host.log_of(kGetEccInfo).at(0);
  EXPECT_EQ(sent.sent_at<uint32_t>(qvsim::kEccList1Count), 3u);
  EXPECT_EQ(sent.sent_at<uint64_t>(qvsim::kEccList1Addr), reinterpret_cast<uintptr_t>(first));
  EXPECT_EQ(sent.sent_at<uint32_t>(qvsim::kEccList2Count), 2u);
  EXPECT_EQ(sent.sent_at<uint64_t>(qvsim::kEccList2Addr), reinterpret_cast<uintptr_t>(second));

  // The count comes back as the total the driver holds, not as the number written: 5 against a
  // room of 3 tells a caller that two entries are missing.
  EXPECT_EQ(info.entryList1Count, 5u) << "the driver's own count";
  EXPECT_EQ(info.entryList1, reinterpret_cast<uintptr_t>(first));
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(first[i].entry_info, 100u + i);
  eccErrorEntry untouched_entry;
  std::memset(&untouched_entry, kSentinel, sizeof(untouched_entry));
  EXPECT_EQ(std::memcmp(&first[3], &untouched_entry, sizeof(untouched_entry)), 0) << "nothing past the room";
  EXPECT_EQ(info.entryList2Count, 1u);
  EXPECT_EQ(second[0].entry_count, 70u);
  EXPECT_EQ(info.correctedErrors, 0x1'0000'0005u);
  EXPECT_EQ(info.uncorrectedErrors, 6u);
  EXPECT_EQ(info.extCounter1, 11u);
  EXPECT_EQ(info.extCounter2, 12u);
}

struct ExLengthCase {
  uint32_t returned;
  bool ext_counters;
  bool list2;
};

// The limits are 128 bytes for the two extra counters and 144 for the second list's count; 127 and
// 143 are each one byte short.
constexpr ExLengthCase kExLengths[] = {
    {100, false, false}, {127, false, false}, {128, true, false}, {143, true, false}, {144, true, true}};

TEST_F(Ecc, ExtendedFieldsBeyondTheLengthReturnedKeepWhatTheCallerSet) {
  addCards();
  qvsim::EccCounters counters = someCounters();
  counters.list2_count = 9;
  ecc().set(1, counters);
  start();
  for (const ExLengthCase &c : kExLengths) {
    SCOPED_TRACE("returned " + std::to_string(c.returned));
    host.fault(qvsim::kControlNode, kGetEccInfo, qvsim::Fault::returned_length(c.returned));
    qvdevECCInfoEx_t info{};
    info.version = 1;
    // A value that is neither 0 nor a driver count, so a field left alone is told from one that
    // was cleared. The plain counters query differs: it sets extErrors to 0 when the reply is
    // short.
    info.extCounter1 = info.extCounter2 = 0xC0FFEE;
    info.entryList2 = 0;
    info.entryList2Count = 0;
    ASSERT_EQ(qvdevGetECCInfoEx(&info, 1), QVDEV_SUCCESS);
    EXPECT_EQ(info.correctedErrors, 0x1'0000'0005u);
    EXPECT_EQ(info.extCounter1, c.ext_counters ? 11u : 0xC0FFEEu);
    EXPECT_EQ(info.extCounter2, c.ext_counters ? 12u : 0xC0FFEEu);
    EXPECT_EQ(info.entryList2Count, c.list2 ? 9u : 0u);
  }
}

// ---- Entry totals ------------------------------------------------------------------------

TEST_F(Ecc, TotalsSumCountedEntriesByKindTheFirstListIn32Bits) {
  addCards();
  qvsim::EccCounters counters = someCounters();
  // The kind chooses the sum and the class decides whether an entry counts. Kind 0 gives
  // 0xFFFFFFFF + 2, which wraps to 1; kind 1 keeps the low half, 7; kind 2 gives 3, as its class 6
  // entry is skipped. Kind 3 has no sum, so its 1000 appears nowhere.
  counters.list1 = {
      {.kind = 0, .entry_class = 0, .count = 0xFFFF'FFFF},  // wraps with the next one
      {.kind = 0, .entry_class = 5, .count = 2},
      {.kind = 1, .entry_class = 1, .count = 0x1'0000'0007},  // only its low 32 bits
      {.kind = 2, .entry_class = 2, .count = 3},
      {.kind = 3, .entry_class = 1, .count = 1000},  // no such kind
      {.kind = 2, .entry_class = 6, .count = 1000},  // class not counted
  };
  // The same rules with 64-bit sums: kind 0 gives 0xFFFFFFFF + 2 = 0x100000001 and kind 2 keeps
  // 0x100000000. The one entry of kind 1 is of class 6, so that sum is 0, and kind 7 is dropped.
  counters.list2 = {
      {.kind = 0, .entry_class = 0, .count = 0xFFFF'FFFF}, {.kind = 0, .entry_class = 4, .count = 2},
      {.kind = 1, .entry_class = 6, .count = 1000},        {.kind = 2, .entry_class = 5, .count = 0x1'0000'0000},
      {.kind = 7, .entry_class = 0, .count = 1000},
  };
  ecc().set(1, counters);
  start();
  auto info = filledWith<qvdevMemEccCounter_t>(kSentinel, 6);
  host.clear_log();
  ASSERT_EQ(qvdevGetMemEccCounter(&info, 1), QVDEV_SUCCESS);
  EXPECT_EQ(info.version, 6u);
  EXPECT_EQ(info.entryList1Sum0, 1u) << "0xFFFFFFFF + 2 in 32 bits";
  EXPECT_EQ(info.entryList1Sum1, 7u);
  EXPECT_EQ(info.entryList1Sum2, 3u);
  EXPECT_EQ(info.entryList2Sum0, 0x1'0000'0001u) << "the same in 64 bits";
  EXPECT_EQ(info.entryList2Sum1, 0u);
  EXPECT_EQ(info.entryList2Sum2, 0x1'0000'0000u);
  EXPECT_EQ(info.correctedErrors, 5u) << "low 32 bits";
  EXPECT_EQ(info.uncorrectedErrors, 6u);
  EXPECT_EQ(info.extCounter1, 11u);
  EXPECT_EQ(info.extCounter2, 12u);
  for (uint8_t byte : info.reserved) EXPECT_EQ(byte, 0) << "zeroed with the rest";
  // Its own feature check, then two passes of the extended query with theirs.
  EXPECT_EQ(numbersSent(),
            (std::vector<uint32_t>{kGetSupportTable, kGetSupportTable, kGetEccInfo, kGetSupportTable, kGetEccInfo}));
  const std::vector<qvsim::LogEntry> passes = host.log_of(kGetEccInfo);
  // The first pass offers no room and no address and so only learns the counts; the second offers
  // arrays of exactly those sizes, 6 and 5.
  EXPECT_EQ(passes[0].sent_at<uint32_t>(qvsim::kEccList1Count), 0u);
  EXPECT_EQ(passes[0].sent_at<uint64_t>(qvsim::kEccList1Addr), 0u);
  EXPECT_EQ(passes[1].sent_at<uint32_t>(qvsim::kEccList1Count), 6u);
  EXPECT_EQ(passes[1].sent_at<uint32_t>(qvsim::kEccList2Count), 5u);
  EXPECT_NE(passes[1].sent_at<uint64_t>(qvsim::kEccList2Addr), 0u);
}

TEST_F(Ecc, TotalsWithoutEntriesAskOnce) {
  addCards();
  ecc().set(1, someCounters());
  start();
  auto info = filledWith<qvdevMemEccCounter_t>(kSentinel, 6);
  host.clear_log();
  ASSERT_EQ(qvdevGetMemEccCounter(&info, 1), QVDEV_SUCCESS);
  // Both counts are 0 after the first pass, so the second is skipped: the query's own check, the
  // extended query's check and one request remain.
  EXPECT_EQ(numbersSent(), (std::vector<uint32_t>{kGetSupportTable, kGetSupportTable, kGetEccInfo}));
  EXPECT_EQ(info.entryList1Sum0 + info.entryList1Sum1 + info.entryList1Sum2, 0u);
  EXPECT_EQ(info.entryList2Sum0 + info.entryList2Sum1 + info.entryList2Sum2, 0u);
  EXPECT_EQ(info.uncorrectedErrors, 6u);
}

// The second pass may report more entries than the first: only the allocated ones
// are read, and fewer reported ones are all that is read.
TEST_F(Ecc, TheSecondPassIsReadOnlyAsFarAsBothCountsAllow) {
  addCards();
  qvsim::EccCounters before;
  // Two and three entries set the array sizes. Their values must not show up in the totals,
  // because the sums are built from the second reply.
  before.list1 = {{.kind = 0, .count = 1}, {.kind = 0, .count = 2}};
  before.list2 = {{.kind = 1, .count = 10}, {.kind = 1, .count = 20}, {.kind = 1, .count = 40}};
  qvsim::EccCounters after;
  for (int i = 0; i < 50; ++i) after.list1.push_back({.kind = 0, .count = 100});
  after.list2 = {{.kind = 1, .count = 5}};
  after.list2_count = 1;
  // then() sets the reply to the following request, so the counts change between the two passes of
  // one call.
  ecc().set(1, before).then(1, after);
  start();
  qvdevMemEccCounter_t info{};
  info.version = 6;
  ASSERT_EQ(qvdevGetMemEccCounter(&info, 1), QVDEV_SUCCESS);
  // The smaller count limits the reading: min(2, 50) entries of 100 give 200, and min(3, 1) entry
  // gives 5. Going by the reported 50 would read past the array; going by the allocated 3 would
  // count slots the driver did not fill.
  EXPECT_EQ(info.entryList1Sum0, 200u) << "two entries allocated of the fifty reported";
  EXPECT_EQ(info.entryList2Sum1, 5u) << "one entry reported of the three allocated";
}

struct TotalsGateCase {
  const char *what;
  int dev;
  uint32_t version;
  bool feature;
  int expected;
  std::vector<uint32_t> sent;
};

TEST_F(Ecc, TotalsGatesComeInOrderAndLeaveTheRecordZeroed) {
  addCards();
  cards.add(qvsim::Card::type(30).unsupported(kFeatureEcc));
  ecc().set(0, someCounters()).set(1, someCounters());
  start();
  // Device 2 has the wrong version as well and still gives 10, so the feature check comes before
  // the version check. The type is refused last, inside the extended query: by then two feature
  // checks are sent, but no ECC request.
  const TotalsGateCase kCases[] = {
      {"feature off", 2, 5, false, QVDEV_ERROR_NOT_SUPPORTED, {kGetSupportTable}},
      {"version 5", 1, 5, true, QVDEV_ERROR_UNSUPPORTED_API_VERSION, {kGetSupportTable}},
      {"type 20", 0, 6, true, QVDEV_ERROR_NOT_SUPPORTED, {kGetSupportTable, kGetSupportTable}},
  };
  for (const TotalsGateCase &c : kCases) {
    SCOPED_TRACE(c.what);
    host.clear_log();
    auto info = filledWith<qvdevMemEccCounter_t>(kSentinel, c.version);
    EXPECT_EQ(qvdevGetMemEccCounter(&info, c.dev), c.expected);
    EXPECT_EQ(numbersSent(), c.sent);
    EXPECT_EQ(qvdevGetLastError(), static_cast<uint32_t>(c.expected)) << "stored like any other result";
    EXPECT_EQ(info.version, c.version);
    // The record is cleared after the version check and before the extended query, so what a
    // refusal leaves behind depends on the gate that stopped the call.
    if (c.version < 6) {
      EXPECT_TRUE(untouched(info, kSentinel)) << "refused before the record is touched";
    } else {
      EXPECT_TRUE(untouched(info, 0)) << "zeroed but for the version word";
    }
  }
}

TEST_F(Ecc, AFailedPassLeavesTheTotalsZeroedAndAnInstanceAnswers10) {
  addCards();
  qvsim::EccCounters counters = someCounters();
  counters.list1 = {{.kind = 0, .count = 3}};
  ecc().set(1, counters).set(kInstance, counters);
  start();
  // Pass 1 fails the counting request, pass 2 the one that fetches the entries. Even after a
  // failure in pass 2 nothing that the first reply brought may remain in the record.
  for (uint32_t pass : {1u, 2u}) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    host.fault(qvsim::kControlNode, kGetEccInfo, qvsim::Fault::error(EBUSY).nth(pass));
    auto info = filledWith<qvdevMemEccCounter_t>(kSentinel, 6);
    EXPECT_EQ(qvdevGetMemEccCounter(&info, 1), QVDEV_ERROR_IN_USE);
    EXPECT_TRUE(untouched(info, 0));
    // The device call above has used up its fault, so the instance call needs a new one.
    host.fault(qvsim::kControlNode, kGetEccInfo, qvsim::Fault::error(EBUSY).nth(pass));
    EXPECT_EQ(qvdevGetMemEccCounter(&info, kInstance), QVDEV_ERROR_NOT_SUPPORTED) << "through the extended query";
  }
  // With no fault left the instance is served, so the 10 above came from the failed request and
  // not from a refusal of instances.
  qvdevMemEccCounter_t info{};
  info.version = 6;
  EXPECT_EQ(qvdevGetMemEccCounter(&info, kInstance), QVDEV_SUCCESS);
  EXPECT_EQ(info.entryList1Sum0, 3u);
}

// ---- CRC counters ---------------------------------------------------------------------------

struct CrcCase {
  const char *model;
  bool served;
};

// Case matters, and the beginning of a served name is not enough: pxu-h20 and PXU-H2 are refused.
// An empty name is refused too.
constexpr CrcCase kCrcModels[] = {{"PXU-H20", true}, {"PXU-H10", true},  {"PXU-H20-OAM", true},
                                  {"PXU-H2", false}, {"PXU-H30", false}, {"pxu-h20", false},
                                  {"", false}};

TEST_F(Ecc, CrcCountersNeedTheModelNameBeforeTheFeatureCheck) {
  for (const CrcCase &c : kCrcModels) cards.add(qvsim::Card::type(24).model_name(c.model));
  start();
  for (int dev = 0; dev < static_cast<int>(std::size(kCrcModels)); ++dev) {
    const CrcCase &c = kCrcModels[dev];
    SCOPED_TRACE(std::string("model \"") + c.model + "\"");
    ecc().set(static_cast<uint16_t>(dev), someCounters());
    host.clear_log();
    auto info = filledWith<qvdevCRCInfo_t>(kSentinel, 1);
    if (c.served) {
      ASSERT_EQ(qvdevGetCRCInfo(&info, dev), QVDEV_SUCCESS);
      EXPECT_EQ(info.die2dieCrcErrors, 8u);
      EXPECT_EQ(info.die2dieCrcErrorOverflow, 9u);
      EXPECT_EQ(numbersSent(), (std::vector<uint32_t>{kGetSupportTable, kGetEccInfo}));
    } else {
      EXPECT_EQ(qvdevGetCRCInfo(&info, dev), QVDEV_ERROR_NOT_SUPPORTED);
      // Unlike a refusal by the ECC counters query, this one leaves the record as the caller had
      // it.
      EXPECT_TRUE(untouched(info, kSentinel));
      EXPECT_TRUE(numbersSent().empty()) << "not even the feature check";
    }
  }
}

TEST_F(Ecc, CrcCountersNeedAReplyOf88BytesAndRefuseAnInstance) {
  cards.add(qvsim::Card::type(23).model_name("PXU-H20").with_instances(1));
  start();
  ecc().set(0, someCounters());
  // One byte short of the limit, and just at it. The short reply still gives success, with 0
  // written over the sentinel in both counters.
  for (uint32_t returned : {87u, 88u}) {
    host.fault(qvsim::kControlNode, kGetEccInfo, qvsim::Fault::returned_length(returned));
    auto info = filledWith<qvdevCRCInfo_t>(kSentinel, 1);
    ASSERT_EQ(qvdevGetCRCInfo(&info, 0), QVDEV_SUCCESS);
    EXPECT_EQ(info.die2dieCrcErrors, returned == 88 ? 8u : 0u);
    EXPECT_EQ(info.die2dieCrcErrorOverflow, returned == 88 ? 9u : 0u);
  }
  host.clear_log();
  qvdevCRCInfo_t info{};
  info.version = 1;
  // An instance of device 0. The model name and the feature are in order, so the refusal falls
  // after the feature check and before the ECC request.
  EXPECT_EQ(qvdevGetCRCInfo(&info, 0x100), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(numbersSent(), (std::vector<uint32_t>{kGetSupportTable}));
}

// ---- Gates and failures of the ECC requests -------------------------------------------------

struct EccQuery {
  const char *what;
  // Hides the record type behind one signature, so that the tests below can run the four queries
  // from one table.
  int (*call)(int dev, uint32_t version);
  int device;  // of a type and model that the query serves
};

int eccInfoEx(int dev, uint32_t version) {
  // Zeroed, so both lists have room 0 and address 0 and the driver gets no array to write to.
  qvdevECCInfoEx_t info{};
  info.version = version;
  return qvdevGetECCInfoEx(&info, dev);
}

// A test that uses this table must add a card for the first three queries as device 0 and one with
// a served CRC model as device 1.
const EccQuery kEccQueries[] = {
    {"counters", versioned<qvdevECCInfo_t, qvdevGetECCInfo>, 0},
    {"extended", eccInfoEx, 0},
    {"totals", versioned<qvdevMemEccCounter_t, qvdevGetMemEccCounter>, 0},
    {"CRC", versioned<qvdevCRCInfo_t, qvdevGetCRCInfo>, 1},
};

struct EccFailureCase {
  const char *what;
  qvsim::Fault fault;
  int device;    // on the device
  int instance;  // on its instance (the CRC counters refuse it unsent)
};

// A device gets the code mapped from the errno; an instance gets 10 for each errno in the table,
// whichever it is.
const EccFailureCase kEccFailures[] = {
    {"EACCES", qvsim::Fault::error(EACCES), QVDEV_ERROR_NO_PERMISSION, QVDEV_ERROR_NOT_SUPPORTED},
    {"EIO", qvsim::Fault::error(EIO), QVDEV_ERROR_UNKNOWN, QVDEV_ERROR_NOT_SUPPORTED},
    {"EINVAL", qvsim::Fault::error(EINVAL), QVDEV_ERROR_INVALID_ARGUMENT, QVDEV_ERROR_NOT_SUPPORTED},
    // Only -1 fails: a positive driver code is a reply like any other.
    {"driver code 5", qvsim::Fault::driver_code(5), QVDEV_SUCCESS, QVDEV_SUCCESS},
};

TEST_F(Ecc, FailedEccRequestsMapThroughTheTableButAnInstanceAnswers10) {
  // The model name refines the card type: a PXU-D30 is of type 26, a PXU-H10 of 24.
  // Type 26 reads its counters without looking at the inline-ECC flag, which a driver
  // code leaves 0.
  cards.add(qvsim::Card::type(26).model_name("PXU-D30").with_instances(1));
  cards.add(qvsim::Card::type(24).model_name("PXU-H10").with_instances(1));
  ecc();
  start();
  for (const EccFailureCase &c : kEccFailures) {
    for (const EccQuery &q : kEccQueries) {
      SCOPED_TRACE(std::string(q.what) + ": " + c.what);
      host.fault(qvsim::kControlNode, kGetEccInfo, c.fault);
      // Version 6 is passed because the entry totals refuse 5; the other queries accept it as
      // well.
      EXPECT_EQ(q.call(q.device, 6), c.device);
      const bool crc = std::string(q.what) == "CRC";
      // The CRC query refuses an instance before it sends the ECC request, so a fault armed for
      // that call would wait unused.
      if (!crc) host.fault(qvsim::kControlNode, kGetEccInfo, c.fault);
      EXPECT_EQ(q.call(0x100 | q.device, 6), crc ? QVDEV_ERROR_NOT_SUPPORTED : c.instance);
      host.clear_faults();
    }
  }
}

TEST_F(Ecc, WithoutTheFeatureNothingButTheCheckIsSent) {
  cards.add(qvsim::Card::type(30).model_name("PXU-D20").unsupported(kFeatureEcc));
  cards.add(qvsim::Card::type(24).model_name("PXU-H10").unsupported(kFeatureEcc));
  ecc();
  start();
  for (const EccQuery &q : kEccQueries) {
    SCOPED_TRACE(q.what);
    host.clear_log();
    EXPECT_EQ(q.call(q.device, 6), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(numbersSent(), (std::vector<uint32_t>{kGetSupportTable}));
  }
}

TEST_F(Ecc, TheExtendedQueryServesItsTypesOnlyAndSendsNothingElse) {
  // The four served types come first, so dev < 4 separates them. 20, 23 and 24 must be refused
  // before the ECC request, although the plain counters query serves type 20.
  for (uint32_t type : {26u, 27u, 30u, 31u, 20u, 23u, 24u}) cards.add(qvsim::Card::type(type));
  ecc();
  start();
  for (int dev = 0; dev < 7; ++dev) {
    SCOPED_TRACE("device " + std::to_string(dev));
    host.clear_log();
    const bool served = dev < 4;
    EXPECT_EQ(eccInfoEx(dev, 1), served ? QVDEV_SUCCESS : QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(host.log_count(kGetEccInfo), served ? 1u : 0u);
  }
}

// ---- Parity ---------------------------------------------------------------------------------

TEST_F(Ecc, ParityCountIsTheLow32BitsAndEveryNonZeroResultFails) {
  addCards();
  // Above 32 bits, so the cut shows: 0x200000009 is reported as 9.
  ecc().parity(kInstance, 0x2'0000'0009);
  start();
  auto parity = filledWith<qvdevParityError_t>(kSentinel, 2);
  ASSERT_EQ(qvdevGetParityError(&parity, kInstance), QVDEV_SUCCESS) << "an instance like a device";
  EXPECT_EQ(parity.parityErrorCount, 9u);
  // Unlike the ECC request, where a positive driver code still counts as success, here the codes 4
  // and 5 fail, and each with its own result.
  const struct {
    qvsim::Fault fault;
    int expected;
  } kFailures[] = {{qvsim::Fault::driver_code(4), QVDEV_ERROR_NOT_SUPPORTED},
                   {qvsim::Fault::driver_code(5), QVDEV_ERROR_UNKNOWN},
                   {qvsim::Fault::error(EACCES), QVDEV_ERROR_NO_PERMISSION}};
  for (const auto &f : kFailures) {
    host.fault(qvsim::kControlNode, kGetParityError, f.fault);
    auto kept = filledWith<qvdevParityError_t>(kSentinel, 2);
    EXPECT_EQ(qvdevGetParityError(&kept, 0), f.expected);
    EXPECT_TRUE(untouched(kept, kSentinel));
  }
  // The feature is taken away while the library runs, and the next call already refuses: support
  // is asked for on each call, not remembered from the start.
  cards.card(0).unsupported(kFeatureParity);
  host.clear_log();
  EXPECT_EQ(qvdevGetParityError(&parity, 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(numbersSent(), (std::vector<uint32_t>{kGetSupportTable}));
}

// ---- ECC mode ---------------------------------------------------------------------------------

TEST_F(Ecc, EccModeGetPutsTheCurrentModeFirstAndWritesOnlyTheModeWords) {
  cards.add(qvsim::Card::type(31).with_instances(1));
  // Different values, so a swap of current (3, first record) and pending (4, second record) would
  // show.
  ecc().mode(0x100, {.current = 3, .pending = 4});
  start();
  auto first = filledWith<qvdevEccMode_t>(kSentinel, 2);
  // Version 0 in the second record does not stop the call, and both version words come back
  // unchanged.
  auto second = filledWith<qvdevEccMode_t>(kSentinel, 0);
  host.clear_log();
  ASSERT_EQ(qvdevGetEccMode(&first, &second, 0x100), QVDEV_SUCCESS);
  EXPECT_EQ(first.version, 2u);
  EXPECT_EQ(first.mode, 3u);
  EXPECT_EQ(second.version, 0u);
  EXPECT_EQ(second.mode, 4u);
  const qvsim::LogEntry sent = host.log().back();
  EXPECT_EQ(sent.number, kGetAttribute);
  EXPECT_EQ(sent.sent_at<uint32_t>(qvsim::kAttrId), qvsim::kAttrEccMode);
  EXPECT_EQ(sent.version, 2);

  qvdevEccMode_t mode{};
  mode.version = 1;
  mode.mode = 7;
  ASSERT_EQ(qvdevSetEccMode(&mode, 0), QVDEV_SUCCESS);
  // A set changes the pending mode. The second setter below writes 8, so its effect is not
  // mistaken for what the first one left.
  EXPECT_EQ(ecc().mode_of(0).pending, 7u);
  mode.mode = 8;
  ASSERT_EQ(qvdevInternalSetEccMode(&mode, 0), QVDEV_SUCCESS);
  EXPECT_EQ(ecc().mode_of(0).pending, 8u);
  EXPECT_EQ(host.log().back().number, kSetAttribute);
}

struct ModeCase {
  const char *what;
  uint32_t type;
  // Reading and writing the mode hang on separate features, so one can be refused while the other
  // works.
  bool feature_get;
  bool feature_set;
  bool served;  // the driver sets the valid flag
  std::optional<qvsim::Fault> fault;
  int expected_get;
  int expected_set;
};

TEST_F(Ecc, EccModeGatesAndFailures) {
  // Type 26 has both features and a driver that serves the mode, yet gives 10, so the type decides
  // there. A cleared valid flag also gives 10 for get and set, driver code 5 gives 7 and EBUSY
  // gives 15.
  const ModeCase kCases[] = {
      {"type 30", 30, true, true, true, std::nullopt, 0, 0},
      {"type 26", 26, true, true, true, std::nullopt, 10, 10},
      {"no get feature", 30, false, true, true, std::nullopt, 10, 0},
      {"no set feature", 31, true, false, true, std::nullopt, 0, 10},
      {"not served", 30, true, true, false, std::nullopt, 10, 10},
      {"driver code 5", 30, true, true, true, qvsim::Fault::driver_code(5), 7, 7},
      {"EBUSY", 31, true, true, true, qvsim::Fault::error(EBUSY), 15, 15},
  };
  for (const ModeCase &c : kCases) {
    qvsim::Card card = qvsim::Card::type(c.type);
    if (!c.feature_get) card.unsupported(kFeatureGetAttribute);
    if (!c.feature_set) card.unsupported(kFeatureSetAttribute);
    cards.add(card);
  }
  start();
  for (int dev = 0; dev < static_cast<int>(std::size(kCases)); ++dev) {
    const ModeCase &c = kCases[dev];
    SCOPED_TRACE(c.what);
    ecc().mode(static_cast<uint16_t>(dev), {.current = 1, .pending = 2, .served = c.served});
    // Armed for the one get; the two setters below are given a fault each, as each call sends a
    // request of its own.
    if (c.fault) host.fault(qvsim::kControlNode, kGetAttribute, *c.fault);
    host.clear_log();
    auto first = filledWith<qvdevEccMode_t>(kSentinel, 1);
    auto second = filledWith<qvdevEccMode_t>(kSentinel, 1);
    EXPECT_EQ(qvdevGetEccMode(&first, &second, dev), c.expected_get);
    if (c.expected_get != 0) {
      EXPECT_TRUE(untouched(first, kSentinel));
      EXPECT_TRUE(untouched(second, kSentinel));
    }
    for (auto set : {qvdevSetEccMode, qvdevInternalSetEccMode}) {
      if (c.fault) host.fault(qvsim::kControlNode, kSetAttribute, *c.fault);
      qvdevEccMode_t mode{};
      mode.version = 1;
      EXPECT_EQ(set(&mode, dev), c.expected_set);
    }
    if (c.type == 26) {
      EXPECT_EQ(host.log_count(kGetAttribute) + host.log_count(kSetAttribute), 0u) << "refused unsent";
    }
  }
}

}  // namespace
}  // namespace memory_test
