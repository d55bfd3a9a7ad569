// Device discovery: runs the rules, renumbers their result into user ids, adds the
// instances under their handles and publishes the device map.
#include "common/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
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
  const cardFixedInfo *card;
  std::string node;
  // A stranded edge card (CarryOver::stranded) stands once, on whichever node.
  bool any_node = false;
  bool operator==(const Place &other) const {
    return sameCard(*card, *other.card) && (any_node || other.any_node || node == other.node);
  }
};

Place placeOf(const cardFixedInfo &object) {
  const bool edge = cardCapabilities(object.card_name).edge;
  return {&object, edge ? object.node_path : std::string()};
}

// The paths of both node directories that are device nodes now, as the rules take
// them: a character device, the entry's own type or, for a link or an unknown type,
// what stat says of it.
std::set<std::string> listedNodes() {
  std::set<std::string> paths;
  auto list = [&](const char *dir, bool (*matches)(std::string_view)) {
    forEachEntry(dir, [&](const dirent &entry) {
      if (!matches(entry.d_name)) return;
      std::string path = std::string(dir) + entry.d_name;
      bool device = entry.d_type == DT_CHR;
      if (entry.d_type == DT_LNK || entry.d_type == DT_UNKNOWN) {
        struct stat info;
        device = ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
      }
      if (device) paths.insert(std::move(path));
    });
  };
  list(kDevDir, isDeviceNodeName);
  list(kCapDir, isCapNodeName);
  return paths;
}

}  // namespace

bool keepsEveryCardInPlace(const CarryOver &carry, const DeviceMap &fresh) {
  const DeviceMap &published = *carry.published;
  // Listed only when a place depends on them: a card the driver counts stays whatever
  // its nodes, and only an edge card's entries live by theirs.
  std::optional<std::set<std::string>> listed;
  auto isListed = [&](const std::string &node) {
    if (node.empty()) return false;
    if (!listed) listed = listedNodes();
    return listed->contains(node);
  };
  // A card's own nodes tell whether it is still there; an edge card's entries on other
  // cards' or instances' nodes tell nothing of it, and go with those nodes.
  auto othersHave = [&](const std::string &node, int true_id) {
    return std::any_of(published.begin(), published.end(), [&](const auto &entry) {
      return entry.second->node_path == node && deviceOf(entry.second->true_id) != true_id;
    });
  };
  // An edge card takes nodes of instances the map does not hold, too: the driver names
  // a node's owner, and a node it names for another device or an instance is not the
  // card's. One it does not answer for may be.
  auto othersOwn = [&](const std::string &node, int true_id) {
    if (othersHave(node, true_id)) return true;
    struct stat info;
    if (::stat(node.c_str(), &info) != 0) return false;
    const NodeOwnerAnswer owner = nodeOwner(nodeUniqueId(info.st_rdev));
    return owner.kind == NodeOwner::instance || (owner.kind == NodeOwner::device && owner.key != true_id);
  };
  auto ownNodeListed = [&](const cardFixedInfo &card) {
    const bool edge = cardCapabilities(card.card_name).edge;
    return std::any_of(published.begin(), published.end(), [&](const auto &entry) {
      const cardFixedInfo &object = *entry.second;
      return !isInstanceHandle(entry.first) && object.true_id == card.true_id && isListed(object.node_path) &&
             !(edge && othersOwn(object.node_path, card.true_id));
    });
  };
  // A card whose number the driver gave to a new card: the new one answers with its
  // own card data. One that does not answer cannot be told from the card before it.
  auto replaced = [&](const cardFixedInfo &card) {
    return std::any_of(fresh.begin(), fresh.end(), [&](const auto &entry) {
      return !isInstanceHandle(entry.first) && entry.second->true_id == card.true_id && !sameCard(card, *entry.second);
    });
  };
  auto gone = [&](const cardFixedInfo &card) {
    return (carry.uncounted(card.true_id) && !ownNodeListed(card)) || replaced(card);
  };
  std::vector<Place> expected;
  std::vector<const cardFixedInfo *> staying;
  std::vector<const cardFixedInfo *> left;
  auto among = [](const std::vector<const cardFixedInfo *> &cards, const cardFixedInfo &object) {
    return std::any_of(cards.begin(), cards.end(), [&](const cardFixedInfo *card) { return sameCard(*card, object); });
  };
  for (const auto &[handle, object] : published) {
    if (isInstanceHandle(handle)) continue;
    if (gone(*object)) {
      left.push_back(object.get());
      continue;
    }
    const bool first = !among(staying, *object);
    staying.push_back(object.get());
    const Place place = placeOf(*object);
    // An edge card appears once for each of its nodes still listed, and once where it
    // first stood when none is.
    if (place.node.empty() || isListed(place.node)) {
      expected.push_back(place);
    } else if (first && carry.stranded(object->true_id, *object, isListed)) {
      expected.push_back({object.get(), {}, true});
    }
  }
  std::vector<Place> found;
  for (const auto &[key, object] : fresh) {
    if (isInstanceHandle(key)) {
      auto card = fresh.find(deviceOf(key));
      if (card == fresh.end() || card->second->true_id != deviceOf(object->true_id)) return false;
    } else if (among(left, *object)) {
      // A card gone with its nodes is left out.
      return false;
    } else if (among(staying, *object)) {
      found.push_back(placeOf(*object));
    }
  }
  return found == expected;
}

}  // namespace discovery_detail

