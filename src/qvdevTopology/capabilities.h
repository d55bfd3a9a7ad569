// The capability walks over a function's configuration space: the extended chain for
// the ACS state and the standard chain for the capability list and the PCI Express
// link byte.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "qvdev.h"

namespace qvdev {

// The largest configuration space, and so the one bounded read of "config".
inline constexpr size_t kConfigSpaceSize = 4096;

// Reads up to kConfigSpaceSize bytes from the start of an open "config"; the count
// (0 when nothing could be read). A file that cannot be opened reads as 0 bytes too:
// every read of the walks would fail.
size_t readConfig(int fd, uint8_t *buffer);

// What the walks make of the bytes one read of "config" gave (`size` of them):
// acs_state, then the capability list and link_cap.
void applyCapabilities(qvdevTopologyNode_t *node, const uint8_t *config, size_t size);

// The capabilities pointer of bytes read from offset 0, or 0xFFFFFFFF when they end
// before it.
uint32_t capabilitiesPointer(const uint8_t *config, size_t size);

// The "config" path of a node's address.
void configPathOf(const qvdevTopologyNode_t *node, char (&path)[1024]);

}  // namespace qvdev
