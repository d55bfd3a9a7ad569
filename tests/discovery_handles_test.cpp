// A device handle keeps naming its card across a rediscovery: an instance that goes
// between the driver's listing and its own device-info request, or before one of the
// card-info requests that build its object, is left out of that discovery alone; a
// card with a capability node of its own is published once by the bus-address rule;
// a rediscovery that fails leaves the map, the count and every handle as they were; and
// a card that is there but does not answer keeps its place at a rediscovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "discovery_cards.h"
#include "model_partition.h"
#include "model_spxu.h"
#include "qvdev.h"

namespace discovery_test {
using namespace test_support;
namespace {

// The first card has partition instance 1 (handle 0x100).
class HandlesAcrossRediscovery : public TwoCards {
 protected:
  void SetUp() override {
    cards.add(qvsim::Card::type(26).serial(kSn0).instance(qvsim::Instance::id(1).unique_id(kInstanceUid)));
    cards.add(qvsim::Card::type(26).serial(kSn1));
  }
};

// The request of the instance that fails once, as when the instance is destroyed
// just before it: its own device-info request, or the card-info request of one of
// the constructions of its object (by the unique-id rule, then by the renumbering's
// instance and replacing steps).
struct GoneCase {
  const char *name;
  uint32_t request;
  qvsim::Fault (*fault)();
};

const GoneCase kGone[] = {
    {"its device-info request", qvsim::kGetDeviceInfo,
     [] { return qvsim::Fault::error(ENODEV).where(kAskedUniqueId, kInstanceUid); }},
    {"its construction by the unique-id rule", qvsim::kGetCardInfo,
     [] { return qvsim::Fault::error(ENODEV).handle(kInstance).nth(1); }},
    {"its construction among the instances", qvsim::kGetCardInfo,
     [] { return qvsim::Fault::error(ENODEV).handle(kInstance).nth(2); }},
    {"its construction for the final map", qvsim::kGetCardInfo,
     [] { return qvsim::Fault::error(ENODEV).handle(kInstance).nth(3); }},
};

// The failure hits the first discovery, or a rediscovery that an export starts for
// an instance handle missing from the map.
struct WhenCase {
  const char *name;
  bool at_start;
};

TEST_F(HandlesAcrossRediscovery, InstanceGoneForOneOfItsRequestsMovesNoCard) {
  for (const GoneCase &gone : kGone) {
    for (const WhenCase &c : {WhenCase{"at the start", true}, WhenCase{"at a rediscovery", false}}) {
      SCOPED_TRACE(testing::Message() << gone.name << ", " << c.name);
      if (c.at_start) host.fault(qvsim::kControlNode, gone.request, gone.fault());
      start();
      if (!c.at_start) {
        host.fault(qvsim::kControlNode, gone.request, gone.fault());
        rediscover();
      }
      ASSERT_EQ(host.log_of(qvsim::kGetVmInfo).size(), 0u) << "the bus-address rule never ran";
      EXPECT_EQ(deviceCount(), 2);
      EXPECT_EQ(handleOf(kSerial0), 0);
      EXPECT_EQ(handleOf(kSerial1), 1);
      expectChangeReachesOnly(1, 1, {0, kInstance});

      // The instance still exists: the discovery that its handle starts lists it again.
      const size_t before = discoveries();
      EXPECT_EQ(computeMode(kInstance), 0);
      EXPECT_EQ(discoveries(), before + 1);
      EXPECT_EQ(deviceCount(), 2);
      EXPECT_EQ(handleOf(kSerial1), 1);
      restart();
    }
  }
}

// The card-info requests that build a device's object in a discovery by the unique-id
// rule: its construction by the rule (whose failure hands over to the bus-address
// rule), then by the renumbering's device, instance and final steps.
struct FailedStepCase {
  const char *name;
  uint32_t nth;
};

const FailedStepCase kFailedSteps[] = {
    {"the rule's construction", 1},
    {"the renumbering's device step", 2},
    {"the renumbering's instance step", 3},
    {"the final step", 4},
};

// A card that is busy or gone for one card-info request of a rediscovery: the cards
// keep their handles and their count whatever step it hit, the instance keeps its
// handle, and the exports can still rediscover.
TEST_F(HandlesAcrossRediscovery, RediscoveryFailingAtAnyStepKeepsEveryHandle) {
  for (const uint16_t card : {uint16_t{0}, uint16_t{1}}) {
    for (const FailedStepCase &step : kFailedSteps) {
      SCOPED_TRACE(testing::Message() << "card " << card << ", " << step.name);
      const int error = card == 0 ? EBUSY : ENODEV;
      start();
      host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(error).handle(card).nth(step.nth));
      rediscover();
      size_t failed = 0;
      for (const qvsim::LogEntry &entry : sent(qvsim::kGetCardInfo))
        failed += entry.handle == card && entry.error == error;
      ASSERT_EQ(failed, 1u) << "the request failed during the rediscovery";

      EXPECT_EQ(deviceCount(), 2);
      EXPECT_EQ(serialOf(0), kSn0);
      EXPECT_EQ(serialOf(1), kSn1);
      EXPECT_EQ(computeMode(kInstance), 0);
      EXPECT_EQ(handleOf(kSerial1), 1);

      // The range check still lets a handle of no instance through to a new rediscovery.
      rediscover();
      EXPECT_EQ(deviceCount(), 2);
      restart();
    }
  }
}

// The first card has a capability node of its own (the driver answers sub-device
// index 0 for it) beside its device node.
class OwnCapabilityNode : public TwoCards {
 protected:
  void SetUp() override {
    cards.add(qvsim::Card::type(26).serial(kSn0).unique_id(kCard0Uid).cap_node());
    cards.add(qvsim::Card::type(26).serial(kSn1));
  }
};

// The bus-address rule, run from the start (no driver information) or by a rediscovery
// after card 0's device-info request fails once, pairs card 0 with its device node
// alone: its own capability node would make it a second device, with handle 1.
TEST_F(OwnCapabilityNode, BusAddressRulePublishesTheCardOnce) {
  for (const WhenCase &c :
       {WhenCase{"the rule from the start", true}, WhenCase{"a rediscovery after a failed device-info", false}}) {
    SCOPED_TRACE(c.name);
    if (c.at_start) host.fault(qvsim::kControlNode, qvsim::kGetDriverInfo, qvsim::Fault::error(EIO).always());
    start();
    if (!c.at_start) {
      host.fault(qvsim::kControlNode, qvsim::kGetDeviceInfo,
                 qvsim::Fault::error(ENODEV).where(kAskedUniqueId, kCard0Uid));
      rediscover();
    }
    ASSERT_GT(host.log_of(qvsim::kGetVmInfo).size(), 0u) << "the bus-address rule ran";
    EXPECT_EQ(deviceCount(), 2);
    EXPECT_EQ(handleOf(kSerial0), 0);
    EXPECT_EQ(handleOf(kSerial1), 1);
    EXPECT_EQ(serialOf(1), kSn1);
    expectChangeReachesOnly(1, 1, {0});
    restart();
  }
}

// How the card-info requests of one card fail during a rediscovery: busy for the two
// that hand the discovery to the bus-address rule and meet the card's node there, busy
// throughout, or gone throughout for its instance's handle too, while the driver still
// lists the card and its node stays.
struct BusyCase {
  const char *name;
  int error;
  bool throughout;
  bool instance_too;
};

const BusyCase kBusy[] = {
    {"busy for two requests", EBUSY, false, false},
    {"busy throughout", EBUSY, true, false},
    {"ENODEV throughout, its instance too", ENODEV, true, true},
};

// A card that is there but does not answer keeps its place at a rediscovery: the count
// stays, every handle (the busy card's instance included) names its own card, and a new
// instance on the card that answers is found meanwhile. Once the card answers again,
// the next rediscovery publishes both cards afresh.
TEST_F(BusyCard, KeepsItsPlaceAtARediscovery) {
  for (const uint16_t card : {uint16_t{0}, uint16_t{1}}) {
    for (const BusyCase &busy : kBusy) {
      SCOPED_TRACE(testing::Message() << "card " << card << " " << busy.name);
      const uint16_t other = 1 - card;
      const auto busy_instance = static_cast<uint16_t>(instanceHandle(1, card));
      start();
      for (uint16_t handle : {card, busy_instance}) {
        if (handle != card && !busy.instance_too) continue;
        qvsim::Fault fault = qvsim::Fault::error(busy.error).handle(handle);
        host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, busy.throughout ? fault.always() : fault.times(2));
      }
      cards.add_instance(other, vfInstance(kNewInstance));
      const int fresh = instanceHandle(kNewInstance, other);

      // The new instance's handle starts the rediscovery and finds it.
      const size_t before = discoveries();
      EXPECT_EQ(computeMode(fresh), 0) << "the new instance of the card that answers";
      ASSERT_EQ(discoveries(), before + 1);
      ASSERT_GT(cardInfoSent(card, true), 0u) << "the card did not answer";
      expectEveryHandleNamesItsCard();
      for (int instance : {instanceHandle(1, 0), instanceHandle(1, 1)}) {
        EXPECT_EQ(computeMode(instance), 0) << "instance handle " << instance;
      }
      EXPECT_EQ(discoveries(), before + 1) << "the instances are in the map";

      // The card answers again.
      host.clear_faults();
      const std::vector<uint16_t> handles = {0, 1, 0x100, 0x101, static_cast<uint16_t>(fresh)};
      for (uint16_t dev : {uint16_t{0}, uint16_t{1}}) {
        std::vector<uint16_t> others;
        std::copy_if(handles.begin(), handles.end(), std::back_inserter(others),
                     [dev](uint16_t h) { return h != dev; });
        expectChangeReachesOnly(dev, dev, others);
      }

      host.clear_log();
      rediscover();
      EXPECT_GT(cardInfoSent(card, false), 0u) << "the card's objects are built anew";
      EXPECT_EQ(cardInfoSent(card, true), 0u);
      expectEveryHandleNamesItsCard();
      for (int instance : {instanceHandle(1, 0), instanceHandle(1, 1), fresh}) {
        EXPECT_EQ(computeMode(instance), 0) << "instance handle " << instance;
      }
      cards.remove_instance(other, kNewInstance);
      restart();
    }
  }
}

