// The demo host's partitions as a program meets them under sim/run-with-sim.sh: the
// PXU-D30's instances and the PXU-B30's sPXU instance each have one identity and the
// memory of their profile or quota, an instance or profile a program makes is like
// the demo's own from its creation on, and the driver refuses what a driver refuses:
// the sPXU quotas of every card are bound by its memory, and so is what its sPXU
// instances book.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "qvdev.h"
#include "versioned_record.h"

namespace {

using test_records::versioned;

constexpr int kB30 = 0;    // sPXU mode 1, instance "demo-spxu" (half the card)
constexpr int kD30 = 1;    // SR-IOV mode 1, eight slices: "train-0" at 0, "infer-1" at 2 and 3
constexpr int kCards = 4;  // a PXU-B30, a PXU-D30, a PXU-H20 and a PXU-D20, each serving sPXU calls
constexpr uint64_t kGranule = 1024;
constexpr int kOneSlice = 0;
constexpr uint64_t kSliceMiB = 4096;

class DemoPartitions : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS) << "run this test under sim/run-with-sim.sh"; }
  void TearDown() override { EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS); }

  static std::vector<qvdevPxuInstanceInfo_t> piInstances() {
    std::vector<qvdevPxuInstanceInfo_t> infos(8, versioned<qvdevPxuInstanceInfo_t>());
    int count = static_cast<int>(infos.size());
    EXPECT_EQ(qvdevGetAllPxuInstanceInfo(&count, infos.data(), kD30), QVDEV_SUCCESS);
    infos.resize(static_cast<size_t>(count));
    return infos;
  }
  static std::string uuidOf(int handle) {
    qvdevUUID_t uuid = versioned<qvdevUUID_t>();
    EXPECT_EQ(qvdevGetUUID(&uuid, handle), QVDEV_SUCCESS);
    return uuid.uuidString;
  }
  static uint64_t memoryOf(int handle) {
    qvdevMemoryUsage_t memory = versioned<qvdevMemoryUsage_t>();
    EXPECT_EQ(qvdevGetMemoryUsage(&memory, handle), QVDEV_SUCCESS);
    return memory.physicalMemoryTotal;
  }
  static uint32_t vfState(int dev) {
    qvdevCardVfState_t state = versioned<qvdevCardVfState_t>();
    EXPECT_EQ(qvdevGetCardVfState(&state, dev), QVDEV_SUCCESS);
    return state.vfState;
  }
  static std::vector<uint32_t> profileIds(int dev) {
    qvdevSPxuProfileIdInfo_t ids = versioned<qvdevSPxuProfileIdInfo_t>();
    EXPECT_EQ(qvdevGetSPxuProfileIdInfo(&ids, dev), QVDEV_SUCCESS);
    return std::vector<uint32_t>(ids.profile_id, ids.profile_id + std::min(ids.count, 128u));
  }
  static int setSpxuMode(uint32_t mode, int dev) {
    qvdevSPXUMode_t record = versioned<qvdevSPXUMode_t>();
    record.mode = mode;
    return qvdevSetSPXUMode(&record, dev);
  }
  static int setSriovMode(uint32_t mode, int dev) {
    qvdevSRIOVMode_t record = versioned<qvdevSRIOVMode_t>();
    record.mode = mode;
    return qvdevSetSRIOVMode(&record, dev);
  }
  static std::string modesOf(int dev) {
    qvdevSPXUMode_t spxu = versioned<qvdevSPXUMode_t>();
    qvdevSRIOVMode_t sriov = versioned<qvdevSRIOVMode_t>();
    EXPECT_EQ(qvdevGetSPXUMode(&spxu, dev), QVDEV_SUCCESS);
    EXPECT_EQ(qvdevGetSRIOVMode(&sriov, dev), QVDEV_SUCCESS);
    return "sPXU " + std::to_string(spxu.mode) + ", SR-IOV " + std::to_string(sriov.mode);
  }
  // The PXU-D30's PI instances as the demo has them ("train-0" at slice 0, "infer-1" at
  // 2 and 3), made again once the card is back in SR-IOV mode 1: the same ids, names
  // and UUIDs.
  static void remakeDemoPi(const std::vector<qvdevPxuInstanceInfo_t> &demo) {
    struct Placed {
      uint32_t start;
      uint32_t size;
    };
    const Placed kDemoPlaces[] = {{0, 1}, {2, 2}};
    ASSERT_EQ(demo.size(), std::size(kDemoPlaces));
    for (size_t i = 0; i < demo.size(); ++i) {
      qvdevPxuInstancePlacement_t placement = versioned<qvdevPxuInstancePlacement_t>();
      placement.start = kDemoPlaces[i].start;
      placement.size = kDemoPlaces[i].size;
      int handle = -1;
      ASSERT_EQ(qvdevCreatePxuInstanceByProfileIdWithPlacement(&placement, &handle, static_cast<int>(demo[i].profileId),
                                                               kD30, demo[i].instanceName),
                QVDEV_SUCCESS);
      EXPECT_EQ(handle, static_cast<int>(demo[i].instanceId) << 8 | kD30);
    }
    const std::vector<qvdevPxuInstanceInfo_t> again = piInstances();
    ASSERT_EQ(again.size(), demo.size());
    for (size_t i = 0; i < again.size(); ++i) EXPECT_STREQ(again[i].instanceUuid, demo[i].instanceUuid);
    EXPECT_EQ(vfState(kD30), 0x3u);
  }
  static int remaining(int profile) {
    int n = -1;
    EXPECT_EQ(qvdevGetPxuInstanceRemainingCapacity(&n, profile, kD30), QVDEV_SUCCESS);
    return n;
  }
};

