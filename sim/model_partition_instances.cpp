// The PI instance changes of the simulated driver: the set of the PI attribute
// creates an instance from a profile (operations 0 and 1) or destroys one (2), as a
// driver does: it refuses what kRefusals lists, and what it makes or destroys is
// listed, or no longer, in the device's PI list and its card at once.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "model_partition_state.h"

namespace qvsim {

namespace {

// Serves the set request of the PI attribute while keeping the handle's instance list, its card's
// instances and its virtual functions in step. change() checks and decodes the request, takes the
// mutex through locked(), then calls create_locked or destroy_locked; every function ending in
// _locked relies on that mutex being held already. A creation takes its slices from
// free_placements and its id from the card model. Listing and unlisting both finish by recomputing
// the virtual functions from the list.
enum : std::uint32_t { kCreate = 0, kCreatePlaced = 1, kDestroy = 2 };

// The last field read is the 64-bit name address at 32, which ends exactly at 40.
constexpr std::size_t kPiSetPayload = 40;
constexpr std::uint32_t kPiSetOffered = 40;
// The driver's own bound on a name.
constexpr std::uint32_t kNameRoom = 128;

// Both ranges are half-open: an instance on slices 2-3 (start 2, size 2) leaves placement {4, 2}
// free, since 4 < 4 is false. An instance of size 0 blocks nothing.
bool overlaps(const Placement& placement, const PiInstance& inst) {
  return inst.size != 0 && placement.first < inst.start + inst.size && inst.start < placement.first + placement.second;
}

bool nameTaken(const HandlePartitions& h, const std::string& name) {
  return std::any_of(h.instances.begin(), h.instances.end(), [&](const PiInstance& inst) { return inst.name == name; });
}

// {2, 2} gives "slices 2-3". The single-slice branch also takes a size of 0, for which start +
// size - 1 could wrap around.
std::string slicesText(const Placement& placement) {
  char text[48];
  if (placement.second <= 1) {
    std::snprintf(text, sizeof(text), "slices %u", placement.first);
  } else {
    std::snprintf(text, sizeof(text), "slices %u-%u", placement.first, placement.first + placement.second - 1);
  }
  return text;
}

}  // namespace

// Starts advance by the profile's size, so 8 slices and a size of 3 offer starts 0 and 3 but not
// 6, as 6 + 3 passes 8. The result ascends, so its front is the lowest free start.
std::vector<Placement> free_placements(const HandlePartitions& h, const PiProfile& profile, bool others_only) {
  std::vector<Placement> out;
  // A size of 0 would keep the loop below from advancing.
  if (profile.size == 0) return out;
  for (std::uint32_t start = 0; start + profile.size <= h.slices; start += profile.size) {
    const Placement placement{start, profile.size};
    const bool taken = std::any_of(h.instances.begin(), h.instances.end(), [&](const PiInstance& inst) {
      return (!others_only || inst.profile_id != profile.id) && overlaps(placement, inst);
    });
    if (!taken) out.push_back(placement);
  }
  return out;
}

// The checks that need only the handle's own state come first, then the card model reserves id and
// memory, and the instance is listed last. A refusal at any step thus leaves both the list and the
// card's instances as they were.
PiCreation PartitionState::create_locked(Cards& cards, std::uint16_t handle, std::uint32_t profile_id,
                                         std::optional<Placement> placement, const std::string& name) {
  const std::optional<std::size_t> index = cards.index_of(handle);
  if (!index) return {ENODEV, 0};
  // A handle seen for the first time gets a default entry with SR-IOV mode 0, so the mode check
  // refuses it.
  HandlePartitions& h = handles[handle];
  auto refusal = [](Refusal r) { return PiCreation{refusal_errno(Partitioning::pi, r), 0}; };
  if (h.sriov_mode != 1) return refusal(Refusal::not_partitioned);
  const PiProfile* found = profile_of_id(h, profile_id);
  if (found == nullptr) return refusal(Refusal::unknown_profile);
  const PiProfile profile = *found;
  if (!name.empty() && nameTaken(h, name)) return refusal(Refusal::name_in_use);
  const std::vector<Placement> free = free_placements(h, profile);
  // The pair must match exactly: for a profile of size 2, {1, 2} is refused even when slices 1 and
  // 2 are free, because its starts are multiples of 2.
  if (placement && std::find(free.begin(), free.end(), *placement) == free.end())
    return refusal(Refusal::no_room_at_placement);
  if (free.empty()) return refusal(Refusal::no_capacity);
  const Placement at = placement.value_or(free.front());

  const Card* card = cards.serving(handle);
  const std::uint64_t room_kib = card_memory_kib(card != nullptr ? card->card_type() : 0);
  std::array<std::uint8_t, 16> uuid{};
  // The UUID depends on the id, so the callback builds it once an id is offered and hands it out
  // by reference for the list entry below.
  const std::optional<int> id = cards.add_free_instance(
      *index, 1, kMaxInstanceId,
      [&uuid, &profile](int instance_id, const Card& card) {
        uuid = made_instance_uuid(card, Partitioning::pi, instance_id);
        return Instance::id(instance_id)
            .uuid(uuid)
            .memory_kib(pi_memory_kib(profile))
            .books(InstanceKind::pi, pi_memory_kib(profile));
      },
      room_kib);
  if (!id) return refusal(unplaced(cards, *index));
  const auto made_id = static_cast<std::uint32_t>(*id);
  PiInstance made;
  made.profile_id = profile.id;
  made.instance_id = made_id;
  made.uuid = uuid;
  // Instance 3 of profile 9 gets {9, 3, the profile's values 2 and 3, 0, 4}.
  made.values = {profile.id, made_id, profile.values[1], profile.values[2], 0, made_id + 1};
  made.first_text = Cards::device_node(handle);
  made.second_text = slicesText(at);
  made.name = !name.empty() ? name : made_instance_name(Partitioning::pi, made_id, [&h](const std::string& n) {
    return nameTaken(h, n);
  });
  made.start = at.first;
  made.size = at.second;
  h.instances.push_back(std::move(made));
  mark_virtual_functions_locked(cards, handle);
  return {0, made_id};
}

std::optional<std::uint32_t> PartitionState::destroy_locked(Cards& cards, std::uint16_t handle,
                                                            std::uint32_t instance_id,
                                                            const std::optional<std::string>& name) {
  // A given name decides alone and the id is then ignored.
  const std::vector<PiInstance>& listed = handles[handle].instances;
  auto found = std::find_if(listed.begin(), listed.end(), [&](const PiInstance& inst) {
    return name ? inst.name == *name : inst.instance_id == instance_id;
  });
  // An id of another kind of instance (an sPXU one) is none of the PI list's.
  if (found == listed.end()) return std::nullopt;
  // Copied out first, because unlisting erases the element that `found` points to.
  const std::uint32_t destroyed = found->instance_id;
  unlist_locked(cards, handle, destroyed);
  return destroyed;
}

// Takes the instance as given, without checking mode, slices or duplicates. A handle above 0xFF or
// of no card still gets its list entry, but no card instance.
void PartitionState::list_locked(Cards& cards, std::uint16_t handle, PiInstance instance) {
  if (handle <= 0xFF) {
    if (const std::optional<std::size_t> index = cards.index_of(handle)) {
      Instance joined = Instance::id(static_cast<int>(instance.instance_id));
      // An all-zero UUID counts as none and is not passed on to the card.
      if (instance.uuid != std::array<std::uint8_t, 16>{}) joined.uuid(instance.uuid);
      const PiProfile* profile = profile_of_id(handles[handle], instance.profile_id);
      // An instance of an unknown profile books no memory.
      joined.books(InstanceKind::pi, profile != nullptr ? pi_memory_kib(*profile) : 0);
      cards.add_instance(*index, joined);
    }
  }
  handles[handle].instances.push_back(std::move(instance));
  mark_virtual_functions_locked(cards, handle);
}

void PartitionState::unlist_locked(Cards& cards, std::uint16_t handle, std::uint32_t instance_id) {
  std::erase_if(handles[handle].instances, [&](const PiInstance& inst) { return inst.instance_id == instance_id; });
  if (handle <= 0xFF) {
    if (const std::optional<std::size_t> index = cards.index_of(handle)) {
      cards.remove_instance(*index, static_cast<int>(instance_id));
    }
  }
  mark_virtual_functions_locked(cards, handle);
}

// Rebuilds the whole set each time, so leaving mode 1 passes an empty set and clears the earlier
// ones.
void PartitionState::mark_virtual_functions_locked(Cards& cards, std::uint16_t handle) {
  if (handle > 0xFF) return;
  const std::optional<std::size_t> index = cards.index_of(handle);
  if (!index) return;
  std::set<int> ids;
  const HandlePartitions& h = handles[handle];
  if (h.sriov_mode == 1) {
    for (const PiInstance& inst : h.instances) ids.insert(static_cast<int>(inst.instance_id));
  }
  cards.virtual_functions(*index, ids);
}

Result PartitionState::change(Cards& cards, Request& req) {
  if (req.handle() > 0xFF || !cards.index_of(req.handle())) return Result::fail(ENODEV);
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
  // Address and length must be both zero or both nonzero, and a length of 129 is refused.
  if (change.name_length > kNameRoom || (address == 0) != (change.name_length == 0)) return Result::fail(EINVAL);
  if (address != 0) {
    const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address));
    // The name ends at its first NUL or at the stated length, so it needs no terminator.
    change.name.assign(text, strnlen(text, change.name_length));
  }
  auto lock = locked();
  Result result = Result::ok();
  if (change.operation == kCreate || change.operation == kCreatePlaced) {
    std::optional<Placement> placement;
    if (change.operation == kCreatePlaced) placement = Placement{change.start, change.size};
    const PiCreation made = create_locked(cards, req.handle(), change.target, placement, change.name);
    if (made.error != 0) {
      result = Result::fail(made.error);
    } else {
      change.instance_id = made.instance_id;
      // A placed creation carries its start at 16 and its size at 20, so its id goes to 24
      // instead.
      payload.put<std::uint32_t>(change.operation == kCreate ? 16 : 24, made.instance_id);
    }
  } else if (change.operation == kDestroy) {
    const std::optional<std::string> name =
        change.name_length != 0 ? std::optional<std::string>(change.name) : std::nullopt;
    const std::optional<std::uint32_t> destroyed = destroy_locked(cards, req.handle(), change.target, name);
    if (destroyed) {
      change.instance_id = *destroyed;
    } else {
      result = Result::fail(refusal_errno(Partitioning::pi, Refusal::not_an_instance));
    }
  } else {
    result = Result::fail(EINVAL);
  }
  // Refused changes are recorded too, with instance id 0; requests rejected before the mutex was
  // taken are not.
  keep_recent(req.host(), changes, std::move(change));
  if (result.failed()) return result;
  req.set_valid();
  req.set_returned(req.offered());
  return Result::ok();
}

}  // namespace qvsim
