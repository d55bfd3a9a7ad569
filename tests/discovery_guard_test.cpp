// Whatever mix of busy cards, single failed requests, an unopenable node in exclusive
// mode, edge cards and new instances or cards a run of rediscoveries meets, the handle
// of a card still there names that card: a rediscovery that would move one publishes
// nothing and keeps the whole map.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "common/state.h"
#include "discovery_cards.h"
#include "qvdev.h"

namespace discovery_test {
namespace {

constexpr uint32_t kEdgeType = 25;
constexpr uint64_t kSn2 = 0x5A5A0002;
constexpr uint64_t kSn3 = 0x5A5A0003;
constexpr int kFreshInstance = 3;

enum class Edge { none, first, second };
enum class Busy { none, card0, card1, both, one_failed };
enum class Fresh { nothing, instance, card };

using Row = std::tuple<Edge, bool, Busy, Fresh>;

class Rediscoveries : public TwoCards, public testing::WithParamInterface<Row> {
 protected:
  Edge edge() const { return std::get<0>(GetParam()); }
  bool exclusive() const { return std::get<1>(GetParam()); }
  Busy busy() const { return std::get<2>(GetParam()); }
  Fresh fresh() const { return std::get<3>(GetParam()); }

  // The card in exclusive mode, when the row has one, is card 0: an edge card or not.
  static constexpr uint16_t kExclusiveCard = 0;
  // The new instance joins the card that answers, when one does.
  uint16_t freshInstanceCard() const { return busy() == Busy::card1 ? 0 : 1; }
  bool answers(uint16_t card) const {
    switch (busy()) {
      case Busy::card0: return card != 0;
      case Busy::card1: return card != 1;
      case Busy::both: return false;
      default: return true;
    }
  }

  void SetUp() override {
    for (uint16_t card : {uint16_t{0}, uint16_t{1}}) {
      const bool is_edge = (edge() == Edge::first && card == 0) || (edge() == Edge::second && card == 1);
      qvsim::Card added = qvsim::Card::type(is_edge ? kEdgeType : 26)
                              .serial(card == 0 ? kSn0 : kSn1)
                              .instance(qvsim::Instance::id(1).virtual_function());
      if (exclusive() && card == kExclusiveCard) added.node_unopenable().exclusive_mode("1\n");
      cards.add(added);
    }
  }

  void addFaults(bool by_address) {
    auto busyCard = [&](uint16_t card) {
      host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(card).always());
    };
    if (busy() == Busy::card0 || busy() == Busy::both) busyCard(0);
    if (busy() == Busy::card1 || busy() == Busy::both) busyCard(1);
    // The rule's construction of card 0 fails once, which hands over to the bus-address rule.
    if (busy() == Busy::one_failed) {
      host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(0).next());
    }
    if (by_address) host.fault(qvsim::kControlNode, qvsim::kGetDriverInfo, qvsim::Fault::error(EIO).next());
  }
};

// Rounds of rediscovery in turn: by the bus-address rule (the driver-info request fails
// once), then with the row's faults alone, then by the bus-address rule again. After
// each, the cards keep their handles; a new card may only come after them.
TEST_P(Rediscoveries, KeepEveryCardOnItsHandle) {
  start();
  ASSERT_EQ(deviceCount(), 2);
  if (fresh() == Fresh::instance) {
    cards.add_instance(freshInstanceCard(), qvsim::Instance::id(kFreshInstance).virtual_function());
  }
  if (fresh() == Fresh::card) cards.add(qvsim::Card::type(26).serial(kSn2));

  // Every row publishes each time: none needs the check before publishing to refuse.
  int published = 0;
  for (const bool by_address : {true, false, true}) {
    SCOPED_TRACE(by_address ? "by the bus-address rule" : "with the row's faults alone");
    const qvdev::DeviceMap *before = qvdev::currentCardMap();
    addFaults(by_address);
    rediscover();
    published += qvdev::currentCardMap() != before;

    std::vector<uint64_t> serials = {kSn0, kSn1};
    if (deviceCount() == 3) serials.push_back(kSn2);
    expectHandlesName(serials);
    // Every instance listed under a card answers that card's serial.
    for (int dev : {0, 1}) {
      std::vector<int> handles;
      ASSERT_EQ(qvdevInternalGetInstanceHandle(&handles, dev), QVDEV_SUCCESS);
      for (int handle : handles) EXPECT_EQ(serialOf(handle), serials[dev]) << "instance handle " << handle;
    }
    host.clear_faults();
  }
  std::vector<uint16_t> by_handle = {0, 1};
  if (deviceCount() == 3) by_handle.push_back(2);
  expectChangesReachTheirCards(by_handle);

  // The unique-id rule, with every card answering, publishes the new card or instance.
  rediscover();
  EXPECT_EQ(deviceCount(), fresh() == Fresh::card ? 3 : 2);
  if (fresh() == Fresh::instance) {
    EXPECT_EQ(computeMode(kFreshInstance << 8 | freshInstanceCard()), 0);
  }
  EXPECT_EQ(published, 3);
}

