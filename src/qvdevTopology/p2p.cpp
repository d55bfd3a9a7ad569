// How traffic between two devices travels through the tree: below a common
// function, blocked by ACS redirection on the way up to it, or through the root
// complex.
#include "common/state.h"
#include "common/trace.h"
#include "qvdev.h"
#include "qvdevTopology/topology_queries.h"

namespace qvdev {
namespace {

enum PathResult : int { kCommonFunction = 0, kAcsRedirect = 1, kRootComplex = 2, kSameDevice = 3 };

// From the node itself up to the child of p: whether one redirects. p's own state
// is not tested.
bool redirectsBelow(const qvdevTopologyNode_t *node, const qvdevTopologyNode_t *p) {
  for (int depth = 0; node != nullptr && node != p && depth <= kMaxAncestors; node = node->parent, ++depth) {
    if (node->acs_state == 1) return true;
  }
  return false;
}

}  // namespace
}  // namespace qvdev

using namespace qvdev;

extern "C" QVDEV_API int qvdevInternalCheckDeviceP2P(qvdevCheckDeviceP2P_t *path, int *result, int first, int second) {
  if (result == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
  try {
    const StartedTrace trace = traceStart("qvdevInternalCheckDeviceP2P", "check device P2P");
    if (first == second) {
      *result = kSameDevice;
      return QVDEV_SUCCESS;
    }
    if (path == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
    // The nodes stay valid for the whole walk.
    ReadSection section;
    qvdevTopologyNode_t *a = nullptr, *b = nullptr;
    if (int code = qvdevGetNodeByDevId(5, &a, first); code != QVDEV_SUCCESS) return code;
    if (int code = qvdevGetNodeByDevId(5, &b, second); code != QVDEV_SUCCESS) return code;
    const qvdevTopologyNode_t *p = findSameParent(a, b);
    if (p == nullptr || p->type == 1 || p->parent == nullptr) {
      *result = kRootComplex;
      return QVDEV_SUCCESS;
    }
    if (redirectsBelow(a, p) || redirectsBelow(b, p)) {
      *result = kAcsRedirect;
      return QVDEV_SUCCESS;
    }
    path->domain = p->domain;
    path->bus = p->bus;
    path->device = p->device;
    path->function = p->function;
    *result = kCommonFunction;
    trace.end();
    return QVDEV_SUCCESS;
  } catch (...) {
    return QVDEV_ERROR_UNKNOWN;
  }
}
