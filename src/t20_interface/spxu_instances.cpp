// sPXU instances through the sPXU attribute (7): their creation from a profile (by
// id or by name), destruction and quota updates, each saved when handled, and the
// report of one instance and of every instance of a device, each with its profile's
// name and the instance's own name (attribute 8), and their quotas as a container
// sees them.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/state.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/link.h"
#include "t20_interface/partition_errno.h"
#include "t20_interface/request.h"
#include "t20_interface/spxu.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

constexpr uint32_t kThousandths = 1000;
constexpr uint32_t kWholeDevice = 100;
// Beyond this the share rounds to more than the whole device.
constexpr uint64_t kHighestShare = 100999;

constexpr ErrnoCode kListAllErrnos[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED}, {EACCES, QVDEV_ERROR_NO_PERMISSION}};
constexpr ErrnoTable kListAllTable{kListAllErrnos, QVDEV_ERROR_UNKNOWN};
constexpr ErrnoCode kListOneErrnos[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED}, {ENXIO, QVDEV_ERROR_NOT_FOUND}};
constexpr ErrnoTable kListOneTable{kListOneErrnos, QVDEV_ERROR_UNKNOWN};
constexpr ErrnoCode kNameErrnos[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED}, {ESRCH, QVDEV_ERROR_NOT_FOUND}};
constexpr ErrnoTable kNameTable{kNameErrnos, QVDEV_ERROR_UNKNOWN};

// A process in a container sees its own share as the whole device.
bool inContainer() {
  struct stat info;
  return ::stat("/.dockerenv", &info) == 0;
}

}  // namespace

void spxuQuotaView(uint64_t quota, uint64_t util, bool in_container, uint32_t &quota_out, uint32_t &util_out) {
  if (!in_container) {
    quota_out = static_cast<uint32_t>(quota);
    util_out = static_cast<uint32_t>(util / kThousandths);
    return;
  }
  quota_out = kWholeDevice;
  // A share of nothing: busy is the whole of it.
  if (quota == 0) {
    util_out = util > 0 ? kWholeDevice : 0;
    return;
  }
  // Wide enough that no utilisation wraps before it is clamped.
  const unsigned __int128 share = static_cast<unsigned __int128>(util) * 100 / quota;
  util_out = share <= kHighestShare ? static_cast<uint32_t>(share / kThousandths) : kWholeDevice;
}

namespace {

// The record's fields that come from the driver's entry.
void fillFromEntry(qvdevSPxuInstanceInfo_t &info, const spxuInstanceEntry &entry, bool in_container) {
  info.profile_id = entry.profile_id > kSpxuHighestProfileId ? -1 : static_cast<int32_t>(entry.profile_id);
  info.instance_id = entry.instance_id;
  formatUuid(entry.uuid, info.instance_uuid);
  info.instance_values[0] = entry.values[3];
  info.instance_values[1] = entry.values[0];
  info.instance_values[2] = entry.values[1];
  info.instance_values[3] = entry.values[2];
  std::memcpy(info.instance_data, entry.data, sizeof(info.instance_data));
  spxuQuotaView(entry.quota, entry.util, in_container, info.quota, info.quota_util);
  info.quota64 = entry.quota64;
  info.instance_value = entry.value;
}

// The profile's name of a record, read through the profile operation of `object`
// for `handle`; empty when the record names no profile or the read fails.
void fillProfileName(T20CardInfo &object, qvdevSPxuInstanceInfo_t &info, int handle) {
  std::memset(info.profile_name, 0, sizeof(info.profile_name));
  if (info.profile_id == -1) return;
  qvdevSPxuProfileInfo_t profile{};
  profile.version = kHeadVersion;
  if (object.qvdevGetSPxuProfileInfo(&profile, info.profile_id, handle) != QVDEV_SUCCESS) return;
  std::memcpy(info.profile_name, profile.name, kSpxuProfileNameCapacity);
}

// The instance's name (attribute 8, family 7) into the record; the record keeps its
// name when the request fails. The driver's buffer holds more than the field: the
// name is cut to what the field holds with its terminator.
int fillInstanceName(qvdevSPxuInstanceInfo_t &info, int version, int dev, bool ignores_valid_flag,
                     const char *trace_name) {
  char name[kInstanceNameCapacity] = {};
  spxuNamePayload payload{};
  payload.family = kSpxuNameFamily;
  payload.instance_id = info.instance_id;
  payload.capacity = kInstanceNameCapacity;
  payload.name = reinterpret_cast<uintptr_t>(&name[0]);
  Request<QUOR_GET_ATTRIBUTE> req(trace_name, version, dev,
                                  {.on_failure = OnFailure::AnyNonZeroErrnoTable,
                                   .errno_table = &kNameTable,
                                   .ignores_valid_flag = ignores_valid_flag});
  if (int code = req.send(attributeBody(QUOR_ATTR_INSTANCE_NAME, &payload))) return code;
  name[sizeof(name) - 1] = '\0';
  const size_t length = strnlen(name, sizeof(info.instance_name) - 1);
  std::memset(info.instance_name, 0, sizeof(info.instance_name));
  std::memcpy(info.instance_name, name, length);
  return QVDEV_SUCCESS;
}

void traceContainer(const char *trace_name, bool in_container) {
  if (!in_container) return;
  QVLOG(10, trace_name) << "in a container: quotas are shown as shares of the container's own";
}

struct FreeDeleter {
  void operator()(void *block) const { std::free(block); }
};

}  // namespace