std::string rowName(const testing::TestParamInfo<Row> &info) {
  static const char *const kEdge[] = {"NoEdge", "EdgeFirst", "EdgeSecond"};
  static const char *const kBusy[] = {"NoneBusy", "Card0Busy", "Card1Busy", "BothBusy", "OneFailedRequest"};
  static const char *const kFresh[] = {"NothingNew", "NewInstance", "NewCard"};
  const auto [edge, exclusive, busy, fresh] = info.param;
  return std::string(kEdge[int(edge)]) + (exclusive ? "Exclusive" : "") + kBusy[int(busy)] + kFresh[int(fresh)];
}

INSTANTIATE_TEST_SUITE_P(Mixes, Rediscoveries,
                         testing::Combine(testing::Values(Edge::none, Edge::first, Edge::second), testing::Bool(),
                                          testing::Values(Busy::none, Busy::card0, Busy::card1, Busy::both,
                                                          Busy::one_failed),
                                          testing::Values(Fresh::nothing, Fresh::instance, Fresh::card)),
                         rowName);

// A card's node that no longer opens, outside exclusive mode, leaves the card unpaired
// by the bus-address rule although the driver still counts it: the card after it would
// take its handle. That rediscovery publishes nothing, so the new instance of the card
// that answers waits for the next one, which runs the unique-id rule.
TEST_F(TwoCards, ARediscoveryThatWouldMoveACardKeepsTheWholeMap) {
  cards.add(qvsim::Card::type(26).serial(kSn0));
  cards.add(qvsim::Card::type(26).serial(kSn1));
  start();
  cards.add_instance(1, qvsim::Instance::id(kFreshInstance).virtual_function());
  const int fresh = kFreshInstance << 8 | 1;
  host.fault_open(qvsim::Cards::device_node(cards.number_of(0)), EACCES, qvsim::Occurrence::always());
  host.fault(qvsim::kControlNode, qvsim::kGetDriverInfo, qvsim::Fault::error(EIO).next());

  const qvdev::DeviceMap *before = qvdev::currentCardMap();
  const size_t discovered = discoveries();
  EXPECT_EQ(computeMode(fresh), -1) << "the map stays as it was";
  ASSERT_EQ(discoveries(), discovered + 1);
  ASSERT_GT(host.log_of(qvsim::kGetVmInfo).size(), 0u) << "the bus-address rule ran";
  EXPECT_EQ(qvdev::currentCardMap(), before);
  expectHandlesName({kSn0, kSn1});
  expectChangesReachTheirCards({0, 1});

  EXPECT_EQ(computeMode(fresh), 0) << "the unique-id rule finds it";
  EXPECT_EQ(discoveries(), discovered + 2);
  expectHandlesName({kSn0, kSn1});
}

// Three cards, an edge card among them where a case says so, with instance 1 as a
// virtual function unless a case leaves it out (an edge card found by the bus-address
// rule at the first start takes every instance's node too); what the exports say of
// them after a rediscovery that either publishes nothing or keeps every handle.
class ThreeCards : public TwoCards {
 protected:
  static constexpr uint64_t kSerials[] = {kSn0, kSn1, kSn2};

  enum Extra { kInstance = 1, kCapNode = 2 };
  void addCard(uint16_t card, uint32_t type, int extras = kInstance) {
    qvsim::Card added = qvsim::Card::type(type).serial(kSerials[card]);
    if (extras & kInstance) added.instance(qvsim::Instance::id(1).virtual_function());
    if (extras & kCapNode) added.cap_node();
    cards.add(added);
  }
  void byAddress() { host.fault(qvsim::kControlNode, qvsim::kGetDriverInfo, qvsim::Fault::error(EIO).next()); }
  void busy(uint16_t card) {
    host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(card).always());
  }

  // Each handle names the card `by_handle` gives it (a driver handle), a change through
  // it reaches that card alone, and each instance listed under a handle answers its
  // card's serial.
  void expectHandlesOn(const std::vector<uint16_t> &by_handle) {
    std::vector<uint64_t> serials;
    for (uint16_t card : by_handle) serials.push_back(kSerials[card]);
    EXPECT_EQ(deviceCount(), static_cast<int>(by_handle.size()));
    for (size_t dev = 0; dev < by_handle.size(); ++dev) {
      EXPECT_EQ(serialOf(static_cast<int>(dev)), serials[dev]) << "handle " << dev;
      std::vector<int> handles;
      ASSERT_EQ(qvdevInternalGetInstanceHandle(&handles, static_cast<int>(dev)), QVDEV_SUCCESS);
      for (int handle : handles) EXPECT_EQ(serialOf(handle), serials[dev]) << "instance handle " << handle;
    }
    expectChangesReachTheirCards(by_handle);
  }
};

