// Device discovery: the two pairing rules, the renumbering into user ids and the
// publication of the device map.
#include "common/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "common/qvmon.h"
#include "common/trace.h"
#include "common/transport.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

constexpr const char *kTrace = "card_init";

// Capacities of the buffers that the driver's counts index.
constexpr uint32_t kUniqueIdCapacity = 128;
constexpr uint32_t kSubIdArrayCapacity = 128;
constexpr uint32_t kSubIdInlineCapacity = 65;
// Driver device numbers are one byte; the probe never goes past them.
constexpr int kMaxDeviceNumber = 255;

// ---- Records of discovery -------------------------------------------------

struct DriverInfoReply {
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint8_t unread0[44];
  int32_t device_count;
  uint8_t unread1[4];
  uint64_t unique_ids[kUniqueIdCapacity];
};
static_assert(offsetof(DriverInfoReply, device_count) == 56);
static_assert(offsetof(DriverInfoReply, unique_ids) == 64);
static_assert(sizeof(DriverInfoReply) == 1088);

struct DriverInfoRequest {
  uint32_t zero0 = 0;
  uint32_t param_length = 8;
  uint32_t reply_length = sizeof(DriverInfoReply);
  uint32_t zero1 = 0;
  uint64_t reply = 0;
  uint32_t capacity = kUniqueIdCapacity;
  uint32_t zero2 = 0;
};
static_assert(sizeof(DriverInfoRequest) == 32);

struct DeviceInfoReply {
  uint8_t unread0[8];
  uint32_t device_number;
  uint32_t sub_index;
  uint8_t unread1[8];
  uint32_t sub_count;
  uint8_t unread2[4];
  uint64_t inline_sub_ids[kSubIdInlineCapacity];
  uint64_t sub_id_array;
  uint8_t unread3[16];
  uint32_t state;
  uint8_t unread4[4];
};
static_assert(offsetof(DeviceInfoReply, device_number) == 8);
static_assert(offsetof(DeviceInfoReply, sub_index) == 12);
static_assert(offsetof(DeviceInfoReply, sub_count) == 24);
static_assert(offsetof(DeviceInfoReply, inline_sub_ids) == 32);
static_assert(offsetof(DeviceInfoReply, sub_id_array) == 552);
static_assert(offsetof(DeviceInfoReply, state) == 576);
static_assert(sizeof(DeviceInfoReply) == 584);

struct DeviceInfoRequest {
  uint32_t zero0 = 0;
  uint32_t param_length = 16;
  uint32_t reply_length = sizeof(DeviceInfoReply);
  uint32_t zero1 = 0;
  uint64_t reply = 0;
  uint32_t capacity = 0;
  uint32_t zero2 = 0;
  uint64_t unique_id = 0;
};
static_assert(sizeof(DeviceInfoRequest) == 40);

struct CardCountRecord {
  uint16_t version;
  uint8_t count;
  uint8_t rest[5];
};
static_assert(offsetof(CardCountRecord, count) == 2);
static_assert(sizeof(CardCountRecord) == 8);

struct T20CardCountRecord {
  driverRequestHead head;
  uint32_t count;
  uint8_t rest[20];
};
static_assert(offsetof(T20CardCountRecord, count) == 16);
static_assert(sizeof(T20CardCountRecord) == 40);

struct VmInfoRecord {
  driverRequestHead head;
  uint8_t unread0;
  uint8_t vf_bitmap;
  uint8_t unread1[2];
};
static_assert(offsetof(VmInfoRecord, vf_bitmap) == 17);
static_assert(sizeof(VmInfoRecord) == 20);

struct EdgeInUseRecord {
  driverRequestHead head;
  uint32_t value;
};
static_assert(sizeof(EdgeInUseRecord) == 20);

struct NodePciReply {
  uint8_t unread0[24];
  uint32_t bus;
  uint32_t devfn;
  uint8_t unread1[56];
};
static_assert(offsetof(NodePciReply, bus) == 24);
static_assert(sizeof(NodePciReply) == 88);

struct NodePciRequest {
  uint32_t kind = 21;
  uint32_t zero = 0;
  uint64_t reply = 0;
};
static_assert(sizeof(NodePciRequest) == 16);

