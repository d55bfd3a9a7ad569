// The PI instance lookups: the parts of a handle, the instance by id and the
// instance by position, whose fresh look at the driver refreshes the device map in
// place and leaves the rest of the library as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "backend_fixture.h"
#include "common/state.h"
#include "dispatch_fixture.h"
#include "model_partition.h"
#include "qvdev.h"
#include "t20_interface/card_fixed_info.h"
#include "topology_fixture.h"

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

// Instances given to a card after it was added are the driver's as they stand: one
// removed is gone from the next discovery, the others stay.
TEST_F(InstanceLookups, InstancesGivenToAStoredCardLeaveAsTheyJoined) {
  cards.add(qvsim::Card::type(26));
  cards.card(0).with_instances(2);
  cards.remove_instance(0, 1);
  cards.remove_instance(0, 5);
  start();
  int handle = -5;
  ASSERT_EQ(qvdevGetPxuInstanceByIndex(&handle, 0, 0), QVDEV_SUCCESS);
  EXPECT_EQ(handle, 0x200);
  EXPECT_EQ(qvdevGetPxuInstanceByIndex(&handle, 1, 0), QVDEV_ERROR_NOT_FOUND);
  cards.remove_instance(0, 2);
  EXPECT_EQ(qvdevGetPxuInstanceByIndex(&handle, 0, 0), QVDEV_ERROR_NOT_FOUND);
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
  // The driver lists no devices now: discovery finds none. (A card that only stops
  // answering its card-info requests keeps its place at a rediscovery.)
  cards.reported_count(0);
  int handle = -5;
  EXPECT_EQ(qvdevGetPxuInstanceByIndex(&handle, 0, 0), QVDEV_ERROR_NO_DEVICES);
  EXPECT_EQ(handle, -5);
}

// Device 0 in SR-IOV mode 1 with instances of profiles 7 and 9 in the driver's list.
class InstancesOfAProfile : public LibraryTest {
 protected:
  qvsim::PartitionModel &partitions() { return host.layer<qvsim::PartitionModel>(); }

  void listed(std::initializer_list<std::pair<uint32_t, uint32_t>> instances) {
    partitions().clear_instances(0);
    for (const auto &[profile, id] : instances) partitions().instance(0, {.profile_id = profile, .instance_id = id});
  }
};

TEST_F(InstancesOfAProfile, TheListIsCutAtTheCapacityWithout9) {
  cards.add(qvsim::Card::type(26).with_instances(1));
  partitions().sriov_mode(0, 1);
  start();
  listed({{7, 1}, {9, 2}, {7, 3}, {7, 5}});
  struct CapacityCase {
    int capacity;
    std::vector<int> handles;
  };
  const CapacityCase kCases[] = {{8, {0x100, 0x300, 0x500}}, {2, {0x100, 0x300}}, {0, {}}};
  for (const CapacityCase &c : kCases) {
    SCOPED_TRACE(c.capacity);
    std::vector<int> handles(8, -5);
    int count = c.capacity;
    ASSERT_EQ(qvdevGetPxuInstance(handles.data(), &count, 7, 0), QVDEV_SUCCESS);
    ASSERT_EQ(count, static_cast<int>(c.handles.size()));
    for (size_t i = 0; i < handles.size(); ++i) {
      EXPECT_EQ(handles[i], i < c.handles.size() ? c.handles[i] : -5) << i;
    }
  }
}

TEST_F(InstancesOfAProfile, RefusalsOfTheListPassThroughAndLeaveTheArray) {
  cards.add(qvsim::Card::type(26).with_instances(1));
  start();
  struct RefusalCase {
    const char *what;
    uint32_t sriov_mode;
    uint32_t instances;
    int count;
    int result;
  };
  const RefusalCase kCases[] = {
      {"SR-IOV mode 0", 0, 2, 4, QVDEV_ERROR_NOT_SUPPORTED},
      {"eleven instances", 1, 11, 4, QVDEV_ERROR_INSUFFICIENT_SPACE},
      {"a negative count", 1, 2, -1, QVDEV_ERROR_INVALID_ARGUMENT},
  };
  for (const RefusalCase &c : kCases) {
    SCOPED_TRACE(c.what);
    partitions().sriov_mode(0, c.sriov_mode).clear_instances(0);
    for (uint32_t id = 1; id <= c.instances; ++id) partitions().instance(0, {.profile_id = 7, .instance_id = id});
    host.clear_log();
    std::vector<int> handles(4, -5);
    int count = c.count;
    EXPECT_EQ(qvdevGetPxuInstance(handles.data(), &count, 7, 0), c.result);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(handles, std::vector<int>(4, -5));
    if (c.count < 0) {
      EXPECT_EQ(host.log().size(), 0u) << "refused before any request";
    }
  }
  host.clear_log();
  std::vector<int> handles(4, -5);
  int count = 4;
  EXPECT_EQ(qvdevGetPxuInstance(handles.data(), &count, 7, 0x100), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(host.log().size(), 0u) << "an instance handle holds an instance id already";
}

}  // namespace
}  // namespace partition_test
