// The PXU-Link ports of the simulated cards.
#include "model_link.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "handle_store.h"

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr std::size_t kCardTypeField = 76;
constexpr std::size_t kPortAt16 = 16;
constexpr std::size_t kPortAt20 = 20;
constexpr std::size_t kRemotePort = 84;
constexpr std::uint16_t kLastDeviceHandle = 255;

// Port-IP request: the id, the entry capacity (in) and port count (out), the list.
constexpr std::size_t kPortIpId = 24;
constexpr std::size_t kPortIpCount = 32;
constexpr std::size_t kPortIpList = 40;
constexpr std::size_t kPortEntrySize = 24;
constexpr std::uint32_t kPortEntryRoom = 8;

std::uint32_t portsOfType(std::uint32_t card_type) {
  switch (card_type) {
    case 20: return 6;
    case 23:
    case 24: return 4;
    case 26: return 8;
    default: return 0;
  }
}

// Values of their own for every handle, port and field, so a copy from the wrong
// place shows.
LinkPort defaultPort(std::uint16_t handle, std::uint32_t port) {
  const std::uint64_t tag = (std::uint64_t{handle} + 1) << 40 | std::uint64_t{port} << 20;
  LinkPort p;
  p.optical.position(std::to_string(port + 1)).image = CmisImage::plausible(std::uint32_t{handle} << 8 | port);
  for (std::size_t i = 0; i < p.counters.size(); ++i) p.counters[i] = tag | (i + 1);
  p.ip.address = {1, static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(handle), 10};
  LinkRemote& r = p.remote;
  r.mc_sn = 0x4D430000'00000000u | tag | 1;
  r.ba_sn = 0x42410000'00000000u | tag | 2;
  r.slot_id = 100 + port;
  r.port_id = 7 - (port & 7);
  for (std::size_t i = 0; i < r.dev_ip.size(); ++i) r.dev_ip[i] = static_cast<std::uint8_t>(0xD0 + i);
  for (std::size_t i = 0; i < r.uuid.size(); ++i) r.uuid[i] = static_cast<std::uint8_t>(i * 17 + port);
  r.dev_ip_version = 4;
  r.is_ip_valid = 1;
  r.type = 1;
  r.remote_ext = 0xE0000000'00000000u | tag;
  r.ext_u32 = 0xE3200000u | port;
  r.ext_u16 = static_cast<std::uint16_t>(0xE160 + port);
  for (std::size_t i = 0; i < r.ext_bytes.size(); ++i) r.ext_bytes[i] = static_cast<std::uint8_t>(i ^ port);
  return p;
}

}  // namespace

struct LinkState {
  mutable std::mutex mutex;
  std::map<std::pair<std::uint16_t, std::uint32_t>, LinkPort> ports;
  std::map<std::uint16_t, std::uint32_t> reported;
  std::map<std::pair<std::uint16_t, std::uint32_t>, std::uint32_t> lengths;  // (handle, request number)
  std::map<std::tuple<std::uint16_t, std::uint32_t, std::uint32_t>, Result> port_faults;
  std::map<std::uint32_t, Result> instance_refusals;

  void forget(std::uint16_t handle) {
    Lock lock(mutex);
    forget_handle(handle, ports, reported, lengths, port_faults);
  }

  LinkPort& at(std::uint16_t handle, std::uint32_t port) {
    auto [entry, made] = ports.try_emplace({handle, port});
    if (made) entry->second = defaultPort(handle, port);
    return entry->second;
  }

  void finish(Request& req, std::uint32_t number) const {
    auto length = lengths.find({req.handle(), number});
    req.set_returned(length != lengths.end() ? length->second : req.offered());
  }
};

