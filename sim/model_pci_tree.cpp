// The PCI tree of the simulated host: function directories, links, configuration
// space, the serial numbers the driver knows by address, and the PCI ID database.
#include "model_pci_tree.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model_cpus.h"

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Offsets of QUOR_GET_SN_BY_BDF and QUOR_INIT_P2P_TOPOLOGY.
constexpr std::size_t kSnDomain = 16, kSnBus = 20, kSnDevice = 24, kSnFunction = 28, kSnSerial = 32;
constexpr std::size_t kP2PArgument = 8;

// Entries of a real function directory, in the order they get used.
constexpr const char* kClutterFiles[] = {"resource",
                                         "irq",
                                         "enable",
                                         "modalias",
                                         "uevent",
                                         "driver_override",
                                         "revision",
                                         "current_link_speed",
                                         "current_link_width",
                                         "max_link_speed",
                                         "max_link_width",
                                         "d3cold_allowed",
                                         "dma_mask_bits",
                                         "consistent_dma_mask_bits",
                                         "broken_parity_status",
                                         "msi_bus",
                                         "power_state",
                                         "local_cpulist",
                                         "remove",
                                         "rescan",
                                         "reset",
                                         "reset_method",
                                         "resource0",
                                         "resource0_wc",
                                         "resource2",
                                         "resource2_wc",
                                         "rom",
                                         "ari_enabled",
                                         "aer_dev_correctable",
                                         "aer_dev_fatal",
                                         "aer_dev_nonfatal",
                                         "sriov_numvfs",
                                         "sriov_totalvfs",
                                         "sriov_offset",
                                         "sriov_stride",
                                         "sriov_vf_device",
                                         "sriov_drivers_autoprobe",
                                         "vpd",
                                         "label",
                                         "index"};
constexpr const char* kClutterDirs[] = {"power", "msi_irqs", "link"};
constexpr const char* kClutterLinks[] = {"subsystem", "driver", "iommu_group", "firmware_node", "iommu"};

std::uint64_t key_of(std::uint32_t domain, std::uint32_t bus, std::uint32_t device, std::uint32_t function) {
  return std::uint64_t(domain) << 40 | std::uint64_t(bus) << 24 | std::uint64_t(device) << 8 | function;
}

// Copies the view because sscanf needs a terminated string. "0000:3b:00.0" fills {0, 0x3b, 0, 0};
// on false some parts may be left unset, so callers must not read them.
bool parse(std::string_view address, std::uint32_t (&parts)[4]) {
  std::string text(address);
  return std::sscanf(text.c_str(), "%x:%x:%x.%x", &parts[0], &parts[1], &parts[2], &parts[3]) == 4;
}

// `digits` is a minimum width padded with zeros: 0x60000 with 6 digits gives "0x060000". The
// newline is part of the text, as in sysfs attribute files.
std::string hex_text(std::uint32_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*x\n", digits, value);
  return text;
}

// Every configured CPU is local; the count is the CPU model's when the host has one.
std::string all_cpus() {
  const int cpus = get_nprocs_conf();
  return local_cpus_text(cpus, {{0, cpus - 1}});
}

// Configuration space is little-endian, so 0x1ee0 is stored as E0 1E. A value that does not fit
// whole is dropped, which lets config() write its fields without regard to a small configured
// size.
void put16(std::string& bytes, std::size_t at, std::uint16_t value) {
  if (at + 1 >= bytes.size()) return;
  bytes[at] = char(value & 0xFF);
  bytes[at + 1] = char(value >> 8);
}

// Each half is bounds-checked by itself, so a word that straddles the end keeps its low half.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, std::uint16_t(value & 0xFFFF));
  put16(bytes, at + 2, std::uint16_t(value >> 16));
}

}  // namespace

// Produces the spelling with fixed minimum widths, such as "0000:3b:00.0". Directories are found
// by exact address text, so a shorter spelling of the same address would not match one added in
// this form.
std::string pci_address(std::uint32_t domain, std::uint32_t bus, std::uint32_t device, std::uint32_t function) {
  char text[32];
  std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", domain, bus, device, function);
  return text;
}

// ---- PciFunction ------------------------------------------------------------------------

