// The sPXU changes against the simulated cards: the mode switch, profile creation
// and destruction, instance creation (by profile id and by profile name),
// destruction and quota updates, each saved once when the driver handled it; their
// errno tables; what each sends.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model_attributes.h"
#include "spxu_fixture.h"

namespace partition_test {
using namespace test_support;
namespace {

// The helper saves() tells a save from other attribute gets by this number, read at offset 16 of
// the request.
constexpr uint32_t kConfigAttribute = 10;

// Starting state for the tests: devices 0 and 1 both have sPXU mode 1 and a profile 1 called
// "half", but only device 1 has an instance. A handle carries the device in its low byte and the
// instance id above it, so that instance is 0x101.
class SpxuChanges : public SpxuHost {
 protected:
  // start() is left to the tests, because several of them add cards, profiles or instances first.
  void SetUp() override {
    SpxuHost::SetUp();
    twoCards();
    spxu->mode(0, 1).mode(1, 1);
    spxu->profile(0, {.id = 1, .name = "half", .quota = 50, .quota64 = 4096});
    spxu->profile(1, {.id = 1, .name = "half", .quota = 50, .quota64 = 4096});
    // This instance keeps profile 1 of device 1 in use, which the destroy-profile test relies on.
    // Device 0 stays without instances unless a test adds one.
    spxu->instance(1, {.id = 1, .profile_id = 1, .name = "first", .quota = 50});
  }
  // The saves of the sPXU configuration: the attribute-10 gets.
  std::vector<qvsim::LogEntry> saves() const {
    // The result covers the log since the last host.clear_log(), so a test that counts saves has
    // to clear the log before the call it measures.
    std::vector<qvsim::LogEntry> out;
    for (const qvsim::LogEntry &entry : host.log_of(qvsim::kGetAttribute)) {
      if (entry.sent_at<uint32_t>(16) == kConfigAttribute) out.push_back(entry);
    }
    return out;
  }
  // Instance creation, destruction and quota updates share this one request and differ in the
  // operation inside their payload: 0, 1 and 2. Mode and profile changes have request numbers of
  // their own and do not show up here.
  std::vector<qvsim::LogEntry> sets() const { return host.log_of(qvsim::kSetAttribute); }
};

// ---- Errno tables ----------------------------------------------------------------------

struct Mapping {
  // The errno injected into the driver's answer, with the qvdev code the call must turn it into.
  int error;
  int code;
};

struct TableCase {
  const char *what;
  uint32_t number;  // the request that fails
  // A plain function pointer, so the lambdas below cannot capture and hold their arguments
  // themselves.
  int (*call)();
  std::vector<Mapping> rows;  // every entry but 7, one 7 inside the range, errno 40
  bool positive_fails;        // a positive driver result fails too (with 7)
};

// The same errno means different things to different calls, which is why the tables are kept
// apart. EINVAL, for instance, becomes 7 for a mode set, 5 for a profile creation and 14 for a
// profile destruction.
TEST_F(SpxuChanges, EachChangeMapsErrnoThroughItsTable) {
  start();
  const TableCase kCases[] = {
      {"set mode",
       qvsim::kCtrlSpxuMode,
       [] {
         qvdevSPXUMode_t mode{6, 1};
         return qvdevSetSPXUMode(&mode, 0);
       },
       {{EPERM, 10}, {EACCES, 13}, {EBUSY, 15}, {EINVAL, 7}, {40, 7}},
       false},
      {"create profile",
       qvsim::kCreateSpxuProfile,
       [] {
         qvdevCreateSPxuProfileInfo_t profile{6, 25, 0};
         // A negative start value that is no real id, so an id written on the failure path would
         // show.
         int id = -7;
         const int code = qvdevCreateSPxuProfileInfo(&profile, &id, 0);
         EXPECT_EQ(id, -7) << "no id on failure";
         return code;
       },
       {{EPERM, 10}, {EACCES, 13}, {EEXIST, 16}, {EINVAL, 5}, {ENOSPC, 9}, {EIO, 7}, {40, 7}},
       false},
      {"destroy profile",
       qvsim::kDestroySpxuProfile,
       [] { return qvdevDestroySPxuProfileInfo(1, 0); },
       {{EPERM, 10}, {EACCES, 13}, {EBUSY, 15}, {EINVAL, 14}, {EIO, 7}, {40, 7}},
       false},
      {"create instance",
       qvsim::kSetAttribute,
       [] {
         // This call asks for the feature table before its set. The fault is tied to the set
         // request alone, so the check still passes and the error comes from the change itself.
         int handle = -7;
         const int code = qvdevCreateSPxuInstanceByProfileId(&handle, 1, 0, "made");
         EXPECT_EQ(handle, -7) << "no handle on failure";
         return code;
       },
       {{EPERM, 10}, {EBADF, 5}, {EACCES, 13}, {EEXIST, 16}, {EINVAL, 14}, {ENOSPC, 9}, {EIO, 7}, {40, 7}},
       false},
      {"destroy instance",
       qvsim::kSetAttribute,
       [] { return qvdevDestroySPxuInstanceByHandle(0x101); },
       {{EPERM, 10}, {EACCES, 13}, {EBUSY, 15}, {ENODEV, 14}, {EIO, 7}, {40, 7}},
       false},
      {"update quota",
       qvsim::kSetAttribute,
       [] {
         // Version 6, quota 30 and quota64 0. Version 6 matters: an older record is refused before
         // a request goes out, and the fault would never be reached.
         qvdevUpdateSPxuInstanceQuota_t quota{6, 30, 0};
         return qvdevUpdateSPxuInstanceQuotaByHandle(0x101, &quota);
       },
       {{EPERM, 10}, {EACCES, 13}, {ENODEV, 14}, {ENOSPC, 9}, {EIO, 7}, {40, 7}},
       true},
  };
  for (const TableCase &c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<qvsim::Fault, int>> faults;
    for (const Mapping &row : c.rows) faults.emplace_back(qvsim::Fault::error(row.error), row.code);
    // A positive result sets no errno: a stale one must not name it.
    if (c.positive_fails) faults.emplace_back(qvsim::Fault::driver_code(3), QVDEV_ERROR_UNKNOWN);
    for (const auto &[f, code] : faults) {
      SCOPED_TRACE(f.kind() == qvsim::Fault::Kind::error ? "errno " + std::to_string(f.value()) : "positive result");
      // Without this, saves() would also count requests made for earlier rows.
      host.clear_log();
      fault(c.number, f);
      // Set last, so that the test's own preparations cannot overwrite it. For the positive
      // result, a call that looked at errno anyway would return 10, the code for EPERM, instead of
      // the expected unknown error.
      errno = EPERM;
      EXPECT_EQ(c.call(), code);
      EXPECT_TRUE(saves().empty()) << "nothing saved after a failure";
      // Removes the injected fault so that it cannot reach the next row or the next call's table.
      host.clear_faults();
    }
  }
}

// ---- Mode ------------------------------------------------------------------------------

TEST_F(SpxuChanges, SetModeSendsForDevicesAndInstancesAndSavesOnce) {
  // The fixture's cards are devices 0 and 1, so this one is device 2 and its instance has handle
  // 0x102.
  cards.add(qvsim::Card::type(20).with_instances(1));
  start();
  // Device 0 already has mode 1 from SetUp, so its pass also shows that setting the present mode
  // again is still sent and saved.
  for (int handle : {0, 0x102}) {
    SCOPED_TRACE(handle);
    host.clear_log();
    // The mode request keeps the caller's version 5. Profile creation differs: it sends version 6
    // even for a version 3 record.
    qvdevSPXUMode_t mode{5, 1};
    ASSERT_EQ(qvdevSetSPXUMode(&mode, handle), QVDEV_SUCCESS);
    EXPECT_EQ(spxu->mode_of(static_cast<uint16_t>(handle)), 1u);
    const std::vector<qvsim::LogEntry> sent = host.log_of(qvsim::kCtrlSpxuMode);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].version, 5);
    // The handle goes out whole: 0x102 stays 0x102 and is not reduced to device 2.
    EXPECT_EQ(sent[0].handle, handle);
    EXPECT_EQ(sent[0].sent_at<uint32_t>(16), 2u) << "operation set";
    EXPECT_EQ(sent[0].sent_at<uint32_t>(20), 1u);
    EXPECT_EQ(saves().size(), 1u);
  }
}

