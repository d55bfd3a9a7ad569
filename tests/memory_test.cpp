// The memory queries against simulated cards: conversions from the driver's KiB,
// the fields a short reply does not reach, the channel list within its room, the
// failure mapping of each query, and which requests each one sends.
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

// Calls the memory queries in process on simulated cards and compares the filled record, the
// return code, or the log of requests with tables of expected values. A test shapes the reply
// through memory().set or host.fault, then makes the call, and most tests walk a table under
// SCOPED_TRACE so a failure names its row. The queries fall into two groups told apart by
// inline_errnos, which decides the expected failure code and the expected requests. Records
// prefilled with a sentinel byte show which fields a query wrote and which it left alone.
constexpr uint64_t kKiBPerGiB = 1 << 20;

class Memory : public MemoryHost {
 protected:
  // The cards are in place before a test body runs, so a body can still change one, as the gate
  // test does, before it calls start().
  void SetUp() override { addCards(); }
};

// Gives the V2 query the signature the tables hold. Its record takes no version, so the second
// argument is dropped, and the filled record is discarded: callers see only the return code and
// the requests sent.
int usageV2(int dev, uint32_t) {
  qvdevMemoryUsageV2_t record{};
  return qvdevGetMemoryUsageV2(&record, dev);
}

// ---- Conversions ---------------------------------------------------------------------

struct ConversionCase {
  // The same amount is fed to total and used fields alike, so one row pins both roundings: 1025
  // KiB is 1 MiB as a total and 2 MiB as used.
  uint64_t kib;
  uint64_t total_mib;  // rounded down
  uint64_t used_mib;   // rounded up
};

// The rows sit on both sides of the 1024 boundary, where the two roundings part. In the last row
// UINT64_MAX becomes 2^64 as a double, and 2^64 / 1024 is 2^54 exactly, so rounding up or down
// gives the same result.
constexpr ConversionCase kConversions[] = {
    {0, 0, 0},
    {1, 0, 1},
    {1023, 0, 1},
    {1024, 1, 1},
    {1025, 1, 2},
    {16 * kKiBPerGiB, 16 * 1024, 16 * 1024},
    // Through double: the last KiB of a huge amount is below its precision.
    {UINT64_MAX, uint64_t{1} << 54, uint64_t{1} << 54},
};

