// Discovery by unique id: hosts and the device maps they give, the sub-device id
// layouts, the failures that change the result, and counts beyond the buffers.
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "discovery_fixture.h"
#include "qvdev.h"

namespace discovery_test {
namespace {

using qvsim::Card;
using qvsim::Cards;
using qvsim::Instance;

// These two paths are used while kHosts below is being filled, so they must stay above it: globals
// of one source file are initialised in the order they are written.
const std::string kDev0 = Cards::device_node(0);
const std::string kDev1 = Cards::device_node(1);

// One simulated host and what discovery must make of it. The result, the map and the card count
// are separate expectations, because a change can upset one and leave the others right.
struct HostCase {
  const char *name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; a row describes
  // its host through the Cards argument alone.
  void (*build)(Cards &);
  int result;
  // An entry holds the user id, the driver's own handle and the node path. The comparison is
  // between vectors, so the order of the entries counts: cards first, then instances by rising
  // user id.
  std::vector<MapEntry> map;
  // Counts cards without their instances: two cards with one instance each give four map entries
  // but a count of 2.
  int count;
};

// GoogleTest finds this overload by the argument's type and prints the row's name when a case
// fails, in place of the raw bytes of the struct.
void PrintTo(const HostCase &c, std::ostream *os) { *os << c.name; }

const HostCase kHosts[] = {
    {"one card", [](Cards &c) { c.add(Card::type(20)); }, 0, {{0, 0, kDev0}}, 1},
    {"two cards with one instance each",
     [](Cards &c) {
       // An instance's id is 256 times the instance number plus its card: instance 1 gives 256 on
       // card 0 and 257 on card 1.
       c.add(Card::type(20).with_instances(1));
       c.add(Card::type(26).with_instances(1));
     },
     0,
     {{0, 0, kDev0}, {1, 1, kDev1}, {256, 256, Cards::instance_node(0, 1)}, {257, 257, Cards::instance_node(1, 1)}},
     2},
    {"device numbers 2 and 5 become user ids 0 and 1",
     [](Cards &c) {
       // The two id columns part here. User ids are handed out without gaps as 0 and 1, while the
       // second column and the node path keep the driver's numbers 2 and 5.
       c.add(Card::type(20).number(2));
       c.add(Card::type(20).number(5));
     },
     0,
     {{0, 2, Cards::device_node(2)}, {1, 5, Cards::device_node(5)}},
     2},
    {"instance ids 1 and 2 of the first card",
     [](Cards &c) {
       // Instances 1 and 2 of card 0 give 1 * 256 + 0 = 256 and 2 * 256 + 0 = 512. There is no
       // 257, since card 1 has no instance.
       c.add(Card::type(26).with_instances(2));
       c.add(Card::type(20));
     },
     0,
     {{0, 0, kDev0}, {1, 1, kDev1}, {256, 256, Cards::instance_node(0, 1)}, {512, 512, Cards::instance_node(0, 2)}},
     2},
    {"a device without a node in state 0 is published without a node",
     [](Cards &c) {
       // In state 0 the missing node does not cost the card its place: it keeps user id 0 with an
       // empty path, and the next card stays at 1.
       c.add(Card::type(20).without_node().state(0));
       c.add(Card::type(20));
     },
     0,
     {{0, 0, ""}, {1, 1, kDev1}},
     2},
    {"a device without a node in state 1 is left out",
     [](Cards &c) {
       // A card that is left out uses up no user id, so the second card moves to user id 0 while
       // its driver handle stays 1.
       c.add(Card::type(20).without_node().state(1));
       c.add(Card::type(20));
     },
     0,
     {{0, 1, kDev1}},
     1},
    {"no device reachable gives no devices",
     [](Cards &c) { c.add(Card::type(20).without_node().state(1)); },
     QVDEV_ERROR_NO_DEVICES,
     {},
     0},
    {"a node of mode 0640 is used",
     [](Cards &c) { c.add(Card::type(20).node_mode(0640).state(1)); },
     0,
     {{0, 0, kDev0}},
     1},
    {"a node of mode 0440 is skipped",
     [](Cards &c) {
       // State 1 is what makes the refused node visible in the map: in state 0 a card without a
       // node would still get an entry, with an empty path. Mode 0440 lacks the owner's write bit,
       // which 0640 has.
       c.add(Card::type(20).node_mode(0440).state(1));
       c.add(Card::type(20));
     },
     0,
     {{0, 1, kDev1}},
     1},
    {"a node of mode 0200 is skipped",
     [](Cards &c) {
       // The opposite half of the previous row: the owner may write but not read. Together the two
       // rows show that both permissions are asked for.
       c.add(Card::type(20).node_mode(0200).state(1));
       c.add(Card::type(20));
     },
     0,
     {{0, 1, kDev1}},
     1},
    {"a regular file is no node",
     [](Cards &c) {
       // The path exists here but is an ordinary file, so a check for mere existence would wrongly
       // publish card 0.
       c.add(Card::type(20).node_kind(S_IFREG).state(1));
       c.add(Card::type(20));
     },
     0,
     {{0, 1, kDev1}},
     1},
    {"an instance without a node in state 0",
     [](Cards &c) { c.add(Card::type(26).instance(Instance::id(1).without_node().state(0))); },
     0,
     {{0, 0, kDev0}, {256, 256, ""}},
     1},
    {"an instance without a node in state 1",
     [](Cards &c) { c.add(Card::type(26).instance(Instance::id(1).without_node().state(1))); },
     0,
     {{0, 0, kDev0}},
     1},
    {"a device reached through its capability node",
     [](Cards &c) { c.add(Card::type(20).without_node().cap_node().state(1)); },
     0,
     {{0, 0, Cards::cap_node_of(0)}},
     1},
    {"a device node goes before a capability node of the same id",
     [](Cards &c) { c.add(Card::type(20).cap_node()); },
     0,
     {{0, 0, kDev0}},
     1},
};

class UniqueIdHosts : public DiscoveryTest, public testing::WithParamInterface<HostCase> {};

TEST_P(UniqueIdHosts, PublishTheExpectedMap) {
  const HostCase &c = GetParam();
  // The host has to be complete before discover() runs, since the expectations below describe a
  // single discovery from a fresh fixture.
  c.build(cards);
  EXPECT_EQ(discover(), c.result);
  EXPECT_EQ(published(), c.map);
  EXPECT_EQ(userCardCount(), c.count);
  // The unique-id rule decided: the bus-address rule never probed.
  EXPECT_EQ(sent(qvsim::kGetVmInfo), 0u);
}

// GoogleTest accepts only letters, digits and underscores in a test name, so the sentences used as
// row names pass through caseName first. Two rows must not end up with the same name.
INSTANTIATE_TEST_SUITE_P(Discovery, UniqueIdHosts, testing::ValuesIn(kHosts),
                         [](const testing::TestParamInfo<HostCase> &info) { return caseName(info.param.name); });

// Card-info requests are counted per handle as a measure of how often an object is built. The rows
// of kFailures pick a construction by its position in this sequence, up to the 4th for a card and
// the 3rd for an instance, so a change in these totals means those rows must be renumbered too.
TEST_F(DiscoveryTest, EachDeviceIsBuiltFourTimesAndEachInstanceThree) {
  cards.add(Card::type(20).with_instances(1));
  cards.add(Card::type(20).with_instances(1));
  ASSERT_EQ(discover(), 0);
  for (uint16_t device : {0, 1}) EXPECT_EQ(sent(qvsim::kGetCardInfo, device), 4u) << device;
  for (uint16_t instance : {256, 257}) EXPECT_EQ(sent(qvsim::kGetCardInfo, instance), 3u) << instance;
}

// An instance is keyed by its device's number, as the device is, wherever the device
// stands in the driver's list: a gap in the numbering leaves it under its own card.
TEST_F(DiscoveryTest, InstanceOfDeviceNumberedApartFromItsPositionStandsUnderIt) {
  cards.add(Card::type(26).number(2).with_instances(1));
  EXPECT_EQ(discover(), 0);
  EXPECT_EQ(sent(qvsim::kGetVmInfo), 0u);
  // The two id columns use different card numbers in their low byte: 256 is 1 * 256 + user id 0,
  // and 0x102 is 1 * 256 + driver number 2.
  EXPECT_EQ(published(),
            (std::vector<MapEntry>{{0, 2, Cards::device_node(2)}, {256, 0x102, Cards::instance_node(2, 1)}}));
  EXPECT_EQ(userCardCount(), 1);
}

// An instance whose own device-info request fails (it went after its card's
// listing) is left out of that discovery alone: the rest keep their entries and
// handles, and the next discovery lists it again.
TEST_F(DiscoveryTest, InstanceWhoseRequestFailsIsLeftOutOfThatDiscoveryAlone) {
  // A known unique id lets the fault below pick out this one instance among the device-info
  // requests, whatever their order.
  constexpr uint32_t kGoing = 0x12300001;
  cards.add(Card::type(26).instance(Instance::id(1).unique_id(kGoing)).instance(Instance::id(2)));
  cards.add(Card::type(26).with_instances(1));
  // The device-info request carries the unique id it asks for at offset 32.
  host.fault(qvsim::kControlNode, qvsim::kGetDeviceInfo, qvsim::Fault::error(ENODEV).where(32, kGoing));
  // The gap is not closed: instance 2 of card 0 stays at 512 although 256 is missing, so handles
  // already given out for the others keep their meaning.
  const std::vector<MapEntry> rest = {
      {0, 0, kDev0}, {1, 1, kDev1}, {257, 257, Cards::instance_node(1, 1)}, {512, 512, Cards::instance_node(0, 2)}};
  EXPECT_EQ(discover(), 0);
  EXPECT_EQ(published(), rest);
  EXPECT_EQ(userCardCount(), 2);
  EXPECT_EQ(sent(qvsim::kGetVmInfo), 0u) << "no fallback to the bus-address rule";

  // Nothing is reset between the two calls. The fault has been used up by the first discovery, so
  // the same request now succeeds.
  EXPECT_EQ(discover(), 0);
  std::vector<MapEntry> all = rest;
  // Position 2 is just behind the two cards, where 256 belongs in the order of user ids; elsewhere
  // the vectors would differ although they hold the same entries.
  all.insert(all.begin() + 2, {256, 256, Cards::instance_node(0, 1)});
  EXPECT_EQ(published(), all);
}

TEST_F(DiscoveryTest, RediscoveryReplacesTheMapAsAWhole) {
  cards.add(Card::type(20));
  cards.add(Card::type(20).with_instances(1));
  ASSERT_EQ(discover(), 0);
  ASSERT_EQ(published().size(), 3u);
  // Both steps are needed to make card 0 vanish. With its node removed but state 0 it would still
  // be published, with an empty path and user id 0.
  cards.card(0).state(1);
  host.remove(Cards::device_node(0));
  ASSERT_EQ(discover(), 0);
  // The second card is user id 0 now, and so is its instance's device byte.
  EXPECT_EQ(published(), (std::vector<MapEntry>{{0, 1, kDev1}, {256, 257, Cards::instance_node(1, 1)}}));
  EXPECT_EQ(userCardCount(), 1);
}

struct VersionCase {
  uint32_t major, minor, build;
  bool array;  // the sub-device ids come from the separate array
};

// The rows sit on both sides of the limit: build 23 of 5.10 still uses the inline list and build
// 24 the array. 4.11.0 and 5.9.30 are lower versions and yet use the array, so a simple "older
// than 5.10.24" comparison would fail here.
constexpr VersionCase kVersions[] = {
    {5, 10, 23, false}, {5, 10, 0, false}, {5, 10, 24, true}, {5, 11, 0, true},
    {6, 0, 0, true},    {4, 11, 0, true},  {5, 9, 30, true},
};

TEST_F(DiscoveryTest, DriverVersionChoosesWhereSubDeviceIdsAreRead) {
  cards.add(Card::type(26).with_instances(2));
  using qvsim::SubIdLayout;
  for (const VersionCase &v : kVersions) {
    SCOPED_TRACE(testing::Message() << v.major << "." << v.minor << "." << v.build);
    // The same cards serve all rows, so the version and the layout are set anew in each round
    // before the first discovery.
    cards.driver_version(v.major, v.minor, v.build);
    cards.sub_id_layout(v.array ? SubIdLayout::array : SubIdLayout::inline_list);
    EXPECT_EQ(discover(), 0);
    // Three entries are the card and its two instances.
    EXPECT_EQ(published().size(), 3u) << "the instances are found where the driver put them";
    // Ids read from the other place are 0, which the driver does not know: the
    // instances are left out and the card stays.
    cards.sub_id_layout(v.array ? SubIdLayout::inline_list : SubIdLayout::array);
    // Without this the request count below would also take in the discovery that has just
    // succeeded, and would not speak for the second one alone.
    host.clear_log();
    EXPECT_EQ(discover(), 0);
    EXPECT_EQ(sent(qvsim::kGetVmInfo), 0u);
    EXPECT_EQ(published(), (std::vector<MapEntry>{{0, 0, kDev0}}));
  }
}

// After a fallback, each card is paired with its own node only (not with the first
// card's instance's capability node, which carries the same address): two devices.
// An instance's failed request or construction leaves the instance out and discovery
// goes on; a device's failed construction hands over to the bus-address rule or ends
// discovery.
struct FailureCase {
  const char *name;
  void (*arrange)(qvsim::Host &, Cards &);
  int result;
  // Judged by whether a kGetVmInfo request was sent, which the unique-id rule does not do.
  bool bus_address_rule;  // whether discovery fell back to it
  // The size of the map after the call, also when the call failed. The renumbering row leaves 3
  // entries with a count of 0, the final construction row 1 entry with a count of 2.
  size_t entries;
  int count;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

const FailureCase kFailures[] = {
    {"driver info fails",
     [](qvsim::Host &h, Cards &) { h.fault(qvsim::kControlNode, qvsim::kGetDriverInfo, qvsim::Fault::error(EIO)); }, 0,
     true, 2, 2},
    {"driver reports -1 devices", [](qvsim::Host &, Cards &c) { c.reported_count(-1); }, 0, true, 2, 2},
    {"device info fails",
     [](qvsim::Host &h, Cards &) {
       // Device-info requests go card 0, its instance, card 1. The 3rd is therefore a card's, and
       // its failure gives up the rule.
       h.fault(qvsim::kControlNode, qvsim::kGetDeviceInfo, qvsim::Fault::error(EIO).nth(3));
     },
     0, true, 2, 2},
    {"sub-device info fails",
     [](qvsim::Host &h, Cards &) {
       // The 2nd request in that order belongs to the instance of card 0, so just the instance is
       // lost and both cards stay.
       h.fault(qvsim::kControlNode, qvsim::kGetDeviceInfo, qvsim::Fault::error(EIO).nth(2));
     },
     0, false, 2, 2},
    {"driver reports no devices", [](qvsim::Host &, Cards &c) { c.reported_count(0); }, QVDEV_ERROR_NO_DEVICES, false,
     0, 0},
    {"the rule's own construction fails",
     [](qvsim::Host &h, Cards &) {
       // With a handle given, nth counts the requests for that handle. This is the first
       // construction of card 0, early enough for the bus-address rule to take over.
       h.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EIO).nth(1).handle(0));
     },
     0, true, 2, 2},
    {"the renumbering construction fails",
     [](qvsim::Host &h, Cards &) {
       // From the second construction of a card on there is no fallback: the failure is returned,
       // with the count still at 0.
       h.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EIO).nth(2).handle(1));
     },
     QVDEV_ERROR_UNKNOWN, false, 3, 0},
    {"the instance construction by the rule fails",
     [](qvsim::Host &h, Cards &) {
       h.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EIO).nth(1).handle(256));
     },
     0, false, 2, 2},
    {"the instance construction fails",
     [](qvsim::Host &h, Cards &) {
       h.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EIO).nth(2).handle(256));
     },
     0, false, 2, 2},
    {"the final instance construction fails",
     [](qvsim::Host &h, Cards &) {
       h.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EIO).nth(3).handle(256));
     },
     0, false, 2, 2},
    {"the final construction fails",
     [](qvsim::Host &h, Cards &) {
       // By the last construction the card count has already been set, which is why it reads 2
       // beside a single map entry.
       h.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EIO).nth(4).handle(1));
     },
     QVDEV_ERROR_UNKNOWN, false, 1, 2},
};

