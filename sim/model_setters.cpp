// The power limit, clock, compute mode and peak values of the simulated cards.
#include "model_setters.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "handle_store.h"
#include "model_attributes.h"
#include "model_power.h"

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

// The peak-performance payload: u64 count, u64 address of the values.
constexpr std::size_t kPeakCount = 0;
constexpr std::size_t kPeakValues = 8;
// More than any record asks for: a count beyond it is the library's fault.
constexpr std::uint64_t kPeakRoom = 64;

}  // namespace

// An entry made for the sake of one setting leaves the others at these defaults, so zero or an
// empty list also stands for "not set".
struct HandleSettings {
  PowerLimitSet power;
  // Goes back at offset 28 of the power-limit record. A request reads it and does not change it.
  std::uint16_t reply = 0;
  std::uint32_t compute_mode = 0;
  std::vector<std::uint64_t> peak;
};

// The request handlers and the SetterModel methods share this state. The mutex guards the handles
// map and both request lists, and the handlers release it before they call another layer or write
// to the request.
struct SetterState : HandleStore<HandleSettings> {
  std::vector<PowerLimitSent> power_requests;
  std::vector<FrequencySent> frequency_requests;

  Result power_limit(Cards& cards, PowerModel& power, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    // The length must match exactly before any field is read, since the fields below reach up to
    // the end of the 32-byte record.
    if (req.offered() != request_size(kSetPowerLimit)) return Result::fail(EINVAL);
    const PowerLimitSent sent{req.version(),
                              req.handle(),
                              req.get<std::uint32_t>(16),
                              req.get<std::uint32_t>(20),
                              req.get<std::uint32_t>(24),
                              req.get<std::uint16_t>(30)};
    std::uint16_t reply = 0;
    {
      Lock lock(mutex);
      // Recorded before op is checked, so a request with op 2 fails with EINVAL and still shows in
      // power_limit_requests(). One for an unknown handle or of a wrong length leaves no record.
      keep_recent(req.host(), power_requests, sent);
      if (sent.op > 1) return Result::fail(EINVAL);
      if (const HandleSettings* known = find_for(sent.handle)) reply = known->reply;
      // Replaces limit, option and second limit together. A query (op 0) skips this and only gets
      // the reply value.
      if (sent.op == 1) handles[sent.handle].power = {sent.limit, sent.option, sent.second_limit};
    }
    // Called after the lock is released. Only the low 16 bits are passed on, while the kept
    // setting holds all 32: a limit of 65836 is passed as 300.
    if (sent.op == 1) power.limit(sent.handle, static_cast<std::uint16_t>(sent.limit));
    req.put<std::uint16_t>(28, reply);
    req.set_returned(req.offered());
    return Result::ok();
  }

  Result frequency(Cards& cards, FrequencyModel& clocks, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    const FrequencySent sent{req.version(), req.offered(), req.handle(), req.get<std::uint32_t>(16),
                             req.get<std::uint32_t>(20)};
    {
      Lock lock(mutex);
      // Recorded with its offered length before that length is checked, so a refused area can
      // still be seen in frequency_requests().
      keep_recent(req.host(), frequency_requests, sent);
    }
    if (sent.offered != kSetFrequencyArea) return Result::fail(EINVAL);
    // The clock is handed on and not kept here; the flag goes no further than the recorded
    // request.
    clocks.ipu_freq(sent.handle, sent.freq);
    req.set_returned(sent.offered);
    return Result::ok();
  }

  Result get_mode(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    std::uint32_t mode = 0;
    {
      Lock lock(mutex);
      if (auto found = handles.find(req.handle()); found != handles.end()) mode = found->second.compute_mode;
    }
    req.attribute_payload(sizeof(mode)).put<std::uint32_t>(0, mode);
    req.set_valid();
    req.set_returned(kAttrFrameSize);
    return Result::ok();
  }

  Result set_mode(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    // No range is imposed: the number is kept as it came.
    const std::uint32_t mode = req.attribute_payload(sizeof(std::uint32_t)).get<std::uint32_t>(0);
    {
      Lock lock(mutex);
      handles[req.handle()].compute_mode = mode;
    }
    req.set_valid();
    req.set_returned(kAttrFrameSize);
    return Result::ok();
  }

