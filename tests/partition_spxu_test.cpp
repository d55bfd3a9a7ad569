// The sPXU mode and profiles against the simulated cards: the mode get and its
// refusal of instances, the profile ids within the record's room, one profile's
// fields and the errno mappings of the reads; the process list's sPXU gate.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "model_attributes.h"
#include "model_utilisation.h"
#include "spxu_fixture.h"

namespace partition_test {
using namespace test_support;
namespace {

// Runs the sPXU mode get, the process list and the profile reads against simulated cards, checking
// the returned code, the caller's record and the requests that reached the driver. A test first
// sets cards and model state, then calls start(), and where it inspects requests it clears the log
// afterwards so that only the call under test is counted. Records are filled with a marker value
// beforehand, which tells a field that was cleared from one that was never written.
class SpxuMode : public SpxuHost {};

TEST_F(SpxuMode, GetAnswersTheDriversModeInTheCallersVersion) {
  twoCards();
  // Mode 3 is neither 0 nor 1, so a get that reduced the driver's answer to on or off would fail
  // here.
  spxu->mode(1, 3);
  start();
  host.clear_log();
  qvdevSPXUMode_t mode{4, 0xEEEE};
  ASSERT_EQ(qvdevGetSPXUMode(&mode, 1), QVDEV_SUCCESS);
  EXPECT_EQ(mode.mode, 3u);
  const std::vector<qvsim::LogEntry> log = host.log();
  // This must be an ASSERT, because the next check indexes log[1], the mode request that follows
  // the feature check.
  ASSERT_TRUE(featureCheckThen(log, qvsim::kCtrlSpxuMode, 4, 1));
  EXPECT_EQ(log[1].sent_at<uint32_t>(16), 1u) << "operation get";
}

TEST_F(SpxuMode, GetRefusals) {
  cards.add(qvsim::Card::type(20).unsupported(40));
  cards.add(qvsim::Card::type(20).with_instances(1));
  // The instance 0x101 gets a mode of its own, so a get that let instances through would find an
  // answer to return and fail the case.
  spxu->mode(1, 1).mode_unhandled(1).mode(0x101, 1);
  start();
  struct Case {
    const char *what;
    int handle;
    int code;
    size_t requests;  // of the mode request
  };
  const Case kCases[] = {
      {"feature 40 unsupported", 0, QVDEV_ERROR_NOT_SUPPORTED, 0},
      {"an instance object", 0x101, QVDEV_ERROR_NOT_SUPPORTED, 0},
      {"valid flag 0", 1, QVDEV_ERROR_NOT_SUPPORTED, 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    host.clear_log();
    qvdevSPXUMode_t mode{6, 0xEEEE};
    EXPECT_EQ(qvdevGetSPXUMode(&mode, c.handle), c.code);
    EXPECT_EQ(mode.mode, 0xEEEEu) << "the record stays";
    // With 0 requests the refusal came before the driver was asked; with 1 the driver was asked
    // and its answer carried a cleared valid flag.
    EXPECT_EQ(host.log_count(qvsim::kCtrlSpxuMode), c.requests);
  }
}

TEST_F(SpxuMode, GetMapsOnlyEpermToNotSupported) {
  twoCards();
  start();
  // EACCES gives the unknown error here, unlike the SR-IOV mode, where it maps to no permission;
  // the two errno tables must not be merged.
  for (const auto &[error, code] : {std::pair{EPERM, QVDEV_ERROR_NOT_SUPPORTED}, std::pair{EACCES, QVDEV_ERROR_UNKNOWN},
                                    std::pair{EBUSY, QVDEV_ERROR_UNKNOWN}, std::pair{40, QVDEV_ERROR_UNKNOWN}}) {
    SCOPED_TRACE(error);
    fault(qvsim::kCtrlSpxuMode, qvsim::Fault::error(error));
    qvdevSPXUMode_t mode{6, 0xEEEE};
    EXPECT_EQ(qvdevGetSPXUMode(&mode, 0), code);
    EXPECT_EQ(mode.mode, 0xEEEEu);
  }
}

// The process list asks the mode of the handle it is given: a device that shares
// itself out lists no processes, while an instance (whose mode get answers 10) goes
// on to the list.
TEST_F(SpxuMode, ProcessListGate) {
  cards.add(qvsim::Card::type(20).with_instances(1));
  host.layer<qvsim::UtilisationModel>().processes(0, {{.pid = 11}, {.pid = 12}});
  start();
  struct Case {
    uint32_t mode;
    int handle;
    uint32_t count;
    size_t lists;
  };
  // With mode 1, device 0 succeeds with count 0 and sends no list request, while its instance
  // 0x100 still lists both processes through one request.
  const Case kCases[] = {{0, 0, 2, 1}, {1, 0, 0, 0}, {0, 0x100, 2, 1}, {1, 0x100, 2, 1}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", handle " << c.handle);
    // The mode is set on card 0 even when the handle is 0x100, so the last case proves that the
    // parent's mode does not close the instance's list.
    spxu->mode(0, c.mode);
    host.clear_log();
    qvdevProcessInfo_t infos[4] = {};
    infos[0].version = 6;
    // The count goes in as the room of the array, 4, and comes back as the number of processes, 2
    // or 0.
    uint32_t count = 4;
    EXPECT_EQ(qvdevGetProcessInfo(&count, infos, c.handle), QVDEV_SUCCESS);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(host.log_count(qvsim::kGetProcessInfo), c.lists);
    EXPECT_EQ(host.log_count(qvsim::kCtrlSpxuMode), c.handle > 0xFF ? 0u : 1u) << "an instance is refused unasked";
  }
}

// ---- Profiles ----------------------------------------------------------------------------

class SpxuProfiles : public SpxuHost {
 protected:
  // The cards are added but start() is left to each test, which first gives the cards their
  // profiles.
  void SetUp() override {
    SpxuHost::SetUp();
    twoCards();
  }
};

// A caller's id record between guard bytes.
struct GuardedIds {
  uint8_t before[16];
  qvdevSPxuProfileIdInfo_t ids;
  uint8_t after[16];