TEST_F(DemoPartitions, EachInstanceHasOneIdentityAndItsProfilesMemory) {
  const std::vector<qvdevPxuInstanceInfo_t> listed = piInstances();
  ASSERT_EQ(listed.size(), 2u);
  const uint64_t kMemory[] = {kSliceMiB, 2 * kSliceMiB};  // "1p.4gb" and "2p.8gb"
  for (size_t i = 0; i < listed.size(); ++i) {
    const int handle = static_cast<int>(listed[i].instanceId) << 8 | kD30;
    SCOPED_TRACE(listed[i].instanceName);
    EXPECT_EQ(uuidOf(handle), listed[i].instanceUuid);
    int found = -1;
    ASSERT_EQ(qvdevGetDeviceHandleByUUID(listed[i].instanceUuid, &found), QVDEV_SUCCESS);
    EXPECT_EQ(found, handle);
    EXPECT_EQ(memoryOf(handle), kMemory[i]);
  }
  EXPECT_NE(uuidOf(kD30), listed[0].instanceUuid);
  EXPECT_EQ(memoryOf(kD30), 8 * kSliceMiB);
  EXPECT_EQ(vfState(kD30), 0x3u) << "both instances are virtual functions in SR-IOV mode 1";
  EXPECT_EQ(vfState(kB30), 0u);

  std::vector<qvdevSPxuInstanceInfo_t> shared(4, versioned<qvdevSPxuInstanceInfo_t>());
  int count = static_cast<int>(shared.size());
  ASSERT_EQ(qvdevGetAllSPxuInstanceInfo(&count, shared.data(), kB30), QVDEV_SUCCESS);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(uuidOf(0x100 | kB30), shared[0].instance_uuid);
  int found = -1;
  ASSERT_EQ(qvdevGetDeviceHandleByUUID(shared[0].instance_uuid, &found), QVDEV_SUCCESS);
  EXPECT_EQ(found, 0x100 | kB30);
  EXPECT_EQ(shared[0].quota, 50u);
  EXPECT_EQ(memoryOf(0x100 | kB30), memoryOf(kB30) / 2) << "its quota's share of its card's";
}

