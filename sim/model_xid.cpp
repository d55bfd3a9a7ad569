// XID errors of the simulated cards.
#include "model_xid.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <utility>

#include "handle_store.h"
#include "model_attributes.h"
#include "model_events.h"

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Smallest payloads accepted. A get view has its mode at byte 4, a count at 8 and the list address
// at 16; a set view has its mode at 0, the all-kinds flag at 4 and the kind at 8.
constexpr std::size_t kGetViewSize = 24;
constexpr std::size_t kSetViewSize = 16;
constexpr std::size_t kListBytes = kXidKinds * sizeof(std::uint64_t);

// Read modes and set modes are separate numberings: 1 asks for the list in a get but sets the
// status to 1 in a set.
enum : std::uint32_t { kValue = 0, kList = 1, kClearedKinds = 2, kCounters = 3, kSupported = 4 };
enum : std::uint32_t { kClear = 0, kStatusOne = 1, kStatusZero = 2 };

// Settings of one driver handle, created with these defaults by the first request or setter that
// names it: status and supported flags 1, counters 0.
struct HandleXid {
  std::array<std::uint32_t, kXidKinds> status;
  std::array<std::uint64_t, kXidKinds> counters{};
  std::array<std::uint64_t, kXidKinds> supported;
  std::uint32_t value = 0;
  std::vector<std::uint64_t> list;
  std::optional<std::uint32_t> reported;
  // An empty list that was set differs from no list: it makes read mode 2 report nothing, even if
  // some status is 0.
  std::optional<std::vector<std::uint64_t>> cleared_list;
  bool served = true;
  HandleXid() {
    status.fill(1);
    supported.fill(1);
  }
};

// The list whose address the get view holds; the library owns it and gives its room.
Bytes listOf(const Bytes& view) {
  // The address is a pointer in this process, so writes land directly in the caller's buffer. The
  // room is taken as 32 * 8 = 256 bytes in each list mode.
  const auto address = view.get<std::uint64_t>(16);
  if (address == 0) return Bytes();
  return Bytes(reinterpret_cast<void*>(std::uintptr_t(address)), kListBytes);
}

}  // namespace

// One mutex guards both the settings and the request log, since request handlers and test calls
// reach them through the same shared state.
struct XidState {
  mutable std::mutex mutex;
  std::map<std::uint16_t, HandleXid> handles;
  std::vector<XidRequest> requests;

  void forget(std::uint16_t handle) {
    Lock lock(mutex);
    forget_handle(handle, handles);
  }

  Result get(Request& req) {
    Lock lock(mutex);
    Bytes view = req.attribute_payload(kGetViewSize);
    // A payload too short to read fails before it is logged, so it never shows up in requests().
    if (view.size() < kGetViewSize) return Result::fail(EFAULT);
    const std::uint32_t mode = view.get<std::uint32_t>(4);
    // Logged ahead of the served and mode checks, so unserved requests and unknown modes are
    // recorded too.
    keep_recent(req.host(), requests,
                XidRequest{false, req.handle(), req.version(), req.offered(), mode, view.get<std::uint32_t>(8), 0, 0});
    HandleXid& xid = handles[req.handle()];
    req.set_returned(req.offered());
    req.set_valid(xid.served);
    // An unserved handle still gets a successful result. Only the valid flag tells the caller, and
    // the view and list stay as sent.
    if (!xid.served) return Result::ok();
    Bytes list = listOf(view);
    switch (mode) {
      case kValue: view.put<std::uint32_t>(8, xid.value); return Result::ok();
      case kList: {
        // Only the writing is capped, not the count: 40 entries with no reported count set give 32
        // written and 40 reported.
        const std::size_t written = std::min(xid.list.size(), kXidKinds);
        for (std::size_t i = 0; i < written; ++i) list.put<std::uint64_t>(i * 8, xid.list[i]);
        view.put<std::uint32_t>(8, xid.reported.value_or(static_cast<std::uint32_t>(xid.list.size())));
        return Result::ok();
      }
      case kClearedKinds: {
        // Serves as both the write position and the reported count. With status 0 for kinds 3 and
        // 9, it puts 3 at byte 0 and 9 at byte 8, and reports 2.
        std::size_t at = 0;
        if (xid.cleared_list) {
          for (std::uint64_t entry : *xid.cleared_list) {
            // Entries past the 32nd are dropped and not counted, unlike in read mode 1.
            if (at < kXidKinds) list.put<std::uint64_t>(8 * at++, entry);
          }
        } else {
          for (std::size_t kind = 0; kind < kXidKinds; ++kind) {
            if (xid.status[kind] == 0) list.put<std::uint64_t>(8 * at++, kind);
          }
        }
        view.put<std::uint32_t>(8, static_cast<std::uint32_t>(at));
        return Result::ok();
      }
      case kCounters:
      case kSupported: {
        // Here the position in the list is the kind itself, all 32 are written and the count field
        // is left alone.
        const auto& values = mode == kCounters ? xid.counters : xid.supported;
        for (std::size_t kind = 0; kind < kXidKinds; ++kind) list.put<std::uint64_t>(8 * kind, values[kind]);
        return Result::ok();
      }
      default: return Result::fail(EINVAL);
    }
  }