PciFunction PciFunction::at(std::string_view address) {
  // The address is kept as text and not checked until PciTree::add, which insists on a parsable
  // one only for a function without a parent.
  PciFunction f;
  f.address_ = std::string(address);
  return f;
}

PciFunction& PciFunction::ids(std::uint16_t vendor, std::uint16_t device) {
  vendor_ = vendor;
  device_ = device;
  return *this;
}

PciFunction& PciFunction::subsystem(std::uint16_t vendor, std::uint16_t device) {
  subsystem_vendor_ = vendor;
  subsystem_device_ = device;
  return *this;
}

// Three bytes from high to low: 0x060400 is base class 06, subclass 04, programming interface 00.
PciFunction& PciFunction::class_code(std::uint32_t code) {
  class_code_ = code;
  return *this;
}

// The top bit is the multi-function flag and config() masks it off, so 0x81 is still laid out as a
// bridge.
PciFunction& PciFunction::header_type(std::uint8_t type) {
  header_type_ = type;
  return *this;
}

// Header type 1 makes config() write these bus numbers instead of the subsystem ids. Class and
// header type are set as well, so a class_code() or header_type() meant to differ has to come
// after this call.
PciFunction& PciFunction::bridge(std::uint8_t primary, std::uint8_t secondary, std::uint8_t subordinate) {
  class_code_ = 0x060400;
  header_type_ = 1;
  buses_[0] = primary;
  buses_[1] = secondary;
  buses_[2] = subordinate;
  return *this;
}

// Capabilities are chained in the order they are added, not by offset, and the first one added
// becomes the head of the list.
PciFunction& PciFunction::capability(std::uint8_t offset, std::uint8_t id, std::uint16_t value) {
  caps_.push_back({offset, id, value, 0});
  return *this;
}

// The link byte lands 0x0C past the capability's start, the low byte of the Link Capabilities
// register. Its low four bits give the maximum speed, so 0x04 and 0x44 both carry speed code 4, 16
// GT/s.
PciFunction& PciFunction::express(std::uint8_t link_low_byte, std::uint8_t offset, std::uint16_t value) {
  caps_.push_back({offset, kCapExpress, value, link_low_byte});
  return *this;
}

// Extended capabilities live from 0x100 on, beyond the default 256 bytes, so the space grows to
// 4096. A size set through config_size() wins whether it is called before or after.
PciFunction& PciFunction::extended(std::uint16_t offset, std::uint16_t id) {
  extended_.push_back({offset, id, 0, 0});
  if (!config_size_) config_size_ = 4096;
  return *this;
}

// 0x000D is the id of Access Control Services. The control byte travels in the link_low_byte
// member of the entry, and config() writes it 6 bytes past the capability's start, where the ACS
// control register begins.
PciFunction& PciFunction::acs(std::uint8_t control, std::uint16_t offset) {
  extended_.push_back({offset, 0x000D, 0, control});
  if (!config_size_) config_size_ = 4096;
  return *this;
}

PciFunction& PciFunction::config_size(std::size_t size) {
  config_size_ = size;
  return *this;
}

// Patches are kept in call order and applied after everything else in config(), so they can
// override any generated byte, the capability links included, and a later patch wins over an
// earlier one.
PciFunction& PciFunction::config_bytes(std::size_t offset, std::string_view bytes) {
  patches_.emplace_back(offset, std::string(bytes));
  return *this;
}

PciFunction& PciFunction::config_byte(std::size_t offset, std::uint8_t value) {
  return config_bytes(offset, std::string(1, char(value)));
}

// Replaces the default file of the same name in PciTree::add. The text is written as given, so a
// trailing newline is the caller's to supply.
PciFunction& PciFunction::attribute(const std::string& name, std::string text) {
  attributes_[name] = std::move(text);
  return *this;
}

// Stores an empty optional rather than erasing the name: add() merges these entries over its
// defaults, and only an entry present but empty keeps a default file from being written. A later
// attribute() of the same name brings it back.
PciFunction& PciFunction::without(const std::string& name) {
  attributes_[name] = std::nullopt;
  return *this;
}

PciFunction& PciFunction::local_cpus(std::string text) { return attribute("local_cpus", std::move(text)); }

PciFunction& PciFunction::numa_node(int node) { return attribute("numa_node", std::to_string(node) + "\n"); }