// A profile is made with a quota of 1 to 100 % and a quota64 within the card's
// memory, on every card, else refused with nothing made; one made with a quota alone
// gets its share of the memory, as the demo's own do, and so does an instance of it,
// from its creation on.
TEST_F(DemoPartitions, AProfileMadeIsLikeTheDemosOwn) {
  struct Refused {
    uint32_t quota;
    uint64_t quota64;
    int code;
  };
  for (int dev = 0; dev < kCards; ++dev) {
    SCOPED_TRACE("card " + std::to_string(dev));
    const std::vector<uint32_t> ids = profileIds(dev);
    const uint64_t card_bytes = memoryOf(dev) << 20;
    const Refused kRefused[] = {{0, 0, QVDEV_ERROR_INVALID_ARGUMENT},
                                {101, 0, QVDEV_ERROR_INVALID_ARGUMENT},
                                {150, 0, QVDEV_ERROR_INVALID_ARGUMENT},
                                {25, uint64_t{1} << 40, QVDEV_ERROR_INSUFFICIENT_SPACE},
                                {100, card_bytes + 1, QVDEV_ERROR_INSUFFICIENT_SPACE},
                                {25, UINT64_MAX, QVDEV_ERROR_INSUFFICIENT_SPACE}};
    for (const Refused &r : kRefused) {
      SCOPED_TRACE(std::to_string(r.quota) + " % and " + std::to_string(r.quota64));
      qvdevCreateSPxuProfileInfo_t asked = versioned<qvdevCreateSPxuProfileInfo_t>();
      asked.quota = r.quota;
      asked.quota64 = r.quota64;
      int id = -1;
      EXPECT_EQ(qvdevCreateSPxuProfileInfo(&asked, &id, dev), r.code);
      EXPECT_EQ(profileIds(dev), ids);
    }
    qvdevCreateSPxuProfileInfo_t asked = versioned<qvdevCreateSPxuProfileInfo_t>();
    asked.quota = 25;
    int id = -1;
    ASSERT_EQ(qvdevCreateSPxuProfileInfo(&asked, &id, dev), QVDEV_SUCCESS);
    EXPECT_EQ(asked.quota, 25u);
    EXPECT_EQ(asked.quota64, card_bytes / 4) << "the quota's share of the memory";
    EXPECT_EQ(qvdevDestroySPxuProfileInfo(id, dev), QVDEV_SUCCESS);
    EXPECT_EQ(profileIds(dev), ids);
  }

  qvdevSPxuProfileInfo_t quarter = versioned<qvdevSPxuProfileInfo_t>();
  ASSERT_EQ(qvdevGetSPxuProfileInfo(&quarter, 2, kB30), QVDEV_SUCCESS);
  ASSERT_STREQ(quarter.name, "4s");
  qvdevCreateSPxuProfileInfo_t asked = versioned<qvdevCreateSPxuProfileInfo_t>();
  asked.quota = quarter.quota;
  int id = -1;
  ASSERT_EQ(qvdevCreateSPxuProfileInfo(&asked, &id, kB30), QVDEV_SUCCESS);
  EXPECT_EQ(asked.quota64, quarter.quota64) << "the quota's share of the memory, as the demo's \"4s\"";
  int handle = -1;
  ASSERT_EQ(qvdevCreateSPxuInstanceByProfileId(&handle, id, kB30, nullptr), QVDEV_SUCCESS);
  EXPECT_EQ(memoryOf(handle), memoryOf(kB30) / 4) << "its quota's share, at once";
  EXPECT_EQ(qvdevDestroySPxuInstanceByHandle(handle), QVDEV_SUCCESS);
  EXPECT_EQ(qvdevDestroySPxuProfileInfo(id, kB30), QVDEV_SUCCESS);
  EXPECT_EQ(profileIds(kB30), (std::vector<uint32_t>{1, 2})) << "the demo's \"2s\" and \"4s\"";
}

