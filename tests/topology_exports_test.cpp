// The versioned topology exports and the lookups behind them: the dispatch steps of
// all seventeen, the node and device lookups, the walks and the name search, the
// build's lifetime across releases, the print, the serial request and the driver's
// peer-to-peer set-up.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "topology_fixture.h"

namespace topology_test {
namespace {

using qvsim::PciFunction;

// ---- The dispatch steps --------------------------------------------------------------

struct Export {
  const char *name;
  // Each row builds its own arguments, so a call needs only the version and the null flag. The
  // version goes in as the first parameter or in the record's first field, whichever the export
  // reads.
  std::function<int(int version, bool null)> call;  // null: pass null where the row tests one
  // False for the two exports that take no pointer. Their rows ignore the flag, so the pointer
  // step is skipped for them.
  bool has_null;
};

// Stands in where an export wants a non-null node. No test fills it, so the tests that pass it
// check refusals, matching results or an unchanged pointer, not node data.
qvdevTopologyNode_t g_node_copy;

// Returning 1 lets a walk go on. Neither argument is touched, so the walks here can pass a null
// user pointer.
int visitNothing(qvdevTopologyNode_t *, void *) { return 1; }

const std::vector<Export> &exports() {
  static const std::vector<Export> all = {
      {"qvdevGetDeviceAffinity",
       [](int v, bool null) {
         // The version sits in the first word and the rest is zero. Version -1 arrives as
         // 0xFFFFFFFF, which must be refused like the small ones.
         uint32_t record[8] = {uint32_t(v)};
         return qvdevGetDeviceAffinity(null ? nullptr : reinterpret_cast<qvdevAffinity_t *>(record), 0);
       },
       true},
      {"qvdevClearCurrentThreadAffinity", [](int v, bool) { return qvdevClearCurrentThreadAffinity(v, 0); }, false},
      {"qvdevSetCurrentThreadAffinity", [](int v, bool) { return qvdevSetCurrentThreadAffinity(v, 0); }, false},
      {"qvdevTopologyGetRelationship",
       [](int v, bool null) {
         qvdevTopologyRelationship_t r{uint32_t(v), 0};
         return qvdevTopologyGetRelationship(null ? nullptr : &r, 0, 1);
       },
       true},
      {"qvdevTopologyGetNearestDevices",
       [](int v, bool null) {
         uint64_t count = 4, devices[4];
         return qvdevTopologyGetNearestDevices(v, 2, null ? nullptr : &count, devices, 0);
       },
       true},
      {"qvdevTopologyGetCpuRelatedDevices",
       [](int v, bool null) {
         uint64_t count = 4, devices[4];
         return qvdevTopologyGetCpuRelatedDevices(v, 0, &count, null ? nullptr : devices);
       },
       true},
      {"qvdevTopologyGetRelationshipByNode",
       [](int v, bool null) {
         qvdevTopologyRelationship_t r{uint32_t(v), 0};
         // The null goes in the second node's place, not the record's, so the record can still
         // carry the version on that call.
         return qvdevTopologyGetRelationshipByNode(&r, &g_node_copy, null ? nullptr : &g_node_copy);
       },
       true},
      {"qvdevGetNodeByBDF",
       [](int v, bool null) {
         qvdevTopologyNode_t *n = nullptr;
         return qvdevGetNodeByBDF(v, null ? nullptr : &n, 0, 1, 0, 0);
       },
       true},
      {"qvdevGetDevIdByBDF",
       [](int v, bool null) {
         uint32_t dev = 0;
         return qvdevGetDevIdByBDF(v, null ? nullptr : &dev, 0, 1, 0, 0);
       },
       true},
      {"qvdevGetNodeByDevId",
       [](int v, bool null) {
         qvdevTopologyNode_t *n = nullptr;
         return qvdevGetNodeByDevId(v, null ? nullptr : &n, 0);
       },
       true},
      {"qvdevTopologyGetVirtualRootNode",
       [](int v, bool null) {
         qvdevTopologyNode_t *n = nullptr;
         return qvdevTopologyGetVirtualRootNode(v, null ? nullptr : &n);
       },
       true},
      {"qvdevTopologyTraverseTree",
       [](int v, bool null) { return qvdevTopologyTraverseTree(v, null ? nullptr : visitNothing, nullptr); }, true},
      {"qvdevGetNodeCapabilityInfo",
       [](int v, bool null) {
         qvdevNodeCapabilityInfo_t c{uint32_t(v), 0x10, 0, 0};
         return qvdevGetNodeCapabilityInfo(null ? nullptr : &c, &g_node_copy);
       },
       true},
      {"qvdevGetNodeByDeviceName",
       [](int v, bool null) {
         int count = 1;
         qvdevTopologyNode_t nodes[1];
         return qvdevGetNodeByDeviceName(v, &count, nodes, null ? nullptr : "PXU");
       },
       true},
      {"qvdevGetLowestLinkSpeed",
       [](int v, bool null) {
         qvdevLowestLinkSpeed_t l{uint32_t(v), 0};
         return qvdevGetLowestLinkSpeed(null ? nullptr : &l, 0);
       },
       true},
      {"qvdevGetNUMANodeIdByTopologyNode",
       [](int v, bool null) {
         qvdevNUMANodeId_t n{uint32_t(v), 0};
         return qvdevGetNUMANodeIdByTopologyNode(null ? nullptr : &n, &g_node_copy);
       },
       true},
      {"qvdevGetNUMANodeIdByDevId",
       [](int v, bool null) {
         qvdevNUMANodeId_t n{uint32_t(v), 0};
         return qvdevGetNUMANodeIdByDevId(null ? nullptr : &n, 0);
       },
       true},
  };
  return all;
}

// Walks the table twice, before and after the start, to pin the order of the shared steps: library
// state first, then pointers, then version. Each refusal must be both returned and stored as the
// last error.
TEST_F(TopologyTest, EveryExportRefusesBeforeTheStartNullsAndOtherVersionsAndStoresIt) {
  // A row lost from the table would otherwise go unnoticed, since the loops below check only what
  // is listed.
  ASSERT_EQ(exports().size(), 17u);
  standardHost();
  for (const Export &e : exports()) {
    SCOPED_TRACE(e.name);
    // Reading the last error clears it, so the check below sees this row's code and not the one
    // left by the row before.
    qvdevGetLastError();
    // The null is passed on purpose: answering UNINITIALIZED here shows that the library's state
    // is tested before the pointer.
    EXPECT_EQ(e.call(5, true), QVDEV_ERROR_UNINITIALIZED);
    EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_UNINITIALIZED);
  }
  start();
  for (const Export &e : exports()) {
    SCOPED_TRACE(e.name);
    for (int version : {0, 1, 2, 3, 4, 7, -1}) {
      EXPECT_EQ(e.call(version, false), QVDEV_ERROR_UNSUPPORTED_API_VERSION) << version;
      EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_UNSUPPORTED_API_VERSION);
    }
    if (e.has_null) {
      // The pointer step comes before the version step.
      EXPECT_EQ(e.call(9, true), QVDEV_ERROR_INVALID_ARGUMENT);
      EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_ARGUMENT);
    }
    // Only agreement is asked for, not success, because some rows pass the unfilled node and may
    // fail the same way in both versions.
    EXPECT_EQ(e.call(5, false), e.call(6, false)) << "versions 5 and 6 reach one implementation";
  }
}

