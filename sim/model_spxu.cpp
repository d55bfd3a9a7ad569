// The sPXU mode, profiles and instances of the simulated cards.
#include "model_spxu.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "handle_store.h"
#include "model_attributes.h"
#include "model_memory.h"
#include "model_partition.h"

namespace qvsim {

namespace {

constexpr std::uint32_t kModeGet = 1;
constexpr std::uint32_t kModeSet = 2;
constexpr std::uint32_t kFamily = 2;
constexpr std::uint32_t kCreate = 0;
constexpr std::uint32_t kDestroy = 1;
constexpr std::uint32_t kQuota = 2;
constexpr std::uint32_t kSelectAll = 0;
constexpr std::uint32_t kSelectOne = 1;
constexpr std::uint32_t kWholeDevice = 100;
constexpr std::size_t kMaxProfiles = 128;
constexpr std::size_t kProfileRecordSize = 176;
constexpr std::size_t kSetPayloadSize = 48;
constexpr std::size_t kListPayloadSize = 32;
constexpr std::size_t kNamePayloadSize = 32;
constexpr std::size_t kModeRecordSize = 28;

struct SpxuDevice {
  std::optional<std::uint64_t> memory;  // bytes; unset: its card type's
  std::vector<SpxuProfile> profiles;
  std::vector<SpxuInstance> instances;
  std::optional<std::uint32_t> reported_profiles;
  std::optional<std::uint32_t> reported_instances;
};

// Caller memory that a payload points to.
Bytes at(std::uint64_t address, std::size_t size) {
  return Bytes(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), address != 0 ? size : 0);
}

// Up to `capacity` bytes of the text, terminated when it leaves room.
void putName(Bytes out, const std::string& name, std::size_t capacity) {
  const std::size_t n = std::min(name.size(), capacity);
  out.put_bytes(0, name.data(), n);
  if (n < capacity) out.put<std::uint8_t>(n, 0);
}

// The lowest id from `first` that none of the items holds.
template <class Item>
std::uint32_t lowestFree(const std::vector<Item>& items, std::uint32_t first) {
  std::uint32_t id = first;
  while (std::any_of(items.begin(), items.end(), [id](const Item& item) { return item.id == id; })) ++id;
  return id;
}

template <class Item>
Item* byId(std::vector<Item>& items, std::uint32_t id) {
  auto found = std::find_if(items.begin(), items.end(), [id](const Item& item) { return item.id == id; });
  return found == items.end() ? nullptr : &*found;
}

void putEntry(Bytes out, const SpxuInstance& inst) {
  out.put<std::uint32_t>(0, inst.profile_id);
  out.put<std::uint32_t>(4, inst.id);
  out.put_bytes(8, inst.uuid.data(), inst.uuid.size());
  for (std::size_t k = 0; k < inst.values.size(); ++k) out.put<std::uint32_t>(24 + 4 * k, inst.values[k]);
  out.put_bytes(40, inst.data.data(), inst.data.size());
  out.put<std::uint64_t>(104, inst.quota64);
  out.put<std::uint64_t>(112, inst.value);
  out.put<std::uint64_t>(128, inst.quota);
  out.put<std::uint64_t>(136, inst.util);
}

// The quota's share of the memory, without overflow for any quota up to 100 %.
std::uint64_t shareOf(std::uint64_t memory, std::uint64_t quota) {
  return memory / kWholeDevice * quota + memory % kWholeDevice * quota / kWholeDevice;
}

// The card memory an instance books, in KiB: its quota64 or its quota's share,
// whichever is more, so that the card's instances of both ways never pass the card.
std::uint64_t bookedKib(std::uint64_t memory, std::uint64_t quota, std::uint64_t quota64) {
  const std::uint64_t share_kib = shareOf(memory, std::min<std::uint64_t>(quota, kWholeDevice)) >> 10;
  return std::max(share_kib, quota64 / 1024 + (quota64 % 1024 != 0 ? 1 : 0));
}

// An instance as its card keeps it: the memory it books is the memory it holds and
// answers (Instance::memory_kib), so that the instances' totals are what the card has
// given out and what is left is what a creation may still take.
Instance booked(std::uint32_t instance_id, std::uint64_t memory, std::uint64_t quota, std::uint64_t quota64) {
  const std::uint64_t kib = bookedKib(memory, quota, quota64);
  return Instance::id(static_cast<int>(instance_id)).memory_kib(kib).books(InstanceKind::spxu, kib);
}

// The quota64 the driver keeps of a quota of 1 to 100 % and a quota64 asked: a quota64
// of 0 asks for the quota's share of the memory, rounded down to a multiple of
// kQuota64Granule so that shares adding up to 100 % fit the memory; one asked is rounded
// up to it. None when that passes the memory: nothing a caller asks wraps.
std::optional<std::uint64_t> keptQuota64(std::uint64_t memory, std::uint64_t quota, std::uint64_t asked64) {
  if (asked64 == 0) {
    const std::uint64_t share = shareOf(memory, quota);
    return share - share % kQuota64Granule;
  }
  const std::uint64_t wanted = asked64;
  if (wanted > memory) return std::nullopt;
  const std::uint64_t short_of = (kQuota64Granule - wanted % kQuota64Granule) % kQuota64Granule;
  if (short_of > memory - wanted) return std::nullopt;
  return wanted + short_of;
}

// The instance as its card lists it to discovery, with its UUID when it has one and
// the memory it holds; an instance the card lists already keeps everything else.
void showToDiscovery(Cards& cards, std::uint16_t device, const SpxuInstance& inst, std::uint64_t memory) {
  const std::optional<std::size_t> index = cards.index_of(device);
  if (!index) return;
  Instance shown = booked(inst.id, memory, inst.quota, inst.quota64);
  if (inst.uuid != std::array<std::uint8_t, 16>{}) shown.uuid(inst.uuid);
  cards.add_instance(*index, shown);
}

void hideFromDiscovery(Cards& cards, std::uint16_t device, std::uint32_t instance_id) {
  if (const std::optional<std::size_t> index = cards.index_of(device)) {
    cards.remove_instance(*index, static_cast<int>(instance_id));
  }
}

Result refused(Refusal refusal) { return Result::fail(refusal_errno(Partitioning::spxu, refusal)); }

// Whether the quotas of the instances but `except_id` leave room for `asked` of the
// device's 100 %; sums that would wrap leave none. The memory is the card model's to
// judge (Cards::add_free_instance, Cards::rebook).
bool quotasFit(const SpxuDevice& dev, std::uint32_t except_id, std::uint64_t asked) {
  std::uint64_t given = 0;
  for (const SpxuInstance& inst : dev.instances) {
    if (inst.id == except_id) continue;
    if (inst.quota > kWholeDevice - given) return false;
    given += inst.quota;
  }
  return asked <= kWholeDevice - given;
}

}  // namespace

