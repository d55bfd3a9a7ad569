// The device state, health, heartbeat, reset and codec turbo file of the simulated cards.
#include "model_health.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>

#include "handle_store.h"
#include "model_attributes.h"

namespace qvsim {

namespace {

constexpr std::uint16_t kResetVersion = 6;
constexpr std::uint32_t kRecordSize = 20;
constexpr std::size_t kHeartbeatPayload = 4;

}  // namespace

// A heartbeat that follows the steady clock: `from` at `since`, then `per_second`.
struct ClockBeat {
  std::chrono::steady_clock::time_point since;
  std::uint32_t from = 0;
  double per_second = 0;

  std::uint32_t count() const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    return from + static_cast<std::uint32_t>(per_second * seconds);
  }
};

struct HandleHealth {
  DeviceHealth now;
  DeviceHealth fresh;
  std::uint32_t reset_result = 0;
  std::size_t resets = 0;
  std::optional<ClockBeat> clock;

  // The heartbeat a read answers; a read of a heartbeat without a clock adds one.
  std::uint32_t beat() {
    if (clock) return clock->count();
    return now.heartbeat++;
  }
  void restart(std::uint32_t heartbeat) {
    now.heartbeat = heartbeat;
    if (clock) *clock = {std::chrono::steady_clock::now(), heartbeat, clock->per_second};
  }
  DeviceHealth reported() const {
    DeviceHealth health = now;
    if (clock) health.heartbeat = clock->count();
    return health;
  }
};

struct HealthState : HandleStore<HandleHealth> {
  // The handle's heartbeat; an instance handle without a clock of its own beats with
  // a device whose heartbeat follows the clock.
  std::uint32_t heartbeat(std::uint16_t handle) {
    std::lock_guard lock(mutex);
    HandleHealth& own = handles[handle];
    if (!own.clock) {
      if (auto device = handles.find(handle & 0xFF); device != handles.end() && device->second.clock) {
        return device->second.beat();
      }
    }
    return own.beat();
  }

  // Checks the request and runs `serve` on the handle's health under the lock.
  template <class Serve>
  Result answer(Cards& cards, Request& req, Serve serve) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != kRecordSize) return Result::fail(EINVAL);
    const Result result = with(req.handle(), serve);
    if (!result.failed()) req.set_returned(kRecordSize);
    return result;
  }
};

HealthModel::HealthModel(Host& host) : host_(&host), state_(std::make_shared<HealthState>()) {
  Cards cards(host);
  std::shared_ptr<HealthState> state = state_;
  host.on_request(kControlNode, kGetDeviceState, [state, cards](Request& req) mutable {
    return state->answer(cards, req, [&req](HandleHealth& h) {
      req.put<std::uint32_t>(kDeviceStateField, h.now.state);
      return Result::ok();
    });
  });
  host.on_request(kControlNode, kGetHealthState, [state, cards](Request& req) mutable {
    return state->answer(cards, req, [&req](HandleHealth& h) {
      req.put<std::uint8_t>(kHealthCodeField, h.now.health_code);
      req.put<std::uint8_t>(kCardStateField, h.now.card_state);
      return Result::ok();
    });
  });
  host.on_request(kControlNode, kResetDevice, [state, cards](Request& req) mutable {
    return state->answer(cards, req, [&req](HandleHealth& h) {
      if (req.version() != kResetVersion) return Result::fail(EINVAL);
      h.now = h.fresh;
      h.restart(h.fresh.heartbeat);
      ++h.resets;
      req.put<std::uint32_t>(kResetResultField, h.reset_result);
      return Result::ok();
    });
  });
  host.layer<AttributeModel>().on_get(kAttrHeartbeat, [state, cards](Request& req) mutable {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    Bytes payload = req.attribute_payload(kHeartbeatPayload);
    if (payload.size() < kHeartbeatPayload) return Result::fail(EFAULT);
    payload.put<std::uint32_t>(0, state->heartbeat(req.handle()));
    req.set_valid();
    req.set_returned(kAttrFrameSize);
    return Result::ok();
  });
  forget_left_handles(host, state_);
}

HealthModel::~HealthModel() = default;

HealthModel& HealthModel::set(std::uint16_t handle, DeviceHealth now) {
  state_->with(handle, [&now](HandleHealth& h) {
    h.now = now;
    h.restart(now.heartbeat);
  });
  return *this;
}

HealthModel& HealthModel::after_reset(std::uint16_t handle, DeviceHealth fresh) {
  state_->set(handle, &HandleHealth::fresh, fresh);
  return *this;
}

HealthModel& HealthModel::reset_result(std::uint16_t handle, std::uint32_t result) {
  state_->set(handle, &HandleHealth::reset_result, result);
  return *this;
}

HealthModel& HealthModel::beat_with_clock(std::uint16_t handle, double per_second,
                                          std::chrono::duration<double> since) {
  const auto began =
      std::chrono::steady_clock::now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(since);
  state_->with(handle, [per_second, began](HandleHealth& h) {
    h.clock = ClockBeat{began, h.now.heartbeat, per_second};
  });
  return *this;
}

DeviceHealth HealthModel::health(std::uint16_t handle) const { return state_->find_or_default(handle).reported(); }

std::size_t HealthModel::resets(std::uint16_t handle) const { return state_->get(handle, &HandleHealth::resets); }

std::string HealthModel::codec_turbo_line(bool enabled) {
  return std::string("CODEC Turbo : ") + (enabled ? "ENABLE" : "DISABLE") + "\n";
}

std::string HealthModel::codec_turbo_file(std::size_t index) const {
  return Cards(*host_).proc_file(index, "codec_turbo");
}

HealthModel& HealthModel::codec_turbo(std::size_t index, bool enabled) {
  return codec_turbo_text(index, codec_turbo_line(enabled));
}

HealthModel& HealthModel::codec_turbo_text(std::size_t index, std::string_view contents) {
  host_->file(codec_turbo_file(index), contents);
  return *this;
}

namespace {
// Every card is in state 0, healthy and beating. The codec turbo file stays absent
// (a driver without it is the common case); the demo host writes it.
const CardDefaultsRegistration kHealthDefaults([](Host& host, std::size_t) { host.layer<HealthModel>(); });
}  // namespace

namespace {
// The demo cards run and beat once a second, whatever the rate of reads, since the
// run began: every process of a run reads the same count at the same time. The
// PXU-D30s have codec turbo on. The card of the scenario that fails its health check
// reports a health code and a card state other than 0, a reset does not mend it, and
// its heartbeat has stopped. A reset starts the heartbeat of a healthy card again
// from 0.
void populateDemoHealth(Host& host) {
  HealthModel& health = host.layer<HealthModel>();
  const DemoScenario& scenario = demo_scenario();
  const std::chrono::duration<double> run(demo_clock().seconds);
  for (const DemoCard& card : scenario.cards) {
    health.codec_turbo(card.handle, card.kind == DemoKind::pxu_d30);
    const bool failing = card.handle == scenario.unhealthy;
    if (failing) {
      const DeviceHealth failed{.state = 1, .health_code = 2, .card_state = 1, .heartbeat = 5'000};
      health.set(card.handle, failed).after_reset(card.handle, failed);
    } else {
      health.set(card.handle, {.heartbeat = 5'120 - 250u * (card.handle % 16u)});
    }
    health.beat_with_clock(card.handle, failing ? 0 : 1, run);
  }
}

const DemoRegistration kDemoHealth(populateDemoHealth);
}  // namespace

}  // namespace qvsim