  // The marker covers the id record as well as the guards, so zeros found in it later were written
  // by the call. The version is set last because the fill would overwrite it.
  GuardedIds() {
    std::memset(this, kSentinel, sizeof(*this));
    ids.version = 3;
  }
  bool guardsHold() const {
    // One index serves both guards because they have the same length, 16 bytes.
    for (size_t i = 0; i < sizeof(before); ++i) {
      if (before[i] != kSentinel || after[i] != kSentinel) return false;
    }
    return true;
  }
};

TEST_F(SpxuProfiles, IdsAreWrittenIntoTheRecordWithItsRoomOffered) {
  // The ids are deliberately out of numeric order: a read that sorted them would return 2, 7, 40
  // and fail.
  spxu->profile(0, {.id = 7}).profile(0, {.id = 2}).profile(0, {.id = 40});
  start();
  host.clear_log();
  GuardedIds guarded;
  ASSERT_EQ(qvdevGetSPxuProfileIdInfo(&guarded.ids, 0), QVDEV_SUCCESS);
  EXPECT_EQ(guarded.ids.version, 3u);
  EXPECT_EQ(guarded.ids.count, 3u);
  // Four slots are compared for three ids, so the fourth shows that the unused part lost its
  // marker and became 0.
  EXPECT_EQ(std::vector<uint32_t>(guarded.ids.profile_id, guarded.ids.profile_id + 4),
            (std::vector<uint32_t>{7, 2, 40, 0}))
      << "the ids in the driver's order, the rest cleared";
  const std::vector<qvsim::LogEntry> log = host.log();
  ASSERT_EQ(log.size(), 1u) << "no feature check";
  EXPECT_EQ(log[0].number, qvsim::kGetSpxuProfileIds);
  // The request goes out as version 6 although the caller's record says 3; the caller's version
  // stays in the record only.
  EXPECT_EQ(log[0].version, 6);
  EXPECT_EQ(log[0].offered, 32u);
  EXPECT_EQ(log[0].sent_at<uint32_t>(16), 128u) << "the record's room";
}

TEST_F(SpxuProfiles, MoreProfilesThanTheRecordHoldsAreCountedNotWritten) {
  profiles(130);
  start();
  GuardedIds guarded;
  EXPECT_EQ(qvdevGetSPxuProfileIdInfo(&guarded.ids, 0), QVDEV_ERROR_INSUFFICIENT_SPACE);
  // The count is the driver's full total, 130, while only the first 128 ids fit, so the caller can
  // see that 2 are missing.
  EXPECT_EQ(guarded.ids.count, 130u);
  for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(guarded.ids.profile_id[i], i);
  EXPECT_TRUE(guarded.guardsHold()) << "nothing past the record";
}

TEST_F(SpxuProfiles, AFailedIdReadLeavesTheRecordCleared) {
  profiles(3);
  start();
  struct Case {
    const char *what;
    qvsim::Fault fault;
    int code;
  };
  const Case kCases[] = {
      {"EPERM", qvsim::Fault::error(EPERM), QVDEV_ERROR_NOT_SUPPORTED},
      {"EINVAL", qvsim::Fault::error(EINVAL), QVDEV_ERROR_UNKNOWN},
      {"errno 40", qvsim::Fault::error(40), QVDEV_ERROR_UNKNOWN},
      {"a positive result after a stale EPERM", qvsim::Fault::driver_code(5), QVDEV_ERROR_UNKNOWN},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    fault(qvsim::kGetSpxuProfileIds, c.fault);
    GuardedIds guarded;
    // A positive driver result does not set errno. With EPERM planted, code that read errno
    // without checking for a failed call would answer not supported instead of unknown.
    errno = EPERM;
    EXPECT_EQ(qvdevGetSPxuProfileIdInfo(&guarded.ids, 0), c.code);
    EXPECT_EQ(guarded.ids.version, 3u);
    EXPECT_EQ(guarded.ids.count, 0u);
    for (uint32_t id : guarded.ids.profile_id) ASSERT_EQ(id, 0u);
    EXPECT_TRUE(guarded.guardsHold());
  }
}

TEST_F(SpxuProfiles, InfoCopiesEveryFieldAndTheDriversName) {
  // Each value is different, so two fields swapped in the copy would show up in the checks below.
  spxu->profile(1, {.id = 5,
                    .name = std::string(64, 'n'),
                    .quota = 30,
                    .quota64 = 0x1122334455667788,
                    .values = {{0xA1, 0xA2, 0xA3}},
                    .value64 = 0xB4B4B4B4B4});
  start();
  host.clear_log();
  qvdevSPxuProfileInfo_t profile;
  std::memset(&profile, kSentinel, sizeof(profile));
  profile.version = 2;
  ASSERT_EQ(qvdevGetSPxuProfileInfo(&profile, 5, 1), QVDEV_SUCCESS);
  EXPECT_EQ(profile.version, 2u);
  EXPECT_EQ(profile.profile_id, 5u);
  EXPECT_EQ(std::string(profile.name), std::string(64, 'n')) << "a full 64-byte name ends in the cleared rest";
  EXPECT_EQ(profile.profile_value1, 0xA1u);
  EXPECT_EQ(profile.profile_value2, 0xA2u);
  EXPECT_EQ(profile.quota, 30u);
  EXPECT_EQ(profile.profile_value3, 0xA3u);
  EXPECT_EQ(profile.quota64, 0x1122334455667788u);
  EXPECT_EQ(profile.profile_value4, 0xB4B4B4B4B4u);
  for (uint8_t byte : profile.pad0) EXPECT_EQ(byte, 0);
  const std::vector<qvsim::LogEntry> log = host.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].version, 6);
  EXPECT_EQ(log[0].handle, 1);
  EXPECT_EQ(log[0].sent_at<uint32_t>(16), 5u) << "the profile asked";
  EXPECT_EQ(log[0].sent_at<uint32_t>(20), 2u) << "the sPXU family";
  EXPECT_EQ(log[0].sent_at<uint32_t>(160), 64u) << "the name capacity";
  // The request carries the address of the caller's own name field, so the name is filled in there
  // and the record must stay in place during the call.
  EXPECT_EQ(log[0].sent_at<uint64_t>(168), reinterpret_cast<uintptr_t>(&profile.name[0]));
}

