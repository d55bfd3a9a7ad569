// The partitioning side of the simulated driver: the partition configuration of
// attribute 10 and its restore, the SR-IOV mode, the PI profiles with their
// placements and counts, and the PI instance list and names.
#include "model_partition.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "model_attributes.h"
#include "model_partition_state.h"

namespace qvsim {

namespace {

// The last sPXU list ends the payload: its address sits at 132 and takes 8 bytes, which makes 140.
constexpr std::size_t kConfigPayload = 140;
constexpr std::size_t kModelNameOffset = 88;
constexpr std::size_t kNameField = 32;
constexpr std::uint32_t kSpxuEntrySize = 176;
constexpr std::size_t kPiEntrySize = 176;

// An entry gives the offset of the count, the offset of the caller's address, the entry size and
// the capacity. The order of the lists is the index into counts, so it must match what tests
// configure.
const std::vector<VpxuList> kPiLists = {{84, 88, 4, 128}, {96, 100, 128, 8}, {108, 112, 604, 128}};
// The second and third lists share the count at 96 and differ in their addresses at 100 and 108.
const std::vector<VpxuList> kSpxuLists = {
    {80, 88, 176, 128}, {96, 100, 4, 128}, {96, 108, 4, 128}, {116, 120, 128, 128}, {128, 132, 304, 128}};

// An sPXU caller puts its entry size, 176, at 84. In a PI payload the same word is the count of
// the first list, and a count within that list's capacity stays below 176, so the two cannot be
// confused.
std::uint32_t kind_asked(const Bytes& payload) { return payload.get<std::uint32_t>(84) == kSpxuEntrySize ? 8 : 2; }

// The length is bounded by the field, because a name that fills all 32 bytes has no NUL to stop
// at.
std::string model_name_of(const Card& card) {
  const auto& info = card.info();
  const char* name = reinterpret_cast<const char*>(info.data() + kModelNameOffset);
  return std::string(name, strnlen(name, kNameField));
}

// The caller's memory at an address the payload holds.
Bytes at_address(const Bytes& payload, std::size_t offset, std::size_t size) {
  // The address is used directly as a pointer, so it must be valid in this process for size bytes.
  // A zero address gives an empty view instead.
  const std::uint64_t address = payload.get<std::uint64_t>(offset);
  return address == 0 ? Bytes() : Bytes(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size);
}

}  // namespace

// Any kind other than 8 gets the PI lists, so a caller that must refuse unknown kinds has to check
// first, as restore_config does.
const std::vector<VpxuList>& vpxu_lists(std::uint32_t kind) { return kind == 8 ? kSpxuLists : kPiLists; }

// The content is computed from the seed and not stored: byte j of list i is seed + 31 * i + j, cut
// to 8 bits. With a seed of 1, list 2 starts 63, 64, 65. The step of 31 makes a list copied to the
// wrong place visible. An index past the kind's lists throws.
std::vector<std::uint8_t> VpxuConfig::list(std::uint32_t kind, std::size_t i) const {
  const VpxuList& area = vpxu_lists(kind).at(i);
  std::vector<std::uint8_t> bytes(std::size_t(counts[i]) * area.entry_size);
  for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = std::uint8_t(seed + 31 * i + j);
  return bytes;
}

// The way into the shared state for the code here. Handles that were left since the last lock are
// forgotten first, so the holder does not see their old partitions or configurations. The mutex is
// not recursive: code that holds this lock must not call locked() or of() again.
std::unique_lock<std::mutex> PartitionState::locked() {
  std::unique_lock lock(mutex);
  for (std::uint16_t handle : left.take()) forget_handle(handle, handles, configs);
  return lock;
}

// Returns a copy, so a handler can read the partitions and write its answer after the lock is
// released. No value means that no card serves the handle; a served handle without an entry yet
// gives default partitions, and none is added for it.
std::optional<HandlePartitions> PartitionState::of(Cards& cards, std::uint16_t handle) {
  if (cards.serving(handle) == nullptr) return std::nullopt;
  auto lock = locked();
  auto found = handles.find(handle);
  return found == handles.end() ? HandlePartitions{} : found->second;
}

// Profiles are keyed by index, while requests name them by id, so this has to search. The result
// points into h and is valid only as long as h is.
const PiProfile* PartitionState::profile_of_id(const HandlePartitions& h, std::uint32_t id) {
  for (const auto& [index, profile] : h.profiles) {
    if (profile.id == id) return &profile;
  }
  return nullptr;
}

// Word 8 of the payload tells the direction, 0 for a get and 1 for a set, and word 12 carries the
// mode. A get with any other direction is refused with EINVAL.
Result PartitionState::sriov_get(Cards& cards, Request& req) {
  const std::optional<HandlePartitions> h = of(cards, req.handle());
  if (!h) return Result::fail(ENODEV);
  Bytes payload = req.attribute_payload(16);
  if (payload.get<std::uint32_t>(8) != 0) return Result::fail(EINVAL);
  payload.put<std::uint32_t>(12, h->sriov_mode);
  req.set_valid();
  req.set_returned(req.offered());
  return Result::ok();
}

// The new mode is checked against the sPXU instances, stored, and then followed by the removal of
// PI instances and the update of the virtual functions. All of this happens under one lock, so
// other users of the state do not see a half-made change.
Result PartitionState::sriov_set(Cards& cards, Request& req) {
  if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
  Bytes payload = req.attribute_payload(16);
  if (payload.get<std::uint32_t>(8) != 1) return Result::fail(EINVAL);
  const std::uint32_t mode = payload.get<std::uint32_t>(12);
  const std::optional<std::size_t> index = cards.index_of(req.handle());
  {
    auto lock = locked();
    HandlePartitions& h = handles[req.handle()];
    // Entering the mode beside sPXU instances would book the card twice; leaving it
    // takes the PI instances down with their virtual functions.
    if (mode == 1 && h.sriov_mode != 1 && index && cards.holds(*index, InstanceKind::spxu))
      return Result::fail(refusal_errno(Partitioning::pi, Refusal::mode_in_use));
    // The refusal above returns before this, so a refused request leaves the old mode in place.
    h.sriov_mode = mode;
    // Any value other than 1 counts as leaving the mode, not just 0.
    if (mode != 1) {
      // The ids are collected first because unlisting changes the list that would otherwise be
      // walked.
      std::vector<std::uint32_t> ids;
      for (const PiInstance& inst : h.instances) ids.push_back(inst.instance_id);
      for (std::uint32_t id : ids) unlist_locked(cards, req.handle(), id);
    }
    // Runs after the mode and the instances have settled, since it works from the state of the
    // handle. It also runs when the mode did not change.
    mark_virtual_functions_locked(cards, req.handle());
  }
  req.set_valid();
  req.set_returned(req.offered());
  return Result::ok();
}

// Looks a profile up by index and returns its id, which the placement and count requests then
// take. Callers walk the indexes and get ENOENT where there is no profile.
Result PartitionState::profile_info(Cards& cards, Request& req) {
  const std::optional<HandlePartitions> h = of(cards, req.handle());
  if (!h) return Result::fail(ENODEV);
  const std::uint32_t index = req.get<std::uint32_t>(16);
  // An error set by a test comes before the lookup, so it also hides a profile that exists at that
  // index.
  if (auto error = h->profile_errors.find(index); error != h->profile_errors.end()) return Result::fail(error->second);
  auto found = h->profiles.find(index);
  if (found == h->profiles.end()) return Result::fail(ENOENT);
  const PiProfile& profile = found->second;
  req.put<std::uint32_t>(24, profile.id);
  // The first four values fill 28 to 43 and the fifth goes to 48; the word at 44 is left as the
  // caller had it.
  for (std::size_t i = 0; i < 4; ++i) req.put<std::uint32_t>(28 + 4 * i, profile.values[i]);
  req.put<std::uint32_t>(48, profile.values[4]);
  const std::uint32_t room = req.get<std::uint32_t>(56);
  Bytes name = req.payload(64, room);
  // Copies at most the room at 56 and at most 64 bytes, and adds no terminator: with a room of 4,
  // "1p.4gb" arrives as "1p.4". A caller that needs a NUL must have cleared the buffer.
  name.put_bytes(0, profile.name.data(), std::min<std::size_t>({profile.name.size(), room, 64}));
  req.set_returned(req.offered());
  return Result::ok();
}

// The word at 20 is the caller's room on the way in and the number of free placements on the way
// out.
Result PartitionState::placements(Cards& cards, Request& req) {
  const std::optional<HandlePartitions> h = of(cards, req.handle());
  if (!h) return Result::fail(ENODEV);
  const PiProfile* profile = profile_of_id(*h, req.get<std::uint32_t>(16));
  if (profile == nullptr) return Result::fail(ENOENT);
  const std::vector<Placement> free = free_placements(*h, *profile);
  const std::uint32_t room = req.get<std::uint32_t>(20);
  Bytes pairs = req.payload(24, std::size_t(room) * 8);
  // No more pairs are written than the caller has room for, though the answer below still counts
  // them all.
  const std::size_t n = std::min<std::size_t>(room, free.size());
  for (std::size_t i = 0; i < n; ++i) {
    // A pair is the first slice and the number of slices, so {2, 2} covers slices 2 and 3.
    pairs.put<std::uint32_t>(8 * i, free[i].first);
    pairs.put<std::uint32_t>(8 * i + 4, free[i].second);
  }
  // The full count is reported, not the number written: with room for 2 and 5 free, two pairs are
  // filled in and this reads 5, so the caller knows how much room to bring.
  req.put<std::uint32_t>(20, std::uint32_t(free.size()));
  req.set_returned(req.offered());
  return Result::ok();
}

namespace {
// A count of a profile of the handle the request names, answered at +20.
template <class Count>
Result answerCount(PartitionState& state, Cards& cards, Request& req, Count count) {
  // The copy must stay alive to the end, because profile points into it. The count runs on that
  // copy, outside the lock.
  const std::optional<HandlePartitions> h = state.of(cards, req.handle());
  if (!h) return Result::fail(ENODEV);
  const PiProfile* profile = PartitionState::profile_of_id(*h, req.get<std::uint32_t>(16));
  if (profile == nullptr) return Result::fail(ENOENT);
  req.put<std::uint32_t>(20, count(*h, *profile));
  req.set_returned(req.offered());
  return Result::ok();
}
}  // namespace

Result PartitionState::remaining(Cards& cards, Request& req) {
  return answerCount(*this, cards, req, [](const HandlePartitions& h, const PiProfile& profile) {
    // Worked out from the placements at the time of the request; there is no stored counter to
    // keep in step when instances come and go.
    return static_cast<std::uint32_t>(free_placements(h, profile).size());
  });
}

Result PartitionState::max_count(Cards& cards, Request& req) {
  return answerCount(*this, cards, req, [](const HandlePartitions& h, const PiProfile& profile) {
    // Differs from remaining only in the flag given to free_placements, so both answers rest on
    // the same placement code.
    return static_cast<std::uint32_t>(free_placements(h, profile, true).size());
  });
}

namespace {
// The layout fills the entry exactly: the values start at 24, the two texts of up to 64 bytes at
// 48 and 112, and 112 + 64 is the entry size of 176. A text of 64 characters leaves no NUL.
void putEntry(Bytes entry, const PiInstance& inst) {
  entry.put<std::uint32_t>(0, inst.profile_id);
  entry.put<std::uint32_t>(4, inst.instance_id);
  entry.put_bytes(8, inst.uuid.data(), inst.uuid.size());
  for (std::size_t i = 0; i < inst.values.size(); ++i) entry.put<std::uint32_t>(24 + 4 * i, inst.values[i]);
  entry.put_bytes(48, inst.first_text.data(), std::min<std::size_t>(inst.first_text.size(), 64));
  entry.put_bytes(112, inst.second_text.data(), std::min<std::size_t>(inst.second_text.size(), 64));
}
}  // namespace

// Selection 0 at word 8 lists all instances; any other value picks the one whose id is at 12. An
// id that matches nothing still succeeds, with a count of 0, whereas instance_name fails for it.
Result PartitionState::pi_list(Cards& cards, Request& req) {
  const std::optional<HandlePartitions> h = of(cards, req.handle());
  if (!h) return Result::fail(ENODEV);
  Bytes payload = req.attribute_payload(32);
  const std::uint32_t selection = payload.get<std::uint32_t>(8);
  const std::uint32_t room = payload.get<std::uint32_t>(16);
  // The pointers refer to the instances in the copy h, which outlives them.
  std::vector<const PiInstance*> chosen;
  for (const PiInstance& inst : h->instances) {
    if (selection == 0 || inst.instance_id == payload.get<std::uint32_t>(12)) chosen.push_back(&inst);
  }
  Bytes entries = at_address(payload, 24, std::size_t(room) * kPiEntrySize);
  // Stops at the caller's room, so a room of 0 writes no entries and just asks for the count.
  for (std::size_t i = 0; i < chosen.size() && i < room; ++i) {
    putEntry(entries.sub(i * kPiEntrySize, kPiEntrySize), *chosen[i]);
  }
  // Replaces the room with the number of matches. With two instances and a room of 1, one entry is
  // written and this reads 2.
  payload.put<std::uint32_t>(16, std::uint32_t(chosen.size()));
  payload.put<std::uint32_t>(0, h->list_family);
  req.set_valid();
  req.set_returned(req.offered());
  return Result::ok();
}

Result PartitionState::instance_name(Cards& cards, Request& req) {
  const std::optional<HandlePartitions> h = of(cards, req.handle());
  if (!h) return Result::fail(ENODEV);
  Bytes payload = req.attribute_payload(32);
  // The word at 8 says what sort of thing is being named, and only PI instances are answered here.
  if (payload.get<std::uint32_t>(8) != kAttrPi) return Result::fail(EINVAL);
  const std::uint32_t id = payload.get<std::uint32_t>(16);
  for (const PiInstance& inst : h->instances) {
    if (inst.instance_id != id) continue;
    // Lets a test make the name of one instance fail while pi_list still shows that instance.
    if (inst.name_error != 0) return Result::fail(inst.name_error);
    const std::uint32_t room = payload.get<std::uint32_t>(20);
    // At most 127 characters are copied, and fewer if the room at 20 is smaller: "train-0" with a
    // room of 4 gives "trai". No terminator is added.
    at_address(payload, 24, room).put_bytes(0, inst.name.data(), std::min<std::size_t>({inst.name.size(), room, 127}));
    req.set_valid();
    req.set_returned(req.offered());
    return Result::ok();
  }
  // An unknown id gives the same error as a handle without a card.
  return Result::fail(ENODEV);
}

// Builds the answer from the configuration a test set for this handle and kind, or from a default
// one. The kind is derived from the payload before anything is written, since the answer
// overwrites parts of it.
Result PartitionState::get_config(Cards& cards, Request& req) {
  const Card* card = cards.serving(req.handle());
  if (card == nullptr) return Result::fail(ENODEV);
  Bytes payload = req.attribute_payload(kConfigPayload);
  if (payload.empty()) return Result::fail(EFAULT);
  const std::uint32_t kind = kind_asked(payload);
  VpxuConfig config;
  {
    // The configuration is copied under the lock, and the caller's memory is written after it is
    // released.
    auto lock = locked();
    if (auto found = configs.find({req.handle(), kind}); found != configs.end()) config = found->second;
  }
  // The driver fills the name field; a name of 32 characters leaves no NUL.
  const std::string name = config.card_name.value_or(model_name_of(*card));
  // Cleared first, so a shorter name is followed by NULs and nothing of the caller's old bytes
  // remains.
  payload.zero(0, kNameField);
  payload.put_bytes(0, name.data(), std::min(name.size(), kNameField));
  payload.put<std::uint32_t>(32, config.word);
  payload.put<std::uint8_t>(67, config.byte);
  payload.put<std::uint32_t>(76, kind);
  // Only for kind 2: in the sPXU layout the word at 80 is the first list's count, and writing here
  // would destroy the caller's offer before the loop reads it.
  if (kind == 2) payload.put<std::uint32_t>(80, config.kind2_word);
  const std::vector<VpxuList>& lists = vpxu_lists(kind);
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const VpxuList& area = lists[i];
    const std::uint32_t offered = payload.get<std::uint32_t>(area.count_offset);
    // The smallest of what is configured, what the caller offers and what the area holds: 2
    // configured with 1 offered copies one entry. The list is built in full and only its first n
    // entries are copied.
    const std::uint32_t n = std::min({config.counts[i], offered, area.capacity});
    const std::vector<std::uint8_t> bytes = config.list(kind, i);
    at_address(payload, area.address_offset, std::size_t(area.capacity) * area.entry_size)
        .put_bytes(0, bytes.data(), std::size_t(n) * area.entry_size);
    // For the sPXU lists that share the count at 96, the second one reads back what the first
    // wrote here as its offer, so its count cannot exceed the first one's.
    payload.put<std::uint32_t>(area.count_offset, n);
  }
  req.set_valid();
  req.set_returned(req.offered());
  return Result::ok();
}

