// Chassis data and peak performance against simulated cards: the fields the driver
// marks valid, the date and address texts, the lists from their place with empty
// entries dropped and counts held to what each place holds, the extended text, the
// V2 record, and the peak values as far as the driver fills them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "model_attributes.h"
#include "model_chassis.h"
#include "model_setters.h"
#include "qvdev.h"
#include "record_sentinel.h"
#include "test_setup.h"

namespace setters_test {
using namespace test_support;
namespace {

constexpr uint32_t kGetSupportTable = 0x40205A15;

// A caller's buffer with guard bytes on both sides of the record.
template <typename Record>
struct Guarded {
  uint8_t before[16];
  Record record;
  uint8_t after[16];

  // The whole object is filled, guards included, and the version is set last because the fill
  // would overwrite it. The library gets the address of record alone, so a stray write just
  // outside either end changes a guard byte.
  explicit Guarded(uint32_t version) {
    std::memset(this, kSentinel, sizeof(*this));
    record.version = version;
  }
  bool guardsHold() const {
    for (size_t i = 0; i < sizeof(before); ++i)
      if (before[i] != kSentinel || after[i] != kSentinel) return false;
    return true;
  }
};

class Chassis : public LibraryTest {
 protected:
  void SetUp() override {
    // The date texts are expected in UTC. In a zone west of it second 0 would read 1969-12-31, and
    // in one to the east 1767225599, the last second of 2025 in UTC, would fall on 2026-01-01.
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  qvsim::ChassisModel &chassis() { return host.layer<qvsim::ChassisModel>(); }
  // The record of a started one-card host whose driver answers `reply`.
  qvdevChassisInfo_t readOne(uint32_t type, const qvsim::ChassisReply &reply) {
    // The card has to be there before start, while the reply can be set once the library runs, as
    // the chassis data is requested by the call itself.
    cards.add(qvsim::Card::type(type));
    start();
    chassis().reply(0, reply);
    qvdevChassisInfo_t info = filledWith<qvdevChassisInfo_t>(kSentinel, 5);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. The
    // sentinel fill lets the tests see bytes that the call failed to set.
    EXPECT_EQ(qvdevGetChassisInfo(&info, 0), QVDEV_SUCCESS);
    return info;
  }
};

// Bit 0 of valid stands for the first text and bit 3 for the fourth, so the default 0x0F marks the
// four as valid, 0x02 the second alone and 0x09 the first and the fourth.
qvsim::ChassisEntry entry(std::string a, std::string b, std::string c, std::string d, uint8_t valid = 0x0F) {
  return {valid, {std::move(a), std::move(b), std::move(c), std::move(d)}};
}

// ---- Scalar fields ---------------------------------------------------------------

TEST_F(Chassis, ValidBitsZeroGiveARecordOfZerosButItsVersion) {
  // The reply carries a value in the scalar fields, the extended text included, so a field taken
  // without its valid bit would leave a non-zero byte.
  const qvdevChassisInfo_t info = readOne(25, {.valid = 0,
                                               .serial = 7,
                                               .date = 86400,
                                               .text1 = "SHORTTXT",
                                               .text2 = "SECOND",
                                               .extended = "EXT",
                                               .ip_version = 4,
                                               .ip = {1, 2, 3, 4}});
  qvdevChassisInfo_t zero;
  std::memset(&zero, 0, sizeof(zero));
  zero.version = 5;
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0);
}

TEST_F(Chassis, ValidFieldsAreTakenAndFormatted) {
  struct Case {
    const char *what;
    qvsim::ChassisReply reply;
    uint64_t serial;
    const char *date;
    const char *text1;
    const char *text2;
    uint8_t ip_version;
    const char *ip_addr;
  };
  const Case cases[] = {
      {"every field",
       {.valid = 0x1F,
        .serial = 0x1122334455667788ull,
        .date = 0,
        .text1 = "ABCDEFGH",
        .text2 = "0123456789ABCDEF",
        .ip_version = 4,
        .ip = {1, 0, 168, 192}},
       0x1122334455667788ull,
       "1970-01-01",
       "ABCDEFGH",
       "0123456789ABCDEF",
       4,
       "192.168.0.1"},
      {"a later date, texts longer than their fields",
       {.valid = 0x0E, .serial = 9, .date = 1767225599, .text1 = "ABCDEFGHIJ", .text2 = "0123456789ABCDEFGH"},
       0,
       "2025-12-31",
       "ABCDEFGH",
       "0123456789ABCDEF",
       0,
       ""},
      {"an IPv6 address, every group four digits",
       {.valid = 0x10, .ip_version = 6, .ip = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1b, 0x21, 0xff, 0xfe, 0, 0x0a, 1}},
       0,
       "",
       "",
       "",
       6,
       "fe80:0000:0000:0000:021b:21ff:fe00:0a01"},
      {"an unknown address version", {.valid = 0x10, .ip_version = 5, .ip = {1, 2, 3, 4}}, 0, "", "", "", 5, ""},
      {"only the serial", {.valid = 0x01, .serial = 42, .text1 = "NOTVALID"}, 42, "", "", "", 0, ""},
  };
  // The position of a case doubles as its device number, so each case has a card with its own
  // reply.
  for (size_t i = 0; i < std::size(cases); ++i) cards.add(qvsim::Card::type(25));
  start();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.what);
    chassis().reply(static_cast<uint16_t>(i), c.reply);
    qvdevChassisInfo_t info = filledWith<qvdevChassisInfo_t>(kSentinel, 2);
    ASSERT_EQ(qvdevGetChassisInfo(&info, static_cast<int>(i)), QVDEV_SUCCESS);
    EXPECT_EQ(info.version, 2u);
    EXPECT_EQ(info.chassis_sn, c.serial);
    EXPECT_STREQ(info.chassis_date, c.date);
    EXPECT_STREQ(info.chassis_text1, c.text1);
    EXPECT_STREQ(info.chassis_text2, c.text2);
    EXPECT_EQ(info.ip_version, c.ip_version);
    EXPECT_STREQ(info.ip_addr, c.ip_addr);
    EXPECT_EQ(std::strlen(info.ip_addr), std::strlen(c.ip_addr));
  }
  // This is the request of the last case. It offers the full 568 bytes with list buffers for 8, 8
  // and 6 entries even on type 25, whose lists are read from the inline areas.
  const qvsim::ChassisOffer offer = chassis().offers().back();
  EXPECT_EQ(offer.version, 2);
  EXPECT_EQ(offer.offered, 568u);
  EXPECT_EQ(offer.capacities, (std::array<uint8_t, 3>{8, 8, 6}));
  EXPECT_EQ(offer.extended_capacity, 12u);
  EXPECT_TRUE(offer.addresses);
}