// The first discovery keeps the rule as it stands: a card busy throughout is left out
// and the card after it takes its handle.
TEST_F(BusyCard, FirstDiscoveryLeavesABusyCardOut) {
  host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(0).always());
  start();
  EXPECT_EQ(deviceCount(), 1);
  EXPECT_EQ(handleOf(kSerial1), 0);
  EXPECT_EQ(serialOf(0), kSn1);
}

// A card that the driver no longer lists (its device-info, VM-info and card-info
// requests fail, the card counts leave it out) and whose nodes are gone is left out
// of the rediscovery: the card after it takes its handle.
TEST_F(BusyCard, CardGoneWithItsNodeIsLeftOut) {
  start();
  host.remove(qvsim::Cards::device_node(cards.number_of(0)));
  host.remove(qvsim::Cards::instance_node(cards.number_of(0), 1));
  cards.card_count(1).t20_card_count(1);
  const qvsim::Fault gone = qvsim::Fault::error(ENODEV).always();
  host.fault(qvsim::kControlNode, qvsim::kGetDeviceInfo, qvsim::Fault(gone).where(kAskedUniqueId, kCard0Uid));
  host.fault(qvsim::kControlNode, qvsim::kGetVmInfo, qvsim::Fault(gone).handle(0));
  for (uint16_t handle : {uint16_t{0}, kInstance}) {
    host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault(gone).handle(handle));
  }
  rediscover();
  ASSERT_GT(host.log_of(qvsim::kGetVmInfo).size(), 0u) << "the bus-address rule ran";
  EXPECT_EQ(deviceCount(), 1);
  EXPECT_EQ(handleOf(kSerial1), 0);
  EXPECT_EQ(serialOf(0), kSn1);
  EXPECT_EQ(computeMode(kInstance), 0) << "the instance of the card that stays";
}