// The count is spent on directories first, then links, then files, so 4 gives the three
// directories and the "subsystem" link. There are 48 names in all, and a larger count adds nothing
// more.
PciFunction& PciFunction::clutter(int entries) {
  clutter_ = entries;
  return *this;
}

// The answer is kept with the function and reaches the driver's table when the function is added.
// serial(), serial_fails() and serial_code() share one slot, so the last call decides; with none
// of them the driver answers ENODEV.
PciFunction& PciFunction::serial(std::uint64_t sn) {
  answer_ = Answer{Result::ok(), sn};
  return *this;
}

PciFunction& PciFunction::serial_fails(int error) {
  answer_ = Answer{Result::fail(error), 0};
  return *this;
}

// The serial number is written to the request only if a Result with this code does not count as
// failed.
PciFunction& PciFunction::serial_code(int code, std::uint64_t sn) {
  answer_ = Answer{Result::code(code), sn};
  return *this;
}

// Fills a zeroed image from the header to the capability chains and lays the raw patches over it
// last. Every write is bounds-checked, so a shortened space simply loses the fields beyond its
// end.
std::string PciFunction::config() const {
  std::string bytes(config_size_.value_or(256), '\0');
  put16(bytes, 0x00, vendor_);
  put16(bytes, 0x02, device_);
  // The upper two bytes go to 0x0A and the lowest to 0x09: 0x060400 gives 00 04 06 from 0x09 to
  // 0x0B. The revision byte at 0x08 stays 0.
  put16(bytes, 0x0A, std::uint16_t(class_code_ >> 8));
  if (bytes.size() > 0x09) bytes[0x09] = char(class_code_ & 0xFF);
  if (bytes.size() > 0x0E) bytes[0x0E] = char(header_type_);
  // The header type decides the layout: a bridge has its primary, secondary and subordinate bus at
  // 0x18 to 0x1A, an ordinary function its subsystem ids at 0x2C and 0x2E.
  if ((header_type_ & 0x7F) == 1) {
    for (int i = 0; i < 3; ++i)
      if (bytes.size() > std::size_t(0x18 + i)) bytes[0x18 + i] = char(buses_[i]);
  } else {
    put16(bytes, 0x2C, subsystem_vendor_);
    put16(bytes, 0x2E, subsystem_device_);
  }
  if (!caps_.empty()) {
    // A reader follows the pointer at 0x34 only when this status bit is set, so both are written
    // together and only if there is a capability.
    put16(bytes, 0x06, 0x0010);  // status: capability list
    if (bytes.size() > 0x34) bytes[0x34] = char(caps_.front().offset);
  }
  for (std::size_t i = 0; i < caps_.size(); ++i) {
    const Cap& cap = caps_[i];
    const std::size_t at = cap.offset;
    if (at + 1 >= bytes.size()) continue;
    bytes[at] = char(cap.id);
    // Each capability points to the next one added and the last to 0. With entries at 0x40 and
    // 0x90, byte 0x34 holds 0x40, 0x41 holds 0x90 and 0x91 holds 0.
    bytes[at + 1] = char(i + 1 < caps_.size() ? caps_[i + 1].offset : 0);
    put16(bytes, at + 2, cap.value);
    if (cap.id == kCapExpress && at + 0x0C < bytes.size()) bytes[at + 0x0C] = char(cap.link_low_byte);
  }
  for (std::size_t i = 0; i < extended_.size(); ++i) {
    const Cap& cap = extended_[i];
    const std::uint32_t next = i + 1 < extended_.size() ? extended_[i + 1].offset : 0;
    // The header word packs the id in bits 0 to 15, version 1 from bit 16 and the next offset from
    // bit 20: ACS followed by an entry at 0x200 gives 0x2001000D. Readers start at 0x100, so the
    // first extended capability added has to sit there to be found.
    put32(bytes, cap.offset, std::uint32_t(cap.id) | 1u << 16 | next << 20);
    if (cap.id == 0x000D && std::size_t(cap.offset) + 6 < bytes.size()) bytes[cap.offset + 6] = char(cap.link_low_byte);
  }
  for (const auto& [offset, patch] : patches_) {
    for (std::size_t i = 0; i < patch.size() && offset + i < bytes.size(); ++i) bytes[offset + i] = patch[i];
  }
  return bytes;
}

