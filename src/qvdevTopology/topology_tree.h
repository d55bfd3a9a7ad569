// The PCI topology tree: the library's node record, the published tree with its
// address index and root-bus snapshot, and its release.
//
// A tree is built whole under g_init_mutex and only then published; readers find it
// with currentTree() inside a ReadSection and never take a lock. The last release
// unpublishes it and retires it, so a reader still walking it finishes first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qvdev.h"
#include "qvdevTopology/flat_map.h"

namespace qvdev {

// The library's node: the public record and, behind it, the serial number of the
// card that the driver reports at the node's address.
struct TopologyNode {
  qvdevTopologyNode_t node;
  uint64_t card_sn;
};
static_assert(sizeof(TopologyNode) == 136 && offsetof(TopologyNode, card_sn) == 128);

// The serial of a node of the library's tree (never of a caller's 128-byte copy).
inline uint64_t cardSerialOf(const qvdevTopologyNode_t *node) {
  return reinterpret_cast<const TopologyNode *>(node)->card_sn;
}

// One zero-filled node block, or null.
qvdevTopologyNode_t *allocateNode();

// A PCI address packed into one key; kNoAddress for values no function can have.
inline constexpr uint64_t kNoAddress = ~uint64_t{0};
constexpr uint64_t addressKey(int64_t domain, int64_t bus, int64_t device, int64_t function) {
  if (domain < 0 || domain > 0xFFFF || bus < 0 || bus > 0xFF || device < 0 || device > 0xFF || function < 0 ||
      function > 0xF) {
    return kNoAddress;
  }
  return uint64_t(domain) << 20 | uint64_t(bus) << 12 | uint64_t(device) << 4 | uint64_t(function);
}
inline uint64_t addressKeyOf(const qvdevTopologyNode_t *node) {
  return addressKey(node->domain, node->bus, node->device, node->function);
}

struct Tree {
  qvdevTopologyNode_t *root = nullptr;
  // The first node in pre-order of every address, the root excluded.
  FlatMap<uint64_t, qvdevTopologyNode_t *, MixHash> by_address;
  // Cleared when the tree is changed behind the build (the exported createTree).
  std::atomic<bool> index_valid{true};
  // The root bus of every function, as the build left the process-wide map.
  FlatMap<uint64_t, const std::string *, MixHash> bus_info;
};

extern int g_topology_built;  // guarded by g_init_mutex

// The published tree, or null. Valid while the caller is inside a ReadSection.
Tree *currentTree();
inline qvdevTopologyNode_t *topologyRoot() {
  Tree *tree = currentTree();
  return tree != nullptr ? tree->root : nullptr;
}
// Publishes a built tree. Caller holds g_init_mutex.
void publishTree(Tree *tree);
// Frees a tree that was never published.
void freeTree(Tree *tree);

// The root bus name of an address in a tree's snapshot; empty when it has none.
std::string_view busOf(const Tree &tree, uint64_t address);

// Unpublishes the tree and frees it once no reader can see it; the caller holds
// g_init_mutex.
void releaseTopologyTree();

// Two helpers that nothing in the library calls: the first u32 of a record (a
// node's type), and the directory above the running program's own ("/usr" for
// "/usr/bin/app"; empty when "/proc/self/exe" cannot be read in 1024 bytes or has
// a single '/').
uint32_t recordType(const void *record);
std::string programPrefix();

}  // namespace qvdev
