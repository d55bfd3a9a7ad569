// The PCI ID database reader: one read of the file, sections by line kind, and flat
// tables keyed by ids whose names point into text that lives for the process.
#include "qvdevTopology/pci_ids.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qvdevTopology/flat_map.h"

namespace qvdev {
namespace {

constexpr const char *kPciIdsPath = "/usr/share/hwdata/pci.ids";
// The published file is under 2 MiB; nothing beyond this is read.
constexpr size_t kMaxFileSize = size_t(64) << 20;
// The reader's line buffer holds 1023 characters and the terminator: a longer line
// is handled as several.
constexpr size_t kLinePiece = 1023;

constexpr uint64_t pairKey(int32_t high, int32_t low) { return uint64_t(uint32_t(high)) << 32 | uint32_t(low); }

struct VendorSlot {
  std::string_view name;
};

struct DeviceSlot {
  std::string_view name;
  bool named = false;
  // The device line whose subsystem lines this device keeps; 0: none yet.
  uint64_t subsystem_owner = 0;
};

struct SubsystemKey {
  uint64_t vendor_device = 0;
  std::string_view key;
  bool operator==(const SubsystemKey &other) const = default;
};

struct SubsystemHash {
  size_t operator()(const SubsystemKey &k) const {
    uint64_t h = k.vendor_device;
    for (char c : k.key) h = h * 131 + uint8_t(c);
    return static_cast<size_t>(mixBits(h));
  }
};

// Text that lives for the process: the first file read stays whole, and later reads
// copy only the names they add.
class Arena {
 public:
  std::string_view keep(std::string_view text, bool terminate) {
    const size_t need = text.size() + (terminate ? 1 : 0);
    if (need > left_) {
      const size_t size = need > kChunk ? need : kChunk;
      chunks_.push_back(std::make_unique<char[]>(size));
      at_ = chunks_.back().get();
      left_ = size;
    }
    char *copy = at_;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    if (terminate) copy[text.size()] = '\0';
    at_ += need;
    left_ -= need;
    return std::string_view(copy, text.size());
  }
  void adopt(std::unique_ptr<char[]> block) { chunks_.push_back(std::move(block)); }