// Both devices return the same code for different reasons. Device 0 gets the request but its
// driver leaves it unhandled, while device 2 lacks feature 41 and is never sent one. Only the
// request count tells them apart.
TEST_F(SpxuChanges, AnUnhandledOrUnsupportedSetSavesNothing) {
  cards.add(qvsim::Card::type(20).unsupported(41));
  spxu->mode_unhandled(0);
  start();
  for (const auto &[handle, sent] : {std::pair{0, 1u}, std::pair{2, 0u}}) {
    SCOPED_TRACE(handle);
    host.clear_log();
    qvdevSPXUMode_t mode{6, 1};
    EXPECT_EQ(qvdevSetSPXUMode(&mode, handle), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(host.log_count(qvsim::kCtrlSpxuMode), sent);
    EXPECT_TRUE(saves().empty());
  }
}

// ---- Profiles --------------------------------------------------------------------------

TEST_F(SpxuChanges, CreateProfileSendsBothQuotasAndTakesTheDriversBack) {
  // 16 GiB, so the row with quota 25 and quota64 0 must come back as a quarter of it, 4 GiB.
  constexpr uint64_t kMemory = uint64_t{16} << 30;
  spxu->memory(0, kMemory);
  start();
  struct Case {
    uint32_t quota;
    uint64_t quota64;
    uint32_t made_quota;
    uint64_t made_quota64;
  };
  // The driver keeps the quota, rounds quota64 up to its granule and makes a quota64
  // of 0 the quota's share of the card's memory, which it may take whole.
  const Case kCases[] = {{25, 4096, 25, 4096},
                         {100, 1000, 100, 1024},
                         {1, 1, 1, 1024},
                         {25, 0, 25, kMemory / 4},
                         {100, kMemory, 100, kMemory}};
  // Profile 1 exists: the lowest free ids are 0, 2, 3, ...
  const int kIds[] = {0, 2, 3, 4, 5};
  // Profiles made by earlier rows stay in place, so the expected id moves on with each pass: 0
  // first, then 2, because "half" holds 1.
  size_t made = 0;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.quota);
    host.clear_log();
    // Version 3 is accepted and left in the caller's record, although the request itself goes out
    // as version 6.
    qvdevCreateSPxuProfileInfo_t profile{3, c.quota, c.quota64};
    int id = -1;
    ASSERT_EQ(qvdevCreateSPxuProfileInfo(&profile, &id, 0), QVDEV_SUCCESS);
    EXPECT_EQ(id, kIds[made++]) << "the lowest free id";
    EXPECT_EQ(profile.version, 3u);
    EXPECT_EQ(profile.quota, c.made_quota);
    EXPECT_EQ(profile.quota64, c.made_quota64);
    const std::vector<qvsim::LogEntry> sent = host.log_of(qvsim::kCreateSpxuProfile);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].version, 6);
    EXPECT_EQ(sent[0].offered, 176u);
    EXPECT_EQ(sent[0].sent_at<uint32_t>(20), 2u) << "family";
    // The caller's quota64 is sent untouched: for the second row 1000 goes out and 1024 comes
    // back. A 0 is also sent as 0, so working out the share is left to the driver.
    EXPECT_EQ(sent[0].sent_at<uint64_t>(40), c.quota64);
    // Reading eight bytes where the caller's quota has four proves that the upper half is zero and
    // holds no leftover bytes.
    EXPECT_EQ(sent[0].sent_at<uint64_t>(64), uint64_t{c.quota}) << "zero-extended";
    EXPECT_EQ(sent[0].sent_at<uint32_t>(160), 64u);
    EXPECT_NE(sent[0].sent_at<uint64_t>(168), 0u) << "a name buffer of its own";
    // Creating a profile makes no feature check, unlike creating an instance.
    EXPECT_EQ(host.log_count(qvsim::kGetSupportTable), 0u);
    ASSERT_EQ(saves().size(), 1u);
  }
}

