// Device discovery: finds the devices and partition instances that the driver
// reports, pairs them with their nodes and publishes the device map.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "common/state.h"
#include "qvdev.h"

namespace qvdev {

// The driver's id of a node: its device number as stat reports it, packed so that
// the major sits above bit 20 and the low minor byte at the bottom.
constexpr uint64_t nodeUniqueId(uint64_t rdev) { return ((rdev >> 8) << 20) | (rdev & 0xFF); }

// Newer drivers write the sub-device ids into a separate array; each part of the
// version is tested on its own.
constexpr bool useSubIdBuffer(int major, int minor, int build) { return major > 5 || minor > 10 || build > 23; }

namespace discovery_detail {
struct CarryOver;
}

// Discovers the devices and instances anew and publishes the map, as card_init does;
// the caller holds g_init_mutex. A rediscovery that fails publishes nothing.
int discoverCardMap();

// The discovery rules fill `map` (empty on entry) and return 0, 7 or 12, and leave in
// `carry` what they saw of the host. The BDF rule keys its objects by a running count,
// which it leaves in `running`; at a rediscovery it carries over into `map` the entries
// of the cards that do not answer on their nodes, and lists them in `carry`.
int unique_id_init_rule(DeviceMap &map, discovery_detail::CarryOver &carry);
int bdf_init_rule(DeviceMap &map, int &running, discovery_detail::CarryOver &carry);

// True when `path` is not a character device (or cannot be examined).
bool checkDeviceFileType(const std::string &path);
// The same test, with its trace, on what a stat of `path` already gave.
bool checkDeviceFileType(const std::string &path, const struct stat &info);

// The PCI address that a device node reports; all 0 when it does not answer.
// Always returns 0.
int getNodeBdf(const std::string &path, int &bus, int &device, int &function);
int queryNodeBdf(const std::string &path, int &bus, int &device, int &function);

// Sends QUOR_GET_CARD_COUNT with `version` in the record's first u16; 7 when the
// control node is not open or the request fails.
int queryCardCount(uint16_t version, void *record);

// Sends QUOR_SET_EDGE_IN_USE with `value` for every edge device of the map (card
// types 25, 29 and 32) in key order; -1 at the first failed request, else 0.
int setEdgeInUse(const DeviceMap &map, uint32_t value);

// Whether the process runs in a container, judged from "/proc/self/cgroup".
bool insideContainer();

}  // namespace qvdev
