// The client of the card's network configuration: one remote call through a client
// endpoint, the request builders of the card's Ethernet addresses, ARP entries and
// routes with the checks of their texts, and the printers of the card's ARP and
// routing tables, fetched through the file service. Nothing in the library calls
// them, and none is exported.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace qvdev {

// What a bad address text leaves in g_ncs_last_error besides
// QVDEV_ERROR_INVALID_ARGUMENT.
enum NcsTextCode : int {
  NCS_BAD_ADDRESS = 2,  // the address, destination or ping target
  NCS_BAD_NETMASK = 3,
  NCS_BAD_GATEWAY = 4,
};
// A text longer than its field, or none where one is needed: nothing is sent.
inline constexpr int kNcsTextTooLong = -22;

// Runs procedure `name` on the card of device `dev` through a client endpoint: 0;
// QVDEV_ERROR_NOT_SUPPORTED for a card type without the card's services (23, 24);
// QVDEV_ERROR_INVALID_DEVICE_ID for a device not in the map or without a node number;
// QVDEV_ERROR_INVALID_ARGUMENT for a failed call (a silent card among them, after the
// messaging's bound), with its result in g_ncs_last_error.
int ipcm_user_call_rpc(int dev, const char *name, const void *request, uint32_t request_len, void *reply,
                       int32_t *reply_len, int32_t reply_capacity);

// The builders: each returns the code of ipcm_user_call_rpc, or
// QVDEV_ERROR_INVALID_ARGUMENT after a failed check with its code in g_ncs_last_error. Interface names hold at most 7 characters (15 for
// the ARP entries, where none may be given), hardware addresses 17.
// A family other than AF_INET answers 0 with nothing sent.
int ncs_cfg_eth_ip(int dev, const char *ifname, int family, const char *address);
// The address, then the netmask, both checked before either is sent; a failing first
// call is returned without the second.
int ncs_cfg_eth_ip_netmask(int dev, const char *ifname, int family, const char *address, const char *netmask);
int ncs_cfg_eth_mtu(int dev, const char *ifname, uint32_t mtu);
// The caller's 8 request bytes; the card's 20 reply bytes into `reply20`.
int ncs_get_eth_info(void *reply20, int dev, const void *request8);
int ncs_cfg_arp_add(int dev, const char *address, const char *hwaddr, const char *ifname);
int ncs_cfg_arp_del(int dev, const char *address, const char *ifname);
int ncs_cfg_route_add(int dev, const char *destination, const char *netmask, const char *gateway);
int ncs_cfg_route_del(int dev, const char *destination, const char *netmask);
int ncs_cfg_gateway_add(int dev, const char *gateway);
// `count` replies of 8 bytes into `reply`.
int ncs_ping(int dev, const char *address, uint32_t parameter, void *reply, uint32_t count);
int ncs_cfg_udhcpc(int dev, const char *ifname, uint32_t value1, uint32_t value2, uint32_t value3);

// Whether the text is an IPv4 address whose value is a run of one-bits from the top
// followed only by zero-bits (0.0.0.0 and 255.255.255.255 included).
bool ncs_netmask_valid(const char *text);

// A route table's address as text, newly allocated (free() it): "0.0.0.0", "default"
// (flag 0x8000) or "*" for address 0; otherwise the host name (flag 0x4000, or bits
// outside the netmask) or the network name, or the dotted address. Null with errno
// EAFNOSUPPORT for a family other than AF_INET. Address and netmask in network order.
char *ncs_addr_to_text(const sockaddr_in &address, int flags, uint32_t netmask);
inline constexpr int kNcsDefaultName = 0x8000;
inline constexpr int kNcsHostName = 0x4000;

// An allocated copy, null for no text; prints "strdup failed" when it cannot be made.
char *ncs_strdup(const char *text);

// The card's ARP and routing tables, copied from the card of messaging node `card` and
// printed on standard output: 0, or QVDEV_ERROR_UNKNOWN when the table could not be
// fetched or opened.
int ncs_print_arp_table(int card);
int ncs_print_route_table(int card);
// The gateway of the card's first default route that is up, as dotted text into
// `gateway` (`size` bytes, INET_ADDRSTRLEN suffice): 0, or QVDEV_ERROR_UNKNOWN as
// above; "0.0.0.0" when there is none or the table could not be read.
int ncs_get_default_gateway(int card, char *gateway, size_t size);

}  // namespace qvdev
