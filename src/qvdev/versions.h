// The per-version operation table, the version command to the monitor and the
// parse of its reply.
//
// versionOpsTable has one row per record version (1 to 6) of 48 entries. Each entry
// has its own function type, so a caller gets a typed pointer or null:
//
//   if (auto op = versionOp<kVersionOpLibVersion>(info->version)) return op(info);
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#include "common/qvmon.h"
#include "qvdev.h"

namespace qvdev {

inline constexpr size_t kVersionRows = 6;
inline constexpr size_t kVersionOpEntries = 48;

inline constexpr size_t kVersionOpLowestDriverVersion = 0;
inline constexpr size_t kVersionOpLibVersion = 4;

using TopologyVisitor = qvdevTopologyVisitor_t;

// The topology operations of record versions 5 and 6, one per entry.
int qvdevGetDeviceAffinityV5(qvdevAffinity_t *affinity, int dev);
int qvdevClearCurrentThreadAffinityV5(int version, int dev);
int qvdevSetCurrentThreadAffinityV5(int version, int dev);
int qvdevTopologyGetRelationshipV5(qvdevTopologyRelationship_t *relationship, int first, int second);
int qvdevTopologyGetNearestDevicesV5(int version, int level, uint64_t *count, uint64_t *devices, int dev);
int qvdevTopologyGetCpuRelatedDevicesV5(int version, int cpu, uint64_t *count, uint64_t *devices);
int qvdevTopologyGetRelationshipByNodeV5(qvdevTopologyRelationship_t *relationship, qvdevTopologyNode_t *first,
                                         qvdevTopologyNode_t *second);
int qvdevGetNodeByBDFV5(int version, qvdevTopologyNode_t **node, int domain, int bus, int device, int function);
int qvdevGetDevIdByBDFV5(int version, uint32_t *dev, int domain, int bus, int device, int function);
int qvdevGetNodeByDevIdV5(int version, qvdevTopologyNode_t **node, int dev);
int qvdevTopologyGetVirtualRootNodeV5(int version, qvdevTopologyNode_t **root);
int qvdevTopologyTraverseTreeV5(int version, TopologyVisitor visitor, void *user);
int qvdevGetNodeCapabilityInfoV5(qvdevNodeCapabilityInfo_t *capability, qvdevTopologyNode_t *node);
int qvdevGetNodeByDeviceNameV5(int version, int *count, qvdevTopologyNode_t *nodes, const char *name);
int qvdevGetLowestLinkSpeedV5(qvdevLowestLinkSpeed_t *link, int dev);
int qvdevGetNUMANodeIdByTopologyNodeV5(qvdevNUMANodeId_t *numa, qvdevTopologyNode_t *node);
int qvdevGetNUMANodeIdByDevIdV5(qvdevNUMANodeId_t *numa, int dev);

// The function type of each entry; entries that no row fills keep a plain one.
template <size_t Entry>
struct VersionOpSignature {
  using type = void (*)();
};
#define QVDEV_VERSION_OP(entry, signature) \
  template <>                              \
  struct VersionOpSignature<entry> {       \
    using type = signature;                \
  };
QVDEV_VERSION_OP(0, int (*)(qvdevVersionInfo_t *))
QVDEV_VERSION_OP(4, int (*)(qvdevLibVersion_t *))
QVDEV_VERSION_OP(26, decltype(&qvdevGetDeviceAffinityV5))
QVDEV_VERSION_OP(27, decltype(&qvdevClearCurrentThreadAffinityV5))
QVDEV_VERSION_OP(28, decltype(&qvdevSetCurrentThreadAffinityV5))
QVDEV_VERSION_OP(29, decltype(&qvdevTopologyGetRelationshipV5))
QVDEV_VERSION_OP(30, decltype(&qvdevTopologyGetNearestDevicesV5))
QVDEV_VERSION_OP(31, decltype(&qvdevTopologyGetCpuRelatedDevicesV5))
QVDEV_VERSION_OP(35, decltype(&qvdevTopologyGetRelationshipByNodeV5))
QVDEV_VERSION_OP(36, decltype(&qvdevGetNodeByBDFV5))
QVDEV_VERSION_OP(37, decltype(&qvdevGetDevIdByBDFV5))
QVDEV_VERSION_OP(38, decltype(&qvdevGetNodeByDevIdV5))
QVDEV_VERSION_OP(39, decltype(&qvdevTopologyGetVirtualRootNodeV5))
QVDEV_VERSION_OP(40, decltype(&qvdevTopologyTraverseTreeV5))
QVDEV_VERSION_OP(41, decltype(&qvdevGetNodeCapabilityInfoV5))
QVDEV_VERSION_OP(42, decltype(&qvdevGetNodeByDeviceNameV5))
QVDEV_VERSION_OP(45, decltype(&qvdevGetLowestLinkSpeedV5))
QVDEV_VERSION_OP(46, decltype(&qvdevGetNUMANodeIdByTopologyNodeV5))
QVDEV_VERSION_OP(47, decltype(&qvdevGetNUMANodeIdByDevIdV5))
#undef QVDEV_VERSION_OP

template <size_t Entry>
using VersionOpType = typename VersionOpSignature<Entry>::type;

template <size_t... Entry>
std::tuple<VersionOpType<Entry>...> versionOpsRowOf(std::index_sequence<Entry...>);

// One row: 48 typed entries, null where the row has no operation.
using VersionOpsRow = decltype(versionOpsRowOf(std::make_index_sequence<kVersionOpEntries>{}));

// Row r holds the operations of record version r + 1.
extern const VersionOpsRow versionOpsTable[kVersionRows];

// The entry of a record version, or null when the version is not 1 to 6 or the row
// has no operation there.
template <size_t Entry>
VersionOpType<Entry> versionOp(int64_t version) {
  static_assert(Entry < kVersionOpEntries);
  if (version < 1 || version > static_cast<int64_t>(kVersionRows)) return nullptr;
  return std::get<Entry>(versionOpsTable[version - 1]);
}

// Sends "qvdev <number> <text>" to the monitor, the text being `format` (one "%d"
// and no other conversion) formatted with the driver handle of `device`: the
// true_id of its backend object when the device map holds entries, the number
// itself when the map is empty or the library holds none. 6, and nothing sent, for
// a device that a non-empty map does not hold; 5 for a format of another shape.
// Otherwise as qvmon_dev_cmd, after zeroing the first 1024 bytes of `reply`.
int qvmon_dev_version_cmd(int number, const char *format, int device, char *reply,
                          size_t reply_capacity = kQvmonReplyBySize);

// Reads "Firmware: v%u.%u\nDriver: v%u.%u.%u\n" as scanf reads it into the MCU major
// and minor and the driver major, minor and build of `info`, stopping at the first
// mismatch. Returns the number of fields filled, or -1 when the text ran out before
// the first one (an empty reply).
int parseVersionReply(const char *reply, qvdevVersionInfo_t &info);

}  // namespace qvdev