TEST_F(Memory, AmountsAreMiBWithTotalsRoundedDownAndUsedAmountsUp) {
  start();
  for (const ConversionCase &c : kConversions) {
    SCOPED_TRACE("KiB " + std::to_string(c.kib));
    // os_free is not set here, so the used OS memory checked below comes out as the whole of
    // os_total, rounded up.
    memory().set(0, {.phy_total = c.kib,
                     .phy_used = c.kib,
                     .virt_total = c.kib,
                     .virt_used = c.kib,
                     .channels = {c.kib, c.kib, c.kib, c.kib},
                     .os_total = c.kib,
                     .ext_mem1 = c.kib,
                     .ext_mem2 = c.kib});
    qvdevMemoryUsage_t usage{};
    usage.version = 1;
    ASSERT_EQ(qvdevGetMemoryUsage(&usage, 0), QVDEV_SUCCESS);
    EXPECT_EQ(usage.physicalMemoryTotal, c.total_mib);
    EXPECT_EQ(usage.physicalMemoryUsed, c.used_mib);
    EXPECT_EQ(usage.virtualMemoryTotal, c.total_mib);
    EXPECT_EQ(usage.virtualMemoryUsed, c.used_mib);
    EXPECT_EQ(usage.extMemory1, c.total_mib);
    // Stops the test here on a wrong count, since the loop that follows relies on four converted
    // entries.
    ASSERT_EQ(usage.channelNumber, 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(usage.channelMemoryUsed[i], c.used_mib) << "channel " << i;

    qvdevMemoryUsageV2_t v2{};
    ASSERT_EQ(qvdevGetMemoryUsageV2(&v2, 0), QVDEV_SUCCESS);
    EXPECT_EQ(v2.physicalMemoryTotal, c.total_mib);
    EXPECT_EQ(v2.physicalMemoryUsed, c.used_mib);
    EXPECT_EQ(v2.virtualMemoryTotal, c.total_mib);
    EXPECT_EQ(v2.virtualMemoryUsed, c.used_mib);
    EXPECT_EQ(v2.extMemory1, c.total_mib);
    EXPECT_EQ(v2.extMemory2, c.total_mib);

    qvdevArmOsMemoryUsage_t os{};
    os.version = 1;
    ASSERT_EQ(qvdevGetArmOsMemoryUsage(&os, 0), QVDEV_SUCCESS);
    EXPECT_EQ(os.osMemoryTotal, c.total_mib);
    EXPECT_EQ(os.osMemoryUsed, c.used_mib) << "nothing free: all of it used";
  }
}

TEST_F(Memory, OsMemoryUsedIsTheUnsignedDifferenceAndFastAllocKeepsTheLow32Bits) {
  // More is free than exists, which makes the subtraction wrap. The fast-alloc total has bit 32
  // set, so the result shows whether the upper half is dropped: 0x1'0000'0010 is reported as 0x10,
  // and 0x10 - 0x4 gives 0xC used.
  memory().set(0, {.os_total = 1024, .os_free = 2048, .fast_alloc_total = 0x1'0000'0010, .fast_alloc_free = 0x4});
  start();
  // The sentinel fill makes the padding check below meaningful: in a zeroed record, a query that
  // cleared those bytes could go unnoticed.
  auto os = filledWith<qvdevArmOsMemoryUsage_t>(kSentinel, 2);
  ASSERT_EQ(qvdevGetArmOsMemoryUsage(&os, 0), QVDEV_SUCCESS);
  EXPECT_EQ(os.osMemoryTotal, 1u);
  // (1024 - 2048) wraps to 2^64 - 1024 KiB, which is 2^54 MiB through double.
  EXPECT_EQ(os.osMemoryUsed, uint64_t{1} << 54);
  for (uint8_t pad : os.pad0) EXPECT_EQ(pad, kSentinel) << "the four bytes after the version stay";

  qvdevFastAlloc_t fast{};
  fast.version = 2;
  ASSERT_EQ(qvdevGetFastAlloc(&fast, 0), QVDEV_SUCCESS);
  EXPECT_EQ(fast.fastAllocTotal, 0x10u) << "no conversion, the low 32 bits";
  EXPECT_EQ(fast.fastAllocUsed, 0xCu);
}

// ---- Short replies -----------------------------------------------------------------------

struct ShortCase {
  // Length the driver claims for its reply. The rows straddle the points where a field starts to
  // count: extMemory1 is taken at 105 but not at 104, extMemory2 at 120 but not at 119.
  uint32_t returned;
  bool cut;  // the bytes beyond stay as sent; else the driver wrote them all the same
  uint64_t channel_number;
  // Can exceed the two channels the driver has: in the first row the offered count of 4 survives,
  // so four entries are converted and the last two come out as 0.
  int channels_converted;  // entries written, from the list the driver was offered
  bool ext1;
  bool ext2;
};

// The driver reports 2 channels; a reply that stops before the count keeps the 4
// offered, one that stops right at it counts none.
constexpr ShortCase kShort[] = {
    {40, true, 4, 4, false, false},  {48, false, 0, 0, false, false}, {104, false, 2, 2, false, false},
    {105, false, 2, 2, true, false}, {119, false, 2, 2, true, false}, {120, false, 2, 2, true, true},
};

TEST_F(Memory, FieldsBeyondTheLengthReturnedAreNotTaken) {
  memory().set(0, {.phy_total = 8192, .phy_used = 1024, .channels = {1024, 2048}, .ext_mem1 = 3072, .ext_mem2 = 4096});
  start();
  for (const ShortCase &c : kShort) {
    SCOPED_TRACE("returned " + std::to_string(c.returned));
    // A cut reply never delivers the later bytes, while a returned_length reply delivers them but
    // claims fewer. The second kind proves that the query goes by the claimed length and not by
    // what happens to be in the buffer.
    const qvsim::Fault reply =
        c.cut ? qvsim::Fault::short_reply(c.returned) : qvsim::Fault::returned_length(c.returned);
    // Two repetitions cover the two queries below, which send one memory request each. The feature
    // check is a different request and does not use one up.
    host.fault(qvsim::kControlNode, qvsim::kGetMemoryInfo, qvsim::Fault(reply).times(2));
    auto usage = filledWith<qvdevMemoryUsage_t>(kSentinel, 1);
    ASSERT_EQ(qvdevGetMemoryUsage(&usage, 0), QVDEV_SUCCESS);
    EXPECT_EQ(usage.physicalMemoryTotal, 8u) << "taken whatever the length";
    EXPECT_EQ(usage.channelNumber, c.channel_number);
    const uint64_t expected[] = {1, 2, 0, 0};
    for (int i = 0; i < 20; ++i) {
      uint64_t sentinel;
      std::memset(&sentinel, kSentinel, sizeof(sentinel));
      // The condition also guards the index: expected holds four values and channels_converted is
      // at most 4, so entries 4 to 19 are compared with the sentinel without reading past the
      // array.
      EXPECT_EQ(usage.channelMemoryUsed[i], i < c.channels_converted ? expected[i] : sentinel) << "channel " << i;
    }
    // A field beyond the returned length is written as 0, not skipped: the sentinel it held is
    // gone, unlike in the unconverted channel entries.
    EXPECT_EQ(usage.extMemory1, c.ext1 ? 3u : 0u);

    qvdevMemoryUsageV2_t v2;
    // Filled by hand because this record has no version to set.
    std::memset(&v2, kSentinel, sizeof(v2));
    ASSERT_EQ(qvdevGetMemoryUsageV2(&v2, 0), QVDEV_SUCCESS);
    EXPECT_EQ(v2.physicalMemoryUsed, 1u);
    EXPECT_EQ(v2.extMemory1, c.ext1 ? 3u : 0u);
    EXPECT_EQ(v2.extMemory2, c.ext2 ? 4u : 0u);
  }
}

// ---- The channel list ----------------------------------------------------------------------

TEST_F(Memory, ChannelCountsBeyondTheRoomOfferedConvertOnlyThatRoom) {
  std::vector<uint64_t> nine(9);
  // Channel i holds i + 1 MiB, so each converted entry identifies the channel it came from.
  for (size_t i = 0; i < nine.size(); ++i) nine[i] = (i + 1) * 1024;
  start();
  // 9 matches the list the driver has, and 255 claims far more than even the 20 entries of the
  // record. Both exceed the 4 offered, which is the bound that must hold.
  for (uint64_t reported : {9u, 255u}) {
    SCOPED_TRACE("reported " + std::to_string(reported));
    memory().set(0, {.channels = nine, .channel_count = reported});
    auto usage = filledWith<qvdevMemoryUsage_t>(kSentinel, 1);
    ASSERT_EQ(qvdevGetMemoryUsage(&usage, 0), QVDEV_SUCCESS);
    EXPECT_EQ(usage.channelNumber, reported) << "the count as the driver reports it";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(usage.channelMemoryUsed[i], uint64_t(i + 1));
    uint64_t sentinel;
    std::memset(&sentinel, kSentinel, sizeof(sentinel));
    for (int i = 4; i < 20; ++i) EXPECT_EQ(usage.channelMemoryUsed[i], sentinel) << "channel " << i;
    EXPECT_EQ(usage.extMemory1, 0u) << "the field behind the list is the driver's, not a channel";
  }
}

// ---- Failures ---------------------------------------------------------------------------------

struct Query {
  const char *what;
  // One signature for all queries, so a table can loop over them. Adapters take the version and
  // keep the record to themselves.
  int (*call)(int dev, uint32_t version);
  bool inline_errnos;  // the device-memory queries name a failure themselves
};

// The name is more than a label: the gate test picks out the "fast alloc" row by this text, so
// renaming it there would have it judged by the OS memory expectations.
const Query kQueries[] = {
    {"memory usage", versioned<qvdevMemoryUsage_t, qvdevGetMemoryUsage>, true},
    {"memory usage V2", usageV2, true},
    {"OS memory", versioned<qvdevArmOsMemoryUsage_t, qvdevGetArmOsMemoryUsage>, false},
    {"device OS memory", versioned<qvdevArmOsMemoryUsage_t, qvdevGetDeviceOsMemoryUsage>, false},
    {"fast alloc", versioned<qvdevFastAlloc_t, qvdevGetFastAlloc>, false},
};

// Holds both expected codes for one fault. EACCES, for instance, is "not supported" from a
// device-memory query and "no permission" from the others.
struct FailureCase {
  const char *what;
  qvsim::Fault fault;
  int inline_code;
  int mapped_code;
  int errno_after_inline;
};

const FailureCase kFailures[] = {
    {"EACCES", qvsim::Fault::error(EACCES), QVDEV_ERROR_NOT_SUPPORTED, QVDEV_ERROR_NO_PERMISSION, EACCES},
    {"EIO", qvsim::Fault::error(EIO), QVDEV_ERROR_UNKNOWN, QVDEV_ERROR_UNKNOWN, EIO},
    {"EBUSY", qvsim::Fault::error(EBUSY), QVDEV_ERROR_UNKNOWN, QVDEV_ERROR_IN_USE, EBUSY},
    {"EOPNOTSUPP", qvsim::Fault::error(EOPNOTSUPP), QVDEV_ERROR_UNKNOWN, QVDEV_ERROR_NOT_SUPPORTED, EOPNOTSUPP},
    // Only -1 fails: a positive driver code is a reply like any other.
    {"driver code 4", qvsim::Fault::driver_code(4), QVDEV_SUCCESS, QVDEV_SUCCESS, 0},
};

TEST_F(Memory, FailedRequestsMapByEachQuerysRuleAndStoreTheResult) {
  memory();
  start();
  for (const FailureCase &c : kFailures) {
    for (const Query &q : kQueries) {
      SCOPED_TRACE(std::string(q.what) + ": " + c.what);
      // Set again for every query, so that each one meets the fault on its own request.
      host.fault(qvsim::kControlNode, qvsim::kGetMemoryInfo, c.fault);
      qvdevGetLastError();
      // Clears what the previous row left behind. Without it the driver-code row, which expects 0,
      // would still see the errno of the failure before it.
      errno = 0;
      const int expected = q.inline_errnos ? c.inline_code : c.mapped_code;
      EXPECT_EQ(q.call(0, 1), expected);
      if (q.inline_errnos) {
        EXPECT_EQ(errno, c.errno_after_inline) << "the errno is left as the request left it";
      }
      // The stored result is checked on success too, so a call that succeeds must also be
      // reflected there.
      EXPECT_EQ(qvdevGetLastError(), static_cast<uint32_t>(expected));
    }
  }
}

TEST_F(Memory, AFailedRequestLeavesTheRecordUntouched) {
  start();
  // Four repetitions, one for each of the four queries below.
  host.fault(qvsim::kControlNode, qvsim::kGetMemoryInfo, qvsim::Fault::error(EIO).times(4));
  auto usage = filledWith<qvdevMemoryUsage_t>(kSentinel, 1);
  EXPECT_EQ(qvdevGetMemoryUsage(&usage, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_TRUE(untouched(usage, kSentinel));
  qvdevMemoryUsageV2_t v2;
  std::memset(&v2, kSentinel, sizeof(v2));
  EXPECT_EQ(qvdevGetMemoryUsageV2(&v2, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_TRUE(untouched(v2, kSentinel));
  auto os = filledWith<qvdevArmOsMemoryUsage_t>(kSentinel, 1);
  EXPECT_EQ(qvdevGetArmOsMemoryUsage(&os, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_TRUE(untouched(os, kSentinel));
  auto fast = filledWith<qvdevFastAlloc_t>(kSentinel, 1);
  EXPECT_EQ(qvdevGetFastAlloc(&fast, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_TRUE(untouched(fast, kSentinel));
}

// ---- What goes out ---------------------------------------------------------------------------

struct WireCase {
  // Describes the request a query should send: the version in its head, the kind asked for, the
  // channel room offered and whether a list pointer goes with it. V2 offers no room and no list.
  const char *what;
  int (*call)(int dev, uint32_t version);
  bool head_is_callers;  // else 6
  uint8_t kind;
  uint64_t room;
  bool list;
};

const WireCase kWire[] = {
    {"memory usage", versioned<qvdevMemoryUsage_t, qvdevGetMemoryUsage>, true, 1, 4, true},
    {"memory usage V2", usageV2, false, 1, 0, false},
    {"OS memory", versioned<qvdevArmOsMemoryUsage_t, qvdevGetArmOsMemoryUsage>, true, 0, 4, true},
    {"fast alloc", versioned<qvdevFastAlloc_t, qvdevGetFastAlloc>, true, 1, 4, true},
};

TEST_F(Memory, EachQueryAsksForItsKindWithTheListItOffers) {
  memory();
  start();
  for (const WireCase &c : kWire) {
    SCOPED_TRACE(c.what);
    host.clear_log();
    // Version 3 differs from the fixed 6, so the head shows whether the caller's version was
    // passed on.
    ASSERT_EQ(c.call(1, 3), QVDEV_SUCCESS);
    const std::vector<qvsim::LogEntry> log = host.log();
    // Must be an ASSERT: it establishes that the memory request follows the feature check, which
    // the access to log[1] relies on.
    ASSERT_TRUE(featureCheckThen(log, qvsim::kGetMemoryInfo, c.head_is_callers ? 3 : 6, 1));
    const qvsim::LogEntry &sent = log[1];
    EXPECT_EQ(sent.offered, 120u);
    EXPECT_EQ(sent.sent_at<uint8_t>(qvsim::kMemKind), c.kind);
    EXPECT_EQ(sent.sent_at<uint64_t>(qvsim::kMemChannelCount), c.room);
    EXPECT_EQ(sent.sent_at<uint64_t>(qvsim::kMemChannelList) != 0, c.list);
    // Samples fields the driver is meant to fill. Zeros here mean that no stale stack contents go
    // out with the request.
    for (size_t at : {qvsim::kMemPhyTotal, qvsim::kMemOsTotal, qvsim::kMemExt2}) {
      EXPECT_EQ(sent.sent_at<uint64_t>(at), 0u) << "sent zeroed, offset " << at;
    }
  }
}

struct GateCase {
  const char *what;
  int dev;
  bool feature_on;
  // Requests expected in order. An empty list means that the query refused before sending
  // anything, and a lone support-table request that it stopped at the feature check.
  std::vector<uint32_t> usage_sends;  // the device-memory queries
  std::vector<uint32_t> os_sends;
  std::vector<uint32_t> fast_sends;
  int os_result;
  int fast_result;
};

TEST_F(Memory, GatesComeInEachQuerysOrder) {
  // Only device 0 loses the feature, so device 1 and its instance pass that check and reach the
  // later gates.
  cards.card(0).unsupported(kFeatureMemory);
  memory();
  start();
  using qvsim::kGetMemoryInfo;
  using qvsim::kGetSupportTable;
  const GateCase kGates[] = {
      {"feature off", 0, false, {kGetSupportTable}, {kGetSupportTable}, {kGetSupportTable}, 10, 10},
      // An instance is asked for by its own handle, refused by the OS query after the
      // feature check and by the fast-alloc query before it.
      {"instance", kInstance, true, {kGetSupportTable, kGetMemoryInfo}, {kGetSupportTable}, {}, 10, 10},
      {"device",
       1,
       true,
       {kGetSupportTable, kGetMemoryInfo},
       {kGetSupportTable, kGetMemoryInfo},
       {kGetSupportTable, kGetMemoryInfo},
       0,
       0},
  };
  for (const GateCase &c : kGates) {
    SCOPED_TRACE(c.what);
    const int usage_result = c.feature_on ? QVDEV_SUCCESS : QVDEV_ERROR_NOT_SUPPORTED;
    for (const Query &q : kQueries) {
      SCOPED_TRACE(q.what);
      // Cleared for every query, so the log holds the requests of this one call and none from
      // start-up or the query before.
      host.clear_log();
      int result;
      if (q.inline_errnos) {
        result = q.call(c.dev, 1);
        EXPECT_EQ(result, usage_result);
        EXPECT_EQ(numbersSent(), c.usage_sends);
      } else {
        result = q.call(c.dev, 1);
        const bool fast = std::string(q.what) == "fast alloc";
        EXPECT_EQ(result, fast ? c.fast_result : c.os_result);
        EXPECT_EQ(numbersSent(), fast ? c.fast_sends : c.os_sends);
      }
      if (c.feature_on && q.inline_errnos) {
        // The last request is the memory one, and it carries the caller's own handle: for the
        // instance that is 0x101, not the number of its parent device.
        EXPECT_EQ(host.log().back().handle, static_cast<uint16_t>(c.dev));
      }
    }
  }
}

}  // namespace
}  // namespace memory_test
