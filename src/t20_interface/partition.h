// The two families of partition instances, PI and sPXU, and what their operations
// share: the family of each (its attribute, its list and change payloads, the save of
// its configuration), the list and the name reads, the profile look-up by name and
// the form and steps of a change. The payloads are in common/ctl_wire.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <source_location>

#include "common/ctl_wire.h"
#include "common/heap_array.h"
#include "common/state.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {

// ---- The families ------------------------------------------------------------------

// PI: instances placed on the device, made from one of its eight profiles.
struct PiFamily {
  static constexpr uint32_t kAttribute = QUOR_ATTR_PI;
  static constexpr uint32_t kFamilyWord = 1;  // of the list; the driver leaves it for one with its texts
  using Entry = PiInstanceEntry;
  using SetPayload = PiSetPayload;

  static SetPayload destroyPayload(uint32_t instance_id, const char *name);
  static uint32_t createdId(const SetPayload &payload);
  static uint32_t profileIdOfName(T20CardInfo &device, const char *name, int dev);
  static void save(T20CardInfo &device, int dev) { device.saveVpxuPiConfig(dev); }
};

inline constexpr int kPiProfileIndices = 8;
inline constexpr uint32_t kPiProfileNameRoom = 64;

// sPXU: instances that take a quota of the device, made from its profiles.
struct SpxuFamily {
  static constexpr uint32_t kAttribute = QUOR_ATTR_SPXU;
  static constexpr uint32_t kFamilyWord = 2;  // of the list, the changes and the profiles
  using Entry = spxuInstanceEntry;
  using SetPayload = spxuSetPayload;

  static SetPayload destroyPayload(uint32_t instance_id, const char *name);
  static uint32_t createdId(const SetPayload &payload) { return payload.instance_id; }
  static uint32_t profileIdOfName(T20CardInfo &device, const char *name, int dev);
  static void save(T20CardInfo &device, int dev) { device.saveVpxuSPxuConfig(dev); }
};

inline constexpr uint32_t kSpxuProfileNameCapacity = 64;
// The record holds this many ids, the driver may report more.
inline constexpr uint32_t kSpxuProfileIdCapacity = 128;
// A profile id above this names no profile of an instance.
inline constexpr uint32_t kSpxuHighestProfileId = 127;

// The operations of QUOR_CTRL_SPXU_MODE.
inline constexpr uint32_t kSpxuModeGet = 1;
inline constexpr uint32_t kSpxuModeSet = 2;

// The quota and the utilisation of an instance entry as its record shows them:
// inside a container, shares of the container's own quota.
void spxuQuotaView(uint64_t quota, uint64_t util, bool in_container, uint32_t &quota_out, uint32_t &util_out);

// ---- The reads -----------------------------------------------------------------------

// The list of a family's instances on a device: all of them, into entries with room
// for the caller's count, or the one of an instance id into the caller's entry. The
// payload holds the driver's family word and count afterwards.
template <typename Family>
class InstanceList {
 public:
  using Entry = typename Family::Entry;

  int readAll(Request<QUOR_GET_ATTRIBUTE> &req, uint32_t room) {
    room_ = room;
    entries_ = zeroedArray<Entry>(room);
    if (room != 0 && !entries_) return QVDEV_ERROR_MALLOC;
    return read(req, InstanceSelection::all, 0, entries_.get());
  }
  int readOne(Request<QUOR_GET_ATTRIBUTE> &req, uint32_t instance_id, Entry &entry) {
    room_ = 1;
    return read(req, InstanceSelection::one, instance_id, &entry);
  }

  const Entry &operator[](size_t i) const { return entries_[i]; }
  uint32_t family() const { return payload_.family; }
  uint32_t reported() const { return payload_.count; }
  // The entries written: no more than the room.
  uint32_t filled() const { return overflowed() ? room_ : payload_.count; }
  bool overflowed() const { return room_ < payload_.count; }

 private:
  int read(Request<QUOR_GET_ATTRIBUTE> &req, InstanceSelection selection, uint32_t instance_id, Entry *into) {
    payload_ = InstanceListPayload{};
    payload_.family = Family::kFamilyWord;
    payload_.selection = static_cast<uint32_t>(selection);
    payload_.instance_id = instance_id;
    payload_.count = room_;
    payload_.entries = reinterpret_cast<uintptr_t>(into);
    return req.send(attributeBody(Family::kAttribute, &payload_));
  }

  HeapArray<Entry> entries_;
  InstanceListPayload payload_{};
  uint32_t room_ = 0;
};

// The name (attribute 8) of an instance of `Family` into `field`, with the failure rule
// of `form`. The driver's buffer holds more than the field: the name is cut to what the
// field holds with its terminator. The field is kept when the request fails.
int readInstanceName(const char *trace_name, int version, int dev, uint32_t attribute, uint32_t instance_id,
                     const RequestForm &form, char *field, size_t field_size, std::source_location site);
