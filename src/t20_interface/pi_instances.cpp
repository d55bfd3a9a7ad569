// PI instance creation and destruction: one set of the PI attribute per change,
// a profile named by id or by name, and a save of the device's PI configuration
// after each handled change.
#include <cstdint>

#include "common/ctl_wire.h"
#include "common/state.h"
#include "common/trace.h"
#include "qvdev.h"
#include "t20_interface/partition.h"
#include "t20_interface/partition_errno.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

enum PiOperation : uint32_t { PI_CREATE = 0, PI_CREATE_PLACED = 1, PI_DESTROY = 2 };

constexpr uint32_t kProfileReadVersion = 5;

constexpr RequestForm kCreateForm =
    changeForm<PiFamily>("create pxu instance", StartShape::DeviceOnly, instanceCreateErrnoCodes, Change::Create);
constexpr RequestForm kDestroyForm =
    changeForm<PiFamily>("destroy pxu instance", StartShape::DeviceOnly, instanceErrnoCodes, Change::Destroy);

// The four creations: a profile by id or by name, at a placement or where the driver
// chooses.
int createPiInstance(T20CardInfo &device, const char *trace_name, const qvdevPxuInstancePlacement_t *placement,
                     int *instanceHandle, const char *profile_name, uint32_t profile_id, int dev,
                     const char *instanceName) {
  return createInstance<PiFamily>(device, trace_name, kCreateForm, dev, profile_name, profile_id, instanceHandle,
                                  [&](uint32_t profile) {
                                    PiSetPayload payload{};
                                    payload.operation = placement != nullptr ? PI_CREATE_PLACED : PI_CREATE;
                                    payload.target = profile;
                                    if (placement != nullptr) {
                                      payload.word16 = placement->start;
                                      payload.size = placement->size;
                                    }
                                    nameInto(payload, instanceName);
                                    return payload;
                                  });
}

}  // namespace

PiSetPayload PiFamily::destroyPayload(uint32_t instance_id, const char *name) {
  PiSetPayload payload{};
  payload.operation = PI_DESTROY;
  payload.target = instance_id;
  nameInto(payload, name);
  return payload;
}

uint32_t PiFamily::createdId(const PiSetPayload &payload) {
  return payload.operation == PI_CREATE_PLACED ? payload.placed_id : payload.word16;
}

// The highest of the eight indices wins; an index that cannot be read is passed over.
// The driver writes the name straight into the record, with no zero promised.
uint32_t PiFamily::profileIdOfName(T20CardInfo &device, const char *name, int dev) {
  return qvdev::profileIdOfName(name, [&](auto take) {
    for (int index = 0; index < kPiProfileIndices; ++index) {
      qvdevPxuInstanceProfileInfo_t profile{};
      profile.version = kProfileReadVersion;
      if (device.qvdevGetPxuInstanceProfileInfo(&profile, index, dev) == QVDEV_SUCCESS) {
        take(profile.name, profile.profileId);
      }
    }
  });
}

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

// Runs on the owning device's object with the whole handle.
int T20CardInfo::qvdevDestroyPxuInstanceByHandle(int instanceHandle) {
  return destroyByHandle<PiFamily>(*this, __func__, kDestroyForm, instanceHandle);
}

int T20CardInfo::qvdevDestroyPxuInstanceByInstanceName(int dev, const char *instanceName) {
  return destroyByName<PiFamily>(*this, __func__, kDestroyForm, dev, instanceName);
}

}  // namespace qvdev
