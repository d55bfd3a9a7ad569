// PI instance creation and destruction: one set of the PI attribute per change,
// a profile named by id or by name, and a save of the device's PI configuration
// after each handled change.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/ctl_wire.h"
#include "common/state.h"
#include "common/trace.h"
#include "qvdev.h"
#include "t20_interface/partition_errno.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

enum PiOperation : uint32_t { PI_CREATE = 0, PI_CREATE_PLACED = 1, PI_DESTROY = 2 };

constexpr uint32_t kNoProfile = 0xFFFFFFFF;
constexpr int kProfileIndices = 8;
constexpr uint32_t kProfileReadVersion = 5;

void nameInto(PiSetPayload &payload, const char *name) {
  if (name == nullptr) return;
  payload.name_length = static_cast<uint32_t>(std::strlen(name) + 1);
  payload.name = reinterpret_cast<uintptr_t>(name);
}

// A creation on an instance object is refused before the feature check: its
// true_id holds an instance id already, and the new handle would carry two.
constexpr RequestForm kCreateForm{.start = "create pxu instance",
                                  .shape = StartShape::DeviceOnly,
                                  .feature = FEATURE_SET_ATTRIBUTE,
                                  .on_failure = OnFailure::InlineErrnoTable,
                                  .errno_table = &instanceCreateErrnoCodes,
                                  .on_instance = OnInstance::RefusedFirst,
                                  .offered = sizeof(PiSetPayload)};
constexpr RequestForm kDestroyForm{.start = "destroy pxu instance",
                                   .shape = StartShape::DeviceOnly,
                                   .feature = FEATURE_SET_ATTRIBUTE,
                                   .on_failure = OnFailure::InlineErrnoTable,
                                   .errno_table = &instanceErrnoCodes,
                                   .offered = sizeof(PiSetPayload)};

// The id of the profile of that name; the highest of the eight indices wins, an
// index that cannot be read is passed over, and no match leaves the driver to judge
// kNoProfile.
uint32_t profileIdOfName(T20CardInfo &device, const char *profile_name, int dev) {
  uint32_t id = kNoProfile;
  const std::string_view wanted = profile_name;
  for (int index = 0; index < kProfileIndices; ++index) {
    qvdevPxuInstanceProfileInfo_t profile{};
    profile.version = kProfileReadVersion;
    if (device.qvdevGetPxuInstanceProfileInfo(&profile, index, dev) != QVDEV_SUCCESS) continue;
    // The driver writes the name straight into the record, with no zero promised.
    if (wanted == std::string_view(profile.name, strnlen(profile.name, sizeof(profile.name)))) id = profile.profileId;
  }
  return id;
}

// The four creations: a profile by id or by name, at a placement or where the driver
// chooses.
int createPiInstance(T20CardInfo &device, const char *trace_name, const qvdevPxuInstancePlacement_t *placement,
                     int *instanceHandle, const char *profile_name, uint32_t profile_id, int dev,
                     const char *instanceName) {
  Request<QUOR_SET_ATTRIBUTE> req(trace_name, kHeadVersion, dev, kCreateForm);
  if (int code = req.checkFeature()) return code;
  if (profile_name != nullptr) profile_id = profileIdOfName(device, profile_name, dev);

  PiSetPayload payload{};
  payload.operation = placement != nullptr ? PI_CREATE_PLACED : PI_CREATE;
  payload.target = profile_id;
  if (placement != nullptr) {
    payload.word16 = placement->start;
    payload.size = placement->size;
  }
  nameInto(payload, instanceName);
  if (int code = req.send(attributeBody(QUOR_ATTR_PI, &payload))) return code;
  *instanceHandle = joinHandle(placement != nullptr ? payload.placed_id : payload.word16, dev);
  device.saveVpxuPiConfig(dev);
  return req.finish();
}

}  // namespace

int T20CardInfo::qvdevCreatePxuInstanceByProfileId(int *instanceHandle, int profileId, int dev,
                                                   const char *instanceName) {
  return createPiInstance(*this, __func__, nullptr, instanceHandle, nullptr, static_cast<uint32_t>(profileId), dev,
                          instanceName);
}

int T20CardInfo::qvdevCreatePxuInstanceByProfileName(int *instanceHandle, const char *profileName, int dev,
                                                     const char *instanceName) {
  return createPiInstance(*this, __func__, nullptr, instanceHandle, profileName, kNoProfile, dev, instanceName);
}

int T20CardInfo::qvdevCreatePxuInstanceByProfileIdWithPlacement(qvdevPxuInstancePlacement_t *placement,
                                                                int *instanceHandle, int profileId, int dev,
                                                                const char *instanceName) {
  return createPiInstance(*this, __func__, placement, instanceHandle, nullptr, static_cast<uint32_t>(profileId), dev,
                          instanceName);
}

int T20CardInfo::qvdevCreatePxuInstanceByProfileNameWithPlacement(qvdevPxuInstancePlacement_t *placement,
                                                                  int *instanceHandle, const char *profileName, int dev,
                                                                  const char *instanceName) {
  return createPiInstance(*this, __func__, placement, instanceHandle, profileName, kNoProfile, dev, instanceName);
}

// Runs on the owning device's object with the whole handle: a handle of 0 to 255
// asks for instance 0, and one whose upper bits are all set for 0xFFFFFFFF; the
// driver decides.
int T20CardInfo::qvdevDestroyPxuInstanceByHandle(int instanceHandle) {
  const int dev = deviceOf(instanceHandle);
  Request<QUOR_SET_ATTRIBUTE> req(__func__, kHeadVersion, dev, kDestroyForm);
  PiSetPayload payload{};
  payload.operation = PI_DESTROY;
  payload.target = static_cast<uint32_t>(instanceIdOf(instanceHandle));
  if (int code = req.send(attributeBody(QUOR_ATTR_PI, &payload))) return code;
  saveVpxuPiConfig(dev);
  return req.finish();
}

int T20CardInfo::qvdevDestroyPxuInstanceByInstanceName(int dev, const char *instanceName) {
  Request<QUOR_SET_ATTRIBUTE> req(__func__, kHeadVersion, dev, kDestroyForm);
  if (int code = req.checkFeature()) return code;
  if (instanceName == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
  PiSetPayload payload{};
  payload.operation = PI_DESTROY;
  nameInto(payload, instanceName);
  if (int code = req.send(attributeBody(QUOR_ATTR_PI, &payload))) return code;
  saveVpxuPiConfig(dev);
  return req.finish();
}

}  // namespace qvdev
