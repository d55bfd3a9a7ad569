// The partitioning side of the simulated driver, per driver handle.
//
// The partition configuration (attribute 10, QUOR_ATTR_VPXU_CONFIG): a get writes the
// handle's configuration of the kind asked (kind 8 when the payload offers entries of
// 176 bytes at +84, else kind 2) into the payload and its lists through the addresses
// the payload gives, never more entries than the capacity offered; a restore
// (QUOR_RESTORE_ATTRIBUTE) keeps what it decodes from the payload and the lists.
//
// The SR-IOV mode (attribute 4: read with direction 0, set with direction 1; 0 unless
// set): a set of mode 1 on a card with live sPXU instances is EBUSY and changes
// nothing; a set of another mode takes the handle's PI instances down, as destroys
// do. The PI profiles (QUOR_GET_PI_PROFILE_INFO by index 0 to 7, with a failure per
// index; an index without a profile is ENOENT; the name goes through its address,
// 64 bytes, without a NUL when it fills them). A card is cut into slices (8 unless
// set); an instance of a profile takes `size` of them at a start that is a multiple
// of that size. The placements of a profile (QUOR_GET_PI_PLACEMENTS, capacity
// honoured, the true number reported) are those no live instance overlaps; its
// remaining capacity is their number and its maximum count the number of those no
// instance of another profile overlaps, so all three follow the live instances. The
// PI instances: the attribute-5 list (selection 0 every instance, 1 the one of an id;
// never more entries than the capacity, the true number reported; the family word
// can be rewritten) and the instance names of attribute 8 (family 5, up to 127
// characters; a failure per instance). A handle of no card is ENODEV. What an
// instance handle holds here (its SR-IOV mode, configurations, profiles) goes when its
// instance leaves its card (Cards::on_leave), so an id used again starts afresh.
//
// A listed instance is an instance of its card (discovery finds it, and the card's
// answers for its handle carry its UUID when it has one); in SR-IOV mode 1 the PI
// instances of a device are its virtual functions (the VM-info bit map).
//
// It also makes "/etc/quorvalen", the directory of the library's saved configuration,
// below the host's root: no test reaches the real one.
//
//   qvsim::PartitionModel& partitions = host.layer<qvsim::PartitionModel>();
//   partitions.vpxu_config(0, 2, {.word = 7, .counts = {3, 1, 2}});
//   ... qvdevRestoreVpxu(0) ...
//   partitions.restores()[0].lists[0]
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "card_model.h"
#include "model_attributes.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kAttrSriovMode = 4;
inline constexpr std::uint32_t kAttrPi = 5;
inline constexpr std::uint32_t kAttrInstanceName = 8;
inline constexpr std::uint32_t kAttrVpxuConfig = 10;
inline constexpr const char* kVpxuConfigDir = "/etc/quorvalen";
inline constexpr const char* kVpxuConfigFile = "/etc/quorvalen/vpxu.bat";

// One list of a configuration kind: the payload words of its count and address, the
// size of an entry and the entries its area holds.
struct VpxuList {
  std::size_t count_offset;
  std::size_t address_offset;
  std::size_t entry_size;
  std::uint32_t capacity;
};
// The lists of kind 2 (three) and kind 8 (five; lists 2 and 3 share their count).
const std::vector<VpxuList>& vpxu_lists(std::uint32_t kind);

// What a handle's driver holds of one configuration kind.
struct VpxuConfig {
  std::optional<std::string> card_name = std::nullopt;  // payload 0 (32 bytes); unset: the card's model name
  std::uint32_t word = 0;                               // payload 32
  std::uint8_t byte = 0;                                // payload 67
  std::uint32_t kind2_word = 0;                         // payload 80 of kind 2
  std::array<std::uint32_t, 5> counts{};                // entries of each list
  std::uint8_t seed = 1;                                // the entry bytes are derived from it

  // The bytes of list i as the driver writes them (counts[i] entries).
  std::vector<std::uint8_t> list(std::uint32_t kind, std::size_t i) const;
};

// A restore as the driver decoded it.
struct RestoredConfig {
  std::uint16_t handle = 0;
  std::uint16_t version = 0;
  std::uint32_t offered = 0;
  std::uint32_t kind = 0;
  std::string card_name;
  std::uint32_t word = 0;
  std::uint8_t byte = 0;
  std::uint32_t word80 = 0;
  std::uint32_t word84 = 0;
  std::array<std::uint32_t, 5> counts{};
  std::vector<std::vector<std::uint8_t>> lists;  // the bytes of each list as counted
};

inline constexpr std::uint32_t kGetPiProfileInfo = request_number(Dir::write, 72, 'Z', 63);
inline constexpr std::uint32_t kGetPiPlacements = request_number(Dir::write, 32, 'Z', 64);
inline constexpr std::uint32_t kGetPiRemainingCapacity = request_number(Dir::write, 24, 'Z', 65);
inline constexpr std::uint32_t kGetPiMaxCount = request_number(Dir::write, 24, 'Z', 66);
static_assert(kGetPiProfileInfo == 0x40485A3F && kGetPiPlacements == 0x40205A40);

