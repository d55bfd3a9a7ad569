// The versioned topology exports: the checks of the dispatch rows, then the
// operation that the per-version table holds for the caller's version.
#include <cstring>

#include "common/trace.h"
#include "qvdev/dispatch.h"
#include "qvdev/versions.h"

namespace qvdev {
namespace {

template <typename T>
int64_t versionOf(T first) {
  if constexpr (std::is_pointer_v<T>) {
    uint32_t version;
    std::memcpy(&version, first, sizeof version);
    return version;
  } else {
    return first;
  }
}

// The body of a row: the entry of the version's row, 3 when it is empty.
template <size_t Entry>
struct Versioned {
  const char *name;
  template <typename First, typename... Rest>
  int operator()(First first, Rest... rest) const {
    auto operation = versionOp<Entry>(versionOf(first));
    if (operation == nullptr) {
      QVLOG(10, name) << "unsupported version " << versionOf(first);
      return QVDEV_ERROR_UNSUPPORTED_API_VERSION;
    }
    return operation(first, rest...);
  }
};

}  // namespace
}  // namespace qvdev

// export(types) traces its start, checks as `departures` say, then runs the operation
// of versionOpsTable entry `entry` for the caller's version.
#define QVDEV_TOPOLOGY_ROW(name, entry, types, departures)                                        \
  extern "C" QVDEV_API int name(QVDEV_DISPATCH_PARAMS(types)) {                                   \
    QVLOG(10, #name) << #name " starting";                                                         \
    return ::qvdev::dispatch::checked<(departures)>(::qvdev::Versioned<entry>{#name},              \
                                                    QVDEV_DISPATCH_ARGS(types));                   \
  }

using namespace qvdev::dispatch::words;

// Every row but the lowest link speed takes no handle step; the implementations
// check their handles themselves.
QVDEV_TOPOLOGY_ROW(qvdevGetDeviceAffinity, 26, (qvdevAffinity_t *, int), no_handle_step)
QVDEV_TOPOLOGY_ROW(qvdevClearCurrentThreadAffinity, 27, (int, int),
                   no_pointer_check | no_handle_step | version_in_int_arg(1))
QVDEV_TOPOLOGY_ROW(qvdevSetCurrentThreadAffinity, 28, (int, int),
                   no_pointer_check | no_handle_step | version_in_int_arg(1))
QVDEV_TOPOLOGY_ROW(qvdevTopologyGetRelationship, 29, (qvdevTopologyRelationship_t *, int, int), no_handle_step)
QVDEV_TOPOLOGY_ROW(qvdevTopologyGetNearestDevices, 30, (int, int, uint64_t *, uint64_t *, int),
                   no_handle_step | version_in_int_arg(1))
QVDEV_TOPOLOGY_ROW(qvdevTopologyGetCpuRelatedDevices, 31, (int, int, uint64_t *, uint64_t *),
                   no_handle_step | version_in_int_arg(1))
QVDEV_TOPOLOGY_ROW(qvdevTopologyGetRelationshipByNode, 35,
                   (qvdevTopologyRelationship_t *, qvdevTopologyNode_t *, qvdevTopologyNode_t *), no_handle_step)
QVDEV_TOPOLOGY_ROW(qvdevGetNodeByBDF, 36, (int, qvdevTopologyNode_t **, int, int, int, int),
                   no_handle_step | version_in_int_arg(1))
QVDEV_TOPOLOGY_ROW(qvdevGetDevIdByBDF, 37, (int, uint32_t *, int, int, int, int),
                   no_handle_step | version_in_int_arg(1))
QVDEV_TOPOLOGY_ROW(qvdevGetNodeByDevId, 38, (int, qvdevTopologyNode_t **, int), no_handle_step | version_in_int_arg(1))
QVDEV_TOPOLOGY_ROW(qvdevTopologyGetVirtualRootNode, 39, (int, qvdevTopologyNode_t **),
                   no_handle_step | version_in_int_arg(1))
QVDEV_TOPOLOGY_ROW(qvdevTopologyTraverseTree, 40, (int, qvdevTopologyVisitor_t, void *),
                   pointers(2) | no_handle_step | version_in_int_arg(1))
// The node is the operation's to test.
QVDEV_TOPOLOGY_ROW(qvdevGetNodeCapabilityInfo, 41, (qvdevNodeCapabilityInfo_t *, qvdevTopologyNode_t *),
                   pointers(1) | no_handle_step)
QVDEV_TOPOLOGY_ROW(qvdevGetNodeByDeviceName, 42, (int, int *, qvdevTopologyNode_t *, const char *),
                   no_handle_step | version_in_int_arg(1))
QVDEV_TOPOLOGY_ROW(qvdevGetLowestLinkSpeed, 45, (qvdevLowestLinkSpeed_t *, int), none)
QVDEV_TOPOLOGY_ROW(qvdevGetNUMANodeIdByTopologyNode, 46, (qvdevNUMANodeId_t *, qvdevTopologyNode_t *),
                   pointers(1) | no_handle_step)
QVDEV_TOPOLOGY_ROW(qvdevGetNUMANodeIdByDevId, 47, (qvdevNUMANodeId_t *, int), no_handle_step)
