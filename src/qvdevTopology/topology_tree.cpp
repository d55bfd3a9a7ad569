// Ownership of the PCI topology tree: nodes, names and capability lists, and the
// publication and retirement of a whole tree.
#include "qvdevTopology/topology_tree.h"

#include <cstdlib>

#include "common/state.h"

namespace qvdev {
namespace {

std::atomic<Tree *> g_tree{nullptr};

void freeRetiredTree(void *tree) { freeTree(static_cast<Tree *>(tree)); }

}  // namespace

int g_topology_built = 0;

qvdevTopologyNode_t *allocateNode() {
  return reinterpret_cast<qvdevTopologyNode_t *>(std::calloc(1, sizeof(TopologyNode)));
}

Tree *currentTree() { return g_tree.load(std::memory_order_seq_cst); }

void publishTree(Tree *tree) {
  Tree *old = g_tree.exchange(tree, std::memory_order_seq_cst);
  if (old != nullptr) retireObject(old, freeRetiredTree);
}

void freeTree(Tree *tree) {
  if (tree == nullptr) return;
  releaseTreeNode(tree->root);
  delete tree;
}

std::string_view busOf(const Tree &tree, uint64_t address) {
  const std::string *const *bus = tree.bus_info.find(address);
  return bus != nullptr ? **bus : std::string_view();
}

void releaseTopologyTree() { publishTree(nullptr); }

}  // namespace qvdev

extern "C" QVDEV_API void releaseTreeNode(qvdevTopologyNode_t *node) {
  if (node == nullptr) return;
  for (qvdevTopologyNode_t *child = node->first_child; child != nullptr;) {
    qvdevTopologyNode_t *next = child->next;
    releaseTreeNode(child);
    child = next;
  }
  for (qvdevCapabilityNode_t *cap = node->capabilities; cap != nullptr;) {
    qvdevCapabilityNode_t *next = cap->next;
    std::free(cap);
    cap = next;
  }
  std::free(node->name);
  std::free(node);
}