TEST_F(Chassis, TheExtendedTextReplacesTheShortFormWhenTheDriverFilledIt) {
  struct Case {
    const char *what;
    uint32_t filled;
    std::string extended;
    std::optional<uint32_t> length;
    const char *text1;
  };
  // The extended text counts when the driver filled at least 520 bytes and its length is not 0;
  // the length is held to 12, so 200 reads twelve bytes. With XY the rest of SHORTTXT must go, or
  // the text would read XYORTTXT.
  const Case cases[] = {
      {"a full extended text", 568, "EXTENDED-TXT", {}, "EXTENDED-TXT"},
      {"a shorter one leaves nothing of the short form", 568, "XY", {}, "XY"},
      {"a length beyond the buffer takes its twelve bytes", 568, "EXTENDED-TXT", 200, "EXTENDED-TXT"},
      {"a length of 0", 568, "XY", 0, "SHORTTXT"},
      {"filled up to 519", 519, "XY", {}, "SHORTTXT"},
      {"filled up to 520", 520, "XY", {}, "XY"},
  };
  cards.add(qvsim::Card::type(26));
  start();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    chassis().reply(0, {.valid = 0x04, .text1 = "SHORTTXT", .extended = c.extended, .extended_length = c.length});
    host.fault(qvsim::kControlNode, qvsim::kGetChassisInfo, qvsim::Fault::returned_length(c.filled));
    qvdevChassisInfo_t info = filledWith<qvdevChassisInfo_t>(kSentinel, 6);
    ASSERT_EQ(qvdevGetChassisInfo(&info, 0), QVDEV_SUCCESS);
    EXPECT_STREQ(info.chassis_text1, c.text1);
    // A full text takes bytes 0 to 11, so byte 12 is where its terminator has to be; the record
    // came in filled with the sentinel.
    EXPECT_EQ(info.chassis_text1[12], '\0');
  }
}

// ---- Lists -------------------------------------------------------------------------

