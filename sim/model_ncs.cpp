// The card's network services behind the rpmsg address 0xCABCC2C.
#include "model_ncs.h"

#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "model_link.h"

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Answers each card's network procedure calls from state shared under one mutex: tests and the
// demo write values through NcsCard, and NcsState::serve reads them when a call arrives. A call is
// recorded first, then answered from set values or a computed pattern, and last altered by a
// matching fault. These three names are constants because serve builds their replies from typed
// values, while other procedures get given bytes or a filler.
constexpr char kCounters[] = "ncs_get_cnt_info_rpc";
constexpr char kPackets[] = "ncs_get_pkt_info_rpc";
constexpr char kStatus[] = "ncs_get_link_status_rpc";

// Packs card, port and kind into the upper half of a value and leaves the low 32 bits for a slot
// number. The added ones keep card 0 and port 0 from looking like unset zeros. Card 0, port 2,
// kind 1 gives 0x0001030100000000. A port above 254 no longer fits its eight bits.
std::uint64_t tagOf(unsigned number, std::uint32_t port, std::uint64_t kind) {
  return std::uint64_t{number + 1} << 48 | std::uint64_t{port + 1} << 40 | kind << 32;
}

// Copies the array's memory as it lies, so the reply carries the values in the host's byte order.
template <class T, std::size_t N>
std::string bytesOf(const std::array<T, N>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), sizeof(T) * N);
}

}  // namespace

// Reads the payload as consecutive 4-byte words. A word that is not wholly there reads as 0: of
// six bytes, index 0 is read and index 1 gives 0, so a call without arguments counts as port 0.
std::uint32_t NcsCall::u32(std::size_t index) const {
  std::uint32_t value = 0;
  if ((index + 1) * 4 <= payload.size()) std::memcpy(&value, payload.data() + index * 4, 4);
  return value;
}

void ServedCalls::record(const Host& host, const NcsCall& call) { keep_recent(host, calls, call); }

// The pointer leads into the map, so it is good only while the lock is held and the entry stays;
// serve copies the bytes before it unlocks.
const std::string* ServedCalls::given(const std::string& procedure) const {
  auto found = replies.find(procedure);
  return found != replies.end() ? &found->second : nullptr;
}

void ServedCalls::apply_fault(const std::string& procedure, int kind, RpcReply& reply) const {
  auto fault = faults.find({procedure, kind});
  // A fault for the exact kind wins over one stored under -1, which covers the kinds that have
  // none of their own.
  if (fault == faults.end()) fault = faults.find({procedure, -1});
  if (fault == faults.end()) return;
  reply.result = fault->second.result;
  // A shorter length cuts the reply and a longer one pads it: 12 bytes resized to 16 end in four
  // bytes of 0x5A.
  if (fault->second.length) reply.output.resize(*fault->second.length, '\x5A');
}

void ServedCalls::set_fault(const NcsFault& fault) {
  // A fault with result 0 and no length changes nothing, so setting it removes the entry. Only
  // that exact kind is cleared; a fault under -1 stays in force.
  if (fault.result == 0 && !fault.length) {
    faults.erase({fault.procedure, fault.kind});
  } else {
    faults[{fault.procedure, fault.kind}] = fault;
  }
}

// Holds only what was set, counters by port and kind, the rest by port. Defaults are computed at
// each read and never stored here.
struct NcsCardState {
  std::map<std::pair<std::uint32_t, int>, std::array<std::uint64_t, kNcsCounterValues>> counters;
  std::map<std::uint32_t, std::array<std::uint64_t, kNcsPacketValues>> packets;
  std::map<std::uint32_t, std::array<std::uint32_t, 3>> status;
  ServedCalls served;
};

struct NcsState {
  mutable std::mutex mutex;
  std::map<unsigned, NcsCardState> cards;

  // Like packets and status below, this expects the caller to hold the mutex and must not lock it
  // again, since std::mutex is not recursive.
  std::array<std::uint64_t, kNcsCounterValues> counters(unsigned n, std::uint32_t port, int kind) {
    auto found = cards[n].counters.find({port, kind});
    if (found != cards[n].counters.end()) return found->second;
    std::array<std::uint64_t, kNcsCounterValues> values{};
    // Kind is raised by one so that kind 0 also leaves a mark. Card 0, port 1, kind 3 starts at
    // 0x0001020400000001, and the low bits count the slots from 1.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = tagOf(n, port, std::uint64_t(kind) + 1) | (i + 1);
    return values;
  }
  std::array<std::uint64_t, kNcsPacketValues> packets(unsigned n, std::uint32_t port) {
    auto found = cards[n].packets.find(port);
    if (found != cards[n].packets.end()) return found->second;
    std::array<std::uint64_t, kNcsPacketValues> values{};
    // The mark 0x80 keeps packet values apart from those of counter kinds 0 to 6, which use 1 to
    // 7.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = tagOf(n, port, 0x80) | (i + 1);
    return values;
  }
  std::array<std::uint32_t, 3> status(unsigned n, std::uint32_t port) {
    auto found = cards[n].status.find(port);
    if (found != cards[n].status.end()) return found->second;
    const std::uint32_t tag = n << 8 | port;
    // The leading byte tells the three fields apart: card 1, port 2 reads 0x510102, 0x520102,
    // 0x530102.
    return {0x510000u | tag, 0x520000u | tag, 0x530000u | tag};
  }

