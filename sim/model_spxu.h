// The sPXU side of the simulated cards, per device: the sPXU mode
// (QUOR_CTRL_SPXU_MODE, per driver handle), the profiles (QUOR_GET_SPXU_PROFILE_IDS,
// QUOR_GET_SPXU_PROFILE_INFO, QUOR_CREATE_SPXU_PROFILE, QUOR_DESTROY_SPXU_PROFILE)
// and the sPXU instances behind the sPXU attribute (7) and the names of family 7
// of the instance-name attribute (8).
//
// The profile-id request writes as many ids as the capacity offered and reports the
// true count, also above 128; the profile read writes the name through its address
// (at most the capacity given, unterminated when it fills it). Every device shares out
// a memory, its card type's (card_memory_kib) unless set. A create refuses a quota
// outside 1 to 100 and a quota64 above the device's memory as kRefusals of
// model_partition.h lists, assigns the lowest free id, takes a quota64 of 0 as the
// quota's share of the memory rounded down to a multiple of kQuota64Granule (so that
// n quotas of 100/n % fill it), rounds a quota64 asked up to that multiple (refused
// when that passes the memory: no quota asked wraps); a destroy of a profile that an
// instance uses is EBUSY. A mode set is EBUSY, changing nothing, when it leaves mode 1
// while the device has sPXU instances, or enters it while its card has PI instances.
// Attribute 7: a set creates, destroys (by id, or by name when one is given) or
// updates a quota (entry size 224, else EINVAL), refusing what kRefusals of
// model_partition.h lists: a creation on a device not in sPXU mode 1, from an
// unknown profile, under a name taken, beyond the card's instance ids, or a creation
// or quota update that takes the quotas of the device's instances above 100 or the
// memory its card's instances book above its memory: each sPXU instance its quota64 or
// its quota's share, whichever is more (the one made or updated included), each PI
// instance its profile's, as the card model judges it under its own lock
// (Cards::add_free_instance, Cards::rebook); a destroy or update of no sPXU instance;
// an update of a quota outside 1 to 100 or a quota64 above the memory. A refusal
// changes nothing. An update keeps quota64 as a create does (a quota64 of 0: the
// quota's share). A creation takes the card's lowest instance id that no instance of
// any kind holds, the name asked or, without one,
// "spxu-<id>", and its card's UUID made its own (made_instance_uuid). A get lists
// every instance (capacity honoured, the true number reported) or one by id (ENXIO
// when it does not exist). A name get of an unknown instance is ESRCH. Every
// instance is also an instance of its card, so discovery finds it, and the card's
// answers for its handle carry its UUID and, from its creation or update on, the
// memory it books as its memory (Instance::memory_kib): its quota64 or its quota's
// share, whichever is more, so that the instances' totals are what the next creation
// is refused for; every set payload is kept. A handle of no card is ENODEV. What the
// layer keeps of an instance handle (its mode) goes when the instance leaves.
//
//   qvsim::SpxuModel& spxu = host.layer<qvsim::SpxuModel>();
//   spxu.mode(0, 1).profile(0, {.id = 1, .name = "2s", .quota = 50});
//   spxu.instance(0, {.id = 1, .profile_id = 1, .name = "web", .quota = 50});
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kCtrlSpxuMode = request_number(Dir::both, 28, 'Z', 72);
inline constexpr std::uint32_t kGetSpxuProfileIds = request_number(Dir::both, 32, 'Z', 73);
inline constexpr std::uint32_t kGetSpxuProfileInfo = request_number(Dir::both, 176, 'Z', 74);
inline constexpr std::uint32_t kCreateSpxuProfile = request_number(Dir::both, 176, 'Z', 75);
inline constexpr std::uint32_t kDestroySpxuProfile = request_number(Dir::both, 176, 'Z', 76);
static_assert(kCtrlSpxuMode == 0xC01C5A48 && kGetSpxuProfileIds == 0xC0205A49);
static_assert(kGetSpxuProfileInfo == 0xC0B05A4A && kCreateSpxuProfile == 0xC0B05A4B &&
              kDestroySpxuProfile == 0xC0B05A4C);
inline constexpr std::uint32_t kSpxuAttribute = 7;
inline constexpr std::uint32_t kSpxuNameFamily = 7;
inline constexpr std::uint32_t kSpxuEntrySize = 224;
inline constexpr std::uint64_t kQuota64Granule = 1024;

struct SpxuProfile {
  std::uint32_t id = 0;
  std::string name = {};
  std::uint32_t quota = 0;
  std::uint64_t quota64 = 0;
  std::array<std::uint32_t, 3> values = {};  // record offsets 28, 32 and 72
  std::uint64_t value64 = 0;                 // record offset 48
};

struct SpxuInstance {
  std::uint32_t id = 1;
  std::uint32_t profile_id = 0;
  std::string name = {};  // up to 127 characters reach the library
  std::array<std::uint8_t, 16> uuid = {};
  std::array<std::uint32_t, 4> values = {};  // entry offsets 24, 28, 32 and 36
  std::array<std::uint8_t, 64> data = {};
  std::uint64_t quota64 = 0;
  std::uint64_t value = 0;
  std::uint64_t quota = 0;  // percent of the device
  std::uint64_t util = 0;   // thousandths of a percent of the device
};

// One attribute-7 set as the driver received it: the payload's words, the name it
// points to, and the instance entry of a quota update.
struct SpxuSet {
  std::uint16_t handle = 0;
  std::uint32_t family = 0;
  std::uint32_t operation = 0;
  std::uint32_t instance_id = 0;
  std::uint32_t profile_id = 0;
  std::uint32_t name_length = 0;
  std::optional<std::string> name = std::nullopt;  // none when the address is 0
  std::uint32_t entry_size = 0;
  std::vector<std::uint8_t> entry = {};  // the entry's bytes, when it has an address
};

struct SpxuState;

class SpxuModel : public Layer {
 public:
  explicit SpxuModel(Host& host);
  ~SpxuModel() override;

  // The mode a driver handle reports (an instance handle falls back to its device's),
  // and a handle whose driver leaves the mode request unhandled (valid flag 0).
  SpxuModel& mode(std::uint16_t handle, std::uint32_t mode);
  std::uint32_t mode_of(std::uint16_t handle) const;
  SpxuModel& mode_unhandled(std::uint16_t handle, bool unhandled = true);

  // The memory the device shares out among its profiles and instances, in bytes
  // (unless set: its card type's, card_memory_kib).
  SpxuModel& memory(std::uint16_t device, std::uint64_t bytes);
  // Profiles and instances of a device (the low byte of a handle); one of the same
  // id is replaced.
  SpxuModel& profile(std::uint16_t device, SpxuProfile profile);
  std::vector<SpxuProfile> profiles(std::uint16_t device) const;
  SpxuModel& instance(std::uint16_t device, SpxuInstance instance);
  std::vector<SpxuInstance> instances(std::uint16_t device) const;
  // The numbers the lists report in place of what they hold.
  SpxuModel& reported_profiles(std::uint16_t device, std::uint32_t count);
  SpxuModel& reported_instances(std::uint16_t device, std::uint32_t count);
  // The utilisation of one instance, in thousandths of a percent of the device.
  SpxuModel& util(std::uint16_t device, std::uint32_t instance_id, std::uint64_t util);

  std::vector<SpxuSet> sets() const;
  void clear_sets();

 private:
  Host* host_;
  std::shared_ptr<SpxuState> state_;
};

}  // namespace qvsim
