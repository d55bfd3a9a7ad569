// Hosts whose driver numbering has a gap: a card that left while the others kept their
// numbers, and a new card that the driver gives the number of one that left. Device
// handles follow the numbers in ascending order; each instance stands under its own
// card, answers its serial and reaches its nodes alone, by either rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "discovery_cards.h"
#include "qvdev.h"

namespace discovery_test {
namespace {

using qvsim::Card;
using qvsim::Cards;
using qvsim::Instance;

class NumberingGaps : public TwoCards {
 protected:
  // Adds a card of serial kSn0 + index with these instances (id -> a virtual function).
  void addCard(uint32_t type, const std::map<int, bool> &instances, bool exclusive = false) {
    Card card = Card::type(type).serial(kSn0 + cards.size());
    for (const auto &[id, vf] : instances) card.instance(Instance::id(id).virtual_function(vf));
    if (exclusive) card.node_unopenable().exclusive_mode("1\n");
    cards.add(card);
  }
  void byAddress() { host.fault(qvsim::kControlNode, qvsim::kGetDriverInfo, qvsim::Fault::error(EIO).next()); }
  int rediscover() {
    const int result = card_init();
    host.clear_faults();
    return result;
  }

  // The device handles answer these cards (order of add), and each instance handle
  // `instances` names (card -> its instance ids) stands under its card's handle,
  // answers its serial, is reached alone by a set through it and is given only its
  // card's nodes.
  void expectMap(const std::vector<size_t> &devices, const std::map<size_t, std::set<int>> &instances) {
    std::vector<uint64_t> serials;
    for (size_t card : devices) serials.push_back(kSn0 + card);
    expectHandlesName(serials);
    std::vector<int> published;
    std::vector<int> expected;
    for (int dev = 0; dev < static_cast<int>(devices.size()); ++dev) {
      std::vector<int> handles;
      ASSERT_EQ(qvdevInternalGetInstanceHandle(&handles, dev), QVDEV_SUCCESS);
      published.insert(published.end(), handles.begin(), handles.end());
      const size_t card = devices[static_cast<size_t>(dev)];
      auto ids = instances.find(card);
      if (ids == instances.end()) continue;
      for (int id : ids->second) expected.push_back(id << 8 | dev);
    }
    std::sort(published.begin(), published.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(published, expected);
    for (int handle : published) {
      const size_t card = devices[static_cast<size_t>(handle & 0xFF)];
      const int number = cards.number_of(card);
      SCOPED_TRACE(testing::Message() << "instance handle 0x" << std::hex << handle);
      EXPECT_EQ(serialOf(handle), kSn0 + card);
      std::vector<uint16_t> others;
      for (size_t other = 0; other < cards.size(); ++other) {
        if (!cards.plugged(other)) continue;
        for (uint16_t driver_handle : cards.handles_of(other)) others.push_back(driver_handle);
      }
      const auto own = static_cast<uint16_t>((handle >> 8) << 8 | number);
      std::erase(others, own);
      expectChangeReachesOnly(handle, own, others);
      qvdevDockerParam_t param{};
      param.version = 1;
      ASSERT_EQ(qvdevGetDockerParam(&param, handle), QVDEV_SUCCESS);
      std::istringstream words(param.param);
      const std::set<std::string> owned = {"--device", "/dev/quorvalen_ctl",
                                           "/dev/quorvalen_ipcm" + std::to_string(number), Cards::device_node(number),
                                           Cards::instance_node(number, handle >> 8)};
      for (std::string word; words >> word;) EXPECT_TRUE(owned.contains(word)) << word << " in " << param.param;
    }
  }
};

// A card before others leaves and the driver keeps their numbers: by either rule, with
// instances busy and a node that does not open, and with nothing failing, each instance
// stays under its own card. Before instances were keyed by their card's number, a
// rediscovery by the device list gave card 2's instances to card 1's handle.
TEST_F(NumberingGaps, InstancesStayUnderTheirCardsWhenACardBeforeThemLeaves) {
  addCard(26, {{1, false}, {2, false}, {3, false}}, true);
  addCard(26, {{1, false}, {2, false}});
  addCard(26, {{1, false}, {2, true}});
  addCard(26, {});
  addCard(26, {{1, false}, {2, false}});
  addCard(26, {});
  start();
  const std::map<size_t, std::set<int>> instances = {{0, {1, 2, 3}}, {1, {1, 2}}, {2, {1, 2}}, {4, {1, 2}}};
  expectMap({0, 1, 2, 3, 4, 5}, instances);

  // Without the device list the bus-address rule knows the virtual functions alone.
  cards.unplug(0);
  byAddress();
  ASSERT_EQ(rediscover(), QVDEV_SUCCESS);
  expectMap({1, 2, 3, 4, 5}, {{2, {2}}});

  // An instance that does not answer is left out of this discovery alone.
  host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(0x102).always());
  host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(0x204).always());
  host.fault_open(Cards::device_node(3), EACCES, qvsim::Occurrence::always());
  ASSERT_EQ(rediscover(), QVDEV_SUCCESS);
  expectMap({1, 2, 3, 4, 5}, {{1, {1, 2}}, {2, {2}}, {4, {1}}});

