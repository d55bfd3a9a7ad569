// Ownership of the PCI topology tree: nodes, names and capability lists.
#include "qvdevTopology/topology_tree.h"

#include <cstdlib>

namespace qvdev {

qvdevTopologyNode_t *topologyRoot = nullptr;
int g_topology_built = 0;

void releaseTreeNode(qvdevTopologyNode_t *node) {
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

void releaseTopologyTree() {
  releaseTreeNode(topologyRoot);
  // Left null so that nothing can reach the freed tree.
  topologyRoot = nullptr;
}

}  // namespace qvdev
