// The topology test fixture.
#include "topology_fixture.h"

#include <cstdio>

namespace topology_test {

// Order matters in this chain: a device belongs to the vendor before it, a subsystem to the device
// before it, and a subclass to the class before it.
qvsim::PciIds standardIds() {
  return qvsim::PciIds()
      .comment("test database")
      .vendor(0x1ee0, "Quorvalen")
      .device(0x0020, "PXU-B30")
      .subsystem(0x1ee0, 0x0001, "B30 board")
      .vendor(0x8086, "Intel")
      .device(0x2020, "Host Bridge")
      .device(0x2030, "Root Port")
      .device(0x37c0, "Switch Port")
      .class_(0x06, "Bridge")
      .subclass(0x00, "Host bridge")
      .subclass(0x04, "PCI bridge")
      .prog_if(0x00, "Normal decode")
      .class_(0x12, "Processing accelerators")
      .subclass(0x00, "Processing accelerators");
}

// The address must be complete and in hex: "0000:83:00.0" gives bus 0x83. Cards take device
// indexes in the order they are added.
void TopologyTest::addCard(uint32_t type, const char *address, uint64_t serial) {
  unsigned d, b, v, f;
  std::sscanf(address, "%x:%x:%x.%x", &d, &b, &v, &f);
  cards.add(qvsim::Card::type(type).bdf(d, b, v, f).serial(serial));
}

// Card 0 sits directly below one root port, card 1 below the other through a switch. The library
// is not started here, so a test can still add to the host.
void TopologyTest::standardHost(uint32_t card_type) {
  using qvsim::PciFunction;
  addCard(card_type, kCard0, 0x5001);
  addCard(card_type, kCard1, 0x5002);
  pci().ids(standardIds());
  // 0x060000 reads as class 06, subclass 00, interface 00, the "Host bridge" entry of standardIds.
  pci().add(PciFunction::at(kHostBridge).ids(0x8086, 0x2020).class_code(0x060000));
  pci().add(PciFunction::at(kRootPort).ids(0x8086, 0x2030).bridge(0, 1, 1).express(0x43));
  pci().add_card(cards.card(0), kRootPort);
  pci().add(PciFunction::at(kRootPort2).ids(0x8086, 0x2030).bridge(0x80, 0x81, 0x83).express(0x44));
  pci().add(PciFunction::at(kSwitchUp).ids(0x8086, 0x37c0).bridge(0x81, 0x82, 0x83).express(0x44), kRootPort2);
  pci().add(PciFunction::at(kSwitchDown1).ids(0x8086, 0x37c0).bridge(0x82, 0x83, 0x83).express(0x44), kSwitchUp);
  pci().add(PciFunction::at(kSwitchDown2).ids(0x8086, 0x37c0).bridge(0x82, 0x84, 0x84).express(0x44), kSwitchUp);
  pci().add_card(cards.card(1), kSwitchDown1);
}

// Gives null for any failure. The first call after a start also builds the tree.
qvdevTopologyNode_t *TopologyTest::node(const char *address) {
  unsigned d, b, v, f;
  std::sscanf(address, "%x:%x:%x.%x", &d, &b, &v, &f);
  qvdevTopologyNode_t *found = nullptr;
  if (qvdevGetNodeByBDF(5, &found, int(d), int(b), int(v), int(f)) != QVDEV_SUCCESS) return nullptr;
  return found;
}

// The nodes belong to the library and last until its release. A refused walk gives an empty list.
std::vector<qvdevTopologyNode_t *> TopologyTest::walk() {
  std::vector<qvdevTopologyNode_t *> nodes;
  qvdevTopologyTraverseTree(
      5,
      [](qvdevTopologyNode_t *visited, void *user) {
        static_cast<std::vector<qvdevTopologyNode_t *> *>(user)->push_back(visited);
        return 1;
      },
      &nodes);
  return nodes;
}

std::string TopologyTest::addressOf(const qvdevTopologyNode_t *node) {
  return qvsim::pci_address(node->domain, node->bus, node->device, node->function);
}

}  // namespace topology_test