namespace {

using PortAnswer = void (*)(Request&, LinkPort&);

// The checks that every port request shares, then the answer under the lock.
Handler portRequest(std::shared_ptr<LinkState> state, Cards cards, std::uint32_t number, std::size_t port_at,
                    PortAnswer answer) {
  return [state, cards, number, port_at, answer](Request& req) {
    const Card* card = cards.serving(req.handle());
    if (card == nullptr) return Result::fail(ENODEV);
    if (req.offered() != request_size(number)) return Result::fail(EINVAL);
    const std::uint32_t port = req.get<std::uint32_t>(port_at);
    if (port >= portsOfType(card->field_u32(kCardTypeField))) return Result::fail(EINVAL);
    Lock lock(state->mutex);
    if (req.handle() > kLastDeviceHandle) {
      if (auto refusal = state->instance_refusals.find(number); refusal != state->instance_refusals.end()) {
        return refusal->second;
      }
    }
    if (auto fault = state->port_faults.find({req.handle(), port, number}); fault != state->port_faults.end()) {
      return fault->second;
    }
    answer(req, state->at(req.handle(), port));
    state->finish(req, number);
    return Result::ok();
  };
}

void answerVersion(Request& req, LinkPort& p) {
  for (std::size_t i = 0; i < p.version.size(); ++i) req.put<std::uint8_t>(20 + i, p.version[i]);
}

void answerStatus(Request& req, LinkPort& p) {
  req.put<std::uint32_t>(20, p.enabled ? p.state : 0);
  req.put<std::uint32_t>(24, p.serdes_state);
  req.put<std::uint32_t>(28, p.cable_state);
}

void answerSpeed(Request& req, LinkPort& p) {
  req.put<std::int32_t>(20, p.speed);
  req.put<std::uint32_t>(24, p.speed_fmt);
}

void answerCapability(Request& req, LinkPort& p) {
  req.put<std::uint32_t>(20, p.cap_p2p_tsf);
  req.put<std::uint32_t>(24, p.cap_ilkn_fec);
}

void answerCounters(Request& req, LinkPort& p) {
  for (std::size_t i = 0; i < p.counters.size(); ++i) req.put<std::uint64_t>(kLinkCountersFirst + 8 * i, p.counters[i]);
}

void answerReset(Request& req, LinkPort& p) { keep_recent(req.host(), p.resets, req.get<std::uint32_t>(20)); }

void answerRemote(Request& req, LinkPort& p) {
  const LinkRemote& r = p.remote;
  req.put<std::uint64_t>(16, r.mc_sn);
  req.put<std::uint64_t>(24, r.ba_sn);
  req.put<std::uint32_t>(32, r.slot_id);
  req.put<std::uint32_t>(36, r.port_id);
  req.record().put_bytes(40, r.dev_ip.data(), r.dev_ip.size());
  req.record().put_bytes(56, r.uuid.data(), r.uuid.size());
  req.put<std::uint32_t>(72, r.dev_ip_version);
  req.put<std::uint32_t>(76, r.is_ip_valid);
  req.put<std::uint32_t>(80, r.type);
  req.put<std::uint64_t>(88, r.remote_ext);
  req.put<std::uint32_t>(96, r.ext_u32);
  req.put<std::uint16_t>(100, r.ext_u16);
  req.record().put_bytes(102, r.ext_bytes.data(), r.ext_bytes.size());
}

void answerMode(Request& req, LinkPort& p) {
  if (req.get<std::uint8_t>(16) == 0) {
    req.put<std::uint32_t>(24, p.driver_capability);
    req.put<std::uint32_t>(28, p.driver_mode);
  } else {
    p.driver_mode = req.get<std::uint32_t>(28);
  }
}

void answerRoce(Request& req, LinkPort& p) {
  const std::uint32_t ctrl_id = req.get<std::uint32_t>(24);
  if (req.get<std::uint8_t>(16) == 0) {
    auto value = p.roce.find(ctrl_id);
    req.put<std::uint32_t>(28, value != p.roce.end() ? value->second : ctrl_id * 100 + req.get<std::uint32_t>(20));
  } else {
    p.roce[ctrl_id] = req.get<std::uint32_t>(28);
  }
}

void answerEnable(Request& req, LinkPort& p) { p.enabled = req.get<std::uint32_t>(20) != 0; }

void answerOptical(Request& req, LinkPort& p) {
  const OpticalModule& module = p.optical;
  req.record().put_bytes(20, module.port_text.data(), module.port_text.size());
  req.put<std::uint8_t>(25, module.present ? 1 : 0);
  req.put<std::uint32_t>(28, module.lane_count);
  CmisImage image = module.image;
  if (module.moves) module.moves(image);
  req.record().put_bytes(32, image.bytes().data(), image.bytes().size());
}

// The port count, the id and, when the caller passes a list, one entry per port up
// to the capacity it offers and never past 8.
Result answerPortIp(LinkState& state, Cards& cards, Request& req) {
  const Card* card = cards.serving(req.handle());
  if (card == nullptr) return Result::fail(ENODEV);
  if (req.offered() != request_size(kGetLinkPortIp)) return Result::fail(EINVAL);
  const std::uint32_t capacity = std::min(req.get<std::uint32_t>(kPortIpCount), kPortEntryRoom);
  Bytes list = req.payload(kPortIpList, std::size_t{capacity} * kPortEntrySize);
  Lock lock(state.mutex);
  if (req.handle() > kLastDeviceHandle) {
    if (auto refusal = state.instance_refusals.find(kGetLinkPortIp); refusal != state.instance_refusals.end()) {
      return refusal->second;
    }
  }
  auto reported = state.reported.find(req.handle());
  const std::uint32_t count =
      reported != state.reported.end() ? reported->second : portsOfType(card->field_u32(kCardTypeField));
  req.put<std::uint64_t>(kPortIpId, card->link_port());
  req.put<std::uint32_t>(kPortIpCount, count);
  for (std::uint32_t i = 0; !list.empty() && i < std::min(count, capacity); ++i) {
    const LinkPortIp& ip = state.at(req.handle(), i).ip;
    const std::size_t at = std::size_t{i} * kPortEntrySize;
    list.put<std::uint32_t>(at, ip.status);
    list.put<std::uint8_t>(at + 4, ip.ip_version);
    list.put_bytes(at + 5, ip.address.data(), ip.address.size());
  }
  state.finish(req, kGetLinkPortIp);
  return Result::ok();
}

}  // namespace

