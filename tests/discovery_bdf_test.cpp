// Discovery by bus address, the rule that runs when the driver cannot list its
// devices by unique id: hosts and their device maps, where the driver count comes
// from, its failures, and a probe that runs out of answering ids.
#include <cerrno>
#include <string>
#include <vector>

#include "discovery_fixture.h"
#include "qvdev.h"

namespace discovery_test {
namespace {

using qvsim::Card;
using qvsim::Cards;
using qvsim::SupportTable;

const std::string kDev0 = Cards::device_node(0);
const std::string kDev1 = Cards::device_node(1);

class BusAddressTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    failDriverInfo();
  }
};

struct HostCase {
  const char *name;
  void (*build)(Cards &);
  std::vector<MapEntry> map;
  int count;
};

void PrintTo(const HostCase &c, std::ostream *os) { *os << c.name; }

const HostCase kHosts[] = {
    {"two cards",
     [](Cards &c) {
       c.add(Card::type(20));
       c.add(Card::type(20));
     },
     {{0, 0, kDev0}, {1, 1, kDev1}},
     2},
    {"virtual functions 1 and 3 of the first card",
     [](Cards &c) {
       c.add(Card::type(20).vfs(0x05));
       c.add(Card::type(20));
     },
     {{0, 0, kDev0}, {1, 1, kDev1}, {256, 256, kDev0}, {768, 768, kDev0}},
     2},
    {"a card of type 25 owns every node",
     [](Cards &c) {
       c.add(Card::type(25));
       c.add(Card::type(20));
     },
     {{0, 0, kDev0}, {1, 0, kDev1}, {2, 1, kDev1}},
     3},
    {"node paths in byte-wise order",
     [](Cards &c) {
       c.add(Card::type(25).number(2));
       c.add(Card::type(20).number(10));
     },
     {{0, 2, Cards::device_node(10)}, {1, 2, Cards::device_node(2)}, {2, 10, Cards::device_node(10)}},
     3},
    {"a device reached through its capability node",
     [](Cards &c) { c.add(Card::type(20).without_node().cap_node()); },
     {{0, 0, Cards::cap_node_of(0)}},
     1},
    // Their capability nodes report the card's address, yet are not the card's: the
    // card and its virtual function get the card's node alone.
    {"a card with partition instances",
     [](Cards &c) {
       c.add(Card::type(26).with_instances(2).vfs(0x01));
       c.add(Card::type(20));
     },
     {{0, 0, kDev0}, {1, 1, kDev1}, {256, 256, kDev0}},
     2},
    {"a card reached through its capability node beside its instance's",
     [](Cards &c) { c.add(Card::type(26).without_node().cap_node().with_instances(1)); },
     {{0, 0, Cards::cap_node_of(0)}},
     1},
    {"a card of type 25 owns its instance's node too",
     [](Cards &c) {
       c.add(Card::type(25).with_instances(1));
       c.add(Card::type(20));
     },
     {{0, 0, kDev0}, {1, 0, kDev1}, {2, 0, Cards::instance_node(0, 1)}, {3, 1, kDev1}},
     4},
    {"a node that reports another address",
     [](Cards &c) {
       c.add(Card::type(20).node_reports(0x99, 0, 0));
       c.add(Card::type(20));
     },
     {{0, 1, kDev1}},
     1},
    {"a node that is no character device",
     [](Cards &c) {
       c.add(Card::type(20).node_kind(S_IFREG));
       c.add(Card::type(20));
     },
     {{0, 1, kDev1}},
     1},
    // Each of the two probed ids meets the node that cannot be opened; the device in
    // exclusive mode is still one device.
    {"a device in exclusive mode is added once",
     [](Cards &c) {
       c.add(Card::type(20).node_unopenable().exclusive_mode("1\n1\n"));
       c.add(Card::type(20));
     },
     {{0, 0, ""}, {1, 1, kDev1}},
     2},
    // Two devices numbered 0 and 2: the one in exclusive mode stands above the driver's
    // count, and the number between them names no card.
    {"a device in exclusive mode past a gap in the numbering",
     [](Cards &c) {
       c.add(Card::type(20));
       c.add(Card::type(20).number(2).node_unopenable().exclusive_mode("1\n"));
     },
     {{0, 0, kDev0}, {1, 2, ""}},
     2},
};

class BusAddressHosts : public BusAddressTest, public testing::WithParamInterface<HostCase> {};

TEST_P(BusAddressHosts, PublishTheExpectedMap) {
  const HostCase &c = GetParam();
  c.build(cards);
  EXPECT_EQ(discover(), 0);
  EXPECT_EQ(published(), c.map);
  EXPECT_EQ(userCardCount(), c.count);
}

INSTANTIATE_TEST_SUITE_P(Discovery, BusAddressHosts, testing::ValuesIn(kHosts),
                         [](const testing::TestParamInfo<HostCase> &info) { return caseName(info.param.name); });

// A capability node the driver does not answer for (an instance that has just gone,
// or a driver without the device-info request) goes to no card that a device node
// matched; it still stands in for a card without one.
TEST_F(BusAddressTest, UnansweredCapabilityNodeStandsInOnlyForAMissingDeviceNode) {
  constexpr uint32_t kGone = 0x12300001;
  cards.add(Card::type(26).instance(qvsim::Instance::id(1).unique_id(kGone)));
  cards.add(Card::type(20).without_node().cap_node());
  // The device-info request carries the unique id it asks for at offset 32.
  host.fault(qvsim::kControlNode, qvsim::kGetDeviceInfo, qvsim::Fault::error(ENODEV).where(32, kGone).always());
  EXPECT_EQ(discover(), 0);
  EXPECT_EQ(published(), (std::vector<MapEntry>{{0, 0, kDev0}, {1, 1, Cards::cap_node_of(1)}}));

  host.fault(qvsim::kControlNode, qvsim::kGetDeviceInfo, qvsim::Fault::error(ENOTTY).always());
  EXPECT_EQ(discover(), 0);
  EXPECT_EQ(published(), (std::vector<MapEntry>{{0, 0, kDev0}, {1, 1, Cards::cap_node_of(1)}}));
  EXPECT_EQ(userCardCount(), 2);
}