int T20CardInfo::qvdevGetAllSPxuInstanceInfo(int *count, qvdevSPxuInstanceInfo_t *infos, int dev) {
  const int v = static_cast<int>(infos[0].version);
  Request<QUOR_GET_ATTRIBUTE> req(__func__, v, dev,
                                  {.start = "get all sPXU instance info",
                                   .feature = FEATURE_GET_ATTRIBUTE,
                                   .on_failure = OnFailure::InlineErrnoTable,
                                   .errno_table = &kListAllTable,
                                   .lowest_version = kLowestRecordVersion});
  req.startLine();
  if (*count < 0) return QVDEV_ERROR_INVALID_ARGUMENT;
  if (int code = req.gates()) return code;

  const auto room = static_cast<uint32_t>(*count);
  std::unique_ptr<spxuInstanceEntry, FreeDeleter> entries;
  if (room != 0) {
    entries.reset(static_cast<spxuInstanceEntry *>(std::calloc(room, sizeof(spxuInstanceEntry))));
    if (!entries) return QVDEV_ERROR_MALLOC;
  }
  spxuListPayload payload{};
  payload.family = kSpxuFamily;
  payload.selection = static_cast<uint32_t>(SpxuSelection::all);
  payload.count = room;
  payload.entries = reinterpret_cast<uintptr_t>(entries.get());
  if (int code = req.send(attributeBody(QUOR_ATTR_SPXU, &payload))) return code;

  const uint32_t reported = payload.count;
  *count = static_cast<int>(reported);
  const uint32_t filled = std::min(room, reported);
  const int result = room < reported ? QVDEV_ERROR_INSUFFICIENT_SPACE : QVDEV_SUCCESS;
  const bool in_container = inContainer();
  traceContainer(__func__, in_container);
  for (uint32_t i = 0; i < filled; ++i) fillFromEntry(infos[i], entries.get()[i], in_container);
  for (uint32_t i = 0; i < filled; ++i) {
    fillProfileName(*this, infos[i], dev);
    // The valid flag of the name request is not read here.
    if (int code = fillInstanceName(infos[i], v, dev, true, __func__)) return code;
  }
  req.finish();
  return result;
}

int T20CardInfo::qvdevGetSPxuInstanceInfo(qvdevSPxuInstanceInfo_t *info, int dev) {
  // The support table and the list are the device's.
  Request<QUOR_GET_ATTRIBUTE> req(__func__, static_cast<int>(info->version), dev,
                                  {.start = "get sPXU instance info",
                                   .feature = FEATURE_GET_ATTRIBUTE,
                                   .on_failure = OnFailure::InlineErrnoTable,
                                   .errno_table = &kListOneTable,
                                   .device_of_handle = true,
                                   .lowest_version = kLowestRecordVersion});
  spxuInstanceEntry entry{};
  spxuListPayload payload{};
  payload.family = kSpxuFamily;
  payload.selection = static_cast<uint32_t>(SpxuSelection::one);
  payload.instance_id = static_cast<uint32_t>(instanceIdOf(dev));
  payload.count = 1;
  payload.entries = reinterpret_cast<uintptr_t>(&entry);
  if (int code = req.send(attributeBody(QUOR_ATTR_SPXU, &payload))) return code;
  // A handled list without the instance has no entry to report.
  if (payload.count == 0) return QVDEV_ERROR_NOT_FOUND;

  const bool in_container = inContainer();
  traceContainer(__func__, in_container);
  fillFromEntry(*info, entry, in_container);
  fillProfileName(*this, *info, dev);
  if (int code = fillInstanceName(*info, kHeadVersion, deviceOf(dev), false, __func__)) return code;
  return req.finish();
}