// A first discovery by the bus-address rule gives an edge card an entry on every node;
// a later one by the unique-id rule, with one entry a card, would hand the edge card's
// extra handles to the cards after it. That map goes on to the bus-address rule, which
// keeps each entry on its node: every rediscovery publishes, with every card answering
// or the other card busy, and finds a new instance and a new card.
class EdgeOnEveryNode : public ThreeCards, public testing::WithParamInterface<bool> {};

TEST_P(EdgeOnEveryNode, KeepsItsHandlesAndNewCardsAreFound) {
  const bool edge_first = GetParam();
  addCard(0, edge_first ? kEdgeType : 26, 0);
  addCard(1, edge_first ? 26 : kEdgeType, 0);
  addCard(2, 26, 0);
  byAddress();
  start();
  const std::vector<uint16_t> first =
      edge_first ? std::vector<uint16_t>{0, 0, 0, 1, 2} : std::vector<uint16_t>{0, 1, 1, 1, 2};
  expectHandlesOn(first);

  for (const int busy_card : {-1, 2}) {
    SCOPED_TRACE(busy_card < 0 ? "every card answers" : "the last card busy");
    if (busy_card >= 0) busy(static_cast<uint16_t>(busy_card));
    const qvdev::DeviceMap *before = qvdev::currentCardMap();
    rediscover();
    EXPECT_NE(qvdev::currentCardMap(), before) << "the rediscovery publishes";
    host.clear_faults();
    expectHandlesOn(first);
  }

  cards.add_instance(2, qvsim::Instance::id(kFreshInstance).virtual_function());
  cards.add(qvsim::Card::type(26).serial(kSn3));
  rediscover();
  const int fresh_card = static_cast<int>(first.size());
  EXPECT_EQ(deviceCount(), fresh_card + 1) << "the new card is found";
  EXPECT_EQ(serialOf(fresh_card), kSn3);
  EXPECT_EQ(serialOf(kFreshInstance << 8 | 4), kSn2) << "the new instance stands under its card";
  for (size_t dev = 0; dev < first.size(); ++dev) EXPECT_EQ(serialOf(static_cast<int>(dev)), kSerials[first[dev]]);
}

INSTANTIATE_TEST_SUITE_P(EdgeFirstOrSecond, EdgeOnEveryNode, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "EdgeFirst" : "EdgeSecond");
                         });

// A card busy at the first start is left out of it; once it answers it comes back after
// the cards already there, which keep their handles.
TEST_F(ThreeCards, ACardBusyAtTheFirstStartComesBackBesideAnEdgeCardOnEveryNode) {
  addCard(0, kEdgeType, 0);
  addCard(1, 26, 0);
  addCard(2, 26, 0);
  byAddress();
  busy(1);
  start();
  host.clear_faults();
  expectHandlesOn({0, 0, 0, 2});
  rediscover();
  expectHandlesOn({0, 0, 0, 2, 1});
}

// An edge card with a capability node of its own, found by the unique-id rule on its
// device node: the bus-address rule takes no second entry for it from that node, so
// its rediscoveries publish, with every card answering or the other card busy, and
// find a new instance and a new card.
TEST_F(ThreeCards, AnEdgeCardWithItsOwnCapabilityNodeKeepsOneEntry) {
  addCard(0, kEdgeType, kInstance | kCapNode);
  addCard(1, 26);
  start();
  expectHandlesOn({0, 1});
  for (const int busy_card : {-1, 1}) {
    SCOPED_TRACE(busy_card < 0 ? "every card answers" : "the other card busy");
    if (busy_card >= 0) busy(static_cast<uint16_t>(busy_card));
    byAddress();
    const qvdev::DeviceMap *before = qvdev::currentCardMap();
    rediscover();
    EXPECT_NE(qvdev::currentCardMap(), before) << "the rediscovery publishes";
    host.clear_faults();
    expectHandlesOn({0, 1});
  }
  cards.add_instance(1, qvsim::Instance::id(kFreshInstance).virtual_function());
  addCard(2, 26);
  byAddress();
  rediscover();
  expectHandlesOn({0, 1, 2});
  EXPECT_EQ(serialOf(kFreshInstance << 8 | 1), kSn1) << "the new instance stands under its card";
}

