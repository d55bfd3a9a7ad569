// How close two nodes or two devices are: the nearest common ancestor, and the
// relationship level from the CPU masks, the domain, the board, the root bus and
// the shape of the tree below the common ancestor, tested in that order.
#include <cstdlib>
#include <string_view>

#include "common/last_error.h"
#include "common/state.h"
#include "common/trace.h"
#include "qvdev.h"
#include "qvdevTopology/topology_queries.h"
#include "qvdevTopology/topology_rules.h"
#include "qvdevTopology/topology_tree.h"
#include "qvdevTopology/topology_versions.h"

namespace qvdev {
namespace {

// One card seen through two functions: an ancestor of each carries its serial. Only
// strict ancestors are read, so a caller's 128-byte copy of a node serves as A or B.
bool sameBoard(const qvdevTopologyNode_t *a, const qvdevTopologyNode_t *b) {
  return firstAncestor(a, [b](const qvdevTopologyNode_t *up_a) {
           const uint64_t serial = cardSerialOf(up_a);
           return serial != 0 &&
                  firstAncestor(b, [serial](const qvdevTopologyNode_t *up_b) { return cardSerialOf(up_b) == serial; });
         }) != nullptr;
}

// The ancestor `levels` up, or null.
const qvdevTopologyNode_t *ancestorAt(const qvdevTopologyNode_t *node, int levels) {
  for (; node != nullptr && levels > 0; --levels) node = node->parent;
  return node;
}

bool relationExtended() { return std::getenv("QVDEV_TOPO_RELATION_EXT") != nullptr; }

std::string_view rootBusOf(const Tree *tree, const qvdevTopologyNode_t *node) {
  return tree != nullptr ? busOf(*tree, addressKeyOf(node)) : std::string_view{};
}

// Whether a node hangs below the virtual root of a tree that is no longer the
// published one: a release ran under the query, and the published root buses are
// not that tree's. A node of no tree (a caller's own) is looked up as it stands.
bool ofReleasedTree(const Tree *tree, const qvdevTopologyNode_t *node) {
  const qvdevTopologyNode_t *top = node;
  firstAncestor(node, [&top](const qvdevTopologyNode_t *up) {
    top = up;
    return false;
  });
  return top->type == 1 && (tree == nullptr || tree->root != top);
}

// The level when the tree went away under the query.
constexpr uint32_t kTreeReleased = ~uint32_t{0};

// The shape below the common ancestor p of two functions of one root bus.
uint32_t shapeLevel(const qvdevTopologyNode_t *a, const qvdevTopologyNode_t *b, const qvdevTopologyNode_t *p) {
  if (p == nullptr || p->type == 1) return QVDEV_TOPO_SAME_ROOT;
  // Each on a downstream port of the switch p.
  if (ancestorAt(a, 2) == p && ancestorAt(b, 2) == p) return QVDEV_TOPO_NEAR_SWITCH;
  // Two matching switch levels between each of them and p.
  if (ancestorAt(a, 4) == p && ancestorAt(b, 4) == p) {
    bool matching = true;
    for (int level = 1; level <= 3 && matching; ++level) {
      const qvdevTopologyNode_t *up_a = ancestorAt(a, level), *up_b = ancestorAt(b, level);
      matching = up_a->vendor_id == up_b->vendor_id && up_a->subsystem_id == up_b->subsystem_id;
    }
    if (matching) return QVDEV_TOPO_NEAR_SWITCH;
  }
  return QVDEV_TOPO_COMMON_BRIDGE;
}

}  // namespace

int qvdevTopologyGetRelationshipByNodeV5(qvdevTopologyRelationship_t *relationship, qvdevTopologyNode_t *a,
                                         qvdevTopologyNode_t *b) {
  const StartedTrace trace = traceStart("qvdevTopologyGetRelationshipByNode", "get relationship by node",
                                        StartShape::VersionOnly, {.version = relationship->version});
  qvdevInternalTopologyInit();
  if (a == nullptr || b == nullptr) return QVDEV_SUCCESS;
  qvdevAffinity_t mask_a, mask_b;
  mask_a.version = mask_b.version = relationship->version;
  if (int code = qvdevGetNodeAffinity(&mask_a, a); code != QVDEV_SUCCESS) return code;
  if (int code = qvdevGetNodeAffinity(&mask_b, b); code != QVDEV_SUCCESS) return code;

  const uint32_t level = [&]() -> uint32_t {
    // Both reads succeeded, so A's count needs no more words than the records hold;
    // B's words beyond its own count were read for a wider mask, never past it.
    const uint32_t words = maskWords(static_cast<int>(mask_a.cpuCount));
    const uint32_t words_b = maskWords(static_cast<int>(mask_b.cpuCount));
    for (uint32_t j = 0; j < words; ++j) {
      if (j >= words_b || mask_a.cpuMask[j] != mask_b.cpuMask[j]) return QVDEV_TOPO_CROSS_CPU;
    }
    const bool extended = relationExtended();
    if (a->domain != b->domain) {
      if (extended || a->parent == nullptr) return QVDEV_TOPO_SAME_CPU;
      return sameBoard(a, b) ? QVDEV_TOPO_NEAR_SWITCH : QVDEV_TOPO_SAME_CPU;
    }
    if (a->bus == b->bus && a->device == b->device && a->function == b->function) return QVDEV_TOPO_SAME_FUNCTION;
    if (!extended && a->parent != nullptr && sameBoard(a, b)) return QVDEV_TOPO_NEAR_SWITCH;
    // Looked up without inserting: a missing address reads empty, as an added one would.
    const Tree *tree = currentTree();
    if (ofReleasedTree(tree, a) || ofReleasedTree(tree, b)) return kTreeReleased;
    if (rootBusOf(tree, a) != rootBusOf(tree, b)) return QVDEV_TOPO_SAME_CPU;
    return shapeLevel(a, b, findSameParent(a, b));
  }();
  if (level == kTreeReleased) return QVDEV_ERROR_UNKNOWN;
  relationship->level = level;
  trace.end();
  return QVDEV_SUCCESS;
}

int qvdevTopologyGetRelationshipV5(qvdevTopologyRelationship_t *relationship, int first, int second) {
  const StartedTrace trace = traceStart("qvdevTopologyGetRelationship", "get relationship", StartShape::VersionOnly,
                                        {.version = relationship->version});
  for (int dev : {first, second}) {
    if (int code = checkDeviceHandle(dev)) return code;
  }
  qvdevInternalTopologyInit();
  const int version = static_cast<int>(relationship->version);
  qvdevTopologyNode_t *a = nullptr, *b = nullptr;
  if (int code = qvdevGetNodeByDevId(version, &a, first); code != QVDEV_SUCCESS) return code;
  if (int code = qvdevGetNodeByDevId(version, &b, second); code != QVDEV_SUCCESS) return code;
  if (int code = qvdevTopologyGetRelationshipByNode(relationship, a, b); code != QVDEV_SUCCESS) return code;
  trace.end();
  return QVDEV_SUCCESS;
}

}  // namespace qvdev

using namespace qvdev;

extern "C" QVDEV_API qvdevTopologyNode_t *findSameParent(qvdevTopologyNode_t *first, qvdevTopologyNode_t *second) {
  if (first == nullptr || second == nullptr) return nullptr;
  return firstAncestor(first, [second](const qvdevTopologyNode_t *up) {
    return firstAncestor(second, [up](const qvdevTopologyNode_t *other) { return other == up; }) != nullptr;
  });
}
