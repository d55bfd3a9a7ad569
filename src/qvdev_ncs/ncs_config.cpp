// The network configuration client: one remote call through a client endpoint, and
// the builders of the card's Ethernet, ARP, route, ping and DHCP requests, which check
// their texts before anything is sent.
#include "qvdev_ncs/ncs_config.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <climits>
#include <cstring>

#include "ipcm/ipcm_api/ipcm.h"
#include "qvdev.h"
#include "qvdev_ncs/ncs_client.h"

namespace qvdev {
namespace {

// The requests, every byte that no field fills zero.
struct EthRequest {
  char ifname[8];
  uint8_t unused8[8];
  uint8_t value[4];  // an IPv4 address in network order, or a u32 MTU
};
// The record goes out as raw bytes with its sizeof as the length, so a changed size or offset
// would change what the card receives. 8 + 8 + 4 gives the 20.
static_assert(sizeof(EthRequest) == 20 && offsetof(EthRequest, value) == 16);

// Shared by the ARP, route and gateway calls, each filling only the fields it needs. Addresses
// travel here as text, whereas EthRequest carries them in binary.
struct TableRequest {
  char first[18];   // address or destination
  char second[18];  // hardware address or netmask
  char third[16];   // interface name or gateway
};
static_assert(sizeof(TableRequest) == 52 && offsetof(TableRequest, third) == 36);

struct PingRequest {
  char address[18];
  // Spelled out so that `parameter` lands at 18 + 2 = 20 and these bytes are zeroed as a member,
  // not left as padding.
  uint8_t unused18[2];
  uint32_t parameter;
  uint32_t count;
};
static_assert(sizeof(PingRequest) == 28 && offsetof(PingRequest, parameter) == 20);

struct UdhcpcRequest {
  char ifname[8];
  uint8_t unused8[8];
  uint32_t values[3];
};
static_assert(sizeof(UdhcpcRequest) == 28 && offsetof(UdhcpcRequest, values) == 16);

constexpr int32_t kDiscardedReply = 4;
constexpr int32_t kEthInfoReply = 20;
constexpr uint32_t kEthInfoRequest = 8;
constexpr int32_t kPingEntry = 8;
constexpr size_t kHardwareAddressMax = 17;

// The return code is the same for every refused argument, so the reason can be read only through
// ncs_get_last_error, until a later failure overwrites it.
int rejected(int code) {
  g_ncs_last_error.store(code, std::memory_order_relaxed);
  return QVDEV_ERROR_INVALID_ARGUMENT;
}

// The null test must come first because inet_pton reads its text. Only a full dotted quad gives 1;
// "10.0.0" does not.
bool parseIpv4(const char *text, in_addr *address) { return text != nullptr && inet_pton(AF_INET, text, address) == 1; }

bool isIpv4(const char *text) {
  in_addr unused;
  return parseIpv4(text, &unused);
}

// A text into its zero-padded field, whole or not at all: a cut interface name would
// configure another interface. Null fits only where the field may stay empty.
template <size_t N>
bool putText(char (&field)[N], const char *text, bool may_be_none = false, size_t max = N - 1) {
  if (text == nullptr) return may_be_none;
  // Looking one character past the limit is enough to tell "too long" without scanning the rest.
  // For an 8-byte field max is 7: "eth0" gives 4 and is copied, an 8-character name gives 8 and is
  // refused.
  const size_t length = strnlen(text, max + 1);
  if (length > max) return false;
  // No terminator is copied. The field ends in a zero only because callers value-initialise the
  // request and `max` leaves at least one byte free.
  std::memcpy(field, text, length);
  return true;
}

// One call whose 4-byte reply is not read.
template <typename Record>
int send(int dev, const char *procedure, const Record &request) {
  uint8_t discarded[kDiscardedReply];
  // The reply's length is dropped, so success rests on the call's code alone.
  int32_t length = 0;
  return ipcm_user_call_rpc(dev, procedure, &request, sizeof request, discarded, &length, sizeof discarded);
}

// The first request of the Ethernet address and netmask calls, once its texts passed.
bool ethAddressRequest(EthRequest &request, const char *ifname, const char *address) {
  in_addr parsed{};
  if (!parseIpv4(address, &parsed)) return false;
  std::memcpy(request.value, &parsed.s_addr, sizeof request.value);
  return putText(request.ifname, ifname);
}

}  // namespace

int ipcm_user_call_rpc(int dev, const char *name, const void *request, uint32_t request_len, void *reply,
                       int32_t *reply_len, int32_t reply_capacity) {
  uint32_t node = 0;
  // A failure here returns before the call and leaves g_ncs_last_error as it was, so that value
  // belongs to this call only when the code below stored it.
  if (int code = cardNodeOf(dev, &node, __func__)) return code;
  const int result = ipcm::ipcm_client_rpc_call(node, name, request, request_len, reply, reply_len, reply_capacity);
  if (result == 0) return QVDEV_SUCCESS;
  g_ncs_last_error.store(result, std::memory_order_relaxed);
  return QVDEV_ERROR_INVALID_ARGUMENT;
}

bool ncs_netmask_valid(const char *text) {
  in_addr parsed{};
  if (!parseIpv4(text, &parsed)) return false;
  // Host order is needed because the + 1 below must carry from the lowest address bit upwards.
  const uint32_t zeros = ~ntohl(parsed.s_addr);
  return (zeros & (zeros + 1)) == 0;
}

int ncs_cfg_eth_ip(int dev, const char *ifname, int family, const char *address) {
  // Decided before any text is looked at, so another family succeeds even with a null or malformed
  // address.
  if (family != AF_INET) return QVDEV_SUCCESS;
  if (!isIpv4(address)) return rejected(NCS_BAD_ADDRESS);
  EthRequest request{};
  // The address has already passed, so a failure here can only come from the interface name.
  if (!ethAddressRequest(request, ifname, address)) return rejected(kNcsTextTooLong);
  return send(dev, "ncs_cfg_eth_ip_rpc", request);
}

int ncs_cfg_eth_ip_netmask(int dev, const char *ifname, int family, const char *address, const char *netmask) {
  if (family != AF_INET) return QVDEV_SUCCESS;
  if (!isIpv4(address)) return rejected(NCS_BAD_ADDRESS);
  if (!ncs_netmask_valid(netmask)) return rejected(NCS_BAD_NETMASK);
  EthRequest address_request{};
  EthRequest netmask_request{};
  if (!ethAddressRequest(address_request, ifname, address) || !ethAddressRequest(netmask_request, ifname, netmask)) {
    return rejected(kNcsTextTooLong);
  }
  // These are two separate calls with no undo: if the second fails, its code is returned although
  // the card has already accepted the address.
  if (int code = send(dev, "ncs_cfg_eth_ip_rpc", address_request)) return code;
  return send(dev, "ncs_cfg_eth_netmask_rpc", netmask_request);
}

int ncs_cfg_eth_mtu(int dev, const char *ifname, uint32_t mtu) {
  EthRequest request{};
  if (!putText(request.ifname, ifname)) return rejected(kNcsTextTooLong);
  // Unlike the addresses, the MTU is sent in the host's byte order, and its range is not checked
  // here.
  std::memcpy(request.value, &mtu, sizeof request.value);
  return send(dev, "ncs_cfg_eth_mtu_rpc", request);
}

int ncs_get_eth_info(void *reply20, int dev, const void *request8) {
  // The code for unfit texts also stands for a null buffer here.
  if (reply20 == nullptr || request8 == nullptr) return rejected(kNcsTextTooLong);
  int32_t length = 0;
  return ipcm_user_call_rpc(dev, "ncs_get_eth_info_rpc", request8, kEthInfoRequest, reply20, &length, kEthInfoReply);
}

int ncs_cfg_arp_add(int dev, const char *address, const char *hwaddr, const char *ifname) {
  if (!isIpv4(address)) return rejected(NCS_BAD_ADDRESS);
  TableRequest request{};
  // The hardware address is checked for presence and length only, not for its form;
  // "aa:bb:cc:dd:ee:ff" is 6 * 2 + 5 = 17 characters, exactly the limit. A null interface name
  // leaves `third` all zero.
  if (!putText(request.first, address) || !putText(request.second, hwaddr, false, kHardwareAddressMax) ||
      !putText(request.third, ifname, true)) {
    return rejected(kNcsTextTooLong);
  }
  return send(dev, "ncs_cfg_arp_add_rpc", request);
}

int ncs_cfg_arp_del(int dev, const char *address, const char *ifname) {
  if (!isIpv4(address)) return rejected(NCS_BAD_ADDRESS);
  TableRequest request{};
  if (!putText(request.first, address) || !putText(request.third, ifname, true)) return rejected(kNcsTextTooLong);
  return send(dev, "ncs_cfg_arp_del_rpc", request);
}

int ncs_cfg_route_add(int dev, const char *destination, const char *netmask, const char *gateway) {
  // The order of the checks decides which code is left when several texts are bad: destination,
  // then netmask, then gateway.
  if (!isIpv4(destination)) return rejected(NCS_BAD_ADDRESS);
  if (!ncs_netmask_valid(netmask)) return rejected(NCS_BAD_NETMASK);
  if (!isIpv4(gateway)) return rejected(NCS_BAD_GATEWAY);
  // Texts that passed the conversion hold at most 15 characters: they fit.
  TableRequest request{};
  putText(request.first, destination);
  putText(request.second, netmask);
  // The tightest fit of the three: 15 characters and the zero fill all 16 bytes.
  putText(request.third, gateway);
  return send(dev, "ncs_cfg_route_add_rpc", request);
}

int ncs_cfg_route_del(int dev, const char *destination, const char *netmask) {
  if (!isIpv4(destination)) return rejected(NCS_BAD_ADDRESS);
  if (!ncs_netmask_valid(netmask)) return rejected(NCS_BAD_NETMASK);
  TableRequest request{};
  putText(request.first, destination);
  putText(request.second, netmask);
  return send(dev, "ncs_cfg_route_del_rpc", request);
}

int ncs_cfg_gateway_add(int dev, const char *gateway) {
  if (!isIpv4(gateway)) return rejected(NCS_BAD_GATEWAY);
  TableRequest request{};
  putText(request.third, gateway);
  return send(dev, "ncs_cfg_gateway_add_rpc", request);
}

int ncs_ping(int dev, const char *address, uint32_t parameter, void *reply, uint32_t count) {
  if (!isIpv4(address)) return rejected(NCS_BAD_ADDRESS);
  // Keeps the capacity below within int32_t: 268435455 entries make 2147483640 bytes, and one more
  // would overflow. A null reply is accepted only with a count of 0, where the capacity is 0 too.
  if (count > INT32_MAX / kPingEntry || (reply == nullptr && count != 0)) return rejected(kNcsTextTooLong);
  PingRequest request{};
  putText(request.address, address);
  request.parameter = parameter;
  request.count = count;
  int32_t length = 0;
  return ipcm_user_call_rpc(dev, "ncs_ping_rpc", &request, sizeof request, reply, &length,
                            static_cast<int32_t>(count) * kPingEntry);
}

int ncs_cfg_udhcpc(int dev, const char *ifname, uint32_t value1, uint32_t value2, uint32_t value3) {
  UdhcpcRequest request{};
  // The name is the only argument checked; the three values are passed on as given.
  if (!putText(request.ifname, ifname)) return rejected(kNcsTextTooLong);
  request.values[0] = value1;
  request.values[1] = value2;
  request.values[2] = value3;
  return send(dev, "ncs_cfg_udhcpc_rpc", request);
}

}  // namespace qvdev