// The driver reads 14 bytes from a capability node.
struct CapPciReply {
  uint16_t unread0;
  uint16_t devfn;
  uint8_t unread1[4];
  uint16_t bus;
  uint8_t unread2[4];
};
static_assert(offsetof(CapPciReply, devfn) == 2);
static_assert(offsetof(CapPciReply, bus) == 8);
static_assert(sizeof(CapPciReply) == 14);

constexpr uint32_t kSupportCardCountIndex = 46;

void fillHead(driverRequestHead &head, uint16_t version, uint32_t offered, int handle) {
  head = requestHead(version, offered, handle);
}

// ---- Backend objects ---------------------------------------------------------

using Backend = std::unique_ptr<cardFixedInfo>;

// Null when the card-info request of the construction failed.
Backend buildBackend(int true_id) { return T20CardInfo::create(true_id); }

// Inserts unless the key is taken (the new object is then dropped); the entry of
// the key afterwards.
cardFixedInfo &insertOrKeep(DeviceMap &map, int key, Backend object) {
  return *map.try_emplace(key, std::move(object)).first->second;
}

// ---- Small readers of outside input ------------------------------------------

// Up to `limit` bytes of a file; false when it cannot be opened.
bool readSmallFile(const char *path, size_t limit, std::string &out) {
  int fd = os_open(path, O_RDONLY, 0, 0);
  if (fd < 0) return false;
  out.clear();
  char chunk[512];
  while (out.size() < limit) {
    ssize_t got = ::read(fd, chunk, std::min(sizeof(chunk), limit - out.size()));
    if (got <= 0) break;
    out.append(chunk, static_cast<size_t>(got));
  }
  os_close(fd);
  return true;
}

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

bool isDeviceNodeName(std::string_view name) { return name.starts_with("quorvalen_dev"); }
bool isCapNodeName(std::string_view name) { return name.find("cap_") != std::string_view::npos; }

constexpr const char *kDevDir = "/dev/";
constexpr const char *kCapDir = "/dev/quorvalen-caps/";

// ---- Unique-id rule ------------------------------------------------------------

struct DeviceInfoEntry {
  int key;
  uint64_t unique_id;
  uint32_t state;
};

struct DeviceNodeEntry {
  std::string path;
  uint64_t unique_id;
};

// Bounds a count that the driver reports by the buffer it indexes.
uint32_t boundedCount(uint32_t reported, uint32_t capacity, const char *what) {
  if (reported <= capacity) return reported;
  QVLOG(10, kTrace) << what << " " << reported << " exceeds the capacity " << capacity << ", reading " << capacity;
  return capacity;
}

int sendDeviceInfo(uint64_t unique_id, uint32_t capacity, DeviceInfoReply &reply) {
  DeviceInfoRequest request;
  request.reply = reinterpret_cast<uintptr_t>(&reply);
  request.capacity = capacity;
  request.unique_id = unique_id;
  return os_ioctl(g_ctl_fd, QUOR_GET_DEVICE_INFO, &request);
}

// The usable nodes of one directory, in directory order.
void scanNodes(const char *dir, bool (*matches)(std::string_view), const char *not_node_text,
               std::vector<DeviceNodeEntry> &nodes) {
  for (const std::string &name : listDirectory(dir, matches)) {
    std::string path = std::string(dir) + name;
    if (checkDeviceFileType(path)) {
      QVLOG(10, kTrace) << name << not_node_text;
      continue;
    }
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || (info.st_mode & 0600) != 0600) {
      QVLOG(10, kTrace) << name << " has no permission";
      continue;
    }
    if (::stat(path.c_str(), &info) != 0) continue;
    uint64_t id = nodeUniqueId(info.st_rdev);
    QVLOG(10, kTrace) << "Node Path=" << path << ", uid=" << id;
    nodes.push_back({std::move(path), id});
  }
}

}  // namespace