// ---- What the driver refuses -----------------------------------------------------------

// The partition changes the driver refuses, in the order it checks them.
enum class Refusal : std::uint8_t {
  not_partitioned,       // a creation on a card not in the mode it needs: SR-IOV mode 1, sPXU mode 1
  unknown_profile,       // a creation from a profile the card lacks
  name_in_use,           // a creation under the name of a live instance of the same kind
  no_room_at_placement,  // a creation at a placement that is not a free one of the profile
  no_capacity,           // a creation with no free placement left, or no free instance id
  quota_above_card,      // an sPXU creation or quota update that takes the quotas above 100 %
  memory_above_card,     // a creation or sPXU quota update that takes the memory of the instances of
                         // either way, or of both together, above the card's
  not_an_instance,       // a destroy or quota update of an id or name that no instance of the kind has
  quota_out_of_range,    // an sPXU profile creation of a quota outside 1 to 100 %
  update_out_of_range,   // an sPXU quota update of a quota outside 1 to 100 %
  quota64_above_memory,  // an sPXU profile creation or quota update of a quota64 above the card's memory
  mode_in_use,           // a mode change that would strand live instances or book the card for a second way
};
enum class Partitioning : std::uint8_t { pi, spxu };

// The errno of each refusal for a PI change (the set of attribute 5, or of the SR-IOV
// or PIM mode) and an sPXU change (the set of attribute 7, a profile creation, or the
// sPXU mode), 0 where it does not arise,
// and the code the library's tables make of it. A quota update's table maps no EINVAL
// (it would reach the caller as QVDEV_ERROR_UNKNOWN): the update refuses every quota
// it cannot give with ENOSPC.
struct RefusalErrno {
  Refusal refusal;
  int pi;
  int spxu;
};
inline constexpr RefusalErrno kRefusals[] = {
    {Refusal::not_partitioned, EPERM, EPERM},      // QVDEV_ERROR_NOT_SUPPORTED
    {Refusal::unknown_profile, ENOENT, EINVAL},    // QVDEV_ERROR_NOT_FOUND
    {Refusal::name_in_use, EEXIST, EEXIST},        // QVDEV_ERROR_DUPLICATE
    {Refusal::no_room_at_placement, ENOSPC, 0},    // QVDEV_ERROR_INSUFFICIENT_SPACE
    {Refusal::no_capacity, ENOSPC, ENOSPC},        // QVDEV_ERROR_INSUFFICIENT_SPACE
    {Refusal::quota_above_card, 0, ENOSPC},        // QVDEV_ERROR_INSUFFICIENT_SPACE
    {Refusal::memory_above_card, ENOSPC, ENOSPC},  // QVDEV_ERROR_INSUFFICIENT_SPACE
    {Refusal::not_an_instance, ENODEV, ENODEV},    // QVDEV_ERROR_NOT_FOUND
    {Refusal::quota_out_of_range, 0, EINVAL},      // QVDEV_ERROR_INVALID_ARGUMENT
    {Refusal::update_out_of_range, 0, ENOSPC},     // QVDEV_ERROR_INSUFFICIENT_SPACE
    {Refusal::quota64_above_memory, 0, ENOSPC},    // QVDEV_ERROR_INSUFFICIENT_SPACE
    {Refusal::mode_in_use, EBUSY, EBUSY},          // QVDEV_ERROR_IN_USE
};

// The errno the driver answers a refused change with.
constexpr int refusal_errno(Partitioning kind, Refusal refusal) {
  for (const RefusalErrno& row : kRefusals) {
    if (row.refusal == refusal) return kind == Partitioning::pi ? row.pi : row.spxu;
  }
  return EINVAL;
}

// The instance ids of a device, PI and sPXU instances alike.
inline constexpr int kMaxInstanceId = 64;

// Why a creation of either way found no place on its card: every instance id taken,
// or no room in the memory beside the other way's instances.
inline Refusal unplaced(const Cards& cards, std::size_t index) {
  return cards.instance_ids(index).size() < static_cast<std::size_t>(kMaxInstanceId) ? Refusal::memory_above_card
                                                                                     : Refusal::no_capacity;
}

// The UUID of an instance the driver makes: its card's, with byte 14 set to 1 and
// byte 15 to the instance id, and byte 4 to 'S' for an sPXU instance.
inline std::array<std::uint8_t, 16> made_instance_uuid(const Card& card, Partitioning kind, int instance_id) {
  constexpr std::size_t kUuidOffset = 129;
  std::array<std::uint8_t, 16> uuid{};
  std::copy_n(card.info().begin() + kUuidOffset, uuid.size(), uuid.begin());
  if (kind == Partitioning::spxu) uuid[4] = 'S';
  uuid[14] = 1;
  uuid[15] = static_cast<std::uint8_t>(instance_id);
  return uuid;
}

