// The PI instance changes of the simulated driver: the set of the PI attribute
// creates an instance from a profile (operations 0 and 1) or destroys one (2), and
// the card lists a created instance from the next discovery on.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "model_partition.h"

namespace qvsim {

namespace {

enum : std::uint32_t { kCreate = 0, kCreatePlaced = 1, kDestroy = 2 };

constexpr std::size_t kPiSetPayload = 40;
constexpr std::uint32_t kPiSetOffered = 40;
// The driver's own bound on a name.
constexpr std::uint32_t kNameRoom = 128;
constexpr int kMaxInstances = 64;

// The card of a device handle, by its place in the card model.
std::optional<std::size_t> cardIndex(Cards& cards, std::uint16_t handle) {
  if (handle > 0xFF) return std::nullopt;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (cards.number_of(i) == handle) return i;
  }
  return std::nullopt;
}

}  // namespace

struct PiInstanceState {
  std::mutex mutex;
  std::vector<PiChange> changes;
  std::map<std::uint16_t, std::set<std::uint32_t>> profiles;             // handles given a profile list
  std::map<std::pair<std::uint16_t, std::uint32_t>, std::string> names;  // (device, instance id)

  Result change(Cards& cards, PartitionModel& model, Request& req) {
    const std::optional<std::size_t> index = cardIndex(cards, req.handle());
    if (!index) return Result::fail(ENODEV);
    if (req.offered() != kPiSetOffered) return Result::fail(EINVAL);
    Bytes payload = req.attribute_payload(kPiSetPayload);
    if (payload.empty()) return Result::fail(EFAULT);
    PiChange change{req.handle(),
                    req.version(),
                    payload.get<std::uint32_t>(8),
                    payload.get<std::uint32_t>(12),
                    payload.get<std::uint32_t>(16),
                    payload.get<std::uint32_t>(20),
                    payload.get<std::uint32_t>(28),
                    {},
                    0};
    const auto address = payload.get<std::uint64_t>(32);
    if (change.name_length > kNameRoom || (address == 0) != (change.name_length == 0)) return Result::fail(EINVAL);
    if (address != 0) {
      const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address));
      change.name.assign(text, strnlen(text, change.name_length));
    }
    std::lock_guard lock(mutex);
    changes.push_back(change);
    const Card& card = cards.card(*index);
    std::set<int> ids;
    for (const Instance& inst : card.instances()) ids.insert(inst.instance_id());
    if (change.operation == kCreate || change.operation == kCreatePlaced) {
      if (auto known = profiles.find(req.handle()); known != profiles.end() && !known->second.contains(change.target)) {
        return Result::fail(ENOENT);
      }
      if (!change.name.empty()) {
        for (const auto& [key, name] : names) {
          if (key.first == req.handle() && name == change.name) return Result::fail(EEXIST);
        }
      }
      int id = 1;
      while (ids.contains(id)) ++id;
      if (id > kMaxInstances) return Result::fail(ENOSPC);
      changes.back().instance_id = static_cast<std::uint32_t>(id);
      payload.put<std::uint32_t>(change.operation == kCreate ? 16 : 24, static_cast<std::uint32_t>(id));
      names[{req.handle(), static_cast<std::uint32_t>(id)}] = change.name;
      cards.add_instance(*index, Instance::id(id));
      PiInstance listed;
      listed.profile_id = change.target;
      listed.instance_id = static_cast<std::uint32_t>(id);
      listed.name = change.name;
      model.instance(req.handle(), std::move(listed));
    } else if (change.operation == kDestroy) {
      std::uint32_t id = change.target;
      if (change.name_length != 0) {
        id = 0;
        for (const auto& [key, name] : names) {
          if (key.first == req.handle() && name == change.name) id = key.second;
        }
      }
      if (!ids.contains(static_cast<int>(id))) return Result::fail(ENODEV);
      changes.back().instance_id = id;
      names.erase({req.handle(), id});
      cards.remove_instance(*index, static_cast<int>(id));
      model.remove_instance(req.handle(), id);
    } else {
      return Result::fail(EINVAL);
    }
    req.set_valid();
    req.set_returned(req.offered());
    return Result::ok();
  }
};

void PartitionModel::serve_pi_changes(Host& host) {
  pi_ = std::make_shared<PiInstanceState>();
  Cards cards(host);
  std::shared_ptr<PiInstanceState> state = pi_;
  // The layer outlives the handlers its host keeps.
  host.layer<AttributeModel>().on_set(
      kAttrPi, [state, cards, model = this](Request& req) mutable { return state->change(cards, *model, req); });
}

std::vector<PiChange> PartitionModel::pi_changes() const {
  std::lock_guard lock(pi_->mutex);
  return pi_->changes;
}

void PartitionModel::clear_pi_changes() {
  std::lock_guard lock(pi_->mutex);
  pi_->changes.clear();
}

PartitionModel& PartitionModel::pi_profiles(std::uint16_t handle, std::set<std::uint32_t> ids) {
  std::lock_guard lock(pi_->mutex);
  pi_->profiles[handle] = std::move(ids);
  return *this;
}

std::optional<std::string> PartitionModel::pi_name(std::uint16_t handle, std::uint32_t instance_id) const {
  std::lock_guard lock(pi_->mutex);
  auto found = pi_->names.find({handle, instance_id});
  return found == pi_->names.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace qvsim