struct SpxuState {
  // Taken through locked().
  mutable std::mutex mutex;
  std::map<std::uint16_t, std::uint32_t> modes;
  std::map<std::uint16_t, bool> unhandled;
  std::map<std::uint16_t, SpxuDevice> devices;
  std::vector<SpxuSet> sets;
  // The handles whose instance left (Cards::on_leave), noted without the mutex, which
  // the instance's leaving may hold: what they held goes before the mutex serves
  // anything else. The devices' profiles and instances are a device's, which stays.
  LeftHandles left;

  void forget(std::uint16_t handle) { left.note(handle); }
  std::unique_lock<std::mutex> locked() {
    std::unique_lock lock(mutex);
    for (std::uint16_t handle : left.take()) forget_handle(handle, modes, unhandled);
    return lock;
  }

  SpxuDevice& device(std::uint16_t handle) { return devices[handle & 0xFF]; }

  // The memory a device shares out, in bytes: as set, else its card type's.
  std::uint64_t memoryOf(Cards& cards, std::uint16_t handle) {
    if (const std::optional<std::uint64_t>& set = device(handle).memory) return *set;
    const Card* card = cards.serving(handle & 0xFF);
    return card_memory_kib(card != nullptr ? card->card_type() : 0) << 10;
  }

  Result mode(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != kModeRecordSize) return Result::fail(EINVAL);
    const std::uint32_t op = req.get<std::uint32_t>(16);
    if (op != kModeGet && op != kModeSet) return Result::fail(EINVAL);
    auto lock = locked();
    auto unhandled_of = unhandled.find(req.handle());
    const bool handled = unhandled_of == unhandled.end() || !unhandled_of->second;
    if (handled && op == kModeSet) {
      const std::uint32_t asked = req.get<std::uint32_t>(20);
      if (strands(cards, req.handle(), asked)) return refused(Refusal::mode_in_use);
      modes[req.handle()] = asked;
    }
    if (handled && op == kModeGet) req.put<std::uint32_t>(20, modeOf(req.handle()));
    req.put<std::uint32_t>(24, handled ? 1 : 0);
    req.set_returned(kModeRecordSize);
    return Result::ok();
  }

  // Whether setting the mode would leave the device's sPXU instances under a mode that
  // does not hold them, or share out a card that PI instances hold.
  bool strands(Cards& cards, std::uint16_t handle, std::uint32_t asked) {
    const bool on = modeOf(handle) == 1;
    if (on && asked != 1) return !device(handle).instances.empty();
    if (!on && asked == 1) {
      const std::optional<std::size_t> index = cards.index_of(handle);
      return index && cards.holds(*index, InstanceKind::pi);
    }
    return false;
  }

  std::uint32_t modeOf(std::uint16_t handle) const {
    if (auto found = modes.find(handle); found != modes.end()) return found->second;
    if (auto found = modes.find(handle & 0xFF); found != modes.end()) return found->second;
    return 0;
  }

  Result profileIds(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    auto lock = locked();
    const SpxuDevice& dev = device(req.handle());
    const std::size_t room = req.get<std::uint32_t>(16);
    Bytes ids = req.payload(24, room * 4);
    const std::size_t written = std::min(room, dev.profiles.size());
    for (std::size_t i = 0; i < written; ++i) ids.put<std::uint32_t>(4 * i, dev.profiles[i].id);
    req.put<std::uint32_t>(16, dev.reported_profiles.value_or(static_cast<std::uint32_t>(dev.profiles.size())));
    req.set_returned(32);
    return Result::ok();
  }

  Result profileInfo(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    auto lock = locked();
    SpxuProfile* profile = byId(device(req.handle()).profiles, req.get<std::uint32_t>(16));
    if (profile == nullptr) return Result::fail(EINVAL);
    req.put<std::uint32_t>(24, profile->id);
    req.put<std::uint32_t>(28, profile->values[0]);
    req.put<std::uint32_t>(32, profile->values[1]);
    req.put<std::uint64_t>(40, profile->quota64);
    req.put<std::uint64_t>(48, profile->value64);
    req.put<std::uint64_t>(64, profile->quota);
    req.put<std::uint64_t>(72, profile->values[2]);
    const std::size_t capacity = req.get<std::uint32_t>(160);
    putName(req.payload(168, capacity), profile->name, capacity);
    req.set_returned(kProfileRecordSize);
    return Result::ok();
  }

  Result createProfile(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    const std::uint64_t quota = req.get<std::uint64_t>(64);
    if (quota == 0 || quota > kWholeDevice) return refused(Refusal::quota_out_of_range);
    auto lock = locked();
    const std::optional<std::uint64_t> quota64 =
        keptQuota64(memoryOf(cards, req.handle()), quota, req.get<std::uint64_t>(40));
    if (!quota64) return refused(Refusal::quota64_above_memory);
    SpxuDevice& dev = device(req.handle());
    if (dev.profiles.size() >= kMaxProfiles) return Result::fail(ENOSPC);
    SpxuProfile made;
    made.id = lowestFree(dev.profiles, 0);
    made.quota = static_cast<std::uint32_t>(quota);
    made.quota64 = *quota64;
    made.name = "profile-" + std::to_string(made.id);
    dev.profiles.push_back(made);
    req.put<std::uint32_t>(24, made.id);
    req.put<std::uint64_t>(40, made.quota64);
    req.put<std::uint64_t>(64, made.quota);
    const std::size_t capacity = req.get<std::uint32_t>(160);
    putName(req.payload(168, capacity), made.name, capacity);
    req.set_returned(kProfileRecordSize);
    return Result::ok();
  }

  Result destroyProfile(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    const std::uint32_t id = req.get<std::uint32_t>(24);
    auto lock = locked();
    SpxuDevice& dev = device(req.handle());
    if (byId(dev.profiles, id) == nullptr) return Result::fail(EINVAL);
    if (std::any_of(dev.instances.begin(), dev.instances.end(),
                    [id](const SpxuInstance& inst) { return inst.profile_id == id; })) {
      return Result::fail(EBUSY);
    }
    std::erase_if(dev.profiles, [id](const SpxuProfile& p) { return p.id == id; });
    req.set_returned(kProfileRecordSize);
    return Result::ok();
  }

  // What a set payload carries, as kept.
  static SpxuSet seen(const Request& req, const Bytes& payload) {
    SpxuSet set;
    set.handle = req.handle();
    set.family = payload.get<std::uint32_t>(0);
    set.operation = payload.get<std::uint32_t>(8);
    set.instance_id = payload.get<std::uint32_t>(12);
    set.profile_id = payload.get<std::uint32_t>(16);
    set.name_length = payload.get<std::uint32_t>(20);
    if (const std::uint64_t name = payload.get<std::uint64_t>(24); name != 0) {
      set.name = at(name, set.name_length).text(0, set.name_length);
    }
    set.entry_size = payload.get<std::uint32_t>(32);
    if (const std::uint64_t entry = payload.get<std::uint64_t>(40); entry != 0) {
      set.entry.resize(set.entry_size);
      at(entry, set.entry_size).get_bytes(0, set.entry.data(), set.entry.size());
    }
    return set;
  }

  // A change holds the layer's lock while it asks the card model, whose lock comes
  // after it: a creation takes the card's lowest instance id that no instance of any
  // kind holds, and a creation or quota update fits in the memory only as the card
  // model judges it beside the card's instances, under its lock and from what the
  // card lists under it, so that of two changes at once only one takes what is left.
  Result set(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    Bytes payload = req.attribute_payload(kSetPayloadSize);
    if (payload.size() < kSetPayloadSize) return Result::fail(EFAULT);
    SpxuSet asked = seen(req, payload);
    auto lock = locked();
    keep_recent(req.host(), sets, asked);
    const Result result = change(cards, req.handle(), asked, payload);
    if (result.failed()) return result;
    req.set_valid();
    req.set_returned(kAttrFrameSize);
    return result;
  }

  static SpxuInstance* byName(SpxuDevice& dev, const std::string& name) {
    auto found = std::find_if(dev.instances.begin(), dev.instances.end(),
                              [&](const SpxuInstance& inst) { return inst.name == name; });
    return found == dev.instances.end() ? nullptr : &*found;
  }

  // The instances of a device never hold more than 100 % of it, nor book more than its
  // memory together with its card's PI instances: the quotas are judged here, the
  // memory by the card model (booked: each instance's quota64 or its quota's share,
  // whichever is more), so that a refusal changes nothing.
  Result change(Cards& cards, std::uint16_t handle, const SpxuSet& asked, Bytes& payload) {
    if (asked.family != kFamily) return Result::fail(EINVAL);
    SpxuDevice& dev = device(handle);
    const std::uint64_t memory = memoryOf(cards, handle);
    switch (asked.operation) {
      case kCreate: {
        if (modeOf(handle) != 1) return refused(Refusal::not_partitioned);
        const SpxuProfile* profile = byId(dev.profiles, asked.profile_id);
        if (profile == nullptr) return refused(Refusal::unknown_profile);
        if (asked.name && byName(dev, *asked.name) != nullptr) return refused(Refusal::name_in_use);
        if (!quotasFit(dev, 0, profile->quota)) return refused(Refusal::quota_above_card);
        const std::optional<std::size_t> index = cards.index_of(handle);
        std::array<std::uint8_t, 16> uuid{};
        const auto make = [&](int instance_id, const Card& card) {
          uuid = made_instance_uuid(card, Partitioning::spxu, instance_id);
          return booked(static_cast<std::uint32_t>(instance_id), memory, profile->quota, profile->quota64).uuid(uuid);
        };
        const std::optional<int> id =
            !index ? std::nullopt : cards.add_free_instance(*index, 1, kMaxInstanceId, make, memory >> 10);
        if (!id) return refused(index ? unplaced(cards, *index) : Refusal::no_capacity);
        SpxuInstance made;
        made.id = static_cast<std::uint32_t>(*id);
        made.profile_id = profile->id;
        made.name = asked.name ? *asked.name
                               : made_instance_name(Partitioning::spxu, made.id,
                                                    [&dev](const std::string& n) { return byName(dev, n) != nullptr; });
        made.quota = profile->quota;
        made.quota64 = profile->quota64;
        made.values = {profile->values[0], profile->values[1], profile->values[2],
                       static_cast<std::uint32_t>(profile->value64)};
        made.uuid = uuid;
        dev.instances.push_back(made);
        payload.put<std::uint32_t>(12, made.id);
        return Result::ok();
      }
      case kDestroy: {
        SpxuInstance* inst = asked.name ? byName(dev, *asked.name) : byId(dev.instances, asked.instance_id);
        if (inst == nullptr) return refused(Refusal::not_an_instance);
        const std::uint32_t id = inst->id;
        std::erase_if(dev.instances, [id](const SpxuInstance& i) { return i.id == id; });
        hideFromDiscovery(cards, handle, id);
        return Result::ok();
      }
      case kQuota: {
        if (asked.entry_size != kSpxuEntrySize || asked.entry.size() != kSpxuEntrySize) return Result::fail(EINVAL);
        const Bytes entry(const_cast<std::uint8_t*>(asked.entry.data()), asked.entry.size());
        SpxuInstance* inst = asked.name ? byName(dev, *asked.name) : byId(dev.instances, entry.get<std::uint32_t>(4));
        if (inst == nullptr) return refused(Refusal::not_an_instance);
        const std::uint64_t quota = entry.get<std::uint64_t>(128);
        if (quota == 0 || quota > kWholeDevice) return refused(Refusal::update_out_of_range);
        if (!quotasFit(dev, inst->id, quota)) return refused(Refusal::quota_above_card);
        const std::optional<std::uint64_t> quota64 = keptQuota64(memory, quota, entry.get<std::uint64_t>(104));
        if (!quota64) return refused(Refusal::quota64_above_memory);
        if (const std::optional<std::size_t> index = cards.index_of(handle)) {
          if (!cards.rebook(*index, booked(inst->id, memory, quota, *quota64), memory >> 10))
            return refused(Refusal::memory_above_card);
        }
        inst->quota = quota;
        inst->quota64 = *quota64;
        showToDiscovery(cards, handle, *inst, memory);
        return Result::ok();
      }
      default: return Result::fail(EINVAL);
    }
  }

  Result list(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    Bytes payload = req.attribute_payload(kListPayloadSize);
    if (payload.get<std::uint32_t>(0) != kFamily) return Result::fail(EINVAL);
    const std::uint32_t selection = payload.get<std::uint32_t>(8);
    const std::size_t room = payload.get<std::uint32_t>(16);
    Bytes entries = at(payload.get<std::uint64_t>(24), room * kSpxuEntrySize);
    auto lock = locked();
    SpxuDevice& dev = device(req.handle());
    std::uint32_t number = 0;
    if (selection == kSelectAll) {
      const std::size_t written = std::min(room, dev.instances.size());
      for (std::size_t i = 0; i < written; ++i) {
        putEntry(entries.sub(i * kSpxuEntrySize, kSpxuEntrySize), dev.instances[i]);
      }
      number = static_cast<std::uint32_t>(dev.instances.size());
    } else if (selection == kSelectOne) {
      const SpxuInstance* inst = byId(dev.instances, payload.get<std::uint32_t>(12));
      if (inst == nullptr) return Result::fail(ENXIO);
      if (room > 0) putEntry(entries.sub(0, kSpxuEntrySize), *inst);
      number = 1;
    } else {
      return Result::fail(EINVAL);
    }
    payload.put<std::uint32_t>(16, dev.reported_instances.value_or(number));
    req.set_valid();
    req.set_returned(kAttrFrameSize);
    return Result::ok();
  }

  Result name(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    Bytes payload = req.attribute_payload(kNamePayloadSize);
    const std::size_t capacity = payload.get<std::uint32_t>(20);
    auto lock = locked();
    const SpxuInstance* inst = byId(device(req.handle()).instances, payload.get<std::uint32_t>(16));
    if (inst == nullptr) return Result::fail(ESRCH);
    if (capacity > 0)
      putName(at(payload.get<std::uint64_t>(24), capacity), inst->name.substr(0, capacity - 1), capacity);
    req.set_valid();
    req.set_returned(kAttrFrameSize);
    return Result::ok();
  }
};