  ASSERT_EQ(rediscover(), QVDEV_SUCCESS);
  expectMap({1, 2, 3, 4, 5}, instances);
}

// A clean rediscovery by the device list after a card in the middle left, and after
// it came back behind one still out: every instance is found under its own card.
TEST_F(NumberingGaps, ACleanRediscoveryFindsEveryInstanceBehindAGap) {
  for (int card = 0; card < 5; ++card) addCard(26, {{1, false}});
  start();
  cards.unplug(3);
  ASSERT_EQ(rediscover(), QVDEV_SUCCESS);
  expectMap({0, 1, 2, 4}, {{0, {1}}, {1, {1}}, {2, {1}}, {4, {1}}});

  cards.unplug(1);
  ASSERT_EQ(rediscover(), QVDEV_SUCCESS);
  cards.plug(3);
  ASSERT_EQ(rediscover(), QVDEV_SUCCESS);
  expectMap({0, 2, 3, 4}, {{0, {1}}, {2, {1}}, {3, {1}}, {4, {1}}});
}

class NumberTaken : public NumberingGaps, public testing::WithParamInterface<bool> {};

// The driver gives the number of a card that left to a new card: the new card answers
// with its own card data, so it is a new card, by either rule, even where it is an edge
// card on a node the card before it held; the card before it is gone. The first
// discovery, by the bus-address rule, put the edge card before it on every node.
TEST_P(NumberTaken, ANewCardUnderTheNumberOfOneThatLeftIsANewCard) {
  addCard(26, {});
  addCard(25, {});
  addCard(26, {{1, true}});
  byAddress();
  start();
  host.clear_faults();
  cards.unplug(1);
  cards.add(Card::type(29).serial(kSn0 + 3).number(cards.number_of(1)));
  if (GetParam()) byAddress();
  ASSERT_EQ(rediscover(), QVDEV_SUCCESS);
  // The device list orders the cards by their numbers, and the new card holds number
  // 1; the bus-address rule puts a card that came after the cards already there, and
  // the cards keep their handles from then on.
  const std::vector<size_t> order = GetParam() ? std::vector<size_t>{0, 2, 3} : std::vector<size_t>{0, 3, 2};
  expectMap(order, {{2, {1}}});
  ASSERT_EQ(rediscover(), QVDEV_SUCCESS);
  expectMap(order, {{2, {1}}});
}

INSTANTIATE_TEST_SUITE_P(Rules, NumberTaken, testing::Bool(), [](const testing::TestParamInfo<bool> &info) {
  return info.param ? "ByTheBusAddressRule" : "ByTheDeviceList";
});

}  // namespace
}  // namespace discovery_test
