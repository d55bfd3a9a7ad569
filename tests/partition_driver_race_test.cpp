// Instances made and destroyed on one card while other threads query that card and
// rediscover: the simulated driver's card model and partition layers serve every
// thread under their locks, every answer is one the driver gives before or after a
// change, each device handle keeps naming the card it named, and an instance's handle
// names its card for as long as the instance exists, with its share of the card's
// memory from its creation on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "model_memory.h"
#include "model_partition.h"
#include "model_spxu.h"
#include "qvdev.h"
#include "racing_threads.h"

namespace partition_test {
using namespace test_support;
namespace {

constexpr uint32_t kVersion = 6;
constexpr int kCard = 1;  // in SR-IOV mode 1 and sPXU mode 1
constexpr int kOther = 2;
constexpr int kCards = 3;
constexpr int kSpxuProfile = 4;
constexpr uint64_t kPiMiB = 4096;    // profile "1p"
constexpr uint64_t kSpxuMiB = 3276;  // 10 % of a PXU-D30's 32 GiB

// The serial number the card of a handle reports, or the code of the query.
struct Serial {
  int code;
  uint64_t number;
};
Serial serialOf(int handle) {
  qvdevCardSN_t sn{};
  sn.version = kVersion;
  const int code = qvdevGetCardSN(&sn, handle);
  return {code, code == QVDEV_SUCCESS ? sn.serialNumber : 0};
}

std::string uuidOf(int handle) {
  qvdevUUID_t uuid{};
  uuid.version = kVersion;
  return qvdevGetUUID(&uuid, handle) == QVDEV_SUCCESS ? uuid.uuidString : "";
}

// Whether the map as it stands, without a rediscovery, holds these instance handles
// of the card.
uint64_t memoryMiB(int handle) {
  qvdevMemoryUsage_t usage{};
  usage.version = kVersion;
  return qvdevGetMemoryUsage(&usage, handle) == QVDEV_SUCCESS ? usage.physicalMemoryTotal : 0;
}

bool mapHolds(int card, std::initializer_list<int> instances) {
  std::vector<int> handles;
  if (qvdevInternalGetInstanceHandle(&handles, card) != QVDEV_SUCCESS) return false;
  return std::ranges::all_of(instances, [&handles](int h) { return std::ranges::find(handles, h) != handles.end(); });
}

class PartitionRace : public LibraryTest {
 protected:
  // Two creators on card `shared`, each keeping what it made until it is refused and
  // then giving one back, beside a watcher, for `rounds` rounds each: the card never
  // holds more than `bound` instances. `create(t, &handle)` and `destroy(t, handle)` answer result codes;
  // `made(t, handle, check)` checks an instance just made.
  template <typename Create, typename Destroy, typename Made>
  void raceCreators(int rounds, int shared, size_t bound, Create create, Destroy destroy, Made made) {
    RacingThreads race(rounds);
    auto check = [&race](bool ok, const char *what) { race.check(ok, what); };
    std::array<std::vector<int>, 2> kept;
    race.run(2, [&](int t) {
      int handle = -1;
      const int code = create(t, &handle);
      check(code == QVDEV_SUCCESS || code == QVDEV_ERROR_INSUFFICIENT_SPACE, "a creation");
      if (code == QVDEV_SUCCESS) {
        made(t, handle, check);
        kept[t].push_back(handle);
      } else if (!kept[t].empty()) {
        check(destroy(t, kept[t].back()) == QVDEV_SUCCESS, "a destroy");
        kept[t].pop_back();
      }
    });
    race.run(1, [&] { check(cards.instance_ids(shared).size() <= bound, "more than the card's memory"); });
    const bool passed = race.join();
    EXPECT_TRUE(passed) << race.firstFailure();
    EXPECT_LE(kept[0].size() + kept[1].size(), bound);
    EXPECT_EQ(cards.instance_ids(shared).size(), kept[0].size() + kept[1].size());
  }
};

TEST_F(PartitionRace, CreationsAndDestructionsOnOneCardRaceItsQueriesAndRediscoveries) {
  for (int dev = 0; dev < kCards; ++dev) cards.add(qvsim::Card::type(26).model_name("PXU-D30"));
  qvsim::PartitionModel &pi = host.layer<qvsim::PartitionModel>();
  pi.sriov_mode(kCard, 1).profile(kCard, 0, {.id = 0, .values = {1, 4096, 2, 1, 0}, .name = "1p"});
  ASSERT_EQ(pi.create(kCard, 0, std::nullopt, "first").error, 0);
  qvsim::SpxuModel &spxu = host.layer<qvsim::SpxuModel>();
  spxu.mode(kCard, 1).profile(kCard, {.id = kSpxuProfile, .name = "slice", .quota = 10});
  host.layer<qvsim::MemoryModel>().set(kCard, {.phy_total = 32 << 20});
  start();
  std::array<uint64_t, kCards> serials{};
  for (int dev = 0; dev < kCards; ++dev) serials[dev] = serialOf(dev).number;
  ASSERT_NE(serials[0], serials[1]);
  const std::string card_uuid = uuidOf(kCard);
  // Every device handle names the card it named before the race.
  auto devicesNameTheirCards = [&serials] {
    for (int dev = 0; dev < kCards; ++dev) {
      const Serial now = serialOf(dev);
      if (now.code != QVDEV_SUCCESS || now.number != serials[dev]) return false;
    }
    return true;
  };
  // The handle of an instance that exists names its own card: a rediscovery leaves
  // out only the instances that go while it runs, whichever of their requests meets
  // their going, and the rest keep their entries.
  auto namesItsCard = [&serials](int handle) {
    const Serial now = serialOf(handle);
    return now.code == QVDEV_SUCCESS && now.number == serials[handle & 0xFF];
  };
  // The handle of an instance that another thread may destroy names its own card, or
  // none once the instance has gone.
  auto namesItsCardOrNone = [&serials](int handle) {
    const Serial now = serialOf(handle);
    return now.code == QVDEV_SUCCESS ? now.number == serials[handle & 0xFF] : now.code == QVDEV_ERROR_INVALID_DEVICE_ID;
  };

  RacingThreads race(10);
  auto check = [&race](bool ok, const char *what) { race.check(ok, what); };
  // Two creators on the card, one of each kind, each destroying what it made.
  race.run(2, [&](int t) {
    int handle = -1;
    const int made = t == 0 ? qvdevCreatePxuInstanceByProfileId(&handle, 0, kCard, nullptr)
                            : qvdevCreateSPxuInstanceByProfileId(&handle, kSpxuProfile, kCard, nullptr);
    check(made == QVDEV_SUCCESS || made == QVDEV_ERROR_INSUFFICIENT_SPACE, "a creation");
    if (made != QVDEV_SUCCESS) return;
    check((handle & 0xFF) == kCard && handle >> 8 > 1, "the handle a creation gave");
    // Its handle names its card at once, also where the map in which the handle check
    // finds it holds an instance of the same id destroyed just before, and a rediscovery
    // begun before this creation publishes a map without it meanwhile.
    check(namesItsCard(handle), "an instance made naming another card or none");
    check(memoryMiB(handle) == (t == 0 ? kPiMiB : kSpxuMiB), "an instance made without its memory");
    // A rediscovery begun after the creation lists it beside the first instance, and so
    // does every later one: from now on it names its card, with an identity of its own.
    check(serialOf(0x7F00 | kOther).code == QVDEV_ERROR_INVALID_DEVICE_ID, "a handle of no instance");
    check(mapHolds(kCard, {handle, 0x100 | kCard}), "an instance missing from the map after a rediscovery");
    check(namesItsCard(handle), "an instance made naming another card or none after a rediscovery");
    const std::string own = uuidOf(handle);
    check(!own.empty() && own != card_uuid, "an instance made without a UUID of its own");
    check(
        (t == 0 ? qvdevDestroyPxuInstanceByHandle(handle) : qvdevDestroySPxuInstanceByHandle(handle)) == QVDEV_SUCCESS,
        "a destroy");
  });
  // Queries of the card and of its first instance.
  race.run(2, [&] {
    std::vector<qvdevPxuInstanceInfo_t> infos(16);
    infos[0].version = kVersion;
    int count = static_cast<int>(infos.size());
    // An instance destroyed between the list and its name is not found.
    const int listed = qvdevGetAllPxuInstanceInfo(&count, infos.data(), kCard);
    check(listed == QVDEV_SUCCESS || listed == QVDEV_ERROR_NOT_FOUND, "the PI list");
    check(count >= 1 && count <= 9 && std::string(infos[0].instanceName) == "first", "the PI count");
    qvdevCardVfState_t vf{kVersion, 0};
    check(qvdevGetCardVfState(&vf, kCard) == QVDEV_SUCCESS, "the VF state");
    check(uuidOf(kCard) == card_uuid, "the card's UUID");
    check(mapHolds(kCard, {0x100 | kCard}), "the first instance missing from the map");
    check(namesItsCard(0x100 | kCard), "the first instance naming another card or none");
    check(devicesNameTheirCards(), "a device handle naming another card");
  });
  // Handles of the instances the creators make, which come and go.
  race.run(1, [&] {
    for (int id = 2; id <= 3; ++id) check(namesItsCardOrNone(id << 8 | kCard), "a made instance naming another card");
  });
  // Rediscoveries: a handle of no instance rebuilds the map each time.
  race.run(1, [&] {
    check(serialOf(0x7F00 | kOther).code == QVDEV_ERROR_INVALID_DEVICE_ID, "a handle of no instance");
    check(devicesNameTheirCards(), "a device handle naming another card");
  });
  // The card model's own calls, on another card, meanwhile.
  race.run(1, [&] {
    cards.add_instance(kOther, qvsim::Instance::id(9));
    cards.remove_instance(kOther, 9);
  });
  const bool passed = race.join();
  EXPECT_TRUE(passed) << race.firstFailure();

  // Everything made was destroyed: the card lists its first instance alone, and every
  // handle names its card.
  std::vector<qvdevPxuInstanceInfo_t> infos(4);
  infos[0].version = kVersion;
  int count = static_cast<int>(infos.size());
  ASSERT_EQ(qvdevGetAllPxuInstanceInfo(&count, infos.data(), kCard), QVDEV_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(infos[0].instanceName, "first");
  EXPECT_TRUE(spxu.instances(kCard).empty());
  EXPECT_EQ(cards.instance_ids(kCard), std::vector<int>{1});
  EXPECT_TRUE(cards.instance_ids(kOther).empty());
  EXPECT_EQ(serialOf(0x7F00 | kOther).code, QVDEV_ERROR_INVALID_DEVICE_ID) << "a rediscovery";
  EXPECT_TRUE(devicesNameTheirCards());
  EXPECT_EQ(serialOf(0x100 | kCard).number, serials[kCard]);
}

// Creations of both ways on one card in both modes, each an eighth of its memory, race
// each other and their destroys: the card never holds more than eight at any moment,
// whichever way took the last eighth, as each creation is judged beside the other
// way's instances under one lock.
TEST_F(PartitionRace, CreationsOfBothWaysNeverBookMoreThanTheCard) {
  constexpr int kShared = 0;
  constexpr size_t kEighths = 8;
  cards.add(qvsim::Card::type(26).model_name("PXU-D30"));
  // Each way alone fits eight (slices, quotas), but together they fit only as many.
  qvsim::PartitionModel &pi = host.layer<qvsim::PartitionModel>();
  pi.sriov_mode(kShared, 1).profile(kShared, 0, {.id = 0, .values = {1, 4096, 2, 1, 0}, .name = "1p"});
  qvsim::SpxuModel &spxu = host.layer<qvsim::SpxuModel>();
  spxu.mode(kShared, 1)
      .profile(kShared, {.id = kSpxuProfile, .name = "eighth", .quota = 12, .quota64 = uint64_t{4} << 30});
  start();

  raceCreators(
      200, kShared, kEighths,
      [&](int t, int *handle) {
        return t == 0 ? qvdevCreatePxuInstanceByProfileId(handle, 0, kShared, nullptr)
                      : qvdevCreateSPxuInstanceByProfileId(handle, kSpxuProfile, kShared, nullptr);
      },
      [](int t, int handle) {
        return t == 0 ? qvdevDestroyPxuInstanceByHandle(handle) : qvdevDestroySPxuInstanceByHandle(handle);
      },
      [](int, int, auto &) {});
}

// sPXU creations of two mixes race on one card: a quarter of the quotas with 1,024
// bytes, and 1 % with a quarter of the memory, each booking a quarter. The quotas and
// the quota64s would let three of each in, but the card never holds more than four,
// whichever creation took the last quarter, as each is judged by what the card's
// instances book under one lock.
TEST_F(PartitionRace, SpxuCreationsOfTwoMixesNeverBookMoreThanTheCard) {
  constexpr int kShared = 0;
  constexpr size_t kQuarters = 4;
  constexpr uint64_t kMemory = uint64_t{32} << 30;
  constexpr uint32_t kByQuota = 1, kByQuota64 = 2;
  cards.add(qvsim::Card::type(26).model_name("PXU-D30"));
  qvsim::SpxuModel &spxu = host.layer<qvsim::SpxuModel>();
  spxu.mode(kShared, 1)
      .profile(kShared, {.id = kByQuota, .name = "quarter", .quota = 25, .quota64 = 1024})
      .profile(kShared, {.id = kByQuota64, .name = "quarter64", .quota = 1, .quota64 = kMemory / 4});
  host.layer<qvsim::MemoryModel>().set(kShared, {.phy_total = kMemory >> 10});
  start();

  raceCreators(
      700, kShared, kQuarters,
      [&](int t, int *handle) {
        return qvdevCreateSPxuInstanceByProfileId(handle, t == 0 ? kByQuota : kByQuota64, kShared, nullptr);
      },
      [](int, int handle) { return qvdevDestroySPxuInstanceByHandle(handle); },
      [&](int, int handle, auto &check) {
        check(cards.instance_ids(kShared).size() <= kQuarters, "a creation past the card's memory");
        check(memoryMiB(handle) == (kMemory / 4) >> 20, "an instance made without the quarter it books");
      });
}

}  // namespace
}  // namespace partition_test