TEST_F(TopologyTest, VersionsFiveAndSixGiveTheSameAnswers) {
  standardHost();
  start();
  for (const char *address : {kCard0, kCard1, kSwitchDown2}) {
    qvdevTopologyNode_t *five = nullptr, *six = nullptr;
    unsigned d, b, v, f;
    std::sscanf(address, "%x:%x:%x.%x", &d, &b, &v, &f);
    EXPECT_EQ(qvdevGetNodeByBDF(5, &five, d, b, v, f), QVDEV_SUCCESS);
    EXPECT_EQ(qvdevGetNodeByBDF(6, &six, d, b, v, f), QVDEV_SUCCESS);
    // The pointers themselves must match: both versions hand out the one node in the tree, not a
    // copy for each call.
    EXPECT_EQ(five, six);
  }
}

TEST_F(TopologyTest, TheLowestLinkSpeedChecksItsHandleFirst) {
  standardHost();
  start();
  qvdevLowestLinkSpeed_t link{5, 0};
  const size_t before = discoveries();
  // A handle keeps the device index in its low 8 bits and the instance above them. 0x102 is
  // therefore instance 1 of device 2, which this host lacks, while 0x500 is instance 5 of device
  // 0, which is present but has no such instance.
  for (int dev : {-1, 2, 0x102, 0x500}) {
    EXPECT_EQ(qvdevGetLowestLinkSpeed(&link, dev), QVDEV_ERROR_INVALID_DEVICE_ID) << dev;
    EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_DEVICE_ID);
  }
  // Only the instance handle of a present device triggers a rediscovery.
  EXPECT_EQ(discoveries(), before + 1);
  // Both the version and the handle are wrong now. Getting the handle's error shows that this
  // export tests the handle before the version, unlike a plain version refusal with device 0.
  link.version = 4;
  EXPECT_EQ(qvdevGetLowestLinkSpeed(&link, 7), QVDEV_ERROR_INVALID_DEVICE_ID);
}