// Different entries in the inline areas and the buffers show which place was read.
qvsim::ChassisReply placesReply() {
  // Field 3 of lists 1 and 2 is longer than one of the two places carries, so the length that
  // arrives also tells the places apart.
  return {.list1 = {.inline_entries = {entry("IN1", "a", "ABCDEFGH", "d")},
                    .buffer_entries = {entry("BUF1", "a", "ABCDEFGH", "d")}},
          .list2 = {.inline_entries = {entry("IN2", "b", "WXYZ", "d")},
                    .buffer_entries = {entry("BUF2", "b", "WXYZ", "d")}},
          .list3 = {.inline_entries = {entry("IN3", "c", "x", "d")}, .buffer_entries = {entry("BUF3", "c", "x", "d")}}};
}

TEST_F(Chassis, ListsComeFromTheBuffersOnTheNewerTypesAndInlineElsewhere) {
  struct Case {
    uint32_t type;
    const char *prefix;
    const char *list1_field3;
    const char *list2_field3;
  };
  // The buffer form carries four bytes of list 1's field 3; the inline form two of list 2's.
  const Case cases[] = {{25, "IN", "ABCDEFGH", "WX"},
                        {23, "IN", "ABCDEFGH", "WX"},
                        {31, "BUF", "ABCD", "WXYZ"},
                        {26, "BUF", "ABCD", "WXYZ"},
                        {30, "BUF", "ABCD", "WXYZ"}};
  for (const Case &c : cases) cards.add(qvsim::Card::type(c.type));
  start();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.type);
    chassis().reply(static_cast<uint16_t>(i), placesReply());
    qvdevChassisInfo_t info = filledWith<qvdevChassisInfo_t>(kSentinel, 6);
    ASSERT_EQ(qvdevGetChassisInfo(&info, static_cast<int>(i)), QVDEV_SUCCESS);
    ASSERT_EQ(info.list1_num, 1u);
    ASSERT_EQ(info.list2_num, 1u);
    ASSERT_EQ(info.list3_num, 1u);
    EXPECT_EQ(std::string(info.list1[0].field1), std::string(c.prefix) + "1");
    EXPECT_EQ(std::string(info.list2[0].field1), std::string(c.prefix) + "2");
    EXPECT_EQ(std::string(info.list3[0].field1), std::string(c.prefix) + "3");
    EXPECT_STREQ(info.list1[0].field3, c.list1_field3);
    EXPECT_STREQ(info.list2[0].field3, c.list2_field3);
    EXPECT_STREQ(info.list2[0].field4, "d");
    EXPECT_STREQ(info.list3[0].field4, "d");
    // Elements behind the count stay cleared.
    EXPECT_EQ(info.list1[1].field1[0], '\0');
  }
}

TEST_F(Chassis, EntriesWithoutAnyTextAreDroppedAndTheNextTakesTheirPlace) {
  qvsim::ChassisReply reply;
  // Three entries go in and two come out: the blank second one is dropped, and C moves from
  // position 2 to 1.
  reply.list3.buffer_entries = {entry("A", "", "", ""), entry("", "", "", ""), entry("C", "c2", "", "")};
  // Text behind clear valid bits is not taken, so this entry counts as empty too.
  reply.list1.buffer_entries = {entry("HIDDEN", "x", "y", "z", 0), entry("", "F2", "", "", 0x02),
                                entry("G1", "NOT", "", "G4", 0x09)};
  const qvdevChassisInfo_t info = readOne(31, reply);
  EXPECT_EQ(info.list3_num, 2u);
  EXPECT_STREQ(info.list3[0].field1, "A");
  EXPECT_STREQ(info.list3[1].field1, "C");
  EXPECT_STREQ(info.list3[1].field2, "c2");
  // HIDDEN goes because its valid byte is 0, which leaves F2 at position 0 and G1 at 1. An entry
  // with a single valid text stays, with its other fields empty.
  EXPECT_EQ(info.list1_num, 2u);
  EXPECT_STREQ(info.list1[0].field1, "");
  EXPECT_STREQ(info.list1[0].field2, "F2");
  EXPECT_STREQ(info.list1[1].field1, "G1");
  EXPECT_STREQ(info.list1[1].field2, "") << "its valid bit is clear";
  EXPECT_STREQ(info.list1[1].field4, "G4");
}

