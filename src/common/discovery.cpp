// Device discovery: runs the rules, renumbers their result into user ids, adds the
// instances under their handles and publishes the device map.
#include "common/discovery.h"

#include <fcntl.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/card_types.h"
#include "common/ctl_wire.h"
#include "common/discovery_internal.h"
#include "common/trace.h"
#include "common/transport.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {

namespace discovery_detail {

Backend buildBackend(int true_id) { return T20CardInfo::create(true_id); }

bool readSmallFile(const char *path, size_t limit, std::string &out) {
  int fd = os_open(path, O_RDONLY, 0, 0);
  if (fd < 0) return false;
  out.clear();
  char chunk[512];
  while (out.size() < limit) {
    ssize_t got = os_read(fd, chunk, std::min(sizeof(chunk), limit - out.size()));
    if (got <= 0) break;
    out.append(chunk, static_cast<size_t>(got));
  }
  os_close(fd);
  return true;
}

}  // namespace discovery_detail

using namespace discovery_detail;

bool insideContainer() {
  // Read directly: no shell, no search path, no change of directory.
  std::string text;
  if (!readSmallFile("/proc/self/cgroup", 64 * 1024, text)) return false;
  bool inside = false;
  forEachLine(text, [&](std::string_view line) {
    inside = inside || line.find("docker") != std::string_view::npos || line.find("kubepods") != std::string_view::npos;
  });
  return inside;
}

int setEdgeInUse(const DeviceMap &map, uint32_t value) {
  for (const auto &[key, object] : map) {
    if (!cardCapabilities(object->card_name).takes_edge_in_use) continue;
    EdgeInUseRecord edge{requestHead(kHeadVersion, sizeof(EdgeInUseRecord), object->true_id), value};
    if (os_ioctl(g_ctl_fd, QUOR_SET_EDGE_IN_USE, &edge) == -1) return -1;
  }
  return 0;
}

namespace discovery_detail {

namespace {

// What stands for a device entry when the maps are compared: its card, and for an edge
// card, which has an entry per node, its node too.
struct Place {
  int true_id;
  std::string node;
  bool operator==(const Place &) const = default;
};

Place placeOf(const cardFixedInfo &object) {
  const bool edge = cardCapabilities(object.card_name).edge;
  return {object.true_id, edge ? object.node_path : std::string()};
}

}  // namespace

bool keepsEveryCardInPlace(const CarryOver &carry, const DeviceMap &fresh) {
  auto listed = [&](const std::string &node) { return !node.empty() && carry.nodes.contains(node); };
  std::vector<Place> expected;
  std::set<int> staying;
  for (const auto &[handle, object] : *carry.published) {
    if (isInstanceHandle(handle)) continue;
    const bool counted = carry.counted.contains(object->true_id);
    // An edge card's entry lives by its node, which may be another card's.
    const bool stays = cardCapabilities(object->card_name).edge
                           ? counted && (object->node_path.empty() || listed(object->node_path))
                           : counted || listed(object->node_path);
    if (!stays) continue;
    expected.push_back(placeOf(*object));
    staying.insert(object->true_id);
  }
  std::vector<Place> found;
  for (const auto &[key, object] : fresh) {
    if (isInstanceHandle(key)) {
      auto card = fresh.find(deviceOf(key));
      if (card == fresh.end() || card->second->true_id != deviceOf(object->true_id)) return false;
    } else if (staying.contains(object->true_id)) {
      found.push_back(placeOf(*object));
    }
  }
  return found == expected;
}

}  // namespace discovery_detail