// The quota update of "demo-spxu" (50 % and 8 GiB of the PXU-B30's 16) refuses what a
// creation refuses and what the card has not left, each with
// QVDEV_ERROR_INSUFFICIENT_SPACE and nothing changed; a quota alone gets its share
// of the memory, and the instance answers it at once. An instance that does not fit
// beside it is refused.
TEST_F(DemoPartitions, TheQuotaUpdateKeepsWhatTheCardHas) {
  constexpr int kDemoSpxu = 0x100 | kB30;
  const uint64_t card_bytes = memoryOf(kB30) << 20;
  const auto update = [](uint32_t quota, uint64_t quota64) {
    qvdevUpdateSPxuInstanceQuota_t record = versioned<qvdevUpdateSPxuInstanceQuota_t>();
    record.quota = quota;
    record.quota64 = quota64;
    return qvdevUpdateSPxuInstanceQuotaByInstanceName(kB30, "demo-spxu", &record);
  };
  const auto state = [] {
    qvdevSPxuInstanceInfo_t info = versioned<qvdevSPxuInstanceInfo_t>();
    EXPECT_EQ(qvdevGetSPxuInstanceInfo(&info, kDemoSpxu), QVDEV_SUCCESS);
    return std::to_string(info.quota) + " % " + std::to_string(info.quota64) + " " +
           std::to_string(memoryOf(kDemoSpxu)) + " MiB";
  };
  const std::string before = state();
  EXPECT_EQ(before, "50 % " + std::to_string(card_bytes / 2) + " " + std::to_string(memoryOf(kB30) / 2) + " MiB");
  struct Refused {
    uint32_t quota;
    uint64_t quota64;
  };
  const Refused kRefused[] = {
      {0, 0}, {0, card_bytes / 2}, {101, 0}, {50, uint64_t{1} << 40}, {50, card_bytes + 1}, {50, UINT64_MAX}};
  for (const Refused &r : kRefused) {
    SCOPED_TRACE(std::to_string(r.quota) + " % and " + std::to_string(r.quota64));
    EXPECT_EQ(update(r.quota, r.quota64), QVDEV_ERROR_INSUFFICIENT_SPACE);
    EXPECT_EQ(state(), before);
  }

  ASSERT_EQ(update(1, 0), QVDEV_SUCCESS);
  EXPECT_EQ(state(), "1 % " + std::to_string(card_bytes / 100 / kGranule * kGranule) + " " +
                         std::to_string(memoryOf(kB30) / 100) + " MiB");
  ASSERT_EQ(update(50, card_bytes / 2), QVDEV_SUCCESS);
  EXPECT_EQ(state(), before);

  // Half of the card and its whole memory beside the 8 GiB: the quotas fit, the memory not.
  qvdevCreateSPxuProfileInfo_t whole = versioned<qvdevCreateSPxuProfileInfo_t>();
  whole.quota = 50;
  whole.quota64 = card_bytes;
  int id = -1;
  ASSERT_EQ(qvdevCreateSPxuProfileInfo(&whole, &id, kB30), QVDEV_SUCCESS);
  int handle = -1;
  EXPECT_EQ(qvdevCreateSPxuInstanceByProfileId(&handle, id, kB30, nullptr), QVDEV_ERROR_INSUFFICIENT_SPACE);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(qvdevDestroySPxuProfileInfo(id, kB30), QVDEV_SUCCESS);
  EXPECT_EQ(state(), before);
}

TEST_F(DemoPartitions, AnInstanceMadeIsLikeTheDemosOwnUntilItIsDestroyed) {
  const std::vector<qvdevPxuInstanceInfo_t> before = piInstances();
  const int free_before = remaining(kOneSlice);
  EXPECT_EQ(free_before, 5) << "slices 1 and 4 to 7";
  int handle = -1;
  ASSERT_EQ(qvdevCreatePxuInstanceByProfileId(&handle, kOneSlice, kD30, nullptr), QVDEV_SUCCESS);
  EXPECT_EQ(handle, 0x300 | kD30);
  EXPECT_EQ(memoryOf(handle), kSliceMiB) << "its profile's, at once";
  const std::vector<qvdevPxuInstanceInfo_t> listed = piInstances();
  ASSERT_EQ(listed.size(), 3u);
  const qvdevPxuInstanceInfo_t &made = listed[2];
  EXPECT_STREQ(made.instanceName, "pi-3");
  EXPECT_STREQ(made.secondText, "slices 1") << "the first free slice";
  EXPECT_STREQ(made.firstText, before[0].firstText);
  EXPECT_STREQ(made.profileName, before[0].profileName);
  EXPECT_EQ(std::string(made.instanceUuid).substr(0, 32), std::string(before[0].instanceUuid).substr(0, 32));
  EXPECT_NE(std::string(made.instanceUuid), before[0].instanceUuid);
  EXPECT_EQ(uuidOf(handle), made.instanceUuid);
  EXPECT_EQ(remaining(kOneSlice), free_before - 1);
  EXPECT_EQ(vfState(kD30), 0x7u);

  ASSERT_EQ(qvdevDestroyPxuInstanceByHandle(handle), QVDEV_SUCCESS);
  const std::vector<qvdevPxuInstanceInfo_t> after = piInstances();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_STREQ(after[i].instanceUuid, before[i].instanceUuid);
  EXPECT_EQ(remaining(kOneSlice), free_before);
}

