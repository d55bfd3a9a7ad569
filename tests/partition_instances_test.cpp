// PI instance creation and destruction against simulated cards: the set of the PI
// attribute as the driver receives it, the handle a creation answers, the errno
// tables, and one save of the device's configuration after each handled change only.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "model_attributes.h"
#include "model_partition.h"
#include "qvdev.h"

namespace partition_test {
using namespace test_support;
namespace {

// All ones, the value sent when no profile matches a name. The destroy test also expects it as an
// instance id, worked out from the handle -256.
constexpr uint32_t kNoProfile = 0xFFFFFFFF;

// Drives the exports against a simulated driver and reads both sides: the caller's code and
// handle, and the requests and PI changes the driver saw. Cards and partitions are set up before
// start(), so that its discovery finds them.
class PiInstances : public LibraryTest {
 protected:
  qvsim::PartitionModel &partitions() { return host.layer<qvsim::PartitionModel>(); }

  // The saves of a driver handle's configuration since the log was cleared.
  size_t saves(uint16_t handle) const {
    // A save has no request of its own in the log; it is recognised by its read of the
    // configuration attribute.
    size_t count = 0;
    for (const qvsim::LogEntry &entry : sent(qvsim::kGetAttribute)) {
      // The conditional binds looser than the && and the ==, so 1 is added when both the handle
      // and the attribute id match, and 0 otherwise.
      count += entry.handle == handle && entry.sent_at<uint32_t>(qvsim::kAttrId) == qvsim::kAttrVpxuConfig ? 1 : 0;
    }
    return count;
  }

  // A driver handle in SR-IOV mode 1 with profiles 7 (index 0), 3 (index 3, two
  // slices) and 1 (index 5), and PI instances 1 to `instances` listed.
  void partitioned(uint16_t handle, uint32_t instances) {
    // The handle is the driver's number for the card, not the library's index. Profile ids differ
    // from their indices on purpose: a mix-up of the two sends a wrong target.
    partitions().sriov_mode(handle, 1);
    partitions().profile(handle, 0, {.id = 7, .name = "seven"});
    partitions().profile(handle, 3, {.id = 3, .name = "three", .size = 2});
    partitions().profile(handle, 5, {.id = 1, .name = "one"});
    // Ids start at 1, so the next creation gets instances + 1: after partitioned(9, 2) that is 3.
    // With 0 the loop lists none.
    for (uint32_t id = 1; id <= instances; ++id) partitions().instance(handle, {.profile_id = 7, .instance_id = id});
  }

  // Three cards whose driver numbers differ from their indices: device 2 is the
  // driver's 9, partitioned with instances 1 and 2.
  void threeCards() {
    // The indices 0, 1, 2 stand for the numbers 4, 6, 9, so a request sent with the index instead
    // of the number shows in the log.
    cards.add(qvsim::Card::type(26).number(4))
        .add(qvsim::Card::type(26).number(6))
        .add(qvsim::Card::type(26).number(9));
    partitioned(9, 2);
    start();
    // Drops the requests of start(), so that saves() and sent() count from zero for the test's own
    // calls.
    host.clear_log();
  }
};

TEST_F(PiInstances, ACreationSendsTheSetAndAnswersTheNewHandle) {
  threeCards();
  // No valid handle is negative, so -5 still standing afterwards proves that nothing was written.
  int handle = -5;
  ASSERT_EQ(qvdevCreatePxuInstanceByProfileId(&handle, 7, 2, "a"), QVDEV_SUCCESS);
  // The instance id sits above the low byte and the device index in it: instances 1 and 2 exist,
  // the new one is 3, and 3 << 8 | 2 is 0x302.
  EXPECT_EQ(handle, 0x302);
  const std::vector<qvsim::LogEntry> sets = sent(qvsim::kSetAttribute);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].version, 6);
  EXPECT_EQ(sets[0].offered, 40u);
  EXPECT_EQ(sets[0].handle, 9) << "the device's driver number";
  EXPECT_EQ(sets[0].sent_at<uint32_t>(qvsim::kAttrId), qvsim::kAttrPi);
  const std::vector<qvsim::PiChange> changes = partitions().pi_changes();
  ASSERT_EQ(changes.size(), 1u);
  // The operation tells the changes apart: 0 creates, 1 creates at a placement, and 2, in the
  // tests below, destroys.
  EXPECT_EQ(changes[0].operation, 0u);
  EXPECT_EQ(changes[0].target, 7u);
  EXPECT_EQ(changes[0].name_length, 2u) << "the name's length counts its zero";
  EXPECT_EQ(changes[0].name, "a");
  EXPECT_EQ(saves(9), 1u);