int unique_id_init_rule(DeviceMap &map) {
  auto driver = std::make_unique<DriverInfoReply>();
  std::memset(driver.get(), 0, sizeof(*driver));
  driver->device_count = -1;
  DriverInfoRequest request;
  request.reply = reinterpret_cast<uintptr_t>(driver.get());
  if (os_ioctl(g_ctl_fd, QUOR_GET_DRIVER_INFO, &request) == -1) return QVDEV_ERROR_UNKNOWN;
  if (driver->device_count == 0) return QVDEV_ERROR_NO_DEVICES;
  if (driver->device_count == -1) return QVDEV_ERROR_UNKNOWN;
  QVLOG(10, kTrace) << "Run on the Unique ID rule.";
  QVLOG(10, kTrace) << "DRIVER_INFO Device Num=" << driver->device_count;

  const bool sub_id_buffer = useSubIdBuffer(static_cast<int>(driver->major), static_cast<int>(driver->minor),
                                            static_cast<int>(driver->build));
  const uint32_t count =
      boundedCount(static_cast<uint32_t>(driver->device_count), kUniqueIdCapacity, "DRIVER_INFO Device Num");

  std::vector<DeviceInfoEntry> entries;
  auto sub_ids = std::make_unique<std::array<uint64_t, kSubIdArrayCapacity>>();
  sub_ids->fill(0);
  auto reply = std::make_unique<DeviceInfoReply>();
  auto sub_reply = std::make_unique<DeviceInfoReply>();
  for (uint32_t p = 0; p < count; ++p) {
    std::memset(reply.get(), 0, sizeof(*reply));
    reply->sub_id_array = reinterpret_cast<uintptr_t>(sub_ids->data());
    reply->state = 1;
    const uint64_t unique_id = driver->unique_ids[p];
    if (sendDeviceInfo(unique_id, kUniqueIdCapacity, *reply) == -1) {
      QVLOG(10, kTrace) << "QUOR_GET_DEVICE_INFO ioctl failed.";
      return QVDEV_ERROR_UNKNOWN;
    }
    entries.push_back({static_cast<int>(reply->device_number), unique_id, reply->state});
    QVLOG(10, kTrace) << "device_info.sub_dev_num:" << reply->sub_count;
    const uint32_t subs = sub_id_buffer ? boundedCount(reply->sub_count, kSubIdArrayCapacity, "sub_dev_num")
                                        : boundedCount(reply->sub_count, kSubIdInlineCapacity, "sub_dev_num");
    for (uint32_t i = 0; i < subs; ++i) {
      std::memset(sub_reply.get(), 0, sizeof(*sub_reply));
      sub_reply->state = 1;
      const uint64_t sub_id = sub_id_buffer ? (*sub_ids)[i] : reply->inline_sub_ids[i];
      if (sendDeviceInfo(sub_id, 8, *sub_reply) == -1) {
        QVLOG(10, kTrace) << "GET_DEVICE_INFO failed.";
        return QVDEV_ERROR_UNKNOWN;
      }
      // Computed unsigned: a driver's wild index must not overflow a signed shift.
      const auto key = static_cast<int>(sub_reply->sub_index << 8 | p);
      entries.push_back({key, sub_id, sub_reply->state});
    }
  }
  for (const DeviceInfoEntry &entry : entries) {
    QVLOG(10, kTrace) << "Unique ID dev=" << entry.key << ", uid=" << entry.unique_id;
  }

  std::vector<DeviceNodeEntry> nodes;
  scanNodes(kDevDir, isDeviceNodeName, " is not a device node", nodes);
  scanNodes(kCapDir, isCapNodeName, " is not a device cap node", nodes);
  // First node of each id, devices before capability nodes.
  std::map<uint64_t, const DeviceNodeEntry *> node_of;
  for (const DeviceNodeEntry &node : nodes) {
    QVLOG(10, kTrace) << "Drv Node Info:" << node.path << ", uid=" << node.unique_id;
    node_of.try_emplace(node.unique_id, &node);
  }

  for (const DeviceInfoEntry &entry : entries) {
    auto found = node_of.find(entry.unique_id);
    std::string node_path;
    if (found != node_of.end()) {
      QVLOG(10, kTrace) << "Device ok: " << entry.key << ", uid=" << entry.unique_id;
      node_path = found->second->path;
    } else if (insideContainer()) {
      continue;
    } else if (entry.state != 0) {
      QVLOG(10, kTrace) << "Can not find uniqueId " << entry.unique_id << "in current dev node.";
      continue;
    } else {
      QVLOG(10, kTrace) << "Device ok: " << entry.key << ", uid=" << entry.unique_id << ", state =" << entry.state;
    }
    Backend object = buildBackend(entry.key);
    if (!object) return QVDEV_ERROR_UNKNOWN;
    insertOrKeep(map, entry.key, std::move(object)).node_path = std::move(node_path);
  }
  return QVDEV_SUCCESS;
}