template <typename Family, size_t N>
int readInstanceName(const char *trace_name, int version, int dev, uint32_t instance_id, const RequestForm &form,
                     char (&field)[N], std::source_location site = std::source_location::current()) {
  return readInstanceName(trace_name, version, dev, Family::kAttribute, instance_id, form, field, N, site);
}

// Whether the text of a name field, zero-terminated or filling the field, is `text`;
// no more of `text` is read than the field could match.
template <size_t N>
bool fieldNames(const char (&field)[N], const char *text) {
  const size_t length = strnlen(field, N);
  return std::strncmp(text, field, length) == 0 && text[length] == '\0';
}

// A profile id that names no profile: the driver judges it as it sees fit.
inline constexpr uint32_t kNoProfile = 0xFFFFFFFF;

// The id of the profile of that name among those `each_profile` offers, calling
// take(name field, id) for each profile it could read: the last that matches, else
// kNoProfile.
template <typename EachProfile>
uint32_t profileIdOfName(const char *name, EachProfile each_profile) {
  uint32_t id = kNoProfile;
  each_profile([&](const auto &field, uint32_t profile_id) {
    if (fieldNames(field, name)) id = profile_id;
  });
  return id;
}

// ---- The changes ---------------------------------------------------------------------

// The instance name of a change, when it has one, with its terminating zero.
template <typename Payload>
void nameInto(Payload &payload, const char *name) {
  if (name == nullptr) return;
  payload.name_length = static_cast<uint32_t>(std::strlen(name) + 1);
  payload.name = reinterpret_cast<uintptr_t>(name);
}

enum class Change : uint8_t { Create, Destroy };

// The form of a change of a family's instances: a set of its attribute, offering the
// family's payload. A creation on an instance object is refused before the feature
// check: its true_id holds an instance id already, and the new handle would carry two.
template <typename Family>
constexpr RequestForm changeForm(const char *start, StartShape shape, const ErrnoTable &table, Change change) {
  return {.start = start,
          .shape = shape,
          .feature = FEATURE_SET_ATTRIBUTE,
          .on_failure = OnFailure::InlineErrnoTable,
          .errno_table = &table,
          .on_instance = change == Change::Create ? OnInstance::RefusedFirst : OnInstance::Served,
          .offered = sizeof(typename Family::SetPayload)};
}

// A change of the request's device: the set with `payload`, then, once the driver
// handled it, the save of the device's configuration of the family.
template <typename Family>
int sendChange(T20CardInfo &device, Request<QUOR_SET_ATTRIBUTE> &req, typename Family::SetPayload &payload, int dev) {
  if (int code = req.send(attributeBody(Family::kAttribute, &payload))) return code;
  Family::save(device, dev);
  return QVDEV_SUCCESS;
}

// The three changes run in the head version, their start and end lines naming the
// operation's place (`site`).

// A creation: the feature check, the profile (the one of `profile_name` when given,
// else `profile_id`), the set that `make(profile id)` builds, the new handle from the
// id the driver wrote back, and the save.
template <typename Family, typename Make>
int createInstance(T20CardInfo &device, const char *trace_name, const RequestForm &form, int dev,
                   const char *profile_name, uint32_t profile_id, int *instanceHandle, Make make,
                   std::source_location site = std::source_location::current()) {
  Request<QUOR_SET_ATTRIBUTE> req(trace_name, kHeadVersion, dev, form, site);
  if (int code = req.checkFeature()) return code;
  if (profile_name != nullptr) profile_id = Family::profileIdOfName(device, profile_name, dev);
  typename Family::SetPayload payload = make(profile_id);
  if (int code = req.send(attributeBody(Family::kAttribute, &payload))) return code;
  *instanceHandle = joinHandle(Family::createdId(payload), dev);
  Family::save(device, dev);
  return req.finish(site);
}

// The destroy of the instance of a handle, sent on the handle's device: a handle of 0
// to 255 asks for instance 0, one whose upper bits are all set for 0xFFFFFFFF; the
// driver decides.
template <typename Family>
int destroyByHandle(T20CardInfo &device, const char *trace_name, const RequestForm &form, int instanceHandle,
                    std::source_location site = std::source_location::current()) {
  const int dev = deviceOf(instanceHandle);
  Request<QUOR_SET_ATTRIBUTE> req(trace_name, kHeadVersion, dev, form, site);
  typename Family::SetPayload payload =
      Family::destroyPayload(static_cast<uint32_t>(instanceIdOf(instanceHandle)), nullptr);
  if (int code = sendChange<Family>(device, req, payload, dev)) return code;
  return req.finish(site);
}

// The destroy of the device's instance of that name.
template <typename Family>
int destroyByName(T20CardInfo &device, const char *trace_name, const RequestForm &form, int dev, const char *name,
                  std::source_location site = std::source_location::current()) {
  Request<QUOR_SET_ATTRIBUTE> req(trace_name, kHeadVersion, dev, form, site);
  if (int code = req.checkFeature()) return code;
  if (name == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
  typename Family::SetPayload payload = Family::destroyPayload(0, name);
  if (int code = sendChange<Family>(device, req, payload, dev)) return code;
  return req.finish(site);
}

}  // namespace qvdev
