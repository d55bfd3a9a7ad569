// A device handle keeps naming its card across a rediscovery: an instance that goes
// between the driver's listing and its own device-info request, or before one of the
// card-info requests that build its object, is left out of that discovery alone; a
// card with a capability node of its own is published once by the bus-address rule;
// and a rediscovery that fails leaves the map, the count and every handle as they were.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include "dispatch_fixture.h"
#include "model_setters.h"
#include "qvdev.h"

namespace discovery_test {
using namespace test_support;
namespace {

// The device-info request carries the unique id it asks for at offset 32.
constexpr size_t kAskedUniqueId = 32;
constexpr uint32_t kInstanceUid = 0x12300001;
constexpr uint16_t kInstance = 0x100;
constexpr uint64_t kSn0 = 0x5A5A0000;
constexpr uint64_t kSn1 = 0x5A5A0001;
constexpr char kSerial0[] = "00005A5A0000";
constexpr char kSerial1[] = "00005A5A0001";

// Two cards of serials kSn0 and kSn1, as each test's host builds them, and what the
// exports say of them.
class TwoCards : public LibraryTest {
 protected:
  static int deviceCount() {
    qvdevDeviceCount_t count{};
    count.version = 1;
    EXPECT_EQ(qvdevGetDeviceCount(&count), QVDEV_SUCCESS);
    return static_cast<int>(count.deviceCount);
  }
  static int handleOf(const char *serial) {
    int handle = -1;
    EXPECT_EQ(qvdevGetDeviceHandleBySerial(serial, &handle), QVDEV_SUCCESS) << serial;
    return handle;
  }
  static int computeMode(int dev) {
    qvdevComputeMode_t mode{.version = 6, .mode = 0};
    return qvdevGetComputeMode(&mode, dev) == QVDEV_SUCCESS ? static_cast<int>(mode.mode) : -1;
  }
  // The serial number that a handle answers; 0 when it answers none.
  static uint64_t serialOf(int dev) {
    qvdevCardSN_t sn{};
    sn.version = 1;
    return qvdevGetCardSN(&sn, dev) == QVDEV_SUCCESS ? sn.serialNumber : 0;
  }

  // A change through handle 1 reaches card 1 (driver handle 1) and none of `others`.
  void expectChangeThroughHandle1ReachesCard1Only(std::initializer_list<uint16_t> others) {
    qvsim::SetterModel &setters = host.layer<qvsim::SetterModel>();
    setters.compute_mode(1, 0);
    for (uint16_t other : others) setters.compute_mode(other, 0);
    qvdevComputeMode_t mode{.version = 6, .mode = 3};
    ASSERT_EQ(qvdevSetComputeMode(&mode, 1), QVDEV_SUCCESS);
    EXPECT_EQ(setters.compute_mode_of(1), 3u);
    for (uint16_t other : others) EXPECT_EQ(setters.compute_mode_of(other), 0u) << "driver handle " << other;
  }

  // A rediscovery that an export starts for an instance handle missing from the map.
  void rediscover() {
    const size_t before = discoveries();
    EXPECT_EQ(computeMode(0x200), -1) << "no instance 2";
    ASSERT_EQ(discoveries(), before + 1);
  }

  void restart() {
    stop();
    host.clear_faults();
    host.clear_log();
  }
};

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
      expectChangeThroughHandle1ReachesCard1Only({0, kInstance});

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

constexpr uint32_t kCard0Uid = 0x12300000;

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
    expectChangeThroughHandle1ReachesCard1Only({0});
    restart();
  }
}

}  // namespace
}  // namespace discovery_test
