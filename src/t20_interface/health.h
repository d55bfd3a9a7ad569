// The device's directory in the driver's /proc tree.
#pragma once

#include <cstdint>
#include <string>

namespace qvdev {

// "/proc/driver/quorvalen/pxus/dddd:bb:dd.f/": the driver's directory of a PCI address.
std::string cardProcDirOf(uint32_t domain, uint32_t bus, uint32_t device, uint32_t function);

// The directory above from the device's PCIe identity as qvdevGetPCIeInfo gives it for a record of `version`; empty when that query fails
// (which leaves its result as the calling thread's last error).
std::string getCardProcDir(int version, int handle);

}  // namespace qvdev