// A node that the bus-address rule cannot open sends it to its exclusive-mode
// fallback, which asks every card for its card data. At a rediscovery a card that does
// not answer there keeps its place as on its node, so the new instance of the card
// that answers is found; every row runs the rule (its driver-info request fails once).
TEST_F(BusyCard, AnUnopenableNodeAtARediscoveryHoldsBackNoNewInstance) {
  for (const bool busy : {true, false}) {
    for (const bool unopenable : {true, false}) {
      SCOPED_TRACE(testing::Message() << (busy ? "card 0 busy" : "card 0 answering") << ", "
                                      << (unopenable ? "a node that cannot be opened" : "every node opens"));
      start();
      if (busy) host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(0).always());
      if (unopenable) {
        host.fault_open(qvsim::Cards::instance_node(cards.number_of(1), 1), ENOENT, qvsim::Occurrence::always());
      }
      host.fault(qvsim::kControlNode, qvsim::kGetDriverInfo, qvsim::Fault::error(EIO).next());
      cards.add_instance(1, vfInstance(kNewInstance));
      const int fresh = instanceHandle(kNewInstance, 1);

      const size_t before = discoveries();
      EXPECT_EQ(computeMode(fresh), 0) << "the new instance of the card that answers";
      ASSERT_EQ(discoveries(), before + 1);
      ASSERT_GT(host.log_of(qvsim::kGetVmInfo).size(), 0u) << "the bus-address rule ran";
      EXPECT_EQ(cardInfoSent(0, true) > 0, busy);
      expectEveryHandleNamesItsCard();
      for (int instance : {instanceHandle(1, 0), instanceHandle(1, 1)}) {
        EXPECT_EQ(computeMode(instance), 0) << "instance handle " << instance;
      }
      EXPECT_EQ(discoveries(), before + 1) << "the instances are in the map";
      cards.remove_instance(1, kNewInstance);
      restart();
    }
  }
}