  Result set(Request& req) {
    Lock lock(mutex);
    Bytes view = req.attribute_payload(kSetViewSize);
    if (view.size() < kSetViewSize) return Result::fail(EFAULT);
    const std::uint32_t mode = view.get<std::uint32_t>(0);
    const std::uint32_t all = view.get<std::uint32_t>(4);
    const std::uint64_t kind = view.get<std::uint64_t>(8);
    keep_recent(req.host(), requests, XidRequest{true, req.handle(), req.version(), req.offered(), mode, 0, all, kind});
    HandleXid& xid = handles[req.handle()];
    req.set_returned(req.offered());
    req.set_valid(xid.served);
    if (!xid.served) return Result::ok();
    // Checked before anything changes, so a refused set alters no kind. The kind index matters
    // only when the all flag is 0: index 40 is refused then, but ignored with the flag set. The
    // mode test relies on kStatusZero being the highest set mode.
    if (mode > kStatusZero || (all == 0 && kind >= kXidKinds)) return Result::fail(EINVAL);
    for (std::size_t k = 0; k < kXidKinds; ++k) {
      if (all == 0 && k != kind) continue;
      // Clearing a counter leaves the status as it is, and the status modes leave the counters.
      if (mode == kClear) xid.counters[k] = 0;
      if (mode == kStatusOne) xid.status[k] = 1;
      if (mode == kStatusZero) xid.status[k] = 0;
    }
    return Result::ok();
  }
};

XidModel::XidModel(Host& host) : state_(std::make_shared<XidState>()) {
  // The handlers hold the shared state rather than the model, so it stays alive for as long as
  // they do.
  std::shared_ptr<XidState> state = state_;
  host.layer<AttributeModel>()
      .on_get(kXidAttribute, [state](Request& req) { return state->get(req); })
      .on_set(kXidAttribute, [state](Request& req) { return state->set(req); });
  forget_left_handles(host, state_);
}

XidModel::~XidModel() = default;

XidModel& XidModel::status(std::uint16_t handle, std::size_t kind, std::uint32_t value) {
  Lock lock(state_->mutex);
  // A kind of 32 or more throws std::out_of_range. Read mode 2 tests for 0 alone, so any other
  // value counts as not cleared.
  state_->handles[handle].status.at(kind) = value;
  return *this;
}

XidModel& XidModel::counter(std::uint16_t handle, std::size_t kind, std::uint64_t value) {
  Lock lock(state_->mutex);
  state_->handles[handle].counters.at(kind) = value;
  return *this;
}

XidModel& XidModel::supported(std::uint16_t handle, std::size_t kind, bool value) {
  Lock lock(state_->mutex);
  state_->handles[handle].supported.at(kind) = value ? 1 : 0;
  return *this;
}

XidModel& XidModel::value(std::uint16_t handle, std::uint32_t value) {
  Lock lock(state_->mutex);
  state_->handles[handle].value = value;
  return *this;
}

XidModel& XidModel::list(std::uint16_t handle, std::vector<std::uint64_t> entries,
                         std::optional<std::uint32_t> reported) {
  Lock lock(state_->mutex);
  HandleXid& xid = state_->handles[handle];
  xid.list = std::move(entries);
  // Replaced on each call, so leaving the argument out drops a count set earlier.
  xid.reported = reported;
  return *this;
}

