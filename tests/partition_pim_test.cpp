// The PIM mode and mask against simulated cards: the read by card type and object,
// its request and its valid flag, the set with its in-use gate and its save, and the
// three mask words whatever length the driver reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "dispatch_fixture.h"
#include "model_attributes.h"
#include "model_partition.h"
#include "model_pim.h"
#include "qvdev.h"
#include "record_sentinel.h"

namespace partition_test {
using namespace test_support;
namespace {

// Runs the PIM mode read, the PIM mode set and the PIM mask query through the public calls and
// checks the return code, what is left in the caller's record and which requests the simulated
// driver logged. A test adds its cards, calls start() and then changes the driver's state or
// plants faults. Where requests are counted, the log is cleared first so that the setup's own
// requests don't count. The result of a set is looked up in the driver model, not read back
// through the library, so an error in the read can't hide one in the set.
class PimMode : public LibraryTest {
 protected:
  qvsim::PimModel &pim() { return host.layer<qvsim::PimModel>(); }

  // The default mode 0xEEEE is a marker that no test sets as a mode: a 0 afterwards shows that the
  // call wrote the record, and 0xEEEE that it returned without touching it.
  static qvdevPimMode_t modeRecord(uint32_t version, uint32_t mode = 0xEEEE) {
    qvdevPimMode_t record{};
    record.version = version;
    record.mode = mode;
    return record;
  }
};

TEST_F(PimMode, ReadAsksOnlyTheDFamilyAndNeverAnInstance) {
  struct TypeCase {
    uint32_t card_type;
    bool asked;
  };
  // The cards are added in this order, so the index into the table is also the device handle, 0 to
  // 6. The card with an instance is added last and becomes device 7.
  const TypeCase kTypes[] = {{26, true}, {27, true}, {30, true}, {31, true}, {20, false}, {28, false}, {29, false}};
  for (const TypeCase &t : kTypes) cards.add(qvsim::Card::type(t.card_type));
  cards.add(qvsim::Card::type(26).with_instances(1));
  start();
  // Even the cards that the read must not ask hold mode 3 in the driver, so the 0 expected for
  // type 20, 28 or 29 can't have come from a reply.
  for (size_t i = 0; i < std::size(kTypes); ++i) pim().mode(static_cast<uint16_t>(cards.number_of(i)), 3);
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    SCOPED_TRACE(kTypes[i].card_type);
    host.clear_log();
    qvdevPimMode_t record = modeRecord(4);
    const int dev = static_cast<int>(i);
    EXPECT_EQ(qvdevGetPimMode(&record, dev), kTypes[i].asked ? QVDEV_SUCCESS : QVDEV_ERROR_NOT_SUPPORTED);
    // A refused card type still has its mode cleared to 0, unlike the instance handle at the end,
    // whose record keeps the marker.
    EXPECT_EQ(record.mode, kTypes[i].asked ? 3u : 0u);
    const std::vector<qvsim::LogEntry> sent = this->sent(qvsim::kCtrlPimMode);
    ASSERT_EQ(sent.size(), kTypes[i].asked ? 1u : 0u);
    if (kTypes[i].asked) {
      EXPECT_EQ(sent[0].version, 4);
      EXPECT_EQ(sent[0].offered, 28u);
      EXPECT_EQ(sent[0].handle, dev);
      // Operation 1 is the read; the set sends 2 in the same word.
      EXPECT_EQ(sent[0].sent_at<uint32_t>(qvsim::kPimOperation), 1u);
    }
    // The whole log is as long as the list of PIM requests, so no request of another kind went
    // out.
    EXPECT_EQ(host.log().size(), sent.size()) << "no feature check";
  }
  host.clear_log();
  qvdevPimMode_t record = modeRecord(4);
  // The low byte is the device and the bits above it the instance id: with seven types listed this
  // gives 0x107, instance 1 of device 7.
  const int instance = 0x100 | static_cast<int>(std::size(kTypes));
  EXPECT_EQ(qvdevGetPimMode(&record, instance), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(record.mode, 0xEEEEu) << "an instance's record stays as it was";
  EXPECT_EQ(host.log().size(), 0u);
}

TEST_F(PimMode, AFailedOrUnhandledReadLeavesMode0) {
  cards.add(qvsim::Card::type(26));
  start();
  // The driver holds mode 2, so a record at 0 after the failure holds neither the driver's mode
  // nor the caller's marker.
  pim().mode(0, 2);
  struct ReadFailure {
    const char *what;
    int error;  // 0: the driver leaves the valid flag 0
    int code;
  };
  // For the read, EPERM and a cleared valid flag mean not supported, while EACCES and EBUSY both
  // end as unknown. The set maps the same errors differently.
  const ReadFailure kFailures[] = {{"EPERM", EPERM, QVDEV_ERROR_NOT_SUPPORTED},
                                   {"EACCES", EACCES, QVDEV_ERROR_UNKNOWN},
                                   {"EBUSY", EBUSY, QVDEV_ERROR_UNKNOWN},
                                   {"valid flag 0", 0, QVDEV_ERROR_NOT_SUPPORTED}};
  for (const ReadFailure &f : kFailures) {
    SCOPED_TRACE(f.what);
    if (f.error != 0) {
      host.fault(qvsim::kControlNode, qvsim::kCtrlPimMode, qvsim::Fault::error(f.error));
    } else {
      pim().unhandled(0);
    }
    // Two neighbouring cases expect the same code, so a last error left over from EACCES could
    // otherwise pass for the one EBUSY has to write.
    plantLastError();
    qvdevPimMode_t record = modeRecord(6);
    EXPECT_EQ(qvdevGetPimMode(&record, 0), f.code);
    EXPECT_EQ(record.mode, 0u);
    EXPECT_EQ(lastError(), static_cast<uint32_t>(f.code));
    // Both kinds of failure are undone whichever was used, so the next case starts from a driver
    // that answers.
    host.clear_faults();
    pim().unhandled(0, false);
  }
}

// The saves of a driver handle's configuration since the log was cleared.
size_t saves(const qvsim::Host &host, uint16_t handle) {
  size_t count = 0;
  for (const qvsim::LogEntry &entry : host.log_of(qvsim::kGetAttribute)) {
    // A save shows in the log as an attribute request with the id kAttrVpxuConfig. The conditional
    // applies to the whole && expression, so an entry adds 1 only if handle and attribute both
    // match.
    count += entry.handle == handle && entry.sent_at<uint32_t>(qvsim::kAttrId) == qvsim::kAttrVpxuConfig ? 1 : 0;
  }
  return count;
}

TEST_F(PimMode, AHandledSetIsSavedOnce) {
  // The user's device 1 is the driver's number 7, so the request and the save must carry 7;
  // passing the user's index on would show as 1.
  cards.add(qvsim::Card::type(20)).add(qvsim::Card::type(26).number(7));
  start();
  host.clear_log();
  qvdevPimMode_t record = modeRecord(3, 1);
  ASSERT_EQ(qvdevSetPimMode(&record, 1), QVDEV_SUCCESS);
  EXPECT_EQ(pim().mode_of(7), 1u);
  const std::vector<qvsim::LogEntry> sent = this->sent(qvsim::kCtrlPimMode);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].version, 3);
  EXPECT_EQ(sent[0].handle, 7);
  EXPECT_EQ(sent[0].sent_at<uint32_t>(qvsim::kPimOperation), 2u);
  EXPECT_EQ(sent[0].sent_at<uint32_t>(qvsim::kPimMode), 1u);
  EXPECT_EQ(saves(host, 7), 1u);
}