// Card 0 is in SR-IOV mode 1, where the driver lists its PI instances as virtual
// functions; each row gives it PI instance 1 (handle 0x100).
class BusyCardWithAPiInstance : public BusyCard {
 protected:
  void SetUp() override {
    cards.add(qvsim::Card::type(26).serial(kSn0).unique_id(kCard0Uid));
    cards.add(qvsim::Card::type(26).serial(kSn1));
    partitions().sriov_mode(0, 1);
    partitions().profile(0, 0, {.id = 7, .name = "seven"});
  }

 public:
  qvsim::PartitionModel &partitions() { return host.layer<qvsim::PartitionModel>(); }
};

// How the instance goes while its card is busy.
struct GoneWhileBusyCase {
  const char *name;
  void (*remove)(BusyCardWithAPiInstance &test);
};

// A card that keeps its place brings the instances that this discovery lists for it,
// and only those: an instance gone while the card is busy is gone from the map, and
// its handle answers as a destroyed instance's does.
TEST_F(BusyCardWithAPiInstance, AnInstanceGoneWhileItsCardIsBusyIsNotCarried) {
  const GoneWhileBusyCase kGoneWhileBusy[] = {
      {"destroyed through the library",
       [](BusyCardWithAPiInstance &) { ASSERT_EQ(qvdevDestroyPxuInstanceByHandle(kInstance), QVDEV_SUCCESS); }},
      {"removed by the driver", [](BusyCardWithAPiInstance &test) { test.partitions().remove_instance(0, 1); }},
  };
  for (const GoneWhileBusyCase &gone : kGoneWhileBusy) {
    SCOPED_TRACE(gone.name);
    partitions().instance(0, {.profile_id = 7, .instance_id = 1});
    start();
    qvdevCardSN_t sn{};
    sn.version = 1;
    ASSERT_EQ(qvdevGetCardSN(&sn, kInstance), QVDEV_SUCCESS) << "the instance is there";
    host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(0).always());
    gone.remove(*this);

    int handle = -1;
    EXPECT_EQ(qvdevGetPxuInstanceByIndex(&handle, 0, 0), QVDEV_ERROR_NOT_FOUND) << "after a fresh discovery";
    EXPECT_EQ(handle, -1);
    ASSERT_GT(cardInfoSent(0, true), 0u) << "the card did not answer";
    std::vector<int> handles;
    EXPECT_EQ(qvdevInternalGetInstanceHandle(&handles, 0), QVDEV_SUCCESS);
    EXPECT_TRUE(handles.empty()) << "first listed: " << (handles.empty() ? 0 : handles[0]);
    EXPECT_EQ(qvdevGetCardSN(&sn, kInstance), QVDEV_ERROR_INVALID_DEVICE_ID);
    expectEveryHandleNamesItsCard();
    restart();
  }
}

// Card types that take the edge-in-use request match every node under the bus-address
// rule. At a rediscovery, a node that the published map pairs with another card stays
// that card's, so the count and every handle stay whether the other card is busy or a
// single card-info request sends the rediscovery to that rule.
struct EdgeCase {
  const char *name;
  bool edge_first;
  bool busy;
};

class EdgeCardBesideAnother : public TwoCards, public testing::WithParamInterface<EdgeCase> {};

TEST_P(EdgeCardBesideAnother, KeepsEveryHandleAtARediscovery) {
  constexpr uint32_t kEdgeType = 25;
  const EdgeCase &c = GetParam();
  cards.add(qvsim::Card::type(c.edge_first ? kEdgeType : 26).serial(kSn0));
  cards.add(qvsim::Card::type(c.edge_first ? 26 : kEdgeType).serial(kSn1));
  const uint16_t other = c.edge_first ? 1 : 0;
  start();
  qvsim::Fault fault = qvsim::Fault::error(EBUSY).handle(other);
  host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, c.busy ? fault.always() : fault.next());
  rediscover();
  ASSERT_GT(host.log_of(qvsim::kGetVmInfo).size(), 0u) << "the bus-address rule ran";
  expectHandlesName({kSn0, kSn1});
  host.clear_faults();
  expectChangeReachesOnly(0, 0, {1});
  expectChangeReachesOnly(1, 1, {0});
}

