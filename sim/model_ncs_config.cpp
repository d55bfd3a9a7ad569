// The card's network configuration procedures behind the client address 0xCABC.
#include "model_ncs_config.h"

#include <cstring>
#include <map>
#include <mutex>

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Used both in the procedure table and in serve, so the name that gets the computed size is the
// name that is registered.
constexpr char kPing[] = "ncs_ping_rpc";
// This is a byte offset; serve divides it by 4 and asks NcsCall::u32 for word 6.
constexpr std::size_t kPingCount = 24;  // u32 in the ping request
constexpr std::size_t kPingEntry = 8;

}  // namespace

// An entry in cards also marks the card as served: serve_procedures registers the handlers only
// when its try_emplace adds one. NcsConfigCard objects come from card(), which runs that first, so
// their own cards[number_] finds an existing entry.
struct NcsConfigState {
  mutable std::mutex mutex;
  std::map<unsigned, ServedCalls> cards;

  RpcReply serve(const Host& host, unsigned n, const std::string& procedure, std::size_t size, std::string_view args) {
    Lock lock(mutex);
    ServedCalls& served = cards[n];
    const NcsCall call{procedure, std::string(args)};
    // Recorded before the fault is applied, so a call that a test makes fail still shows in
    // calls().
    served.record(host, call);
    // The table's 0 for ping is replaced here: a count of 3 gives 24 bytes. The count is widened
    // before the multiplication.
    if (procedure == kPing) size = std::size_t{call.u32(kPingCount / 4)} * kPingEntry;
    RpcReply reply;
    // A given reply is sent at its own length; the computed size matters just for the default
    // pattern.
    if (const std::string* given = served.given(procedure)) {
      reply.output = *given;
    } else {
      reply.output.resize(size);
      // On card 3 the bytes start 4, 15, 26 and wrap at 256; card 4 starts at 5, so replies of
      // different cards can be told apart.
      for (std::size_t i = 0; i < size; ++i) reply.output[i] = static_cast<char>(i * 11 + n + 1);
    }
    // Applied last, so a fault also acts on a reply the test gave. These procedures have no kinds,
    // hence -1.
    served.apply_fault(procedure, -1, reply);
    return reply;
  }
};

const std::vector<std::pair<std::string, std::size_t>>& NcsConfigModel::procedures() {
  static const std::vector<std::pair<std::string, std::size_t>> kProcedures = {
      {"ncs_cfg_eth_ip_rpc", 4},      {"ncs_cfg_eth_netmask_rpc", 4},
      {"ncs_cfg_eth_mtu_rpc", 4},     {"ncs_get_eth_info_rpc", 20},
      {"ncs_cfg_arp_add_rpc", 4},     {"ncs_cfg_arp_del_rpc", 4},
      {"ncs_cfg_route_add_rpc", 4},   {"ncs_cfg_route_del_rpc", 4},
      {"ncs_cfg_gateway_add_rpc", 4}, {kPing, 0},
      {"ncs_cfg_udhcpc_rpc", 4},
  };
  return kProcedures;
}

NcsConfigModel::NcsConfigModel(Host& host) : host_(&host), state_(std::make_shared<NcsConfigState>()) {}
NcsConfigModel::~NcsConfigModel() = default;

NcsConfigCard NcsConfigModel::card(unsigned n) {
  return NcsConfigCard(state_, n, serve_procedures(*host_, kRpmsgClientAddr, state_, n, procedures()));
}

NcsConfigCard& NcsConfigCard::fault(const NcsFault& fault) {
  Lock lock(state_->mutex);
  state_->cards[number_].set_fault(fault);
  return *this;
}

NcsConfigCard& NcsConfigCard::reply(const std::string& procedure, std::string bytes) {
  Lock lock(state_->mutex);
  state_->cards[number_].replies[procedure] = std::move(bytes);
  return *this;
}

std::vector<NcsCall> NcsConfigCard::calls() const {
  Lock lock(state_->mutex);
  return state_->cards[number_].calls;
}

void NcsConfigCard::clear_calls() {
  Lock lock(state_->mutex);
  // Faults and given replies stay in force.
  state_->cards[number_].calls.clear();
}

namespace {

// Both demo cards take configuration and hold the tables of a card on a small
// network: two neighbours (one of them on the card's internal link), a default route
// and the internal link's route.
const DemoRegistration kDemoNetworkConfiguration([](Host& host) {
  NcsConfigModel& config = host.layer<NcsConfigModel>();
  for (unsigned n : {0u, 1u}) {
    RpmsgPeer peer = config.card(n).peer();
    // Card 0 lists neighbour 11 and card 1 lists neighbour 10.
    const std::string peer_card = std::to_string(11 - n);  // the other demo card's address
    peer.file("/proc/net/arp",
              "IP address       HW type     Flags       HW address            Mask     Device\n"
              "192.168.10.1     0x1         0x2         52:54:00:0a:00:01     *        eth0\n"
              "192.168.10." +
                  peer_card + "    0x1         0x2         52:54:00:0a:00:" + peer_card +
                  "     *        eth0\n"
                  "169.254.0.1      0x1         0x2         02:00:00:00:00:01     *        ipcm0\n");
    peer.file("/proc/net/route",
              "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
              "eth0\t00000000\t010AA8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
              "eth0\t000AA8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
              "ipcm0\t0000FEA9\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n");
  }
});

}  // namespace

}  // namespace qvsim