// No card-type gate on the set: every card's driver is asked, and one of a card
// without PIM leaves the valid flag 0, which is QVDEV_ERROR_NOT_SUPPORTED with
// nothing saved and no mode kept.
TEST_F(PimMode, ASetReachesEveryCardAndOnlyACardWithPimTakesIt) {
  struct TypeCase {
    uint32_t card_type;
    bool has_pim;
  };
  const TypeCase kTypes[] = {{20, false}, {23, false}, {26, true}, {27, true},
                             {28, false}, {29, false}, {30, true}, {31, true}};
  for (const TypeCase &t : kTypes) cards.add(qvsim::Card::type(t.card_type));
  start();
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    SCOPED_TRACE(kTypes[i].card_type);
    const int dev = static_cast<int>(i);
    host.clear_log();
    qvdevPimMode_t record = modeRecord(6, 2);
    EXPECT_EQ(qvdevSetPimMode(&record, dev), kTypes[i].has_pim ? QVDEV_SUCCESS : QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(this->sent(qvsim::kCtrlPimMode).size(), 1u);
    // The cards keep their default numbers here, so the device index is also the driver handle
    // that the saves and the model are looked up by.
    EXPECT_EQ(saves(host, static_cast<uint16_t>(dev)), kTypes[i].has_pim ? 1u : 0u);
    EXPECT_EQ(pim().mode_of(static_cast<uint16_t>(dev)), kTypes[i].has_pim ? 2u : 0u);
  }
}

TEST_F(PimMode, ARefusedSetSavesNothing) {
  cards.add(qvsim::Card::type(26));
  start();
  struct SetFailure {
    const char *what;
    int error;  // 0: the driver leaves the valid flag 0
    int code;
  };
  // EACCES and EBUSY have codes of their own here and EPERM is unknown, whereas the read turns
  // EPERM into not supported and the other two into unknown.
  const SetFailure kFailures[] = {{"EACCES", EACCES, QVDEV_ERROR_NO_PERMISSION},
                                  {"EBUSY", EBUSY, QVDEV_ERROR_IN_USE},
                                  {"EINVAL", EINVAL, QVDEV_ERROR_UNKNOWN},
                                  {"EPERM", EPERM, QVDEV_ERROR_UNKNOWN},
                                  {"valid flag 0", 0, QVDEV_ERROR_NOT_SUPPORTED}};
  for (const SetFailure &f : kFailures) {
    SCOPED_TRACE(f.what);
    if (f.error != 0) {
      host.fault(qvsim::kControlNode, qvsim::kCtrlPimMode, qvsim::Fault::error(f.error));
    } else {
      pim().unhandled(0);
    }
    host.clear_log();
    qvdevPimMode_t record = modeRecord(6, 1);
    EXPECT_EQ(qvdevSetPimMode(&record, 0), f.code);
    EXPECT_EQ(saves(host, 0), 0u);
    EXPECT_EQ(pim().mode_of(0), 0u);
    host.clear_faults();
    pim().unhandled(0, false);
  }
}