// ---- Node lookups ----------------------------------------------------------------------

TEST_F(TopologyTest, AddressLookupsGiveOneNodeAndNeverTheRoot) {
  standardHost();
  start();
  qvdevTopologyNode_t *first = node(kCard1), *again = node(kCard1), *by_dev = nullptr;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, again);
  ASSERT_EQ(qvdevGetNodeByDevId(5, &by_dev, 1), QVDEV_SUCCESS);
  EXPECT_EQ(by_dev, first);
  EXPECT_EQ(addressOf(first), kCard1);
  qvdevTopologyNode_t *root = nullptr;
  ASSERT_EQ(qvdevTopologyGetVirtualRootNode(5, &root), QVDEV_SUCCESS);
  // The search covers the node it is given and everything below it. The second card is found from
  // the root and from its own root port, but not from the other port; started at the card itself
  // it gives the card, and a null start gives null.
  EXPECT_EQ(traverseTreeByBDF(root, 0, 0x83, 0, 0), first);
  EXPECT_EQ(traverseTreeByBDF(node(kRootPort2), 0, 0x83, 0, 0), first);
  EXPECT_EQ(traverseTreeByBDF(node(kRootPort), 0, 0x83, 0, 0), nullptr);
  EXPECT_EQ(traverseTreeByBDF(first, 0, 0x83, 0, 0), first);
  EXPECT_EQ(traverseTreeByBDF(nullptr, 0, 0x83, 0, 0), nullptr);
  struct Miss {
    int d, b, v, f;
  };
  // Each miss is close to a real address. Bus 0x183 would turn into 0x83 and find the card if it
  // were cut to 8 bits, and domain -1 checks that a negative number matches nothing.
  for (Miss m : {Miss{0, 0x83, 0, 1}, Miss{1, 0x83, 0, 0}, Miss{0, 0x183, 0, 0}, Miss{-1, 1, 0, 0}}) {
    // Starting from a real node makes the null below meaningful: a failed address lookup clears
    // the caller's pointer.
    qvdevTopologyNode_t *n = first;
    EXPECT_EQ(qvdevGetNodeByBDF(5, &n, m.d, m.b, m.v, m.f), QVDEV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_ARGUMENT);
  }
}

