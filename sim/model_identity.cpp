// The die count, BAR4 memory and compute capability of the simulated cards.
#include "model_identity.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "handle_store.h"
#include "model_attributes.h"

namespace qvsim {

// Holds what was set per driver handle and is shared by the model and its request handlers. A
// handle without an entry is answered from CardMakeUp's initial values.
struct IdentityState : HandleStore<CardMakeUp> {
  // The make-up of a handle of a card, or nothing for a handle of no card.
  std::optional<CardMakeUp> of(Cards& cards, std::uint16_t handle) {
    // This check has to come first: the lookup below gives defaults for an unknown handle, so a
    // handle of no card would get an answer instead of ENODEV.
    if (cards.serving(handle) == nullptr) return std::nullopt;
    return find_or_default(handle);
  }
};

IdentityModel::IdentityModel(Host& host) : host_(&host), state_(std::make_shared<IdentityState>()) {
  Cards cards(host);
  // The handlers capture this shared pointer rather than the model, so the state lives as long as
  // either of them needs it.
  std::shared_ptr<IdentityState> state = state_;
  AttributeModel& attributes = host.layer<AttributeModel>();
  attributes.on_get(kAttrBar4Memory, [state, cards](Request& req) mutable {
    const std::optional<CardMakeUp> make_up = state->of(cards, req.handle());
    if (!make_up) return Result::fail(ENODEV);
    Bytes payload = req.attribute_payload(sizeof(make_up->bar4));
    // Three u64 land at offsets 0, 8 and 16, filling the 24 bytes asked for above.
    for (std::size_t i = 0; i < make_up->bar4.size(); ++i) payload.put<std::uint64_t>(8 * i, make_up->bar4[i]);
    req.set_valid();
    // The returned length is that of the attribute frame, not of the payload.
    req.set_returned(kAttrFrameSize);
    return Result::ok();
  });
  attributes.on_get(kAttrComputeCapability, [state, cards](Request& req) mutable {
    const std::optional<CardMakeUp> make_up = state->of(cards, req.handle());
    if (!make_up) return Result::fail(ENODEV);
    Bytes payload = req.attribute_payload(8);
    payload.put<std::uint32_t>(0, make_up->capability_major);
    payload.put<std::uint32_t>(4, make_up->capability_minor);
    req.set_valid();
    req.set_returned(kAttrFrameSize);
    return Result::ok();
  });
  forget_left_handles(host, state_);
}

IdentityModel::~IdentityModel() = default;

IdentityModel& IdentityModel::dies(std::uint16_t handle, std::uint8_t count) {
  // The die count is not part of CardMakeUp; the frequency layer keeps it, since its reply carries
  // it.
  host_->layer<FrequencyModel>().dies(handle, count);
  return *this;
}

IdentityModel& IdentityModel::bar4(std::uint16_t handle, std::array<std::uint64_t, 3> values) {
  state_->with(handle, [values](CardMakeUp& m) { m.bar4 = values; });
  return *this;
}

IdentityModel& IdentityModel::compute_capability(std::uint16_t handle, std::uint32_t major, std::uint32_t minor) {
  state_->with(handle, [major, minor](CardMakeUp& m) {
    m.capability_major = major;
    m.capability_minor = minor;
  });
  return *this;
}

namespace {
// Asking for the layer is enough, as its constructor registers both attribute handlers.
const CardDefaultsRegistration kIdentityDefaults([](Host& host, std::size_t) { host.layer<IdentityModel>(); });

// The PXU-D30s are two-die cards with a larger BAR4 window.
const DemoRegistration kDemoIdentity([](Host& host) {
  for (const DemoCard& card : demo_scenario().cards) {
    if (card.kind != DemoKind::pxu_d30) continue;
    // The shifts give bytes: 512u << 20 is 536870912, or 512 MiB, at offset 0 with 448 MiB usable.
    // They are 32-bit, so 4096u << 20 would wrap to 0.
    host.layer<IdentityModel>()
        .dies(card.handle, 2)
        .bar4(card.handle, {512u << 20, 0, 448u << 20})
        .compute_capability(card.handle, 3, 1);
  }
});
}  // namespace

}  // namespace qvsim