LinkModel::LinkModel(Host& host) : state_(std::make_shared<LinkState>()) {
  Cards cards(host);
  const struct {
    std::uint32_t number;
    std::size_t port_at;
    PortAnswer answer;
  } kPortRequests[] = {
      {kGetLinkVersion, kPortAt16, answerVersion},     {kGetLinkStatus, kPortAt16, answerStatus},
      {kGetLinkSpeed, kPortAt16, answerSpeed},         {kGetLinkCapability, kPortAt16, answerCapability},
      {kGetLinkCounters, kPortAt16, answerCounters},   {kResetLinkCounters, kPortAt16, answerReset},
      {kGetLinkRemoteInfo, kRemotePort, answerRemote}, {kCtrlLinkPortMode, kPortAt20, answerMode},
      {kCtrlLinkRoce, kPortAt20, answerRoce},          {kSetLinkEnable, kPortAt16, answerEnable},
      {kGetOpticalInfo, kPortAt16, answerOptical},
  };
  for (const auto& r : kPortRequests) {
    host.on_request(kControlNode, r.number, portRequest(state_, cards, r.number, r.port_at, r.answer));
  }
  std::shared_ptr<LinkState> state = state_;
  host.on_request(kControlNode, kGetLinkPortIp,
                  [state, cards](Request& req) mutable { return answerPortIp(*state, cards, req); });
  forget_left_handles(host, state_);
}

LinkModel::~LinkModel() = default;

CmisImage& CmisImage::byte(std::size_t at, std::uint8_t value) {
  if (at < bytes_.size()) bytes_[at] = value;
  return *this;
}

CmisImage& CmisImage::signed_byte(std::size_t at, std::int8_t value) {
  return byte(at, static_cast<std::uint8_t>(value));
}

CmisImage& CmisImage::be16(std::size_t at, std::uint16_t value) {
  byte(at, static_cast<std::uint8_t>(value >> 8));
  return byte(at + 1, static_cast<std::uint8_t>(value));
}

CmisImage& CmisImage::flag(std::size_t at, unsigned bit, bool on) {
  const std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit & 7));
  return byte(at, on ? (this->at(at) | mask) : (this->at(at) & ~mask));
}