class UniqueIdFailures : public DiscoveryTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(UniqueIdFailures, ChangeTheResultAsTheRulesSay) {
  const FailureCase &c = GetParam();
  // An undisturbed discovery of this host gives 3 entries. A 2 without fallback thus means the
  // instance was dropped, and a 2 with fallback means the bus-address rule listed the two cards.
  cards.add(Card::type(20).with_instances(1));
  cards.add(Card::type(20));
  c.arrange(host, cards);
  EXPECT_EQ(discover(), c.result);
  EXPECT_EQ(sent(qvsim::kGetVmInfo) > 0, c.bus_address_rule);
  EXPECT_EQ(published().size(), c.entries);
  EXPECT_EQ(userCardCount(), c.count);
}

INSTANTIATE_TEST_SUITE_P(Discovery, UniqueIdFailures, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase> &info) { return caseName(info.param.name); });

// The type that counts is the one left after refinement. Card 4 starts as 29 but becomes 20 and is
// not marked, while card 3 starts as 20, becomes 32 and is.
TEST_F(DiscoveryTest, EdgeDevicesAreMarkedInUseOnEveryDiscovery) {
  cards.add(Card::type(25));
  cards.add(Card::type(20));
  cards.add(Card::type(28));                        // stored as 29
  cards.add(Card::type(20).model_name("PXV-F20"));  // refined to 32
  cards.add(Card::type(29).model_name("PXU-B30"));  // refined to 20
  ASSERT_EQ(discover(), 0);
  std::vector<std::pair<int, uint32_t>> marked;
  for (const qvsim::EdgeRequest &edge : cards.edge_requests()) marked.emplace_back(edge.handle, edge.value);
  const std::vector<std::pair<int, uint32_t>> once = {{0, 1}, {2, 1}, {3, 1}};
  EXPECT_EQ(marked, once);
  ASSERT_EQ(discover(), 0);
  // The simulated driver keeps its list of requests across discoveries, so the second run brings 3
  // more and makes 6.
  EXPECT_EQ(cards.edge_requests().size(), 2 * once.size());
}

