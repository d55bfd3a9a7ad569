// The device state, health, heartbeat, reset and codec turbo file of the simulated cards.
#include "model_health.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "model_attributes.h"

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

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

struct HealthState {
  mutable std::mutex mutex;
  std::map<std::uint16_t, HandleHealth> handles;

  // Checks the request and runs `serve` on the handle's health under the lock.
  template <class Serve>
  Result answer(Cards& cards, Request& req, Serve serve) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != kRecordSize) return Result::fail(EINVAL);
    Lock lock(mutex);
    const Result result = serve(handles[req.handle()]);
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
    {
      Lock lock(state->mutex);
      DeviceHealth& now = state->handles[req.handle()].now;
      payload.put<std::uint32_t>(0, now.heartbeat);
      ++now.heartbeat;
    }
    req.set_valid();
    req.set_returned(kAttrFrameSize);
    return Result::ok();
  });
}

HealthModel::~HealthModel() = default;

HealthModel& HealthModel::set(std::uint16_t handle, DeviceHealth now) {
  Lock lock(state_->mutex);
  state_->handles[handle].now = now;
  return *this;
}

HealthModel& HealthModel::after_reset(std::uint16_t handle, DeviceHealth fresh) {
  Lock lock(state_->mutex);
  state_->handles[handle].fresh = fresh;
  return *this;
}

HealthModel& HealthModel::reset_result(std::uint16_t handle, std::uint32_t result) {
  Lock lock(state_->mutex);
  state_->handles[handle].reset_result = result;
  return *this;
}

DeviceHealth HealthModel::health(std::uint16_t handle) const {
  Lock lock(state_->mutex);
  auto found = state_->handles.find(handle);
  return found == state_->handles.end() ? DeviceHealth{} : found->second.now;
}

std::size_t HealthModel::resets(std::uint16_t handle) const {
  Lock lock(state_->mutex);
  auto found = state_->handles.find(handle);
  return found == state_->handles.end() ? 0 : found->second.resets;
}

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
// Both demo cards run and beat; the second has codec turbo on.
const DemoRegistration kDemoHealth([](Host& host) {
  HealthModel& health = host.layer<HealthModel>();
  health.set(0, {.state = 0, .health_code = 0, .card_state = 0, .heartbeat = 5'120});
  health.set(1, {.state = 0, .health_code = 0, .card_state = 0, .heartbeat = 4'870});
  health.codec_turbo(0, false).codec_turbo(1, true);
});
}  // namespace

}  // namespace qvsim
