// The PCIe link and counters of the simulated cards.
#include "model_pcie.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "handle_store.h"
#include "read_mostly.h"

namespace qvsim {

namespace {

constexpr std::size_t kMaxSpeedField = 68;
constexpr std::size_t kMaxWidthField = 72;

PcieCounters plus(const PcieCounters& a, const PcieCounters& b) {
  return {a.read + b.read,
          a.write + b.write,
          a.replays + b.replays,
          a.total_read + b.total_read,
          a.total_write + b.total_write,
          a.timestamp + b.timestamp};
}

}  // namespace

// The counters of a handle and what each sample adds to them; every sample changes them.
struct HandleCounters {
  PcieCounters counters;
  PcieCounters traffic;
};

struct PcieState : HandleStore<HandleCounters> {
  ReadMostly<std::map<std::uint16_t, PcieLink>> links;

  // Each change of the links keeps a copy, so only a handle they hold changes them.
  void forget(std::uint16_t handle) {
    HandleStore::forget(handle);
    if (links.read().contains(handle)) links.change([handle](auto& given) { given.erase(handle); });
  }

  Result link(Cards& cards, Request& req) {
    const Card* card = cards.serving(req.handle());
    if (card == nullptr) return Result::fail(ENODEV);
    if (req.offered() != request_size(kGetPcieLink)) return Result::fail(EINVAL);
    PcieLink now{card->field_u32(kMaxSpeedField), card->field_u32(kMaxWidthField)};
    const auto& given = links.read();
    if (auto found = given.find(req.handle()); found != given.end()) now = found->second;
    req.put<std::uint32_t>(kLinkSpeed, now.speed);
    req.put<std::uint32_t>(kLinkWidth, now.width);
    req.set_returned(req.offered());
    return Result::ok();
  }

  Result sample(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != request_size(kGetPcieCounters)) return Result::fail(EINVAL);
    const PcieCounters now = with(req.handle(), [](HandleCounters& h) {
      const PcieCounters before = h.counters;
      h.counters = plus(h.counters, h.traffic);
      return before;
    });
    req.put<std::uint64_t>(kCountersRead, now.read);
    req.put<std::uint64_t>(kCountersWrite, now.write);
    req.put<std::uint64_t>(kCountersReplays, now.replays);
    req.put<std::uint64_t>(kCountersTotalRead, now.total_read);
    req.put<std::uint64_t>(kCountersTotalWrite, now.total_write);
    req.put<std::uint64_t>(kCountersTimestamp, now.timestamp);
    req.set_returned(req.offered());
    return Result::ok();
  }
};

PcieModel::PcieModel(Host& host) : state_(std::make_shared<PcieState>()) {
  serve_requests(host, state_, {{kGetPcieLink, &PcieState::link}, {kGetPcieCounters, &PcieState::sample}});
  forget_left_handles(host, state_);
}

PcieModel::~PcieModel() = default;

PcieModel& PcieModel::link(std::uint16_t handle, PcieLink now) {
  state_->links.change([&](auto& links) { links[handle] = now; });
  return *this;
}

PcieModel& PcieModel::counters(std::uint16_t handle, PcieCounters values) {
  state_->set(handle, &HandleCounters::counters, values);
  return *this;
}

PcieModel& PcieModel::traffic(std::uint16_t handle, PcieCounters per_sample) {
  state_->set(handle, &HandleCounters::traffic, per_sample);
  return *this;
}

PcieCounters PcieModel::counters_of(std::uint16_t handle) const {
  return state_->get(handle, &HandleCounters::counters);
}

namespace {
// Every card runs at its maximum link with its counters at 0.
const CardDefaultsRegistration kPcieDefaults([](Host& host, std::size_t) { host.layer<PcieModel>(); });
}  // namespace

namespace {
// The demo cards move data at their full link, the PXU-D30 trained down to Gen3 x8
// and replays a packet now and then. `pcieRead` and `pcieWrite` are the rates of the
// moment (KB/s), the totals (KB) grow at those rates, the timestamp is in
// microseconds.
void liveDemoPcie(Host& host, const DemoClock& clock) {
  PcieModel& pcie = host.layer<PcieModel>();
  for (const DemoCard& card : demo_scenario().cards) {
    const double load = clock.load(card.handle);
    const double read = 2'400'000 * load, write = 1'300'000 * load;
    const double phase = 0.31 * card.handle;
    pcie.counters(card.handle,
                  {.read = static_cast<std::uint64_t>(clock.level(read, read / 10, 5, phase)),
                   .write = static_cast<std::uint64_t>(clock.level(write, write / 10, 5, phase + 0.5)),
                   .replays = card.kind == DemoKind::pxu_d30 ? clock.counter(3, 1.0 / 120) : 0,
                   // The load's own curve (DemoClock::load), so totals grow at the rates.
                   .total_read = clock.accumulated(48'000'000 + 7'000'000ull * card.handle, 2'400'000 * 0.55,
                                                   2'400'000 * 0.3, 47, 0.19 * card.handle),
                   .total_write = clock.accumulated(31'000'000 + 5'000'000ull * card.handle, 1'300'000 * 0.55,
                                                    1'300'000 * 0.3, 47, 0.19 * card.handle),
                   .timestamp = clock.counter(86'400'000'000ull, 1e6)});
  }
}

const DemoRegistration kDemoPcie(
    [](Host& host) {
      for (const DemoCard& card : demo_scenario().cards) {
        if (card.kind == DemoKind::pxu_d30) host.layer<PcieModel>().link(card.handle, {.speed = 3, .width = 8});
      }
    },
    liveDemoPcie);
}  // namespace

}  // namespace qvsim
