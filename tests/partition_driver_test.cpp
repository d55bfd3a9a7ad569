// The simulated driver's partitioning as a program meets it through the library: it
// refuses what a driver refuses, each refusal with the code the library makes of its
// errno and with nothing listed changed; what it makes and destroys leaves the lists
// as they were; and every instance has one identity, the same UUID in its lists,
// its own card-info reply and the handle look-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dispatch_fixture.h"
#include "model_events.h"
#include "model_memory.h"
#include "model_partition.h"
#include "model_pim.h"
#include "model_power.h"
#include "model_setters.h"
#include "model_spxu.h"
#include "model_utilisation.h"
#include "model_vm.h"
#include "model_xid.h"
#include "qvdev.h"
#include "spxu_fixture.h"

namespace partition_test {
using namespace test_support;
namespace {

// Drives the simulated driver's two ways of partitioning, PI and sPXU instances, through the
// library's calls and checks codes, lists, memory, ids and UUIDs. Each fixture sets up cards,
// modes and profiles in the host's model layers, calls start(), and then makes its sPXU instances
// through the library. The refusal tests take a snapshot of the state, run a table of calls and
// compare the snapshot after each. The tables also record which refusal each row provokes, and one
// test holds that record against the driver's own refusal table. Looking up a handle of no
// instance serves throughout as the way to make the library rediscover.
constexpr uint32_t kVersion = 6;
constexpr int kSpxuCard = 0;   // sPXU mode 1: profiles "half" and "quarter", 75 % given out
constexpr int kPiCard = 1;     // SR-IOV mode 1: eight slices, instances 1 and 2
constexpr int kPlainCard = 2;  // partitioned in no mode

constexpr uint64_t kSpxuMemory = 16 * kGiB;  // what kSpxuCard shares out: a PXU-B30's

// These PI profile numbers are also indexes into kSlices, so kProfileSix is 4 and kSlices[4] is 6.
// SetUp gives each profile the same value as index and id; reordering kSlices means changing these
// numbers and the names in SetUp with it.
constexpr int kProfileOne = 0;    // "1p", one slice
constexpr int kProfileTwo = 1;    // "2p", two slices
constexpr int kProfileSix = 4;    // "6p"
constexpr int kProfileEight = 5;  // "8p"
constexpr uint32_t kSlices[] = {1, 2, 3, 4, 6, 8};
constexpr int kHalf = 1;
constexpr int kQuarter = 2;
// A profile of quota 0 adds nothing to the 75 % already given out on kSpxuCard. Tests use it where
// a creation must not fail, or must fail for another reason, such as a name in use or no id left.
constexpr int kNoQuota = 3;

std::string uuidBytes(uint8_t kind, uint8_t card) {
  // The length is passed because the literal holds zero bytes; without it the string would end at
  // the first of them. The kind and card bytes written below make the UUIDs of the three cards
  // differ.
  std::string bytes("\x5a\x11\x00\x30\x00\x00\x40\x00\x80\x00\x00\x00\x20\x24\x00\x00", 16);
  bytes[2] = static_cast<char>(kind);
  bytes[5] = static_cast<char>(card);
  bytes[15] = static_cast<char>(card);
  return bytes;
}

// What a program can list of the partitions of the three cards.
struct Listing {
  std::vector<std::string> pi;    // per PI instance: id, profile, UUID, name, texts
  std::vector<std::string> spxu;  // per sPXU instance: id, profile, UUID, name, quota
  std::vector<int> capacities;    // per PI profile: remaining, maximum, placements
  std::vector<int> handles;       // the instance handles of the device map
  // Per sPXU profile: id, name, both quotas.
  std::vector<std::string> spxu_profiles;
  // Defaulted, so a field added to Listing takes part in the before-and-after comparisons without
  // further work. PrintTo has to be extended by hand.
  bool operator==(const Listing &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a Listing when a
// comparison fails. The capacities are written before the handles because std::hex stays in force
// on the stream once set.
void PrintTo(const Listing &l, std::ostream *out) {
  for (const auto *list : {&l.pi, &l.spxu, &l.spxu_profiles}) {
    for (const std::string &line : *list) *out << line << "; ";
  }
  for (int n : l.capacities) *out << n << ' ';
  for (int h : l.handles) *out << std::hex << h << ' ';
}

// Three cards, one per situation: kSpxuCard shares by quota, kPiCard is cut into slices,
// kPlainCard is in neither mode. The tests rely on the ids that SetUp's order of creation gives: 1
// and 2 on kPiCard for "train-0" and "infer-1", and 1 and 2 on kSpxuCard for "web" and "batch".
class PartitionDriver : public LibraryTest {
 protected:
  void SetUp() override {
    cards.add(qvsim::Card::type(20).model_name("PXU-B30").uuid(uuidBytes(0x0b, 1)));
    cards.add(qvsim::Card::type(26).model_name("PXU-D30").uuid(uuidBytes(0x0d, 2)));
    cards.add(qvsim::Card::type(23).model_name("PXU-H20").uuid(uuidBytes(0x12, 3)));
    qvsim::SpxuModel &spxu = host.layer<qvsim::SpxuModel>();
    spxu.mode(kSpxuCard, 1);
    spxu.profile(kSpxuCard, {.id = kHalf, .name = "half", .quota = 50});
    spxu.profile(kSpxuCard, {.id = kQuarter, .name = "quarter", .quota = 25});
    spxu.profile(kSpxuCard, {.id = kNoQuota, .name = "none", .quota = 0});
    qvsim::PartitionModel &pi = partitions();
    pi.sriov_mode(kPiCard, 1);
    const char *kNames[] = {"1p", "2p", "3p", "4p", "6p", "8p"};
    for (uint32_t index = 0; index < 6; ++index) {
      const uint32_t slices = kSlices[index];
      // The second value is the profile's memory in MiB: 4096 per slice, so "2p" has 8192 and "8p"
      // 32768, which is the 32 GiB set for this card below.
      pi.profile(kPiCard, index,
                 {.id = index,
                  .values = {slices, slices * 4096, slices * 2, slices, 0},
                  .name = kNames[index],
                  .size = slices});
    }
    // The card's first instances, made by the driver as it makes any.
    ASSERT_EQ(pi.create(kPiCard, kProfileOne, std::pair{0u, 1u}, "train-0").error, 0);
    // A placement is a pair of first slice and size, so this instance holds slices 2 and 3. Beside
    // "train-0" on slice 0 that leaves slice 1 and slices 4 to 7 free: five slices, but not in one
    // run.
    ASSERT_EQ(pi.create(kPiCard, kProfileTwo, std::pair{2u, 2u}, "infer-1").error, 0);
    // The amount is in KiB: 32 << 20 KiB is 32 GiB, eight slices of 4096 MiB.
    host.layer<qvsim::MemoryModel>().set(kPiCard, {.phy_total = 32 << 20});
    start();
    int handle = -1;
    // The sPXU instances are made after start(), since they go through the library. "web" books 50
    // % and "batch" 25 %, so a quarter of the quotas is left for the tests.
    ASSERT_EQ(qvdevCreateSPxuInstanceByProfileId(&handle, kHalf, kSpxuCard, "web"), QVDEV_SUCCESS);
    ASSERT_EQ(qvdevCreateSPxuInstanceByProfileId(&handle, kQuarter, kSpxuCard, "batch"), QVDEV_SUCCESS);
  }

  qvsim::PartitionModel &partitions() { return host.layer<qvsim::PartitionModel>(); }

  // Every instance a list call gives, in a room of 80; none when it fails.
  template <typename Info>
  static std::vector<Info> listAll(int (*list)(int *, Info *, int), int dev) {
    std::vector<Info> infos(80);
    // The first record alone carries the version for the whole array. The count goes in as the
    // room, 80, and comes back as the number of instances; on a failure the vector is emptied, so
    // callers can loop over the answer without looking at a code.
    infos[0].version = kVersion;
    int count = static_cast<int>(infos.size());
    const int code = list(&count, infos.data(), dev);
    infos.resize(code == QVDEV_SUCCESS ? static_cast<size_t>(count) : 0);
    return infos;
  }
  static std::vector<qvdevPxuInstanceInfo_t> piInstances(int dev) { return listAll(qvdevGetAllPxuInstanceInfo, dev); }
  static std::vector<qvdevSPxuInstanceInfo_t> spxuInstances(int dev) {
    return listAll(qvdevGetAllSPxuInstanceInfo, dev);
  }

  // Taken after a rediscovery, which a handle of no instance makes.
  static Listing listing() {
    // Id 0x7F exists on no card here, so the library has to look for instances again before it can
    // refuse the handle. Without this step the instance handles read below could be those of an
    // older map.
    qvdevCardSN_t sn{};
    sn.version = kVersion;
    EXPECT_EQ(qvdevGetCardSN(&sn, 0x7F00 | kPlainCard), QVDEV_ERROR_INVALID_DEVICE_ID);
    Listing l;
    for (int dev : {kSpxuCard, kPiCard, kPlainCard}) {
      for (const qvdevPxuInstanceInfo_t &i : piInstances(dev)) {
        l.pi.push_back(std::to_string(dev) + "/" + std::to_string(i.instanceId) + " profile " +
                       std::to_string(i.profileId) + " " + i.instanceUuid + " " + i.instanceName + " " + i.firstText +
                       " " + i.secondText);
      }
      for (const qvdevSPxuInstanceInfo_t &i : spxuInstances(dev)) {
        l.spxu.push_back(std::to_string(dev) + "/" + std::to_string(i.instance_id) + " profile " +
                         std::to_string(i.profile_id) + " " + i.instance_uuid + " " + i.instance_name + " " +
                         std::to_string(i.quota));
      }
      qvdevSPxuProfileIdInfo_t ids{};
      ids.version = kVersion;
      // A card that refuses this query simply adds no profile lines. The refusal test expects
      // three lines in all, the three profiles of kSpxuCard.
      if (qvdevGetSPxuProfileIdInfo(&ids, dev) == QVDEV_SUCCESS) {
        // The bound of 128 keeps the reads within a fixed range even if the count answered were
        // larger.
        for (uint32_t i = 0; i < std::min(ids.count, 128u); ++i) {
          qvdevSPxuProfileInfo_t p{};
          p.version = kVersion;
          EXPECT_EQ(qvdevGetSPxuProfileInfo(&p, static_cast<int>(ids.profile_id[i]), dev), QVDEV_SUCCESS);
          l.spxu_profiles.push_back(std::to_string(dev) + "/" + std::to_string(p.profile_id) + " " + p.name + " " +
                                    std::to_string(p.quota) + " " + std::to_string(p.quota64));
        }
      }
      std::vector<int> handles;
      if (qvdevInternalGetInstanceHandle(&handles, dev) == QVDEV_SUCCESS) {
        l.handles.insert(l.handles.end(), handles.begin(), handles.end());
      }
    }
    for (int profile = 0; profile < 6; ++profile) {
      // The codes of the three calls are not looked at. The variables start from fixed values, so
      // what goes into the list does not depend on leftovers, and two listings of the same state
      // compare equal.
      int remaining = -1, most = -1, count = 8;
      qvdevPxuInstancePlacement_t placements[8] = {};
      placements[0].version = kVersion;
      qvdevGetPxuInstanceRemainingCapacity(&remaining, profile, kPiCard);
      qvdevGetMaxPxuInstanceCount(&most, profile, kPiCard);
      qvdevGetPxuInstancePossiblePlacements(&count, placements, profile, kPiCard);
      l.capacities.insert(l.capacities.end(), {remaining, most, count});
      // The starts of the placements are kept next to their number, so a change that moves a
      // possible placement shows even when the count stays the same.
      for (int i = 0; i < std::min(count, 8); ++i) l.capacities.push_back(static_cast<int>(placements[i].start));
    }
    return l;
  }
};

// ---- What the driver refuses -------------------------------------------------------------

struct RefusalCase {
  const char *what;
  // The refusal and the kind are not checked against the call, which shows nothing but its code.
  // They record what the row is meant to provoke, and the test uses them to see that no entry of
  // the driver's refusal table goes untried.
  qvsim::Refusal refusal;
  qvsim::Partitioning kind;
  std::function<int()> call;
  int code;
};

// The handle starts at -5, and a failing call must leave it so: if it was written, -1 is returned
// in place of the code. Comparing the result with a row's code therefore checks both at once. The
// condition of the ternary is the whole "or" expression.
int createPi(int profile, int dev, const char *name = nullptr) {
  int handle = -5;
  const int code = qvdevCreatePxuInstanceByProfileId(&handle, profile, dev, name);
  return code == QVDEV_SUCCESS || handle == -5 ? code : -1;
}

// Asks for an exact place, with start and size passed as given, so a row can name a size that does
// not belong to the profile. The handle is guarded as in createPi.
int createPiAt(int profile, uint32_t start, uint32_t size) {
  qvdevPxuInstancePlacement_t placement{kVersion, start, size};
  int handle = -5;
  const int code = qvdevCreatePxuInstanceByProfileIdWithPlacement(&placement, &handle, profile, kPiCard, nullptr);
  return code == QVDEV_SUCCESS || handle == -5 ? code : -1;
}

int createSpxu(int profile, int dev, const char *name = nullptr) {
  int handle = -5;
  const int code = qvdevCreateSPxuInstanceByProfileId(&handle, profile, dev, name);
  return code == QVDEV_SUCCESS || handle == -5 ? code : -1;
}

// The record is also where the library answers the quotas it settled on; this helper drops them,
// so tests that need them call the library themselves. A failure that writes the id turns into -1,
// as in createPi.
int createProfile(uint32_t quota, uint64_t quota64, int dev = kSpxuCard) {
  qvdevCreateSPxuProfileInfo_t profile{kVersion, quota, quota64};
  int id = -5;
  const int code = qvdevCreateSPxuProfileInfo(&profile, &id, dev);
  return code == QVDEV_SUCCESS || id == -5 ? code : -1;
}

// A quota64 of 0, the default, asks for the quota's plain share of the memory. The record is a
// local one, so the values settled on are not seen by the caller.
int updateQuota(const char *name, uint32_t quota, uint64_t quota64 = 0, int dev = kSpxuCard) {
  qvdevUpdateSPxuInstanceQuota_t record{kVersion, quota, quota64};
  return qvdevUpdateSPxuInstanceQuotaByInstanceName(dev, name, &record);
}

using qvsim::Partitioning;
using qvsim::Refusal;

// The rows run one after another on the state SetUp leaves, and none may change it. A third half
// would bring the quotas to 50 + 25 + 50 = 125 %, and "web" at 80 beside "batch" at 25 makes 105
// %. Six slices do not fit because five are free. Slices 5-6 and 4-5 are free, so those two
// placement rows fail for their start and size and not for an instance in the way. The row for a
// name in use takes the profile without quota, so the quota cannot be what is refused.
const RefusalCase kRefusalCases[] = {
    {"PI on a card in SR-IOV mode 0 with sPXU profiles", Refusal::not_partitioned, Partitioning::pi,
     [] { return createPi(kProfileOne, kSpxuCard); }, QVDEV_ERROR_NOT_SUPPORTED},
    {"PI on a card partitioned in no mode", Refusal::not_partitioned, Partitioning::pi,
     [] { return createPi(kProfileOne, kPlainCard); }, QVDEV_ERROR_NOT_SUPPORTED},
    {"PI from profile 99", Refusal::unknown_profile, Partitioning::pi, [] { return createPi(99, kPiCard); },
     QVDEV_ERROR_NOT_FOUND},
    {"PI from a profile name no profile has", Refusal::unknown_profile, Partitioning::pi,
     [] {
       // Called directly because createPi takes a profile number. No profile is called "5p": the
       // names go from "4p" to "6p".
       int handle = -5;
       return qvdevCreatePxuInstanceByProfileName(&handle, "5p", kPiCard, nullptr);
     },
     QVDEV_ERROR_NOT_FOUND},
    {"PI under the name of the card's first instance", Refusal::name_in_use, Partitioning::pi,
     [] { return createPi(kProfileOne, kPiCard, "train-0"); }, QVDEV_ERROR_DUPLICATE},
    {"PI at a placement an instance holds", Refusal::no_room_at_placement, Partitioning::pi,
     [] { return createPiAt(kProfileOne, 0, 1); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"PI over the slice of another profile's instance", Refusal::no_room_at_placement, Partitioning::pi,
     [] { return createPiAt(kProfileTwo, 0, 2); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"PI at a start no placement of the profile has", Refusal::no_room_at_placement, Partitioning::pi,
     [] { return createPiAt(kProfileTwo, 5, 2); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"PI at a placement of another profile's size", Refusal::no_room_at_placement, Partitioning::pi,
     [] { return createPiAt(kProfileOne, 4, 2); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"PI of six slices", Refusal::no_capacity, Partitioning::pi, [] { return createPi(kProfileSix, kPiCard); },
     QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"PI of eight slices", Refusal::no_capacity, Partitioning::pi, [] { return createPi(kProfileEight, kPiCard); },
     QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"PI destroy of the sPXU instance", Refusal::not_an_instance, Partitioning::pi,
     [] { return qvdevDestroyPxuInstanceByHandle(0x100 | kSpxuCard); }, QVDEV_ERROR_NOT_FOUND},
    {"PI destroy of an id no instance has", Refusal::not_an_instance, Partitioning::pi,
     [] { return qvdevDestroyPxuInstanceByHandle(0x700 | kPiCard); }, QVDEV_ERROR_NOT_FOUND},
    {"PI destroy by the sPXU instance's name", Refusal::not_an_instance, Partitioning::pi,
     [] { return qvdevDestroyPxuInstanceByInstanceName(kSpxuCard, "web"); }, QVDEV_ERROR_NOT_FOUND},
    {"sPXU on a card not in sPXU mode", Refusal::not_partitioned, Partitioning::spxu,
     [] { return createSpxu(kHalf, kPiCard); }, QVDEV_ERROR_NOT_SUPPORTED},
    {"sPXU from profile 9", Refusal::unknown_profile, Partitioning::spxu, [] { return createSpxu(9, kSpxuCard); },
     QVDEV_ERROR_NOT_FOUND},
    {"sPXU under a name in use", Refusal::name_in_use, Partitioning::spxu,
     [] { return createSpxu(kNoQuota, kSpxuCard, "batch"); }, QVDEV_ERROR_DUPLICATE},
    {"sPXU quotas to 125 %", Refusal::quota_above_card, Partitioning::spxu, [] { return createSpxu(kHalf, kSpxuCard); },
     QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"sPXU quota update to 105 %", Refusal::quota_above_card, Partitioning::spxu, [] { return updateQuota("web", 80); },
     QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"sPXU destroy of a PI instance", Refusal::not_an_instance, Partitioning::spxu,
     [] { return qvdevDestroySPxuInstanceByHandle(0x100 | kPiCard); }, QVDEV_ERROR_NOT_FOUND},
    {"sPXU destroy by a PI instance's name", Refusal::not_an_instance, Partitioning::spxu,
     [] { return qvdevDestroySPxuInstanceByInstanceName(kPiCard, "train-0"); }, QVDEV_ERROR_NOT_FOUND},
    {"sPXU quota update of no instance", Refusal::not_an_instance, Partitioning::spxu,
     [] { return updateQuota("nobody", 1); }, QVDEV_ERROR_NOT_FOUND},
    {"sPXU profile of 0 %", Refusal::quota_out_of_range, Partitioning::spxu, [] { return createProfile(0, 4096); },
     QVDEV_ERROR_INVALID_ARGUMENT},
    {"sPXU profile of 101 %", Refusal::quota_out_of_range, Partitioning::spxu, [] { return createProfile(101, 0); },
     QVDEV_ERROR_INVALID_ARGUMENT},
    {"sPXU profile of 150 %", Refusal::quota_out_of_range, Partitioning::spxu, [] { return createProfile(150, 0); },
     QVDEV_ERROR_INVALID_ARGUMENT},
    {"sPXU profile of 2^32 - 1 %", Refusal::quota_out_of_range, Partitioning::spxu,
     [] { return createProfile(0xFFFFFFFF, 1); }, QVDEV_ERROR_INVALID_ARGUMENT},
    {"sPXU profile of 1 TiB on a 16 GiB card", Refusal::quota64_above_memory, Partitioning::spxu,
     [] { return createProfile(25, uint64_t{1} << 40); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"sPXU profile of a byte more than the card's memory", Refusal::quota64_above_memory, Partitioning::spxu,
     [] { return createProfile(100, kSpxuMemory + 1); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
};

// ---- sPXU quotas on each card type of the demo -----------------------------------------------

constexpr int kSpxuHalf = 1;     // 50 % and half the memory, as the demo's "2s"
constexpr int kSpxuQuarter = 2;  // 25 % and a quarter of the memory
// Beside "demo" and "side" this profile separates the two limits: the quotas would come to exactly
// 50 + 25 + 25 = 100 %, but the memory to one and three quarters of the card, so the memory alone
// is the reason for a refusal.
constexpr int kSpxuAll = 3;      // 25 % and the whole memory

// A card of each of the demo's types in sPXU mode 1, its memory left to its type,
// with the instance "demo" of the half (as the demo's 8 GiB instance on its 16 GiB
// PXU-B30) and the instance "side" of the quarter: 75 % and three quarters of the
// memory given out.
class SpxuQuotas : public LibraryTest {
 protected:
  void SetUp() override {
    qvsim::SpxuModel &spxu = host.layer<qvsim::SpxuModel>();
    for (int dev = 0; dev < 4; ++dev) {
      const CardType &t = kCardTypes[dev];
      cards.add(qvsim::Card::type(t.type).model_name(t.model));
      // The layer takes KiB, hence the shift of the byte count by 10. It is set before start() and
      // before any instance, as quota shares are worked out from it.
      host.layer<qvsim::MemoryModel>().set(static_cast<uint16_t>(dev), {.phy_total = t.memory >> 10});
      spxu.mode(static_cast<uint16_t>(dev), 1);
      spxu.profile(dev, {.id = kSpxuHalf, .name = "half", .quota = 50, .quota64 = t.memory / 2});
      spxu.profile(dev, {.id = kSpxuQuarter, .name = "quarter", .quota = 25, .quota64 = t.memory / 4});
      spxu.profile(dev, {.id = kSpxuAll, .name = "all", .quota = 25, .quota64 = t.memory});
    }
    start();
    for (int dev = 0; dev < 4; ++dev) {
      int handle = -5;
      // "demo" is made first on each card and gets id 1, which
      // AQuotaAloneGetsItsShareOfTheCardsMemory relies on when it asks for handle 0x100 | dev.
      ASSERT_EQ(qvdevCreateSPxuInstanceByProfileId(&handle, kSpxuHalf, dev, "demo"), QVDEV_SUCCESS);
      ASSERT_EQ(qvdevCreateSPxuInstanceByProfileId(&handle, kSpxuQuarter, dev, "side"), QVDEV_SUCCESS);
    }
  }

  // Per card: each profile's id and quotas, each instance's id, quotas and memory.
  static std::vector<std::string> listing() {
    // Returns one line per profile and per instance, so a failed comparison shows readable text.
    // Going through the library, it sees what a program would see.
    std::vector<std::string> lines;
    for (int dev = 0; dev < 4; ++dev) {
      qvdevSPxuProfileIdInfo_t ids{};
      ids.version = kVersion;
      EXPECT_EQ(qvdevGetSPxuProfileIdInfo(&ids, dev), QVDEV_SUCCESS);
      for (uint32_t i = 0; i < std::min(ids.count, 128u); ++i) {
        qvdevSPxuProfileInfo_t p{};
        p.version = kVersion;
        EXPECT_EQ(qvdevGetSPxuProfileInfo(&p, static_cast<int>(ids.profile_id[i]), dev), QVDEV_SUCCESS);
        lines.push_back(std::to_string(dev) + " profile " + std::to_string(p.profile_id) + " " +
                        std::to_string(p.quota) + " % " + std::to_string(p.quota64));
      }
      std::vector<qvdevSPxuInstanceInfo_t> infos(8);
      infos[0].version = kVersion;
      int count = static_cast<int>(infos.size());
      EXPECT_EQ(qvdevGetAllSPxuInstanceInfo(&count, infos.data(), dev), QVDEV_SUCCESS);
      for (int i = 0; i < std::min(count, 8); ++i) {
        // The shift binds tighter than the "or": instance 2 on card 3 is 0x203. The memory is
        // asked through this handle and not taken from the list, so a refused update that changed
        // one of the two answers would show.
        const int handle = static_cast<int>(infos[i].instance_id) << 8 | dev;
        lines.push_back(std::to_string(dev) + " instance " + infos[i].instance_name + " " +
                        std::to_string(infos[i].quota) + " % " + std::to_string(infos[i].quota64) + " " +
                        std::to_string(memoryMiB(handle)) + " MiB");
      }
    }
    return lines;
  }
};

struct QuotaRefusal {
  const char *what;
  qvsim::Refusal refusal;
  // A row gets the card and that card's memory in bytes when it runs, so one table covers cards of
  // different sizes with limits such as "the memory and a byte".
  std::function<int(int dev, uint64_t memory)> call;
  int code;  // the code the caller gets
};

// Profile creations (qvdevCreateSPxuProfileInfo), instance creations and quota
// updates by name (qvdevUpdateSPxuInstanceQuotaByInstanceName) that the driver
// refuses on every card type, the memory its own.
const QuotaRefusal kQuotaRefusals[] = {
    {"a profile of 1 TiB", Refusal::quota64_above_memory,
     [](int dev, uint64_t) { return createProfile(25, uint64_t{1} << 40, dev); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"a profile of the card's memory and a byte", Refusal::quota64_above_memory,
     [](int dev, uint64_t memory) { return createProfile(100, memory + 1, dev); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"a profile of 2^64 - 1 bytes, which rounds up past 2^64", Refusal::quota64_above_memory,
     [](int dev, uint64_t) { return createProfile(25, UINT64_MAX, dev); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"a profile of 0 %", Refusal::quota_out_of_range, [](int dev, uint64_t) { return createProfile(0, 0, dev); },
     QVDEV_ERROR_INVALID_ARGUMENT},
    {"an instance of a quarter and the whole memory beside three quarters", Refusal::memory_above_card,
     [](int dev, uint64_t) { return createSpxu(kSpxuAll, dev); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"a quota update to 0 %", Refusal::update_out_of_range,
     [](int dev, uint64_t) { return updateQuota("demo", 0, 0, dev); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"a quota update to 0 % with a quota64", Refusal::update_out_of_range,
     [](int dev, uint64_t) { return updateQuota("demo", 0, 4 * kGranule, dev); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"a quota update to 101 %", Refusal::update_out_of_range,
     [](int dev, uint64_t) { return updateQuota("demo", 101, 0, dev); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"a quota update to 2^32 - 1 %", Refusal::update_out_of_range,
     [](int dev, uint64_t) { return updateQuota("demo", 0xFFFFFFFF, 0, dev); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"a quota update to 80 % beside 25 %", Refusal::quota_above_card,
     [](int dev, uint64_t) { return updateQuota("demo", 80, 0, dev); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"a quota update of 1 TiB", Refusal::quota64_above_memory,
     [](int dev, uint64_t) { return updateQuota("demo", 50, uint64_t{1} << 40, dev); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"a quota update of the card's memory and a byte", Refusal::quota64_above_memory,
     [](int dev, uint64_t memory) { return updateQuota("demo", 50, memory + 1, dev); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"a quota update of 2^64 - 1 bytes", Refusal::quota64_above_memory,
     [](int dev, uint64_t) { return updateQuota("demo", 50, UINT64_MAX, dev); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"a quota update of the whole memory beside a quarter of it", Refusal::memory_above_card,
     [](int dev, uint64_t memory) { return updateQuota("demo", 50, memory, dev); }, QVDEV_ERROR_INSUFFICIENT_SPACE},
    {"a quota update of a granule more than the quarter left", Refusal::memory_above_card,
     [](int dev, uint64_t memory) { return updateQuota("demo", 50, memory / 4 * 3 + kGranule, dev); },
     QVDEV_ERROR_INSUFFICIENT_SPACE},
};

// Since each row is refused, the next one starts again from 75 % of the quotas and three quarters
// of the memory. Comparing after each row and not once at the end ties a change to the row that
// made it.
TEST_F(SpxuQuotas, EachRefusalGivesItsCodeOnEveryCardTypeAndChangesNothing) {
  const std::vector<std::string> before = listing();
  // Four cards with three profile lines and two instance lines each make 20; the check guards
  // against comparing two empty or partial listings.
  ASSERT_EQ(before.size(), 4u * 5u) << "three profiles and two instances per card";
  for (int dev = 0; dev < 4; ++dev) {
    const CardType &t = kCardTypes[dev];
    for (const QuotaRefusal &r : kQuotaRefusals) {
      SCOPED_TRACE(std::string(t.model) + ": " + r.what);
      // The last row shows the exact limit: three quarters and a granule for "demo" beside the
      // quarter of "side" is one granule more than the card has. The row to 80 % gives no quota64
      // and fails on the quotas, 80 + 25 = 105 %.
      EXPECT_EQ(r.call(dev, t.memory), r.code);
      EXPECT_EQ(listing(), before);
    }
  }
}

// A quota64 of 0 is the quota's share of the card's memory rounded down to the
// granule, in a profile made and in a quota update alike, and an instance answers its
// share of the memory at once.
TEST_F(SpxuQuotas, AQuotaAloneGetsItsShareOfTheCardsMemory) {
  for (int dev = 0; dev < 4; ++dev) {
    const CardType &t = kCardTypes[dev];
    SCOPED_TRACE(t.model);
    // The record goes both ways: the 0 asked for as quota64 comes back as the amount the driver
    // settled on, which the checks below read from the same variable.
    qvdevCreateSPxuProfileInfo_t asked{kVersion, 10, 0};
    int id = -5;
    ASSERT_EQ(qvdevCreateSPxuProfileInfo(&asked, &id, dev), QVDEV_SUCCESS);
    EXPECT_EQ(asked.quota, 10u);
    // The integer divisions do the rounding: first to a tenth in bytes, then down to whole
    // granules. On a 16 GiB card a tenth is 1638.4 MiB, and the instance made from this profile
    // further down answers 1638 MiB.
    const uint64_t tenth = t.memory / 10 / kGranule * kGranule;
    EXPECT_EQ(asked.quota64, tenth) << "the tenth, rounded down to the granule";
    qvdevCreateSPxuProfileInfo_t whole{kVersion, 100, t.memory};
    int whole_id = -5;
    ASSERT_EQ(qvdevCreateSPxuProfileInfo(&whole, &whole_id, dev), QVDEV_SUCCESS);
    EXPECT_EQ(whole.quota64, t.memory) << "the card's memory may be taken whole";

    // From 50 % to 1 %: on a 16 GiB card that is 163 MiB, the whole part of 163.84. Asking for the
    // memory right after the update shows that the old half is no longer answered.
    qvdevUpdateSPxuInstanceQuota_t update{kVersion, 1, 0};
    ASSERT_EQ(qvdevUpdateSPxuInstanceQuotaByInstanceName(dev, "demo", &update), QVDEV_SUCCESS);
    qvdevSPxuInstanceInfo_t info{};
    info.version = kVersion;
    ASSERT_EQ(qvdevGetSPxuInstanceInfo(&info, 0x100 | dev), QVDEV_SUCCESS);
    EXPECT_EQ(info.quota, 1u);
    EXPECT_EQ(info.quota64, t.memory / 100 / kGranule * kGranule);
    EXPECT_EQ(memoryMiB(0x100 | dev), (t.memory >> 20) / 100) << "its new share at once";

    int handle = -5;
    // At this point the card holds 1 % for "demo" and 25 % for "side", so the tenth fits with much
    // to spare and a failure here would not be a matter of room.
    ASSERT_EQ(qvdevCreateSPxuInstanceByProfileId(&handle, id, dev, nullptr), QVDEV_SUCCESS);
    EXPECT_EQ(memoryMiB(handle), (t.memory >> 20) / 10) << "a new instance's share at once";
    // Cleared before its second use, so the quota64 checked below cannot be the answer for "demo"
    // left in the record.
    info = {};
    info.version = kVersion;
    ASSERT_EQ(qvdevGetSPxuInstanceInfo(&info, handle), QVDEV_SUCCESS);
    EXPECT_EQ(info.quota64, tenth);
  }
}

// An instance whose quota64 is above its quota's share books the quota64, and that is
// the memory it answers, from a creation and from a quota update alike: the
// instances' totals reach the card's memory when the next creation is refused for it.
TEST_F(SpxuQuotas, AnInstanceAnswersTheMemoryItBooks) {
  for (int dev = 0; dev < 4; ++dev) {
    const CardType &t = kCardTypes[dev];
    SCOPED_TRACE(t.model);
    // Both instances go first: the test fills the card with four quarters, so nothing else may
    // hold memory.
    ASSERT_EQ(qvdevDestroySPxuInstanceByInstanceName(dev, "demo"), QVDEV_SUCCESS);
    ASSERT_EQ(qvdevDestroySPxuInstanceByInstanceName(dev, "side"), QVDEV_SUCCESS);
    // The two limits are set apart on purpose: a tenth of the quotas, but a quarter of the memory.
    // On a 16 GiB card each instance must answer 4096 MiB and not 1638.
    qvdevCreateSPxuProfileInfo_t asked{kVersion, 10, t.memory / 4};
    int profile = -5;
    ASSERT_EQ(qvdevCreateSPxuProfileInfo(&asked, &profile, dev), QVDEV_SUCCESS);
    std::vector<int> made;
    uint64_t total = 0;
    for (int n = 0; n < 4; ++n) {
      int handle = -5;
      ASSERT_EQ(qvdevCreateSPxuInstanceByProfileId(&handle, profile, dev, nullptr), QVDEV_SUCCESS) << n;
      made.push_back(handle);
      EXPECT_EQ(memoryMiB(handle), (t.memory / 4) >> 20) << "its quota64, not the tenth of its quota";
      total += memoryMiB(handle);
    }
    EXPECT_EQ(total, t.memory >> 20) << "four tenths of the quotas, the whole memory";
    // The quotas stand at 40 %, so a fifth instance would reach 50 % and pass that limit. The
    // memory is full after four, and that is what refuses it.
    EXPECT_EQ(createSpxu(profile, dev), QVDEV_ERROR_INSUFFICIENT_SPACE);

    // Starts at 1 to keep the first instance, the one updated below. The others must go, because
    // half the card does not fit beside three quarters.
    for (size_t i = 1; i < made.size(); ++i) ASSERT_EQ(qvdevDestroySPxuInstanceByHandle(made[i]), QVDEV_SUCCESS);
    qvdevUpdateSPxuInstanceQuota_t update{kVersion, 5, t.memory / 2};
    // 5 % of a 16 GiB card would be 819 MiB; the quota64 asks for 8192 MiB, and that is the amount
    // expected.
    ASSERT_EQ(qvdevUpdateSPxuInstanceQuotaByHandle(made[0], &update), QVDEV_SUCCESS);
    EXPECT_EQ(memoryMiB(made[0]), (t.memory / 2) >> 20) << "the quota64 of the update";
  }
}

// ---- One way of partitioning a card at a time ------------------------------------------------

// How a card of a demo type is partitioned before a row's call: by nothing, by PI
// instances "a" (slice 0) and "b" (slices 2-3) in SR-IOV mode 1, by the sPXU instance
// "shared" of half the card in sPXU mode 1, by both of those in both modes, or by an
// sPXU instance of the whole card in both modes.
enum class Way { none, pi, spxu, both, whole };

constexpr int kWayCard = 0;
constexpr int kPiEighth = 0;   // one of eight slices, an eighth of the memory
constexpr int kPiQuarter = 1;  // two slices
// The eighth has quota 12 because quotas are whole percents, while its quota64 is exactly an
// eighth of the memory. What fills the card is therefore reckoned in eighths of memory and not in
// percents.
constexpr int kShareHalf = 1, kShareQuarter = 2, kShareEighth = 3, kShareWhole = 4;

int setSpxuMode(uint32_t mode) {
  qvdevSPXUMode_t record{kVersion, mode};
  return qvdevSetSPXUMode(&record, kWayCard);
}
int setSriovMode(uint32_t mode) {
  qvdevSRIOVMode_t record{kVersion, mode};
  return qvdevSetSRIOVMode(&record, kWayCard);
}
// A record of version 5 leaves out the library's own look for PI instances: the driver
// decides.
int setPimMode(uint32_t mode) {
  qvdevPimMode_t record{5, mode};
  return qvdevSetPimMode(&record, kWayCard);
}

// Gives the bare result code, for two uses: comparing how two handles are refused, and making the
// library look for instances again by asking for an id that no instance has.
int cardSnCode(int handle) {
  qvdevCardSN_t sn{};
  sn.version = kVersion;
  return qvdevGetCardSN(&sn, handle);
}

// Declared ahead because the two types need each other: a row's check takes a PartitionWays, and
// the fixture's SetUp reads the rows.
class PartitionWays;

// A row is tried on each card type in a test of its own, so it always starts from the state its
// way describes and may change the card freely. The last three fields have defaults and can be
// left out, but they are given by position, so a row that sets pim_set must also fill the two
// before it.
struct WayCase {
  const char *what;
  Way way;
  std::function<int()> call;
  int code;
  // What a refused row tries, as kRefusals names it.
  std::optional<std::pair<Refusal, Partitioning>> refusal = std::nullopt;
  // What a row that succeeds changed; without it, nothing.
  std::function<void(PartitionWays &)> after = nullptr;
  // A PIM mode set: a card without PIM does not serve it (QVDEV_ERROR_NOT_SUPPORTED,
  // nothing changed) before anything else.
  bool pim_set = false;
};

// The fixture reads the table before it is defined, as the rows' checks need the complete fixture.
// A const object at namespace scope needs extern to be declared without a value, and an array
// declared without a bound has no size to ask for, hence the separate count.
extern const WayCase kWayCases[];
extern const size_t kWayCaseCount;

// The parameter is a pair of indexes, the row in kWayCases and the card type in kCardTypes. The
// helpers are public because the checks in the table are free lambdas that reach them through a
// reference.
class PartitionWays : public LibraryTest, public testing::WithParamInterface<std::tuple<size_t, size_t>> {
 public:
  qvsim::PartitionModel &partitions() { return host.layer<qvsim::PartitionModel>(); }
  qvsim::SpxuModel &spxu() { return host.layer<qvsim::SpxuModel>(); }
  qvsim::PimModel &pim() { return host.layer<qvsim::PimModel>(); }
  std::vector<int> cardInstances() { return cards.instance_ids(0); }

  // The modes, the instances of both ways and the memory each holds of the card.
  std::string state() {
    // Read from the model layers and not through the library, so taking the snapshot sets off no
    // rediscovery. It must cover whatever a refused change could touch, as the test compares this
    // text alone.
    std::string out = "SR-IOV " + std::to_string(partitions().sriov_mode_of(kWayCard)) + ", sPXU " +
                      std::to_string(spxu().mode_of(kWayCard)) + ", PIM " + std::to_string(pim().mode_of(kWayCard));
    for (const qvsim::PiInstance &i : partitions().instances(kWayCard)) {
      out += "; PI " + std::to_string(i.instance_id) + " " + i.name + " " + i.second_text;
    }
    for (const qvsim::SpxuInstance &i : spxu().instances(kWayCard)) {
      out += "; sPXU " + std::to_string(i.id) + " " + i.name + " " + std::to_string(i.quota) + " % " +
             std::to_string(i.quota64);
    }
    // The card's own list of ids is added beside the lists of the two layers: an instance that
    // left its layer but stayed on the card, or the other way round, changes the text.
    for (int id : cards.instance_ids(0)) out += "; card " + std::to_string(id) + " " + std::to_string(heldKib(id));
    return out;
  }

  uint64_t heldKib(int id) {
    // An instance without a memory of its own shows as 2^64 - 1, a number that no share of a card
    // comes near, and not as a believable 0.
    return cards.instance_memory_kib(static_cast<uint16_t>(id << 8 | kWayCard)).value_or(UINT64_MAX);
  }

  // The card's instances hold all of its memory.
  void expectFull() {
    uint64_t held = 0;
    for (int id : cards.instance_ids(0)) held += heldKib(id);
    // The shares are kept in KiB, so the card's bytes are shifted to match. The check asks for
    // exact equality: a slice or a quota64 rounded away would leave a remainder and fail it.
    EXPECT_EQ(held, memory >> 10);
  }

  // Each handle of a PI instance the mode took down answers as that of one destroyed,
  // once the library has looked for instances again.
  void expectTakenDown(std::initializer_list<int> ids) {
    EXPECT_TRUE(partitions().instances(kWayCard).empty());
    // The rediscovery comes before the map is read, so the handles checked below come from a look
    // at the card after the change.
    EXPECT_EQ(cardSnCode(0x7F00 | kWayCard), QVDEV_ERROR_INVALID_DEVICE_ID) << "a rediscovery";
    std::vector<int> handles;
    ASSERT_EQ(qvdevInternalGetInstanceHandle(&handles, kWayCard), QVDEV_SUCCESS);
    for (int id : ids) {
      const int handle = id << 8 | kWayCard;
      EXPECT_EQ(std::count(handles.begin(), handles.end(), handle), 0) << handle;
      // The expected code is not written down but taken from "gone", a handle that was really
      // created and destroyed. This needs a row whose way includes PI instances; for the others
      // "gone" stays -1.
      EXPECT_EQ(cardSnCode(handle), cardSnCode(gone)) << handle;
    }
  }

  // The card's memory in bytes, copied from its type in SetUp.
  uint64_t memory = 0;
  int gone = -1;  // the handle of a PI instance the library made and destroyed

 protected:
  void SetUp() override {
    const WayCase &c = kWayCases[std::get<0>(GetParam())];
    const CardType &t = kCardTypes[std::get<1>(GetParam())];
    memory = t.memory;
    cards.add(qvsim::Card::type(t.type).model_name(t.model));
    host.layer<qvsim::MemoryModel>().set(kWayCard, {.phy_total = t.memory >> 10});
    // An eighth of the card in MiB: 2048 on a 16 GiB card. With slices sized from the card, "1p"
    // and "2p" are exactly an eighth and a quarter on each type, which the rows that fill the card
    // depend on.
    const uint32_t slice_mib = static_cast<uint32_t>((t.memory >> 20) / 8);
    for (uint32_t slices : {1u, 2u}) {
      // One slice gives index 0 and two give index 1, the values of kPiEighth and kPiQuarter.
      const uint32_t index = slices - 1;
      partitions().profile(kWayCard, index,
                           {.id = index,
                            .values = {slices, slices * slice_mib, slices * 2, slices, 0},
                            .name = std::to_string(slices) + "p",
                            .size = slices});
    }
    spxu().profile(kWayCard, {.id = kShareHalf, .name = "half", .quota = 50, .quota64 = t.memory / 2});
    spxu().profile(kWayCard, {.id = kShareQuarter, .name = "quarter", .quota = 25, .quota64 = t.memory / 4});
    spxu().profile(kWayCard, {.id = kShareEighth, .name = "eighth", .quota = 12, .quota64 = t.memory / 8});
    spxu().profile(kWayCard, {.id = kShareWhole, .name = "whole", .quota = 100, .quota64 = t.memory});
    // Way::whole is not part of this flag: it puts the card in SR-IOV mode 1 but makes no PI
    // instance, so that a later PI creation is refused for memory and not for the mode.
    const bool pi = c.way == Way::pi || c.way == Way::both;
    const bool shared = c.way == Way::spxu || c.way == Way::both || c.way == Way::whole;
    if (pi || c.way == Way::both || c.way == Way::whole) partitions().sriov_mode(kWayCard, 1);
    if (shared) spxu().mode(kWayCard, 1);
    if (pi) {
      // Made in the model before start(), and before the sPXU instance, so "a" and "b" get ids 1
      // and 2, the ones expectTakenDown is given. Together they hold three eighths of the card.
      ASSERT_EQ(partitions().create(kWayCard, kPiEighth, std::pair{0u, 1u}, "a").error, 0);
      ASSERT_EQ(partitions().create(kWayCard, kPiQuarter, std::pair{2u, 2u}, "b").error, 0);
    }
    start();
    if (shared) {
      const int profile = c.way == Way::whole ? kShareWhole : kShareHalf;
      // In Way::both this adds a half to the three eighths, which leaves exactly one eighth free.
      ASSERT_EQ(createSpxu(profile, kWayCard, "shared"), QVDEV_SUCCESS);
    }
    // Its id stays free: the lowest ones are taken.
    if (pi) {
      // Made after the others, so it takes an id above theirs. In Way::both it needs the last free
      // eighth and gives it back, so the rows still find that room.
      ASSERT_EQ(qvdevCreatePxuInstanceByProfileId(&gone, kPiEighth, kWayCard, "gone"), QVDEV_SUCCESS);
      ASSERT_EQ(qvdevDestroyPxuInstanceByHandle(gone), QVDEV_SUCCESS);
    }
  }
};

// Mode changes and creations of the other way beside live instances: a mode change
// that would strand instances or book the card for a second way is refused, a creation
// that does not fit beside the other way's instances too, and leaving SR-IOV mode 1
// takes the PI instances down.
const WayCase kWayCases[] = {
    {"sPXU mode 1 on a card of no instance", Way::none, [] { return setSpxuMode(1); }, QVDEV_SUCCESS, std::nullopt,
     [](PartitionWays &w) { EXPECT_EQ(w.spxu().mode_of(kWayCard), 1u); }},
    {"SR-IOV mode 1 on a card of no instance", Way::none, [] { return setSriovMode(1); }, QVDEV_SUCCESS, std::nullopt,
     [](PartitionWays &w) { EXPECT_EQ(w.partitions().sriov_mode_of(kWayCard), 1u); }},
    {"PIM mode 1 on a card of no instance", Way::none, [] { return setPimMode(1); }, QVDEV_SUCCESS, std::nullopt,
     [](PartitionWays &w) { EXPECT_EQ(w.pim().mode_of(kWayCard), 1u); }, true},
    {"sPXU mode 0 on a card of no instance", Way::none, [] { return setSpxuMode(0); }, QVDEV_SUCCESS},
    {"SR-IOV mode 0 on a card of no instance", Way::none, [] { return setSriovMode(0); }, QVDEV_SUCCESS},

    {"sPXU mode 1 beside PI instances", Way::pi, [] { return setSpxuMode(1); }, QVDEV_ERROR_IN_USE,
     std::pair{Refusal::mode_in_use, Partitioning::spxu}},
    {"PIM mode 1 beside PI instances", Way::pi, [] { return setPimMode(1); }, QVDEV_ERROR_IN_USE,
     std::pair{Refusal::mode_in_use, Partitioning::pi}, nullptr, true},
    {"an sPXU instance beside PI instances", Way::pi, [] { return createSpxu(kShareEighth, kWayCard); },
     QVDEV_ERROR_NOT_SUPPORTED, std::pair{Refusal::not_partitioned, Partitioning::spxu}},
    {"SR-IOV mode 1 again beside PI instances", Way::pi, [] { return setSriovMode(1); }, QVDEV_SUCCESS},
    {"sPXU mode 0 again beside PI instances", Way::pi, [] { return setSpxuMode(0); }, QVDEV_SUCCESS},
    {"SR-IOV mode 0 beside PI instances", Way::pi, [] { return setSriovMode(0); }, QVDEV_SUCCESS, std::nullopt,
     [](PartitionWays &w) {
       // Ids 1 and 2 are "a" and "b". "gone" was destroyed in SetUp already, so after the
       // take-down the card holds no instance at all.
       w.expectTakenDown({1, 2});
       EXPECT_TRUE(w.cardInstances().empty());
     }},

    {"sPXU mode 0 beside an sPXU instance", Way::spxu, [] { return setSpxuMode(0); }, QVDEV_ERROR_IN_USE,
     std::pair{Refusal::mode_in_use, Partitioning::spxu}},
    {"SR-IOV mode 1 beside an sPXU instance", Way::spxu, [] { return setSriovMode(1); }, QVDEV_ERROR_IN_USE,
     std::pair{Refusal::mode_in_use, Partitioning::pi}},
    {"a PI instance beside an sPXU instance", Way::spxu, [] { return createPi(kPiEighth, kWayCard); },
     QVDEV_ERROR_NOT_SUPPORTED, std::pair{Refusal::not_partitioned, Partitioning::pi}},
    {"sPXU mode 1 again beside an sPXU instance", Way::spxu, [] { return setSpxuMode(1); }, QVDEV_SUCCESS},
    {"PIM mode 1 beside an sPXU instance", Way::spxu, [] { return setPimMode(1); }, QVDEV_SUCCESS, std::nullopt,
     [](PartitionWays &w) { EXPECT_EQ(w.pim().mode_of(kWayCard), 1u); }, true},

    {"an sPXU instance of a quarter beside three eighths of PI and a half of sPXU", Way::both,
     [] { return createSpxu(kShareQuarter, kWayCard); }, QVDEV_ERROR_INSUFFICIENT_SPACE,
     std::pair{Refusal::memory_above_card, Partitioning::spxu}},
    {"a PI instance of a quarter beside three eighths of PI and a half of sPXU", Way::both,
     [] { return createPi(kPiQuarter, kWayCard); }, QVDEV_ERROR_INSUFFICIENT_SPACE,
     std::pair{Refusal::memory_above_card, Partitioning::pi}},
    {"a quota update of the half to 75 % beside three eighths of PI", Way::both,
     [] { return updateQuota("shared", 75, 0, kWayCard); }, QVDEV_ERROR_INSUFFICIENT_SPACE,
     std::pair{Refusal::memory_above_card, Partitioning::spxu}},
    {"sPXU mode 0 beside both ways", Way::both, [] { return setSpxuMode(0); }, QVDEV_ERROR_IN_USE,
     std::pair{Refusal::mode_in_use, Partitioning::spxu}},
    {"PIM mode 1 beside both ways", Way::both, [] { return setPimMode(1); }, QVDEV_ERROR_IN_USE,
     std::pair{Refusal::mode_in_use, Partitioning::pi}, nullptr, true},
    {"a PI instance of an eighth that fills the card", Way::both, [] { return createPi(kPiEighth, kWayCard); },
     QVDEV_SUCCESS, std::nullopt,
     [](PartitionWays &w) {
       // The instances "a" and "b" plus the new one make three. In memory the card then holds 1/8
       // + 1/4 of PI, 1/2 of sPXU and the new 1/8, which is all of it.
       EXPECT_EQ(w.partitions().instances(kWayCard).size(), 3u);
       w.expectFull();
     }},
    {"an sPXU instance of an eighth that fills the card", Way::both, [] { return createSpxu(kShareEighth, kWayCard); },
     QVDEV_SUCCESS, std::nullopt, [](PartitionWays &w) { EXPECT_EQ(w.spxu().instances(kWayCard).size(), 2u); }},
    {"a quota update of the half to 60 % beside three eighths of PI", Way::both,
     [] { return updateQuota("shared", 60, 0, kWayCard); }, QVDEV_SUCCESS, std::nullopt,
     [](PartitionWays &w) { EXPECT_EQ(w.spxu().instances(kWayCard).at(0).quota, 60u); }},
    {"SR-IOV mode 0 beside both ways", Way::both, [] { return setSriovMode(0); }, QVDEV_SUCCESS, std::nullopt,
     [](PartitionWays &w) {
       w.expectTakenDown({1, 2});
       // Checked with ASSERT because the next line reads element 0, which an empty list does not
       // have.
       ASSERT_EQ(w.spxu().instances(kWayCard).size(), 1u) << "the sPXU instance stays";
       // The id is taken from the sPXU layer and not written as a number. The comparison then says
       // that the card lists this one instance and nothing of the PI instances.
       EXPECT_EQ(w.cardInstances(), std::vector<int>{static_cast<int>(w.spxu().instances(kWayCard)[0].id)});
     }},

    {"a PI instance of an eighth beside an sPXU instance of the whole card", Way::whole,
     [] { return createPi(kPiEighth, kWayCard); }, QVDEV_ERROR_INSUFFICIENT_SPACE,
     std::pair{Refusal::memory_above_card, Partitioning::pi}},
    {"SR-IOV mode 0 beside an sPXU instance of the whole card", Way::whole, [] { return setSriovMode(0); },
     QVDEV_SUCCESS, std::nullopt, [](PartitionWays &w) { EXPECT_EQ(w.partitions().sriov_mode_of(kWayCard), 0u); }},
};
// Taken here because the array's bound is known from its definition on; the instantiation below
// needs the number.
const size_t kWayCaseCount = std::size(kWayCases);

// The rows beside both ways can be checked in parts of the card, of which seven eighths are held:
// another quarter would make nine eighths. Moving "shared" to 75 % gives 0.75 + 0.375 = 1.125 and
// is refused, while 60 % gives 0.975 and fits.
TEST_P(PartitionWays, EachChangeGivesItsCodeAndARefusalChangesNothing) {
  const WayCase &c = kWayCases[std::get<0>(GetParam())];
  const CardType &t = kCardTypes[std::get<1>(GetParam())];
  SCOPED_TRACE(std::string(t.model) + ": " + c.what);
  const std::string before = state();
  // A card type without PIM answers a PIM row with its own code whatever the row expects, and the
  // branch below then demands an unchanged state, also for rows that succeed elsewhere.
  const int code = c.pim_set && !t.pim ? QVDEV_ERROR_NOT_SUPPORTED : c.code;
  EXPECT_EQ(c.call(), code);
  // A row that succeeds without a check of its own sets a mode the card already has, so its state
  // must stay the same too. A row with a check is judged by that check alone, not by the snapshot.
  if (code != QVDEV_SUCCESS || !c.after) {
    EXPECT_EQ(state(), before);
  } else {
    c.after(*this);
  }
}

INSTANTIATE_TEST_SUITE_P(DemoCardTypes, PartitionWays,
                         testing::Combine(testing::Range<size_t>(0, kWayCaseCount),
                                          testing::Range<size_t>(0, std::size(kCardTypes))),
                         [](const testing::TestParamInfo<std::tuple<size_t, size_t>> &info) {
                           // GoogleTest does not accept a dash in a test name, so it is taken out:
                           // row 3 on a PXU-B30 runs as PXUB30_3. The row number keeps the names
                           // of one card type apart.
                           std::string model = kCardTypes[std::get<1>(info.param)].model;
                           std::erase(model, '-');
                           return model + "_" + std::to_string(std::get<0>(info.param));
                         });

// ---- An even split -----------------------------------------------------------------------------

// n instances of a profile of 100/n % and no quota64 fill every card type, whose
// memory is no multiple of 100 granules; one more is refused, and so is the last of
// quotas that pass 100 %.
TEST_F(SpxuQuotas, QuotasOfAnEvenSplitFillTheCard) {
  struct Split {
    uint32_t quota;
    int fit;
  };
  // The first four divide 100 evenly. With 34 % two instances make 68 % and a third would make 102
  // %, so there the card is refused further instances while a good part of it is still free.
  constexpr Split kSplits[] = {{20, 5}, {10, 10}, {5, 20}, {4, 25}, {34, 2}};
  for (int dev = 0; dev < 4; ++dev) {
    const CardType &t = kCardTypes[dev];
    // The splits need an empty card: beside the 75 % of these two, not even two instances of 20 %
    // would fit.
    ASSERT_EQ(qvdevDestroySPxuInstanceByInstanceName(dev, "demo"), QVDEV_SUCCESS);
    ASSERT_EQ(qvdevDestroySPxuInstanceByInstanceName(dev, "side"), QVDEV_SUCCESS);
    for (const Split &split : kSplits) {
      SCOPED_TRACE(std::string(t.model) + ": " + std::to_string(split.quota) + " %");
      qvdevCreateSPxuProfileInfo_t asked{kVersion, split.quota, 0};
      int profile = -5;
      ASSERT_EQ(qvdevCreateSPxuProfileInfo(&asked, &profile, dev), QVDEV_SUCCESS);
      // The reason shares are rounded down: 20 shares of 5 %, each rounded up by part of a
      // granule, could together pass the card's memory, and the twentieth instance would be
      // refused although the quotas come to just 100 %.
      EXPECT_LE(asked.quota64 * (100 / split.quota), t.memory);
      std::vector<std::string> names;
      for (int n = 0; n < split.fit; ++n) {
        names.push_back("even-" + std::to_string(n));
        // The names are kept in the vector because the same strings are needed again to destroy
        // the instances. The pointer is used during this call alone, so a later growth of the
        // vector does not matter.
        EXPECT_EQ(createSpxu(profile, dev, names.back().c_str()), QVDEV_SUCCESS) << n;
      }
      EXPECT_EQ(createSpxu(profile, dev, "one-more"), QVDEV_ERROR_INSUFFICIENT_SPACE);
      EXPECT_EQ(host.layer<qvsim::SpxuModel>().instances(static_cast<uint16_t>(dev)).size(),
                static_cast<size_t>(split.fit));
      // Instances go before their profile, and both go before the next split, which has to find
      // the whole card free again.
      for (const std::string &name : names) {
        ASSERT_EQ(qvdevDestroySPxuInstanceByInstanceName(dev, name.c_str()), QVDEV_SUCCESS);
      }
      ASSERT_EQ(qvdevDestroySPxuProfileInfo(profile, dev), QVDEV_SUCCESS);
    }
    // A quota64 asked keeps its round-up.
    qvdevCreateSPxuProfileInfo_t asked{kVersion, 10, t.memory / 10 + 1};
    int profile = -5;
    ASSERT_EQ(qvdevCreateSPxuProfileInfo(&asked, &profile, dev), QVDEV_SUCCESS);
    // One byte above the tenth is asked for. Whatever the tenth leaves over a whole granule, from
    // nothing to a granule less one byte, the extra byte makes the next granule the right answer,
    // so adding 1 to the whole granules holds for each card size.
    EXPECT_EQ(asked.quota64, (t.memory / 10 / kGranule + 1) * kGranule);
  }
}

TEST_F(PartitionDriver, EachRefusalGivesItsCodeAndChangesNothingListed) {
  const Listing before = listing();
  // The sizes are fixed first, since two empty listings would also compare equal and let the rest
  // of the test pass without showing anything.
  ASSERT_EQ(before.pi.size(), 2u);
  ASSERT_EQ(before.spxu.size(), 2u);
  ASSERT_EQ(before.spxu_profiles.size(), 3u);
  // The quota refusals are tried on every card type by SpxuQuotas.
  std::set<std::pair<Refusal, Partitioning>> tried;
  for (const QuotaRefusal &r : kQuotaRefusals) tried.insert({r.refusal, Partitioning::spxu});
  // The refusals of mode changes and of creations beside the other way are tried by
  // PartitionWays.
  for (const WayCase &c : kWayCases) {
    // Rows that succeed carry no refusal and add nothing. The tables of the other two fixtures are
    // counted here without being run: their own tests make those calls.
    if (c.refusal) tried.insert(*c.refusal);
  }
  for (const RefusalCase &c : kRefusalCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.code);
    // The listing begins with a rediscovery, so a change made in the driver behind a refusal is
    // seen even if the library had kept an older map.
    EXPECT_EQ(listing(), before);
    tried.insert({c.refusal, c.kind});
  }
  // The instance ids running out is tried apart below; every other row is tried here.
  for (const qvsim::RefusalErrno &row : qvsim::kRefusals) {
    for (Partitioning kind : {Partitioning::pi, Partitioning::spxu}) {
      // A 0 in the driver's table means that the refusal does not arise for that kind. The
      // comparison works in both directions: a refusal added to the table without a row fails, and
      // so does a row for a refusal that the table does not give to that kind.
      const bool arises = (kind == Partitioning::pi ? row.pi : row.spxu) != 0;
      // no_capacity for sPXU means that no id is left. InstanceIdsAreOneRangePerDeviceForBothKinds
      // brings it about, as it first has to use up all ids of a card.
      const bool apart = row.refusal == Refusal::no_capacity && kind == Partitioning::spxu;
      EXPECT_EQ(tried.contains({row.refusal, kind}), arises && !apart)
          << "refusal " << static_cast<int>(row.refusal) << (kind == Partitioning::pi ? " of PI" : " of sPXU");
    }
  }
}

TEST_F(PartitionDriver, InstanceIdsAreOneRangePerDeviceForBothKinds) {
  // Card 0 in SR-IOV mode 1 too: its PI instances and sPXU instances draw on the same
  // ids, until none is left for either kind.
  partitions().sriov_mode(kSpxuCard, 1).slices(kSpxuCard, 64).profile(kSpxuCard, 0, {.id = 0, .name = "one"});
  std::set<int> ids = {1, 2};  // "web" and "batch"
  // The loop ends when the set holds as many ids as the range allows. "web" and "batch" take two,
  // so 62 creations follow, in turn PI and sPXU, 31 of each. The sPXU ones use the profile without
  // quota, since the 25 % left would not last for 31 instances with one.
  for (int n = 0; ids.size() < qvsim::kMaxInstanceId; ++n) {
    int handle = -5;
    const int code = n % 2 == 0 ? qvdevCreatePxuInstanceByProfileId(&handle, 0, kSpxuCard, nullptr)
                                : qvdevCreateSPxuInstanceByProfileId(&handle, kNoQuota, kSpxuCard, nullptr);
    ASSERT_EQ(code, QVDEV_SUCCESS) << n;
    ASSERT_EQ(handle & 0xFF, kSpxuCard);
    // The insert fails on an id already in the set, so an id handed to both kinds, or one of the
    // two ids that SetUp used, is reported at once.
    EXPECT_TRUE(ids.insert(handle >> 8).second) << "id " << (handle >> 8) << " given twice";
  }
  // The set is ordered, so this is the largest id. As many different ids as the largest one's
  // number means that the range was filled without a gap.
  EXPECT_EQ(*ids.rbegin(), qvsim::kMaxInstanceId);
  const Listing full = listing();
  EXPECT_EQ(full.pi.size() + full.spxu.size(), 2u + 64u) << "card 1's two and card 0's 64";
  EXPECT_EQ(full.handles.size(), 2u + 64u) << "each an instance of its card";
  // Both kinds are refused with the same code now that no id is free, and the listing afterwards
  // must be that of the full card.
  EXPECT_EQ(createPi(0, kSpxuCard), QVDEV_ERROR_INSUFFICIENT_SPACE);
  EXPECT_EQ(createSpxu(kNoQuota, kSpxuCard), QVDEV_ERROR_INSUFFICIENT_SPACE);
  EXPECT_EQ(listing(), full);
}

// ---- Made and destroyed ------------------------------------------------------------------------

TEST_F(PartitionDriver, ARoundTripLeavesTheListsAsTheyWere) {
  // The creations below add three PI instances and one sPXU instance. The listing holds UUIDs,
  // texts, capacities and handles too, so coming back to it asks more than that the instances are
  // gone.
  const Listing before = listing();
  struct Made {
    int handle;
    const char *name;  // the name the driver gave it
    const char *slices;
  };
  std::vector<Made> made;
  int handle = -5;
  ASSERT_EQ(qvdevCreatePxuInstanceByProfileId(&handle, kProfileTwo, kPiCard, "round"), QVDEV_SUCCESS);
  // Without a placement asked for, the driver picks one: slice 1 is free but its neighbour 2 is
  // not, so the first two free slices side by side are 4 and 5.
  made.push_back({handle, "round", "slices 4-5"});
  ASSERT_EQ(qvdevCreatePxuInstanceByProfileId(&handle, kProfileOne, kPiCard, nullptr), QVDEV_SUCCESS);
  // No name was given, so the driver makes one from the kind and the id, here id 4. The single
  // slice goes to the lowest free place, slice 1, which the two-slice instance could not use.
  made.push_back({handle, "pi-4", "slices 1"});
  qvdevPxuInstancePlacement_t placement{kVersion, 7, 1};
  ASSERT_EQ(qvdevCreatePxuInstanceByProfileIdWithPlacement(&placement, &handle, kProfileOne, kPiCard, nullptr),
            QVDEV_SUCCESS);
  made.push_back({handle, "pi-5", "slices 7"});
  // Ids 1 and 2 belong to the instances from SetUp, so the three new ones get 3, 4 and 5 in the
  // order of their creation.
  EXPECT_EQ(made[0].handle, 0x300 | kPiCard) << "the lowest free id";
  EXPECT_EQ(made[2].handle, 0x500 | kPiCard);

  const std::vector<qvdevPxuInstanceInfo_t> listed = piInstances(kPiCard);
  ASSERT_EQ(listed.size(), 5u);
  std::set<std::string> uuids;
  for (const qvdevPxuInstanceInfo_t &i : listed) uuids.insert(i.instanceUuid);
  EXPECT_EQ(uuids.size(), 5u) << "each its own";
  for (size_t k = 0; k < made.size(); ++k) {
    SCOPED_TRACE(made[k].name);
    // The first two entries are the instances from SetUp; the new ones follow in the order of
    // their ids, which is also the order in which they were put into made.
    const qvdevPxuInstanceInfo_t &i = listed[2 + k];
    EXPECT_EQ(static_cast<int>(i.instanceId), made[k].handle >> 8);
    EXPECT_STREQ(i.instanceName, made[k].name);
    EXPECT_STREQ(i.secondText, made[k].slices);
    EXPECT_STREQ(i.firstText, listed[0].firstText) << "the device's node, as the first instances have it";
    // The five UUIDs were shown to differ above. As they share their first 32 characters, what
    // tells the instances of a card apart lies behind these.
    EXPECT_EQ(std::string(i.instanceUuid).substr(0, 32), std::string(listed[0].instanceUuid).substr(0, 32))
        << "the card's UUID made the instance's own, as the first instances' are";
  }
  int remaining = -1, most = -1;
  ASSERT_EQ(qvdevGetPxuInstanceRemainingCapacity(&remaining, kProfileOne, kPiCard), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevGetMaxPxuInstanceCount(&most, kProfileOne, kPiCard), QVDEV_SUCCESS);
  // Held are 0, 1, 2-3, 4-5 and 7. The maximum counts each slice that no other profile's instance
  // holds, whether taken or not, so it is 4 where the remaining capacity is 1.
  EXPECT_EQ(remaining, 1) << "slice 6 alone is free";
  EXPECT_EQ(most, 4) << "slices 0, 1, 6 and 7 beside the two-slice instances";
  ASSERT_EQ(qvdevGetPxuInstanceRemainingCapacity(&remaining, kProfileTwo, kPiCard), QVDEV_SUCCESS);
  // One free slice is left, and this profile needs two.
  EXPECT_EQ(remaining, 0);

  // This fits although 75 % is given out, as the profile has quota 0. Ids 1 and 2 are taken on
  // this card, which is why the name below ends in 3.
  int spxu = -5;
  ASSERT_EQ(qvdevCreateSPxuInstanceByProfileId(&spxu, kNoQuota, kSpxuCard, nullptr), QVDEV_SUCCESS);
  const std::vector<qvdevSPxuInstanceInfo_t> shared = spxuInstances(kSpxuCard);
  ASSERT_EQ(shared.size(), 3u);
  EXPECT_STREQ(shared[2].instance_name, "spxu-3");

  // Destroyed by handle and by name, the names the driver gave and the card's first
  // instance's among them; that one made again as the driver made it first.
  EXPECT_EQ(qvdevDestroyPxuInstanceByInstanceName(kPiCard, "pi-4"), QVDEV_SUCCESS);
  EXPECT_EQ(qvdevDestroyPxuInstanceByHandle(made[0].handle), QVDEV_SUCCESS);
  EXPECT_EQ(qvdevDestroyPxuInstanceByHandle(made[2].handle), QVDEV_SUCCESS);
  EXPECT_EQ(qvdevDestroySPxuInstanceByInstanceName(kSpxuCard, "spxu-3"), QVDEV_SUCCESS);
  EXPECT_EQ(qvdevDestroyPxuInstanceByInstanceName(kPiCard, "infer-1"), QVDEV_SUCCESS);
  // "infer-1" goes back to its old place, slices 2-3. Without a placement the driver would choose
  // one, and the texts and capacities could then differ from the first listing.
  placement = {kVersion, 2, 2};
  ASSERT_EQ(qvdevCreatePxuInstanceByProfileIdWithPlacement(&placement, &handle, kProfileTwo, kPiCard, "infer-1"),
            QVDEV_SUCCESS);
  // Id 2 is the lowest free one because the instances 3, 4 and 5 are gone while "train-0" keeps 1.
  // The comparison below includes UUIDs, so an instance made again under the same id must get the
  // same UUID as before.
  EXPECT_EQ(handle, 0x200 | kPiCard);
  EXPECT_EQ(listing(), before);
}

// A PI instance answers its profile's memory from its creation on, and a new instance
// of the id of one destroyed answers its own.
TEST_F(PartitionDriver, ANewPiInstanceAnswersItsProfilesMemoryAtOnce) {
  int handle = -5;
  ASSERT_EQ(qvdevCreatePxuInstanceByProfileId(&handle, kProfileOne, kPiCard, nullptr), QVDEV_SUCCESS);
  EXPECT_EQ(memoryMiB(handle), 4096u) << "\"1p\" holds 4096 MiB";
  ASSERT_EQ(qvdevDestroyPxuInstanceByHandle(handle), QVDEV_SUCCESS);
  // The second instance has another profile under the same handle, so memory remembered from the
  // first would answer 4096 and be noticed.
  ASSERT_EQ(qvdevCreatePxuInstanceByProfileId(&handle, kProfileTwo, kPiCard, nullptr), QVDEV_SUCCESS);
  EXPECT_EQ(handle, 0x300 | kPiCard) << "the id again";
  EXPECT_EQ(memoryMiB(handle), 8192u) << "\"2p\" holds 8192 MiB";
}

// ---- An id used again --------------------------------------------------------------------------

// What the layers hold of an instance handle: each set through its layer and read as
// a program reads it, through the library where the library asks the driver for an
// instance handle.
struct HandleState {
  const char *what;
  // The value set has to differ from what a handle answers untouched; the test asserts that, and a
  // new row with the default value would fail there.
  std::function<void(qvsim::Host &, uint16_t handle)> set;
  // Where a library call is read, the text holds its result code beside the value. A handle that
  // is refused and one that answers are thus told apart even if the value in the record is the
  // same.
  std::function<std::string(qvsim::Host &, int handle)> read;
};
const HandleState kHandleStates[] = {
    {"the SR-IOV mode", [](qvsim::Host &host, uint16_t h) { host.layer<qvsim::PartitionModel>().sriov_mode(h, 1); },
     [](qvsim::Host &, int h) {
       qvdevSRIOVMode_t mode{kVersion, 0xEEEE};
       const int code = qvdevGetSRIOVMode(&mode, h);
       return std::to_string(code) + " " + std::to_string(mode.mode);
     }},
    {"the sPXU mode", [](qvsim::Host &host, uint16_t h) { host.layer<qvsim::SpxuModel>().mode(h, 3); },
     [](qvsim::Host &host, int h) {
       return std::to_string(host.layer<qvsim::SpxuModel>().mode_of(static_cast<uint16_t>(h)));
     }},
    {"the PIM mode", [](qvsim::Host &host, uint16_t h) { host.layer<qvsim::PimModel>().mode(h, 3); },
     [](qvsim::Host &host, int h) {
       return std::to_string(host.layer<qvsim::PimModel>().mode_of(static_cast<uint16_t>(h)));
     }},
    {"the memory",
     [](qvsim::Host &host, uint16_t h) { host.layer<qvsim::MemoryModel>().set(h, {.phy_total = 1234 << 10}); },
     [](qvsim::Host &, int h) {
       // The amount set is in KiB and the answer in MiB, so 1234 << 10 reads as 1234 here.
       qvdevMemoryUsage_t usage{};
       usage.version = kVersion;
       const int code = qvdevGetMemoryUsage(&usage, h);
       return std::to_string(code) + " " + std::to_string(usage.physicalMemoryTotal);
     }},
    {"the power limit", [](qvsim::Host &host, uint16_t h) { host.layer<qvsim::PowerModel>().limit(h, 77); },
     [](qvsim::Host &, int h) {
       qvdevPowerInfo_t power{};
       power.version = kVersion;
       const int code = qvdevGetPowerInfo(&power, h);
       return std::to_string(code) + " " + std::to_string(power.max_power);
     }},
    {"the compute mode", [](qvsim::Host &host, uint16_t h) { host.layer<qvsim::SetterModel>().compute_mode(h, 2); },
     [](qvsim::Host &, int h) {
       qvdevComputeMode_t mode{kVersion, 0xEEEE};
       const int code = qvdevGetComputeMode(&mode, h);
       return std::to_string(code) + " " + std::to_string(mode.mode);
     }},
    {"the VM state", [](qvsim::Host &host, uint16_t h) { host.layer<qvsim::VmModel>().state(h, 5); },
     [](qvsim::Host &, int h) {
       qvdevVMcheck_t check{kVersion, 0xEEEE};
       const int code = qvdevInternalGetVMcheck(&check, h);
       return std::to_string(code) + " " + std::to_string(check.vmcheck);
     }},
    {"the injected errors", [](qvsim::Host &, uint16_t h) { EXPECT_EQ(qvdevInjectEventError(9, h), QVDEV_SUCCESS); },
     [](qvsim::Host &host, int h) {
       // The way round is reversed in this row: the error is injected through the library and
       // counted in the layer. After the injection the count is one higher, and after the id is
       // taken again it must match that of the fresh instance.
       return std::to_string(host.layer<qvsim::EventModel>().injected(static_cast<uint16_t>(h)).size());
     }},
    {"the XID value", [](qvsim::Host &host, uint16_t h) { host.layer<qvsim::XidModel>().value(h, 77); },
     [](qvsim::Host &, int h) {
       qvdevXidError_t error{};
       error.version = kVersion;
       const int code = qvdevGetXidError(&error, h);
       return std::to_string(code) + " " + std::to_string(error.xidValue);
     }},
    {"the CPU sampling interval",
     [](qvsim::Host &host, uint16_t h) { host.layer<qvsim::UtilisationModel>().sampling_interval(h, 4321); },
     [](qvsim::Host &, int h) {
       qvdevDeviceCPUSamplingInterval_t interval{kVersion, 0};
       const int code = qvdevGetDeviceCPUSamplingInterval(&interval, h);
       return std::to_string(code) + " " + std::to_string(interval.timer);
     }},
};

// How instances leave, and how their ids are taken again: `again` makes instances of
// one kind and profile until the ids that left are taken, and one more of an id that
// never held anything, which the others must answer as.
struct IdLeave {
  const char *what;
  std::vector<int> handles;                  // set before, then gone
  std::function<void()> make;                // makes those of them that do not exist yet
  std::function<void()> leave;               // takes them off their card
  std::function<void(qvsim::Host &)> again;  // makes them and the fresh one
  int fresh;                                 // the handle of the fresh one
};
// Each entry depends on the lowest free id being given first. The instances made again must be of
// one kind and one profile with the fresh one, otherwise a state such as the memory would differ
// for a good reason and the comparison would say nothing.
const IdLeave kIdLeaves[] = {
    {"a PI destroy, the id taken by a PI instance",
     {0x300 | kPiCard},
     [] { ASSERT_EQ(createPi(kProfileOne, kPiCard), QVDEV_SUCCESS); },
     [] { ASSERT_EQ(qvdevDestroyPxuInstanceByHandle(0x300 | kPiCard), QVDEV_SUCCESS); },
     [](qvsim::Host &) {
       // Two creations: the first takes id 3 again, the second gets 4, which this card has not
       // used before.
       for (int n = 0; n < 2; ++n) ASSERT_EQ(createPi(kProfileOne, kPiCard), QVDEV_SUCCESS);
     },
     0x400 | kPiCard},
    // The demo's PXU-D30 as a program met it: the mode's take-down, then sPXU
    // instances under the ids of the PI instances it took down.
    {"the SR-IOV take-down, the ids taken by sPXU instances",
     {0x100 | kPiCard, 0x200 | kPiCard},
     [] {},
     [] {
       qvdevSRIOVMode_t mode{kVersion, 0};
       ASSERT_EQ(qvdevSetSRIOVMode(&mode, kPiCard), QVDEV_SUCCESS);
     },
     [](qvsim::Host &host) {
       // kPiCard starts with no sPXU mode and no sPXU profile, so both are given to the model
       // before the library can make instances there. Three of 10 % follow: ids 1 and 2 are taken
       // again and 3 is the fresh one.
       host.layer<qvsim::SpxuModel>().mode(kPiCard, 1).profile(kPiCard, {.id = 1, .name = "tenth", .quota = 10});
       for (int n = 0; n < 3; ++n) ASSERT_EQ(createSpxu(1, kPiCard), QVDEV_SUCCESS);
     },
     0x300 | kPiCard},
    {"an sPXU destroy, the id taken by an sPXU instance",
     {0x100 | kSpxuCard},
     [] {},
     [] { ASSERT_EQ(qvdevDestroySPxuInstanceByInstanceName(kSpxuCard, "web"), QVDEV_SUCCESS); },
     [](qvsim::Host &) {
       // "batch" still holds id 2, so the two new instances get 1 and 3.
       for (int n = 0; n < 2; ++n) ASSERT_EQ(createSpxu(kNoQuota, kSpxuCard), QVDEV_SUCCESS);
     },
     0x300 | kSpxuCard},
};

// The parameter is an index into kIdLeaves. Deriving from PartitionDriver gives each entry its own
// freshly set up cards, so the entries do not see each other's ids.
class IdUsedAgain : public PartitionDriver, public testing::WithParamInterface<size_t> {};

// Every layer forgets what it held of a handle whose instance left, so an instance
// made under that id again answers as one of an id that never held anything.
TEST_P(IdUsedAgain, StartsAsANewInstanceDoes) {
  const IdLeave &c = kIdLeaves[GetParam()];
  SCOPED_TRACE(c.what);
  // Must come before the states are set, as they are meant to belong to an instance that exists
  // and then leaves.
  c.make();
  for (int handle : c.handles) {
    for (const HandleState &s : kHandleStates) {
      SCOPED_TRACE(testing::Message() << s.what << " of " << std::hex << handle);
      const std::string before = s.read(host, handle);
      s.set(host, static_cast<uint16_t>(handle));
      // Without this the test could pass for nothing: a setting that never showed in its read
      // would look forgotten at the end as well.
      ASSERT_NE(s.read(host, handle), before) << "the state shows in its read";
    }
  }
  c.leave();
  c.again(host);
  qvdevCardSN_t sn{};
  sn.version = kVersion;
  // The fresh handle is asked for first: the library has not met it yet, so it has to look for
  // instances and maps all those just made. The states read below then come from the new
  // instances.
  ASSERT_EQ(qvdevGetCardSN(&sn, c.fresh), QVDEV_SUCCESS) << "the library maps the instances made";
  for (int handle : c.handles) {
    ASSERT_EQ(qvdevGetCardSN(&sn, handle), QVDEV_SUCCESS) << "the id taken again";
    for (const HandleState &s : kHandleStates) {
      SCOPED_TRACE(testing::Message() << s.what << " of " << std::hex << handle);
      // Compared with the fresh instance and not with fixed values, as what an untouched instance
      // answers may depend on its card and its profile. Both reads happen after the ids were taken
      // again, so they see the same moment.
      EXPECT_EQ(s.read(host, handle), s.read(host, c.fresh));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Leaves, IdUsedAgain, testing::Range<size_t>(0, std::size(kIdLeaves)));

// ---- One identity ------------------------------------------------------------------------------

TEST_F(PartitionDriver, AnInstanceHasTheUuidOfItsListsAndIsFoundByIt) {
  int made = -5;
  ASSERT_EQ(qvdevCreatePxuInstanceByProfileId(&made, kProfileOne, kPiCard, "fresh"), QVDEV_SUCCESS);
  std::vector<std::pair<int, std::string>> listed;  // handle, UUID in its list
  for (const qvdevPxuInstanceInfo_t &i : piInstances(kPiCard)) {
    // The handle is put together from the listed id and the card, so the checks below start from
    // what a program can learn from the lists.
    listed.emplace_back(static_cast<int>(i.instanceId) << 8 | kPiCard, i.instanceUuid);
  }
  for (const qvdevSPxuInstanceInfo_t &i : spxuInstances(kSpxuCard)) {
    listed.emplace_back(static_cast<int>(i.instance_id) << 8 | kSpxuCard, i.instance_uuid);
  }
  // Three PI instances, with the one just made, and two sPXU instances.
  ASSERT_EQ(listed.size(), 5u);
  std::set<std::string> seen;
  for (int dev : {kSpxuCard, kPiCard, kPlainCard}) {
    qvdevUUID_t uuid{};
    uuid.version = kVersion;
    ASSERT_EQ(qvdevGetUUID(&uuid, dev), QVDEV_SUCCESS);
    // The cards' own UUIDs are put into the set first, so an instance that merely answered its
    // card's UUID would fail the check for a second use.
    seen.insert(uuid.uuidString);
  }
  for (const auto &[handle, text] : listed) {
    SCOPED_TRACE(testing::Message() << std::hex << handle);
    qvdevUUID_t uuid{};
    uuid.version = kVersion;
    ASSERT_EQ(qvdevGetUUID(&uuid, handle), QVDEV_SUCCESS);
    EXPECT_EQ(std::string(uuid.uuidString), text);
    EXPECT_TRUE(seen.insert(text).second) << "no other device or instance has it";
    int found = -5;
    // Closes the circle: from the list to the handle, from the handle to its UUID, and from the
    // UUID back to the same handle.
    ASSERT_EQ(qvdevGetDeviceHandleByUUID(text.c_str(), &found), QVDEV_SUCCESS);
    EXPECT_EQ(found, handle);
  }
}

TEST_F(PartitionDriver, TheVirtualFunctionsAreTheInstancesOfACardInSriovMode1) {
  auto vfState = [](int dev) {
    // The field starts at 0xFFFF, so an answer of 0 is one the library has written and not a value
    // that was there before.
    qvdevCardVfState_t state{kVersion, 0xFFFF};
    EXPECT_EQ(qvdevGetCardVfState(&state, dev), QVDEV_SUCCESS);
    return state.vfState;
  };
  // One bit per instance, with instance 1 in the lowest: ids 1 and 2 give 0b11. The third instance
  // made below adds bit 2, which makes 0x7.
  EXPECT_EQ(vfState(kPiCard), 0x3u) << "instances 1 and 2";
  EXPECT_EQ(vfState(kSpxuCard), 0u) << "sPXU instances are none";
  EXPECT_EQ(vfState(kPlainCard), 0u);
  int made = -5;
  ASSERT_EQ(qvdevCreatePxuInstanceByProfileId(&made, kProfileOne, kPiCard, nullptr), QVDEV_SUCCESS);
  qvdevCardSN_t sn{};
  sn.version = kVersion;
  ASSERT_EQ(qvdevGetCardSN(&sn, made), QVDEV_SUCCESS) << "the map takes the new instance";
  EXPECT_EQ(vfState(kPiCard), 0x7u);
  qvdevSRIOVMode_t mode{kVersion, 0};
  // Leaving SR-IOV mode 1 takes the PI instances down, so no bit may remain for the three that
  // existed a moment ago.
  ASSERT_EQ(qvdevSetSRIOVMode(&mode, kPiCard), QVDEV_SUCCESS);
  EXPECT_EQ(vfState(kPiCard), 0u);
}

}  // namespace
}  // namespace partition_test