namespace {

// Every change of an instance is a set of the sPXU attribute in head version 6,
// offering its 48-byte payload.
constexpr uint32_t kSetOffered = sizeof(spxuSetPayload);

RequestForm changeForm(const char *start, const ErrnoTable &table, OnInstance on_instance = OnInstance::Served) {
  return {.start = start,
          .feature = FEATURE_SET_ATTRIBUTE,
          .on_failure = OnFailure::InlineErrnoTable,
          .errno_table = &table,
          .on_instance = on_instance,
          .offered = kSetOffered};
}

// An instance's handle cannot carry a second instance id: creates refuse it first.
RequestForm createForm(const char *start) { return changeForm(start, spxuCreateErrnoCodes, OnInstance::RefusedFirst); }

spxuSetPayload setPayload(SpxuSetOperation operation, const char *name) {
  spxuSetPayload payload{};
  payload.family = kSpxuFamily;
  payload.operation = static_cast<uint32_t>(operation);
  if (name != nullptr) {
    payload.name_length = static_cast<uint32_t>(std::strlen(name) + 1);
    payload.name = reinterpret_cast<uintptr_t>(name);
  }
  return payload;
}

// The id of the device's profile of that name: the last in the driver's list whose
// name is the text, else 0xFFFFFFFF, which the driver refuses as it sees fit.
uint32_t resolveProfile(T20CardInfo &object, const char *profile_name, int dev) {
  uint32_t id = 0xFFFFFFFFu;
  qvdevSPxuProfileIdInfo_t ids{};
  ids.version = kHeadVersion;
  const int listed = object.qvdevGetSPxuProfileIdInfo(&ids, dev);
  // More profiles than the record holds: those it holds are still read.
  const uint32_t count = listed == QVDEV_SUCCESS || listed == QVDEV_ERROR_INSUFFICIENT_SPACE
                             ? std::min(ids.count, kSpxuProfileIdCapacity)
                             : 0;
  for (uint32_t i = 0; i < count; ++i) {
    qvdevSPxuProfileInfo_t profile{};
    profile.version = kHeadVersion;
    if (object.qvdevGetSPxuProfileInfo(&profile, static_cast<int>(ids.profile_id[i]), dev) != QVDEV_SUCCESS) continue;
    if (std::strncmp(profile.name, profile_name, sizeof(profile.name)) == 0) id = profile.profile_id;
  }
  return id;
}

int sendCreate(Request<QUOR_SET_ATTRIBUTE> &req, spxuSetPayload &payload, int dev, int *instanceHandle) {
  if (int code = req.send(attributeBody(QUOR_ATTR_SPXU, &payload))) return code;
  *instanceHandle = joinHandle(payload.instance_id, dev);
  return QVDEV_SUCCESS;
}

// A quota update; not traced, no feature check.
int updateQuota(int dev, uint32_t instance_id, const char *name, const qvdevUpdateSPxuInstanceQuota_t &quota) {
  spxuInstanceEntry entry{};
  entry.instance_id = instance_id;
  entry.quota64 = quota.quota64;
  entry.quota = quota.quota;
  spxuSetPayload payload = setPayload(SpxuSetOperation::quota, name);
  payload.entry_size = sizeof(entry);
  payload.entry = reinterpret_cast<uintptr_t>(&entry);
  Request<QUOR_SET_ATTRIBUTE> req("updateSPxuInstanceQuota", kHeadVersion, dev,
                                  {.on_failure = OnFailure::AnyNonZeroErrnoTable,
                                   .errno_table = &spxuQuotaErrnoCodes,
                                   .offered = kSetOffered,
                                   .ignores_valid_flag = true});
  if (int code = req.send(attributeBody(QUOR_ATTR_SPXU, &payload))) return code;
  if (req.record.valid == 0) {
    // The marker that tools driving the library look for.
    std::fputs("info.SUP=0", stdout);
    std::fflush(stdout);
    return QVDEV_ERROR_NOT_SUPPORTED;
  }
  return QVDEV_SUCCESS;
}

}  // namespace

