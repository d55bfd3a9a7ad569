// The state of the partition layer, shared by its two halves: the configuration,
// the SR-IOV mode and the reports (model_partition.cpp), and the driver's PI
// instance changes (model_partition_instances.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "card_model.h"
#include "handle_store.h"
#include "model_partition.h"

namespace qvsim {

inline constexpr std::uint32_t kDefaultSlices = 8;

struct HandlePartitions {
  std::uint32_t sriov_mode = 0;
  std::uint32_t slices = kDefaultSlices;
  std::map<std::uint32_t, PiProfile> profiles;  // by index
  std::map<std::uint32_t, int> profile_errors;  // by index
  std::vector<PiInstance> instances;
  std::uint32_t list_family = 1;
};

using Placement = std::pair<std::uint32_t, std::uint32_t>;  // {start, size}

// The placements of a profile that no live instance overlaps; with `others_only`,
// those that no instance of another profile overlaps.
std::vector<Placement> free_placements(const HandlePartitions& h, const PiProfile& profile, bool others_only = false);

struct PartitionState {
  // Guards everything below; taken through locked(). A change holds it while it asks
  // the card model, whose lock comes after it; the card model calls back only
  // forget(), which does not take it.
  mutable std::mutex mutex;
  std::map<std::pair<std::uint16_t, std::uint32_t>, VpxuConfig> configs;
  std::vector<RestoredConfig> restores;
  std::map<std::uint16_t, HandlePartitions> handles;
  std::vector<PiChange> changes;
  // The handles whose instance left (Cards::on_leave), noted without the mutex, which
  // the instance's leaving may hold: what they held goes before the mutex serves
  // anything else.
  LeftHandles left;

  void forget(std::uint16_t handle) { left.note(handle); }
  // The mutex, with what the noted handles held forgotten.
  std::unique_lock<std::mutex> locked();

  // A copy of what a handle of a card holds; nothing for a handle of no card.
  std::optional<HandlePartitions> of(Cards& cards, std::uint16_t handle);
  static const PiProfile* profile_of_id(const HandlePartitions& h, std::uint32_t id);

  // The requests: the configuration, the SR-IOV mode and the reports
  // (model_partition.cpp).
  Result sriov_get(Cards& cards, Request& req);
  Result sriov_set(Cards& cards, Request& req);
  Result profile_info(Cards& cards, Request& req);
  Result placements(Cards& cards, Request& req);
  Result remaining(Cards& cards, Request& req);
  Result max_count(Cards& cards, Request& req);
  Result pi_list(Cards& cards, Request& req);
  Result instance_name(Cards& cards, Request& req);
  Result get_config(Cards& cards, Request& req);
  Result restore_config(Cards& cards, Request& req);

  // The set of the PI attribute (model_partition_instances.cpp).
  Result change(Cards& cards, Request& req);

  // With the mutex held (model_partition_instances.cpp): a creation as the driver
  // makes it on a device handle (its errno when refused), a destroy by id or by name
  // (the id destroyed; none when no PI instance has it), an instance listed or
  // unlisted as given, and the virtual functions of a device following its SR-IOV
  // mode and its PI instances.
  PiCreation create_locked(Cards& cards, std::uint16_t handle, std::uint32_t profile_id,
                           std::optional<Placement> placement, const std::string& name);
  std::optional<std::uint32_t> destroy_locked(Cards& cards, std::uint16_t handle, std::uint32_t instance_id,
                                              const std::optional<std::string>& name);
  void list_locked(Cards& cards, std::uint16_t handle, PiInstance instance);
  void unlist_locked(Cards& cards, std::uint16_t handle, std::uint32_t instance_id);
  void mark_virtual_functions_locked(Cards& cards, std::uint16_t handle);
};

}  // namespace qvsim