// ---- BDF rule --------------------------------------------------------------------

namespace {

int monitorCardCount() {
  if (g_qvmon_fd < 0) return 0;
  char reply[1024] = {};
  if (qvmon_dev_cmd(6, "card ", reply, sizeof(reply)) != 0) return 0;
  reply[sizeof(reply) - 1] = '\0';
  int count = 0;
  if (std::sscanf(reply, "cardnum:%d\n", &count) != 1) return 0;
  return count;
}

// The driver's device count, or -1 when a request that decides it fails.
int driverCardCount() {
  T20CardCountRecord t20{};
  fillHead(t20.head, 5, sizeof(t20), 0);
  const int t20_result = os_ioctl(g_ctl_fd, QUOR_GET_T20_CARD_COUNT, &t20);

  featureSupportRequest table;
  initFeatureSupportRequest(table, 5, 0);
  if (os_ioctl(g_ctl_fd, QUOR_GET_SUPPORT_TABLE, &table) == -1) return -1;
  if (table.table[kSupportCardCountIndex] == 1 && t20_result == 0 && table.count > kSupportCardCountIndex) {
    const auto count = static_cast<int>(t20.count);
    QVLOG(11, kTrace) << "get card count from driver ioctl = " << count;
    return count;
  }
  CardCountRecord legacy{};
  legacy.version = 6;
  if (os_ioctl(g_ctl_fd, QUOR_GET_CARD_COUNT, &legacy) == -1) return -1;
  QVLOG(11, kTrace) << "get t20 card count from driver ioctl = " << static_cast<int>(legacy.count);
  return legacy.count;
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

// The address a node reports; false when a capability node does not answer.
bool nodeAddress(const std::string &path, int fd, PciAddress &address) {
  if (path.find("quorvalen_dev") != std::string::npos) {
    getNodeBdf(path, address.bus, address.device, address.function);
    return true;
  }
  CapPciReply reply{};
  if (os_ioctl(fd, QUOR_CAP_GET_PCI_INFO, &reply) == -1) return false;
  address = {reply.bus, reply.devfn >> 3 & 0x1F, reply.devfn & 0x7};
  return true;
}

// Card types that own every node, whatever its address.
bool matchesAnyNode(uint32_t card_type) {
  return card_type == 17 || card_type == 25 || card_type == 29 || card_type == 32;
}

class BdfRule {
 public:
  BdfRule(DeviceMap &map, int &running) : map_(map), running_(running) {}
  int run();

 private:
  int exclusiveModeFallback();
  int publish(int true_id, std::string node_path);

  DeviceMap &map_;
  int &running_;
  int driver_count_ = 0;
  // Device numbers that the fallback has published in this discovery.
  std::set<int> exclusive_added_;
};

int BdfRule::publish(int true_id, std::string node_path) {
  Backend object = buildBackend(true_id);
  if (!object) return QVDEV_ERROR_UNKNOWN;
  insertOrKeep(map_, running_, std::move(object)).node_path = std::move(node_path);
  ++running_;
  return QVDEV_SUCCESS;
}

int BdfRule::exclusiveModeFallback() {
  // Device numbers are one byte, whatever count the driver claims.
  const int last = std::min(driver_count_, kMaxDeviceNumber + 1);
  for (int j = 0; j < last; ++j) {
    CardInfoRequest card;
    if (requestCardInfo(j, 5, card) == -1) return QVDEV_ERROR_UNKNOWN;
    char path[96];
    std::snprintf(path, sizeof(path), "/proc/driver/quorvalen/pxus/%04x:%02x:%02x.%x/exclusive_mode", card.domain,
                  card.bus, card.device, card.func);
    std::string text;
    if (!readSmallFile(path, 4096, text)) return QVDEV_ERROR_UNKNOWN;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      if (std::strtol(line.c_str(), nullptr, 10) != 1) continue;
      // A device in exclusive mode is one device, however often it is seen.
      if (!exclusive_added_.insert(j).second) continue;
      if (int failed = publish(j, {})) return failed;
    }
  }
  return QVDEV_SUCCESS;
}

int BdfRule::run() {
  const int monitor_count = monitorCardCount();
  if (g_ctl_fd < 0) return QVDEV_ERROR_NO_DEVICES;
  driver_count_ = driverCardCount();
  if (driver_count_ == -1) return QVDEV_ERROR_UNKNOWN;
  if ((monitor_count | driver_count_) == 0) return QVDEV_ERROR_NO_DEVICES;
  const std::vector<std::string> node_paths = bdfNodePaths();

  std::map<int, bool> probed;  // key to whether it answered
  if (driver_count_ > 0) {
    int found = 0;
    for (int id = 0; found < driver_count_; ++id) {
      if (id > kMaxDeviceNumber) {
        QVLOG(10, kTrace) << "only " << found << " of " << driver_count_ << " devices answered up to id "
                          << kMaxDeviceNumber;
        break;
      }
      probed[id] = true;
      VmInfoRecord vm{};
      fillHead(vm.head, 6, sizeof(vm), id);
      if (os_ioctl(g_ctl_fd, QUOR_GET_VM_INFO, &vm) != 0) {
        probed[id] = false;
        continue;
      }
      for (int k = 0; k < 8; ++k) {
        if (vm.vf_bitmap & 1u << k) probed[id | (k + 1) << 8] = true;
      }
      ++found;
    }
  }
  for (const auto &[key, answered] : probed) {
    QVLOG(10, kTrace) << "Driver ioctl :" << key << ":" << (answered ? 1 : 0);
  }

  for (const auto &entry : probed) {
    const int key = entry.first;
    for (const std::string &path : node_paths) {
      const int fd = os_open(path.c_str(), O_RDONLY, 0, 0);
      if (fd < 0) {
        if (int failed = exclusiveModeFallback()) return failed;
        continue;
      }
      CardInfoRequest card;
      PciAddress node;
      const bool answered = requestCardInfo(key, 6, card) != -1 && nodeAddress(path, fd, node);
      const bool matches = answered && ((static_cast<uint32_t>(node.bus) == card.bus &&
                                         static_cast<uint32_t>(node.device) == card.device &&
                                         static_cast<uint32_t>(node.function) == card.func) ||
                                        matchesAnyNode(card.card_name));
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
      }
      os_close(fd);
    }
  }
  return QVDEV_SUCCESS;
}

}  // namespace