// The save asks the device's configuration: one attribute-10 get of the device.
TEST_F(SpxuChanges, TheSaveAsksTheDevicesConfiguration) {
  start();
  host.clear_log();
  qvdevCreateSPxuProfileInfo_t profile{6, 25, 4096};
  int id = -1;
  // Device 1 is used so that the handle check below cannot pass on a zero that was merely never
  // filled in.
  ASSERT_EQ(qvdevCreateSPxuProfileInfo(&profile, &id, 1), QVDEV_SUCCESS);
  const std::vector<qvsim::LogEntry> saved = saves();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].version, 6);
  EXPECT_EQ(saved[0].offered, 140u);
  EXPECT_EQ(saved[0].handle, 1);
  // The save has to come last, since a configuration read before the creation could not include
  // the new profile.
  EXPECT_EQ(host.log().back().number, qvsim::kGetAttribute) << "after the change";
}

TEST_F(SpxuChanges, DestroyProfileSendsItsIdAndSaves) {
  // A profile without instances, since one in use cannot be destroyed.
  spxu->profile(0, {.id = 4, .name = "spare", .quota = 10});
  start();
  host.clear_log();
  ASSERT_EQ(qvdevDestroySPxuProfileInfo(4, 0), QVDEV_SUCCESS);
  const std::vector<qvsim::LogEntry> sent = host.log_of(qvsim::kDestroySpxuProfile);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].version, 6);
  EXPECT_EQ(sent[0].sent_at<uint32_t>(24), 4u);
  EXPECT_EQ(sent[0].sent_at<uint32_t>(20), 2u);
  EXPECT_EQ(spxu->profiles(0).size(), 1u);
  EXPECT_EQ(saves().size(), 1u);
  EXPECT_EQ(qvdevDestroySPxuProfileInfo(1, 1), QVDEV_ERROR_IN_USE) << "an instance of it lives";
  EXPECT_EQ(qvdevDestroySPxuProfileInfo(9, 0), QVDEV_ERROR_NOT_FOUND);
  // The log was not cleared after the first destruction, so a count still at 1 shows that the two
  // refused calls saved nothing.
  EXPECT_EQ(saves().size(), 1u);
}

