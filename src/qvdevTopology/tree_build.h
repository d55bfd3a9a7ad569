// Building the tree from sysfs: listings, identification attributes, the per-function
// reads through one directory descriptor, names, and the root-bus map.
#pragma once

#include <cstdint>
#include <string_view>

#include "qvdev.h"
#include "qvdevTopology/topology_tree.h"

namespace qvdev {

// The key of a name in the exact lowercase form DDDD:BB:DD.F, else kNoAddress.
uint64_t exactAddressKey(std::string_view name);

// The value of an identification attribute's text (n bytes read).
uint32_t attributeValue(const char *text, size_t n);

// Empties the visited set: the next build places every function anew.
void clearVisitedDevices();

// Builds the children of tree.root, the address index and the root-bus snapshot.
// Caller holds g_init_mutex.
void buildTree(Tree &tree);

}  // namespace qvdev