const EdgeCase kEdgeCases[] = {
    {"EdgeFirstOtherBusy", true, true},
    {"EdgeFirstOneFailedCardInfo", true, false},
    {"EdgeSecondOtherBusy", false, true},
    {"EdgeSecondOneFailedCardInfo", false, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, EdgeCardBesideAnother, testing::ValuesIn(kEdgeCases),
                         [](const testing::TestParamInfo<EdgeCase> &info) { return std::string(info.param.name); });

// An edge card and another card, each with partition instance 1 as a virtual function,
// through rediscoveries by the bus-address rule in turn: the other card busy, the edge
// card busy, one failed card-info request of either. The edge card takes no node of
// another card or instance, new or not, and each instance keeps its own capability
// node, so its container parameters and the look-up by its node stay its own.
class EdgeCardAndInstances : public TwoCards, public testing::WithParamInterface<bool> {
 protected:
  bool edgeFirst() const { return GetParam(); }
  uint16_t edgeCard() const { return edgeFirst() ? 0 : 1; }
  void SetUp() override {
    for (uint16_t card : {uint16_t{0}, uint16_t{1}}) {
      cards.add(qvsim::Card::type(card == edgeCard() ? 25 : 26)
                    .serial(card == 0 ? kSn0 : kSn1)
                    .instance(qvsim::Instance::id(1).virtual_function()));
    }
  }
  // The instance handle and the driver's card of each instance node.
  void expectInstancesOnTheirOwnNodes() {
    for (uint16_t card : {uint16_t{0}, uint16_t{1}}) {
      const int instance = 1 << 8 | card;
      const std::string node = qvsim::Cards::instance_node(cards.number_of(card), 1);
      SCOPED_TRACE(node);
      int handle = -1;
      int driver_id = -1;
      EXPECT_EQ(qvdevGetDeviceNoByNodeName(node.c_str(), &handle, &driver_id), QVDEV_SUCCESS);
      EXPECT_EQ(handle, instance);
      qvdevDockerParam_t param{};
      param.version = 1;
      ASSERT_EQ(qvdevGetDockerParam(&param, instance), QVDEV_SUCCESS);
      EXPECT_NE(std::string(param.param).find(node), std::string::npos) << param.param;
      const std::string other = qvsim::Cards::instance_node(cards.number_of(1 - card), 1);
      EXPECT_EQ(std::string(param.param).find(other), std::string::npos) << param.param;
    }
  }
};

TEST_P(EdgeCardAndInstances, EachKeepsItsOwnNodesThroughRediscoveries) {
  constexpr uint64_t kSn2 = 0x5A5A0002;
  start();
  expectInstancesOnTheirOwnNodes();
  const uint16_t other = 1 - edgeCard();
  struct Round {
    const char *name;
    uint16_t card;
    bool busy;
  };
  const Round rounds[] = {
      {"the other card busy", other, true},
      {"the edge card busy", edgeCard(), true},
      {"one failed request of the other card", other, false},
      {"one failed request of the edge card", edgeCard(), false},
  };
  for (const Round &round : rounds) {
    SCOPED_TRACE(round.name);
    qvsim::Fault fault = qvsim::Fault::error(EBUSY).handle(round.card);
    host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, round.busy ? fault.always() : fault.next());
    host.fault(qvsim::kControlNode, qvsim::kGetDriverInfo, qvsim::Fault::error(EIO).next());
    rediscover();
    ASSERT_GT(host.log_of(qvsim::kGetVmInfo).size(), 0u) << "the bus-address rule ran";
    expectHandlesName({kSn0, kSn1});
    expectInstancesOnTheirOwnNodes();
    host.clear_faults();
    expectChangesReachTheirCards({0, 1});
  }

  // New nodes: an instance of the other card and a new card come after the two.
  cards.add_instance(other, qvsim::Instance::id(3).virtual_function());
  cards.add(qvsim::Card::type(26).serial(kSn2));
  host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(other).next());
  host.fault(qvsim::kControlNode, qvsim::kGetDriverInfo, qvsim::Fault::error(EIO).next());
  rediscover();
  expectHandlesName({kSn0, kSn1, kSn2});
  expectInstancesOnTheirOwnNodes();
  host.clear_faults();
  expectChangesReachTheirCards({0, 1, 2});
}

