// The topology operations of record versions 5 and 6 that answer 10 until the
// affinity, relationship and link operations are built; then this file goes.
#include "qvdev.h"
#include "qvdev/versions.h"

namespace qvdev {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// The operation table stores the addresses of the topology's V5 functions in its rows for record
// versions 5 and 6 and takes its entry types from their declarations, so a signature changed here
// has to change there too. The record is left unwritten.
int qvdevGetDeviceAffinityV5(qvdevAffinity_t *affinity, int dev) { return QVDEV_ERROR_NOT_SUPPORTED; }
// Returns before anything touches the calling thread, whose CPU affinity stays as it was.
int qvdevClearCurrentThreadAffinityV5(int version, int dev) { return QVDEV_ERROR_NOT_SUPPORTED; }
int qvdevSetCurrentThreadAffinityV5(int version, int dev) { return QVDEV_ERROR_NOT_SUPPORTED; }
int qvdevTopologyGetRelationshipV5(qvdevTopologyRelationship_t *relationship, int first, int second) {
  return QVDEV_ERROR_NOT_SUPPORTED;
}
// Neither pointer is written: a count read after this call is still the caller's own number, not a
// number of devices found.
int qvdevTopologyGetNearestDevicesV5(int version, int level, uint64_t *count, uint64_t *devices, int dev) {
  return QVDEV_ERROR_NOT_SUPPORTED;
}
int qvdevTopologyGetCpuRelatedDevicesV5(int version, int cpu, uint64_t *count, uint64_t *devices) {
  return QVDEV_ERROR_NOT_SUPPORTED;
}
// The nodes are not dereferenced, so null ones get the same answer.
int qvdevTopologyGetRelationshipByNodeV5(qvdevTopologyRelationship_t *relationship, qvdevTopologyNode_t *first,
                                         qvdevTopologyNode_t *second) {
  return QVDEV_ERROR_NOT_SUPPORTED;
}
int qvdevGetLowestLinkSpeedV5(qvdevLowestLinkSpeed_t *link, int dev) { return QVDEV_ERROR_NOT_SUPPORTED; }
int qvdevGetNUMANodeIdByTopologyNodeV5(qvdevNUMANodeId_t *numa, qvdevTopologyNode_t *node) {
  return QVDEV_ERROR_NOT_SUPPORTED;
}
int qvdevGetNUMANodeIdByDevIdV5(qvdevNUMANodeId_t *numa, int dev) { return QVDEV_ERROR_NOT_SUPPORTED; }

#pragma GCC diagnostic pop

}  // namespace qvdev