 private:
  static constexpr size_t kChunk = 16 * 1024;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char *at_ = nullptr;
  size_t left_ = 0;
};

struct Tables {
  FlatMap<uint32_t, VendorSlot, MixHash> vendors;
  FlatMap<uint64_t, DeviceSlot, MixHash> devices;
  FlatMap<SubsystemKey, std::string_view, SubsystemHash> subsystems;
  FlatMap<uint32_t, const char *, MixHash> subclasses;
  Arena arena;
  uint64_t lines_seen = 0;  // device lines of all loads, for ownership
  bool text_kept = false;
};

// Created at first use and never freed: the subclass names outlive every tree.
Tables &tables() {
  static Tables *t = new Tables;
  return *t;
}

// Reads the whole file into one block, bounded; null when it cannot be opened.
std::unique_ptr<char[]> readFile(size_t &size) {
  FILE *file = std::fopen(kPciIdsPath, "re");
  if (file == nullptr) return nullptr;
  struct stat st {};
  const size_t stated = fstat(fileno(file), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  // Room for one byte more than stat says, so that the common case reads in one go.
  size_t capacity = std::min(std::max<size_t>(stated + 1, 4096), kMaxFileSize);
  std::unique_ptr<char[]> block(new char[capacity + 1]);
  size = 0;
  while (true) {
    if (size == capacity) {
      if (capacity == kMaxFileSize) break;
      const size_t grown_capacity = std::min(capacity * 2, kMaxFileSize);
      std::unique_ptr<char[]> grown(new char[grown_capacity + 1]);
      std::memcpy(grown.get(), block.get(), size);
      block = std::move(grown);
      capacity = grown_capacity;
    }
    const size_t got = std::fread(block.get() + size, 1, capacity - size, file);
    if (got == 0) break;
    size += got;
  }
  std::fclose(file);
  block[size] = '\0';
  return block;
}

std::string_view restFrom(std::string_view line, size_t column) {
  return column < line.size() ? line.substr(column) : std::string_view();
}

// A name "without its last character"; an empty one stays empty.
std::string_view withoutLast(std::string_view text) { return text.empty() ? text : text.substr(0, text.size() - 1); }

bool isLineEnd(char c) { return c == '\n'; }

class Reader {
 public:
  Reader(Tables &t, char *text, bool text_is_kept) : t_(t), text_(text), kept_(text_is_kept) {}

  void line(std::string_view line) {
    if (classes_) return classLine(line);
    const char first = line.empty() ? '\n' : line[0];
    const char second = line.size() > 1 ? line[1] : '\0';
    if (first == '#' || isLineEnd(first)) return;
    if (first == 'C' && second == ' ') {
      classes_ = true;
      current_class_ = hexField(line, 2, 2);
      return;
    }
    if (first == '\t' && second == '\t') return subsystemLine(line);
    if (first == '\t') return deviceLine(line);
    vendorLine(line);
  }

  void end() { flushVendor(); }

 private:
  std::string_view keep(std::string_view text) { return kept_ ? text : t_.arena.keep(text, false); }

  void vendorLine(std::string_view line) {
    flushVendor();
    vendor_ = hexField(line, 0, 4);
    have_vendor_ = true;
    had_device_ = false;
    orphans_.clear();
    auto [slot, inserted] = t_.vendors.try_emplace(uint32_t(vendor_), VendorSlot{});
    // The first listing of a vendor keeps its tables; a later one adds nothing.
    owns_ = inserted;
    if (inserted) slot->name = keep(restFrom(line, 6));
  }

  void deviceLine(std::string_view line) {
    current_device_ = hexField(line, 1, 4);
    const uint64_t ordinal = ++t_.lines_seen;
    accepting_subsystems_ = false;
    if (!have_vendor_ || !owns_) return;
    had_device_ = true;
    orphans_.clear();
    DeviceSlot *slot = claimDevice(current_device_);
    if (!slot->named) {
      slot->named = true;
      slot->name = keep(restFrom(line, 7));
    }
    if (slot->subsystem_owner == 0) slot->subsystem_owner = ordinal;
    accepting_subsystems_ = slot->subsystem_owner == ordinal;
  }

  void subsystemLine(std::string_view line) {
    if (!have_vendor_ || !owns_) return;
    std::string_view key = line.substr(2, 9);
    std::string_view name = restFrom(line, 13);
    if (!had_device_) {
      orphans_.emplace_back(key, name);
      return;
    }
    if (accepting_subsystems_) addSubsystem(current_device_, key, name);
  }

  // Subsystem lines that came before any device line of the vendor are stored, at the
  // vendor's end, under the last device id read, as its pending table would be.
  void flushVendor() {
    if (!have_vendor_ || !owns_ || had_device_ || orphans_.empty()) return;
    DeviceSlot *slot = claimDevice(current_device_);
    if (slot->subsystem_owner != 0) return;
    slot->subsystem_owner = ++t_.lines_seen;
    for (auto [key, name] : orphans_) addSubsystem(current_device_, key, name);
    orphans_.clear();
  }

  DeviceSlot *claimDevice(int32_t device) {
    return t_.devices.try_emplace(pairKey(vendor_, device), DeviceSlot{}).first;
  }

  void addSubsystem(int32_t device, std::string_view key, std::string_view name) {
    SubsystemKey probe{pairKey(vendor_, device), key};
    if (t_.subsystems.find(probe) != nullptr) return;
    SubsystemKey stored{probe.vendor_device, keep(key)};
    t_.subsystems.try_emplace(stored, keep(name));
  }

  void classLine(std::string_view line) {
    const char first = line.empty() ? '\n' : line[0];
    const char second = line.size() > 1 ? line[1] : '\0';
    if (first == 'C' && second == ' ') {
      current_class_ = hexField(line, 2, 2);
      return;
    }
    if (second == '\t') return;
    if (first == '#' || isLineEnd(first)) return;
    const int32_t subclass = hexField(line, 1, 2);
    const uint32_t key = uint32_t(current_class_) << 8 | uint32_t(subclass);
    if (t_.subclasses.find(key) != nullptr) return;
    std::string_view name = withoutLast(restFrom(line, 5));
    t_.subclasses.try_emplace(key, terminated(name));
  }

  // A zero-terminated copy that lives for the process. In the kept text the dropped
  // last character is the terminator's place.
  const char *terminated(std::string_view name) {
    if (name.empty()) return "";
    if (kept_) {
      char *at = text_ + (name.data() - text_);
      at[name.size()] = '\0';
      return at;
    }
    return t_.arena.keep(name, true).data();
  }

  Tables &t_;
  char *text_;
  bool kept_;
  bool classes_ = false;
  int32_t current_class_ = 0;
  bool have_vendor_ = false;
  bool owns_ = false;
  bool had_device_ = false;
  bool accepting_subsystems_ = false;
  int32_t vendor_ = 0;
  int32_t current_device_ = 0;
  std::vector<std::pair<std::string_view, std::string_view>> orphans_;
};

}  // namespace

int32_t hexField(std::string_view text, size_t first, size_t digits) {
  int32_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const size_t at = first + i;
    const char c = at < text.size() ? text[at] : '\0';
    int32_t digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    value = value * 16 + digit;
  }
  return value;
}

void loadPciIds() {
  Tables &t = tables();
  size_t size = 0;
  std::unique_ptr<char[]> text;
  try {
    text = readFile(size);
  } catch (const std::bad_alloc &) {
    return;
  }
  if (!text) return;
  // The first read becomes the tables' text; later ones are dropped after the read.
  const bool keep_text = !t.text_kept;
  char *base = text.get();
  if (keep_text) {
    t.text_kept = true;
    t.arena.adopt(std::move(text));
  }
  Reader reader(t, base, keep_text);
  try {
    for (size_t at = 0; at < size;) {
      const size_t room = std::min(size - at, kLinePiece);
      const auto *line_end = static_cast<const char *>(std::memchr(base + at, '\n', room));
      // The line end belongs to the piece when it fits in it.
      const size_t length = line_end != nullptr ? static_cast<size_t>(line_end - (base + at)) + 1 : room;
      // A C reader stops at a zero byte.
      const auto *zero = static_cast<const char *>(std::memchr(base + at, '\0', length));
      reader.line(std::string_view(base + at, zero != nullptr ? static_cast<size_t>(zero - (base + at)) : length));
      at += length;
    }
    reader.end();
  } catch (const std::bad_alloc &) {
    // The tables keep what was added so far.
  }
}

PciName pciVendorName(int32_t vendor) {
  const VendorSlot *slot = tables().vendors.find(uint32_t(vendor));
  return slot ? PciName{slot->name, true} : PciName{};
}

PciName pciDeviceName(int32_t vendor, int32_t device) {
  const DeviceSlot *slot = tables().devices.find(pairKey(vendor, device));
  return slot && slot->named ? PciName{slot->name, true} : PciName{};
}

PciName pciSubsystemName(int32_t vendor, int32_t device, std::string_view key) {
  const std::string_view *name = tables().subsystems.find(SubsystemKey{pairKey(vendor, device), key});
  return name ? PciName{*name, true} : PciName{};
}

const char *pciSubclassName(int32_t class_key) {
  const char *const *name = tables().subclasses.find(uint32_t(class_key));
  return name ? *name : nullptr;
}

}  // namespace qvdev