int bdf_init_rule(DeviceMap &map, int &running) { return BdfRule(map, running).run(); }

// ---- Node helpers ----------------------------------------------------------------

bool checkDeviceFileType(const std::string &path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return true;
  const char *kind = nullptr;
  switch (info.st_mode & S_IFMT) {
    case S_IFIFO: kind = "FIFO"; break;
    case S_IFCHR: kind = "character device"; break;
    case S_IFDIR: kind = "directory"; break;
    case S_IFBLK: kind = "block device"; break;
    case S_IFREG: kind = "regular file"; break;
    case S_IFSOCK: kind = "socket"; break;
    default: break;
  }
  if (kind != nullptr) {
    QVLOG(10, "checkDeviceFileType") << path << " is a " << kind;
  } else {
    QVLOG(10, "checkDeviceFileType") << path << "'s type is unknown";
  }
  return !S_ISCHR(info.st_mode);
}

int getNodeBdf(const std::string &path, int &bus, int &device, int &function) {
  bus = device = function = 0;
  const int fd = os_open(path.c_str(), O_RDONLY, 0, 0);
  if (fd < 0) return 0;
  NodePciReply reply{};
  NodePciRequest request;
  request.reply = reinterpret_cast<uintptr_t>(&reply);
  if (os_ioctl(fd, QUOR_GET_NODE_PCI_INFO, &request) != -1) {
    bus = static_cast<int>(reply.bus);
    device = static_cast<int>(reply.devfn >> 3 & 0x1F);
    function = static_cast<int>(reply.devfn & 0x7);
  }
  os_close(fd);
  return 0;
}

int queryNodeBdf(const std::string &path, int &bus, int &device, int &function) {
  return getNodeBdf(path, bus, device, function);
}

