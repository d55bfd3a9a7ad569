// The PCI topology tree's root, its build flag and its release.
#pragma once

#include "qvdev.h"

namespace qvdev {

extern qvdevTopologyNode_t *topologyRoot;  // the virtual root, null when no tree exists
extern int g_topology_built;               // guarded by g_init_mutex

void releaseTreeNode(qvdevTopologyNode_t *node);
// Frees the whole tree; the caller holds g_init_mutex.
void releaseTopologyTree();

}  // namespace qvdev
