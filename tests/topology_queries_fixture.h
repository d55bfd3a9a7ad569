// Hosts for the queries that combine the tree with the host's CPUs, the devices
// and their link ports: cards placed anywhere in a PCI tree, each with a UUID of
// its own, on a host with a chosen CPU count.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "model_cpus.h"
#include "model_link.h"
#include "model_vm.h"
#include "topology_fixture.h"

namespace topology_queries_test {

inline constexpr std::string_view kNoParent{};

class HostTest : public topology_test::TopologyTest {
 protected:
  qvsim::CpuModel &cpus() { return host.layer<qvsim::CpuModel>(); }
  qvsim::LinkModel &link() { return host.layer<qvsim::LinkModel>(); }
  qvsim::VmModel &vm() { return host.layer<qvsim::VmModel>(); }

  // A card of `type` whose PCI function is `function` (the card's address is the
  // function's), below `parent`; returns its device index.
  int card(const qvsim::PciFunction &function, std::string_view parent = kNoParent, uint32_t type = 20);
  // A bridge (a root port or a switch port) below `parent`.
  void bridge(const char *address, std::string_view parent = kNoParent, uint8_t link = 0x44);
  void bridge(qvsim::PciFunction function, std::string_view parent = kNoParent);

  // The UUID bytes that card() gives device `index`.
  static std::array<uint8_t, 16> uuidOf(int index);

 private:
  int added_ = 0;
};

}  // namespace topology_queries_test