TEST_F(TopologyTest, AnInstanceLeadsToTheNodeOfItsDevicesAddress) {
  cards.add(qvsim::Card::type(26).bdf(0, 1, 0, 0).serial(1).with_instances(1));
  pci().add(PciFunction::at(kRootPort).bridge(0, 1, 1));
  pci().add_card(cards.card(0), kRootPort);
  start();
  qvdevTopologyNode_t *device = nullptr, *instance = nullptr;
  ASSERT_EQ(qvdevGetNodeByDevId(5, &device, 0), QVDEV_SUCCESS);
  // The handle is 1 << 8 | 0 = 0x100, the first instance of device 0. It has no node of its own
  // and resolves to the one at the card's address.
  ASSERT_EQ(qvdevGetNodeByDevId(5, &instance, 1 << 8 | 0), QVDEV_SUCCESS);
  EXPECT_EQ(instance, device);
  EXPECT_EQ(addressOf(device), kCard0);
}

TEST_F(TopologyTest, DeviceLookupsRefuseBadHandlesAndEdgeDevices) {
  standardHost();
  addCard(25, "0000:00:00.0", 3);
  // Added directly because addCard cannot set a model name. It follows the two standard cards and
  // the type 25 one, so it is device index 3.
  cards.add(qvsim::Card::type(20).model_name("PXU-B10-SOM").bdf(0, 1, 0, 0));
  start();
  struct Case {
    int dev;
    int result;
  };
  // Four cards give the indexes 0 to 3, so 4 is one past the end. 0x100 names an instance of
  // device 0, which has none here. Devices 2 and 3 exist, yet are refused with a different code.
  const Case cases[] = {{0, QVDEV_SUCCESS},
                        {-1, QVDEV_ERROR_INVALID_DEVICE_ID},
                        {4, QVDEV_ERROR_INVALID_DEVICE_ID},
                        {0x100, QVDEV_ERROR_INVALID_DEVICE_ID},
                        {2, QVDEV_ERROR_NOT_SUPPORTED},
                        {3, QVDEV_ERROR_NOT_SUPPORTED}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dev);
    qvdevTopologyNode_t *n = &g_node_copy;
    EXPECT_EQ(qvdevGetNodeByDevId(5, &n, c.dev), c.result);
    if (c.result != QVDEV_SUCCESS) {
      // Unlike the lookup by address, which writes null on a miss, this one leaves the caller's
      // pointer as it was.
      EXPECT_EQ(n, &g_node_copy);
      EXPECT_EQ(qvdevGetLastError(), c.result);
    }
  }
}

TEST_F(TopologyTest, TheDeviceAtAnAddressIsTheLowestIndexThatReportsIt) {
  standardHost();
  addCard(20, kCard1, 9);  // a second index at the same address
  start();
  // 77 is no device index on this host, so a result that was never written would show.
  uint32_t dev = 77;
  ASSERT_EQ(qvdevGetDevIdByBDF(5, &dev, 0, 0x83, 0, 0), QVDEV_SUCCESS);
  EXPECT_EQ(dev, 1u);
  ASSERT_EQ(qvdevGetDevIdByBDF(6, &dev, 0, 1, 0, 0), QVDEV_SUCCESS);
  EXPECT_EQ(dev, 0u);
  dev = 77;
  // Bus 0x81 holds the switch's upstream port and no card. A function being in the tree is not
  // enough; a device must report the address. The output keeps its 77.
  EXPECT_EQ(qvdevGetDevIdByBDF(5, &dev, 0, 0x81, 0, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(dev, 77u);
}

// ---- Walks and the name search ----------------------------------------------------------

TEST_F(TopologyTest, TheWalkVisitsEveryNodeButTheRootParentsFirstAndStopsWhenAsked) {
  standardHost();
  start();
  const std::vector<qvdevTopologyNode_t *> all = walk();
  // Eight functions: the host bridge, two root ports, three switch ports and two cards. The
  // virtual root is not handed to the visitor.
  ASSERT_EQ(all.size(), 8u);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i]->type, 0u);
    // Compares each node's parent with the nodes that come after it. A match would mean the walk
    // reached a child too early.
    for (size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[j], all[i]->parent) << "a child before its parent";
  }
  struct Stop {
    int calls = 0;
    int stop_at;
  };
  for (int stop_at : {1, 3}) {
    Stop stop{0, stop_at};
    EXPECT_EQ(qvdevTopologyTraverseTree(
                  5,
                  [](qvdevTopologyNode_t *, void *user) {
                    auto *s = static_cast<Stop *>(user);
                    // With stop_at 3 the first two calls return 1 and the third returns 0, so the
                    // count ends at 3 although eight nodes exist. Stopping early still counts as
                    // success for the export.
                    return ++s->calls == s->stop_at ? 0 : 1;
                  },
                  &stop),
              QVDEV_SUCCESS);
    EXPECT_EQ(stop.calls, stop_at);
  }
  // An empty subtree answers 1, the same value a visitor gives to go on, so it does not end a
  // walk.
  EXPECT_EQ(traverseTree(nullptr, visitNothing, nullptr), 1);
}

