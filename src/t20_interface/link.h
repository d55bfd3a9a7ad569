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

// 16 bytes as UUID text: 36 lower-case hexadecimal digits grouped 8-4-4-4-12, and a
// NUL. The identity's UUID and the far end's share it.
void formatUuid(const uint8_t (&bytes)[16], char (&text)[37]);

// QUOR_GET_LINK_PORT_IP: the head, the driver's 64-bit id, and the entry list that
// the caller offers (capacity in, the driver's port count out).
struct LinkPortIpRequest {
  driverRequestHead head;
  uint8_t unused16[8];
  uint64_t id64;
  uint32_t port_count;
  uint8_t unused36[4];
  uint64_t port_list;  // address of the entries, 0 for none
};
QVDEV_SHARED_REQUEST_RECORD(QUOR_GET_LINK_PORT_IP, LinkPortIpRequest);
static_assert(QUOR_GET_LINK_PORT_IP == 0x80305A32);
static_assert(offsetof(LinkPortIpRequest, id64) == 24);
static_assert(offsetof(LinkPortIpRequest, port_count) == 32);
static_assert(offsetof(LinkPortIpRequest, port_list) == 40);

// One entry per link port, in port order.
struct LinkPortEntry {
  uint32_t status;  // 0: the entry is valid
  uint8_t ip_version;
  uint8_t ip_addr[4];  // an IPv4 address, least significant byte first
  uint8_t unused9[15];
};
static_assert(sizeof(LinkPortEntry) == 24 && offsetof(LinkPortEntry, ip_addr) == 5);

// QUOR_GET_LINK_REMOTE_INFO: who is at the far end of a port. Sent by the remote
// information, the peer serial numbers and the topology's link pairs.
struct LinkRemoteInfoRequest {
  driverRequestHead head;
  uint64_t mc_sn;
  uint64_t ba_sn;
  uint32_t slot_id;
  uint32_t port_id;
  uint8_t dev_ip[16];
  uint8_t uuid[16];
  uint32_t dev_ip_version;
  uint32_t is_ip_valid;
  uint32_t type;
  uint32_t port;  // unlike the other link requests, the port lies here
  uint64_t remote_ext;
  uint32_t ext_u32;
  uint16_t ext_u16;
  uint8_t ext_bytes[256];
  uint8_t unused358[2];
};
QVDEV_SHARED_REQUEST_RECORD(QUOR_GET_LINK_REMOTE_INFO, LinkRemoteInfoRequest);
static_assert(QUOR_GET_LINK_REMOTE_INFO == 0x81685A1C);
static_assert(offsetof(LinkRemoteInfoRequest, uuid) == 56 && offsetof(LinkRemoteInfoRequest, port) == 84);
static_assert(offsetof(LinkRemoteInfoRequest, remote_ext) == 88 && offsetof(LinkRemoteInfoRequest, ext_bytes) == 102);

// Every user sends the request in head version 5 and offers 48 bytes, with room
// for 8 entries whether it passes a list or not.
inline constexpr int kLinkPortIpVersion = 5;
inline constexpr uint32_t kLinkPortEntryRoom = 8;

}  // namespace qvdev