INSTANTIATE_TEST_SUITE_P(Cases, EdgeCardAndInstances, testing::Bool(), [](const testing::TestParamInfo<bool> &info) {
  return std::string(info.param ? "EdgeFirst" : "EdgeSecond");
});

// Card 0, a PXU-B30 in sPXU mode 1, has sPXU instance 1 (handle 0x100), which the
// driver lists as a sub-device but never as a virtual function. While the card is busy
// it keeps the instance, unless the driver's listing of its sub-devices has dropped it.
TEST_F(TwoCards, ABusyCardKeepsTheSpxuInstancesTheDriverStillLists) {
  cards.add(qvsim::Card::type(QVDEV_CARD_TYPE_PXU_B30).serial(kSn0));
  cards.add(qvsim::Card::type(26).serial(kSn1));
  qvsim::SpxuModel &spxu = host.layer<qvsim::SpxuModel>();
  spxu.mode(0, 1);
  spxu.profile(0, {.id = 1, .name = "half", .quota = 50});
  for (const bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "the instance destroyed while the card is busy" : "the instance stays");
    spxu.instance(0, {.id = 1, .profile_id = 1, .quota = 50});
    start();
    ASSERT_EQ(serialOf(kInstance), kSn0);
    host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(0).always());
    if (destroyed) cards.remove_instance(0, 1);
    rediscover();
    ASSERT_GT(host.log_of(qvsim::kGetVmInfo).size(), 0u) << "the bus-address rule ran";
    std::vector<int> handles;
    EXPECT_EQ(qvdevInternalGetInstanceHandle(&handles, 0), QVDEV_SUCCESS);
    EXPECT_EQ(handles, destroyed ? std::vector<int>{} : std::vector<int>{kInstance});
    if (!destroyed) {
      EXPECT_EQ(serialOf(kInstance), kSn0);
    }
    expectHandlesName({kSn0, kSn1});
    restart();
  }
}

// A program's own call of card_init needs a started library, whose lock it takes; a
// library that is not started answers QVDEV_ERROR_UNINITIALIZED and gains no devices.
TEST_F(TwoCards, CardInitOfAProgramNeedsAStartedLibrary) {
  cards.add(qvsim::Card::type(26).serial(kSn0));
  cards.add(qvsim::Card::type(26).serial(kSn1));
  EXPECT_EQ(card_init(), QVDEV_ERROR_UNINITIALIZED);
  start();
  EXPECT_EQ(card_init(), QVDEV_SUCCESS);
  EXPECT_EQ(deviceCount(), 2);
  EXPECT_EQ(serialOf(1), kSn1);
  stop();
  const size_t before = discoveries();
  EXPECT_EQ(card_init(), QVDEV_ERROR_UNINITIALIZED);
  EXPECT_EQ(discoveries(), before) << "nothing was asked of the driver";
  qvdevDeviceCount_t count{};
  count.version = 1;
  EXPECT_EQ(qvdevGetDeviceCount(&count), QVDEV_ERROR_UNINITIALIZED);
}

// The first card's only node is a capability node of its own.
class OnlyACapabilityNode : public TwoCards {
 protected:
  void SetUp() override {
    cards.add(qvsim::Card::type(26).serial(kSn0).unique_id(kCard0Uid).without_node().cap_node());
    cards.add(qvsim::Card::type(26).serial(kSn1));
  }
};

// A card whose capability node does not report its address at a rediscovery keeps its
// place, as one whose card-info request fails does.
TEST_F(OnlyACapabilityNode, CardWhoseNodeDoesNotAnswerKeepsItsPlace) {
  start();
  // The card's own construction fails once, which hands over to the bus-address rule.
  host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(0).next());
  host.fault(qvsim::Cards::cap_node_of(cards.number_of(0)), qvsim::kCapGetPciInfo, qvsim::Fault::error(EBUSY).always());
  rediscover();
  ASSERT_GT(host.log_of(qvsim::kCapGetPciInfo).size(), 0u) << "the bus-address rule asked the node";
  expectHandlesName({kSn0, kSn1});
  expectChangeReachesOnly(1, 1, {0});

  host.clear_faults();
  rediscover();
  EXPECT_EQ(deviceCount(), 2);
  EXPECT_EQ(handleOf(kSerial0), 0);
  EXPECT_EQ(handleOf(kSerial1), 1);
}

}  // namespace
}  // namespace discovery_test