SpxuModel::SpxuModel(Host& host) : host_(&host), state_(std::make_shared<SpxuState>()) {
  serve_requests(host, state_,
                 {{kCtrlSpxuMode, &SpxuState::mode},
                  {kGetSpxuProfileIds, &SpxuState::profileIds},
                  {kGetSpxuProfileInfo, &SpxuState::profileInfo},
                  {kCreateSpxuProfile, &SpxuState::createProfile},
                  {kDestroySpxuProfile, &SpxuState::destroyProfile}});
  Cards cards(host);
  std::shared_ptr<SpxuState> state = state_;
  AttributeModel& attributes = host.layer<AttributeModel>();
  attributes.on_set(kSpxuAttribute, [state, cards](Request& req) mutable { return state->set(cards, req); });
  attributes.on_get(kSpxuAttribute, [state, cards](Request& req) mutable { return state->list(cards, req); });
  attributes.on_name(kSpxuNameFamily, [state, cards](Request& req) mutable { return state->name(cards, req); });
  forget_left_handles(host, state_);
}

SpxuModel::~SpxuModel() = default;

SpxuModel& SpxuModel::mode(std::uint16_t handle, std::uint32_t mode) {
  auto lock = state_->locked();
  state_->modes[handle] = mode;
  return *this;
}

