// Relationship levels over the shapes of a tree, the order of the tests, nearest
// devices, and the edge-device gate on every nested path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "topology_queries_fixture.h"

namespace topology_queries_test {
namespace {

using qvsim::PciFunction;

// Sets QVDEV_TOPO_RELATION_EXT for a scope.
class RelationExt {
 public:
  explicit RelationExt(bool on) : on_(on) {
    if (on_) setenv("QVDEV_TOPO_RELATION_EXT", "", 1);
  }
  ~RelationExt() {
    if (on_) unsetenv("QVDEV_TOPO_RELATION_EXT");
  }

 private:
  bool on_;
};

// The devices of the shapes host, by name.
enum Dev : int {
  kSwitchA,  // two endpoints on two downstream ports of one switch
  kSwitchB,
  kPortC,  // below two root ports of one root bus
  kPortD,
  kOneSideE,  // below one root port: through a switch, and directly
  kOneSideF,
  kOtherBusG,  // another root bus of domain 0
  kOtherDomainH,
  kDeepI,  // two matching switch levels below one switch
  kDeepJ,
  kDeepMismatchK,
  kBoardL,  // one board seen in two domains (a common serial above both)
  kBoardM,
  kBoardN,  // one board seen on two root buses of one domain
  kBoardO,
  kBoardOtherMaskQ,
  kGated,  // a card type that the edge gate refuses
};

class Shapes : public HostTest {
 protected:
  void SetUp() override { build(false); }
  void build(bool gated) {
    cpus().configured(8);
    pci().add(PciFunction::at("0000:00:00.0").ids(0x8086, 0x2020).class_code(0x060000));
    // One switch.
    bridge("0000:00:01.0");
    bridge("0000:01:00.0", "0000:00:01.0");
    bridge("0000:02:00.0", "0000:01:00.0");
    bridge("0000:02:01.0", "0000:01:00.0");
    card(PciFunction::at("0000:03:00.0"), "0000:02:00.0");
    card(PciFunction::at("0000:04:00.0"), "0000:02:01.0");
    // Two root ports.
    bridge("0000:00:02.0");
    bridge("0000:00:03.0");
    card(PciFunction::at("0000:05:00.0"), "0000:00:02.0");
    card(PciFunction::at("0000:06:00.0"), "0000:00:03.0");
    // A switch on one side only.
    bridge("0000:00:04.0");
    bridge("0000:08:00.0", "0000:00:04.0");
    bridge("0000:09:00.0", "0000:08:00.0");
    card(PciFunction::at("0000:0a:00.0"), "0000:09:00.0");
    card(PciFunction::at("0000:08:01.0"), "0000:00:04.0");
    // Two root buses, two domains.
    bridge("0000:40:01.0");
    card(PciFunction::at("0000:41:00.0"), "0000:40:01.0");
    bridge("0001:00:01.0");
    card(PciFunction::at("0001:01:00.0"), "0001:00:01.0");
    // A symmetric four-level shape below the switch 10:00.0, and one whose second
    // level differs in its subsystem.
    bridge("0000:00:05.0");
    bridge("0000:10:00.0", "0000:00:05.0");
    for (const char *side :
         {"11:00.0 12:00.0 13:00.0 14:00.0", "11:01.0 15:00.0 16:00.0 17:00.0", "11:02.0 18:00.0 19:00.0 1a:00.0"}) {
      char down[16], up[16], down2[16], end[16];
      std::sscanf(side, "%15s %15s %15s %15s", down, up, down2, end);
      const std::string d = std::string("0000:") + down, u = std::string("0000:") + up,
                        d2 = std::string("0000:") + down2, e = std::string("0000:") + end;
      bridge(d.c_str(), "0000:10:00.0");
      PciFunction upper = PciFunction::at(u).ids(0x8086, 0x37c0).bridge(0, 0, 0);
      if (std::strcmp(up, "18:00.0") == 0) upper.subsystem(0x8086, 0x0999);
      bridge(upper, d);
      bridge(d2.c_str(), u);
      card(PciFunction::at(e), d2);
    }
    // One board in two domains, and on two root buses: the serial 0x99 above each.
    bridge(PciFunction::at("0002:00:01.0").bridge(0, 0, 0).serial(0x99));
    card(PciFunction::at("0002:01:00.0"), "0002:00:01.0");
    bridge(PciFunction::at("0003:00:01.0").bridge(0, 0, 0).serial(0x99));
    card(PciFunction::at("0003:01:00.0"), "0003:00:01.0");
    bridge(PciFunction::at("0000:50:01.0").bridge(0, 0, 0).serial(0x98));
    card(PciFunction::at("0000:51:00.0"), "0000:50:01.0");
    bridge(PciFunction::at("0000:60:01.0").bridge(0, 0, 0).serial(0x98));
    card(PciFunction::at("0000:61:00.0"), "0000:60:01.0");
    card(PciFunction::at("0000:61:00.1").local_cpus("0000000f\n"), "0000:60:01.0");
    // The edge gate's card last, so that the others keep their indices.
    if (gated) {
      bridge("0000:70:01.0");
      card(PciFunction::at("0000:71:00.0"), "0000:70:01.0", 17);
    }
    start();
  }