// Records what the caller asked to restore for tests to inspect through restores(); it does not
// change what get_config answers.
Result PartitionState::restore_config(Cards& cards, Request& req) {
  if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
  Bytes payload = req.attribute_payload(kConfigPayload);
  if (payload.empty()) return Result::fail(EFAULT);
  RestoredConfig restored;
  restored.handle = req.handle();
  restored.version = req.version();
  restored.offered = req.offered();
  // Taken from the word at 76, where get_config writes the kind, and not derived from the word at
  // 84.
  restored.kind = payload.get<std::uint32_t>(76);
  restored.card_name = payload.text(0, kNameField);
  restored.word = payload.get<std::uint32_t>(32);
  restored.byte = payload.get<std::uint8_t>(67);
  // Both words are kept raw whatever the kind. For kind 8 the first is also a list count, and for
  // kind 2 the second is.
  restored.word80 = payload.get<std::uint32_t>(80);
  restored.word84 = payload.get<std::uint32_t>(84);
  // Must come before the choice of lists, which would treat an unknown kind as PI. A refused
  // request leaves no record.
  if (restored.kind != 2 && restored.kind != 8) return Result::fail(EINVAL);
  const std::vector<VpxuList>& lists = vpxu_lists(restored.kind);
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const VpxuList& area = lists[i];
    // The copy is limited to the capacity, but the record keeps the count as the caller wrote it:
    // a count of 200 in the first PI list is recorded as 200 with 128 entries, or 512 bytes.
    const std::uint32_t n = std::min(payload.get<std::uint32_t>(area.count_offset), area.capacity);
    restored.counts[i] = payload.get<std::uint32_t>(area.count_offset);
    // The caller's bytes are copied, so the record stays readable after the caller frees its
    // memory.
    std::vector<std::uint8_t> bytes(std::size_t(n) * area.entry_size);
    at_address(payload, area.address_offset, bytes.size()).get_bytes(0, bytes.data(), bytes.size());
    restored.lists.push_back(std::move(bytes));
  }
  {
    auto lock = locked();
    keep_recent(req.host(), restores, std::move(restored));
  }
  req.set_valid();
  req.set_returned(req.offered());
  return Result::ok();
}

