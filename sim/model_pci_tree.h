// The host's PCI tree in sysfs and the driver requests about PCI addresses.
//
// Functions live in nested directories below their root bus ("/sys/devices/pciDDDD:BB")
// with the identification attributes, "config", "local_cpus", "numa_node" and the
// clutter a real function directory has; "/sys/bus/pci/devices/<address>" links to
// each of them. The driver answers QUOR_GET_SN_BY_BDF from the serial a function was
// given (keyed by address; a function without one is unknown to it: ENODEV) and records
// the argument of every QUOR_INIT_P2P_TOPOLOGY. The PCI ID database is written with
// PciIds, in the file's own line format.
//
//   qvsim::PciTree& pci = host.layer<qvsim::PciTree>();
//   pci.add(qvsim::PciFunction::at("0000:00:01.0").bridge(0, 1, 1).express(0x43));
//   pci.add(qvsim::PciFunction::at("0000:01:00.0").ids(0x1ee0, 0x0020).serial(0x1234), "0000:00:01.0");
//   pci.ids(qvsim::PciIds().vendor(0x1ee0, "Quorvalen").device(0x0020, "PXU-B30"));
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kGetSnByBdf = request_number(Dir::both, 40, 'Z', 89);
inline constexpr std::uint32_t kInitP2PTopology = request_number(Dir::both, 12, 'Z', 81);
static_assert(kGetSnByBdf == 0xC0285A59 && kInitP2PTopology == 0xC00C5A51);

inline constexpr const char* kPciIdsFile = "/usr/share/hwdata/pci.ids";
inline constexpr const char* kPciDevicesDir = "/sys/bus/pci/devices";

// Standard capability ids the tests name.
inline constexpr std::uint8_t kCapPowerManagement = 0x01;
inline constexpr std::uint8_t kCapMsi = 0x05;
inline constexpr std::uint8_t kCapExpress = 0x10;
inline constexpr std::uint8_t kCapMsiX = 0x11;

// "DDDD:BB:DD.F" in lowercase, as sysfs names a function.
std::string pci_address(std::uint32_t domain, std::uint32_t bus, std::uint32_t device, std::uint32_t function);

class PciFunction {
 public:
  // A function at an address (the sysfs name, as given): an endpoint of class 0x120000
  // with ids 0x1ee0:0x0001, 256 bytes of configuration space and no capability.
  static PciFunction at(std::string_view address);

  PciFunction& ids(std::uint16_t vendor, std::uint16_t device);
  PciFunction& subsystem(std::uint16_t vendor, std::uint16_t device);
  // The six-digit class code, as the "class" attribute gives it (0x060400 for a bridge).
  PciFunction& class_code(std::uint32_t code);
  PciFunction& header_type(std::uint8_t type);
  // A PCI-to-PCI bridge: class 0x060400, header type 1 and its bus numbers.
  PciFunction& bridge(std::uint8_t primary, std::uint8_t secondary, std::uint8_t subordinate);
  // A standard capability; the chain links them in the order added.
  PciFunction& capability(std::uint8_t offset, std::uint8_t id, std::uint16_t value = 0);
  // A PCI Express capability whose Link Capabilities register has this low byte.
  PciFunction& express(std::uint8_t link_low_byte, std::uint8_t offset = 0x70, std::uint16_t value = 0x0002);
  // An extended capability; the chain links them in the order added.
  PciFunction& extended(std::uint16_t offset, std::uint16_t id);
  // An ACS extended capability with this control byte (4096 bytes of configuration).
  PciFunction& acs(std::uint8_t control, std::uint16_t offset = 0x100);
  // How many bytes reading "config" gives (64 for an unprivileged reader).
  PciFunction& config_size(std::size_t size);
  // Raw bytes over the generated configuration space, applied last.
  PciFunction& config_bytes(std::size_t offset, std::string_view bytes);
  PciFunction& config_byte(std::size_t offset, std::uint8_t value);

  // An attribute file's text instead of the generated one, or no such file.
  PciFunction& attribute(const std::string& name, std::string text);
  PciFunction& without(const std::string& name);
  PciFunction& local_cpus(std::string text);
  PciFunction& numa_node(int node);
  // Entries of a real function directory that are no function (files, directories,
  // links): 7 unless set.
  PciFunction& clutter(int entries);

  // What QUOR_GET_SN_BY_BDF answers for this address: a serial, a failure with an
  // errno, or a positive driver code (with the serial written as well).
  PciFunction& serial(std::uint64_t sn);
  PciFunction& serial_fails(int error);
  PciFunction& serial_code(int code, std::uint64_t sn = 0);

  const std::string& address() const { return address_; }
  // The configuration space as "config" gives it.
  std::string config() const;

 private:
  friend class PciTree;
  friend struct PciTreeState;
  struct Cap {
    std::uint16_t offset;
    std::uint16_t id;
    std::uint16_t value;
    std::uint8_t link_low_byte;
  };
  struct Answer {
    Result result = Result::fail(ENODEV);
    std::uint64_t serial = 0;
  };
  std::string address_;
  std::uint16_t vendor_ = 0x1ee0, device_ = 0x0001, subsystem_vendor_ = 0x1ee0, subsystem_device_ = 0x0001;
  std::uint32_t class_code_ = 0x120000;
  std::uint8_t header_type_ = 0;
  std::uint8_t buses_[3] = {};
  std::vector<Cap> caps_;
  std::vector<Cap> extended_;
  std::optional<std::size_t> config_size_;
  std::vector<std::pair<std::size_t, std::string>> patches_;
  std::map<std::string, std::optional<std::string>> attributes_;
  int clutter_ = 7;
  std::optional<Answer> answer_;
};

// The PCI ID database file, line by line in its published format.
class PciIds {
 public:
  PciIds& vendor(std::uint16_t id, std::string_view name);
  PciIds& device(std::uint16_t id, std::string_view name);                               // of the last vendor
  PciIds& subsystem(std::uint16_t vendor, std::uint16_t device, std::string_view name);  // of the last device
  PciIds& class_(std::uint8_t id, std::string_view name);
  PciIds& subclass(std::uint8_t id, std::string_view name);  // of the last class
  PciIds& prog_if(std::uint8_t id, std::string_view name);   // of the last subclass
  PciIds& comment(std::string_view text);
  PciIds& line(std::string_view raw);  // as given, plus a line end
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct PciTreeState;

class PciTree : public Layer {
 public:
  explicit PciTree(Host& host);
  ~PciTree() override;

  // A function on the root bus of its own domain and bus, or below a function added
  // before (the directory of a bridge or a switch port).
  PciTree& add(const PciFunction& function, std::string_view parent = {});
  // A function for a card of the card model: its address, ids and serial.
  PciTree& add_card(const Card& card, std::string_view parent = {});
  // A root bus directory "pciDDDD:BB" without functions.
  PciTree& root_bus(std::uint32_t domain, std::uint32_t bus);
  // Writes the database (replacing an earlier one).
  PciTree& ids(const PciIds& database);
  PciTree& ids_text(std::string_view text);

  // The real directory of a function below "/sys/devices", for faults on its files.
  std::string dir_of(std::string_view address) const;

  // QUOR_INIT_P2P_TOPOLOGY: the arguments received, oldest first, and its answer.
  std::vector<std::uint32_t> p2p_arguments() const;
  PciTree& p2p_result(Result result);

 private:
  Host* host_;
  std::shared_ptr<PciTreeState> state_;
};

}  // namespace qvsim
