// PI instance handles and lookups: the parts of a handle, and the instances of a
// device by position, by instance id and by profile.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "common/state.h"
#include "qvdev.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// The instance records the by-profile lookup reads the device's list into.
constexpr int kListedInstances = 10;

constexpr RequestForm kByIndexForm{.start = "get pxu instance by index", .shape = StartShape::DeviceOnly};
// The lookups of a device's instances: an instance object's handle already carries
// an instance id, so it is refused before anything is read.
constexpr RequestForm kByIdForm{
    .start = "get pxu instance by id", .shape = StartShape::DeviceOnly, .on_instance = OnInstance::RefusedFirst};
constexpr RequestForm kByProfileForm{
    .start = "get pxu instance by profile", .shape = StartShape::DeviceOnly, .on_instance = OnInstance::RefusedFirst};

}  // namespace

int T20CardInfo::qvdevGetPxuInstanceId(int *instanceId, int instanceHandle) {
  *instanceId = instanceIdOf(instanceHandle);
  return QVDEV_SUCCESS;
}

int T20CardInfo::qvdevGetDeviceHandleFromPxuInstanceHandle(int *devHandle, int instanceHandle) {
  *devHandle = deviceOf(instanceHandle);
  return QVDEV_SUCCESS;
}

// The map is refreshed, not the library restarted: a release and a new start inside
// the call would free this object, the callers' topology nodes and other threads'
// endpoints, and a failed start would close the library for every caller.
int T20CardInfo::qvdevGetPxuInstanceByIndex(int *instanceHandle, int index, int dev) {
  Operation op(__func__, 0, dev, kByIndexForm);
  op.startLine({"\n    index=", index});
  if (int code = refreshSoleCardMap()) return code;
  // From here on the fresh map only: this object may belong to the old one.
  const DeviceMap *map = currentCardMap();
  if (map == nullptr) return QVDEV_ERROR_UNINITIALIZED;
  int position = 0;
  for (const auto &[key, object] : *map) {
    if (!isInstanceHandle(key) || deviceOf(key) != dev) continue;
    if (position++ == index) {
      *instanceHandle = key;
      return op.finish();
    }
  }
  return QVDEV_ERROR_NOT_FOUND;
}

int T20CardInfo::qvdevGetPxuInstanceById(int *instanceHandle, int instanceId, int dev) {
  Operation op(__func__, 0, dev, kByIdForm);
  op.startLine({"\n    instance ID=", instanceId});
  if (int code = op.checkFeature()) return code;
  const int target = joinHandle(static_cast<uint32_t>(instanceId), true_id);
  const DeviceMap *map = currentCardMap();
  if (map == nullptr) return QVDEV_ERROR_UNINITIALIZED;
  for (const auto &[key, object] : *map) {
    if (object->true_id != target) continue;
    *instanceHandle = joinHandle(static_cast<uint32_t>(instanceId), dev);
    return op.finish();
  }
  return QVDEV_ERROR_NOT_FOUND;
}

// The instances of a profile, from the device's PI instance list: at most the ten it
// reports, cut at the caller's capacity without 9.
int T20CardInfo::qvdevGetPxuInstance(int *instanceHandles, int *count, int profileId, int dev) {
  Operation op(__func__, 0, dev, kByProfileForm);
  op.startLine({"\n    profile ID=", profileId});
  if (int code = op.checkFeature()) return code;
  const int capacity = *count;
  if (capacity < 0) return QVDEV_ERROR_INVALID_ARGUMENT;
  std::unique_ptr<qvdevPxuInstanceInfo_t[]> instances(new (std::nothrow) qvdevPxuInstanceInfo_t[kListedInstances]());
  if (!instances) return QVDEV_ERROR_MALLOC;
  instances[0].version = kHeadVersion;
  int listed = kListedInstances;
  if (int code = qvdevGetAllPxuInstanceInfo(&listed, instances.get(), dev)) return code;
  int stored = 0;
  for (int i = 0; i < std::min(listed, kListedInstances) && stored < capacity; ++i) {
    if (instances[i].profileId != static_cast<uint32_t>(profileId)) continue;
    instanceHandles[stored++] = joinHandle(instances[i].instanceId, dev);
  }
  *count = stored;
  return op.finish();
}

}  // namespace qvdev