// Connects the attribute and request handlers to the state. The lambdas share ownership of it, so
// it lives as long as they do, and they hold their own copy of cards.
PartitionModel::PartitionModel(Host& host) : host_(&host), state_(std::make_shared<PartitionState>()) {
  host.dir(kVpxuConfigDir);
  Cards cards(host);
  std::shared_ptr<PartitionState> state = state_;
  AttributeModel& attributes = host.layer<AttributeModel>();
  // The lambdas are mutable because the handlers take cards by non-const reference.
  attributes.on_get(kAttrVpxuConfig, [state, cards](Request& req) mutable { return state->get_config(cards, req); });
  attributes.on_restore(kAttrVpxuConfig,
                        [state, cards](Request& req) mutable { return state->restore_config(cards, req); });
  attributes.on_get(kAttrSriovMode, [state, cards](Request& req) mutable { return state->sriov_get(cards, req); });
  attributes.on_set(kAttrSriovMode, [state, cards](Request& req) mutable { return state->sriov_set(cards, req); });
  attributes.on_get(kAttrPi, [state, cards](Request& req) mutable { return state->pi_list(cards, req); });
  attributes.on_get(kAttrInstanceName,
                    [state, cards](Request& req) mutable { return state->instance_name(cards, req); });
  serve_requests(host, state_,
                 {{kGetPiProfileInfo, &PartitionState::profile_info},
                  {kGetPiPlacements, &PartitionState::placements},
                  {kGetPiRemainingCapacity, &PartitionState::remaining},
                  {kGetPiMaxCount, &PartitionState::max_count}});
  attributes.on_set(kAttrPi, [state, cards](Request& req) mutable { return state->change(cards, req); });
  forget_left_handles(host, state_);
}