namespace {

using Entry = DeviceMap::mapped_type;

// A new object for an entry, paired with the entry's node; null when its card-info
// request fails. An entry carried over stays the object it is, untouched: readers
// of the map it came from still use it.
Entry renew(const Entry &object, const CarryOver &carry) {
  if (carry.carries(*object)) return object;
  Backend fresh = buildBackend(object->true_id);
  if (fresh) fresh->node_path = object->node_path;
  return fresh;
}

// The instances of a card carried over keep their objects, under the card's user id
// in the new map, unless this discovery built the instance afresh or its listing of
// the card no longer has it.
void carryInstances(CarryOver &carry, int published_user, int user, DeviceMap &local) {
  for (const auto &[handle, object] : *carry.published) {
    if (!isInstanceHandle(handle) || deviceOf(handle) != published_user) continue;
    if (carry.unlisted(object->true_id)) continue;
    const int key = joinHandle(static_cast<uint32_t>(instanceIdOf(handle)) & 0xFF, user);
    if (local.try_emplace(key, object).second) carry.handle_of.emplace(object.get(), handle);
  }
}

// The steps after a rule: renumber, add the instances, rebuild, tell the driver
// about edge devices. `map` holds the rule's result and ends as the final map.
int renumber(std::unique_ptr<DeviceMap> &map, int &count, CarryOver &carry) {
  // Devices, renumbered into user ids in key order.
  DeviceMap local;
  // User ids of the devices by true id, in key order: the bus-address rule may pair
  // one device with several nodes.
  std::map<int, std::vector<int>> users_of;
  // The user id each device entry of the rule became.
  std::map<int, int> user_of_entry;
  int next = 0;
  for (const auto &[key, object] : *map) {
    if (isInstanceHandle(object->true_id)) continue;
    Entry fresh = renew(object, carry);
    if (!fresh) return QVDEV_ERROR_UNKNOWN;
    users_of[object->true_id].push_back(next);
    user_of_entry[key] = next;
    local.emplace(next++, std::move(fresh));
  }
  count = static_cast<int>(local.size());
  QVLOG(10, kTrace) << "g_user_card_count = " << count;

  // Instances under their instance handles. A device meets only its own entry, so
  // that a device paired with several nodes keeps each entry's own node.
  for (const auto &[key, object] : *map) {
    const int true_id = object->true_id;
    // A carried card's own entry stands, without a request to the card.
    if (carry.carries(*object)) continue;
    std::vector<int> own;
    const std::vector<int> *users = &own;
    if (!isInstanceHandle(true_id)) {
      own.push_back(user_of_entry.at(key));
    } else if (auto found = users_of.find(deviceOf(true_id)); found != users_of.end()) {
      users = &found->second;
    }
    for (int user : *users) {
      // The handle keeps the low byte of the instance id.
      const int handle = joinHandle(static_cast<uint32_t>(instanceIdOf(true_id)) & 0xFF, user);
      Backend fresh = buildBackend(true_id);
      if (!fresh) {
        if (leftOutWhenUnbuilt(true_id)) continue;
        return QVDEV_ERROR_UNKNOWN;
      }
      insertOrKeep(local, handle, std::move(fresh)).node_path = carry.nodeOf(handle, true_id, object->node_path);
    }
  }
  for (const auto &[key, object] : *map) {
    if (auto from = carry.handle_of.find(object.get()); from != carry.handle_of.end()) {
      carryInstances(carry, from->second, user_of_entry.at(key), local);
    }
  }

  map->clear();
  for (const auto &[key, object] : local) {
    Entry fresh = renew(object, carry);
    if (!fresh) {
      if (leftOutWhenUnbuilt(object->true_id)) continue;
      return QVDEV_ERROR_UNKNOWN;
    }
    map->emplace(key, std::move(fresh));
  }
  local.clear();
  if (map->empty()) return QVDEV_ERROR_NO_DEVICES;
  if (carry.rediscovery() && !keepsEveryCardInPlace(carry, *map)) {
    QVLOG(10, kTrace) << "The new map moves a card that is still there, keeps the published map.";
    return QVDEV_ERROR_UNKNOWN;
  }

  if (setEdgeInUse(*map, 1) == -1) return QVDEV_ERROR_UNKNOWN;
  for (const auto &[key, object] : *map) {
    QVLOG(10, kTrace) << "Total Cardmap : User ID=" << key << ", True ID=" << object->true_id;
    QVLOG(10, kTrace) << "    Dev Node=" << object->node_path;
  }
  return QVDEV_SUCCESS;
}

int discover(std::unique_ptr<DeviceMap> &map, int &count) {
  count = 0;
  // Stable under the API mutex: only discoveries and releases publish.
  CarryOver carry;
  carry.published = currentCardMap();
  int result = unique_id_init_rule(*map, carry);
  if (result == QVDEV_ERROR_UNKNOWN) {
    map->clear();
    // What the bus-address rule sees stands alone; the unique-id rule's listing stays.
    carry.counted.clear();
    carry.nodes.clear();
    carry.by_address = true;
    QVLOG(10, kTrace) << "Run on the BDF rule.";
    result = bdf_init_rule(*map, count, carry);
    if (result != QVDEV_SUCCESS) return result;
  }
  return renumber(map, count, carry);
}

}  // namespace

int discoverCardMap() {
  try {
    auto map = std::make_unique<DeviceMap>();
    int count = 0;
    int result;
    {
      PciSlotScope slots;
      result = discover(map, count);
    }
    // A rediscovery that fails at any step publishes nothing: the map, the count and
    // every handle stay as they were, so the exports go on answering for the cards and
    // a later one may rediscover again. Only the first discovery, with no map yet,
    // publishes what it reached.
    if (result != QVDEV_SUCCESS && currentCardMap() != nullptr) return result;
    // Readers see the new map as a whole; the old one is retired by the state module.
    publishCardMap(std::move(map));
    g_user_card_count = count;
    return result;
  } catch (...) {
    return QVDEV_ERROR_UNKNOWN;
  }
}

}  // namespace qvdev

// A program's call: the library's own callers hold the lock and call the work itself.
// A library that is not started has no nodes to discover with and must not gain a map.
extern "C" QVDEV_API int card_init(void) {
  using namespace qvdev;
  InitLock lock;
  if (g_init_flag.load(std::memory_order_acquire) == 0) return QVDEV_ERROR_UNINITIALIZED;
  return discoverCardMap();
}