int queryCardCount(uint16_t version, void *record) {
  std::memcpy(record, &version, sizeof(version));
  if (g_ctl_fd < 0) return QVDEV_ERROR_UNKNOWN;
  if (os_ioctl(g_ctl_fd, QUOR_GET_CARD_COUNT, record) == -1) return QVDEV_ERROR_UNKNOWN;
  return QVDEV_SUCCESS;
}

bool insideContainer() {
  // Read directly: no shell, no search path, no change of directory.
  std::string text;
  if (!readSmallFile("/proc/self/cgroup", 64 * 1024, text)) return false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.find("docker") != std::string_view::npos || line.find("kubepods") != std::string_view::npos) return true;
    start = end + 1;
  }
  return false;
}

// ---- card_init -----------------------------------------------------------------------

namespace {

bool isEdgeType(uint32_t card_type) { return card_type == 25 || card_type == 29 || card_type == 32; }

// The steps after a rule: renumber, add the instances, rebuild, tell the driver
// about edge devices. `map` holds the rule's result and ends as the final map.
int renumber(std::unique_ptr<DeviceMap> &map, int &count) {
  // Devices, renumbered into user ids in key order.
  DeviceMap local;
  // User ids of the devices by true id, in key order: the bus-address rule may pair
  // one device with several nodes.
  std::map<int, std::vector<int>> users_of;
  // The user id each device entry of the rule became.
  std::map<int, int> user_of_entry;
  int next = 0;
  for (const auto &[key, object] : *map) {
    if (object->true_id > 0xFF) continue;
    Backend fresh = buildBackend(object->true_id);
    if (!fresh) return QVDEV_ERROR_UNKNOWN;
    fresh->node_path = object->node_path;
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
    std::vector<int> own;
    const std::vector<int> *users = &own;
    if (true_id <= 0xFF) {
      own.push_back(user_of_entry.at(key));
    } else if (auto found = users_of.find(true_id & kDeviceHandleMask); found != users_of.end()) {
      users = &found->second;
    }
    for (int user : *users) {
      const int handle = (true_id & kInstanceHandleMask) | user;
      Backend fresh = buildBackend(true_id);
      if (!fresh) return QVDEV_ERROR_UNKNOWN;
      insertOrKeep(local, handle, std::move(fresh)).node_path = object->node_path;
    }
  }

  map->clear();
  for (const auto &[key, object] : local) {
    Backend fresh = buildBackend(object->true_id);
    if (!fresh) return QVDEV_ERROR_UNKNOWN;
    fresh->node_path = object->node_path;
    map->emplace(key, std::move(fresh));
  }
  local.clear();
  if (map->empty()) return QVDEV_ERROR_NO_DEVICES;

  for (const auto &[key, object] : *map) {
    if (!isEdgeType(object->card_name)) continue;
    EdgeInUseRecord edge{};
    fillHead(edge.head, 6, sizeof(edge), object->true_id);
    edge.value = 1;
    if (os_ioctl(g_ctl_fd, QUOR_SET_EDGE_IN_USE, &edge) == -1) return QVDEV_ERROR_UNKNOWN;
  }
  for (const auto &[key, object] : *map) {
    QVLOG(10, kTrace) << "Total Cardmap : User ID=" << key << ", True ID=" << object->true_id;
    QVLOG(10, kTrace) << "    Dev Node=" << object->node_path;
  }
  return QVDEV_SUCCESS;
}

int discover(std::unique_ptr<DeviceMap> &map, int &count) {
  count = 0;
  int result = unique_id_init_rule(*map);
  if (result == QVDEV_ERROR_UNKNOWN) {
    map->clear();
    QVLOG(10, kTrace) << "Run on the BDF rule.";
    result = bdf_init_rule(*map, count);
    if (result != QVDEV_SUCCESS) return result;
  }
  return renumber(map, count);
}

}  // namespace
}  // namespace qvdev

extern "C" QVDEV_API int card_init(void) {
  using namespace qvdev;
  try {
    auto map = std::make_unique<DeviceMap>();
    int count = 0;
    const int result = discover(map, count);
    // Readers see the new map as a whole; the old one is retired by the state module.
    publishCardMap(std::move(map));
    g_user_card_count = count;
    return result;
  } catch (...) {
    return QVDEV_ERROR_UNKNOWN;
  }
}