PartitionModel::~PartitionModel() = default;

// Replaces the whole configuration, so fields that the new one leaves at their defaults do not
// keep earlier values.
PartitionModel& PartitionModel::vpxu_config(std::uint16_t handle, std::uint32_t kind, VpxuConfig config) {
  auto lock = state_->locked();
  state_->configs[{handle, kind}] = std::move(config);
  return *this;
}

std::vector<RestoredConfig> PartitionModel::restores() const {
  auto lock = state_->locked();
  return state_->restores;
}

void PartitionModel::clear_restores() {
  auto lock = state_->locked();
  state_->restores.clear();
}

// Sets the mode directly: unlike sriov_set, it does not refuse a card with sPXU instances and does
// not unlist PI instances when the mode is left.
PartitionModel& PartitionModel::sriov_mode(std::uint16_t handle, std::uint32_t mode) {
  Cards cards(*host_);
  auto lock = state_->locked();
  state_->handles[handle].sriov_mode = mode;
  state_->mark_virtual_functions_locked(cards, handle);
  return *this;
}

// Uses find so that asking about an unknown handle gives 0 without adding an entry.
std::uint32_t PartitionModel::sriov_mode_of(std::uint16_t handle) const {
  auto lock = state_->locked();
  auto found = state_->handles.find(handle);
  return found == state_->handles.end() ? 0 : found->second.sriov_mode;
}