TEST_F(Chassis, CountsBeyondWhatAPlaceHoldsReadNoFurther) {
  auto many = [](const char *name, size_t n) {
    std::vector<qvsim::ChassisEntry> entries;
    for (size_t i = 0; i < n; ++i) entries.push_back(entry(name + std::to_string(i), "f", "g", "h"));
    return entries;
  };
  struct Case {
    uint32_t type;
    uint8_t list1, list2, list3;
  };
  // The inline areas hold 4, 2 and 2 entries, the buffers 8, 8 and 6. The driver reports 255 and
  // has 9 on offer, more than any of these, so the counts come out right just when they are held
  // to the place that is read.
  const Case cases[] = {{25, 4, 2, 2}, {31, 8, 8, 6}};
  for (const Case &c : cases) cards.add(qvsim::Card::type(c.type));
  start();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.type);
    qvsim::ChassisReply reply;
    for (qvsim::ChassisList *list : {&reply.list1, &reply.list2, &reply.list3}) {
      *list = {.inline_entries = many("I", 9), .buffer_entries = many("B", 9), .reported = 255};
    }
    chassis().reply(static_cast<uint16_t>(i), reply);
    Guarded<qvdevChassisInfo_t> info(6);
    ASSERT_EQ(qvdevGetChassisInfo(&info.record, static_cast<int>(i)), QVDEV_SUCCESS);
    EXPECT_TRUE(info.guardsHold());
    EXPECT_EQ(info.record.list1_num, c.list1);
    EXPECT_EQ(info.record.list2_num, c.list2);
    EXPECT_EQ(info.record.list3_num, c.list3);
    // The last counted element has to be a real entry, not a cleared one.
    EXPECT_STREQ(info.record.list3[c.list3 - 1].field2, "f");
  }
}

// ---- Refusals and failures ------------------------------------------------------------

TEST_F(Chassis, AnInstanceAndAMissingFeatureAreRefusedWithNothingWritten) {
  cards.add(qvsim::Card::type(26).with_instances(1)).add(qvsim::Card::type(26).unsupported(kFeatureChassisInfo));
  start();
  host.clear_log();
  auto info = filledWith<qvdevChassisInfo_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetChassisInfo(&info, 0x100), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(untouched(info, kSentinel));
  EXPECT_EQ(host.log().size(), 0u) << "an instance is refused before the feature check";
  auto v2 = filledWith<qvdevChassisInfoV2_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetChassisInfoV2(&v2, 0x100), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(untouched(v2, kSentinel));

  EXPECT_EQ(qvdevGetChassisInfo(&info, 1), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(untouched(info, kSentinel));
  // The instance calls above sent nothing, so this single support request is the one for device 1;
  // its refusal keeps the chassis request from being sent.
  EXPECT_EQ(sent(kGetSupportTable).size(), 1u);
  EXPECT_EQ(sent(qvsim::kGetChassisInfo).size(), 0u);
}

TEST_F(Chassis, AFailedRequestClearsTheRecordButTheV2RecordIsUntouched) {
  cards.add(qvsim::Card::type(30));
  start();
  // Two failures are set up, one for the plain call and one for the V2 call.
  host.fault(qvsim::kControlNode, qvsim::kGetChassisInfo, qvsim::Fault::error(EACCES).times(2));
  auto info = filledWith<qvdevChassisInfo_t>(kSentinel, 4);
  EXPECT_EQ(qvdevGetChassisInfo(&info, 0), QVDEV_ERROR_NO_PERMISSION);
  EXPECT_EQ(info.version, 4u);
  // The record is zeroed apart from its version, which untouched leaves out of the comparison. The
  // V2 call writes nothing on failure, not even zeros.
  EXPECT_TRUE(untouched(info, 0));
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NO_PERMISSION);
  auto v2 = filledWith<qvdevChassisInfoV2_t>(kSentinel, 4);
  EXPECT_EQ(qvdevGetChassisInfoV2(&v2, 0), QVDEV_ERROR_NO_PERMISSION);
  EXPECT_TRUE(untouched(v2, kSentinel));
}

// ---- V2 -----------------------------------------------------------------------------