TEST_F(BusAddressTest, EachIdIsProbedOnce) {
  cards.add(Card::type(20).vfs(0x05));
  cards.add(Card::type(20));
  ASSERT_EQ(discover(), 0);
  EXPECT_EQ(sent(qvsim::kGetVmInfo, 0), 1u);
  EXPECT_EQ(sent(qvsim::kGetVmInfo), 2u);
}

struct CountCase {
  const char *name;
  SupportTable table;
  uint32_t t20_count;
  qvsim::Result t20_result;
  uint32_t legacy_count;
  bool legacy_sent;
  int result;
};

const CountCase kCounts[] = {
    {"card-count feature supported", SupportTable(), 2, qvsim::Result::ok(), 0, false, 0},
    {"feature entry beyond the entries filled", SupportTable().reported_count(46), 2, qvsim::Result::ok(), 0, true,
     QVDEV_ERROR_NO_DEVICES},
    {"feature unsupported", SupportTable().unsupported(46), 2, qvsim::Result::ok(), 0, true, QVDEV_ERROR_NO_DEVICES},
    {"feature unsupported, legacy count", SupportTable().unsupported(46), 0, qvsim::Result::ok(), 2, true, 0},
    {"card-count request answers a driver code", SupportTable(), 2, qvsim::Result::code(3), 0, true,
     QVDEV_ERROR_NO_DEVICES},
    // A count that reads as -1 is still a count: nothing is probed, nothing failed.
    {"driver count of all ones", SupportTable(), 0xFFFFFFFF, qvsim::Result::ok(), 0, false, QVDEV_ERROR_NO_DEVICES},
};

TEST_F(BusAddressTest, DriverCountComesFromTheRequestTheTableAllows) {
  cards.add(Card::type(20));
  cards.add(Card::type(20));
  for (const CountCase &c : kCounts) {
    SCOPED_TRACE(c.name);
    cards.card(0).support(c.table);
    cards.t20_card_count(c.t20_count).t20_card_count_result(c.t20_result).card_count(c.legacy_count);
    host.clear_log();
    releaseMap();
    EXPECT_EQ(discover(), c.result);
    EXPECT_EQ(sent(qvsim::kGetCardCount) > 0, c.legacy_sent);
    EXPECT_EQ(published().size(), c.result == 0 ? 2u : 0u);
  }
}

TEST_F(BusAddressTest, FailuresEndTheRule) {
  cards.add(Card::type(20));
  cards.add(Card::type(20));
  cards.card(0).support(SupportTable().fails());
  EXPECT_EQ(discover(), QVDEV_ERROR_UNKNOWN) << "feature table";

  cards.card(0).support(SupportTable().unsupported(46));
  host.fault(qvsim::kControlNode, qvsim::kGetCardCount, qvsim::Fault::error(EIO));
  EXPECT_EQ(discover(), QVDEV_ERROR_UNKNOWN) << "card count";

  EXPECT_EQ(discoverWithoutControlNode(), QVDEV_ERROR_NO_DEVICES) << "no control node";
  EXPECT_TRUE(published().empty());
}

TEST_F(BusAddressTest, FailedFallbackKeepsWhatTheRuleAdded) {
  cards.add(Card::type(20));
  cards.add(Card::type(20).node_unopenable().without_exclusive_mode_file());
  EXPECT_EQ(discover(), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(published(), (std::vector<MapEntry>{{0, 0, kDev0}}));
  EXPECT_EQ(userCardCount(), 1);
}

TEST_F(BusAddressTest, FailedConstructionEndsTheRule) {
  cards.add(Card::type(20));
  cards.add(Card::type(20));
  // Handle 1: the pairing asks for its address on both nodes, then builds it.
  host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EIO).nth(3).handle(1));
  EXPECT_EQ(discover(), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(published(), (std::vector<MapEntry>{{0, 0, kDev0}}));
  EXPECT_EQ(userCardCount(), 1);
}

// A virtual function whose construction fails has gone since its probe: it is left
// out alone, and the rule goes on with the rest under their handles.
TEST_F(BusAddressTest, FailedConstructionOfAVirtualFunctionLeavesItOut) {
  cards.add(Card::type(20).vfs(0x05));
  cards.add(Card::type(20));
  // Function 1 (id 256): the pairing asks for its address, builds it, asks again.
  host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(ENODEV).nth(2).handle(256));
  EXPECT_EQ(discover(), 0);
  EXPECT_EQ(published(), (std::vector<MapEntry>{{0, 0, kDev0}, {1, 1, kDev1}, {768, 768, kDev0}}));
  EXPECT_EQ(userCardCount(), 2);
}

TEST_F(BusAddressTest, ProbeEndsAfterTheLastDeviceNumber) {
  cards.add(Card::type(20));
  cards.add(Card::type(20));
  for (uint32_t claimed : {3u, 200u}) {
    SCOPED_TRACE(claimed);
    cards.t20_card_count(claimed);
    host.clear_log();
    EXPECT_EQ(discover(), 0);
    EXPECT_EQ(sent(qvsim::kGetVmInfo), 256u);
    EXPECT_EQ(published(), (std::vector<MapEntry>{{0, 0, kDev0}, {1, 1, kDev1}}));
  }
}

}  // namespace
}  // namespace discovery_test
