// The topology's entries of the per-version operation table: one list, from which the
// declarations of the version-5 operations below, the table's rows (qvdev/versions.cpp)
// and the exports (qvdev/exports_topology.cpp) follow.
//
//   X(entry, export, argument types, departures)
//
// A version-5 operation is named after its export with "V5" and takes the export's
// arguments. Every export but the lowest link speed takes no handle step: the
// operations check their handles themselves.
#pragma once

#include <cstdint>

#include "qvdev.h"

#define QVDEV_TOPOLOGY_VERSION_ENTRIES(X)                                                                              \
  X(26, qvdevGetDeviceAffinity, (qvdevAffinity_t *, int), no_handle_step)                                              \
  X(27, qvdevClearCurrentThreadAffinity, (int, int), no_pointer_check | no_handle_step | version_in_int_arg(1))        \
  X(28, qvdevSetCurrentThreadAffinity, (int, int), no_pointer_check | no_handle_step | version_in_int_arg(1))          \
  X(29, qvdevTopologyGetRelationship, (qvdevTopologyRelationship_t *, int, int), no_handle_step)                       \
  X(30, qvdevTopologyGetNearestDevices, (int, int, uint64_t *, uint64_t *, int),                                       \
    no_handle_step | version_in_int_arg(1))                                                                            \
  X(31, qvdevTopologyGetCpuRelatedDevices, (int, int, uint64_t *, uint64_t *), no_handle_step | version_in_int_arg(1)) \
  X(35, qvdevTopologyGetRelationshipByNode,                                                                            \
    (qvdevTopologyRelationship_t *, qvdevTopologyNode_t *, qvdevTopologyNode_t *), no_handle_step)                     \
  X(36, qvdevGetNodeByBDF, (int, qvdevTopologyNode_t **, int, int, int, int), no_handle_step | version_in_int_arg(1))  \
  X(37, qvdevGetDevIdByBDF, (int, uint32_t *, int, int, int, int), no_handle_step | version_in_int_arg(1))             \
  X(38, qvdevGetNodeByDevId, (int, qvdevTopologyNode_t **, int), no_handle_step | version_in_int_arg(1))               \
  X(39, qvdevTopologyGetVirtualRootNode, (int, qvdevTopologyNode_t **), no_handle_step | version_in_int_arg(1))        \
  X(40, qvdevTopologyTraverseTree, (int, qvdevTopologyVisitor_t, void *),                                              \
    pointers(2) | no_handle_step | version_in_int_arg(1))                                                              \
  /* The node is the operation's to test. */                                                                           \
  X(41, qvdevGetNodeCapabilityInfo, (qvdevNodeCapabilityInfo_t *, qvdevTopologyNode_t *),                              \
    pointers(1) | no_handle_step)                                                                                      \
  X(42, qvdevGetNodeByDeviceName, (int, int *, qvdevTopologyNode_t *, const char *),                                   \
    no_handle_step | version_in_int_arg(1))                                                                            \
  X(45, qvdevGetLowestLinkSpeed, (qvdevLowestLinkSpeed_t *, int), none)                                                \
  X(46, qvdevGetNUMANodeIdByTopologyNode, (qvdevNUMANodeId_t *, qvdevTopologyNode_t *), pointers(1) | no_handle_step)  \
  X(47, qvdevGetNUMANodeIdByDevId, (qvdevNUMANodeId_t *, int), no_handle_step)

namespace qvdev {

using TopologyVisitor = qvdevTopologyVisitor_t;

// The version-5 operations, each of its export's type.
#define QVDEV_TOPOLOGY_DECLARE_V5(entry, name, types, departures) decltype(::name) name##V5;
QVDEV_TOPOLOGY_VERSION_ENTRIES(QVDEV_TOPOLOGY_DECLARE_V5)
#undef QVDEV_TOPOLOGY_DECLARE_V5

}  // namespace qvdev