TEST_F(Chassis, V2CopiesThePlainRecordAndAddsTheCardsText) {
  // 31 characters and the terminator fill the 32 bytes of card_ext_text to the end. The first card
  // has no such text and must give 32 zero bytes.
  const std::string full(31, 'T');
  cards.add(qvsim::Card::type(31)).add(qvsim::Card::type(31).chassis_text(full));
  start();
  qvsim::ChassisReply reply = placesReply();
  reply.valid = 0x1F;
  reply.text1 = "SHORT";
  reply.ip_version = 6;
  reply.ip.fill(0xEE);
  for (uint16_t dev : {0, 1}) chassis().reply(dev, reply);
  for (int dev : {0, 1}) {
    SCOPED_TRACE(dev);
    auto plain = filledWith<qvdevChassisInfo_t>(kSentinel, 3);
    ASSERT_EQ(qvdevGetChassisInfo(&plain, dev), QVDEV_SUCCESS);
    auto v2 = filledWith<qvdevChassisInfoV2_t>(kSentinel, 3);
    ASSERT_EQ(qvdevGetChassisInfoV2(&v2, dev), QVDEV_SUCCESS);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&v2);
    // The V2 record starts with the 1406 bytes of the plain one. The card's text takes 1406 to
    // 1437, bytes 1438 and 1439 keep the caller's values, and from 1440 on the record is zeroed.
    EXPECT_EQ(std::memcmp(&v2, &plain, 1406), 0);
    char expected[32] = {};
    if (dev == 1) std::memcpy(expected, full.data(), full.size());
    EXPECT_EQ(std::memcmp(v2.card_ext_text, expected, sizeof(expected)), 0);
    EXPECT_EQ(bytes[1438], kSentinel) << "the two bytes after the text are not written";
    EXPECT_EQ(bytes[1439], kSentinel);
    for (size_t at = 1440; at < sizeof(v2); ++at) ASSERT_EQ(bytes[at], 0) << at;
  }
}

// ---- Peak performance ----------------------------------------------------------------

class Peak : public LibraryTest {
 protected:
  qvsim::SetterModel &setters() { return host.layer<qvsim::SetterModel>(); }
};

TEST_F(Peak, ValuesTheDriverDoesNotFillAreZeroAndTheVersionWordsStay) {
  cards.add(qvsim::Card::type(26).with_instances(1));
  start();
  // Device 0 fills five of the eleven places, so the remaining six read 0. The instance has twelve
  // values, and the twelfth is not returned.
  setters().peak(0, {11, 22, 33, 44, 55}).peak(0x100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  struct Case {
    int dev;
    std::vector<uint64_t> values;
  };
  const Case cases[] = {{0, {11, 22, 33, 44, 55, 0, 0, 0, 0, 0, 0}}, {0x100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dev);
    auto perf = filledWith<qvdevDeviceMaxPerformance_t>(kSentinel, 6);
    ASSERT_EQ(qvdevGetDeviceMaxPerformance(&perf, c.dev), QVDEV_SUCCESS);
    EXPECT_EQ(std::vector<uint64_t>(perf.peak_value, perf.peak_value + 11), c.values);
    EXPECT_EQ(perf.version, 6u);
    // The padding keeps the caller's bytes, so the record is not cleared as a whole before the
    // values go in.
    for (uint8_t byte : perf.pad0) EXPECT_EQ(byte, kSentinel);
    const qvsim::LogEntry request = sent(qvsim::kGetAttribute).back();
    EXPECT_EQ(request.offered, 32u);
    EXPECT_EQ(request.handle, c.dev) << "an instance asks with its own handle";
    EXPECT_EQ(request.sent_at<uint32_t>(16), 2u);
  }
}

TEST_F(Peak, UnsupportedAndFailedRequestsLeaveTheRecord) {
  cards.add(qvsim::Card::type(20)).add(qvsim::Card::type(20).unsupported(kFeatureGetAttribute));
  start();
  setters().peak(0, {5, 6});
  struct Case {
    int dev;
    std::optional<qvsim::Fault> fault;
    int expected;
  };
  // Three ways to fail: the driver answers but clears its valid flag, the request itself fails
  // with an errno, or device 1 lacks the feature and no fault is needed. None may write to the
  // record, in contrast to the plain chassis call, which clears it when its request fails.
  const Case cases[] = {{0, qvsim::Fault::valid_cleared(), QVDEV_ERROR_NOT_SUPPORTED},
                        {0, qvsim::Fault::error(EACCES), QVDEV_ERROR_NO_PERMISSION},
                        {1, std::nullopt, QVDEV_ERROR_NOT_SUPPORTED}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.fault) host.fault(qvsim::kControlNode, qvsim::kGetAttribute, *c.fault);
    auto perf = filledWith<qvdevDeviceMaxPerformance_t>(kSentinel, 6);
    EXPECT_EQ(qvdevGetDeviceMaxPerformance(&perf, c.dev), c.expected);
    EXPECT_TRUE(untouched(perf, kSentinel));
  }
}

}  // namespace
}  // namespace setters_test
