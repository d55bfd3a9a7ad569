// sPXU instances through the sPXU attribute (7): their creation from a profile (by
// id or by name), destruction and quota updates, each saved when handled, and the
// report of one instance and of every instance of a device, each with its profile's
// name and the instance's own name (attribute 8), and their quotas as a container
// sees them.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/state.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/partition.h"
#include "t20_interface/partition_errno.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"
#include "t20_interface/uuid_text.h"

namespace qvdev {
namespace {

constexpr uint32_t kThousandths = 1000;
constexpr uint32_t kWholeDevice = 100;
// Beyond this the share rounds to more than the whole device.
constexpr uint64_t kHighestShare = 100999;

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

// The instance names of the list are read without their valid flag, the one of a
// single report with it.
constexpr RequestForm kListedNameForm{
    .on_failure = OnFailure::AnyNonZeroErrnoTable, .errno_table = &spxuNameErrnoCodes, .ignores_valid_flag = true};
constexpr RequestForm kNameForm{.on_failure = OnFailure::AnyNonZeroErrnoTable, .errno_table = &spxuNameErrnoCodes};

void traceContainer(const char *trace_name, bool in_container) {
  if (!in_container) return;
  QVLOG(10, trace_name) << "in a container: quotas are shown as shares of the container's own";
}

}  // namespace

int T20CardInfo::qvdevGetAllSPxuInstanceInfo(int *count, qvdevSPxuInstanceInfo_t *infos, int dev) {
  const int v = static_cast<int>(infos[0].version);
  Request<QUOR_GET_ATTRIBUTE> req(__func__, v, dev,
                                  {.start = "get all sPXU instance info",
                                   .feature = FEATURE_GET_ATTRIBUTE,
                                   .on_failure = OnFailure::InlineErrnoTable,
                                   .errno_table = &spxuListErrnoCodes,
                                   .lowest_version = kLowestRecordVersion});
  req.startLine();
  if (*count < 0) return QVDEV_ERROR_INVALID_ARGUMENT;
  if (int code = req.gates()) return code;

  InstanceList<SpxuFamily> list;
  if (int code = list.readAll(req, static_cast<uint32_t>(*count))) return code;
  *count = static_cast<int>(list.reported());
  const bool in_container = inContainer();
  traceContainer(__func__, in_container);
  for (uint32_t i = 0; i < list.filled(); ++i) fillFromEntry(infos[i], list[i], in_container);
  for (uint32_t i = 0; i < list.filled(); ++i) {
    fillProfileName(*this, infos[i], dev);
    if (int code = readInstanceName<SpxuFamily>(__func__, v, dev, infos[i].instance_id, kListedNameForm,
                                                infos[i].instance_name)) {
      return code;
    }
  }
  req.finish();
  return list.overflowed() ? QVDEV_ERROR_INSUFFICIENT_SPACE : QVDEV_SUCCESS;
}

int T20CardInfo::qvdevGetSPxuInstanceInfo(qvdevSPxuInstanceInfo_t *info, int dev) {
  // The support table and the list are the device's.
  Request<QUOR_GET_ATTRIBUTE> req(__func__, static_cast<int>(info->version), dev,
                                  {.start = "get sPXU instance info",
                                   .feature = FEATURE_GET_ATTRIBUTE,
                                   .on_failure = OnFailure::InlineErrnoTable,
                                   .errno_table = &spxuInstanceErrnoCodes,
                                   .device_of_handle = true,
                                   .lowest_version = kLowestRecordVersion});
  spxuInstanceEntry entry{};
  InstanceList<SpxuFamily> list;
  if (int code = list.readOne(req, static_cast<uint32_t>(instanceIdOf(dev)), entry)) return code;
  // A handled list without the instance has no entry to report.
  if (list.reported() == 0) return QVDEV_ERROR_NOT_FOUND;

  const bool in_container = inContainer();
  traceContainer(__func__, in_container);
  fillFromEntry(*info, entry, in_container);
  fillProfileName(*this, *info, dev);
  if (int code = readInstanceName<SpxuFamily>(__func__, kHeadVersion, deviceOf(dev), info->instance_id, kNameForm,
                                              info->instance_name)) {
    return code;
  }
  return req.finish();
}

spxuSetPayload SpxuFamily::destroyPayload(uint32_t instance_id, const char *name) {
  spxuSetPayload payload{};
  payload.family = kFamilyWord;
  payload.operation = static_cast<uint32_t>(SpxuSetOperation::destroy);
  payload.instance_id = instance_id;
  nameInto(payload, name);
  return payload;
}

// The last profile in the driver's list whose name is the text wins. More profiles
// than the record of ids holds: those it holds are still read.
uint32_t SpxuFamily::profileIdOfName(T20CardInfo &device, const char *name, int dev) {
  return qvdev::profileIdOfName(name, [&](auto take) {
    qvdevSPxuProfileIdInfo_t ids{};
    ids.version = kHeadVersion;
    const int listed = device.qvdevGetSPxuProfileIdInfo(&ids, dev);
    if (listed != QVDEV_SUCCESS && listed != QVDEV_ERROR_INSUFFICIENT_SPACE) return;
    for (uint32_t i = 0; i < std::min(ids.count, kSpxuProfileIdCapacity); ++i) {
      qvdevSPxuProfileInfo_t profile{};
      profile.version = kHeadVersion;
      if (device.qvdevGetSPxuProfileInfo(&profile, static_cast<int>(ids.profile_id[i]), dev) == QVDEV_SUCCESS) {
        take(profile.name, profile.profile_id);
      }
    }
  });
}

namespace {

constexpr RequestForm kCreateByIdForm = changeForm<SpxuFamily>(
    "create sPXU instance by profile id", StartShape::Versioned, spxuCreateErrnoCodes, Change::Create);
constexpr RequestForm kCreateByNameForm = changeForm<SpxuFamily>(
    "create sPXU instance by profile name", StartShape::Versioned, spxuCreateErrnoCodes, Change::Create);
constexpr RequestForm kDestroyByHandleForm = changeForm<SpxuFamily>(
    "destroy sPXU instance by handle", StartShape::Versioned, instanceErrnoCodes, Change::Destroy);
constexpr RequestForm kDestroyByNameForm =
    changeForm<SpxuFamily>("destroy sPXU instance by name", StartShape::Versioned, instanceErrnoCodes, Change::Destroy);

// The set of a creation of an instance of that name.
auto createPayload(const char *instance_name) {
  return [instance_name](uint32_t profile) {
    spxuSetPayload payload{};
    payload.family = SpxuFamily::kFamilyWord;
    payload.operation = static_cast<uint32_t>(SpxuSetOperation::create);
    payload.profile_id = profile;
    nameInto(payload, instance_name);
    return payload;
  };
}

// A quota update; not traced, no feature check.
int updateQuota(int dev, uint32_t instance_id, const char *name, const qvdevUpdateSPxuInstanceQuota_t &quota) {
  spxuInstanceEntry entry{};
  entry.instance_id = instance_id;
  entry.quota64 = quota.quota64;
  entry.quota = quota.quota;
  spxuSetPayload payload{};
  payload.family = SpxuFamily::kFamilyWord;
  payload.operation = static_cast<uint32_t>(SpxuSetOperation::quota);
  nameInto(payload, name);
  payload.entry_size = sizeof(entry);
  payload.entry = reinterpret_cast<uintptr_t>(&entry);
  Request<QUOR_SET_ATTRIBUTE> req("updateSPxuInstanceQuota", kHeadVersion, dev,
                                  {.on_failure = OnFailure::AnyNonZeroErrnoTable,
                                   .errno_table = &spxuQuotaErrnoCodes,
                                   .offered = sizeof(spxuSetPayload),
                                   .ignores_valid_flag = true});
  if (int code = req.send(attributeBody(SpxuFamily::kAttribute, &payload))) return code;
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
  return createInstance<SpxuFamily>(*this, __func__, kCreateByIdForm, dev, nullptr, static_cast<uint32_t>(profileId),
                                    instanceHandle, createPayload(instanceName));
}

int T20CardInfo::qvdevCreateSPxuInstanceByProfileName(int *instanceHandle, const char *profileName, int dev,
                                                      const char *instanceName) {
  return createInstance<SpxuFamily>(*this, __func__, kCreateByNameForm, dev, profileName, kNoProfile, instanceHandle,
                                    createPayload(instanceName));
}

int T20CardInfo::qvdevDestroySPxuByHandle(int instanceHandle) {
  return destroyByHandle<SpxuFamily>(*this, __func__, kDestroyByHandleForm, instanceHandle);
}

int T20CardInfo::qvdevDestroySPxuByInstanceName(int dev, const char *instanceName) {
  return destroyByName<SpxuFamily>(*this, __func__, kDestroyByNameForm, dev, instanceName);
}

int T20CardInfo::qvdevUpdateSPxuInstanceQuotaByHandle(int instanceHandle, qvdevUpdateSPxuInstanceQuota_t *quota) {
  if (quota->version < kLowestRecordVersion) return QVDEV_ERROR_UNSUPPORTED_API_VERSION;
  const int dev = deviceOf(instanceHandle);
  // Only the low byte of the instance id is sent.
  const uint32_t instance_id = static_cast<uint32_t>(instanceIdOf(instanceHandle)) & 0xFF;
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
