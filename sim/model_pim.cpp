// The PIM mode and mask of the simulated cards.
#include "model_pim.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include "handle_store.h"
#include "model_partition.h"

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

enum : std::uint32_t { kRead = 1, kSet = 2 };

}  // namespace

struct HandlePim {
  std::uint32_t mode = 0;
  bool unhandled = false;
  PimMask mask{};
};

struct PimState {
  mutable std::mutex mutex;
  std::map<std::uint16_t, HandlePim> handles;

  void forget(std::uint16_t handle) {
    Lock lock(mutex);
    forget_handle(handle, handles);
  }

  Result mode(Cards& cards, Request& req) {
    const Card* card = cards.serving(req.handle());
    if (card == nullptr) return Result::fail(ENODEV);
    if (req.offered() != request_size(kCtrlPimMode)) return Result::fail(EINVAL);
    const auto operation = req.get<std::uint32_t>(kPimOperation);
    if (operation != kRead && operation != kSet) return Result::fail(EINVAL);
    Lock lock(mutex);
    HandlePim& pim = handles[req.handle()];
    req.set_returned(req.offered());
    // A card without PIM is not served the request: its mode is none to keep.
    if (pim.unhandled || !has_pim(card->card_type())) return Result::ok();
    if (operation == kSet) {
      const auto asked = req.get<std::uint32_t>(kPimMode);
      // The switch of instance partitioning stays while PI instances live on the card.
      const std::optional<std::size_t> index = cards.index_of(req.handle());
      if (asked != pim.mode && index && cards.holds(*index, InstanceKind::pi))
        return Result::fail(refusal_errno(Partitioning::pi, Refusal::mode_in_use));
      pim.mode = asked;
    } else {
      req.put<std::uint32_t>(kPimMode, pim.mode);
    }
    req.put<std::uint32_t>(kPimValid, 1);
    return Result::ok();
  }

  Result mask(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != request_size(kGetPimMask)) return Result::fail(EINVAL);
    PimMask words{};
    {
      Lock lock(mutex);
      if (auto found = handles.find(req.handle()); found != handles.end()) words = found->second.mask;
    }
    for (std::size_t i = 0; i < words.size(); ++i) req.put<std::uint64_t>(kPimMaskWords + 8 * i, words[i]);
    req.set_returned(req.offered());
    return Result::ok();
  }
};

PimModel::PimModel(Host& host) : state_(std::make_shared<PimState>()) {
  serve_requests(host, state_, {{kCtrlPimMode, &PimState::mode}, {kGetPimMask, &PimState::mask}});
  forget_left_handles(host, state_);
}

PimModel::~PimModel() = default;

PimModel& PimModel::mode(std::uint16_t handle, std::uint32_t mode) {
  Lock lock(state_->mutex);
  state_->handles[handle].mode = mode;
  return *this;
}

PimModel& PimModel::unhandled(std::uint16_t handle, bool unhandled) {
  Lock lock(state_->mutex);
  state_->handles[handle].unhandled = unhandled;
  return *this;
}

PimModel& PimModel::mask(std::uint16_t handle, PimMask words) {
  Lock lock(state_->mutex);
  state_->handles[handle].mask = words;
  return *this;
}

std::uint32_t PimModel::mode_of(std::uint16_t handle) const {
  Lock lock(state_->mutex);
  auto found = state_->handles.find(handle);
  return found == state_->handles.end() ? 0 : found->second.mode;
}

namespace {

// Every card answers both requests.
const CardDefaultsRegistration kPimDefaults([](Host& host, std::size_t) { host.layer<PimModel>(); });

// The demo D30 partitions in PIM mode 1; its mask marks both instances in the second
// and the third word, so the process lists hide neither of them.
const DemoRegistration kDemoPim([](Host& host) { host.layer<PimModel>().mode(1, 1).mask(1, {0x3, 0x6, 0x6}); });

}  // namespace

}  // namespace qvsim
