// The print of a topology tree to standard output.
#pragma once

#include "qvdevTopology/topology_tree.h"

namespace qvdev {

// Prints every node below the root; takes no lock but the print's own.
void printTree(const Tree &tree);

// The print's lock, for the fork handlers (fork.h).
void lockPrint();
void unlockPrint();

}  // namespace qvdev
