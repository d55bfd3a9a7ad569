// The PI partition reports: profiles by index, possible placements, remaining
// capacity and maximum count of a profile, and the instances of a device (all, or one
// by handle) merged from the instance list, the profiles and the instance names.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/ctl_wire.h"
#include "common/state.h"
#include "qvdev.h"
#include "t20_interface/list_request.h"
#include "t20_interface/partition.h"
#include "t20_interface/partition_errno.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"
#include "t20_interface/uuid_text.h"

namespace qvdev {
namespace {

constexpr uint32_t kSriovOn = 1;

// Where the entry's five values go among the record's seven words (word 4 is the
// caller's).
constexpr size_t kValueWords[5] = {1, 2, 3, 5, 6};

constexpr RequestForm kRemainingCapacityForm{.start = "get pxu instance remaining capacity",
                                             .feature = FEATURE_PI_REMAINING_CAPACITY,
                                             .on_failure = OnFailure::InlineErrnoTable,
                                             .errno_table = &piProfileErrnoCodes};
constexpr RequestForm kMaxCountForm{.start = "get max pxu instance count",
                                    .feature = FEATURE_PI_MAX_COUNT,
                                    .on_failure = OnFailure::InlineErrnoTable,
                                    .errno_table = &piProfileErrnoCodes};

// A 100-byte text field from a 64-byte driver text: zeros behind it, so a text that
// fills its 64 bytes is terminated.
template <size_t N>
void copyText(char (&field)[100], const char (&text)[N]) {
  static_assert(N <= 99);
  std::memcpy(field, text, N);
  std::memset(field + N, 0, sizeof(field) - N);
}

void fillFromEntry(qvdevPxuInstanceInfo_t &info, const PiInstanceEntry &entry, uint32_t device, uint32_t instance_id,
                   bool texts) {
  info.deviceHandle = device;
  info.instanceId = instance_id;
  info.profileId = entry.profile_id;
  formatUuid(entry.uuid, info.instanceUuid);
  info.instanceValues[0] = entry.value44;
  for (size_t i = 0; i < 5; ++i) info.instanceValues[kValueWords[i]] = entry.values[i];
  if (texts) {
    copyText(info.secondText, entry.second_text);
    copyText(info.firstText, entry.first_text);
  }
}

// The merge of the eight profiles into the records made from them; a profile index
// the driver answers 10 or 14 for has no profile.
int mergeProfiles(T20CardInfo &card, uint32_t version, int dev, qvdevPxuInstanceInfo_t *infos, size_t filled) {
  for (int index = 0; index < kPiProfileIndices; ++index) {
    qvdevPxuInstanceProfileInfo_t profile{};
    profile.version = version;
    const int code = card.qvdevGetPxuInstanceProfileInfo(&profile, index, dev);
    if (code == QVDEV_ERROR_NOT_SUPPORTED || code == QVDEV_ERROR_NOT_FOUND) continue;
    if (code != QVDEV_SUCCESS) return code;
    for (size_t i = 0; i < filled; ++i) {
      if (infos[i].profileId != profile.profileId) continue;
      std::memcpy(infos[i].profileValues, profile.profileValues, sizeof(profile.profileValues));
      copyText(infos[i].profileName, profile.name);
    }
  }
  return QVDEV_SUCCESS;
}

// The driver leaves the valid flag of an instance name as it finds it.
constexpr RequestForm kNameForm{
    .on_failure = OnFailure::InlineErrnoTable, .errno_table = &piInstanceErrnoCodes, .ignores_valid_flag = true};

// The instance's name into the record.
int readName(const char *trace_name, uint32_t version, int dev, qvdevPxuInstanceInfo_t &info) {
  return readInstanceName<PiFamily>(trace_name, static_cast<int>(version), dev, info.instanceId, kNameForm,
                                    info.instanceName);
}

template <uint32_t Number>
int askCount(const char *trace_name, const RequestForm &form, int *value, int profile_id, int dev) {
  Request<Number> req(trace_name, kHeadVersion, dev, form);
  if (int code = req.send([&](PiCountRequest &r) {
        r.profile_id = static_cast<uint32_t>(profile_id);
        r.value = static_cast<uint32_t>(*value);
      })) {
    return code;
  }
  *value = static_cast<int>(req.record.value);
  return req.finish();
}

}  // namespace

int T20CardInfo::qvdevGetPxuInstanceProfileInfo(qvdevPxuInstanceProfileInfo_t *profile, int profileId, int dev) {
  // The feature is asked with the record's version; the request carries the head version.
  Request<QUOR_GET_PI_PROFILE_INFO> req(__func__, profile->version, dev,
                                        {.start = "get pxu instance profile info",
                                         .feature = FEATURE_PI_PROFILE_INFO,
                                         .on_failure = OnFailure::InlineErrnoTable,
                                         .errno_table = &piProfileErrnoCodes,
                                         .head_version = kHeadVersion});
  if (int code = req.checkFeature()) return code;
  const uint32_t version = profile->version;
  std::memset(profile, 0, sizeof(*profile));
  profile->version = version;
  if (int code = req.send([&](PiProfileRequest &r) {
        r.index = static_cast<uint32_t>(profileId);
        r.name_room = kPiProfileNameRoom;
        r.name = reinterpret_cast<uintptr_t>(profile->name);
      })) {
    return code;
  }
  profile->profileId = req.record.profile_id;
  std::memcpy(profile->profileValues, req.record.values1to4, sizeof(req.record.values1to4));
  profile->profileValues[4] = req.record.value5;
  return req.finish();
}

int T20CardInfo::qvdevGetPxuInstancePossiblePlacements(int *count, qvdevPxuInstancePlacement_t *placements,
                                                       int profileId, int dev) {
  const int version = static_cast<int>(placements[0].version);
  // The count is tested after the feature check and before the list is sized by it.
  Operation op(__func__, version, dev,
               {.start = "get pxu instance possible placements", .feature = FEATURE_PI_PLACEMENTS});
  if (int code = op.checkFeature()) return code;
  if (*count <= 0) return QVDEV_ERROR_INVALID_ARGUMENT;
  const uint32_t room = static_cast<uint32_t>(*count);
  ListRequest<QUOR_GET_PI_PLACEMENTS, PiPlacement> req(
      __func__, version, dev, room, {.on_failure = OnFailure::InlineErrnoTable, .errno_table = &piProfileErrnoCodes});
  if (int code = req.send([&](PiPlacementsRequest &r) { r.profile_id = static_cast<uint32_t>(profileId); })) {
    return code;
  }
  const uint32_t reported = req.record().count;
  const uint32_t copied = reported < room ? reported : room;
  for (uint32_t i = 0; i < copied; ++i) {
    placements[i].start = req.entry(i).start;
    placements[i].size = req.entry(i).size;
  }
  *count = static_cast<int>(reported);
  op.finish();
  return room < reported ? QVDEV_ERROR_INSUFFICIENT_SPACE : QVDEV_SUCCESS;
}

int T20CardInfo::qvdevGetPxuInstanceRemainingCapacity(int *capacity, int profileId, int dev) {
  return askCount<QUOR_GET_PI_REMAINING_CAPACITY>(__func__, kRemainingCapacityForm, capacity, profileId, dev);
}

int T20CardInfo::qvdevGetMaxPxuInstanceCount(int *maxCount, int profileId, int dev) {
  return askCount<QUOR_GET_PI_MAX_COUNT>(__func__, kMaxCountForm, maxCount, profileId, dev);
}

int T20CardInfo::qvdevGetAllPxuInstanceInfo(int *count, qvdevPxuInstanceInfo_t *infos, int dev) {
  const uint32_t version = infos[0].version;
  const int v = static_cast<int>(version);
  Request<QUOR_GET_ATTRIBUTE> req(__func__, v, dev,
                                  {.start = "get all pxu instance info",
                                   .feature = FEATURE_GET_ATTRIBUTE,
                                   .on_failure = OnFailure::InlineErrnoTable,
                                   .errno_table = &piListErrnoCodes});
  req.startLine();
  // A negative room would size the entry array from a wrapped count.
  if (*count < 0) return QVDEV_ERROR_INVALID_ARGUMENT;
  // Old record versions are refused as unsupported, not as a version the export takes.
  if (int code = req.checkFeature()) return code;
  if (v < kLowestRecordVersion) return QVDEV_ERROR_NOT_SUPPORTED;
  qvdevSRIOVMode_t sriov{version, 0};
  if (qvdevGetSRIOVMode(&sriov, dev) != QVDEV_SUCCESS || sriov.mode != kSriovOn) {
    *count = 0;
    return QVDEV_ERROR_NOT_SUPPORTED;
  }

  InstanceList<PiFamily> list;
  if (int code = list.readAll(req, static_cast<uint32_t>(*count))) return code;
  *count = static_cast<int>(list.reported());
  const bool texts = list.family() == PiFamily::kFamilyWord;
  for (uint32_t i = 0; i < list.filled(); ++i) {
    fillFromEntry(infos[i], list[i], static_cast<uint32_t>(dev), list[i].instance_id, texts);
  }
  if (int code = mergeProfiles(*this, version, dev, infos, list.filled())) return code;
  for (uint32_t i = 0; i < list.filled(); ++i) {
    if (int code = readName(__func__, version, dev, infos[i])) return code;
  }
  req.finish();
  return list.overflowed() ? QVDEV_ERROR_INSUFFICIENT_SPACE : QVDEV_SUCCESS;
}

int T20CardInfo::qvdevGetPxuInstanceInfo(qvdevPxuInstanceInfo_t *info, int instanceHandle) {
  const uint32_t version = info->version;
  const int v = static_cast<int>(version);
  const int dev = deviceOf(instanceHandle);
  // The feature table and the list are the instance's device's.
  Request<QUOR_GET_ATTRIBUTE> req(__func__, v, dev,
                                  {.start = "get pxu instance info",
                                   .feature = FEATURE_GET_ATTRIBUTE,
                                   .on_failure = OnFailure::InlineErrnoTable,
                                   .errno_table = &piInstanceErrnoCodes});
  if (int code = req.checkFeature()) return code;
  if (v < kLowestRecordVersion) return QVDEV_ERROR_NOT_SUPPORTED;
  const uint32_t instance_id = static_cast<uint32_t>(instanceIdOf(instanceHandle));
  PiInstanceEntry entry{};
  InstanceList<PiFamily> list;
  if (int code = list.readOne(req, instance_id, entry)) return code;
  // A list without the instance holds no entry to report.
  if (list.reported() == 0) return QVDEV_ERROR_NOT_FOUND;

  fillFromEntry(*info, entry, static_cast<uint32_t>(dev), instance_id, list.family() == PiFamily::kFamilyWord);
  if (int code = mergeProfiles(*this, version, dev, info, 1)) return code;
  if (int code = readName(__func__, version, dev, *info)) return code;
  return req.finish();
}

}  // namespace qvdev