PartitionModel& PartitionModel::slices(std::uint16_t handle, std::uint32_t count) {
  auto lock = state_->locked();
  state_->handles[handle].slices = count;
  return *this;
}

PartitionModel& PartitionModel::profile(std::uint16_t handle, std::uint32_t index, PiProfile profile) {
  auto lock = state_->locked();
  state_->handles[handle].profiles[index] = std::move(profile);
  return *this;
}

// Only profile_info looks at this error; the placement and count requests find the profile by id
// and still answer.
PartitionModel& PartitionModel::profile_error(std::uint16_t handle, std::uint32_t index, int error) {
  auto lock = state_->locked();
  state_->handles[handle].profile_errors[index] = error;
  return *this;
}

std::vector<PiProfile> PartitionModel::profiles(std::uint16_t handle) const {
  auto lock = state_->locked();
  std::vector<PiProfile> out;
  if (auto found = state_->handles.find(handle); found != state_->handles.end()) {
    for (const auto& [index, profile] : found->second.profiles) out.push_back(profile);
  }
  return out;
}

PartitionModel& PartitionModel::instance(std::uint16_t handle, PiInstance instance) {
  Cards cards(*host_);
  auto lock = state_->locked();
  state_->list_locked(cards, handle, std::move(instance));
  return *this;
}

