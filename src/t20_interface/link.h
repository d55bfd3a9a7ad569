// What the link-port operations share: the port check, the port-enabled test, and
// the port-IP request with its entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/card_types.h"
#include "common/transport.h"
#include "t20_interface/request.h"

namespace qvdev {

// The port check of every operation that takes a port: 0 when the card type has
// the port; otherwise 11, already stored in the calling thread's last-error cell.
int checkLinkPort(uint32_t card_type, uint32_t port);

// True when the port's status, asked through the exported status query with the
// caller's record version, reads and has state 1. A failing query has stored its
// own result as the last error.
bool checkPXULinkPortEnable(int version, int handle, int port);

// The ports that the port count probes on a device of a type other than PXU-B30:
// the type's ports, or for a PXU-D30 the driver's port count (0 when its request
// gives anything but 0; no other type sends a request).
int candidateLinkPorts(int handle, uint32_t card_type);

static_assert(offsetof(LinkPortIpRequest, id64) == 24);
static_assert(offsetof(LinkPortIpRequest, port_count) == 32);
static_assert(offsetof(LinkPortIpRequest, port_list) == 40);

static_assert(offsetof(LinkRemoteInfoRequest, uuid) == 56 && offsetof(LinkRemoteInfoRequest, port) == 84);
static_assert(offsetof(LinkRemoteInfoRequest, remote_ext) == 88 && offsetof(LinkRemoteInfoRequest, ext_bytes) == 102);

// Every user sends the request in head version 5 and offers 48 bytes, with room
// for 8 entries whether it passes a list or not.
inline constexpr int kLinkPortIpVersion = 5;
inline constexpr uint32_t kLinkPortEntryRoom = 8;

}  // namespace qvdev