TEST_F(TopologyTest, TheNameSearchCopiesMatchesInWalkOrderAndCountsThemAll) {
  standardHost();
  start();
  struct Case {
    const char *pattern;
    // Goes in through the count argument, which the search then overwrites with the total number
    // of matches.
    int capacity;
    int result;
    int found;
    // Addresses expected at the front of the output array, in walk order. It may be shorter than
    // found when the space runs out.
    std::vector<std::string> copied;
  };
  // With room for 1 of 3 matches the search copies the first, reports 3 and answers
  // INSUFFICIENT_SPACE, so a caller can retry with enough room. Matching is case-sensitive, and
  // part of the name is enough. A capacity of zero or less is refused and the count is left alone.
  const Case cases[] = {
      {"Switch Port", 1, QVDEV_ERROR_INSUFFICIENT_SPACE, 3, {kSwitchUp}},
      {"Switch Port", 5, QVDEV_SUCCESS, 3, {kSwitchUp, kSwitchDown1, kSwitchDown2}},
      {"B30 board", 2, QVDEV_SUCCESS, 2, {kCard0, kCard1}},
      {"", 8, QVDEV_SUCCESS, 8, {}},
      {"switch port", 4, QVDEV_SUCCESS, 0, {}},
      {"Root", 0, QVDEV_ERROR_INVALID_ARGUMENT, 0, {}},
      {"Root", -3, QVDEV_ERROR_INVALID_ARGUMENT, -3, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.capacity));
    std::vector<qvdevTopologyNode_t> nodes(8);
    int count = c.capacity;
    EXPECT_EQ(qvdevGetNodeByDeviceName(5, &count, nodes.data(), c.pattern), c.result);
    EXPECT_EQ(count, c.found);
    for (size_t i = 0; i < c.copied.size(); ++i) {
      EXPECT_EQ(addressOf(&nodes[i]), c.copied[i]);
      // The copy keeps the tree's own parent pointer, so its links lead back into the library's
      // nodes and last only as long as they do.
      EXPECT_EQ(nodes[i].parent, node(c.copied[i].c_str())->parent);
    }
  }
}

TEST_F(TopologyTest, WithoutATreeTheWalkGives10AndTheSearchFindsNothing) {
  // Only cards of type 17: no tree is built.
  addCard(17, kCard0, 1);
  pci().add(PciFunction::at(kCard0));
  start();
  EXPECT_EQ(qvdevTopologyTraverseTree(5, visitNothing, nullptr), QVDEV_ERROR_NOT_SUPPORTED);
  int count = 3;
  qvdevTopologyNode_t nodes[3];
  EXPECT_EQ(qvdevGetNodeByDeviceName(5, &count, nodes, ""), QVDEV_SUCCESS);
  EXPECT_EQ(count, 0);
  // The search's success does not wipe the stored code, so callers must judge the search by its
  // return value and not by the last error.
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NOT_SUPPORTED);
  qvdevTopologyNode_t *root = nullptr;
  ASSERT_EQ(qvdevTopologyGetVirtualRootNode(5, &root), QVDEV_SUCCESS);
  // The root node exists even without a tree; it simply has no children. No serial request is sent
  // either, although a function is present.
  EXPECT_EQ(root->first_child, nullptr);
  EXPECT_EQ(host.log_count(qvsim::kGetSnByBdf), 0u);
}

