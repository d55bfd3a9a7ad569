// The PCI ID database: vendor, device, subsystem and subclass names read from
// "/usr/share/hwdata/pci.ids" into process-wide tables that keep the first name of
// every key and are never emptied.
#pragma once

#include <cstdint>
#include <string_view>

namespace qvdev {

// Reads the database into the tables; a missing file changes nothing. Caller holds
// g_init_mutex, as every other reader and writer of the tables.
void loadPciIds();

// Names as the file gives them: vendor, device and subsystem names with the line end
// they were read with, or empty views when the key is absent (found tells which).
struct PciName {
  std::string_view text;
  bool found = false;
};
PciName pciVendorName(int32_t vendor);
PciName pciDeviceName(int32_t vendor, int32_t device);
// `key` is "ssss dddd": subsystem vendor and subsystem device as the file writes them.
PciName pciSubsystemName(int32_t vendor, int32_t device, std::string_view key);
// The zero-terminated subclass name of class << 8 | subclass, living for the
// process, or null.
const char *pciSubclassName(int32_t class_key);

// The value of fixed-width hexadecimal digits, most significant first, where any
// character but 0-9 and a-f counts -1 in its place and positions past the end of
// the text count as such characters.
int32_t hexField(std::string_view text, size_t first, size_t digits);

}  // namespace qvdev