int T20CardInfo::qvdevCreateSPxuInstanceByProfileId(int *instanceHandle, int profileId, int dev,
                                                    const char *instanceName) {
  Request<QUOR_SET_ATTRIBUTE> req(__func__, kHeadVersion, dev, createForm("create sPXU instance by profile id"));
  spxuSetPayload payload = setPayload(SpxuSetOperation::create, instanceName);
  payload.profile_id = static_cast<uint32_t>(profileId);
  if (int code = sendCreate(req, payload, dev, instanceHandle)) return code;
  saveVpxuSPxuConfig(dev);
  return req.finish();
}

int T20CardInfo::qvdevCreateSPxuInstanceByProfileName(int *instanceHandle, const char *profileName, int dev,
                                                      const char *instanceName) {
  Request<QUOR_SET_ATTRIBUTE> req(__func__, kHeadVersion, dev, createForm("create sPXU instance by profile name"));
  if (int code = req.checkFeature()) return code;
  spxuSetPayload payload = setPayload(SpxuSetOperation::create, instanceName);
  payload.profile_id = resolveProfile(*this, profileName, dev);
  if (int code = sendCreate(req, payload, dev, instanceHandle)) return code;
  saveVpxuSPxuConfig(dev);
  return req.finish();
}

int T20CardInfo::qvdevDestroySPxuByHandle(int instanceHandle) {
  const int dev = deviceOf(instanceHandle);
  spxuSetPayload payload = setPayload(SpxuSetOperation::destroy, nullptr);
  payload.instance_id = static_cast<uint32_t>(instanceIdOf(instanceHandle));
  Request<QUOR_SET_ATTRIBUTE> req(__func__, kHeadVersion, dev,
                                  changeForm("destroy sPXU instance by handle", instanceErrnoCodes));
  if (int code = req.send(attributeBody(QUOR_ATTR_SPXU, &payload))) return code;
  saveVpxuSPxuConfig(dev);
  return req.finish();
}

int T20CardInfo::qvdevDestroySPxuByInstanceName(int dev, const char *instanceName) {
  Request<QUOR_SET_ATTRIBUTE> req(__func__, kHeadVersion, dev,
                                  changeForm("destroy sPXU instance by name", instanceErrnoCodes));
  if (int code = req.checkFeature()) return code;
  if (instanceName == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
  spxuSetPayload payload = setPayload(SpxuSetOperation::destroy, instanceName);
  if (int code = req.send(attributeBody(QUOR_ATTR_SPXU, &payload))) return code;
  saveVpxuSPxuConfig(dev);
  return req.finish();
}

int T20CardInfo::qvdevUpdateSPxuInstanceQuotaByHandle(int instanceHandle, qvdevUpdateSPxuInstanceQuota_t *quota) {
  if (quota->version < kLowestRecordVersion) return QVDEV_ERROR_UNSUPPORTED_API_VERSION;
  const int dev = deviceOf(instanceHandle);
  // Only the low byte of the instance id is sent.
  const auto instance_id = static_cast<uint32_t>(deviceOf(instanceIdOf(instanceHandle)));
  if (int code = updateQuota(dev, instance_id, nullptr, *quota)) return code;
  saveVpxuSPxuConfig(dev);
  return QVDEV_SUCCESS;
}

int T20CardInfo::qvdevUpdateSPxuInstanceQuotaByInstanceName(int dev, const char *instanceName,
                                                            qvdevUpdateSPxuInstanceQuota_t *quota) {
  if (quota->version < kLowestRecordVersion) return QVDEV_ERROR_UNSUPPORTED_API_VERSION;
  if (instanceName == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
  if (int code = updateQuota(dev, 0, instanceName, *quota)) return code;
  saveVpxuSPxuConfig(dev);
  return QVDEV_SUCCESS;
}

}  // namespace qvdev
