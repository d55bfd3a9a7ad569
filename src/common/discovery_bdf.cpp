// The bus-address rule: probes the driver's device ids and pairs each with the
// nodes that report its PCI bus, device and function.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "common/ctl_wire.h"
#include "common/discovery.h"
#include "common/discovery_internal.h"
#include "common/qvmon.h"
#include "common/trace.h"
#include "t20_interface/health.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

using namespace discovery_detail;

constexpr uint32_t kSupportCardCountIndex = 46;

int monitorCardCount() {
  if (g_qvmon_fd < 0) return 0;
  char reply[1024] = {};
  if (qvmon_dev_cmd(6, "card ", reply, sizeof(reply)) != 0) return 0;
  reply[sizeof(reply) - 1] = '\0';
  int count = 0;
  if (std::sscanf(reply, "cardnum:%d\n", &count) != 1) return 0;
  return count;
}

// The driver's device count; false when a request that decides it fails. Any count
// the driver reports, -1 included, is a count.
bool driverCardCount(int &count) {
  T20CardCountRecord t20{};
  t20.head = requestHead(5, sizeof(t20), 0);
  const int t20_result = os_ioctl(g_ctl_fd, QUOR_GET_T20_CARD_COUNT, &t20);

  featureSupportRequest table;
  initFeatureSupportRequest(table, 5, 0);
  if (os_ioctl(g_ctl_fd, QUOR_GET_SUPPORT_TABLE, &table) == -1) return false;
  if (table.table[kSupportCardCountIndex] == 1 && t20_result == 0 && table.count > kSupportCardCountIndex) {
    count = static_cast<int>(t20.count);
    QVLOG(11, kTrace) << "get card count from driver ioctl = " << count;
    return true;
  }
  CardCountRecord legacy{};
  legacy.version = kHeadVersion;
  if (os_ioctl(g_ctl_fd, QUOR_GET_CARD_COUNT, &legacy) == -1) return false;
  count = legacy.count;
  QVLOG(11, kTrace) << "get t20 card count from driver ioctl = " << count;
  return true;
}