TEST_F(DemoPartitions, TheDriverRefusesWhatADriverRefuses) {
  struct Refusal {
    const char *what;
    int (*call)();
    int code;
  };
  const Refusal kRefusals[] = {
      {"profile 99",
       [] {
         int h = -1;
         return qvdevCreatePxuInstanceByProfileId(&h, 99, kD30, nullptr);
       },
       QVDEV_ERROR_NOT_FOUND},
      {"a name in use",
       [] {
         int h = -1;
         return qvdevCreatePxuInstanceByProfileId(&h, kOneSlice, kD30, "train-0");
       },
       QVDEV_ERROR_DUPLICATE},
      {"6p with no room",
       [] {
         int h = -1;
         return qvdevCreatePxuInstanceByProfileName(&h, "6p.24gb", kD30, nullptr);
       },
       QVDEV_ERROR_INSUFFICIENT_SPACE},
      {"8p with no room",
       [] {
         int h = -1;
         return qvdevCreatePxuInstanceByProfileName(&h, "8p.32gb", kD30, nullptr);
       },
       QVDEV_ERROR_INSUFFICIENT_SPACE},
      {"a placement an instance holds",
       [] {
         qvdevPxuInstancePlacement_t placement = versioned<qvdevPxuInstancePlacement_t>();
         placement.start = 2;
         placement.size = 1;
         int h = -1;
         return qvdevCreatePxuInstanceByProfileIdWithPlacement(&placement, &h, kOneSlice, kD30, nullptr);
       },
       QVDEV_ERROR_INSUFFICIENT_SPACE},
      {"PI on the PXU-B30 in SR-IOV mode 0",
       [] {
         int h = -1;
         return qvdevCreatePxuInstanceByProfileId(&h, kOneSlice, kB30, nullptr);
       },
       QVDEV_ERROR_NOT_SUPPORTED},
      {"sPXU on the PXU-D30, not in sPXU mode",
       [] {
         int h = -1;
         return qvdevCreateSPxuInstanceByProfileId(&h, 1, kD30, nullptr);
       },
       QVDEV_ERROR_NOT_SUPPORTED},
      {"a PI destroy of the sPXU instance", [] { return qvdevDestroyPxuInstanceByHandle(0x100 | kB30); },
       QVDEV_ERROR_NOT_FOUND},
      // Each card is partitioned one way at a time.
      {"sPXU mode 1 on the PXU-D30 beside its PI instances", [] { return setSpxuMode(1, kD30); }, QVDEV_ERROR_IN_USE},
      {"sPXU mode 0 on the PXU-B30 beside its sPXU instance", [] { return setSpxuMode(0, kB30); }, QVDEV_ERROR_IN_USE},
      {"SR-IOV mode 1 on the PXU-B30 beside its sPXU instance", [] { return setSriovMode(1, kB30); },
       QVDEV_ERROR_IN_USE},
  };
  const std::vector<qvdevPxuInstanceInfo_t> before = piInstances();
  const std::string modes = modesOf(kB30) + "; " + modesOf(kD30);
  for (const Refusal &r : kRefusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(), r.code);
    EXPECT_EQ(piInstances().size(), before.size());
    EXPECT_EQ(modesOf(kB30) + "; " + modesOf(kD30), modes);
  }
  EXPECT_EQ(modes, "sPXU 1, SR-IOV 0; sPXU 0, SR-IOV 1");
  qvdevSPxuInstanceInfo_t shared = versioned<qvdevSPxuInstanceInfo_t>();
  ASSERT_EQ(qvdevGetSPxuInstanceInfo(&shared, 0x100 | kB30), QVDEV_SUCCESS);
  EXPECT_STREQ(shared.instance_name, "demo-spxu");
  qvdevCardSN_t sn = versioned<qvdevCardSN_t>();
  EXPECT_EQ(qvdevGetCardSN(&sn, 0x100 | kB30), QVDEV_SUCCESS) << "the sPXU instance stays in discovery";

  // The sPXU quotas of the PXU-B30 add up to the card at most: half of it is given
  // out, another half fits, a quarter more does not.
  int half = -1, quarter = -1;
  ASSERT_EQ(qvdevCreateSPxuInstanceByProfileName(&half, "2s", kB30, nullptr), QVDEV_SUCCESS);
  EXPECT_EQ(qvdevCreateSPxuInstanceByProfileName(&quarter, "4s", kB30, nullptr), QVDEV_ERROR_INSUFFICIENT_SPACE);
  EXPECT_EQ(half, 0x200 | kB30);
  EXPECT_EQ(quarter, -1);
  EXPECT_EQ(qvdevDestroySPxuInstanceByHandle(half), QVDEV_SUCCESS);
}

