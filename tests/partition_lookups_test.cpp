// The PI instance lookups: the parts of a handle, the instance by id and the
// instance by position, whose fresh look at the driver refreshes the device map in
// place and leaves the rest of the library as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "backend_fixture.h"
#include "common/state.h"
#include "dispatch_fixture.h"
#include "t20_interface/card_fixed_info.h"
#include "topology_fixture.h"
#include "qvdev.h"

namespace partition_test {
using namespace test_support;
namespace {

class InstanceLookups : public LibraryTest {};

TEST_F(InstanceLookups, AHandleSplitsIntoIdAndDeviceWithoutALookup) {
  for (int i = 0; i < 6; ++i) cards.add(qvsim::Card::type(26));
  start();
  struct SplitCase {
    int handle;
    int id;
    int device;
  };
  // No handle is looked up: only its low byte is checked against the devices. The
  // shift keeps the sign.
  const SplitCase kCases[] = {{0x305, 3, 5}, {0x7F00, 0x7F, 0}, {0x1234502, 0x12345, 2}, {-256, -1, 0}, {-255, -1, 1}};
  host.clear_log();
  for (const SplitCase &c : kCases) {
    SCOPED_TRACE(c.handle);
    int id = 99;
    int device = 99;
    ASSERT_EQ(qvdevGetPxuInstanceId(&id, c.handle), QVDEV_SUCCESS);
    ASSERT_EQ(qvdevGetDeviceHandleFromPxuInstanceHandle(&device, c.handle), QVDEV_SUCCESS);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(device, c.device);
  }
  EXPECT_EQ(host.log().size(), 0u) << "nothing asked of the driver";
  // A low byte beyond the devices never reaches the operation; the operation itself
  // splits whatever it is given.
  qvdev::ReadSection section;
  qvdev::cardFixedInfo *device = qvdev::backendFor(0);
  ASSERT_NE(device, nullptr);
  int id = 99;
  int low = 99;
  ASSERT_EQ(device->qvdevGetPxuInstanceId(&id, 0x1FF), QVDEV_SUCCESS);
  ASSERT_EQ(device->qvdevGetDeviceHandleFromPxuInstanceHandle(&low, 0x1FF), QVDEV_SUCCESS);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(low, 255);
}

}  // namespace
}  // namespace partition_test

namespace backend_test {
namespace {

// Device 1 is the driver's device 4, its instance 2 the driver's 0x204.
class InstanceById : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    cards.add(qvsim::Card::type(26)).add(qvsim::Card::type(26).number(4).instance(qvsim::Instance::id(2)));
    publish({{0, 0}, {1, 4}, {0x201, 0x204}});
  }
  static int byId(int *handle, int id, int dev) {
    qvdev::ReadSection section;
    return qvdev::backendFor(dev)->qvdevGetPxuInstanceById(handle, id, dev);
  }
};

TEST_F(InstanceById, MatchesTheDriversNumberAndAnswersTheUsersHandle) {
  int handle = -5;
  ASSERT_EQ(byId(&handle, 2, 1), QVDEV_SUCCESS);
  EXPECT_EQ(handle, 0x201);
  handle = -5;
  EXPECT_EQ(byId(&handle, 3, 1), QVDEV_ERROR_NOT_FOUND);
  EXPECT_EQ(byId(&handle, 2, 0), QVDEV_ERROR_NOT_FOUND);
  EXPECT_EQ(handle, -5);
  host.clear_log();
  EXPECT_EQ(byId(&handle, 2, 0x201), QVDEV_ERROR_NOT_SUPPORTED) << "an instance handle holds an instance id already";
  EXPECT_EQ(handle, -5);
  EXPECT_EQ(host.log().size(), 0u);
}

}  // namespace
}  // namespace backend_test

