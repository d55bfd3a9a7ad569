// The sPXU mode of a device (QUOR_CTRL_SPXU_MODE) and its sPXU profiles: the
// list of profile ids, one profile's quotas and name, and the creation and
// destruction of profiles. Every handled change saves the sPXU configuration.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/partition.h"
#include "t20_interface/partition_errno.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {

namespace {

// Every byte of a record but its version word.
template <typename Record>
void clearBehindVersion(Record &record) {
  // The clear starts right behind the version word, so the version has to be the record's first
  // member. Anywhere else, the fill would start at the wrong byte and run over the version itself.
  static_assert(offsetof(Record, version) == 0);
  std::memset(reinterpret_cast<unsigned char *>(&record) + sizeof(record.version), 0,
              sizeof(record) - sizeof(record.version));
}

// The profile requests are sent in the head version; the start line shows the
// caller's record version.
constexpr RequestForm profileForm(const char *start, OnFailure on_failure, const ErrnoTable &table) {
  // The form keeps the address of the table, not a copy. The forms below are constexpr, so a table
  // passed here must have static storage.
  return {.start = start, .on_failure = on_failure, .errno_table = &table, .head_version = kHeadVersion};
}
constexpr RequestForm kProfileIdsForm =
    profileForm("get sPXU profile id info", OnFailure::AnyNonZeroErrnoTable, spxuRefusedErrnoCodes);
constexpr RequestForm kProfileInfoForm =
    profileForm("get sPXU profile info", OnFailure::AnyNonZeroErrnoTable, spxuProfileInfoErrnoCodes);
constexpr RequestForm kCreateProfileForm =
    profileForm("create sPXU profile", OnFailure::InlineErrnoTable, spxuProfileCreateErrnoCodes);
constexpr RequestForm kDestroyProfileForm =
    profileForm("destroy sPXU profile", OnFailure::InlineErrnoTable, spxuProfileDestroyErrnoCodes);

}  // namespace

// Reading and setting the mode share one request and differ in the operation word. This read adds
// a refusal for instances that the set does not ask for.
int T20CardInfo::qvdevGetSPXUMode(qvdevSPXUMode_t *mode, int dev) {
  Request<QUOR_CTRL_SPXU_MODE> req(__func__, static_cast<int>(mode->version), dev,
                                   {.start = "get sPXU mode",
                                    .feature = FEATURE_GET_ATTRIBUTE,
                                    .on_failure = OnFailure::InlineErrnoTable,
                                    .errno_table = &spxuRefusedErrnoCodes,
                                    .on_instance = OnInstance::Refused});
  if (int code = req.send([](SpxuModeRequest &r) { r.operation = kSpxuModeGet; })) return code;
  // A request can succeed and still carry no valid mode. The caller's mode word is then left as it
  // was.
  if (req.record.valid == 0) return QVDEV_ERROR_NOT_SUPPORTED;
  mode->mode = req.record.mode;
  return req.finish();
}

// The driver writes the ids straight into the caller's array, and only the count travels back
// through the request record. After a failed request the record is therefore no longer what the
// caller passed in, apart from its version.
int T20CardInfo::qvdevGetSPxuProfileIdInfo(qvdevSPxuProfileIdInfo_t *ids, int dev) {
  Request<QUOR_GET_SPXU_PROFILE_IDS> req(__func__, static_cast<int>(ids->version), dev, kProfileIdsForm);
  req.startLine();
  // This has to come before the send, because the ids land in this same record and a later clear
  // would wipe them.
  clearBehindVersion(*ids);
  // The record's room is offered: a driver with more profiles writes no further.
  if (int code = req.send([ids](SpxuProfileIdsRequest &r) {
        // The count goes out as the room offered and comes back as the number the driver reports,
        // which may be larger.
        r.count = kSpxuProfileIdCapacity;
        r.ids = reinterpret_cast<uintptr_t>(&ids->profile_id[0]);
      })) {
    return code;
  }
  ids->count = req.record.count;
  req.finish();
  // A count equal to the capacity is a success; one more gives the insufficient-space code. The
  // record stays filled in that case, with the count above the array's length, so a reader must
  // bound its loop by the capacity.
  return ids->count > kSpxuProfileIdCapacity ? QVDEV_ERROR_INSUFFICIENT_SPACE : QVDEV_SUCCESS;
}