// ---- Instances -------------------------------------------------------------------------

TEST_F(SpxuChanges, CreateByIdGivesTheNewInstancesHandleWhichDiscoveryFinds) {
  start();
  host.clear_log();
  int handle = -1;
  ASSERT_EQ(qvdevCreateSPxuInstanceByProfileId(&handle, 1, 1, "second"), QVDEV_SUCCESS);
  EXPECT_EQ(handle, 0x201) << "instance id 2 of device 1";
  // The order matters: the feature check can stop the call before anything changes, and the save
  // follows the set it records.
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{qvsim::kGetSupportTable, qvsim::kSetAttribute, qvsim::kGetAttribute}));
  const qvsim::LogEntry set = sets().at(0);
  EXPECT_EQ(set.version, 6);
  EXPECT_EQ(set.offered, 48u);
  EXPECT_EQ(set.handle, 1);
  // The attribute number sits at the same offset that saves() reads: 7 for this set, 10 for a
  // save.
  EXPECT_EQ(set.sent_at<uint32_t>(16), 7u);
  EXPECT_EQ(host.log()[0].version, 6) << "feature 41 asked in version 6";
  const std::vector<qvsim::SpxuSet> payloads = spxu->sets();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0].family, 2u);
  EXPECT_EQ(payloads[0].operation, 0u);
  EXPECT_EQ(payloads[0].profile_id, 1u);
  EXPECT_EQ(payloads[0].name, std::optional<std::string>("second"));
  // Six letters of "second" plus the terminating zero.
  EXPECT_EQ(payloads[0].name_length, 7u) << "with its terminator";

  qvdevSPxuInstanceInfo_t info{};
  info.version = 6;
  ASSERT_EQ(qvdevGetSPxuInstanceInfo(&info, handle), QVDEV_SUCCESS) << "found by the rediscovery";
  EXPECT_STREQ(info.instance_name, "second");

  // Device 0 has no instance yet and ids start at 1, which gives 1 << 8 | 0 = 0x100.
  ASSERT_EQ(qvdevCreateSPxuInstanceByProfileId(&handle, 1, 0, nullptr), QVDEV_SUCCESS);
  EXPECT_EQ(handle, 0x100);
  EXPECT_EQ(spxu->sets().back().name, std::nullopt) << "no name: no address";
  EXPECT_EQ(spxu->sets().back().name_length, 0u);
}

