// The topology tree as the exports show it: placement below bridges whatever the
// listing order, the node fields from sysfs, names from the database, the lookups,
// the walks and the build's lifetime.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "topology_fixture.h"

namespace topology_test {
namespace {

using qvsim::PciFunction;

std::vector<std::string> addresses(const std::vector<qvdevTopologyNode_t *> &nodes) {
  std::vector<std::string> out;
  for (const qvdevTopologyNode_t *n : nodes)
    out.push_back(qvsim::pci_address(n->domain, n->bus, n->device, n->function));
  return out;
}

// Follows the next links from first_child and checks the parent and prev links on the way. These
// are EXPECTs, so a broken link fails the test while the list is still returned for comparison.
// parent must not be null; a node without children gives an empty list.
std::vector<std::string> childrenOf(const qvdevTopologyNode_t *parent) {
  std::vector<std::string> out;
  for (const qvdevTopologyNode_t *c = parent->first_child; c != nullptr; c = c->next) {
    out.push_back(qvsim::pci_address(c->domain, c->bus, c->device, c->function));
    EXPECT_EQ(c->parent, parent);
    if (c->next != nullptr) {
      EXPECT_EQ(c->next->prev, c);
    }
  }
  if (parent->first_child != nullptr) {
    EXPECT_EQ(parent->first_child->prev, nullptr);
  }
  return out;
}

// ---- Placement ---------------------------------------------------------------------

TEST_F(TopologyTest, FunctionsHangBelowTheirBridgesInAddressOrderWhateverTheListingOrder) {
  standardHost();
  pci().add(PciFunction::at("0000:00:1f.0").class_code(0x060100));
  pci().add(PciFunction::at("0000:00:02.0"));
  const qvsim::ListingOrder orders[] = {qvsim::ListingOrder::created, qvsim::ListingOrder::reversed,
                                        qvsim::ListingOrder::shuffled};
  for (qvsim::ListingOrder order : orders) {
    SCOPED_TRACE(static_cast<int>(order));
    // Each listing order gets a start() and a stop() of its own, so no tree from an earlier pass
    // can answer for this one.
    host.listing_order(order, 7);
    start();
    qvdevTopologyNode_t *root = nullptr;
    ASSERT_EQ(qvdevTopologyGetVirtualRootNode(5, &root), QVDEV_SUCCESS);
    EXPECT_EQ(childrenOf(root),
              (std::vector<std::string>{kHostBridge, kRootPort, "0000:00:02.0", "0000:00:1f.0", kRootPort2}));
    EXPECT_EQ(childrenOf(node(kRootPort)), std::vector<std::string>{kCard0});
    EXPECT_EQ(childrenOf(node(kSwitchUp)), (std::vector<std::string>{kSwitchDown1, kSwitchDown2}));
    EXPECT_EQ(childrenOf(node(kSwitchDown1)), std::vector<std::string>{kCard1});
    EXPECT_EQ(node(kSwitchDown2)->first_child, nullptr);
    // The walk goes depth first, a node before its children: kCard0 follows kRootPort at once,
    // ahead of the sibling 0000:00:02.0. The virtual root itself is not in the list.
    EXPECT_EQ(addresses(walk()),
              (std::vector<std::string>{kHostBridge, kRootPort, kCard0, "0000:00:02.0", "0000:00:1f.0", kRootPort2,
                                        kSwitchUp, kSwitchDown1, kCard1, kSwitchDown2}));
    stop();
  }
}

// A node counts as a bridge only when class and header type agree. 0000:00:03.0 has the bridge
// class 0x0604, but header 0x80 is the plain type 0 with the multi-function bit; 0000:00:04.0 has
// header type 1 and the bytes 5, 6, 7 at 0x18, but an accelerator's class. Both end up with three
// zero bus numbers.
TEST_F(TopologyTest, BridgesCarryTheirBusNumbersAndOtherClassesNone) {
  standardHost();
  // A bridge class with a plain header, and an endpoint whose header says bridge.
  pci().add(PciFunction::at("0000:00:03.0").class_code(0x060400).header_type(0x80));
  pci().add(PciFunction::at("0000:00:04.0").class_code(0x120000).header_type(1).config_bytes(0x18, "\x05\x06\x07"));
  // Header 0x82 is type 2 with the multi-function bit, so the bytes at 0x18 count as buses 0, 9
  // and 10. The string_view needs its length of 3 because the first byte is zero and would end a
  // plain C string.
  pci().add(PciFunction::at("0000:00:05.0")
                .class_code(0x060700)
                .header_type(0x82)
                .config_bytes(0x18, std::string_view("\x00\x09\x0a", 3)));
  start();
  struct Case {
    const char *address;
    uint32_t is_bridge;
    uint8_t buses[3];
  };
  const Case cases[] = {{kRootPort, 1, {0, 1, 1}},       {kHostBridge, 0, {0, 0, 0}},
                        {"0000:00:03.0", 0, {0, 0, 0}},  {"0000:00:04.0", 0, {0, 0, 0}},
                        {"0000:00:05.0", 1, {0, 9, 10}}, {kSwitchUp, 1, {0x81, 0x82, 0x83}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address);
    qvdevTopologyNode_t *n = node(c.address);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->is_bridge, c.is_bridge);
    EXPECT_EQ(n->reserved_flag, 0u);
    EXPECT_EQ(n->primary_bus, c.buses[0]);
    EXPECT_EQ(n->secondary_bus, c.buses[1]);
    EXPECT_EQ(n->subordinate_bus, c.buses[2]);
  }
}

// A function listed before its bridge stays on the root, and the bridge's own listing
// then finds it visited.
TEST_F(TopologyTest, AFunctionSortedBeforeItsBridgeStaysOnTheRoot) {
  addCard(20, "0000:00:02.0", 1);
  pci().add(PciFunction::at("0000:00:02.0"));
  pci().add(PciFunction::at("0000:00:03.0").bridge(0, 1, 1));
  // The second argument names 0000:00:03.0 as the bridge above this function, although 01 sorts
  // ahead of 03.
  pci().add(PciFunction::at("0000:00:01.0"), "0000:00:03.0");
  start();
  qvdevTopologyNode_t *root = nullptr;
  ASSERT_EQ(qvdevTopologyGetVirtualRootNode(6, &root), QVDEV_SUCCESS);
  EXPECT_EQ(childrenOf(root), (std::vector<std::string>{"0000:00:01.0", "0000:00:02.0", "0000:00:03.0"}));
  EXPECT_EQ(node("0000:00:03.0")->first_child, nullptr);
  // No function at 0000:00:00.0, and the root's own address never matches.
  qvdevTopologyNode_t *found = root;
  EXPECT_EQ(qvdevGetNodeByBDF(5, &found, 0, 0, 0, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  // found pointed at the root before the call, so the null here was written by the failing lookup.
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(traverseTreeByBDF(root, 0, 0, 0, 0), nullptr);
}

// Three entries go below the host bridge. 0A has an uppercase digit and 0g a letter that is no hex
// digit, and neither becomes a child; 0b, added the same way, does.
TEST_F(TopologyTest, OnlyTheExactLowercaseAddressFormIsPlaced) {
  standardHost();
  pci().add(PciFunction::at("0000:00:0A.0"), kHostBridge);
  pci().add(PciFunction::at("0000:00:0g.0"), kHostBridge);
  pci().add(PciFunction::at("0000:00:0b.0"), kHostBridge);
  start();
  EXPECT_EQ(childrenOf(node(kHostBridge)), std::vector<std::string>{"0000:00:0b.0"});
}

// ---- Node fields and names ---------------------------------------------------------------

TEST_F(TopologyTest, NodesCarryTheirAttributesAndNamesFromTheDatabase) {
  standardHost();
  pci().add(PciFunction::at("0000:00:05.0").ids(0x1234, 0x00ab).subsystem(0x1234, 0x0001).class_code(0x0c0330));
  pci().add(PciFunction::at("0000:00:06.0").ids(0x1ee0, 0x0021).subsystem(0x1ee0, 0x0001));
  pci().add(PciFunction::at("0000:00:07.0").ids(0x1ee0, 0x0020).subsystem(0xabcd, 0x0001));
  start();
  struct Case {
    const char *address;
    const char *name;
    const char *class_name;
    uint32_t class_id;
  };
  // A name is vendor, device and subsystem joined by single spaces, and a part that is not found
  // leaves its space behind: 0000:00:06.0 ends in two spaces because neither its device nor its
  // subsystem is known. An unknown vendor gives "Device" and both ids in four hex digits instead.
  // class_id is the upper 16 bits of the class code, 0x0c0330 becoming 0x0c03, and is kept even
  // when the class has no name.
  const Case cases[] = {
      {kCard0, "Quorvalen PXU-B30 B30 board", "Processing accelerators", 0x1200},
      {kRootPort, "Intel Root Port ", "PCI bridge", 0x0604},
      {"0000:00:05.0", "Device 1234 00ab", "unclassified device", 0x0c03},
      {"0000:00:06.0", "Quorvalen  ", "Processing accelerators", 0x1200},
      {"0000:00:07.0", "Quorvalen PXU-B30 ", "Processing accelerators", 0x1200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address);
    qvdevTopologyNode_t *n = node(c.address);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->name, c.name);
    EXPECT_STREQ(n->class_name, c.class_name);
    EXPECT_EQ(n->class_id, c.class_id);
    EXPECT_EQ(n->type, 0u);
  }
  qvdevTopologyNode_t *card = node(kCard0);
  EXPECT_EQ(card->vendor_id, 0x1ee0u);
  EXPECT_EQ(card->device_id, 0x0020u);
  EXPECT_EQ(card->subsystem_vendor, 0x1ee0u);
  EXPECT_EQ(card->subsystem_id, 0x0001u);
  qvdevTopologyNode_t *root = nullptr;
  ASSERT_EQ(qvdevTopologyGetVirtualRootNode(5, &root), QVDEV_SUCCESS);
  EXPECT_EQ(root->type, 1u);
  EXPECT_STREQ(root->name, "virtual root");
  EXPECT_STREQ(root->class_name, "root");
  // 0, and not the -1 that a function without ACS gets.
  EXPECT_EQ(root->acs_state, 0);
  EXPECT_EQ(root->parent, nullptr);
}

struct AttributeCase {
  const char *what;
  const char *file;  // null: no file
  uint32_t value;
};

TEST_F(TopologyTest, AttributeTextsReadFourDigitsAfterTheirPrefix) {
  // The four characters after the prefix are weighted 4096, 256, 16 and 1, and one that is no
  // lowercase hex digit counts as -1. "0x00AB" gives 0 + 0 - 16 - 1 = -17, stored unsigned as
  // 0xFFFFFFEF. In "0x1" only the first digit is there: 4096 - 256 - 16 - 1 = 3823. A missing file
  // gives 0xFFFFFFFF.
  const AttributeCase cases[] = {
      {"lowercase", "0x00ab\n", 0x00ab},
      {"uppercase digits count -1", "0x00AB\n", static_cast<uint32_t>(-17)},
      {"six-digit class keeps four", "0x060400\n", 0x0604},
      {"short text", "0x1\n", static_cast<uint32_t>(1 * 4096 - 256 - 16 - 1)},
      {"empty", "", static_cast<uint32_t>(-4369)},
      {"missing", nullptr, 0xFFFFFFFF},
  };
  standardHost();
  for (size_t i = 0; i < std::size(cases); ++i) {
    PciFunction f = PciFunction::at(qvsim::pci_address(0, 0, 0x10 + uint32_t(i), 0));
    if (cases[i].file != nullptr) {
      f.attribute("vendor", cases[i].file);
    } else {
      f.without("vendor");
    }
    pci().add(f);
  }
  start();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string address = qvsim::pci_address(0, 0, 0x10 + uint32_t(i), 0);
    EXPECT_EQ(qvdevGetNodeInfo(address.c_str(), "vendor"), cases[i].value);
    ASSERT_NE(node(address.c_str()), nullptr);
    EXPECT_EQ(node(address.c_str())->vendor_id, cases[i].value);
  }
}

TEST_F(TopologyTest, NodeInfoOpensNothingForAnotherAttributeOrAddressForm) {
  standardHost();
  host.clear_log();
  // Each pair is wrong in one half only. "0000:01:00.0/.." and the address with a line break begin
  // with a well-formed address, so a check of the leading characters alone would let them pass.
  const char *refused[][2] = {{kCard0, "config"},
                              {kCard0, "Vendor"},
                              {kCard0, ""},
                              {"../../etc", "vendor"},
                              {"0000:01:00.0/..", "vendor"},
                              {"0000:01:00.0\n", "vendor"},
                              {nullptr, "vendor"},
                              {kCard0, nullptr}};
  for (auto &c : refused) EXPECT_EQ(qvdevGetNodeInfo(c[0], c[1]), 0xFFFFFFFFu) << (c[0] ? c[0] : "null");
  // Counted before the accepted query on the next line, which has a file to read.
  EXPECT_EQ(host.open_count(), 0u);
  EXPECT_EQ(qvdevGetNodeInfo(kCard0, "subsystem_device"), 0x0001u);
}

// ---- Capabilities ------------------------------------------------------------------------

struct CapsCase {
  const char *what;
  PciFunction function;
  std::vector<std::pair<uint8_t, uint16_t>> list;
  uint32_t link_cap;
  // -1 without an ACS capability, 0 when it is there without redirect or egress, 1 with redirect.
  int32_t acs_state;
};

// Stops after 300 entries, so a list that loops fails the comparison instead of hanging the test;
// the longest expected list has four.
std::vector<std::pair<uint8_t, uint16_t>> capsOf(const qvdevTopologyNode_t *n) {
  std::vector<std::pair<uint8_t, uint16_t>> out;
  for (const qvdevCapabilityNode_t *c = n->capabilities; c != nullptr && out.size() < 300; c = c->next) {
    out.emplace_back(c->id, c->value);
  }
  return out;
}

TEST_F(TopologyTest, CapabilityChainsGiveTheListTheLinkByteAndTheAcsState) {
  auto at = [](int device) { return PciFunction::at(qvsim::pci_address(0, 0x20, uint32_t(device), 0)); };
  // The loops are made by overwriting next pointers. Byte 0x51 belongs to the capability at 0x50
  // and leads back to 0x40, yet each is listed once. The bytes 01 10 at 0x142 are the upper half,
  // 0x1001, of the extended header at 0x140: version 1, next 0x100. ACS 0x1d and 0x04 both have
  // bit 2, request redirect, and give 1; 0x11 has just bits 0 and 4. With 256 bytes the capability
  // at 0xd0 has 0x30 bytes left: it is listed, but its link byte comes out as 0.
  const CapsCase cases[] = {
      {"four capabilities, link byte of the PCI Express one",
       at(0)
           .capability(0x40, 0x01, 0x0003)
           .capability(0x50, 0x05, 0x0080)
           .express(0x43, 0x70, 0x0042)
           .capability(0xb0, 0x11, 0x0007),
       {{0x01, 3}, {0x05, 0x80}, {0x10, 0x42}, {0x11, 7}},
       0x43,
       -1},
      {"no PCI Express", at(1).capability(0x40, 0x01, 0x0003), {{0x01, 3}}, 0, -1},
      {"a loop back to the first",
       at(2).capability(0x40, 0x01, 1).capability(0x50, 0x05, 2).config_byte(0x51, 0x40),
       {{0x01, 1}, {0x05, 2}},
       0,
       -1},
      {"a capability pointing at itself", at(3).capability(0x40, 0x09, 1).config_byte(0x41, 0x40), {{0x09, 1}}, 0, -1},
      {"ACS with redirect", at(4).express(0x44).acs(0x1d), {{0x10, 2}}, 0x44, 1},
      {"ACS without redirect or egress", at(5).express(0x44).acs(0x11), {{0x10, 2}}, 0x44, 0},
      {"ACS behind another extended capability",
       at(6).express(0x44).extended(0x100, 0x0001).acs(0x04, 0x148),
       {{0x10, 2}},
       0x44,
       1},
      {"an extended loop",
       at(7).extended(0x100, 0x0001).extended(0x140, 0x0002).config_bytes(0x142, "\x01\x10"),
       {},
       0,
       -1},
      {"64 bytes: the chain ends before 0x40",
       at(8).capability(0x38, 0x01, 5).capability(0x40, 0x05, 6).config_size(64),
       {{0x01, 5}},
       0,
       -1},
      {"PCI Express capability cut short", at(9).express(0x44, 0xd0).config_size(256), {{0x10, 2}}, 0, -1},
      {"no capability pointer", at(10), {}, 0, -1},
  };
  addCard(20, "0000:20:00.0", 1);
  for (const CapsCase &c : cases) pci().add(c.function);
  start();
  for (const CapsCase &c : cases) {
    SCOPED_TRACE(c.what);
    qvdevTopologyNode_t *n = node(c.function.address().c_str());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(capsOf(n), c.list);
    EXPECT_EQ(n->link_cap, c.link_cap);
    EXPECT_EQ(n->acs_state, c.acs_state);
  }
}

// Capability 0x01 is there with the value 0 and gets the same refusal as 0x05, which is not there:
// a zero value counts as not found.
TEST_F(TopologyTest, CapabilityInfoGivesTheValueOfTheFirstMatchingCapability) {
  standardHost();
  pci().add(PciFunction::at("0000:00:09.0").capability(0x40, 0x01, 0x0000).express(0x43, 0x50, 0x0142));
  start();
  struct Case {
    uint8_t id;
    int result;
    uint16_t value;
  };
  const Case cases[] = {
      {0x10, QVDEV_SUCCESS, 0x0142}, {0x01, QVDEV_ERROR_INVALID_ARGUMENT, 0}, {0x05, QVDEV_ERROR_INVALID_ARGUMENT, 0}};
  for (const Case &c : cases) {
    // The last field starts at 0xFFFF, so the 0 expected after a refusal has to be written by the
    // call.
    qvdevNodeCapabilityInfo_t info{5, c.id, 0, 0xFFFF};
    EXPECT_EQ(qvdevGetNodeCapabilityInfo(&info, node("0000:00:09.0")), c.result) << int(c.id);
    EXPECT_EQ(info.capabilityValue, c.value);
  }
  qvdevNodeCapabilityInfo_t info{6, 0x10, 0, 0xFFFF};
  EXPECT_EQ(qvdevGetNodeCapabilityInfo(&info, nullptr), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(info.capabilityValue, 0);
  EXPECT_EQ(qvdevGetNodeCapabilityInfo(&info, node(kHostBridge)), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace topology_test