int T20CardInfo::qvdevGetSPxuProfileInfo(qvdevSPxuProfileInfo_t *profile, int profileId, int dev) {
  Request<QUOR_GET_SPXU_PROFILE_INFO> req(__func__, static_cast<int>(profile->version), dev, kProfileInfoForm);
  req.startLine();
  clearBehindVersion(*profile);
  if (int code = req.send([profile, profileId](spxuProfileRequest &r) {
        // The wanted id goes out in a field of its own, while profile_id is read from the reply
        // below. Destroying a profile passes its id in profile_id instead.
        r.profile_asked = static_cast<uint32_t>(profileId);
        r.family = SpxuFamily::kFamilyWord;
        r.name_capacity = kSpxuProfileNameCapacity;
        // The name goes directly into the caller's record, which is why the clear above must not
        // move behind the send.
        r.name = reinterpret_cast<uintptr_t>(&profile->name[0]);
      })) {
    return code;
  }
  const spxuProfileRequest &reply = req.record;
  profile->profile_id = reply.profile_id;
  profile->profile_value1 = reply.value1;
  profile->profile_value2 = reply.value2;
  // Only the low 32 bits are kept here; quota64 is filled from the reply's own 64-bit field, not
  // from this one.
  profile->quota = static_cast<uint32_t>(reply.quota);
  profile->profile_value3 = static_cast<uint32_t>(reply.value3);
  profile->quota64 = reply.quota64;
  profile->profile_value4 = reply.value4;
  return req.finish();
}

namespace {

// The name buffer of a profile change: the driver may write the profile's name into
// it, which the caller is not given.
void scratchName(spxuProfileRequest &r, char (&scratch)[kSpxuProfileNameCapacity]) {
  // The request holds only the buffer's address, so the buffer must live until the send has
  // returned. Taking it as an array reference ties its size to the capacity offered.
  r.family = SpxuFamily::kFamilyWord;
  r.name_capacity = kSpxuProfileNameCapacity;
  r.name = reinterpret_cast<uintptr_t>(&scratch[0]);
}

}  // namespace

int T20CardInfo::qvdevSetSPXUMode(qvdevSPXUMode_t *mode, int dev) {
  Request<QUOR_CTRL_SPXU_MODE> req(__func__, static_cast<int>(mode->version), dev,
                                   {.start = "set sPXU mode",
                                    .feature = FEATURE_SET_ATTRIBUTE,
                                    .on_failure = OnFailure::InlineErrnoTable,
                                    .errno_table = &spxuModeErrnoCodes});
  if (int code = req.send([mode](SpxuModeRequest &r) {
        r.operation = kSpxuModeSet;
        r.mode = mode->mode;
      })) {
    return code;
  }
  // This return comes before the save, so a reply without a valid mode does not touch the saved
  // configuration.
  if (req.record.valid == 0) return QVDEV_ERROR_NOT_SUPPORTED;
  saveVpxuSPxuConfig(dev);
  return req.finish();
}

// The profile record is both input and output: its two quota fields are sent, then overwritten
// from the reply. If the send fails, neither the record nor the profile id is written.
int T20CardInfo::qvdevCreateSPxuProfileInfo(qvdevCreateSPxuProfileInfo_t *profile, int *profileId, int dev) {
  Request<QUOR_CREATE_SPXU_PROFILE> req(__func__, static_cast<int>(profile->version), dev, kCreateProfileForm);
  char scratch[kSpxuProfileNameCapacity] = {};
  if (int code = req.send([&](spxuProfileRequest &r) {
        scratchName(r, scratch);
        r.quota64 = profile->quota64;
        r.quota = profile->quota;
      })) {
    return code;
  }
  *profileId = static_cast<int>(req.record.profile_id);
  profile->quota64 = req.record.quota64;
  profile->quota = static_cast<uint32_t>(req.record.quota);
  saveVpxuSPxuConfig(dev);
  return req.finish();
}

int T20CardInfo::qvdevDestroySPxuProfileInfo(int profileId, int dev) {
  char scratch[kSpxuProfileNameCapacity] = {};
  Request<QUOR_DESTROY_SPXU_PROFILE> req(__func__, kHeadVersion, dev, kDestroyProfileForm);
  if (int code = req.send([&](spxuProfileRequest &r) {
        scratchName(r, scratch);
        // Destroying names the profile in profile_id, the field from which creation returns the
        // new id.
        r.profile_id = static_cast<uint32_t>(profileId);
      })) {
    return code;
  }
  // Reached only after a successful send, so a refused destruction leaves the saved configuration
  // alone.
  saveVpxuSPxuConfig(dev);
  return req.finish();
}

}  // namespace qvdev