TEST_F(PimMode, ASetWhileTheDeviceHasInstancesIsRefusedByTheListOrTheDriver) {
  cards.add(qvsim::Card::type(26).with_instances(1));
  start();
  qvsim::PartitionModel &partitions = host.layer<qvsim::PartitionModel>();
  // The list is emptied before the instance goes in, so it holds exactly this one.
  partitions.sriov_mode(0, 1).clear_instances(0).instance(0, {.profile_id = 1, .instance_id = 1});
  struct InUseCase {
    const char *what;
    uint32_t version;
    uint32_t sriov_mode;
    bool sent;
  };
  // A record of version 5 or less, or another SR-IOV mode, makes the list refuse;
  // the set then goes to the driver, which refuses it too while the instance lives.
  const InUseCase kCases[] = {
      {"listed", 6, 1, false}, {"a version-5 record", 5, 1, true}, {"SR-IOV mode 0", 6, 0, true}};
  for (const InUseCase &c : kCases) {
    SCOPED_TRACE(c.what);
    partitions.sriov_mode(0, c.sriov_mode);
    host.clear_log();
    qvdevPimMode_t record = modeRecord(c.version, 1);
    // The code is the same for all three cases. Only the log tells who refused: no PIM request
    // means the list stopped the set, one request means the driver did.
    EXPECT_EQ(qvdevSetPimMode(&record, 0), QVDEV_ERROR_IN_USE);
    EXPECT_EQ(host.log_count(qvsim::kCtrlPimMode), c.sent ? 1u : 0u);
    EXPECT_EQ(saves(host, 0), 0u);
    EXPECT_EQ(pim().mode_of(0), 0u);
  }
  // Without the instance, the driver takes the set.
  partitions.clear_instances(0);
  // SR-IOV mode 0 is left from the last case and the version is 5, so the list refuses here too.
  // Success shows that a refusing list doesn't by itself stop a set.
  qvdevPimMode_t record = modeRecord(5, 1);
  EXPECT_EQ(qvdevSetPimMode(&record, 0), QVDEV_SUCCESS);
  EXPECT_EQ(saves(host, 0), 1u);
  EXPECT_EQ(pim().mode_of(0), 1u);
}

class PimMask : public PimMode {};

TEST_F(PimMask, TheThreeWordsAreCopiedWhateverLengthIsReported) {
  cards.add(qvsim::Card::type(26)).add(qvsim::Card::type(20));
  start();
  pim().mask(1, {0x11, 0x22, 0x33});
  // The reply claims a length of 0 although its words are filled, so a copy bounded by the
  // reported length would leave the sentinel in the mask.
  host.fault(qvsim::kControlNode, qvsim::kGetPimMask, qvsim::Fault::returned_length(0));
  qvdevPimMask_t mask = filledWith<qvdevPimMask_t>(kSentinel, 3);
  host.clear_log();
  ASSERT_EQ(qvdevInternalGetPimMask(&mask, 1), QVDEV_SUCCESS);
  EXPECT_EQ(mask.mask[0], 0x11u);
  EXPECT_EQ(mask.mask[1], 0x22u);
  EXPECT_EQ(mask.mask[2], 0x33u);
  EXPECT_EQ(mask.pad0[0], kSentinel) << "the bytes behind the version are not written";
  // Unlike the mode read, the mask query checks a feature before it sends its request.
  EXPECT_TRUE(featureCheckThen(host.log(), qvsim::kGetPimMask, 3, 1));
}

TEST_F(PimMask, AnUnsupportedOrRefusedMaskLeavesTheRecord) {
  // Feature 46 is missing on device 0 alone: device 0 shows the refusal before any mask request,
  // device 1 the errors of the request itself.
  cards.add(qvsim::Card::type(26).unsupported(46)).add(qvsim::Card::type(26));
  start();
  qvdevPimMask_t mask = filledWith<qvdevPimMask_t>(kSentinel, 6);
  host.clear_log();
  EXPECT_EQ(qvdevInternalGetPimMask(&mask, 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(host.log_count(qvsim::kGetPimMask), 0u);
  for (const DriverFailure &f : kDriverFailures) {
    SCOPED_TRACE(f.error);
    host.fault(qvsim::kControlNode, qvsim::kGetPimMask, qvsim::Fault::error(f.error));
    EXPECT_EQ(qvdevInternalGetPimMask(&mask, 1), f.code);
    host.clear_faults();
  }
  // The same record went through each failing call without being refilled, so this one check
  // covers them all.
  EXPECT_TRUE(untouched(mask, kSentinel));
}

}  // namespace
}  // namespace partition_test