CmisImage& CmisImage::text(std::size_t at, std::string_view text, std::size_t field) {
  for (std::size_t i = 0; i < field; ++i) byte(at + i, i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ');
  return *this;
}

CmisImage CmisImage::plausible(std::uint32_t seed) {
  using namespace cmis;
  CmisImage image;
  image
      .byte(kIdentifier, 0x18)  // QSFP-DD
      .text(kVendorName, "QVSIM OPTICS")
      .byte(kVendorOui, 0x00)
      .byte(kVendorOui + 1, 0x1E)
      .byte(kVendorOui + 2, 0xE0)
      .text(kVendorPn, "QDD-400G-SR8")
      .text(kVendorSn, "QV" + std::to_string(100000 + seed))
      .text(kDateCode, "261218", 8)
      .be16(kWavelength, 17000)  // 850 nm
      .signed_byte(kTemperature, static_cast<std::int8_t>(36 + seed % 7))
      .be16(kSupplyVoltage, static_cast<std::uint16_t>(32900 + seed % 200));
  const std::int8_t temperature_limits[] = {75, -5, 70, 0};
  const std::uint16_t voltage_limits[] = {36300, 29700, 34650, 31350};
  const std::uint16_t tx_power_limits[] = {31623, 1585, 25119, 1995};  // about 5, -8, 4 and -7 dBm
  const std::uint16_t bias_limits[] = {7500, 1000, 6500, 1500};        // 15, 2, 13 and 3 mA
  const std::uint16_t rx_power_limits[] = {31623, 398, 25119, 501};    // about 5, -14, 4 and -13 dBm
  for (std::size_t t = 0; t < 4; ++t) {
    image.signed_byte(kTemperatureThresholds + 2 * t, temperature_limits[t])
        .be16(kVoltageThresholds + 2 * t, voltage_limits[t])
        .be16(kTxPowerThresholds + 2 * t, tx_power_limits[t])
        .be16(kTxBiasThresholds + 2 * t, bias_limits[t])
        .be16(kRxPowerThresholds + 2 * t, rx_power_limits[t]);
  }
  for (std::size_t lane = 0; lane < 8; ++lane) {
    image.be16(kTxPower + 2 * lane, static_cast<std::uint16_t>(8000 + 100 * lane + seed % 50))
        .be16(kTxBias + 2 * lane, static_cast<std::uint16_t>(3500 + 20 * lane))
        .be16(kRxPower + 2 * lane, static_cast<std::uint16_t>(6000 + 50 * lane + seed % 40));
  }
  return image;
}

OpticalModule& OpticalModule::position(std::string_view text) {
  port_text.fill('\0');
  std::memcpy(port_text.data(), text.data(), std::min(text.size(), port_text.size()));
  return *this;
}

LinkModel& LinkModel::edit(std::uint16_t handle, std::uint32_t port, const std::function<void(LinkPort&)>& change) {
  Lock lock(state_->mutex);
  change(state_->at(handle, port));
  return *this;
}

LinkPort LinkModel::port(std::uint16_t handle, std::uint32_t port) const {
  Lock lock(state_->mutex);
  return state_->at(handle, port);
}

LinkModel& LinkModel::reported_ports(std::uint16_t handle, std::uint32_t count) {
  Lock lock(state_->mutex);
  state_->reported[handle] = count;
  return *this;
}

LinkModel& LinkModel::filled(std::uint16_t handle, std::uint32_t number, std::uint32_t length) {
  Lock lock(state_->mutex);
  state_->lengths[{handle, number}] = length;
  return *this;
}

LinkModel& LinkModel::fail_port(std::uint16_t handle, std::uint32_t port, std::uint32_t number, Result result) {
  Lock lock(state_->mutex);
  state_->port_faults[{handle, port, number}] = result;
  return *this;
}

std::uint32_t demo_ports(DemoKind kind) {
  constexpr std::uint32_t kPortsOfKind[] = {6, 8, 4, 0};  // DemoKind order
  return kPortsOfKind[static_cast<int>(kind)];
}

LinkModel& LinkModel::refuse_instances(std::uint32_t number, Result result) {
  Lock lock(state_->mutex);
  state_->instance_refusals[number] = result;
  return *this;
}

namespace {

const CardDefaultsRegistration kLinkDefaults([](Host& host, std::size_t) { host.layer<LinkModel>(); });

// The demo cards are cabled in groups of four (a PXU-B30, a PXU-D30, a PXU-H20 and a
// PXU-D20, which has no ports): the PXU-B30 to the PXU-D30 port by port, of which
// port 5 has its cable out on both ends; PXU-D30 port 6 to PXU-H20 port 0, and
// PXU-D30 port 7, disabled, to PXU-H20 port 1, which is therefore down. The other
// ports have no cable. A link is up on both ends or on neither, and each end names
// the other: its card by serial number, UUID, slot and address, and its port.
struct DemoEnd {
  const DemoCard* card;
  std::uint32_t port;
};
struct DemoLink {
  DemoEnd a, b;
  bool cabled;    // the cable is in
  bool disabled;  // end a is disabled
};

// The first link is the one that the scenario takes down.
std::vector<DemoLink> demoLinks() {
  const std::vector<DemoCard>& cards = demo_scenario().cards;
  std::vector<DemoLink> links;
  for (std::size_t first = 0; first + 1 < cards.size(); first += 4) {
    const DemoCard* b30 = &cards[first];
    const DemoCard* d30 = &cards[first + 1];
    for (std::uint32_t port = 0; port < 6; ++port) links.push_back({{b30, port}, {d30, port}, port != 5, false});
    if (first + 2 >= cards.size()) continue;
    const DemoCard* h20 = &cards[first + 2];
    links.push_back({{d30, 6}, {h20, 0}, true, false});
    links.push_back({{d30, 7}, {h20, 1}, true, true});
  }
  return links;
}

std::array<std::uint8_t, 16> uuidOf(Host& host, const DemoCard& card) {
  std::array<std::uint8_t, 16> uuid{};
  std::memcpy(uuid.data(), Cards(host).card(card.handle).info().data() + 129, uuid.size());
  return uuid;
}

// The far end as a port's remote information names it.
LinkRemote remoteOf(Host& host, const DemoEnd& far) {
  LinkRemote r;
  r.mc_sn = far.card->serial;
  r.ba_sn = 0x0B00'0000'0000u | far.card->serial;
  r.slot_id = far.card->handle + 1u;
  r.port_id = far.port;
  r.dev_ip = {10, 0, static_cast<std::uint8_t>(far.card->handle), static_cast<std::uint8_t>(far.port + 1)};
  r.uuid = uuidOf(host, *far.card);
  r.dev_ip_version = 4;
  r.is_ip_valid = 1;
  r.type = 1;
  return r;
}

void populateDemoLinks(Host& host) {
  LinkModel& link = host.layer<LinkModel>();
  // Every port first as one without a cable, with its own address and zero counters.
  for (const DemoCard& card : demo_scenario().cards) {
    for (std::uint32_t port = 0; port < demo_ports(card.kind); ++port) {
      link.edit(card.handle, port, [&](LinkPort& p) {
        p.state = 0;
        p.serdes_state = 0;
        p.cable_state = 0;
        p.counters = {};
        p.remote = {};
        p.ip.address = {static_cast<std::uint8_t>(port + 1), static_cast<std::uint8_t>(card.handle), 0, 10};
        p.speed = 200000;
      });
    }
  }
  for (const DemoLink& l : demoLinks()) {
    for (const auto& [end, far] : {std::pair{l.a, l.b}, std::pair{l.b, l.a}}) {
      link.edit(end.card->handle, end.port, [&](LinkPort& p) {
        p.cable_state = l.cabled ? 1 : 0;
        if (l.cabled) p.remote = remoteOf(host, far);
      });
    }
    if (l.disabled) link.edit(l.a.card->handle, l.a.port, [](LinkPort& p) { p.enabled = false; });
  }
  // The cage of PXU-B30 port 5 is empty (the card's QSFP-DD status agrees).
  for (const DemoCard& card : demo_scenario().cards) {
    if (card.kind == DemoKind::pxu_b30) link.edit(card.handle, 5, [](LinkPort& p) { p.optical.present = false; });
  }
}

// What a port's module shows: its temperature drifts over a minute; light comes in
// while the link is up, with the received power drifting too, and goes out with the
// link (loss of signal on every lane, the low alarm and warning of the received
// power); a disabled port's transmitter is dark.
void showModule(CmisImage& image, const DemoClock& clock, double phase, std::uint32_t port, bool transmits,
                bool receives) {
  using namespace cmis;
  image.signed_byte(kTemperature, static_cast<std::int8_t>(clock.level(38 + port % 4, 3, 60, phase)));
  const auto lanes = [&](std::size_t power_at, std::size_t flags_at, bool lit, double base) {
    for (std::size_t lane = 0; lane < 8; ++lane) {
      const double power = lit ? clock.level(base + 50 * lane, 150, 60, phase + 0.05 * lane) : 0;
      image.be16(power_at + 2 * lane, static_cast<std::uint16_t>(power));
    }
    const std::uint8_t dark = lit ? 0 : 0xFF;
    image.byte(flags_at + 1, dark).byte(flags_at + 3, dark);  // the low alarm and the low warning
  };
  lanes(kTxPower, kTxPowerFlags, transmits, 8200);
  lanes(kRxPower, kRxPowerFlags, receives, 6100);
  image.byte(kRxLos, receives ? 0 : 0xFF);
}

// Traffic on the links that are up, in bytes and 2 KiB packets: what one end writes
// the other reads. Each end corrects an error about once a second and replays or
// fails a CRC check now and then. A link that goes down, by the scenario or because
// a program disabled one of its ends, stops counting on both ends and its light goes
// out; counting goes on from there when it comes back up. The scenario's times count
// from the run's start, also in a process started after them: one started after the
// scenario's link went down finds its counters where they stopped.
void liveDemoLinks(Host& host, const DemoClock& clock) {
  struct Counted {
    double last = 0;            // demo seconds at the previous tick
    std::vector<double> lost;   // per link, the seconds of the scenario's up time its ends were disabled
    std::vector<bool> ever_up;  // per link, whether it has been up
  };
  static Counted* counted = new Counted;  // live functions run one at a time
  LinkModel& link = host.layer<LinkModel>();
  const std::vector<DemoLink> links = demoLinks();
  const DemoScenario& scenario = demo_scenario();
  counted->lost.resize(links.size());
  counted->ever_up.resize(links.size());
  const double last = std::min(counted->last, clock.seconds);
  counted->last = clock.seconds;
  // The seconds of the run until `at` that the scenario keeps link i up: a cabled
  // link all along, the scenario's link until it goes down.
  const auto scenario_up = [&](std::size_t i, double at) {
    if (!links[i].cabled) return 0.0;
    return i == 0 && scenario.link_down_after >= 0 ? std::min(at, scenario.link_down_after) : at;
  };
  std::map<std::pair<std::uint16_t, std::uint32_t>, bool> lit;  // the ports that receive light
  for (std::size_t i = 0; i < links.size(); ++i) {
    const DemoLink& l = links[i];
    const bool enabled = link.port(l.a.card->handle, l.a.port).enabled && link.port(l.b.card->handle, l.b.port).enabled;
    const bool up = l.cabled && enabled && !(i == 0 && scenario.link_down(clock));
    // What the scenario kept up since the previous tick counts unless an end was
    // disabled; the up time is the scenario's less that, so that each process of a
    // run that changed nothing counts the same.
    const double since_last = scenario_up(i, clock.seconds) - scenario_up(i, last);
    if (!enabled) counted->lost[i] += since_last;
    if (enabled && since_last > 0) counted->ever_up[i] = true;
    const DemoClock traffic{std::max(0.0, scenario_up(i, clock.seconds) - counted->lost[i])};
    // The bytes an end has sent: end a writes about 2.1 GB/s, end b about 3 GB/s.
    const auto sent = [&](const DemoEnd& end, bool from_a) {
      const double phase = 0.07 * end.port + 0.23 * end.card->handle + (from_a ? 0.4 : 0);
      return from_a ? traffic.accumulated(800'000'000ull * (end.port + 3), 2.1e9, 0.9e9, 31, phase)
                    : traffic.accumulated(1'000'000'000ull * (end.port + 3), 3.0e9, 1.2e9, 29, phase);
    };
    for (const auto& [end, far, from_a] : {std::tuple{l.a, l.b, true}, std::tuple{l.b, l.a, false}}) {
      const std::uint64_t read = sent(far, !from_a);
      const std::uint64_t write = sent(end, from_a);
      lit[{end.card->handle, end.port}] = up;
      link.edit(end.card->handle, end.port, [&](LinkPort& p) {
        p.state = up ? 1 : 0;
        p.serdes_state = up ? 1 : 0;
        // A link that has never been up has nothing to count.
        if (!counted->ever_up[i]) return;
        p.counters = {};
        p.counters[0] = read;
        p.counters[1] = read / 2048;
        p.counters[2] = write;
        p.counters[3] = write / 2048;
        p.counters[4] = traffic.counter(2, 1.0 / 600);       // replays
        p.counters[7] = traffic.counter(0, 1.0 / 900);       // CRC24 errors
        p.counters[9] = traffic.counter(5 + end.port, 1.0);  // corrected errors
      });
    }
  }
  for (const DemoCard& card : scenario.cards) {
    for (std::uint32_t port = 0; port < demo_ports(card.kind); ++port) {
      const bool receives = lit[{card.handle, port}];
      link.edit(card.handle, port, [&](LinkPort& p) {
        if (p.optical.present) {
          showModule(p.optical.image, clock, 0.19 * port + 0.31 * card.handle, port, p.enabled, receives);
        }
      });
    }
  }
}

const DemoRegistration kDemoLinks(populateDemoLinks, liveDemoLinks);

}  // namespace

}  // namespace qvsim
