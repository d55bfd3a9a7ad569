// The device's directory in the driver's /proc tree.
#pragma once

#include <string>

namespace qvdev {

// "/proc/driver/quorvalen/pxus/dddd:bb:dd.f/" from the device's PCIe identity as
// qvdevGetPCIeInfo gives it for a record of `version`; empty when that query fails
// (which leaves its result as the calling thread's last error).
std::string getCardProcDir(int version, int handle);

}  // namespace qvdev