TEST_F(SpxuProfiles, AFailedInfoReadLeavesTheRecordCleared) {
  profiles(2);
  start();
  struct Case {
    const char *what;
    int id;
    std::optional<qvsim::Fault> fault;
    int code;
  };
  const Case kCases[] = {
      {"an unknown profile: EINVAL", 9, std::nullopt, QVDEV_ERROR_NOT_FOUND},
      {"EPERM", 1, qvsim::Fault::error(EPERM), QVDEV_ERROR_NOT_SUPPORTED},
      {"EACCES", 1, qvsim::Fault::error(EACCES), QVDEV_ERROR_UNKNOWN},
      {"a positive result after a stale EINVAL", 1, qvsim::Fault::driver_code(3), QVDEV_ERROR_UNKNOWN},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.fault) fault(qvsim::kGetSpxuProfileInfo, *c.fault);
    qvdevSPxuProfileInfo_t profile = filledWith<qvdevSPxuProfileInfo_t>(kSentinel, 6);
    // The stale EINVAL would turn the positive result of the last case into not found if errno
    // were consulted for it.
    errno = EINVAL;
    EXPECT_EQ(qvdevGetSPxuProfileInfo(&profile, c.id, 0), c.code);
    EXPECT_TRUE(untouched(profile, 0)) << "zero apart from the version";
    EXPECT_EQ(profile.version, 6u);
  }
}

}  // namespace
}  // namespace partition_test