PartitionModel& PartitionModel::clear_instances(std::uint16_t handle) {
  Cards cards(*host_);
  auto lock = state_->locked();
  // Ids are gathered before unlisting for the same reason as in sriov_set.
  std::vector<std::uint32_t> ids;
  for (const PiInstance& inst : state_->handles[handle].instances) ids.push_back(inst.instance_id);
  for (std::uint32_t id : ids) state_->unlist_locked(cards, handle, id);
  return *this;
}

PartitionModel& PartitionModel::remove_instance(std::uint16_t handle, std::uint32_t instance_id) {
  Cards cards(*host_);
  auto lock = state_->locked();
  state_->unlist_locked(cards, handle, instance_id);
  return *this;
}

std::vector<PiInstance> PartitionModel::instances(std::uint16_t handle) const {
  auto lock = state_->locked();
  auto found = state_->handles.find(handle);
  return found == state_->handles.end() ? std::vector<PiInstance>{} : found->second.instances;
}

// The value appears in the first word of the pi_list answer.
PartitionModel& PartitionModel::list_family(std::uint16_t handle, std::uint32_t family) {
  auto lock = state_->locked();
  state_->handles[handle].list_family = family;
  return *this;
}

std::vector<PiChange> PartitionModel::pi_changes() const {
  auto lock = state_->locked();
  return state_->changes;
}