  Result peak(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    const Bytes payload = req.attribute_payload(16);
    const std::uint64_t asked = payload.get<std::uint64_t>(kPeakCount);
    const std::uint64_t address = payload.get<std::uint64_t>(kPeakValues);
    // A count of 0 may come with a null address, as nothing is written then. The upper bound also
    // keeps the byte size computed below at 512 or less.
    if (asked > kPeakRoom || (asked != 0 && address == 0)) return Result::fail(EINVAL);
    std::vector<std::uint64_t> values;
    {
      Lock lock(mutex);
      // Copied under the lock, so that the caller's memory is written without holding it.
      if (const HandleSettings* known = find_for(req.handle())) values = known->peak;
    }
    // With 11 values kept, a count of 3 writes the first 3. With 3 kept, a count of 11 writes 3,
    // leaves the other 8 slots untouched and does not correct the count in the payload.
    const std::size_t written = std::min<std::size_t>(asked, values.size());
    Bytes out(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), asked * sizeof(std::uint64_t));
    for (std::size_t i = 0; i < written; ++i) out.put<std::uint64_t>(i * sizeof(std::uint64_t), values[i]);
    req.set_valid();
    req.set_returned(kAttrFrameSize);
    return Result::ok();
  }
};

// Each handler captures its own copy of Cards, and is mutable because the state's methods take it
// by non-const reference. The power and clock layers are captured as plain pointers, so they must
// live as long as the handlers.
SetterModel::SetterModel(Host& host) : state_(std::make_shared<SetterState>()) {
  Cards cards(host);
  PowerModel* power = &host.layer<PowerModel>();
  FrequencyModel* clocks = &host.layer<FrequencyModel>();
  // The handlers share ownership of the state and do not refer to this model, so the state lasts
  // as long as any of them.
  std::shared_ptr<SetterState> state = state_;
  host.on_request(kControlNode, kSetPowerLimit,
                  [state, cards, power](Request& req) mutable { return state->power_limit(cards, *power, req); });
  host.on_request(kControlNode, kSetFrequency,
                  [state, cards, clocks](Request& req) mutable { return state->frequency(cards, *clocks, req); });
  AttributeModel& attributes = host.layer<AttributeModel>();
  attributes.on_get(kAttrComputeMode, [state, cards](Request& req) mutable { return state->get_mode(cards, req); });
  attributes.on_set(kAttrComputeMode, [state, cards](Request& req) mutable { return state->set_mode(cards, req); });
  attributes.on_get(kAttrMaxPerformance, [state, cards](Request& req) mutable { return state->peak(cards, req); });
  forget_left_handles(host, state_);
}

SetterModel::~SetterModel() = default;

SetterModel& SetterModel::power_limit_reply(std::uint16_t handle, std::uint16_t reply) {
  state_->set(handle, &HandleSettings::reply, reply);
  return *this;
}

// Gives the limit as the request sent it, before the cut to 16 bits, and not the reply value.
PowerLimitSet SetterModel::power_limit_of(std::uint16_t handle) const {
  return state_->get(handle, &HandleSettings::power);
}

// The copy is complete before the lock is released, so later requests do not change what the
// caller holds.
std::vector<PowerLimitSent> SetterModel::power_limit_requests() const {
  Lock lock(state_->mutex);
  return state_->power_requests;
}

std::vector<FrequencySent> SetterModel::frequency_requests() const {
  Lock lock(state_->mutex);
  return state_->frequency_requests;
}

// One lock covers both lists, so no request is recorded between the two clears. The settings
// themselves stay.
void SetterModel::clear_requests() {
  Lock lock(state_->mutex);
  state_->power_requests.clear();
  state_->frequency_requests.clear();
}

// Writes the same field as an attribute set, so whichever comes last wins.
SetterModel& SetterModel::compute_mode(std::uint16_t handle, std::uint32_t mode) {
  state_->set(handle, &HandleSettings::compute_mode, mode);
  return *this;
}

std::uint32_t SetterModel::compute_mode_of(std::uint16_t handle) const {
  return state_->get(handle, &HandleSettings::compute_mode);
}

// Replaces the whole list. With an empty one, a read still succeeds and writes no values.
SetterModel& SetterModel::peak(std::uint16_t handle, std::vector<std::uint64_t> values) {
  state_->set(handle, &HandleSettings::peak, std::move(values));
  return *this;
}

namespace {

// The returned layer is dropped: the call is made for the constructor, which installs the request
// handlers.
const CardDefaultsRegistration kSetterDefaults([](Host& host, std::size_t) { host.layer<SetterModel>(); });

// The demo cards: peak values per data type, twice as many on the two-die PXU-D30s,
// which also run compute mode 1.
const DemoRegistration kDemoSetters([](Host& host) {
  SetterModel& setters = host.layer<SetterModel>();
  for (const DemoCard& card : demo_scenario().cards) {
    if (card.kind == DemoKind::pxu_d30) {
      setters.peak(card.handle, {4096, 2048, 1024, 1024, 1024, 256, 512, 512, 256, 1024, 512})
          .compute_mode(card.handle, 1);
    } else {
      // Each value is half of the one at the same place in the PXU-D30 list. The compute mode is
      // not set here and keeps its default of 0.
      setters.peak(card.handle, {2048, 1024, 512, 512, 512, 128, 256, 256, 128, 512, 256});
    }
  }
});

}  // namespace

}  // namespace qvsim
