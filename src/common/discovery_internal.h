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

// Whether two readings of card data (a backend object's, or a card-info reply) may be
// of one card: a new card that the driver gives the number of a card that left answers
// with its own serial number and UUID. A field that either reading lacks (zero) tells
// nothing, so a card whose data is not all there is not taken for another.
template <class A, class B>
bool sameSerial(const A &a, const B &b) {
  return a.card_sn == 0 || b.card_sn == 0 || a.card_sn == b.card_sn;
}
template <class A, class B>
bool sameCardData(const A &a, const B &b) {
  if (!sameSerial(a, b)) return false;
  const auto blank = [](const uint8_t(&uuid)[16]) {
    return std::all_of(std::begin(uuid), std::end(uuid), [](uint8_t byte) { return byte == 0; });
  };
  return blank(a.uuid) || blank(b.uuid) || std::equal(std::begin(a.uuid), std::end(a.uuid), std::begin(b.uuid));
}
// Whether two objects stand for one card or instance: the same driver handle, and card
// data that does not tell them apart.
inline bool sameCard(const cardFixedInfo &a, const cardFixedInfo &b) {
  return a.true_id == b.true_id && sameCardData(a, b);
}

// What a rediscovery carries over from the published map: the entries of the cards
// that are still there but do not answer (their node opens, their card-info request
// fails), so that no handle moves while a card is busy. Each carried object is listed
// with its handle in the published map. Nothing is carried at the first discovery.
// It also holds what the rule saw of the host, which the check before publishing reads.
struct CarryOver {
  const DeviceMap *published = nullptr;
  std::map<const cardFixedInfo *, int> handle_of;
  // The devices whose sub-devices the unique-id rule listed in this discovery, each with
  // the instance keys listed: a carried card brings only those. The VM-info bitmap lists
  // virtual functions alone, so it cannot tell an sPXU instance gone from one it never
  // lists, and decides nothing here.
  std::map<int, std::set<int>> listed;
  // Whether the bus-address rule built the map: it tells an instance's node only by the
  // address, which its card's device node reports too.
  bool by_address = false;
  // What the driver answered about its devices in this discovery, whichever rule asked:
  // the device numbers it counts (the devices the unique-id rule pairs with a usable
  // node, or that answer the bus-address rule's probe), and whether it accounted for
  // all of them (the unique-id rule's listing went through every device, or the probe
  // reached the driver's count). A failed or busy request counts nothing and leaves
  // the account open, so a card missing from an open account is not gone.
  std::set<int> counted;
  bool accounted = false;
  // The node paths the bus-address rule lists, which keep an entry's own node.
  std::set<std::string> nodes;