XidModel& XidModel::cleared_list(std::uint16_t handle, std::vector<std::uint64_t> entries) {
  Lock lock(state_->mutex);
  // From here on, read mode 2 ignores the status flags of this handle, and later status changes do
  // not show in it.
  state_->handles[handle].cleared_list = std::move(entries);
  return *this;
}

XidModel& XidModel::served(std::uint16_t handle, bool served) {
  Lock lock(state_->mutex);
  state_->handles[handle].served = served;
  return *this;
}

std::uint32_t XidModel::status_of(std::uint16_t handle, std::size_t kind) const {
  Lock lock(state_->mutex);
  auto found = state_->handles.find(handle);
  // A handle without settings answers the default without creating an entry, and its kind is then
  // not range-checked.
  return found == state_->handles.end() ? 1 : found->second.status.at(kind);
}

std::uint64_t XidModel::counter_of(std::uint16_t handle, std::size_t kind) const {
  Lock lock(state_->mutex);
  auto found = state_->handles.find(handle);
  return found == state_->handles.end() ? 0 : found->second.counters.at(kind);
}

std::vector<XidRequest> XidModel::requests() const {
  Lock lock(state_->mutex);
  return state_->requests;
}

void XidModel::clear_requests() {
  Lock lock(state_->mutex);
  state_->requests.clear();
}

namespace {
// Every card's driver serves the XID attribute.
const CardDefaultsRegistration kXidDefaults([](Host& host, std::size_t) { host.layer<XidModel>(); });

constexpr std::size_t kHeartbeatKind = 12;  // the XID kind of a heartbeat error

// The heartbeat errors of the card of the scenario that fails its health check: one
// every ten seconds.
std::uint64_t demoHeartbeatErrors(const DemoClock& clock) { return clock.counter(1, 0.1); }

// The demo cards have seen a few errors: ECC on the PXU-B30s, over-temperature on the
// PXU-D30s, one of whose kinds is cleared. Only the card of the scenario that fails
// its health check raises XID error events: each program that registers for them is
// told of its standing heartbeat error (the event's data is the kind, its auxiliary
// data the count), and every new error is an event on each registration.
void liveDemoXid(Host& host, const DemoClock& clock) {
  // Error count seen by the previous run, kept across calls so that a run raises only the
  // difference.
  static std::uint64_t* raised = new std::uint64_t(0);  // live functions run one at a time
  const int failing = demo_scenario().unhealthy;
  if (failing < 0) return;
  const auto handle = static_cast<std::uint16_t>(failing);
  const std::uint64_t errors = demoHeartbeatErrors(clock);
  // Overwrites the counter from the clock, so a clear requested by a program lasts only until the
  // next run.
  host.layer<XidModel>().counter(handle, kHeartbeatKind, errors);
  EventModel& events = host.layer<EventModel>();
  events.standing(handle, kHeartbeatKind, errors);
  // While the previous count is 0, errors are only left standing and raise no event. Going from 4
  // to 6 afterwards raises 2.
  if (*raised != 0 && errors > *raised) events.raise(handle, errors - *raised, kHeartbeatKind, errors);
  *raised = errors;
}

void populateDemoXid(Host& host) {
  XidModel& xid = host.layer<XidModel>();
  for (const DemoCard& card : demo_scenario().cards) {
    // The counter, value and list are set separately because no read mode derives one from
    // another; they must be kept in step by hand.
    if (card.kind == DemoKind::pxu_b30) xid.counter(card.handle, 3, 2).value(card.handle, 1).list(card.handle, {3});
    if (card.kind == DemoKind::pxu_d30) {
      // Status 0 for kind 9 is what makes read mode 2 list it.
      xid.counter(card.handle, 9, 1).status(card.handle, 9, 0).value(card.handle, 1).list(card.handle, {9});
    }
  }
  // Run once with a default clock, so a failing card has its counter and standing event as soon as
  // the demo is populated.
  liveDemoXid(host, DemoClock{});
}

const DemoRegistration kDemoXid(populateDemoXid, liveDemoXid);
}  // namespace

}  // namespace qvsim