// Faults that hide a card from one way of looking at the host while another still shows
// it: the rediscovery by the bus-address rule either publishes nothing or keeps each
// card on its handle, and a card appears once.
struct HiddenCase {
  const char *name;
  uint32_t middle_type;       // card 1's type
  bool exclusive_card0;       // card 0 in exclusive mode with a node that does not open
  bool first_by_address;      // the first discovery runs the bus-address rule
  uint16_t vm_info_fails;     // the card whose VM-info request fails
  uint32_t failed_card_info;  // the n-th card-info request that fails, 0 for none
  bool card1_unopenable;      // card 1's node is listed and refuses the open
};
constexpr HiddenCase kHidden[] = {
    // After the export's own request, the walk asks eight card infos a device number
    // here, the first three in the exclusive-mode fallback: the 10th is card 0's in the
    // fallback's second run, after the first published it.
    {"ExclusiveCardPassedOverAndThe10thCardInfoFails", 26, true, true, 0, 10, false},
    {"EdgeCard17PassedOverWithANodeThatDoesNotOpen", 17, false, false, 1, 0, true},
    {"EdgeCard25PassedOverWithANodeThatDoesNotOpen", 25, false, false, 1, 0, true},
    {"EdgeCard29PassedOverWithANodeThatDoesNotOpen", 29, false, false, 1, 0, true},
    {"EdgeCard32PassedOverWithANodeThatDoesNotOpen", 32, false, false, 1, 0, true},
    {"PlainCardPassedOverWithANodeThatDoesNotOpen", 26, false, false, 1, 0, true},
};

class HiddenCard : public ThreeCards, public testing::WithParamInterface<HiddenCase> {};

TEST_P(HiddenCard, KeepsItsHandle) {
  const HiddenCase &c = GetParam();
  qvsim::Card card0 = qvsim::Card::type(26).serial(kSn0).instance(qvsim::Instance::id(1).virtual_function());
  if (c.exclusive_card0) card0.node_unopenable().exclusive_mode("1\n");
  cards.add(card0);
  addCard(1, c.middle_type);
  addCard(2, 26);
  if (c.first_by_address) byAddress();
  start();
  std::vector<uint16_t> first;
  for (int dev = 0; dev < deviceCount(); ++dev) {
    for (uint16_t card = 0; card < 3; ++card) {
      if (serialOf(dev) == kSerials[card]) first.push_back(card);
    }
  }
  ASSERT_EQ(first.size(), 3u);

  host.fault(qvsim::kControlNode, qvsim::kGetVmInfo, qvsim::Fault::error(EIO).handle(c.vm_info_fails).always());
  if (c.failed_card_info != 0) {
    host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EIO).nth(c.failed_card_info));
  }
  if (c.card1_unopenable) {
    host.fault_open(qvsim::Cards::device_node(cards.number_of(1)), EACCES, qvsim::Occurrence::always());
  }
  byAddress();
  rediscover();
  host.clear_faults();
  expectHandlesOn(first);
}

INSTANTIATE_TEST_SUITE_P(Cases, HiddenCard, testing::ValuesIn(kHidden),
                         [](const testing::TestParamInfo<HiddenCase> &info) { return std::string(info.param.name); });

// A card in exclusive mode that comes at a rediscovery by the bus-address rule: the
// fallback adds it, and the capability nodes of its instances report its address; a
// node whose owner the driver does not answer for is taken, but the card stands once.
TEST_F(ThreeCards, ANewCardInExclusiveModeStandsOnce) {
  addCard(0, 26);
  start();
  cards.add(qvsim::Card::type(26)
                .serial(kSn1)
                .node_unopenable()
                .exclusive_mode("1\n")
                .instance(qvsim::Instance::id(1).virtual_function(false))
                .instance(qvsim::Instance::id(2).virtual_function(false)));
  host.fault(qvsim::kControlNode, qvsim::kGetDeviceInfo, qvsim::Fault::error(EIO).always());
  byAddress();
  rediscover();
  host.clear_faults();
  expectHandlesOn({0, 1});
}

}  // namespace
}  // namespace discovery_test