  static int level(int a, int b, uint32_t version = 5) {
    qvdevTopologyRelationship_t r{version, 0xEE};
    const int code = qvdevTopologyGetRelationship(&r, a, b);
    return code == QVDEV_SUCCESS ? int(r.level) : -code;
  }
  static qvdevTopologyNode_t *nodeOf(int dev) {
    qvdevTopologyNode_t *found = nullptr;
    return qvdevGetNodeByDevId(5, &found, dev) == QVDEV_SUCCESS ? found : nullptr;
  }
};

struct LevelCase {
  int a, b;
  bool ext;
  int level;
};

TEST_F(Shapes, LevelsFollowTheShapeInTheOrderOfTheTests) {
  const LevelCase cases[] = {
      {kSwitchA, kSwitchA, false, QVDEV_TOPO_SAME_FUNCTION},
      {kSwitchA, kSwitchB, false, QVDEV_TOPO_NEAR_SWITCH},
      {kSwitchB, kSwitchA, true, QVDEV_TOPO_NEAR_SWITCH},
      {kPortC, kPortD, false, QVDEV_TOPO_SAME_ROOT},
      {kOneSideE, kOneSideF, false, QVDEV_TOPO_COMMON_BRIDGE},
      {kOneSideF, kOneSideE, false, QVDEV_TOPO_COMMON_BRIDGE},
      {kSwitchA, kPortC, false, QVDEV_TOPO_SAME_ROOT},
      {kSwitchA, kOtherBusG, false, QVDEV_TOPO_SAME_CPU},
      {kSwitchA, kOtherDomainH, false, QVDEV_TOPO_SAME_CPU},
      {kDeepI, kDeepJ, false, QVDEV_TOPO_NEAR_SWITCH},
      {kDeepI, kDeepMismatchK, false, QVDEV_TOPO_COMMON_BRIDGE},
      {kBoardL, kBoardM, false, QVDEV_TOPO_NEAR_SWITCH},
      {kBoardL, kBoardM, true, QVDEV_TOPO_SAME_CPU},
      {kBoardN, kBoardO, false, QVDEV_TOPO_NEAR_SWITCH},
      {kBoardN, kBoardO, true, QVDEV_TOPO_SAME_CPU},
      // The masks come first: one board and one root port, different CPUs.
      {kBoardN, kBoardOtherMaskQ, false, QVDEV_TOPO_CROSS_CPU},
      {kBoardO, kBoardOtherMaskQ, false, QVDEV_TOPO_CROSS_CPU},
      {kBoardOtherMaskQ, kBoardOtherMaskQ, false, QVDEV_TOPO_SAME_FUNCTION},
  };
  for (const LevelCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " and " << c.b << (c.ext ? " with the variable" : ""));
    RelationExt ext(c.ext);
    EXPECT_EQ(level(c.a, c.b, 5), c.level);
    EXPECT_EQ(level(c.a, c.b, 6), c.level);
    qvdevTopologyRelationship_t by_node{5, 0xEE};
    ASSERT_EQ(qvdevTopologyGetRelationshipByNode(&by_node, nodeOf(c.a), nodeOf(c.b)), QVDEV_SUCCESS);
    EXPECT_EQ(int(by_node.level), c.level);
  }
}

TEST_F(Shapes, CallersCopiesAndTheRootAreBoundedAndNullsWriteNothing) {
  // 128-byte copies of tree nodes: the same-board and shape tests read only their
  // ancestors, which are the tree's.
  for (auto [a, b, expected] :
       {std::tuple{kBoardL, kBoardM, 2}, std::tuple{kDeepI, kDeepJ, 2}, std::tuple{kSwitchA, kSwitchB, 2}}) {
    qvdevTopologyNode_t copy_a, copy_b;
    std::memcpy(&copy_a, nodeOf(a), sizeof copy_a);
    std::memcpy(&copy_b, nodeOf(b), sizeof copy_b);
    qvdevTopologyRelationship_t r{5, 0xEE};
    ASSERT_EQ(qvdevTopologyGetRelationshipByNode(&r, &copy_a, &copy_b), QVDEV_SUCCESS);
    EXPECT_EQ(int(r.level), expected) << a << " and " << b;
  }
  // The virtual root meets nothing: no common ancestor, level 4.
  qvdevTopologyNode_t *root = nullptr;
  ASSERT_EQ(qvdevTopologyGetVirtualRootNode(5, &root), QVDEV_SUCCESS);
  for (auto [a, b] : {std::pair{root, nodeOf(kSwitchA)}, std::pair{nodeOf(kSwitchA), root}}) {
    qvdevTopologyRelationship_t r{5, 0xEE};
    ASSERT_EQ(qvdevTopologyGetRelationshipByNode(&r, a, b), QVDEV_SUCCESS);
    EXPECT_EQ(r.level, uint32_t(QVDEV_TOPO_SAME_ROOT));
  }
  EXPECT_EQ(findSameParent(root, nodeOf(kSwitchA)), nullptr);
  EXPECT_EQ(findSameParent(nodeOf(kSwitchA), nodeOf(kSwitchA)), nodeOf(kSwitchA)->parent);
  EXPECT_EQ(findSameParent(nullptr, root), nullptr);
  EXPECT_EQ(findSameParent(nodeOf(kPortC), nodeOf(kPortD)), root);
  // A node with no readable mask: its 7, level untouched.
  qvdevTopologyNode_t nowhere{};
  nowhere.bus = 0xEE;
  qvdevTopologyRelationship_t r{5, 0xEE};
  EXPECT_EQ(qvdevTopologyGetRelationshipByNode(&r, nodeOf(kSwitchA), &nowhere), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(r.level, 0xEEu);
  EXPECT_EQ(qvdevTopologyGetRelationshipByNode(&r, nullptr, nodeOf(kSwitchA)), QVDEV_ERROR_INVALID_ARGUMENT);
}

TEST_F(Shapes, HandlesAreCheckedFirstToLast) {
  const size_t before = discoveries();
  EXPECT_EQ(level(-1, kSwitchA), -QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_EQ(level(kSwitchA, 40), -QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_EQ(discoveries(), before);
  // An instance handle the map lacks: one rediscovery, then 6.
  EXPECT_EQ(level(kSwitchA, 0x100), -QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_EQ(discoveries(), before + 1);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_DEVICE_ID);
}

TEST_F(Shapes, NearestDevicesAreCountedArraysOfDeviceIndices) {
  struct Case {
    int dev, level;
    uint64_t capacity;
    int code;
    std::vector<uint64_t> devices;  // the copied ones
    uint64_t count;
  };
  const Case cases[] = {
      {kSwitchA, QVDEV_TOPO_SAME_FUNCTION, 4, QVDEV_SUCCESS, {kSwitchA}, 1},
      {kPortC, QVDEV_TOPO_SAME_FUNCTION, 1, QVDEV_SUCCESS, {kPortC}, 1},
      {kSwitchA, QVDEV_TOPO_NEAR_SWITCH, 4, QVDEV_SUCCESS, {kSwitchB}, 1},
      // A with C, D, F: below other root ports of root bus 0.
      {kSwitchA,
       QVDEV_TOPO_SAME_ROOT,
       8,
       QVDEV_SUCCESS,
       {kPortC, kPortD, kOneSideE, kOneSideF, kDeepI, kDeepJ, kDeepMismatchK},
       7},
      {kSwitchA,
       QVDEV_TOPO_SAME_ROOT,
       7,
       QVDEV_SUCCESS,
       {kPortC, kPortD, kOneSideE, kOneSideF, kDeepI, kDeepJ, kDeepMismatchK},
       7},
      {kSwitchA, QVDEV_TOPO_SAME_ROOT, 1, QVDEV_ERROR_INSUFFICIENT_SPACE, {kPortC}, 7},
      {kBoardN, QVDEV_TOPO_CROSS_CPU, 4, QVDEV_SUCCESS, {kBoardOtherMaskQ}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "device " << c.dev << " level " << c.level << " capacity " << c.capacity);
    for (int version : {5, 6}) {
      uint64_t count = c.capacity;
      std::vector<uint64_t> devices(c.capacity + 1, 0xEE);
      EXPECT_EQ(qvdevTopologyGetNearestDevices(version, c.level, &count, devices.data(), c.dev), c.code);
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(std::vector<uint64_t>(devices.begin(), devices.begin() + c.devices.size()), c.devices);
      EXPECT_EQ(devices[c.devices.size()], 0xEEu) << "written past what was found or fits";
    }
  }
  uint64_t count = 0;
  uint64_t devices[1];
  EXPECT_EQ(qvdevTopologyGetNearestDevices(5, 0, &count, devices, kSwitchA), QVDEV_ERROR_INVALID_ARGUMENT);
  count = 1;
  EXPECT_EQ(qvdevTopologyGetNearestDevices(5, 0, &count, devices, 40), QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_DEVICE_ID);
}

// ---- The edge-device gate ------------------------------------------------------------------

class GatedShapes : public Shapes {
 protected:
  void SetUp() override { build(true); }
};

TEST_F(GatedShapes, AGatedDeviceGivesTenOnEveryNestedPath) {
  const std::vector<std::pair<const char *, std::function<int()>>> calls = {
      {"device affinity",
       [] {
         qvdevAffinity_t record{};
         record.version = 5;
         return qvdevGetDeviceAffinity(&record, kGated);
       }},
      {"set affinity", [] { return qvdevSetCurrentThreadAffinity(5, kGated); }},
      {"cpu related",
       [] {
         uint64_t count = 4, devices[4];
         return qvdevTopologyGetCpuRelatedDevices(5, 0, &count, devices);
       }},
      {"relationship", [] { return -level(kSwitchA, kGated); }},
      {"relationship, gated first", [] { return -level(kGated, kSwitchA); }},
      {"nearest, as a candidate",
       [] {
         uint64_t count = 4, devices[4];
         return qvdevTopologyGetNearestDevices(5, 0, &count, devices, kSwitchA);
       }},
      {"NUMA by device",
       [] {
         qvdevNUMANodeId_t record{5, 0};
         return qvdevGetNUMANodeIdByDevId(&record, kGated);
       }},
      {"lowest link",
       [] {
         qvdevLowestLinkSpeed_t record{5, 0};
         return qvdevGetLowestLinkSpeed(&record, kGated);
       }},
      {"peer-to-peer",
       [] {
         qvdevCheckDeviceP2P_t record{};
         int result = -1;
         const int code = qvdevInternalCheckDeviceP2P(&record, &result, kSwitchA, kGated);
         return result == -1 ? code : 99;
       }},
  };
  for (const auto &[what, call] : calls) {
    SCOPED_TRACE(what);
    EXPECT_EQ(call(), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NOT_SUPPORTED);
  }
  // The clear uses the handle for its range only.
  EXPECT_EQ(qvdevClearCurrentThreadAffinity(5, kGated), QVDEV_SUCCESS);
}

}  // namespace
}  // namespace topology_queries_test