void PartitionModel::clear_pi_changes() {
  auto lock = state_->locked();
  state_->changes.clear();
}

PiCreation PartitionModel::create(std::uint16_t handle, std::uint32_t profile_id,
                                  std::optional<std::pair<std::uint32_t, std::uint32_t>> placement, std::string name) {
  Cards cards(*host_);
  // Handles above 0xFF, such as 0x101, are refused with ENODEV even when a card serves them, and
  // so is a handle without a card.
  if (handle > 0xFF || !cards.index_of(handle)) return {ENODEV, 0};
  auto lock = state_->locked();
  return state_->create_locked(cards, handle, profile_id, placement, name);
}

namespace {
// Asking for the layer is enough: building the model registers its handlers, so a card answers
// partition requests before a test touches the model.
const CardDefaultsRegistration kPartitionDefaults([](Host& host, std::size_t) { host.layer<PartitionModel>(); });

// The PXU-D30 (device 1) is partitioned: SR-IOV mode 1, eight slices and eight
// profiles of 1 to 8 of them, and two named instances that the driver made as it
// makes any (profile 0 at slice 0, profile 1 at slices 2 and 3), and the
// configuration the driver would save. The PXU-B30 stays in mode 0 with no profiles.
const DemoRegistration kDemoPartitions([](Host& host) {
  PartitionModel& partitions = host.layer<PartitionModel>();
  for (std::uint16_t handle : {1, 0x101, 0x201}) partitions.sriov_mode(handle, 1);
  struct Shape {
    const char* name;
    std::uint32_t slices;
  };
  constexpr Shape kShapes[8] = {{"1p.4gb", 1},  {"2p.8gb", 2},  {"3p.12gb", 3},   {"4p.16gb", 4},
                                {"6p.24gb", 6}, {"8p.32gb", 8}, {"1p.4gb.me", 1}, {"2p.8gb.me", 2}};
  for (std::uint32_t index = 0; index < 8; ++index) {
    // Index 2, "3p.12gb", gets the values 3, 12288, 6, 3 and 0 and a size of 3. The fifth value is
    // 1 only for indexes 6 and 7, the two ".me" shapes.
    const Shape& shape = kShapes[index];
    partitions.profile(
        1, index,
        {.id = index,
         .values = {shape.slices, shape.slices * 4096, shape.slices * 2, shape.slices, index >= 6 ? 1u : 0u},
         .name = shape.name,
         .size = shape.slices});
  }
  // Needs the profiles defined above, since create takes a profile id, and in this demo the ids
  // equal the indexes.
  partitions.create(1, 0, Placement{0, 1}, "train-0");
  partitions.create(1, 1, Placement{2, 2}, "infer-1");
  // The counts follow the order of the PI lists, so their contents are 2 * 4 = 8, 1 * 128 = 128
  // and 2 * 604 = 1208 bytes long.
  partitions.vpxu_config(1, 2, {.word = 1, .byte = 1, .kind2_word = 2, .counts = {2, 1, 2}});
});
}  // namespace

}  // namespace qvsim