namespace {

using Entry = DeviceMap::mapped_type;

// What renumber returns when the check refuses its map; never leaves discovery.
constexpr int kMovesACard = -1;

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
      // An instance whose card's serial number is not its device entry's (a new card
      // under the number of one that left, whose entry stands while the new card does
      // not answer) waits until its card answers. An instance has a UUID of its own.
      if (!sameSerial(*fresh, *local.at(user))) continue;
      insertOrKeep(local, handle, std::move(fresh)).node_path = carry.nodeOf(handle, *object);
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
  if (carry.rediscovery() && !keepsEveryCardInPlace(carry, *map)) return kMovesACard;

  if (setEdgeInUse(*map, 1) == -1) return QVDEV_ERROR_UNKNOWN;
  for (const auto &[key, object] : *map) {
    QVLOG(10, kTrace) << "Total Cardmap : User ID=" << key << ", True ID=" << object->true_id;
    QVLOG(10, kTrace) << "    Dev Node=" << object->node_path;
  }
  return QVDEV_SUCCESS;
}

// At a rediscovery by the bus-address rule, the device entries of the published map's
// cards stand in the published order, and new ones after them in the rule's order: the
// rule adds a card in exclusive mode where its walk first meets a node that does not
// open, which need not be where the card stood, and a new card would move the handles
// of those after it. An entry found more often than it was published counts as new,
// for the check to judge.
void keepPublishedOrder(DeviceMap &map, const CarryOver &carry) {
  std::vector<Place> order;
  auto listed = [&](const std::string &node) { return carry.nodes.contains(node); };
  for (const auto &[handle, object] : *carry.published) {
    if (isInstanceHandle(handle)) continue;
    Place place = placeOf(*object);
    place.any_node = carry.stranded(object->true_id, *object, listed);
    order.push_back(std::move(place));
  }
  std::vector<bool> taken(order.size(), false);
  std::vector<int> keys;                      // the rule's device keys, in its order
  std::vector<std::pair<size_t, Entry>> put;  // each entry with its rank
  for (const auto &[key, object] : map) {
    if (isInstanceHandle(object->true_id)) continue;
    const Place place = placeOf(*object);
    // The rule gives a card in exclusive mode no node; it keeps its published one.
    auto matches = [&](const Place &published) {
      return published == place || (place.node.empty() && sameCard(*published.card, *place.card));
    };
    size_t rank = order.size() + keys.size();
    for (size_t at = 0; at < order.size(); ++at) {
      if (taken[at] || !matches(order[at])) continue;
      taken[at] = true;
      rank = at;
      break;
    }
    keys.push_back(key);
    put.emplace_back(rank, object);
  }
  std::stable_sort(put.begin(), put.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (size_t i = 0; i < keys.size(); ++i) map[keys[i]] = std::move(put[i].second);
}

int discover(std::unique_ptr<DeviceMap> &map, int &count) {
  count = 0;
  // Stable under the API mutex: only discoveries and releases publish.
  CarryOver carry;
  carry.published = currentCardMap();
  int result = unique_id_init_rule(*map, carry);
  if (result != QVDEV_ERROR_UNKNOWN) {
    result = renumber(map, count, carry);
    if (result != kMovesACard) return result;
    // The bus-address rule keeps each entry on its published node, and so may place
    // every card where the unique-id rule, with one entry a device, cannot (an edge
    // card of a first discovery by the bus-address rule).
    QVLOG(10, kTrace) << "The unique-id rule's map moves a card that is still there, tries the BDF rule.";
    count = 0;
  }
  map->clear();
  // The bus-address rule's own listing keeps the nodes; what the driver answered, and
  // the unique-id rule's listing of sub-devices, stay.
  carry.handle_of.clear();
  carry.nodes.clear();
  carry.by_address = true;
  QVLOG(10, kTrace) << "Run on the BDF rule.";
  result = bdf_init_rule(*map, count, carry);
  if (result != QVDEV_SUCCESS) return result;
  if (carry.rediscovery()) keepPublishedOrder(*map, carry);
  result = renumber(map, count, carry);
  if (result != kMovesACard) return result;
  QVLOG(10, kTrace) << "The new map moves a card that is still there, keeps the published map.";
  return QVDEV_ERROR_UNKNOWN;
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
