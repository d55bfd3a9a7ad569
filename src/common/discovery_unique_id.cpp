// The unique-id rule: pairs the devices that the driver lists by unique id with
// the device and capability nodes whose device numbers carry those ids. Also what
// the driver names a node id, which the bus-address rule asks of capability nodes.
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <map>
#include <set>

#include "common/ctl_wire.h"
#include "common/discovery.h"
#include "common/discovery_internal.h"
#include "common/trace.h"

namespace qvdev {
namespace {

using namespace discovery_detail;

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
  request.frame.reply = reinterpret_cast<uintptr_t>(&reply);
  request.capacity = capacity;
  request.unique_id = unique_id;
  return os_ioctl(g_ctl_fd, QUOR_GET_DEVICE_INFO, &request);
}

// The usable nodes of one directory, in directory order.
void scanNodes(const char *dir, bool (*matches)(std::string_view), const char *not_node_text,
               std::vector<DeviceNodeEntry> &nodes) {
  for (const std::string &name : listDirectory(dir, matches)) {
    std::string path = std::string(dir) + name;
    // One stat answers the type, the permission and the device number.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || checkDeviceFileType(path, info)) {
      QVLOG(10, kTrace) << name << not_node_text;
      continue;
    }
    if ((info.st_mode & 0600) != 0600) {
      QVLOG(10, kTrace) << name << " has no permission";
      continue;
    }
    uint64_t id = nodeUniqueId(info.st_rdev);
    QVLOG(10, kTrace) << "Node Path=" << path << ", uid=" << id;
    nodes.push_back({std::move(path), id});
  }
}

}  // namespace

namespace discovery_detail {

NodeOwnerAnswer nodeOwner(uint64_t node_id) {
  auto reply = std::make_unique<DeviceInfoReply>();
  reply->state = 1;
  if (sendDeviceInfo(node_id, 8, *reply) == -1) return {};
  // A device answers with sub-device index 0; an instance's index is its id.
  const int key = joinHandle(reply->sub_index, static_cast<int>(reply->device_number & 0xFF));
  return {reply->sub_index != 0 ? NodeOwner::instance : NodeOwner::device, key};
}

}  // namespace discovery_detail

int unique_id_init_rule(DeviceMap &map, CarryOver &carry) {
  auto driver = std::make_unique<DriverInfoReply>();
  driver->device_count = -1;
  DriverInfoRequest request;
  request.frame.reply = reinterpret_cast<uintptr_t>(driver.get());
  if (os_ioctl(g_ctl_fd, QUOR_GET_DRIVER_INFO, &request) == -1) return QVDEV_ERROR_UNKNOWN;
  if (driver->device_count == 0) return QVDEV_ERROR_NO_DEVICES;
  if (driver->device_count == -1) return QVDEV_ERROR_UNKNOWN;
  QVLOG(10, kTrace) << "Run on the Unique ID rule.";
  QVLOG(10, kTrace) << "DRIVER_INFO Device Num=" << driver->device_count;

  const bool sub_id_buffer =
      useSubIdBuffer(static_cast<int>(driver->major), static_cast<int>(driver->minor), static_cast<int>(driver->build));
  const uint32_t count =
      boundedCount(static_cast<uint32_t>(driver->device_count), kUniqueIdCapacity, "DRIVER_INFO Device Num");

  std::vector<DeviceInfoEntry> entries;
  auto sub_ids = std::make_unique<std::array<uint64_t, kSubIdArrayCapacity>>();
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
    const int device = static_cast<int>(reply->device_number);
    entries.push_back({device, unique_id, reply->state});
    // The instances of a device are keyed by its number, as the device is: its place
    // in the list differs from it once the driver's numbering has a gap.
    std::set<int> &listing = carry.listed[device];
    QVLOG(10, kTrace) << "device_info.sub_dev_num:" << reply->sub_count;
    const uint32_t subs = sub_id_buffer ? boundedCount(reply->sub_count, kSubIdArrayCapacity, "sub_dev_num")
                                        : boundedCount(reply->sub_count, kSubIdInlineCapacity, "sub_dev_num");
    for (uint32_t i = 0; i < subs; ++i) {
      std::memset(sub_reply.get(), 0, sizeof(*sub_reply));
      sub_reply->state = 1;
      const uint64_t sub_id = sub_id_buffer ? (*sub_ids)[i] : reply->inline_sub_ids[i];
      if (sendDeviceInfo(sub_id, 8, *sub_reply) == -1) {
        // The instance went between its device's listing and its own request: it is
        // left out of this discovery (the next one lists it again if it still exists)
        // and the devices keep their handles. Only a device's own failure ends the rule.
        QVLOG(10, kTrace) << "GET_DEVICE_INFO failed.";
        continue;
      }
      // Computed unsigned: a driver's wild index must not overflow a signed shift.
      const int key = joinHandle(sub_reply->sub_index, deviceOf(device));
      entries.push_back({key, sub_id, sub_reply->state});
      listing.insert(key);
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
    // The driver counts a device it lists with a node this process may use; one it
    // leaves out, or lists without such a node, is gone only once its nodes are too.
    if (!isInstanceHandle(entry.key)) carry.counted.insert(entry.key);
    Backend object = buildBackend(entry.key);
    if (!object) {
      if (leftOutWhenUnbuilt(entry.key)) continue;
      return QVDEV_ERROR_UNKNOWN;
    }
    insertOrKeep(map, entry.key, std::move(object)).node_path = std::move(node_path);
  }
  // Every device the driver lists was weighed, unless its count passed the capacity.
  carry.accounted = count == static_cast<uint32_t>(driver->device_count);
  return QVDEV_SUCCESS;
}

}  // namespace qvdev
