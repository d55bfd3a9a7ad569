// The generated hosts of the topology benchmarks: PCI trees of any size shaped like
// real ones, with the names of a small database.
#pragma once

#include <cstdint>
#include <string>

#include "model_pci_tree.h"

namespace generated_tree {

using qvsim::PciFunction;

// Real function directories hold 40 to 50 entries besides the attributes.
constexpr int kClutter = 45;

// A root port subtree: the port, a switch's upstream port, four downstream ports and
// an eight-function endpoint below each of them.
constexpr int kSubtreeFunctions = 1 + 1 + 4 * (1 + 8);

inline PciFunction endpoint(const std::string &address, uint16_t device_id) {
  return PciFunction::at(address)
      .ids(0x1ee0, device_id)
      .subsystem(0x1ee0, 0x0001)
      .class_code(0x120000)
      .capability(0x40, qvsim::kCapPowerManagement, 0x0003)
      .capability(0x50, qvsim::kCapMsi, 0x0080)
      .express(0x44, 0x70, 0x0002)
      .capability(0xb0, qvsim::kCapMsiX, 0x003f)
      .extended(0x100, 0x0001)
      .clutter(kClutter);
}

inline PciFunction port(const std::string &address, uint8_t primary, uint8_t secondary, uint8_t subordinate) {
  return PciFunction::at(address)
      .ids(0x8086, 0x2030)
      .subsystem(0x8086, 0x0000)
      .bridge(primary, secondary, subordinate)
      .capability(0x40, qvsim::kCapPowerManagement, 0x0003)
      .express(0x44, 0x90, 0x0042)
      .acs(0x1d, 0x148)
      .clutter(kClutter);
}

// Domains of four root buses (0x00, 0x40, 0x80, 0xc0), each with a host bridge and up
// to eight root port subtrees; what does not fill a subtree becomes integrated
// endpoints on the last root bus.
template <typename OnEndpoint>
int populate(qvsim::PciTree &pci, int functions, OnEndpoint on_endpoint) {
  int left = functions;
  int host_bridges = 0;
  for (uint32_t domain = 0; left > 0; ++domain) {
    for (uint32_t root = 0; root < 0x100 && left > 0; root += 0x40) {
      pci.add(PciFunction::at(qvsim::pci_address(domain, root, 0, 0))
                  .ids(0x8086, 0x2020)
                  .class_code(0x060000)
                  .clutter(kClutter));
      --left;
      ++host_bridges;
      uint32_t bus = root + 1;
      for (uint32_t slot = 1; slot <= 8 && left >= kSubtreeFunctions; ++slot, bus += 6) {
        const std::string rp = qvsim::pci_address(domain, root, slot, 0);
        const std::string up = qvsim::pci_address(domain, bus, 0, 0);
        pci.add(port(rp, uint8_t(root), uint8_t(bus), uint8_t(bus + 5)));
        pci.add(port(up, uint8_t(bus), uint8_t(bus + 1), uint8_t(bus + 5)), rp);
        for (uint32_t down = 0; down < 4; ++down) {
          const std::string dp = qvsim::pci_address(domain, bus + 1, down, 0);
          pci.add(port(dp, uint8_t(bus + 1), uint8_t(bus + 2 + down), uint8_t(bus + 2 + down)), up);
          for (uint32_t f = 0; f < 8; ++f) {
            PciFunction ep = endpoint(qvsim::pci_address(domain, bus + 2 + down, 0, f), uint16_t(0x0020 + f));
            on_endpoint(ep);
            pci.add(ep, dp);
          }
        }
        left -= kSubtreeFunctions;
      }
      for (uint32_t device = 0x10; left > 0 && device < 0x20; ++device) {
        for (uint32_t f = 0; f < 8 && left > 0; ++f, --left) {
          pci.add(endpoint(qvsim::pci_address(domain, root, device, f), 0x0030));
        }
      }
    }
  }
  return host_bridges;
}

// The fixture's own small database: the names its functions carry.
inline qvsim::PciIds smallIds() {
  qvsim::PciIds ids;
  ids.vendor(0x1ee0, "Quorvalen");
  for (uint16_t d = 0x20; d < 0x31; ++d)
    ids.device(d, "PXU function " + std::to_string(d)).subsystem(0x1ee0, 0x0001, "Board");
  ids.vendor(0x8086, "Intel").device(0x2020, "Host bridge").device(0x2030, "Port");
  ids.class_(0x06, "Bridge").subclass(0x00, "Host bridge").subclass(0x04, "PCI bridge");
  ids.class_(0x12, "Processing accelerators").subclass(0x00, "Processing accelerators");
  return ids;
}

}  // namespace generated_tree