// ---- PciIds ---------------------------------------------------------------------------------

namespace {
std::string hex4(std::uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "%04x", v);
  return t;
}
std::string hex2(std::uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "%02x", v);
  return t;
}
// One line from its parts, appended in turn.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}
}  // namespace

// The file format nests by indentation: a device line belongs to the vendor line above it, and a
// subsystem line to the device above it. Calls therefore have to come in that order.
PciIds& PciIds::vendor(std::uint16_t id, std::string_view name) { return line(joined({hex4(id), "  ", name})); }
PciIds& PciIds::device(std::uint16_t id, std::string_view name) { return line(joined({"\t", hex4(id), "  ", name})); }
PciIds& PciIds::subsystem(std::uint16_t vendor, std::uint16_t device, std::string_view name) {
  return line(joined({"\t\t", hex4(vendor), " ", hex4(device), "  ", name}));
}
// The leading "C " sets a class apart from a vendor line. The subclasses and programming
// interfaces that follow nest under it by one and two tabs, as devices and subsystems do under a
// vendor.
PciIds& PciIds::class_(std::uint8_t id, std::string_view name) { return line(joined({"C ", hex2(id), "  ", name})); }
PciIds& PciIds::subclass(std::uint8_t id, std::string_view name) { return line(joined({"\t", hex2(id), "  ", name})); }
PciIds& PciIds::prog_if(std::uint8_t id, std::string_view name) { return line(joined({"\t\t", hex2(id), "  ", name})); }
PciIds& PciIds::comment(std::string_view text) { return line(joined({"# ", text})); }
// The other builders all end here. The text goes in unchecked and the newline is added, so `raw`
// should not bring its own.
PciIds& PciIds::line(std::string_view raw) {
  text_.append(raw).append("\n");
  return *this;
}

// ---- PciTree --------------------------------------------------------------------------------

struct PciTreeState {
  mutable std::mutex mutex;
  std::unordered_map<std::uint64_t, PciFunction::Answer> answers;
  std::map<std::string, std::string> dirs;  // address to its directory below /sys/devices
  std::vector<std::uint32_t> p2p_arguments;
  Result p2p_result = Result::ok();

  // Looks the address up among the answers that add() registered. The answer is copied under the
  // lock, and the request is filled in after the lock is released.
  Result serial(Request& req) {
    const std::uint64_t key = key_of(req.get<std::uint32_t>(kSnDomain), req.get<std::uint32_t>(kSnBus),
                                     req.get<std::uint32_t>(kSnDevice), req.get<std::uint32_t>(kSnFunction));
    PciFunction::Answer answer;
    {
      Lock lock(mutex);
      auto found = answers.find(key);
      if (found == answers.end()) return Result::fail(ENODEV);
      answer = found->second;
    }
    // A failure returns before the serial field or the returned size is touched.
    if (answer.result.failed()) return answer.result;
    req.put<std::uint64_t>(kSnSerial, answer.serial);
    // 40 is the end of the serial field, 32 + 8; a caller that offered less gets its own size
    // back.
    req.set_returned(std::min<std::uint32_t>(req.offered(), 40));
    return answer.result;
  }

  // The argument is recorded even when the configured result is a failure, so a test can see what
  // was asked either way.
  Result p2p(Request& req) {
    Lock lock(mutex);
    keep_recent(req.host(), p2p_arguments, req.get<std::uint32_t>(kP2PArgument));
    return p2p_result;
  }
};

// The handlers hold their own reference to the state through the local copy, so it stays valid for
// as long as the host keeps them, even after this object is gone.
PciTree::PciTree(Host& host) : host_(&host), state_(std::make_shared<PciTreeState>()) {
  std::shared_ptr<PciTreeState> state = state_;
  host.on_request(kControlNode, kGetSnByBdf, [state](Request& req) { return state->serial(req); });
  host.on_request(
      kControlNode, kInitP2PTopology, [state](Request& req) { return state->p2p(req); }, Shape::headless());
}

PciTree::~PciTree() = default;

// Uses the same directory name that add() builds for a function without a parent, so functions of
// this domain and bus land in it.
PciTree& PciTree::root_bus(std::uint32_t domain, std::uint32_t bus) {
  char name[32];
  std::snprintf(name, sizeof name, "/sys/devices/pci%04x:%02x", domain, bus);
  host_->dir(name);
  return *this;
}