std::vector<std::string> bdfNodePaths() {
  std::vector<std::string> paths;
  for (const std::string &name : listDirectory(kDevDir, isDeviceNodeName)) {
    std::string path = std::string(kDevDir) + name;
    if (checkDeviceFileType(path)) {
      QVLOG(10, kTrace) << name << " is not a device node";
      continue;
    }
    paths.push_back(std::move(path));
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  for (const std::string &name : listDirectory(kCapDir, isCapNodeName)) paths.push_back(std::string(kCapDir) + name);
  return paths;
}

struct PciAddress {
  int bus = 0, device = 0, function = 0;
};

bool isCapabilityPath(const std::string &path) { return path.find("quorvalen_dev") == std::string::npos; }

// The address a node reports; false when a capability node does not answer.
bool nodeAddress(const std::string &path, int fd, PciAddress &address) {
  if (!isCapabilityPath(path)) {
    getNodeBdf(path, address.bus, address.device, address.function);
    return true;
  }
  CapPciReply reply{};
  if (os_ioctl(fd, QUOR_CAP_GET_PCI_INFO, &reply) == -1) return false;
  address = {reply.bus, reply.devfn >> 3 & 0x1F, reply.devfn & 0x7};
  return true;
}

class BdfRule {
 public:
  BdfRule(DeviceMap &map, int &running, CarryOver &carry) : map_(map), running_(running), carry_(carry) {}
  int run();

 private:
  int exclusiveModeFallback();
  int publish(int true_id, std::string node_path);
  void carry(int handle, const DeviceMap::mapped_type &object);
  bool carryOver(int key, const std::string &path, bool device_node_matched);
  bool carryExclusive(int key);
  NodeOwnerAnswer ownerOf(const std::string &path, int fd);
  bool takesCapabilityNode(int key, const std::string &path, int fd, bool device_node_matched);
  bool edgeTakes(int key, const CardInfoRequest &card, const std::string &path, int fd);
  bool edgeKeeps(int key, const std::string &path);

  DeviceMap &map_;
  int &running_;
  CarryOver &carry_;
  int driver_count_ = 0;
  // Device numbers that the fallback has published or carried in this discovery.
  std::set<int> exclusive_added_;
  // Device numbers that the walk published on a node in this discovery.
  std::set<int> walked_;
  // Device numbers whose card-info request failed in the fallback's last run, and the
  // replies of those that answered.
  std::set<int> unanswered_;
  std::map<int, CardInfoRequest> answered_;
  // What the driver named each node asked about in this discovery.
  std::map<std::string, NodeOwnerAnswer> owners_;
  // The probed keys, each with whether it answered.
  std::map<int, bool> probed_;
  // Stranded edge cards that took their own node in this discovery.
  std::set<int> stranded_took_;
};

// Each node is asked once. The node as opened: its id stays readable when the node
// goes meanwhile.
NodeOwnerAnswer BdfRule::ownerOf(const std::string &path, int fd) {
  auto [known, added] = owners_.try_emplace(path);
  struct stat info;
  if (added && ::fstat(fd, &info) == 0) known->second = nodeOwner(nodeUniqueId(info.st_rdev));
  return known->second;
}

// A capability node reports its card's address, whether it is the card's own node or
// a partition instance's: paired with a card that a device node already matched, it
// would count the card twice and move the handles of the cards after it. So it stands
// in only for a card that no device node matched, and then only when it is not an
// instance's. The driver tells the nodes apart by their ids; each node is asked once,
// when it first matches such a card by address. A node the driver does not answer for
// (an instance that has just gone, or a driver without the request) is taken.
bool BdfRule::takesCapabilityNode(int key, const std::string &path, int fd, bool device_node_matched) {
  if (device_node_matched) return false;
  const NodeOwnerAnswer owner = ownerOf(path, fd);
  // At a rediscovery an instance whose card's node does not open takes its own node,
  // and none that may be another instance's.
  if (carry_.rediscovery() && isInstanceHandle(key)) {
    return owner.kind == NodeOwner::device || (owner.kind == NodeOwner::instance && owner.key == key);
  }
  return owner.kind != NodeOwner::instance;
}

// An edge card matches every node at the first discovery. At a rediscovery it takes
// only its own: a node the published map gives it, or, for a card or instance the map
// does not hold, one the map gives nobody and the driver names it for (a new node of
// another card or instance would add an entry and move every handle after it, and so
// would a second entry of a card already there, such as its own capability node). A
// card that took the number of one that left is not the card the map holds. One the
// map holds only on nodes that went (stranded) takes the first node the driver names
// for it, once, wherever the map put it.
bool BdfRule::edgeTakes(int key, const CardInfoRequest &card, const std::string &path, int fd) {
  if (!carry_.rediscovery()) return true;
  const bool stranded = !isInstanceHandle(key) && carry_.stranded(key, card, [&](const std::string &node) {
    return carry_.nodes.contains(node);
  });
  switch (carry_.pairing(key, card, path)) {
    case CarryOver::Pairing::with_key: return true;
    case CarryOver::Pairing::with_others:
      if (!stranded) return false;
      break;
    case CarryOver::Pairing::with_none: break;
  }
  if (carry_.holds(key, card) && !stranded) return false;
  const NodeOwnerAnswer owner = ownerOf(path, fd);
  if (owner.kind == NodeOwner::unanswered || owner.key != key) return false;
  return !stranded || stranded_took_.insert(key).second;
}

bool BdfRule::edgeKeeps(int key, const std::string &path) {
  auto answer = answered_.find(key);
  // A card in exclusive mode stands once, without a node.
  if (!carry_.rediscovery() || isInstanceHandle(key) || answer == answered_.end() || exclusive_added_.contains(key)) {
    return false;
  }
  return cardCapabilities(answer->second.card_name).edge &&
         carry_.pairing(key, answer->second, path) == CarryOver::Pairing::with_key;
}

int BdfRule::publish(int true_id, std::string node_path) {
  Backend object = buildBackend(true_id);
  if (!object) return leftOutWhenUnbuilt(true_id) ? QVDEV_SUCCESS : QVDEV_ERROR_UNKNOWN;
  insertOrKeep(map_, running_, std::move(object)).node_path = std::move(node_path);
  ++running_;
  return QVDEV_SUCCESS;
}

// A card that the published map pairs with this node, and that does not answer on it
// now, keeps its entry at the place it would take if it answered: passing over it
// would hand its handle to the next card. It takes the node as it would if it
// answered, so a capability node only where no device node stood for it, unless it
// is an edge card. Devices only; their instances follow them in the renumbering.
bool BdfRule::carryOver(int key, const std::string &path, bool device_node_matched) {
  // A card that the driver accounted for its devices without is not busy but absent.
  if (carry_.published == nullptr || isInstanceHandle(key) || carry_.uncounted(key)) return false;
  for (const auto &[handle, object] : *carry_.published) {
    if (isInstanceHandle(handle) || object->true_id != key || object->node_path != path) continue;
    if (carry_.carries(*object)) return true;
    if (isCapabilityPath(path) && device_node_matched && !cardCapabilities(object->card_name).edge) return false;
    QVLOG(10, kTrace) << "driver id = " << key << " does not answer on " << path << ", keeps User ID=" << handle;
    carry(handle, object);
    return true;
  }
  return false;
}

void BdfRule::carry(int handle, const DeviceMap::mapped_type &object) {
  carry_.handle_of.emplace(object.get(), handle);
  map_.try_emplace(running_, object);
  ++running_;
}

// The fallback's card that does not answer at a rediscovery: one that the fallback
// published before (no node) keeps its place; one with a node keeps it on its node,
// where the walk meets it (carryOver). Either only while no earlier run of the
// fallback in this discovery published or carried it.
bool BdfRule::carryExclusive(int key) {
  if (carry_.uncounted(key)) return false;
  for (const auto &[handle, object] : *carry_.published) {
    if (isInstanceHandle(handle) || object->true_id != key || !object->node_path.empty()) continue;
    if (carry_.carries(*object)) return true;
    QVLOG(10, kTrace) << "driver id = " << key << " does not answer, keeps User ID=" << handle;
    carry(handle, object);
    return true;
  }
  return false;
}

int BdfRule::exclusiveModeFallback() {
  // The device numbers below the driver's count, and those above it that answered the
  // probe: where the driver's numbering has a gap, its devices are not all below its
  // count. Device numbers are one byte, whatever count the driver claims.
  std::set<int> numbers;
  for (int j = 0; j < std::min(driver_count_, kMaxDeviceNumber + 1); ++j) numbers.insert(j);
  for (const auto &[key, answered] : probed_) {
    if (answered && !isInstanceHandle(key)) numbers.insert(key);
  }
  unanswered_.clear();
  answered_.clear();
  for (const int j : numbers) {
    CardInfoRequest card;
    if (requestCardInfo(j, 5, card) == -1) {
      // At a rediscovery a card that does not answer keeps its place, as on the main
      // path, so that the cards that answer still publish their new instances.
      if (carry_.published == nullptr) {
        // A number in a gap of the driver's numbering, which the probe found without a
        // device, names no card.
        if (!probed_.contains(j) || !probed_.at(j)) continue;
        return QVDEV_ERROR_UNKNOWN;
      }
      unanswered_.insert(j);
      if (!exclusive_added_.contains(j) && carryExclusive(j)) exclusive_added_.insert(j);
      continue;
    }
    answered_[j] = card;
    const std::string path = cardProcDirOf(card.domain, card.bus, card.device, card.func) + "exclusive_mode";
    std::string text;
    if (!readSmallFile(path.c_str(), 4096, text)) return QVDEV_ERROR_UNKNOWN;
    bool exclusive = false;
    forEachLine(text, [&](std::string_view line) {
      exclusive = exclusive || std::strtol(std::string(line).c_str(), nullptr, 10) == 1;
    });
    // A device in exclusive mode is one device, however often it is seen.
    if (exclusive && !walked_.contains(j) && exclusive_added_.insert(j).second) {
      if (int failed = publish(j, {})) return failed;
    }
  }
  return QVDEV_SUCCESS;
}

int BdfRule::run() {
  const int monitor_count = monitorCardCount();
  if (g_ctl_fd < 0) return QVDEV_ERROR_NO_DEVICES;
  if (!driverCardCount(driver_count_)) return QVDEV_ERROR_UNKNOWN;
  if ((monitor_count | driver_count_) == 0) return QVDEV_ERROR_NO_DEVICES;
  const std::vector<std::string> node_paths = bdfNodePaths();
  carry_.nodes.insert(node_paths.begin(), node_paths.end());

  std::map<int, bool> &probed = probed_;
  if (driver_count_ > 0) {
    int found = 0;
    for (int id = 0; found < driver_count_; ++id) {
      if (id > kMaxDeviceNumber) {
        QVLOG(10, kTrace) << "only " << found << " of " << driver_count_ << " devices answered up to id "
                          << kMaxDeviceNumber;
        break;
      }
      probed[id] = true;
      VmCheckRequest vm{};
      vm.head = requestHead(kHeadVersion, sizeof(vm), id);
      if (os_ioctl(g_ctl_fd, QUOR_GET_VM_INFO, &vm) != 0) {
        probed[id] = false;
        continue;
      }
      carry_.counted.insert(id);
      for (int k = 0; k < 8; ++k) {
        if ((vm.vm_num & 1u << k) == 0) continue;
        probed[joinHandle(static_cast<uint32_t>(k + 1), id)] = true;
      }
      ++found;
    }
    carry_.accounted = carry_.accounted || found == driver_count_;
  }
  // At a rediscovery, the sub-devices that the driver's device list named in this
  // discovery too: the VM-info bitmap names virtual functions alone, and an sPXU
  // instance of a card that answers would otherwise be lost whenever this rule runs.
  if (carry_.rediscovery()) {
    for (const auto &[device, keys] : carry_.listed) {
      auto answered = probed.find(device);
      if (answered == probed.end() || !answered->second) continue;
      for (int key : keys) probed.try_emplace(key, true);
    }
  }
  for (const auto &[key, answered] : probed) {
    QVLOG(10, kTrace) << "Driver ioctl :" << key << ":" << (answered ? 1 : 0);
  }

  for (const auto &entry : probed) {
    const int key = entry.first;
    bool device_node_matched = false;  // device nodes come before capability nodes
    for (const std::string &path : node_paths) {
      const int fd = os_open(path.c_str(), O_RDONLY, 0, 0);
      if (fd < 0) {
        if (int failed = exclusiveModeFallback()) return failed;
        // A card the fallback could not ask keeps its place on this node, as on a node
        // that opens.
        const bool carried =
            unanswered_.contains(key) && !exclusive_added_.contains(key) && carryOver(key, path, device_node_matched);
        if (carried) exclusive_added_.insert(key);
        device_node_matched = device_node_matched || (carried && !isCapabilityPath(path));
        // An edge card that answers keeps its entry on a node it stood on that does not
        // open now (a card in exclusive mode may have taken the number of the node's
        // card): no walk could pair it there again.
        if (!carried && edgeKeeps(key, path)) {
          if (int failed = publish(key, path)) return failed;
        }
        continue;
      }
      CardInfoRequest card;
      PciAddress node;
      const bool answered = requestCardInfo(key, 6, card) != -1 && nodeAddress(path, fd, node);
      const bool same_address = answered && static_cast<uint32_t>(node.bus) == card.bus &&
                                static_cast<uint32_t>(node.device) == card.device &&
                                static_cast<uint32_t>(node.function) == card.func;
      const bool capability = isCapabilityPath(path);
      // An edge card takes every node path, instances' included (at a rediscovery only
      // its own). One the published map holds keeps the nodes it has there and takes
      // none by its address: its one entry may stand on its capability node.
      const bool edge = answered && cardCapabilities(card.card_name).edge;
      const bool edge_takes = edge && edgeTakes(key, card, path, fd);
      const bool held_edge = edge && !isInstanceHandle(key) && carry_.holds(key, card);
      // A device the fallback published or carried stands once, wherever else it is seen.
      const bool once = edge || isInstanceHandle(key) || !exclusive_added_.contains(key);
      const bool matches = answered && once &&
                           (edge_takes || (!held_edge && same_address &&
                                           (!capability || takesCapabilityNode(key, path, fd, device_node_matched))));
      // A carried device node stands for the card as a matched one does.
      const bool carried = !answered && carryOver(key, path, device_node_matched);
      device_node_matched = device_node_matched || (((matches && same_address) || carried) && !capability);
      if (matches) {
        QVLOG(10, kTrace) << "/dev file name = " << path << "  fd = " << fd;
        QVLOG(10, kTrace) << "driver id = " << key;
        QVLOG(10, kTrace) << "Bus:" << node.bus << ":" << card.bus;
        QVLOG(10, kTrace) << "device:" << node.device << ":" << card.device;
        QVLOG(10, kTrace) << "function:" << node.function << ":" << card.func;
        if (int failed = publish(key, path)) {
          os_close(fd);
          return failed;
        }
        if (!isInstanceHandle(key)) walked_.insert(key);
      }
      os_close(fd);
    }
  }
  return QVDEV_SUCCESS;
}

}  // namespace

int bdf_init_rule(DeviceMap &map, int &running, CarryOver &carry) { return BdfRule(map, running, carry).run(); }

}  // namespace qvdev
