// The device state, health, heartbeat, reset and codec turbo file of the simulated cards.
#include "model_health.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "handle_store.h"
#include "model_attributes.h"

namespace qvsim {

namespace {

constexpr std::uint16_t kResetVersion = 6;
constexpr std::uint32_t kRecordSize = 20;
constexpr std::size_t kHeartbeatPayload = 4;

}  // namespace

struct HandleHealth {
  DeviceHealth now;
  DeviceHealth fresh;
  std::uint32_t reset_result = 0;
  std::size_t resets = 0;
};

struct HealthState : HandleStore<HandleHealth> {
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
      ++h.resets;
      req.put<std::uint32_t>(kResetResultField, h.reset_result);
      return Result::ok();
    });
  });
  host.layer<AttributeModel>().on_get(kAttrHeartbeat, [state, cards](Request& req) mutable {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    Bytes payload = req.attribute_payload(kHeartbeatPayload);
    if (payload.size() < kHeartbeatPayload) return Result::fail(EFAULT);
    state->with(req.handle(), [&payload](HandleHealth& h) {
      payload.put<std::uint32_t>(0, h.now.heartbeat);
      ++h.now.heartbeat;
    });
    req.set_valid();
    req.set_returned(kAttrFrameSize);
    return Result::ok();
  });
}

HealthModel::~HealthModel() = default;

HealthModel& HealthModel::set(std::uint16_t handle, DeviceHealth now) {
  state_->set(handle, &HandleHealth::now, now);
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

DeviceHealth HealthModel::health(std::uint16_t handle) const { return state_->get(handle, &HandleHealth::now); }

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
// The demo cards run and beat once a second; the PXU-D30s have codec turbo on. The
// card of the scenario that fails its health check reports a health code and a card
// state other than 0 and its heartbeat has stopped.
// A reset starts the heartbeat again from 0.
struct DemoBeat {
  std::size_t resets = 0;
  double since = 0;  // demo seconds at the last reset seen
};

void liveDemoHealth(Host& host, const DemoClock& clock) {
  static std::map<std::uint16_t, DemoBeat>* beats =
      new std::map<std::uint16_t, DemoBeat>;  // live functions run one at a time
  HealthModel& health = host.layer<HealthModel>();
  const DemoScenario& scenario = demo_scenario();
  for (const DemoCard& card : scenario.cards) {
    const bool failing = card.handle == scenario.unhealthy;
    DemoBeat& beat = (*beats)[card.handle];
    if (const std::size_t resets = health.resets(card.handle); resets != beat.resets) {
      beat = {resets, clock.seconds};
    }
    const std::uint64_t first = beat.resets == 0 ? 5'120 - 250u * card.handle : 0;
    DeviceHealth now = health.health(card.handle);
    now.state = failing ? 1 : 0;
    now.health_code = failing ? 2 : 0;
    now.card_state = failing ? 1 : 0;
    now.heartbeat =
        failing ? 5'000u : static_cast<std::uint32_t>(DemoClock{clock.seconds - beat.since}.counter(first, 1));
    health.set(card.handle, now);
  }
}

void populateDemoHealth(Host& host) {
  HealthModel& health = host.layer<HealthModel>();
  for (const DemoCard& card : demo_scenario().cards) health.codec_turbo(card.handle, card.kind == DemoKind::pxu_d30);
  liveDemoHealth(host, DemoClock{});
}

const DemoRegistration kDemoHealth(populateDemoHealth, liveDemoHealth);
}  // namespace

}  // namespace qvsim