std::uint32_t SpxuModel::mode_of(std::uint16_t handle) const {
  auto lock = state_->locked();
  return state_->modeOf(handle);
}

SpxuModel& SpxuModel::mode_unhandled(std::uint16_t handle, bool unhandled) {
  auto lock = state_->locked();
  state_->unhandled[handle] = unhandled;
  return *this;
}

SpxuModel& SpxuModel::memory(std::uint16_t device, std::uint64_t bytes) {
  auto lock = state_->locked();
  state_->device(device).memory = bytes;
  return *this;
}

SpxuModel& SpxuModel::profile(std::uint16_t device, SpxuProfile profile) {
  auto lock = state_->locked();
  std::vector<SpxuProfile>& profiles = state_->device(device).profiles;
  if (SpxuProfile* known = byId(profiles, profile.id)) {
    *known = std::move(profile);
  } else {
    profiles.push_back(std::move(profile));
  }
  return *this;
}

std::vector<SpxuProfile> SpxuModel::profiles(std::uint16_t device) const {
  auto lock = state_->locked();
  auto found = state_->devices.find(device & 0xFF);
  return found == state_->devices.end() ? std::vector<SpxuProfile>{} : found->second.profiles;
}

SpxuModel& SpxuModel::instance(std::uint16_t device, SpxuInstance instance) {
  Cards cards(*host_);
  auto lock = state_->locked();
  showToDiscovery(cards, device, instance, state_->memoryOf(cards, device));
  std::vector<SpxuInstance>& instances = state_->device(device).instances;
  if (SpxuInstance* known = byId(instances, instance.id)) {
    *known = std::move(instance);
  } else {
    instances.push_back(std::move(instance));
  }
  return *this;
}