// The PXU-D30 turned from PI to sPXU books each instance's quota64 or its quota's
// share, whichever is more: beside a tenth with half the memory (16 GiB), nine tenths
// with 1,024 bytes would book 28.8 GiB more, and are refused with nothing changed,
// though the quotas add up to 100 % and the quota64s to half the card; half the card
// with 1,024 bytes fills it. The card is then partitioned as the demo has it again.
TEST_F(DemoPartitions, TheD30TurnedToSpxuBooksNoMoreThanItsMemory) {
  const std::vector<qvdevPxuInstanceInfo_t> demo = piInstances();
  ASSERT_EQ(demo.size(), 2u);
  ASSERT_EQ(setSriovMode(0, kD30), QVDEV_SUCCESS);
  ASSERT_EQ(setSpxuMode(1, kD30), QVDEV_SUCCESS);
  const uint64_t card_mib = memoryOf(kD30);
  ASSERT_EQ(card_mib, 32768u);
  const auto profile = [](uint32_t quota, uint64_t quota64) {
    qvdevCreateSPxuProfileInfo_t asked = versioned<qvdevCreateSPxuProfileInfo_t>();
    asked.quota = quota;
    asked.quota64 = quota64;
    int id = -1;
    EXPECT_EQ(qvdevCreateSPxuProfileInfo(&asked, &id, kD30), QVDEV_SUCCESS);
    return id;
  };
  const int tenth = profile(10, (card_mib << 20) / 2);
  const int nine_tenths = profile(90, kGranule);
  const int half = profile(50, kGranule);
  int first = -1;
  ASSERT_EQ(qvdevCreateSPxuInstanceByProfileId(&first, tenth, kD30, nullptr), QVDEV_SUCCESS);
  EXPECT_EQ(memoryOf(first), card_mib / 2) << "its quota64";
  int second = -1;
  EXPECT_EQ(qvdevCreateSPxuInstanceByProfileId(&second, nine_tenths, kD30, nullptr), QVDEV_ERROR_INSUFFICIENT_SPACE);
  EXPECT_EQ(second, -1);
  std::vector<qvdevSPxuInstanceInfo_t> shared(4, versioned<qvdevSPxuInstanceInfo_t>());
  int count = static_cast<int>(shared.size());
  ASSERT_EQ(qvdevGetAllSPxuInstanceInfo(&count, shared.data(), kD30), QVDEV_SUCCESS);
  EXPECT_EQ(count, 1) << "the refusal changed nothing";
  EXPECT_EQ(memoryOf(first), card_mib / 2);

  ASSERT_EQ(qvdevCreateSPxuInstanceByProfileId(&second, half, kD30, nullptr), QVDEV_SUCCESS);
  EXPECT_EQ(memoryOf(first) + memoryOf(second), card_mib) << "its quota's share fills the card";
  qvdevUpdateSPxuInstanceQuota_t more = versioned<qvdevUpdateSPxuInstanceQuota_t>();
  more.quota = 51;
  more.quota64 = kGranule;
  EXPECT_EQ(qvdevUpdateSPxuInstanceQuotaByHandle(second, &more), QVDEV_ERROR_INSUFFICIENT_SPACE);
  EXPECT_EQ(memoryOf(first) + memoryOf(second), card_mib);

  for (int handle : {first, second}) EXPECT_EQ(qvdevDestroySPxuInstanceByHandle(handle), QVDEV_SUCCESS);
  for (int id : {tenth, nine_tenths, half}) EXPECT_EQ(qvdevDestroySPxuProfileInfo(id, kD30), QVDEV_SUCCESS);
  ASSERT_EQ(setSpxuMode(0, kD30), QVDEV_SUCCESS);
  ASSERT_EQ(setSriovMode(1, kD30), QVDEV_SUCCESS);
  remakeDemoPi(demo);
}

