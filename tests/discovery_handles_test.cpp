// A device handle keeps naming its card across a rediscovery: an instance that goes
// between the driver's listing and its own device-info request, or before one of the
// card-info requests that build its object, is left out of that discovery alone, and
// the cards keep their handles and their count.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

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
constexpr char kSerial0[] = "00005A5A0000";
constexpr char kSerial1[] = "00005A5A0001";

// Two cards; the first has partition instance 1 (handle 0x100).
class HandlesAcrossRediscovery : public LibraryTest {
 protected:
  void SetUp() override {
    cards.add(qvsim::Card::type(26).serial(0x5A5A0000).instance(qvsim::Instance::id(1).unique_id(kInstanceUid)));
    cards.add(qvsim::Card::type(26).serial(0x5A5A0001));
  }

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
        const size_t before = discoveries();
        EXPECT_EQ(computeMode(0x200), -1) << "no instance 2";
        ASSERT_EQ(discoveries(), before + 1);
      }
      ASSERT_EQ(host.log_of(qvsim::kGetVmInfo).size(), 0u) << "the bus-address rule never ran";
      EXPECT_EQ(deviceCount(), 2);
      EXPECT_EQ(handleOf(kSerial0), 0);
      EXPECT_EQ(handleOf(kSerial1), 1);

      // A change through handle 1 reaches card 1 and no other.
      qvsim::SetterModel &setters = host.layer<qvsim::SetterModel>();
      setters.compute_mode(0, 0).compute_mode(1, 0).compute_mode(kInstance, 0);
      qvdevComputeMode_t mode{.version = 6, .mode = 3};
      ASSERT_EQ(qvdevSetComputeMode(&mode, 1), QVDEV_SUCCESS);
      EXPECT_EQ(setters.compute_mode_of(1), 3u);
      EXPECT_EQ(setters.compute_mode_of(0), 0u);
      EXPECT_EQ(setters.compute_mode_of(kInstance), 0u);

      // The instance still exists: the discovery that its handle starts lists it again.
      const size_t before = discoveries();
      EXPECT_EQ(computeMode(kInstance), 0);
      EXPECT_EQ(discoveries(), before + 1);
      EXPECT_EQ(deviceCount(), 2);
      EXPECT_EQ(handleOf(kSerial1), 1);
      stop();
      host.clear_faults();
      host.clear_log();
    }
  }
}

}  // namespace
}  // namespace discovery_test