// ---- The build's lifetime -----------------------------------------------------------------

TEST_F(TopologyTest, OneSerialRequestPerFunctionAndOneBuildPerStart) {
  standardHost();
  // A failed serial request and a positive driver code must not cost a function its node: these
  // two raise the count from 8 to 10.
  pci().add(PciFunction::at("0000:00:05.0").serial_fails(EIO));
  pci().add(PciFunction::at("0000:00:06.0").serial_code(3, 0x77));
  start();
  EXPECT_EQ(host.log_count(qvsim::kGetSnByBdf), 0u) << "built before the first query";
  ASSERT_NE(node(kCard0), nullptr);
  const size_t functions = walk().size();
  EXPECT_EQ(functions, 10u);
  EXPECT_EQ(host.log_count(qvsim::kGetSnByBdf), functions);
  ASSERT_NE(node(kCard1), nullptr);
  EXPECT_EQ(host.log_count(qvsim::kGetSnByBdf), functions) << "a second query builds nothing";
  stop();
  start();
  qvdevTopologyNode_t *root = nullptr;
  ASSERT_EQ(qvdevTopologyGetVirtualRootNode(5, &root), QVDEV_SUCCESS);
  // The log is not cleared by a restart, so it holds 10 requests from each build, 20 in all.
  // Asking for the root alone is enough to start the second build.
  EXPECT_EQ(host.log_count(qvsim::kGetSnByBdf), 2 * functions) << "a new start builds anew";
}

TEST_F(TopologyTest, ABuildBeforeTheStartLeavesTheFirstQueryAfterItToBuild) {
  standardHost();
  // Called before the start, this reports 0 but must not mark the tree as built, or the lookup
  // below would find nothing.
  EXPECT_EQ(qvdevInternalTopologyInit(), 0);
  EXPECT_EQ(qvdevPrintTopology(), 0);
  start();
  EXPECT_NE(node(kCard0), nullptr);
}

TEST_F(TopologyTest, AnUnlistableDirectoryWritesOneLinePerListingAndLosesItsChildren) {
  standardHost();
  host.fault_open("/sys/bus/pci/devices/0000:00:01.0", EACCES, qvsim::Occurrence::always());
  start();
  // The tree is built inside the first query, so the capture has to surround that query and not
  // the start.
  testing::internal::CaptureStderr();
  qvdevTopologyNode_t *port = node(kRootPort);
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->first_child, nullptr);
  // The card then sits on the root: the root's listing holds it too.
  EXPECT_EQ(node(kCard0)->parent->type, 1u);
  // The attributes still read through their paths.
  EXPECT_EQ(port->vendor_id, 0x8086u);
  // The build opens this directory twice, and each failed open writes its own line. The text after
  // the colon is the system's message for EACCES.
  EXPECT_EQ(errors, "opendir failed!: Permission denied\nopendir failed!: Permission denied\n");
}

// ---- The serial request -------------------------------------------------------------------

