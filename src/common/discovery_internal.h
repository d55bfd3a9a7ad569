// What the discovery rules share: trace name, limits, the building of backend
// objects and bounded readers of the host's directories and files.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/state.h"
#include "common/transport.h"
#include "t20_interface/card_fixed_info.h"

namespace qvdev::discovery_detail {

inline constexpr const char *kTrace = "card_init";

// Driver device numbers are one byte; no loop over them goes further.
inline constexpr int kMaxDeviceNumber = 255;

inline constexpr const char *kDevDir = "/dev/";
inline constexpr const char *kCapDir = "/dev/quorvalen-caps/";

inline bool isDeviceNodeName(std::string_view name) { return name.starts_with("quorvalen_dev"); }
inline bool isCapNodeName(std::string_view name) { return name.find("cap_") != std::string_view::npos; }

using Backend = std::unique_ptr<cardFixedInfo>;

// Null when the card-info request of the construction failed.
Backend buildBackend(int true_id);

// Whether discovery goes on when the construction of `true_id` fails. A partition
// instance that fails has gone since its listing (destroyed by another thread or
// process): it is left out of this discovery alone, and the next one lists it again
// if it still exists. A device's failure ends the rule or step with
// QVDEV_ERROR_UNKNOWN (the unique-id rule then hands over to the bus-address rule).
inline bool leftOutWhenUnbuilt(int true_id) { return isInstanceHandle(true_id); }

// What a rediscovery carries over from the published map: the entries of the cards
// that are still there but do not answer (their node opens, their card-info request
// fails), so that no handle moves while a card is busy. Each carried object is listed
// with its handle in the published map. Nothing is carried at the first discovery.
struct CarryOver {
  const DeviceMap *published = nullptr;
  std::map<const cardFixedInfo *, int> handle_of;
  // The devices whose instance listing this discovery read (their VM-info request
  // answered), each with the instances listed: a carried card brings only those.
  std::map<int, std::set<int>> listed;

  bool carries(const cardFixedInfo &object) const { return handle_of.contains(&object); }
  // Whether an instance of the published map is gone from its device's listing.
  bool unlisted(int instance_true_id) const {
    auto listing = listed.find(deviceOf(instance_true_id));
    return listing != listed.end() && !listing->second.contains(instance_true_id);
  }
  // Whether the published map pairs `path` with other cards only, not with `key`: an
  // edge card, which matches every node, leaves such a node to its card.
  bool leavesNodeToOthers(int key, const std::string &path) const {
    if (published == nullptr) return false;
    bool others = false;
    for (const auto &[handle, object] : *published) {
      if (object->node_path != path) continue;
      if (object->true_id == key) return false;
      others = true;
    }
    return others;
  }
};

// Inserts unless the key is taken (the new object is then dropped); the entry of
// the key afterwards.
inline cardFixedInfo &insertOrKeep(DeviceMap &map, int key, Backend object) {
  return *map.try_emplace(key, std::move(object)).first->second;
}

// What the driver names a node id when asked for its device info: a device, a
// partition instance (a sub-device), or nothing (the request fails).
enum class NodeOwner { device, instance, unanswered };
NodeOwner nodeOwner(uint64_t node_id);

// Up to `limit` bytes of a file; false when it cannot be opened.
bool readSmallFile(const char *path, size_t limit, std::string &out);

// Entry names of a directory in directory order; empty when it cannot be opened.
template <typename Keep>
std::vector<std::string> listDirectory(const char *dir, Keep keep) {
  std::vector<std::string> names;
  DIR *stream = ::opendir(dir);
  if (stream == nullptr) return names;
  while (const dirent *entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (keep(name)) names.emplace_back(name);
  }
  ::closedir(stream);
  return names;
}

// Calls `line` with each line of `text`, without its newline.
template <typename Line>
void forEachLine(std::string_view text, Line line) {
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    line(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

}  // namespace qvdev::discovery_detail