// The PXU-D30 turned from PI to sPXU: the SR-IOV take-down of "train-0" and "infer-1",
// then sPXU instances of a tenth of the card that book a quarter of its memory. Those
// under the ids taken down answer as new instances do, not as the instances that had
// the ids, and each answers the memory it books: four fill the card, and a fifth is
// refused. The card is then partitioned as the demo has it again. Last here, with the
// one before: the demo's instances made again answer as new ones do.
TEST_F(DemoPartitions, TheD30TurnedToSpxuAnswersForItsNewInstances) {
  const std::vector<qvdevPxuInstanceInfo_t> demo = piInstances();
  ASSERT_EQ(demo.size(), 2u);
  ASSERT_EQ(setSriovMode(0, kD30), QVDEV_SUCCESS);
  ASSERT_EQ(setSpxuMode(1, kD30), QVDEV_SUCCESS);
  const uint64_t card_mib = memoryOf(kD30);
  qvdevCreateSPxuProfileInfo_t asked = versioned<qvdevCreateSPxuProfileInfo_t>();
  asked.quota = 10;
  asked.quota64 = (card_mib << 20) / 4;
  int profile = -1;
  ASSERT_EQ(qvdevCreateSPxuProfileInfo(&asked, &profile, kD30), QVDEV_SUCCESS);
  std::vector<int> made;
  uint64_t total = 0;
  for (int n = 0; n < 4; ++n) {
    int handle = -1;
    ASSERT_EQ(qvdevCreateSPxuInstanceByProfileId(&handle, profile, kD30, nullptr), QVDEV_SUCCESS) << n;
    made.push_back(handle);
    EXPECT_EQ(memoryOf(handle), card_mib / 4) << "its quota64, not the tenth of its quota";
    total += memoryOf(handle);
  }
  EXPECT_EQ(made[0], 0x100 | kD30) << "the id of \"train-0\"";
  EXPECT_EQ(made[1], 0x200 | kD30) << "the id of \"infer-1\"";
  EXPECT_EQ(total, card_mib) << "nothing of the card is left";
  int refused = -1;
  EXPECT_EQ(qvdevCreateSPxuInstanceByProfileId(&refused, profile, kD30, nullptr), QVDEV_ERROR_INSUFFICIENT_SPACE);
  EXPECT_EQ(modesOf(kD30), "sPXU 1, SR-IOV 0");
  for (int handle : made) {
    SCOPED_TRACE(handle);
    qvdevSRIOVMode_t sriov = versioned<qvdevSRIOVMode_t>();
    ASSERT_EQ(qvdevGetSRIOVMode(&sriov, handle), QVDEV_SUCCESS);
    EXPECT_EQ(sriov.mode, 0u) << "as its card, and as a new instance";
  }

  for (int handle : made) EXPECT_EQ(qvdevDestroySPxuInstanceByHandle(handle), QVDEV_SUCCESS);
  EXPECT_EQ(qvdevDestroySPxuProfileInfo(profile, kD30), QVDEV_SUCCESS);
  ASSERT_EQ(setSpxuMode(0, kD30), QVDEV_SUCCESS);
  ASSERT_EQ(setSriovMode(1, kD30), QVDEV_SUCCESS);
  remakeDemoPi(demo);
}

}  // namespace