  bool rediscovery() const { return published != nullptr; }
  // Whether the driver has accounted for its devices without this one.
  bool uncounted(int true_id) const { return accounted && !counted.contains(true_id); }
  bool carries(const cardFixedInfo &object) const { return handle_of.contains(&object); }
  // Whether an instance of the published map is gone from its device's listing.
  bool unlisted(int instance_true_id) const {
    auto listing = listed.find(deviceOf(instance_true_id));
    return listing != listed.end() && !listing->second.contains(instance_true_id);
  }
  // Whether the published map has an entry of `key` for the card whose card data
  // `data` is (a card that took the number of one that left is not that one).
  template <class Data>
  bool holds(int key, const Data &data) const {
    if (published == nullptr) return false;
    return std::any_of(published->begin(), published->end(), [&](const auto &entry) {
      return entry.second->true_id == key && sameCardData(*entry.second, data);
    });
  }
  // Whether the published map holds the card of `key` and `data` only on nodes that are
  // not listed (`listed` tells): an edge card whose entries all stood on nodes of cards
  // that went, its own having gone while it was out. It is still one card.
  template <class Data, class Listed>
  bool stranded(int key, const Data &data, Listed listed) const {
    if (published == nullptr) return false;
    bool held = false;
    for (const auto &[handle, object] : *published) {
      if (isInstanceHandle(handle) || object->true_id != key || !sameCardData(*object, data)) continue;
      if (object->node_path.empty() || listed(object->node_path)) return false;
      held = true;
    }
    return held;
  }
  // How the published map pairs `path` with the card of `key` and `data`: with it,
  // with other entries only, or with none.
  enum class Pairing { with_key, with_others, with_none };
  template <class Data>
  Pairing pairing(int key, const Data &data, const std::string &path) const {
    Pairing found = Pairing::with_none;
    if (published == nullptr) return found;
    for (const auto &[handle, object] : *published) {
      if (object->node_path != path) continue;
      // The entries of a card whose number went to this one are of no card still there.
      if (object->true_id == key) {
        if (sameCardData(*object, data)) return Pairing::with_key;
        continue;
      }
      found = Pairing::with_others;
    }
    return found;
  }
  // The node an entry keeps at a rediscovery by the bus-address rule: the one the
  // published map gives the same object, while that node is listed; else the rule's.
  // The rule tells an instance's node only by its address, which its card's device
  // node reports too, and gives a card in exclusive mode none; a device it pairs with a
  // node keeps that node, as an edge card's entries are told apart by theirs. The same
  // object stands under the same handle, or, once a card before it came or went, is
  // the one entry of its id.
  const std::string &nodeOf(int handle, const cardFixedInfo &fresh) const {
    const std::string &rule_node = fresh.node_path;
    if (published == nullptr || !by_address) return rule_node;
    if (!isInstanceHandle(fresh.true_id) && !rule_node.empty()) return rule_node;
    const cardFixedInfo *own = nullptr;
    if (auto entry = published->find(handle); entry != published->end() && sameCard(*entry->second, fresh)) {
      own = entry->second.get();
    } else {
      for (const auto &[key, object] : *published) {
        if (!sameCard(*object, fresh)) continue;
        if (own != nullptr) return rule_node;
        own = object.get();
      }
    }
    return own != nullptr && !own->node_path.empty() && nodes.contains(own->node_path) ? own->node_path : rule_node;
  }
};

// The check before a rediscovery publishes `fresh`: every card of the published map
// that is still there keeps its place among those still there and appears as often
// as it did (an edge card once for each of its nodes still listed), and every instance
// stands under its own card. A card that came or went may renumber the others. What
// is still there it judges from the nodes it lists itself and the driver's account in
// `carry`, never from what a rule paired: a card is gone only when the driver has
// accounted for its devices without it and none of its own nodes is listed.
bool keepsEveryCardInPlace(const CarryOver &carry, const DeviceMap &fresh);

// Inserts unless the key is taken (the new object is then dropped); the entry of
// the key afterwards.
inline cardFixedInfo &insertOrKeep(DeviceMap &map, int key, Backend object) {
  return *map.try_emplace(key, std::move(object)).first->second;
}

// What the driver names a node id when asked for its device info: a device, a
// partition instance (a sub-device), or nothing (the request fails); and the key of
// the one it names (instance id << 8 | device number).
enum class NodeOwner { device, instance, unanswered };
struct NodeOwnerAnswer {
  NodeOwner kind = NodeOwner::unanswered;
  int key = -1;
};
NodeOwnerAnswer nodeOwner(uint64_t node_id);

// Up to `limit` bytes of a file; false when it cannot be opened.
bool readSmallFile(const char *path, size_t limit, std::string &out);

// Calls `each` with every entry of a directory in directory order; nothing when it
// cannot be opened.
template <typename Each>
void forEachEntry(const char *dir, Each each) {
  DIR *stream = ::opendir(dir);
  if (stream == nullptr) return;
  while (const dirent *entry = ::readdir(stream)) each(*entry);
  ::closedir(stream);
}

// Entry names of a directory in directory order; empty when it cannot be opened.
template <typename Keep>
std::vector<std::string> listDirectory(const char *dir, Keep keep) {
  std::vector<std::string> names;
  forEachEntry(dir, [&](const dirent &entry) {
    std::string_view name = entry.d_name;
    if (keep(name)) names.emplace_back(name);
  });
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