// The name of an instance made without one, "pi-<id>" or "spxu-<id>", made distinct
// from the names that `taken` says the device's instances of its kind carry.
template <class Taken>
std::string made_instance_name(Partitioning kind, std::uint32_t instance_id, Taken taken) {
  const std::string base = (kind == Partitioning::pi ? "pi-" : "spxu-") + std::to_string(instance_id);
  std::string name = base;
  for (int n = 2; taken(name); ++n) name = base + "-" + std::to_string(n);
  return name;
}

// ---- PI profiles and instances ------------------------------------------------------------

struct PiProfile {
  std::uint32_t id = 0;
  std::array<std::uint32_t, 5> values{};
  std::string name = {};   // 64 bytes at most; a name of 64 has no NUL
  std::uint32_t size = 1;  // the slices an instance of it takes
};

// The memory of one instance of a profile in KiB: the profile's value 2 is its memory
// in MiB (the demo's "2p.8gb" has 8192).
constexpr std::uint64_t pi_memory_kib(const PiProfile& profile) { return std::uint64_t{profile.values[1]} << 10; }

struct PiInstance {
  std::uint32_t profile_id = 0;
  std::uint32_t instance_id = 0;
  std::array<std::uint8_t, 16> uuid{};
  std::array<std::uint32_t, 6> values{};  // entry words 24 to 44
  std::string first_text = {};            // entry 48, 64 bytes at most
  std::string second_text = {};           // entry 112, 64 bytes at most
  std::string name = {};                  // attribute 8, 127 characters at most
  int name_error = 0;                     // the name request fails with this errno
  std::uint32_t start = 0;                // the slices it takes: `size` from `start`
  std::uint32_t size = 0;
};

// What a creation made: its instance id, or the errno of the driver's refusal.
struct PiCreation {
  int error = 0;
  std::uint32_t instance_id = 0;
};

// One set of the PI attribute as the driver received it.
struct PiChange {
  std::uint16_t handle = 0;
  std::uint16_t version = 0;
  std::uint32_t operation = 0;    // 0 create, 1 create at a placement, 2 destroy
  std::uint32_t target = 0;       // payload 12: the profile id, or the instance id destroyed by handle
  std::uint32_t start = 0;        // payload 16
  std::uint32_t size = 0;         // payload 20
  std::uint32_t name_length = 0;  // payload 28
  std::string name;               // read through payload 32
  std::uint32_t instance_id = 0;  // the instance made or destroyed; 0 when refused
};

struct PartitionState;

class PartitionModel : public Layer {
 public:
  explicit PartitionModel(Host& host);
  ~PartitionModel() override;

  PartitionModel& vpxu_config(std::uint16_t handle, std::uint32_t kind, VpxuConfig config);
  std::vector<RestoredConfig> restores() const;
  void clear_restores();

  PartitionModel& sriov_mode(std::uint16_t handle, std::uint32_t mode);
  std::uint32_t sriov_mode_of(std::uint16_t handle) const;

  // The slices of a handle's card (8 unless set).
  PartitionModel& slices(std::uint16_t handle, std::uint32_t count);
  // Profile index 0 to 7 of a handle; `error` makes that index's reads fail.
  PartitionModel& profile(std::uint16_t handle, std::uint32_t index, PiProfile profile);
  PartitionModel& profile_error(std::uint16_t handle, std::uint32_t index, int error);
  std::vector<PiProfile> profiles(std::uint16_t handle) const;
  // An instance the driver lists, as given; it joins its card (when that was added)
  // and leaves it again with remove_instance or clear_instances.
  PartitionModel& instance(std::uint16_t handle, PiInstance instance);
  PartitionModel& clear_instances(std::uint16_t handle);
  PartitionModel& remove_instance(std::uint16_t handle, std::uint32_t instance_id);
  std::vector<PiInstance> instances(std::uint16_t handle) const;
  // The word the driver leaves at payload 0 of the attribute-5 list (1 unless set).
  PartitionModel& list_family(std::uint16_t handle, std::uint32_t family);

  // PI instances (the set of attribute 5): a creation from a profile (at a placement,
  // or the profile's first free one) refuses what kRefusals lists, else gives the
  // lowest instance id of its card that no instance of any kind holds (answered at
  // +16, at +24 for a placement; ENOSPC when its profile's memory beside the card's
  // sPXU instances would pass the card's memory, card_memory_kib) and an instance as
  // the driver describes one: its card's UUID made its own (made_instance_uuid), its
  // device's node and its slices as texts ("slices 2-3"), its profile id, its id and
  // its profile's values 2 and 3 among its values, and the name asked or, without one,
  // "pi-<id>". A destroy by id
  // or by name finds the device's PI instances only. An instance made is listed and
  // its card's at once, a destroyed one leaves both; discovery follows from its next
  // run. create() is the same creation without a request.
  std::vector<PiChange> pi_changes() const;
  void clear_pi_changes();
  PiCreation create(std::uint16_t handle, std::uint32_t profile_id,
                    std::optional<std::pair<std::uint32_t, std::uint32_t>> placement = std::nullopt,
                    std::string name = {});

 private:
  Host* host_;
  std::shared_ptr<PartitionState> state_;
};

}  // namespace qvsim
