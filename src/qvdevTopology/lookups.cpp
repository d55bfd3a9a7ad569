// Node lookups and walks of the topology tree: the virtual root, a node by PCI
// address (from the tree's address index), the node and the device index of a
// device, the name search, capability values and the traversals.
#include <cstring>

#include "common/state.h"
#include "common/trace.h"
#include "qvdev.h"
#include "qvdevTopology/topology_rules.h"
#include "qvdevTopology/topology_tree.h"
#include "qvdevTopology/topology_versions.h"

namespace qvdev {
namespace {

// Compares packed keys, so a node matches only when addressKeyOf packs its address to the same
// value that addressKey gave for the one sought.
bool atAddress(const qvdevTopologyNode_t *node, uint64_t address) { return addressKeyOf(node) == address; }

// The first match in pre-order below start (start itself excluded).
qvdevTopologyNode_t *searchBelow(qvdevTopologyNode_t *start, uint64_t address) {
  // Each child is tested before its own subtree, and its subtree before the next sibling. The
  // recursion goes as deep as the tree does.
  for (qvdevTopologyNode_t *child = start->first_child; child != nullptr; child = child->next) {
    if (atAddress(child, address)) return child;
    if (qvdevTopologyNode_t *found = searchBelow(child, address)) return found;
  }
  return nullptr;
}

}  // namespace

int qvdevTopologyGetVirtualRootNodeV5(int version, qvdevTopologyNode_t **root) {
  const StartedTrace trace = traceStart("qvdevTopologyGetVirtualRootNode", "get virtual root node",
                                        StartShape::VersionOnly, {.version = version});
  qvdevInternalTopologyInit();
  qvdevTopologyNode_t *found = topologyRoot();
  // On failure the caller's pointer is not written.
  if (found == nullptr) return QVDEV_ERROR_UNKNOWN;
  *root = found;
  trace.end();
  return QVDEV_SUCCESS;
}

// Starts one traversal per child of the virtual root, so the visitor is not called for the root
// itself. A visitor that returns 0 ends the whole walk, not just the current subtree, and the
// result is still success.
int qvdevTopologyTraverseTreeV5(int version, TopologyVisitor visitor, void *user) {
  const StartedTrace trace =
      traceStart("qvdevTopologyTraverseTree", "traverse tree", StartShape::VersionOnly, {.version = version});
  qvdevInternalTopologyInit();
  qvdevTopologyNode_t *root = topologyRoot();
  if (root == nullptr || root->first_child == nullptr) return QVDEV_ERROR_NOT_SUPPORTED;
  for (qvdevTopologyNode_t *top = root->first_child; top != nullptr; top = top->next) {
    if (traverseTree(top, visitor, user) == 0) break;
  }
  trace.end();
  return QVDEV_SUCCESS;
}

// A miss stores null in the caller's pointer and returns invalid argument, while a failure to get
// the root returns before the pointer is written.
int qvdevGetNodeByBDFV5(int version, qvdevTopologyNode_t **node, int domain, int bus, int device, int function) {
  const StartedTrace trace =
      traceStart("qvdevGetNodeByBDF", "get node by BDF", StartShape::VersionOnly, {.version = version});
  qvdevInternalTopologyInit();
  qvdevTopologyNode_t *root = nullptr;
  if (int code = qvdevTopologyGetVirtualRootNode(version, &root); code != QVDEV_SUCCESS) return code;
  *node = traverseTreeByBDF(root, domain, bus, device, function);
  trace.end();
  return *node == nullptr ? QVDEV_ERROR_INVALID_ARGUMENT : QVDEV_SUCCESS;
}

// Goes from handle to PCI address to node. The range check and the edge gate come before the
// topology is initialised, so a refused handle does not trigger that work.
int qvdevGetNodeByDevIdV5(int version, qvdevTopologyNode_t **node, int dev) {
  const StartedTrace trace = traceStart("qvdevGetNodeByDevId", "get node by device id", StartShape::Versioned,
                                        {.version = version, .device = dev});
  if (!deviceHandleInRange(dev)) return QVDEV_ERROR_INVALID_DEVICE_ID;
  if (int code = edgeDeviceGate(dev); code != QVDEV_SUCCESS) return code;
  qvdevInternalTopologyInit();
  qvdevPCIeInfo_t pcie{};
  pcie.version = static_cast<uint32_t>(version);
  if (int code = qvdevGetPCIeInfo(&pcie, dev); code != QVDEV_SUCCESS) return code;
  if (int code = qvdevGetNodeByBDF(version, node, int(pcie.pciDomain), int(pcie.pciBus), int(pcie.pciDevice),
                                   int(pcie.pciFunction));
      code != QVDEV_SUCCESS) {
    return code;
  }
  trace.end();
  return QVDEV_SUCCESS;
}

// Asks each device index in turn for its PCI address and stops at the first match. The output is
// written only on a match.
int qvdevGetDevIdByBDFV5(int version, uint32_t *dev, int domain, int bus, int device, int function) {
  const StartedTrace trace =
      traceStart("qvdevGetDevIdByBDF", "get device id by BDF", StartShape::VersionOnly, {.version = version});
  qvdevInternalTopologyInit();
  qvdevDeviceCount_t count{};
  count.version = static_cast<uint32_t>(version);
  if (int code = qvdevGetDeviceCount(&count); code != QVDEV_SUCCESS) return code;
  for (uint32_t index = 0; index < count.deviceCount; ++index) {
    qvdevPCIeInfo_t pcie{};
    pcie.version = static_cast<uint32_t>(version);
    // One device whose address cannot be read ends the search with its error, even if a later
    // index would have matched.
    if (int code = qvdevGetPCIeInfo(&pcie, static_cast<int>(index)); code != QVDEV_SUCCESS) return code;
    if (pcie.pciDomain == uint32_t(domain) && pcie.pciBus == uint32_t(bus) && pcie.pciDevice == uint32_t(device) &&
        pcie.pciFunction == uint32_t(function)) {
      *dev = index;
      trace.end();
      return QVDEV_SUCCESS;
    }
  }
  return QVDEV_ERROR_INVALID_ARGUMENT;
}

// The count is the array's capacity on entry and the number of matches on return, which may be
// larger. With a capacity of 2 and 5 matches, 2 records are copied, the count becomes 5 and the
// result is insufficient space, so the caller can size a second call from it.
int qvdevGetNodeByDeviceNameV5(int version, int *count, qvdevTopologyNode_t *nodes, const char *name) {
  const StartedTrace trace =
      traceStart("qvdevGetNodeByDeviceName", "get node by device name", StartShape::VersionOnly, {.version = version});
  const int capacity = *count;
  if (capacity <= 0) return QVDEV_ERROR_INVALID_ARGUMENT;
  qvdevInternalTopologyInit();
  qvdevNodeNameSearch_t search{name, nodes, capacity, 0};
  // Without a tree nothing matches; the traversal has stored its own failure.
  (void)qvdevTopologyTraverseTree(version, findNodeByDeviceName, &search);
  *count = search.found;
  trace.end();
  return search.found > capacity ? QVDEV_ERROR_INSUFFICIENT_SPACE : QVDEV_SUCCESS;
}

int qvdevGetNodeCapabilityInfoV5(qvdevNodeCapabilityInfo_t *capability, qvdevTopologyNode_t *node) {
  const StartedTrace trace = traceStart("qvdevGetNodeCapabilityInfo", "get node capability", StartShape::VersionOnly,
                                        {.version = capability->version});
  // Cleared before the checks, so an early error also leaves 0 rather than the caller's old value.
  capability->capabilityValue = 0;
  if (node == nullptr || node->capabilities == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
  qvdevInternalTopologyInit();
  for (const qvdevCapabilityNode_t *cap = node->capabilities; cap != nullptr; cap = cap->next) {
    // The first element with this id decides, even when the list holds the same id again.
    if (cap->id == capability->capabilityId) {
      capability->capabilityValue = cap->value;
      break;
    }
  }
  trace.end();
  // A capability that is present with value 0 gives the same result as one that is absent.
  return capability->capabilityValue == 0 ? QVDEV_ERROR_INVALID_ARGUMENT : QVDEV_SUCCESS;
}

}  // namespace qvdev

using namespace qvdev;

extern "C" {

QVDEV_API qvdevTopologyNode_t *traverseTreeByBDF(qvdevTopologyNode_t *start, int domain, int bus, int device,
                                                 int function) {
  if (start == nullptr) return nullptr;
  const uint64_t address = addressKey(domain, bus, device, function);
  // An address that addressKey maps to kNoAddress ends the lookup here, before it could be
  // compared with a node's key.
  if (address == kNoAddress) return nullptr;
  // A start of type 1 is not compared itself; only the nodes below it can match.
  if (start->type != 1 && atAddress(start, address)) return start;
  // From the published root, the index built with the tree holds the same answer.
  ReadSection section;
  Tree *tree = currentTree();
  // The index answers only for the current tree's own root and while index_valid is set; the
  // acquire load makes index writes published by a matching release store visible before the
  // lookup. In other cases the subtree is walked, still inside the read section.
  if (tree != nullptr && tree->root == start && tree->index_valid.load(std::memory_order_acquire)) {
    qvdevTopologyNode_t *const *found = tree->by_address.find(address);
    // A miss in a valid index is final and is not followed by a walk.
    return found != nullptr ? *found : nullptr;
  }
  return searchBelow(start, address);
}

// Visits a node before its children. A return of 0 means the visitor asked to stop, and each level
// passes it up; 1 means the walk ran to its end, or that start or visitor was null.
QVDEV_API int traverseTree(qvdevTopologyNode_t *start, qvdevTopologyVisitor_t visitor, void *user) {
  if (start == nullptr || visitor == nullptr) return 1;
  if (visitor(start, user) == 0) return 0;
  // The sibling link is read after the child's subtree has been visited, so a visitor must not
  // free the node it is given.
  for (qvdevTopologyNode_t *child = start->first_child; child != nullptr; child = child->next) {
    if (traverseTree(child, visitor, user) == 0) return 0;
  }
  return 1;
}

// Returns 1 on each path, so the traversal does not stop at a full array and the total keeps
// counting.
QVDEV_API int findNodeByDeviceName(qvdevTopologyNode_t *node, void *context) {
  auto *search = static_cast<qvdevNodeNameSearch_t *>(context);
  if (node == nullptr || search == nullptr || node->name == nullptr) return 1;
  const char *pattern = search->pattern != nullptr ? search->pattern : "";
  if (std::strstr(node->name, pattern) == nullptr) return 1;
  // With a null array the matches are only counted. The copy is shallow: pointers in a copied
  // record, such as name and first_child, still lead to the original node's data.
  if (search->found < search->capacity && search->nodes != nullptr) {
    // The public record only: a caller's array holds 128 bytes per node.
    std::memcpy(&search->nodes[search->found], node, sizeof(qvdevTopologyNode_t));
  }
  ++search->found;
  return 1;
}

}  // extern "C"