TEST_F(TopologyTest, TheSerialRequestCopiesOnlyWhatTheDriverAnswered) {
  standardHost();
  pci().add(PciFunction::at("0000:00:06.0").serial_code(3, 0x77));
  start();
  struct Case {
    const char *what;
    int bus, device;
    int result;
    uint64_t serial;
  };
  // 0x5001 is the serial standardHost gives its first card. Where the driver has no answer the
  // output keeps 0xAAAA, and a positive code from the driver still counts as success.
  const Case cases[] = {{"a card", 1, 0, QVDEV_SUCCESS, 0x5001},
                        {"no card there", 0, 0, QVDEV_ERROR_UNKNOWN, 0xAAAA},
                        {"a positive code", 0, 6, QVDEV_SUCCESS, 0x77}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t serial = 0xAAAA;
    EXPECT_EQ(qvdevGetSnbyBDF(0, c.bus, c.device, 0, &serial), c.result);
    EXPECT_EQ(serial, c.serial);
  }
  const auto sent = host.log_of(qvsim::kGetSnByBdf);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().offered, 40u);
  EXPECT_EQ(sent.back().version, 0u);
  // Emptying the log lets the zero count below prove that a null output is refused before a
  // request goes out. That refusal is returned but not stored as the last error.
  host.clear_log();
  qvdevGetLastError();
  EXPECT_EQ(qvdevGetSnbyBDF(0, 1, 0, 0, nullptr), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(host.log_count(qvsim::kGetSnByBdf), 0u);
  EXPECT_EQ(qvdevGetLastError(), 0);
}

// ---- Peer-to-peer set-up -------------------------------------------------------------------

TEST_F(TopologyTest, PeerToPeerSetUpSendsItsArgumentAndMapsThreeErrnos) {
  standardHost();
  qvdevGetLastError();
  EXPECT_EQ(qvdevInitP2PTopology(1), QVDEV_ERROR_UNINITIALIZED);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_UNINITIALIZED);
  start();
  struct Case {
    int error;  // 0: the request succeeds
    int result;
  };
  // EOPNOTSUPP and EACCES have results of their own, while EPERM and EIO both come out as 7.
  const Case cases[] = {{0, 0}, {EOPNOTSUPP, 10}, {EACCES, 13}, {EPERM, 7}, {EIO, 7}};
  // Goes up by one per case, so the recorded list shows both the order and that each value reached
  // the driver unchanged.
  uint32_t argument = 40;
  for (const Case &c : cases) {
    pci().p2p_result(c.error == 0 ? qvsim::Result::ok() : qvsim::Result::fail(c.error));
    qvdevGetLastError();
    EXPECT_EQ(qvdevInitP2PTopology(int(argument++)), c.result) << c.error;
    EXPECT_EQ(qvdevGetLastError(), 0) << "not stored";
  }
  // The 1 passed before the start is missing from the list: that call was refused without reaching
  // the driver. Failed requests still appear.
  EXPECT_EQ(pci().p2p_arguments(), (std::vector<uint32_t>{40, 41, 42, 43, 44}));
}

// ---- Print -----------------------------------------------------------------------------

std::string printed() {
  // GoogleTest allows one stdout capture at a time, so this must not be called while another is
  // open.
  testing::internal::CaptureStdout();
  qvdevPrintTopology();
  return testing::internal::GetCapturedStdout();
}

TEST_F(TopologyTest, ThePrintIndentsMarksBridgesAndHeadsEachRootBus) {
  addCard(20, "0000:01:00.0", 1);
  pci().ids(standardIds());
  pci().add(PciFunction::at("0000:00:01.0").ids(0x8086, 0x2030).bridge(0, 1, 1));
  pci().add(PciFunction::at("0000:01:00.0"), "0000:00:01.0");
  pci().add(PciFunction::at("0000:80:00.0"));
  start();
  EXPECT_EQ(printed(), "") << "the print builds nothing";
  ASSERT_NE(node(kCard0), nullptr);
  // A bridge is wrapped in the colour codes, with the reset after its newline, and shows its three
  // bus numbers in brackets. Its child is indented by two spaces. Vendor, device and subsystem
  // names are joined by spaces that stay when a name is missing, hence the trailing blanks.
  const std::string bus0 =
      "\nbus: pci0000:00\n"
      "\033[91m0000:00:01.0[0, 1, 1]:PCI bridge||Intel Root Port \n\033[0m"
      "  0000:01:00.0:Processing accelerators||Quorvalen  \n";
  const std::string bus80 = "\nbus: pci0000:80\n0000:80:00.0:Processing accelerators||Quorvalen  \n";
  EXPECT_EQ(printed(), bus0 + bus80);
  // The first header is printed again only when the last one differs.
  EXPECT_EQ(printed(), bus0 + bus80);
  stop();
  // Releasing the library drops the tree, so there is nothing left to print.
  EXPECT_EQ(printed(), "");
}