std::vector<SpxuInstance> SpxuModel::instances(std::uint16_t device) const {
  auto lock = state_->locked();
  auto found = state_->devices.find(device & 0xFF);
  return found == state_->devices.end() ? std::vector<SpxuInstance>{} : found->second.instances;
}

SpxuModel& SpxuModel::reported_profiles(std::uint16_t device, std::uint32_t count) {
  auto lock = state_->locked();
  state_->device(device).reported_profiles = count;
  return *this;
}

SpxuModel& SpxuModel::reported_instances(std::uint16_t device, std::uint32_t count) {
  auto lock = state_->locked();
  state_->device(device).reported_instances = count;
  return *this;
}

SpxuModel& SpxuModel::util(std::uint16_t device, std::uint32_t instance_id, std::uint64_t util) {
  auto lock = state_->locked();
  if (SpxuInstance* inst = byId(state_->device(device).instances, instance_id)) inst->util = util;
  return *this;
}

std::vector<SpxuSet> SpxuModel::sets() const {
  auto lock = state_->locked();
  return state_->sets;
}

void SpxuModel::clear_sets() {
  auto lock = state_->locked();
  state_->sets.clear();
}

namespace {

// Every demo card shares out its card type's memory (card_memory_kib), so that a
// profile made on any of them is bound by it. Every demo PXU-B30 is in sPXU mode 1,
// with a half and a quarter profile and one instance of the half that discovery
// finds (handle 0x100 | device), whose utilisation follows the card's load within
// its quota.
constexpr std::uint32_t kDemoInstance = 1;
constexpr std::uint64_t kDemoQuota = 50;

void liveDemoSpxu(Host& host, const DemoClock& clock) {
  SpxuModel& spxu = host.layer<SpxuModel>();
  for (const DemoCard& card : demo_scenario().cards) {
    if (card.kind != DemoKind::pxu_b30) continue;
    spxu.util(card.handle, kDemoInstance, static_cast<std::uint64_t>(kDemoQuota * 1000 * clock.load(card.handle)));
  }
}

void populateDemoSpxu(Host& host) {
  SpxuModel& spxu = host.layer<SpxuModel>();
  for (const DemoCard& card : demo_scenario().cards) {
    if (card.kind != DemoKind::pxu_b30) continue;
    const std::uint16_t dev = card.handle;
    // Each quota64 the quota's share of the memory, as in a profile a program makes.
    const std::uint64_t memory = demo_memory_kib(card.kind) << 10;
    spxu.mode(dev, 1);
    spxu.profile(dev, {.id = 1, .name = "2s", .quota = 50, .quota64 = memory / 2, .values = {{8, 2, 4}}, .value64 = 1});
    spxu.profile(dev, {.id = 2, .name = "4s", .quota = 25, .quota64 = memory / 4, .values = {{4, 1, 2}}, .value64 = 1});
    spxu.instance(dev, {.id = kDemoInstance,
                        .profile_id = 1,
                        .name = "demo-spxu",
                        .uuid = {{0x5a, 0x11, 0x0b, 0x30, 0x53, static_cast<std::uint8_t>(dev + 1), 0x40, 0x00, 0x80,
                                  0x00, 0x00, 0x00, 0x20, 0x24, 0x01, 0x01}},
                        .values = {{8, 2, 4, 1}},
                        .quota64 = memory * kDemoQuota / 100,
                        .quota = kDemoQuota});
  }
  liveDemoSpxu(host, DemoClock{});
}

const CardDefaultsRegistration kSpxuDefaults([](Host& host, std::size_t) { host.layer<SpxuModel>(); });
const DemoRegistration kDemoSpxu(populateDemoSpxu, liveDemoSpxu);

}  // namespace

}  // namespace qvsim