  RpcReply serve(const Host& host, unsigned n, const std::string& procedure, std::size_t size, std::string_view args) {
    Lock lock(mutex);
    NcsCardState& card = cards[n];
    const NcsCall call{procedure, std::string(args)};
    // Recorded before any answer is chosen, so calls that end in a fault are listed too.
    card.served.record(host, call);
    const std::uint32_t port = call.u32(0);
    // Only the counter procedure carries a kind in its second word; for the others -1 matches the
    // key of a fault without a kind.
    const int kind = procedure == kCounters ? static_cast<int>(call.u32(1)) : -1;
    RpcReply reply;
    if (procedure == kCounters) {
      reply.output = bytesOf(counters(n, port, kind));
    } else if (procedure == kPackets) {
      reply.output = bytesOf(packets(n, port));
    } else if (procedure == kStatus) {
      reply.output = bytesOf(status(n, port));
    } else if (const std::string* given = card.served.given(procedure)) {
      reply.output = *given;
    } else {
      reply.output.resize(size);
      // The filler depends on card and port: card 0, port 1 gives 2, 9, 16, 23. The cast keeps the
      // low byte, so the pattern repeats after 256 bytes.
      for (std::size_t i = 0; i < size; ++i) reply.output[i] = static_cast<char>(i * 7 + n + port + 1);
    }
    // Applied last, so that a fault can override the result and length of any reply built above.
    card.served.apply_fault(procedure, kind, reply);
    return reply;
  }
};

// Pairs each name with its reply size in bytes, which serve uses only for the filler. The typed
// replies are nine u64, 34 u64 and three u32.
const std::vector<std::pair<std::string, std::size_t>>& NcsModel::procedures() {
  static const std::vector<std::pair<std::string, std::size_t>> kProcedures = {
      {kCounters, 72},
      {kPackets, 272},
      {kStatus, 12},
      {"ncs_clear_pkt_info_rpc", 4},
      {"ncs_get_link_mode_rpc", 4},
      {"ncs_get_link_oam_rpc", 16},
      {"ncs_get_link_ppi_rpc", 16},
      {"ncs_get_garp_cfg_rpc", 8},
      {"ncs_cfg_garp_rpc", 4},
      {"ncs_clear_link_stats_rpc", 4},
      {"ncs_get_link_stats_rpc", 328},
      {"ncs_get_bandwidth_rpc", 8},
      {"ncs_get_netdev_status_rpc", 12},
      {"ncs_set_roce_field_rpc", 4},
      {"ncs_get_roce_field_rpc", 12},
      {"ncs_get_remote_info_rpc", 320},
  };
  return kProcedures;
}

NcsModel::NcsModel(Host& host) : host_(&host), state_(std::make_shared<NcsState>()) {}
NcsModel::~NcsModel() = default;

NcsCard NcsModel::card(unsigned n) {
  return NcsCard(state_, n, serve_procedures(*host_, kRpmsgKernelRpcAddr, state_, n, procedures()));
}

NcsCard& NcsCard::counters(std::uint32_t port, int kind, const std::array<std::uint64_t, kNcsCounterValues>& values) {
  Lock lock(state_->mutex);
  state_->cards[number_].counters[{port, kind}] = values;
  return *this;
}

// Gives what a call would be answered before faults: the set values, or else the computed pattern.
std::array<std::uint64_t, kNcsCounterValues> NcsCard::counters(std::uint32_t port, int kind) const {
  Lock lock(state_->mutex);
  return state_->counters(number_, port, kind);
}

NcsCard& NcsCard::packets(std::uint32_t port, const std::array<std::uint64_t, kNcsPacketValues>& values) {
  Lock lock(state_->mutex);
  state_->cards[number_].packets[port] = values;
  return *this;
}

std::array<std::uint64_t, kNcsPacketValues> NcsCard::packets(std::uint32_t port) const {
  Lock lock(state_->mutex);
  return state_->packets(number_, port);
}

