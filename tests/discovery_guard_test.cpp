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

}  // namespace
}  // namespace discovery_test
