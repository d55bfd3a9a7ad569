// Capability reads of a PCI function: both chains walked over the bytes that one read
// of its "config" gave, with loops cut at the first offset met twice.
#include "qvdevTopology/capabilities.h"

#include <fcntl.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/trace.h"
#include "common/transport.h"

namespace qvdev {
namespace {

// Offset of the one-byte capabilities pointer, inside the 64-byte standard header that
// kPointerReadSize covers.
constexpr size_t kCapabilitiesPointer = 0x34;
constexpr size_t kPointerReadSize = 64;
constexpr size_t kExtendedStart = 0x100;
constexpr uint16_t kAcsCapability = 0x000D;
// Bits 2, 3 and 5 of the ACS control register (0x04 | 0x08 | 0x20): request redirect, completion
// redirect and egress control.
constexpr uint8_t kAcsRedirectOrEgress = 0x2C;
constexpr uint8_t kPciExpressCapability = 0x10;
constexpr size_t kPciExpressReadSize = 64;
constexpr size_t kLinkCapabilitiesByte = 0x0C;

// How many of n bytes at offset a read of the file would give.
size_t available(size_t size, size_t offset) { return offset < size ? size - offset : 0; }

uint32_t littleEndian32(const uint8_t *at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// Leaves acs_state at -1 when no ACS capability is met, 0 when one is met with none of the masked
// bits set, and 1 when at least one is set. If the chain holds several, the last one decides.
void walkExtended(qvdevTopologyNode_t *node, const uint8_t *config, size_t size) {
  node->acs_state = -1;
  std::bitset<kConfigSpaceSize> visited;
  for (size_t offset = kExtendedStart;;) {
    // Eight bytes, not just the four of the header, because the ACS control byte is read at offset
    // + 6. A file of 256 bytes or less ends the walk here at once.
    if (available(size, offset) < 8) return;
    const uint32_t header = littleEndian32(config + offset);
    if (header == 0 || visited[offset]) return;
    visited[offset] = true;
    if ((header & 0xFFFF) == kAcsCapability) node->acs_state = (config[offset + 6] & kAcsRedirectOrEgress) ? 1 : 0;
    // The top 12 bits hold the next offset: header 0x1501000D has id 0x000D and leads to 0x150.
    // The mask aligns it to 4 and keeps it at most 0xFFC, within the bitset.
    offset = (header >> 20) & 0xFFC;
    if (offset == 0) return;
  }
}

void freeCapabilities(qvdevCapabilityNode_t *list) {
  while (list != nullptr) {
    qvdevCapabilityNode_t *next = list->next;
    std::free(list);
    list = next;
  }
}

void walkStandard(qvdevTopologyNode_t *node, const uint8_t *config, size_t size) {
  const uint32_t pointer = capabilitiesPointer(config, size);
  // Returning here leaves both link_cap and the node's existing list as they were.
  if (pointer == 0xFFFFFFFF || (pointer & 0xFF) == 0) return;
  node->link_cap = 0;
  qvdevCapabilityNode_t *head = nullptr;
  // Points at the link to fill next, so elements are appended in chain order with no special case
  // for the first.
  qvdevCapabilityNode_t **tail = &head;
  std::bitset<256> visited;
  for (size_t offset = pointer & 0xFF;;) {
    visited[offset] = true;
    if (available(size, offset) < 4) break;
    // Zeroed memory gives the element a null next, so the list is terminated even if the walk
    // stops right after it.
    auto *element = static_cast<qvdevCapabilityNode_t *>(std::calloc(1, sizeof(qvdevCapabilityNode_t)));
    if (element == nullptr) break;
    element->id = config[offset];
    element->value = static_cast<uint16_t>(config[offset + 2] | config[offset + 3] << 8);
    if (element->id == kPciExpressCapability) {
      node->link_cap = available(size, offset) >= kPciExpressReadSize ? config[offset + kLinkCapabilitiesByte] : 0;
    }
    const uint8_t next = config[offset + 1];
    *tail = element;
    tail = &element->next;
    if (next == 0 || visited[next]) break;
    offset = next;
  }
  // With no element built, the old list stays; otherwise it is freed and replaced, and pointers
  // into it become invalid.
  if (head == nullptr) return;
  freeCapabilities(node->capabilities);
  node->capabilities = head;
}

}  // namespace

// Short reads are continued and interrupted ones retried; end of file or another error returns
// what was gathered. The buffer needs room for kConfigSpaceSize bytes.
size_t readConfig(int fd, uint8_t *buffer) {
  size_t filled = 0;
  while (filled < kConfigSpaceSize) {
    ssize_t got = os_read(fd, buffer + filled, kConfigSpaceSize - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
  }
  return filled;
}

uint32_t capabilitiesPointer(const uint8_t *config, size_t size) {
  const size_t read = size < kPointerReadSize ? size : kPointerReadSize;
  // A byte widened to 32 bits is at most 0xFF, so 0xFFFFFFFF cannot be mistaken for a pointer.
  return read > kCapabilitiesPointer ? config[kCapabilitiesPointer] : 0xFFFFFFFF;
}

void applyCapabilities(qvdevTopologyNode_t *node, const uint8_t *config, size_t size) {
  const StartedTrace trace = traceStart("getCapability", "capability reads");
  walkExtended(node, config, size);
  walkStandard(node, config, size);
  trace.end();
}

void configPathOf(const qvdevTopologyNode_t *node, char (&path)[1024]) {
  std::snprintf(path, sizeof path, "/sys/bus/pci/devices/%04x:%02x:%02x.%x/config", node->domain, node->bus,
                node->device, node->function);
}

}  // namespace qvdev

using namespace qvdev;

namespace {

// Reads a node's whole "config" through its path.
size_t readConfigOf(const qvdevTopologyNode_t *node, uint8_t *buffer) {
  char path[1024];
  configPathOf(node, path);
  QVLOG(10, "getCapability") << "config path: " << path;
  const int fd = os_open(path, O_RDONLY, 0, 0);
  if (fd < 0) return 0;
  QVLOG(10, "getCapability") << "config descriptor: " << fd;
  const size_t got = readConfig(fd, buffer);
  os_close(fd);
  return got;
}

}  // namespace

extern "C" {

QVDEV_API uint32_t getCapRegValue(qvdevTopologyNode_t *node) {
  try {
    if (node == nullptr) return 0xFFFFFFFF;
    uint8_t config[kConfigSpaceSize];
    const uint32_t pointer = capabilitiesPointer(config, readConfigOf(node, config));
    QVLOG(10, "getCapRegValue") << "get capability pointer ending";
    return pointer;
  } catch (...) {
    return 0xFFFFFFFF;
  }
}

QVDEV_API void getCapability(qvdevTopologyNode_t *node) {
  try {
    if (node == nullptr) return;
    uint8_t config[kConfigSpaceSize];
    // If the open fails the size is 0: acs_state becomes -1 and the rest of the node is kept.
    applyCapabilities(node, config, readConfigOf(node, config));
  } catch (...) {
    return;
  }
}

}  // extern "C"