// A parent must have been added before its children, because its directory is looked up by
// address. Both argument errors throw before anything is created, and the function is recorded
// only once its files exist.
PciTree& PciTree::add(const PciFunction& f, std::string_view parent) {
  std::uint32_t parts[4];
  // Only a function on a root bus needs its domain and bus, to name the root directory. Below a
  // parent an address that does not parse is accepted.
  if (!parse(f.address_, parts) && parent.empty())
    throw std::invalid_argument("qvsim: a function on a root bus needs a PCI address: " + f.address_);
  std::string parent_dir;
  if (parent.empty()) {
    char root[32];
    std::snprintf(root, sizeof root, "/sys/devices/pci%04x:%02x", parts[0], parts[1]);
    parent_dir = root;
  } else {
    Lock lock(state_->mutex);
    auto found = state_->dirs.find(std::string(parent));
    if (found == state_->dirs.end()) throw std::invalid_argument("qvsim: no PCI function " + std::string(parent));
    parent_dir = found->second;
  }
  // Directories nest along the bus path, as in
  // "/sys/devices/pci0000:3a/0000:3a:00.0/0000:3b:00.0", so the ports above a card can be read off
  // its path.
  const std::string dir = parent_dir + "/" + f.address_;
  host_->dir(dir);

  std::map<std::string, std::optional<std::string>> files = {
      {"vendor", hex_text(f.vendor_, 4)},
      {"device", hex_text(f.device_, 4)},
      {"subsystem_vendor", hex_text(f.subsystem_vendor_, 4)},
      {"subsystem_device", hex_text(f.subsystem_device_, 4)},
      {"class", hex_text(f.class_code_, 6)},
      {"config", f.config()},
      {"local_cpus", all_cpus()},
      {"numa_node", std::string("0\n")},
  };
  // The function's own attributes go over the defaults, and an empty optional among them makes the
  // next loop skip that file.
  for (const auto& [name, text] : f.attributes_) files[name] = text;
  for (const auto& [name, text] : files) {
    if (text) host_->file(dir + "/" + name, *text);
  }
  // One budget runs through the three loops below; each stops as soon as it is used up.
  int left = f.clutter_;
  for (const char* name : kClutterDirs) {
    if (left-- <= 0) break;
    host_->dir(dir + "/" + name);
  }
  for (const char* name : kClutterLinks) {
    if (left-- <= 0) break;
    host_->symlink(dir + "/" + name, "../../../bus/pci");
  }
  for (const char* name : kClutterFiles) {
    if (left-- <= 0) break;
    host_->file(dir + "/" + name, "");
  }
  // The flat device directory holds only links. Resolving one leads to the nested directory and so
  // to the function's parents.
  host_->symlink(std::string(kPciDevicesDir) + "/" + f.address_, dir);
  Lock lock(state_->mutex);
  state_->dirs[f.address_] = dir;
  // Parsed again because an address below a parent may not have parsed. Such a function gets its
  // directory but no serial answer, since the driver's table is keyed by the numeric parts.
  if (f.answer_ && parse(f.address_, parts))
    state_->answers[key_of(parts[0], parts[1], parts[2], parts[3])] = *f.answer_;
  return *this;
}

// Takes address, ids and serial number from the card's own information block, so the tree and the
// driver's serial lookup agree with what the card reports.
PciTree& PciTree::add_card(const Card& card, std::string_view parent) {
  const auto& info = card.info();
  // Reads two bytes low first, for the vendor at 40 and the subsystem vendor at 42. The device ids
  // are the low 16 bits of the words at 36 and 32.
  auto u16 = [&](std::size_t at) { return std::uint16_t(info[at] | info[at + 1] << 8); };
  const std::string address =
      pci_address(card.field_u32(44), card.field_u32(48), card.field_u32(52), card.field_u32(56));
  std::uint64_t sn = 0;
  std::memcpy(&sn, info.data() + 80, sizeof sn);
  return add(PciFunction::at(address)
                 .ids(u16(40), std::uint16_t(card.field_u32(36)))
                 .subsystem(u16(42), std::uint16_t(card.field_u32(32)))
                 .express(0x44)
                 .serial(sn),
             parent);
}