  qvdevPxuInstancePlacement_t placement{1, 4, 2};
  // Clears the changes but not the log, so the save count further down is the sum of both
  // creations.
  partitions().clear_pi_changes();
  ASSERT_EQ(qvdevCreatePxuInstanceByProfileIdWithPlacement(&placement, &handle, 3, 2, nullptr), QVDEV_SUCCESS);
  // The new id is 4, since instance 3 from the first creation still exists: 4 << 8 | 2.
  EXPECT_EQ(handle, 0x402) << "read from the placed id";
  const std::vector<qvsim::PiChange> placed = partitions().pi_changes();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].operation, 1u);
  EXPECT_EQ(placed[0].start, 4u);
  EXPECT_EQ(placed[0].size, 2u);
  EXPECT_EQ(placed[0].name_length, 0u) << "no name: length and address 0";
  EXPECT_EQ(saves(9), 2u);
}

TEST_F(PiInstances, ACreatedInstanceJoinsTheNextDiscovery) {
  cards.add(qvsim::Card::type(26)).add(qvsim::Card::type(26)).add(qvsim::Card::type(26));
  // These cards are given no numbers of their own, and driver handle 2 is also device index 2.
  partitioned(2, 2);
  start();
  int handle = -5;
  ASSERT_EQ(qvdevCreatePxuInstanceByProfileId(&handle, 1, 2, "fresh"), QVDEV_SUCCESS);
  ASSERT_EQ(handle, 0x302);
  qvdevPCIeInfo_t pcie{};
  pcie.version = 6;
  EXPECT_EQ(qvdevGetPCIeInfo(&pcie, handle), QVDEV_SUCCESS) << "the dispatch's rediscovery finds it";
  ASSERT_EQ(qvdevDestroyPxuInstanceByInstanceName(2, "fresh"), QVDEV_SUCCESS);
  const std::vector<qvsim::PiChange> changes = partitions().pi_changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].operation, 2u);
  EXPECT_EQ(changes[1].target, 0u) << "by name: no id";
  EXPECT_EQ(changes[1].name, "fresh");
  // The request carried a name and no id; the driver resolved it to 3, the instance made above.
  EXPECT_EQ(changes[1].instance_id, 3u);
}

TEST_F(PiInstances, ADestroyByHandleRunsOnTheOwningDevice) {
  for (int i = 0; i < 5; ++i) cards.add(qvsim::Card::type(26));
  // The sixth card has index 5 and number 12, so handle 0x205 splits into instance 2 and device 5,
  // and the request must go to 12.
  cards.add(qvsim::Card::type(26).number(12));
  partitioned(12, 2);
  start();
  host.clear_log();
  ASSERT_EQ(qvdevDestroyPxuInstanceByHandle(0x205), QVDEV_SUCCESS);
  const std::vector<qvsim::LogEntry> sets = sent(qvsim::kSetAttribute);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].handle, 12);
  const std::vector<qvsim::PiChange> changes = partitions().pi_changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].operation, 2u);
  EXPECT_EQ(changes[0].target, 2u);
  EXPECT_EQ(changes[0].name_length, 0u);
  EXPECT_EQ(saves(12), 1u);
  // A device handle asks for instance 0, a negative one whose low byte is a device for
  // all ones: the driver decides.
  partitions().clear_pi_changes();
  EXPECT_EQ(qvdevDestroyPxuInstanceByHandle(5), QVDEV_ERROR_NOT_FOUND);
  // -256 is 0xFFFFFF00: its low byte is device 0, and the shift by 8 leaves -1, sent as
  // 0xFFFFFFFF.
  EXPECT_EQ(qvdevDestroyPxuInstanceByHandle(-256), QVDEV_ERROR_NOT_FOUND);
  const std::vector<qvsim::PiChange> refused = partitions().pi_changes();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].target, 0u);
  EXPECT_EQ(refused[1].target, kNoProfile);
  // Still the one save of the successful destroy: the log was not cleared, and the two refusals
  // added none.
  EXPECT_EQ(saves(12), 1u);
  EXPECT_EQ(saves(0), 0u);
}

// Creation and destruction translate the same errno through separate tables: ENOENT is "not found"
// for a creation but unknown for a destruction, and ENODEV the reverse.
struct ErrnoCase {
  int error;
  int create;   // the creation's code
  int destroy;  // the destruction's code
};