TEST_F(TopologyTest, TheDebugVariableSetEvenEmptyPrintsTheTreeRightAfterTheBuild) {
  standardHost();
  start();
  // Each pass needs a fresh build, because the variable takes effect only when one happens. The
  // stop and start at the end of the loop provide it.
  for (const char *value : {static_cast<const char *>(nullptr), "", "1"}) {
    SCOPED_TRACE(value == nullptr ? "unset" : value);
    if (value == nullptr) {
      unsetenv("QVDEV_DEBUG_PRINT");
    } else {
      setenv("QVDEV_DEBUG_PRINT", value, 1);
    }
    testing::internal::CaptureStdout();
    ASSERT_NE(node(kCard0), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    if (value == nullptr) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_NE(out.find("0000:83:00.0:Processing accelerators||Quorvalen PXU-B30 B30 board\n"), std::string::npos)
          << out;
    }
    stop();
    start();
  }
  // The environment belongs to the whole process; left set, it would make later tests in this
  // binary print their trees.
  unsetenv("QVDEV_DEBUG_PRINT");
}

// ---- Bad input -----------------------------------------------------------------------------

size_t depthOf(const qvdevTopologyNode_t *n) {
  size_t depth = 0;
  // The virtual root is the node without a parent, so it has depth 0 and the functions directly
  // below it have depth 1.
  for (; n->parent != nullptr; n = n->parent) ++depth;
  return depth;
}

TEST_F(TopologyTest, AChainDeeperThanAnyHostIsCutAndLinkLoopsEndAtTheirFirstRepeat) {
  // A host with only type 17 cards gets no tree, so a type 20 card is added to have one built.
  addCard(20, "0000:00:00.0", 1);
  std::string parent;
  for (uint32_t bus = 0; bus < 80; ++bus) {
    const std::string address = qvsim::pci_address(0, bus, 0, 0);
    // Each bridge hangs below the one before it: bus 5's bridge leads to bus 6, and so on for 80
    // levels.
    pci().add(PciFunction::at(address).bridge(uint8_t(bus), uint8_t(bus + 1), uint8_t(bus + 1)).clutter(0), parent);
    parent = address;
  }
  // A function directory that lists itself, and a link that points at itself.
  const std::string top = pci().dir_of("0000:00:00.0");
  // The link's target is the directory that holds it, so following it finds the same entry again
  // without end. The self-pointing link further down cannot be opened at all.
  host.symlink(top + "/0000:00:00.1", top);
  host.symlink("/sys/bus/pci/devices/0000:00:00.1", top + "/0000:00:00.1");
  host.symlink("/sys/bus/pci/devices/0000:00:00.2", "/sys/bus/pci/devices/0000:00:00.2");
  start();
  testing::internal::CaptureStderr();
  const std::vector<qvdevTopologyNode_t *> all = walk();
  const std::string errors = testing::internal::GetCapturedStderr();
  size_t deepest = 0;
  for (const qvdevTopologyNode_t *n : all) deepest = std::max(deepest, depthOf(n));
  // The chain is 80 levels long but nesting stops at 64. The 16 functions beyond that are not
  // lost, as the total below shows; they sit higher up in the tree.
  EXPECT_EQ(deepest, 64u);
  EXPECT_EQ(all.size(), 82u);  // every function once, the two loops included
  // Only the link that points at itself fails to open, giving the system's ELOOP text. The
  // directory that lists itself opens normally and writes nothing.
  EXPECT_EQ(errors, "opendir failed!: Too many levels of symbolic links\n");
}

}  // namespace
}  // namespace topology_test
