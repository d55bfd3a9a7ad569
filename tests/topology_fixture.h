// A simulated host with a PCI tree around its cards, for the topology tests.
#pragma once

#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "model_pci_tree.h"
#include "qvdev.h"

namespace topology_test {

// Addresses of the standard host: a host bridge on root bus 0, a root port with the
// first card behind it, and a second root bus whose root port leads to a switch with
// the second card below one of its two downstream ports.
inline constexpr const char *kHostBridge = "0000:00:00.0";
inline constexpr const char *kRootPort = "0000:00:01.0";
inline constexpr const char *kCard0 = "0000:01:00.0";
inline constexpr const char *kRootPort2 = "0000:80:01.0";
inline constexpr const char *kSwitchUp = "0000:81:00.0";
inline constexpr const char *kSwitchDown1 = "0000:82:00.0";
inline constexpr const char *kSwitchDown2 = "0000:82:01.0";
inline constexpr const char *kCard1 = "0000:83:00.0";

class TopologyTest : public test_support::LibraryTest {
 protected:
  qvsim::PciTree &pci() { return host.layer<qvsim::PciTree>(); }

  // The standard host with two cards of this type and their database.
  void standardHost(uint32_t card_type = 20);
  // A card at an address (no PCI function made for it).
  void addCard(uint32_t type, const char *address, uint64_t serial);

  // The node at an address through the export, or null.
  static qvdevTopologyNode_t *node(const char *address);
  // Every node below the root in walk order.
  static std::vector<qvdevTopologyNode_t *> walk();
  static std::string addressOf(const qvdevTopologyNode_t *node);
};

// The small database of the standard host.
qvsim::PciIds standardIds();

}  // namespace topology_test
