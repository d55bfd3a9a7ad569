// The partitioning side of the simulated driver, per driver handle.
//
// The partition configuration (attribute 10, QUOR_ATTR_VPXU_CONFIG): a get writes the
// handle's configuration of the kind asked (kind 8 when the payload offers entries of
// 176 bytes at +84, else kind 2) into the payload and its lists through the addresses
// the payload gives, never more entries than the capacity offered; a restore
// (QUOR_RESTORE_ATTRIBUTE) keeps what it decodes from the payload and the lists.
//
// The SR-IOV mode (attribute 4: read with direction 0, set with direction 1; 0 unless
// set). The PI profiles (QUOR_GET_PI_PROFILE_INFO by index 0 to 7, with a failure per
// index; an index without a profile is ENOENT; the name goes through its address,
// 64 bytes, without a NUL when it fills them), the placements of a profile
// (QUOR_GET_PI_PLACEMENTS, capacity honoured, the true number reported), its
// remaining capacity and maximum count. The PI instances: the attribute-5 list
// (selection 0 every instance, 1 the one of an id; never more entries than the
// capacity, the true number reported; the family word can be rewritten) and the
// instance names of attribute 8 (family 5, up to 127 characters; a failure per
// instance). A handle of no card is ENODEV.
//
// It also makes "/etc/quorvalen", the directory of the library's saved configuration,
// below the host's root: no test reaches the real one.
//
//   qvsim::PartitionModel& partitions = host.layer<qvsim::PartitionModel>();
//   partitions.vpxu_config(0, 2, {.word = 7, .counts = {3, 1, 2}});
//   ... qvdevRestoreVpxu(0) ...
//   partitions.restores()[0].lists[0]
#pragma once

#include <array>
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

struct PiProfile {
  std::uint32_t id = 0;
  std::array<std::uint32_t, 5> values{};
  std::string name = {};        // 64 bytes at most; a name of 64 has no NUL
  std::uint32_t remaining = 0;  // remaining capacity
  std::uint32_t max_count = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> placements = {};  // {start, size}
};

struct PiInstance {
  std::uint32_t profile_id = 0;
  std::uint32_t instance_id = 0;
  std::array<std::uint8_t, 16> uuid{};
  std::array<std::uint32_t, 6> values{};  // entry words 24 to 44
  std::string first_text = {};            // entry 48, 64 bytes at most
  std::string second_text = {};           // entry 112, 64 bytes at most
  std::string name = {};                  // attribute 8, 127 characters at most
  int name_error = 0;                     // the name request fails with this errno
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
struct PiInstanceState;

class PartitionModel : public Layer {
 public:
  explicit PartitionModel(Host& host);
  ~PartitionModel() override;

  PartitionModel& vpxu_config(std::uint16_t handle, std::uint32_t kind, VpxuConfig config);
  std::vector<RestoredConfig> restores() const;
  void clear_restores();

  PartitionModel& sriov_mode(std::uint16_t handle, std::uint32_t mode);
  std::uint32_t sriov_mode_of(std::uint16_t handle) const;

  // Profile index 0 to 7 of a handle; `error` makes that index's reads fail.
  PartitionModel& profile(std::uint16_t handle, std::uint32_t index, PiProfile profile);
  PartitionModel& profile_error(std::uint16_t handle, std::uint32_t index, int error);
  PartitionModel& instance(std::uint16_t handle, PiInstance instance);
  PartitionModel& clear_instances(std::uint16_t handle);
  PartitionModel& remove_instance(std::uint16_t handle, std::uint32_t instance_id);
  // The word the driver leaves at payload 0 of the attribute-5 list (1 unless set).
  PartitionModel& list_family(std::uint16_t handle, std::uint32_t family);

  // PI instances (the set of attribute 5): a creation gives the card's lowest free
  // instance id, answered at +16 (at +24 for a placement), refuses a profile the
  // handle's list lacks (ENOENT, when a list was given) and a name the device's
  // instances already carry (EEXIST); a destroy by id or by name of an instance the
  // card lacks is ENODEV. A created instance joins the handle's instance list at
  // once and its card from the next discovery on; a destroyed one leaves both.
  std::vector<PiChange> pi_changes() const;
  void clear_pi_changes();
  PartitionModel& pi_profiles(std::uint16_t handle, std::set<std::uint32_t> ids);
  std::optional<std::string> pi_name(std::uint16_t handle, std::uint32_t instance_id) const;

 private:
  void serve_pi_changes(Host& host);

  Host* host_;
  std::shared_ptr<PartitionState> state_;
  std::shared_ptr<PiInstanceState> pi_;
};

}  // namespace qvsim