TEST_F(PiInstances, RefusalsMapThroughTheirTablesAndSaveNothing) {
  threeCards();
  const ErrnoCase kCases[] = {
      {EPERM, QVDEV_ERROR_NOT_SUPPORTED, QVDEV_ERROR_NOT_SUPPORTED},
      {ENOENT, QVDEV_ERROR_NOT_FOUND, QVDEV_ERROR_UNKNOWN},
      {EBADF, QVDEV_ERROR_INVALID_ARGUMENT, QVDEV_ERROR_UNKNOWN},
      {EACCES, QVDEV_ERROR_NO_PERMISSION, QVDEV_ERROR_NO_PERMISSION},
      {EBUSY, QVDEV_ERROR_UNKNOWN, QVDEV_ERROR_IN_USE},
      {EEXIST, QVDEV_ERROR_DUPLICATE, QVDEV_ERROR_UNKNOWN},
      {ENODEV, QVDEV_ERROR_UNKNOWN, QVDEV_ERROR_NOT_FOUND},
      {EINVAL, QVDEV_ERROR_UNKNOWN, QVDEV_ERROR_UNKNOWN},
      {ENOTDIR, QVDEV_ERROR_UNKNOWN, QVDEV_ERROR_UNKNOWN},
      {ENOSPC, QVDEV_ERROR_INSUFFICIENT_SPACE, QVDEV_ERROR_UNKNOWN},
      {29, QVDEV_ERROR_UNKNOWN, QVDEV_ERROR_UNKNOWN},
  };
  for (const ErrnoCase &c : kCases) {
    SCOPED_TRACE(c.error);
    // Three times, once for each set request below: two creations and one destruction.
    host.fault(qvsim::kControlNode, qvsim::kSetAttribute, qvsim::Fault::error(c.error).times(3));
    int handle = -5;
    EXPECT_EQ(qvdevCreatePxuInstanceByProfileId(&handle, 1, 2, nullptr), c.create);
    // No profile is called "p", yet the set is still sent, with no profile in it, so the planted
    // errno decides the answer here too.
    EXPECT_EQ(qvdevCreatePxuInstanceByProfileName(&handle, "p", 2, nullptr), c.create);
    EXPECT_EQ(handle, -5);
    EXPECT_EQ(qvdevDestroyPxuInstanceByHandle(0x102), c.destroy);
    EXPECT_EQ(saves(9), 0u);
    host.clear_faults();
  }
  // Here the request itself succeeds but comes back with its valid mark cleared, which has to read
  // as "not supported" and save nothing, whatever the errno tables say.
  host.fault(qvsim::kControlNode, qvsim::kSetAttribute, qvsim::Fault::valid_cleared().times(3));
  int handle = -5;
  EXPECT_EQ(qvdevCreatePxuInstanceByProfileId(&handle, 1, 2, nullptr), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qvdevDestroyPxuInstanceByHandle(0x102), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qvdevCreatePxuInstanceByProfileName(&handle, "one", 2, nullptr), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(handle, -5);
  EXPECT_EQ(saves(9), 0u);
}

TEST_F(PiInstances, AnUnsupportedChangeOrAnInstanceHandleSendsNothing) {
  // Device 0 lacks the attribute and device 1 has it, so the refusals on 0x101 below come from the
  // handle and not from the card.
  cards.add(qvsim::Card::type(26).unsupported(41).with_instances(1)).add(qvsim::Card::type(26).with_instances(1));
  start();
  host.clear_log();
  int handle = -5;
  qvdevPxuInstancePlacement_t placement{1, 0, 1};
  EXPECT_EQ(qvdevCreatePxuInstanceByProfileId(&handle, 1, 0, nullptr), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qvdevCreatePxuInstanceByProfileNameWithPlacement(&placement, &handle, "p", 0, nullptr),
            QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qvdevDestroyPxuInstanceByHandle(0x100), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qvdevDestroyPxuInstanceByInstanceName(0, "x"), QVDEV_ERROR_NOT_SUPPORTED);
  // Counts the set requests alone, while the second half, after a fresh clear, demands a log with
  // no request of any kind.
  EXPECT_EQ(host.log_count(qvsim::kSetAttribute), 0u);
  host.clear_log();
  // An instance handle would carry two instance ids: refused before any request.
  EXPECT_EQ(qvdevCreatePxuInstanceByProfileId(&handle, 1, 0x101, nullptr), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qvdevCreatePxuInstanceByProfileName(&handle, "p", 0x101, nullptr), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qvdevCreatePxuInstanceByProfileIdWithPlacement(&placement, &handle, 1, 0x101, nullptr),
            QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(host.log().size(), 0u);
  EXPECT_EQ(handle, -5);
}

// A destroy by name is sent for the instance itself, which holds no instances.
TEST_F(PiInstances, ADestroyByNameOnAnInstanceHandleIsNotFoundAndSavesNothing) {
  cards.add(qvsim::Card::type(26));
  partitioned(0, 1);
  start();
  host.clear_log();
  EXPECT_EQ(qvdevDestroyPxuInstanceByInstanceName(0x100, "x"), QVDEV_ERROR_NOT_FOUND);
  const std::vector<qvsim::LogEntry> sets = sent(qvsim::kSetAttribute);
  ASSERT_EQ(sets.size(), 1u);
  // Unlike a creation, which an instance handle stops before any request, this destroy goes out
  // under the instance's own handle, and the refusal is the driver's.
  EXPECT_EQ(sets[0].handle, 0x100);
  EXPECT_TRUE(partitions().pi_changes().empty());
  EXPECT_EQ(saves(0), 0u);
  EXPECT_EQ(saves(0x100), 0u);
}

TEST_F(PiInstances, AProfileNameTakesTheLastProfileThatCarriesIt) {
  threeCards();
  qvsim::PartitionModel &model = partitions();
  // "twin" stands at index 1 with id 11 and at index 4 with id 44, so the id that is sent tells
  // which of the two was taken.
  model.profile(9, 1, {.id = 11, .name = "twin"}).profile(9, 2, {.id = 22, .name = "other"});
  model.profile(9, 4, {.id = 44, .name = "twin"});
  // A name that fills the record's 64 bytes comes back without its terminator.
  const std::string filling(64, 'f');
  // Its first 64 characters equal the full name, so a comparison that stopped at the field's end
  // would wrongly match it.
  const std::string longer = filling + "f";
  model.profile(9, 5, {.id = 55, .name = filling});
  struct NameCase {
    const char *what;
    const char *name;
    int failing_index;  // -1: none
    uint32_t sent;
  };
  // No match sends no profile, which the driver refuses as a profile it lacks.
  const NameCase kCases[] = {{"the highest index wins", "twin", -1, 44},
                             {"a failing index is skipped", "twin", 4, 11},
                             {"one match", "other", -1, 22},
                             {"a prefix is no match", "twi", -1, kNoProfile},
                             {"no profile carries it", "nowhere", -1, kNoProfile},
                             {"a name that fills the field", filling.c_str(), -1, 55},
                             {"a longer text is no match", longer.c_str(), -1, kNoProfile}};
  for (const NameCase &c : kCases) {
    SCOPED_TRACE(c.what);
    // Index 4 cannot be read in that case, so the search falls back on the "twin" at index 1 and
    // sends 11.
    if (c.failing_index >= 0) model.profile_error(9, static_cast<uint32_t>(c.failing_index), EIO);
    model.clear_pi_changes();
    const int code = c.sent == kNoProfile ? QVDEV_ERROR_NOT_FOUND : QVDEV_SUCCESS;
    int handle = -5;
    qvdevPxuInstancePlacement_t placement{1, 3, 1};
    ASSERT_EQ(qvdevCreatePxuInstanceByProfileName(&handle, c.name, 2, nullptr), code);
    if (code == QVDEV_SUCCESS) {
      // Removes the instance before the second creation, so the cases do not fill up the card.
      ASSERT_EQ(qvdevDestroyPxuInstanceByHandle(handle), QVDEV_SUCCESS);
    }
    ASSERT_EQ(qvdevCreatePxuInstanceByProfileNameWithPlacement(&placement, &handle, c.name, 2, nullptr), code);
    if (code == QVDEV_SUCCESS) {
      ASSERT_EQ(qvdevDestroyPxuInstanceByHandle(handle), QVDEV_SUCCESS);
    }
    const std::vector<qvsim::PiChange> changes = model.pi_changes();
    // A success leaves create, destroy, create, destroy; a failure leaves the two refused
    // creations, which are recorded as well.
    ASSERT_EQ(changes.size(), code == QVDEV_SUCCESS ? 4u : 2u);
    EXPECT_EQ(changes.front().target, c.sent);
    // The second creation is entry 2 after a success and entry 1 after a refusal, where no destroy
    // comes between.
    EXPECT_EQ(changes[code == QVDEV_SUCCESS ? 2 : 1].target, c.sent);
    if (code != QVDEV_SUCCESS) {
      EXPECT_EQ(handle, -5);
    }
    // Error 0 lifts the failure, so that later cases can read the index again.
    if (c.failing_index >= 0) model.profile_error(9, static_cast<uint32_t>(c.failing_index), 0);
  }
}

}  // namespace
}  // namespace partition_test
