// The driver's link counters over the length it filled and the record version,
// and the counter reset.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "link_fixture.h"

namespace link_test {
using namespace test_support;
namespace {

// Fixture for the counter query and the counter reset. It reads the simulated port's own words, so
// a test compares the record with what the driver holds instead of with fixed numbers.
class LinkCounters : public LinkTest {
 protected:
  // The driver's u64 at reply offset `at`.
  uint64_t slot(uint32_t at) { return link().port(0, kPort).counters[(at - qvsim::kLinkCountersFirst) / 8]; }
  static constexpr uint32_t kPort = 2;
};

// What the call should do to the four ext_counter words: leave the sentinel, write zeros, or copy
// the first two or all four from the driver.
enum class Ext { Untouched, Zero, FirstPair, All };

struct CounterCase {
  uint32_t filled;
  uint32_t version;
  bool error_packets;  // the three counters from +120 from the driver, else 0
  Ext ext;
};

// The lengths sit on both sides of each limit, because a group is taken only when the reply holds
// all of it: 120 + 24 = 144, 144 + 16 = 160 and 160 + 16 = 176. At 143 the three counters from
// +120 are therefore still 0. The rows of version 5 and 1 at 176 show that the version, not only
// the length, decides on ext_counter.
constexpr CounterCase kCounters[] = {
    {112, 6, false, Ext::Zero},     {143, 6, false, Ext::Zero},      {144, 6, true, Ext::Zero},
    {159, 6, true, Ext::Zero},      {160, 6, true, Ext::FirstPair},  {175, 6, true, Ext::FirstPair},
    {176, 6, true, Ext::All},       {112, 5, false, Ext::Untouched}, {176, 5, true, Ext::Untouched},
    {176, 1, true, Ext::Untouched}, {0, 6, false, Ext::Zero},
};

TEST_F(LinkCounters, NewerCountersOnlyAsFarAsFilledAndTheNewestForVersion6) {
  startWith(20);
  for (const CounterCase &c : kCounters) {
    SCOPED_TRACE("filled " + std::to_string(c.filled) + " version " + std::to_string(c.version));
    link().filled(0, qvsim::kGetLinkCounters, c.filled);
    // The sentinel fill is what tells a counter written as 0 from one that was not written.
    auto info = sentinelRecord<qvdevPXULinkCounter_t>(c.version);
    ASSERT_EQ(qvdevGetPXULinkCounter(&info, 0, kPort), QVDEV_SUCCESS);
    const uint64_t base[] = {info.cntr_rd_byte, info.cntr_rd_pkg, info.cntr_wr_byte, info.cntr_wr_pkg,
                             info.err_rpy,      info.err_ftl,     info.err_ecc_dbe,  info.err_crc24,
                             info.err_crc32,    info.err_corr,    info.err_uncorr};
    // Eleven counters at reply offsets 24 to 104, so the order of the array above must follow the
    // reply. They are expected even when the driver filled 0 bytes.
    for (uint32_t i = 0; i < std::size(base); ++i) EXPECT_EQ(base[i], slot(24 + 8 * i)) << "counter " << i;
    EXPECT_TRUE(untouchedBytes(info, 4, 8)) << "padding";
    EXPECT_EQ(info.err_rd_err_pkg, c.error_packets ? slot(120) : 0u);
    EXPECT_EQ(info.err_wr_err_pkg, c.error_packets ? slot(128) : 0u);
    EXPECT_EQ(info.err_smmu, c.error_packets ? slot(136) : 0u);
    switch (c.ext) {
      // This 120 is an offset in the record, while slot(120) is an offset in the reply; the
      // reply's extra word at +112 shifts the two apart.
      case Ext::Untouched: EXPECT_TRUE(untouchedBytes(info, 120, sizeof(info))); break;
      case Ext::Zero:
        for (uint64_t v : info.ext_counter) EXPECT_EQ(v, 0u);
        break;
      case Ext::FirstPair:
        EXPECT_EQ(info.ext_counter[0], slot(144));
        EXPECT_EQ(info.ext_counter[1], slot(152));
        EXPECT_EQ(info.ext_counter[2], 0u);
        EXPECT_EQ(info.ext_counter[3], 0u);
        break;
      case Ext::All:
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(info.ext_counter[i], slot(144 + 8 * i));
        break;
    }
    // The driver's word at +112 has no place in the record.
    const uint64_t hidden = slot(112);
    const auto *words = reinterpret_cast<const uint64_t *>(&info);
    // Word 0 is skipped, as it holds the version and the padding.
    for (size_t i = 1; i < sizeof(info) / 8; ++i) EXPECT_NE(words[i], hidden) << "record word " << i;
  }
}

TEST_F(LinkCounters, FailedRequestLeavesTheRecord) {
  startWith(26);
  host.fault(qvsim::kControlNode, qvsim::kGetLinkCounters, qvsim::Fault::error(EACCES));
  auto info = sentinelRecord<qvdevPXULinkCounter_t>(6);
  EXPECT_EQ(qvdevGetPXULinkCounter(&info, 0, 0), QVDEV_ERROR_NO_PERMISSION);
  // The check starts at byte 4, since the caller's version fills the first four.
  EXPECT_TRUE(untouchedBytes(info, 4, sizeof(info)));
}

TEST_F(LinkCounters, ResetSendsPortAndSelectorUpTo15) {
  startWith(26);
  // 0 and 15 are the two ends of the accepted range.
  for (uint32_t selector : {0u, 15u}) {
    qvdevResetPXULinkCounter_t reset{};
    reset.version = 4;
    reset.selector = selector;
    EXPECT_EQ(qvdevResetPXULinkCounter(&reset, 0, 5), QVDEV_SUCCESS);
  }
  EXPECT_EQ(link().port(0, 5).resets, (std::vector<uint32_t>{0, 15}));
  const auto asked = sent(qvsim::kResetLinkCounters);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].version, 4u);
  EXPECT_EQ(asked[0].offered, 24u);

  // 16 is the first selector refused; all ones would pass as -1 if the limit were compared as
  // signed.
  for (uint32_t selector : {16u, 0xFFFFFFFFu}) {
    host.clear_log();
    qvdevResetPXULinkCounter_t reset{};
    reset.version = 6;
    reset.selector = selector;
    EXPECT_EQ(qvdevResetPXULinkCounter(&reset, 0, 5), QVDEV_ERROR_INVALID_ARGUMENT) << selector;
    EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(sent(qvsim::kResetLinkCounters).empty());
  }
}

// The selector test follows the gates: a port beyond the type answers 11 first.
TEST_F(LinkCounters, ResetChecksThePortBeforeTheSelector) {
  startWith(24);
  qvdevResetPXULinkCounter_t reset{};
  reset.version = 6;
  reset.selector = 99;
  // Type 24 has ports 0 to 3, so port 4 is the first beyond it. The selector 99 is bad too, and
  // the result shows which check ran first.
  EXPECT_EQ(qvdevResetPXULinkCounter(&reset, 0, 4), QVDEV_ERROR_INVALID_LINK);
  // Now the port is good and the feature is off: the feature check also comes before the selector.
  cards.card(0).unsupported(kFeatureLinkReset);
  EXPECT_EQ(qvdevResetPXULinkCounter(&reset, 0, 0), QVDEV_ERROR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace link_test