NcsCard& NcsCard::status(std::uint32_t port, const std::array<std::uint32_t, 3>& values) {
  Lock lock(state_->mutex);
  state_->cards[number_].status[port] = values;
  return *this;
}

std::array<std::uint32_t, 3> NcsCard::status(std::uint32_t port) const {
  Lock lock(state_->mutex);
  return state_->status(number_, port);
}

NcsCard& NcsCard::fault(const NcsFault& fault) {
  Lock lock(state_->mutex);
  state_->cards[number_].served.set_fault(fault);
  return *this;
}

// The bytes are kept at the length given, whatever size procedures() lists.
NcsCard& NcsCard::reply(const std::string& procedure, std::string bytes) {
  Lock lock(state_->mutex);
  state_->cards[number_].served.replies[procedure] = std::move(bytes);
  return *this;
}

// Returns a copy taken under the lock, so the caller can walk it while further calls arrive.
std::vector<NcsCall> NcsCard::calls() const {
  Lock lock(state_->mutex);
  return state_->cards[number_].served.calls;
}

void NcsCard::clear_calls() {
  Lock lock(state_->mutex);
  state_->cards[number_].served.calls.clear();
}

RpmsgPeer NcsCard::peer() const { return peer_; }

namespace {

// Every demo card serves its network services on its own node number (its device
// index). The port status of the card agrees with the driver's, and the counters of a
// port follow its traffic as the driver counts it (sim/model_link.cpp), so that they
// stop with the link and what one end sends the other receives: RoCE packets at
// about a million a second, priority-flow-control packets at a few hundred, the
// other kinds slowly.
void liveDemoNetworkServices(Host& host, const DemoClock&) {
  NcsModel& ncs = host.layer<NcsModel>();
  LinkModel& link = host.layer<LinkModel>();
  for (const DemoCard& demo : demo_scenario().cards) {
    NcsCard card = ncs.card(demo.handle);
    for (std::uint32_t port = 0; port < demo_ports(demo.kind); ++port) {
      // One copy serves all the values below, so the status and counters of a port come from the
      // same moment.
      const LinkPort now = link.port(demo.handle, port);
      card.status(port, {now.state, now.serdes_state, now.cable_state});
      const std::uint64_t read = now.counters[0], written = now.counters[2];
      // Totals are derived afresh from the link's running counters rather than added up, so a
      // repeated or skipped update causes no drift.
      const std::uint64_t rx = read / 3072, tx = written / 3072;
      std::array<std::uint64_t, kNcsPacketValues> packets{};
      packets[13] = written / 8'000'000;  // transmitted flow-control packets, then per priority
      packets[22] = read / 8'000'000;     // received ones
      for (std::size_t prio = 0; prio < 8; ++prio) {
        // Priority 3 carries all flow control, so the eight entries add up to the total before
        // them. They fill slots 14 to 21 and 23 to 30, ending just before slots 22 and 31.
        packets[14 + prio] = prio == 3 ? packets[13] : 0;
        packets[23 + prio] = prio == 3 ? packets[22] : 0;
      }
      packets[31] = rx;
      packets[32] = tx;
      packets[33] = read / 1'500'000'000'000;  // verification errors, one in a few minutes
      card.packets(port, packets);
      // Kind 0 starts with the same counts as packet slots 31 and 32, so both procedures agree.
      card.counters(port, 0, {rx, tx, rx * 1100, tx * 1100, 0, 0, 0, 0, 0});
      card.counters(port, 3, {read / 6'000'000'000});
      card.counters(port, 4, {read / 2'100'000'000'000, 0, 0, 0, 0});
      card.counters(port, 5, {read / 10'800'000'000'000, 0, 0});
      // The slightly larger divisor keeps the second count about a thousandth behind:
      // 50,050,000,000 written gives 1001 and 1000.
      card.counters(port, 6, {written / 50'000'000, written / 50'050'000});
    }
  }
}

void populateDemoNetworkServices(Host& host) {
  NcsModel& ncs = host.layer<NcsModel>();
  for (const DemoCard& demo : demo_scenario().cards) {
    NcsCard card = ncs.card(demo.handle);
    for (std::uint32_t port = 0; port < 8; ++port) {
      // Stored zeros replace the computed patterns, which would otherwise show up as huge counts.
      // Kinds 1 and 2 keep these zeros, as the live update does not write them.
      card.packets(port, {});
      for (int kind = 0; kind <= 6; ++kind) card.counters(port, kind, {});
    }
  }
}

const DemoRegistration kDemoNetworkServices(populateDemoNetworkServices, liveDemoNetworkServices);

}  // namespace

}  // namespace qvsim