PciTree& PciTree::ids(const PciIds& database) { return ids_text(database.text()); }

PciTree& PciTree::ids_text(std::string_view text) {
  host_->file(kPciIdsFile, text);
  return *this;
}

// Matches the exact text the function was added with and returns an empty string for an address
// that was not added.
std::string PciTree::dir_of(std::string_view address) const {
  Lock lock(state_->mutex);
  auto found = state_->dirs.find(std::string(address));
  return found == state_->dirs.end() ? std::string() : found->second;
}

// Returns a copy taken under the lock, so requests that arrive later do not change what the caller
// holds.
std::vector<std::uint32_t> PciTree::p2p_arguments() const {
  Lock lock(state_->mutex);
  return state_->p2p_arguments;
}

// Applies to requests served from now on; until it is called they succeed.
PciTree& PciTree::p2p_result(Result result) {
  Lock lock(state_->mutex);
  state_->p2p_result = result;
  return *this;
}

// ---- Demo host ------------------------------------------------------------------------------

namespace {

// The demo cards (sim/card_model.cpp) sit at the addresses of the scenario
// (0000:3b:00.0, 0000:5e:00.0, 0000:86:00.0, 0000:af:00.0, then domain 1), each behind
// a root port of a root bus of its own; a host bridge and an ISA bridge share root
// bus 0. Both ends of each link are capable of 16 GT/s x16 (link-capabilities byte 0x04),
// the cards' maximum link.
void populateDemoPciTree(Host& host) {
  PciTree& pci = host.layer<PciTree>();
  // The order of these calls is the nesting of the file: each device follows its vendor, and each
  // subclass its class.
  pci.ids(PciIds()
              .comment("demo host")
              .vendor(0x1ee0, "Quorvalen Technologies")
              .device(0x0020, "PXU accelerator")
              .subsystem(0x1ee0, 0x0001, "PXU board")
              .vendor(0x8086, "Intel Corporation")
              .device(0x2020, "Sky Lake-E DMI3 Registers")
              .device(0x2030, "Sky Lake-E PCI Express Root Port A")
              .device(0xa1c1, "C621 Series Chipset LPC/eSPI Controller")
              .class_(0x06, "Bridge")
              .subclass(0x00, "Host bridge")
              .subclass(0x01, "ISA bridge")
              .subclass(0x04, "PCI bridge")
              .prog_if(0x00, "Normal decode")
              .class_(0x12, "Processing accelerators")
              .subclass(0x00, "Processing accelerators"));
  pci.add(PciFunction::at("0000:00:00.0").ids(0x8086, 0x2020).subsystem(0x8086, 0x0000).class_code(0x060000));
  pci.add(PciFunction::at("0000:00:1f.0").ids(0x8086, 0xa1c1).subsystem(0x8086, 0x0000).class_code(0x060100));
  // A card's port takes the bus number just below the card's, so a card on bus 3b has its port at
  // 0000:3a:00.0, on root bus 3a, with secondary and subordinate bus 3b. This needs a card bus of
  // at least 1 and no other card on the bus below.
  for (const DemoCard& demo : demo_scenario().cards) {
    char port[16], card[16];
    std::snprintf(port, sizeof port, "%04x:%02x:00.0", demo.domain, demo.bus - 1);
    std::snprintf(card, sizeof card, "%04x:%02x:00.0", demo.domain, demo.bus);
    const auto root = std::uint8_t(demo.bus - 1);
    // The port goes in before the card, which names it as its parent by the same text.
    pci.add(PciFunction::at(port)
                .ids(0x8086, 0x2030)
                .subsystem(0x8086, 0x0000)
                .bridge(root, std::uint8_t(root + 1), std::uint8_t(root + 1))
                .capability(0x40, kCapPowerManagement, 0x0003)
                .express(0x04, 0x90, 0x0042)
                .acs(0x1d));
    pci.add(PciFunction::at(card).ids(0x1ee0, 0x0020).class_code(0x120000).express(0x04).serial(demo.serial), port);
  }
}

// Nothing in this file calls populateDemoPciTree itself; constructing this object hands the
// function over.
const DemoRegistration kDemoPciTree(populateDemoPciTree);

}  // namespace

}  // namespace qvsim