// 0x101 is a live instance, so the refusal comes from the kind of handle and not from a missing
// target. It comes before the feature check too, hence the empty log.
TEST_F(SpxuChanges, CreatesOnAnInstanceHandleAskNothing) {
  start();
  host.clear_log();
  int handle = -7;
  EXPECT_EQ(qvdevCreateSPxuInstanceByProfileId(&handle, 1, 0x101, "x"), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qvdevCreateSPxuInstanceByProfileName(&handle, "half", 0x101, "x"), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(handle, -7);
  EXPECT_TRUE(host.log().empty());
}

// The name is resolved by listing the profile ids, reading the info of the listed profiles and
// comparing names. The last match wins. Without a match the set is still sent, with profile id -1,
// and the driver's refusal becomes the result.
TEST_F(SpxuChanges, CreateByNameResolvesThroughTheProfiles) {
  // Device 0: "half" is profile 1, a second "half" is 6, "odd" is 3.
  spxu->profile(0, {.id = 6, .name = "half", .quota = 50});
  spxu->profile(0, {.id = 3, .name = "odd", .quota = 5});
  // The driver writes at most 64 bytes of a name.
  const std::string filling(64, 'f');
  // A 64-letter name fills the driver's buffer and leaves no room for a terminator. It must still
  // match in full, while this 65-letter one must not match on its first 64 letters.
  const std::string longer = filling + "f";
  spxu->profile(0, {.id = 8, .name = filling, .quota = 5});
  // Device 1: 130 profiles; only the record's 128 are read.
  for (uint32_t id = 2; id < 131; ++id) spxu->profile(1, {.id = id, .name = "p" + std::to_string(id), .quota = 1});
  start();
  struct Case {
    const char *name;
    int dev;
    uint32_t sent;
    int code;
  };
  const Case kCases[] = {
      {"half", 0, 6, QVDEV_SUCCESS},  // the later of two
      {"odd", 0, 3, QVDEV_SUCCESS},
      {filling.c_str(), 0, 8, QVDEV_SUCCESS},
      {longer.c_str(), 0, 0xFFFFFFFF, QVDEV_ERROR_NOT_FOUND},
      {"Half", 0, 0xFFFFFFFF, QVDEV_ERROR_NOT_FOUND},  // no match: the driver refuses -1
      {"p128", 1, 128, QVDEV_SUCCESS},                 // the 128th listed
      {"p129", 1, 0xFFFFFFFF, QVDEV_ERROR_NOT_FOUND},  // beyond the record
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    host.clear_log();
    spxu->clear_sets();
    int handle = -7;
    EXPECT_EQ(qvdevCreateSPxuInstanceByProfileName(&handle, c.name, c.dev, nullptr), c.code);
    ASSERT_EQ(spxu->sets().size(), 1u);
    EXPECT_EQ(spxu->sets()[0].profile_id, c.sent);
    // Device 0 has profiles 1, 3, 6 and 8. The count stays at 4 even when an earlier profile
    // matches, because the search must go on for a later one of the same name.
    const size_t listed = c.dev == 0 ? 4 : 128;
    EXPECT_EQ(host.log_count(qvsim::kGetSpxuProfileIds), 1u);
    EXPECT_EQ(host.log_count(qvsim::kGetSpxuProfileInfo), listed);
    EXPECT_EQ(numbers().front(), qvsim::kGetSupportTable) << "the feature check comes first";
    if (c.code != QVDEV_SUCCESS) {
      EXPECT_EQ(handle, -7);
    }
  }
}

TEST_F(SpxuChanges, DestroysSendTheInstanceOrItsName) {
  spxu->instance(0, {.id = 3, .profile_id = 1, .name = "third"});
  start();
  struct Case {
    const char *what;
    int (*call)();
    uint16_t device;
    // Stays 0 when the instance is given by name; the name then identifies it.
    uint32_t instance_id;
    std::optional<std::string> name;
    int code;
  };
  // Destruction takes the instance id as a signed shift of the handle: -256 is 0xFFFFFF00, whose
  // low byte is device 0 and whose remaining bits give -1, sent as 0xFFFFFFFF.
  const Case kCases[] = {
      {"by handle", [] { return qvdevDestroySPxuInstanceByHandle(0x101); }, 1, 1, std::nullopt, QVDEV_SUCCESS},
      {"by name", [] { return qvdevDestroySPxuInstanceByInstanceName(0, "third"); }, 0, 0, "third", QVDEV_SUCCESS},
      {"a device handle names instance 0", [] { return qvdevDestroySPxuInstanceByHandle(1); }, 1, 0, std::nullopt,
       QVDEV_ERROR_NOT_FOUND},
      {"-256: device 0, instance -1", [] { return qvdevDestroySPxuInstanceByHandle(-256); }, 0, 0xFFFFFFFF,
       std::nullopt, QVDEV_ERROR_NOT_FOUND},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    host.clear_log();
    spxu->clear_sets();
    EXPECT_EQ(c.call(), c.code);
    // The failing cases send a set as well: an unknown instance is found out by the driver, not
    // beforehand.
    ASSERT_EQ(spxu->sets().size(), 1u);
    const qvsim::SpxuSet set = spxu->sets()[0];
    EXPECT_EQ(set.handle, c.device);
    EXPECT_EQ(set.operation, 1u);
    EXPECT_EQ(set.instance_id, c.instance_id);
    EXPECT_EQ(set.name, c.name);
    EXPECT_EQ(host.log().front().handle, c.device) << "feature 41 of the device";
    EXPECT_EQ(saves().size(), c.code == QVDEV_SUCCESS ? 1u : 0u);
  }
  // The by-name case removed "third" from device 0 and the by-handle case removed "first" from
  // device 1.
  EXPECT_TRUE(spxu->instances(0).empty());
  EXPECT_TRUE(spxu->instances(1).empty());

  host.clear_log();
  EXPECT_EQ(qvdevDestroySPxuInstanceByInstanceName(0, nullptr), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(host.log_count(qvsim::kSetAttribute), 0u);
}

// ---- Quotas ----------------------------------------------------------------------------

TEST_F(SpxuChanges, QuotaUpdatesSendAnEntryAndSave) {
  // Instance 3 exists on device 0 only, so 0x300 is found and 0x301, the same id on device 1, is
  // not.
  spxu->instance(0, {.id = 3, .profile_id = 1, .name = "third", .quota = 50});
  start();
  struct Case {
    const char *what;
    int (*call)(qvdevUpdateSPxuInstanceQuota_t *);
    uint16_t device;
    uint32_t entry_id;
    std::optional<std::string> name;
    int code;
  };
  // Quota updates keep just eight bits of the instance id, so -256 becomes 0xFF here, where a
  // destruction sends 0xFFFFFFFF.
  const Case kCases[] = {
      {"by handle", [](qvdevUpdateSPxuInstanceQuota_t *q) { return qvdevUpdateSPxuInstanceQuotaByHandle(0x301, q); }, 1,
       3, std::nullopt, QVDEV_ERROR_NOT_FOUND},
      {"by handle, the device's own",
       [](qvdevUpdateSPxuInstanceQuota_t *q) { return qvdevUpdateSPxuInstanceQuotaByHandle(0x300, q); }, 0, 3,
       std::nullopt, QVDEV_SUCCESS},
      {"-256 names instance 0xFF",
       [](qvdevUpdateSPxuInstanceQuota_t *q) { return qvdevUpdateSPxuInstanceQuotaByHandle(-256, q); }, 0, 0xFF,
       std::nullopt, QVDEV_ERROR_NOT_FOUND},
      {"by name",
       [](qvdevUpdateSPxuInstanceQuota_t *q) { return qvdevUpdateSPxuInstanceQuotaByInstanceName(1, "first", q); }, 1,
       0, "first", QVDEV_SUCCESS},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    host.clear_log();
    spxu->clear_sets();
    // A quota64 within the card's 16 GiB and a multiple of the granule, kept as sent.
    qvdevUpdateSPxuInstanceQuota_t quota{6, 0xFFFFFFF0, 0x123456400};
    quota.quota = 40;
    EXPECT_EQ(c.call(&quota), c.code);
    // No feature check: the set, then the save when it was handled.
    std::vector<uint32_t> expected{qvsim::kSetAttribute};
    if (c.code == QVDEV_SUCCESS) expected.push_back(qvsim::kGetAttribute);
    EXPECT_EQ(numbers(), expected);
    ASSERT_EQ(spxu->sets().size(), 1u);
    const qvsim::SpxuSet set = spxu->sets()[0];
    EXPECT_EQ(set.handle, c.device);
    EXPECT_EQ(set.operation, 2u);
    EXPECT_EQ(set.name, c.name);
    EXPECT_EQ(set.entry_size, 224u);
    ASSERT_EQ(set.entry.size(), 224u);
    // The view wants a mutable pointer, but the test only reads through it.
    qvsim::Bytes entry(const_cast<uint8_t *>(set.entry.data()), set.entry.size());
    EXPECT_EQ(entry.get<uint32_t>(4), c.entry_id);
    // The value needs more than 32 bits, so a quota64 cut short on the way would arrive as
    // 0x23456400.
    EXPECT_EQ(entry.get<uint64_t>(104), 0x123456400u);
    EXPECT_EQ(entry.get<uint64_t>(128), 40u);
  }
  // The two successful cases reached different instances: 0x300 the one on device 0, and the name
  // "first" the one on device 1.
  EXPECT_EQ(spxu->instances(0).at(0).quota, 40u);
  EXPECT_EQ(spxu->instances(1).at(0).quota64, 0x123456400u);
}

// Version 5 is refused here before a request is sent, although a mode set accepts it.
TEST_F(SpxuChanges, QuotaUpdatesRefuseOldRecordsAndMarkAnUnhandledSet) {
  start();
  host.clear_log();
  qvdevUpdateSPxuInstanceQuota_t old{5, 10, 0};
  EXPECT_EQ(qvdevUpdateSPxuInstanceQuotaByHandle(0x101, &old), QVDEV_ERROR_UNSUPPORTED_API_VERSION);
  EXPECT_EQ(qvdevUpdateSPxuInstanceQuotaByInstanceName(1, "first", &old), QVDEV_ERROR_UNSUPPORTED_API_VERSION);
  EXPECT_TRUE(host.log().empty());

  for (int by_name = 0; by_name < 2; ++by_name) {
    SCOPED_TRACE(by_name ? "by name" : "by handle");
    // The driver's call succeeds but its answer is marked as not handled, so this path does not go
    // through the errno table.
    fault(qvsim::kSetAttribute, qvsim::Fault::valid_cleared());
    qvdevUpdateSPxuInstanceQuota_t quota{6, 10, 0};
    // GoogleTest allows one stdout capture at a time, so GetCapturedStdout() must end this one
    // before the next pass begins another.
    testing::internal::CaptureStdout();
    const int code = by_name ? qvdevUpdateSPxuInstanceQuotaByInstanceName(1, "first", &quota)
                             : qvdevUpdateSPxuInstanceQuotaByHandle(0x101, &quota);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "info.SUP=0");
    EXPECT_EQ(code, QVDEV_ERROR_NOT_SUPPORTED);
    // The log has not been cleared since the start of the test, so this covers the refused records
    // and the earlier pass as well.
    EXPECT_TRUE(saves().empty());
  }
  // A version 6 record, so that the refusal below can only come from the null name.
  qvdevUpdateSPxuInstanceQuota_t quota{6, 10, 0};
  EXPECT_EQ(qvdevUpdateSPxuInstanceQuotaByInstanceName(1, nullptr, &quota), QVDEV_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace partition_test