// Marking comes after the map and the count are in place, so an error from discover() does not
// mean here that nothing was published.
TEST_F(DiscoveryTest, FailedEdgeRequestKeepsTheCompleteMap) {
  cards.add(Card::type(20));
  cards.add(Card::type(25));
  cards.add(Card::type(32));
  // Cards 1 and 2 are both of edge types, so a step that went on after the failure would send two
  // requests.
  cards.edge_in_use_result(qvsim::Result::fail(EIO));
  EXPECT_EQ(discover(), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(published().size(), 3u);
  EXPECT_EQ(userCardCount(), 3);
  EXPECT_EQ(cards.edge_requests().size(), 1u) << "the first failure ends the step";
}

struct ContainerCase {
  const char *name;
  void (*cgroup)(Cards &);
  uint32_t state;
  bool published;
};

// The first three rows share state 0 and differ in the cgroup alone, which shows that the
// container is what hides the card. An unreadable cgroup counts as being outside.
const ContainerCase kContainers[] = {
    {"docker, state 0", [](Cards &c) { c.inside_container(true); }, 0, false},
    {"kubepods, state 0", [](Cards &c) { c.inside_container(false); }, 0, false},
    {"outside, state 0", [](Cards &c) { c.outside_container(); }, 0, true},
    {"outside, state 1", [](Cards &c) { c.outside_container(); }, 1, false},
    {"cgroup unreadable, state 0", [](Cards &c) { c.cgroup_unreadable(); }, 0, true},
};

TEST_F(DiscoveryTest, DeviceWithoutNodeIsLeftOutInsideAContainer) {
  cards.add(Card::type(20));
  cards.add(Card::type(20).without_node());
  for (const ContainerCase &c : kContainers) {
    SCOPED_TRACE(c.name);
    c.cgroup(cards);
    // State and cgroup are both set in each round, because the cards are shared and the last row's
    // values would otherwise carry over.
    cards.card(1).state(c.state);
    ASSERT_EQ(discover(), 0);
    std::vector<MapEntry> expected = {{0, 0, kDev0}};
    if (c.published) expected.push_back({1, 1, ""});
    EXPECT_EQ(published(), expected);
  }
}

TEST_F(DiscoveryTest, ContainerCheckKeepsTheWorkingDirectory) {
  cards.add(Card::type(20));
  cards.add(Card::type(20).without_node().state(1));
  // The working directory belongs to the whole process, so it is saved here and put back at the
  // end for the tests that follow.
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  char gone[] = "/tmp/qvdev_cwd_XXXXXX";
  ASSERT_NE(mkdtemp(gone), nullptr);
  ASSERT_EQ(chdir(gone), 0);
  // Removing the directory while standing in it leaves the process without a path to its working
  // directory, and getcwd fails from then on.
  ASSERT_EQ(rmdir(gone), 0);
  char now[PATH_MAX];
  ASSERT_EQ(getcwd(now, sizeof(now)), nullptr) << "the working directory should be unreadable";

  EXPECT_EQ(discover(), 0);
  // Failure is the wanted answer: getcwd would succeed again if discovery had changed to some
  // existing directory and stayed there.
  EXPECT_EQ(getcwd(now, sizeof(now)), nullptr) << "discovery moved to " << now;
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(DiscoveryTest, DriverCountBeyondTheIdListReadsOnlyTheList) {
  for (int i = 0; i < 128; ++i) cards.add(Card::type(20));
  // The count is too large twice and negative once. Here -5 still leads to the 128 listed ids
  // being read, unlike the -1 in kFailures, which brings the fallback.
  for (int32_t reported : {200, INT_MAX, -5}) {
    SCOPED_TRACE(reported);
    cards.reported_count(reported);
    host.clear_log();
    EXPECT_EQ(discover(), 0);
    EXPECT_EQ(userCardCount(), 128);
    // One request for each listed id; the log is cleared in each round so that the rounds do not
    // add up.
    EXPECT_EQ(sent(qvsim::kGetDeviceInfo), 128u);
  }
}

struct SubCountCase {
  qvsim::SubIdLayout layout;
  uint32_t major, minor, build;
  int instances;  // as many as the layout holds
};

void PrintTo(const SubCountCase &c, std::ostream *os) { *os << c.instances << " instances"; }

// The version has to match the layout, since it decides where the ids are read: 5.10.23 selects
// the inline list with 65 places, 6.0.0 the array with 128.
constexpr SubCountCase kSubCounts[] = {
    {qvsim::SubIdLayout::inline_list, 5, 10, 23, 65},
    {qvsim::SubIdLayout::array, 6, 0, 0, 128},
};

class SubDeviceCounts : public DiscoveryTest, public testing::WithParamInterface<SubCountCase> {};

TEST_P(SubDeviceCounts, BeyondTheListReadOnlyTheList) {
  const SubCountCase &c = GetParam();
  cards.driver_version(c.major, c.minor, c.build).sub_id_layout(c.layout);
  // The reported 200 exceeds both layouts, so a loop trusting it would run past the ids that are
  // there.
  cards.add(Card::type(26).with_instances(c.instances).reported_sub_count(200));
  EXPECT_EQ(discover(), 0);
  // The extra 1 is the card itself: 66 entries for the inline list, 129 for the array.
  EXPECT_EQ(published().size(), static_cast<size_t>(c.instances) + 1);
  EXPECT_EQ(sent(qvsim::kGetDeviceInfo), static_cast<size_t>(c.instances) + 1);
  EXPECT_EQ(sent(qvsim::kGetVmInfo), 0u);
}

INSTANTIATE_TEST_SUITE_P(Discovery, SubDeviceCounts, testing::ValuesIn(kSubCounts),
                         [](const testing::TestParamInfo<SubCountCase> &info) {
                           return info.param.layout == qvsim::SubIdLayout::array ? "Array" : "InlineList";
                         });

}  // namespace
}  // namespace discovery_test