namespace partition_test {
using namespace test_support;
namespace {

TEST_F(InstanceLookups, ByPositionCountsTheDevicesInstancesInHandleOrder) {
  cards.add(qvsim::Card::type(26).with_instances(2)).add(qvsim::Card::type(26).instance(qvsim::Instance::id(2)));
  start();
  struct PositionCase {
    int index;
    int result;
    int handle;
  };
  const PositionCase kCases[] = {{0, QVDEV_SUCCESS, 0x100},
                                 {1, QVDEV_SUCCESS, 0x200},
                                 {2, QVDEV_ERROR_NOT_FOUND, -5},
                                 {-1, QVDEV_ERROR_NOT_FOUND, -5}};
  for (const PositionCase &c : kCases) {
    SCOPED_TRACE(c.index);
    int handle = -5;
    EXPECT_EQ(qvdevGetPxuInstanceByIndex(&handle, c.index, 0), c.result);
    EXPECT_EQ(handle, c.handle);
  }
  int handle = -5;
  ASSERT_EQ(qvdevGetPxuInstanceByIndex(&handle, 0, 1), QVDEV_SUCCESS);
  EXPECT_EQ(handle, 0x201);
}

TEST_F(InstanceLookups, ByPositionSeesANewInstanceOnlyWhenItHoldsTheOnlyStart) {
  cards.add(qvsim::Card::type(26).with_instances(1));
  start();
  cards.add_instance(0, qvsim::Instance::id(2));
  int handle = -5;
  ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS);
  const size_t before = discoveries();
  EXPECT_EQ(qvdevGetPxuInstanceByIndex(&handle, 1, 0), QVDEV_ERROR_NOT_FOUND) << "two starts: the map stays";
  EXPECT_EQ(discoveries(), before);
  ASSERT_EQ(qvdevRelease(), QVDEV_SUCCESS);
  EXPECT_EQ(qvdevGetPxuInstanceByIndex(&handle, 1, 0), QVDEV_SUCCESS);
  EXPECT_EQ(handle, 0x200);
  EXPECT_EQ(discoveries(), before + 1);
}

// What a release and a new start would also do stays undone: no monitor command, no
// edge release, the topology nodes valid, the start count as it was.
class InstanceLookupsInATree : public topology_test::TopologyTest {};

TEST_F(InstanceLookupsInATree, ByPositionRefreshesOnlyTheMap) {
  standardHost(26);
  cards.add_instance(1, qvsim::Instance::id(1));
  cards.add(qvsim::Card::type(25));
  start();
  qvdevTopologyNode_t *node = nullptr;
  ASSERT_EQ(qvdevGetNodeByDevId(6, &node, 1), QVDEV_SUCCESS);
  ASSERT_NE(node, nullptr);
  host.monitor().clear_commands();
  const size_t edges_before = cards.edge_requests().size();
  int handle = -5;
  ASSERT_EQ(qvdevGetPxuInstanceByIndex(&handle, 0, 1), QVDEV_SUCCESS);
  EXPECT_EQ(handle, 0x101);
  EXPECT_TRUE(host.monitor().commands().empty()) << "no release nor register on the monitor node";
  const std::vector<qvsim::EdgeRequest> edges = cards.edge_requests();
  ASSERT_EQ(edges.size(), edges_before + 1) << "only discovery's own edge-in-use request";
  EXPECT_EQ(edges.back().value, 1u);
  qvdevTopologyNode_t *again = nullptr;
  ASSERT_EQ(qvdevGetNodeByDevId(6, &again, 1), QVDEV_SUCCESS);
  EXPECT_EQ(again, node) << "the tree outlives the lookup";
  EXPECT_EQ(qvdev::g_init_flag.load(), 1);
  qvdevDeviceCount_t count{};
  count.version = 6;
  ASSERT_EQ(qvdevGetDeviceCount(&count), QVDEV_SUCCESS);
  EXPECT_EQ(count.deviceCount, 3u);
}

TEST_F(InstanceLookups, ByPositionGivesTheCodeOfAFailedDiscovery) {
  cards.add(qvsim::Card::type(26).with_instances(1));
  start();
  // No backend object can be built: discovery finds no devices.
  host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EIO).always());
  int handle = -5;
  EXPECT_EQ(qvdevGetPxuInstanceByIndex(&handle, 0, 0), QVDEV_ERROR_NO_DEVICES);
  EXPECT_EQ(handle, -5);
  host.clear_faults();
}

}  // namespace
}  // namespace partition_test
