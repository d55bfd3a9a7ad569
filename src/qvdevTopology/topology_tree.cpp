// Ownership of the PCI topology tree: nodes, names and capability lists, and the
// publication and retirement of a whole tree.
#include "qvdevTopology/topology_tree.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/state.h"

namespace qvdev {
namespace {

std::atomic<Tree *> g_tree{nullptr};

void freeRetiredTree(void *tree) { freeTree(static_cast<Tree *>(tree)); }

}  // namespace

int g_topology_built = 0;

qvdevTopologyNode_t *allocateNode() {
  // Sized for the library's record, so that cardSerialOf can read past the public node. The zero
  // fill leaves every link null, so releaseTreeNode can take a half-filled node.
  return reinterpret_cast<qvdevTopologyNode_t *>(std::calloc(1, sizeof(TopologyNode)));
}

Tree *currentTree() { return g_tree.load(std::memory_order_seq_cst); }

void publishTree(Tree *tree) {
  // The swap comes before the retirement, so a reader that starts later can no longer pick up the
  // old tree.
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

uint32_t recordType(const void *record) {
  uint32_t type = 0;
  if (record != nullptr) std::memcpy(&type, record, sizeof type);
  return type;
}

std::string programPrefix() {
  char path[1024];
  const ssize_t got = readlink("/proc/self/exe", path, sizeof path);
  // readlink truncates silently, so a result that fills the buffer counts as cut off.
  if (got < 0 || static_cast<size_t>(got) >= sizeof path) return {};
  const std::string_view resolved(path, static_cast<size_t>(got));
  const size_t last = resolved.rfind('/');
  if (last == std::string_view::npos || last == 0) return {};
  // For /usr/bin/app last is 8 and before is 4, giving /usr; for /bin/app before is 0, giving an
  // empty string.
  const size_t before = resolved.rfind('/', last - 1);
  return before == std::string_view::npos ? std::string() : std::string(resolved.substr(0, before));
}

}  // namespace qvdev

// Siblings are looped over and only children recurse, so the stack grows with depth, not width.
// Outside links to the node are left as they were.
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
  // class_name is not freed: it can be a string literal.
  std::free(node->name);
  std::free(node);
}
