// The memory the sPXU instances of a card book, as a program meets it through the
// library: each instance books its quota64 or its quota's share of the card's memory,
// whichever is more, and answers that as its memory; a creation or a quota update is
// taken only when what the card's instances book then, PI instances beside them
// included, fits in the card's memory and their quotas in its 100 %, and a refusal
// (QVDEV_ERROR_INSUFFICIENT_SPACE) changes nothing. Mixes of quotas and quota64s near
// 0, 100 % and the card's memory on each card type of the demo, then a seeded random
// run of creations, quota updates and destroys judged by the same promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dispatch_fixture.h"
#include "model_memory.h"
#include "model_partition.h"
#include "model_spxu.h"
#include "qvdev.h"
#include "spxu_fixture.h"

namespace partition_test {
using namespace test_support;
namespace {

constexpr uint32_t kVersion = 6;
constexpr uint32_t kWhole = 100;
constexpr size_t kMaxInstances = 64;  // the instance ids of a card
constexpr int kCards = static_cast<int>(std::size(kCardTypes));

// ---- What the driver promises ------------------------------------------------------------

// The quota's share of the memory, in bytes, rounded down.
uint64_t shareOf(uint64_t memory, uint64_t quota) { return memory * quota / kWhole; }

// What an instance books of its card's memory, in KiB: its quota64 or its quota's
// share, whichever is more.
uint64_t bookedKib(uint64_t memory, uint64_t quota, uint64_t quota64) {
  return std::max(shareOf(memory, quota) / 1024, (quota64 + 1023) / 1024);
}

// The quota64 the driver keeps of one asked with a quota: none asked (0), the quota's
// share rounded down to the granule; else the one asked rounded up to it, none when
// that is above the memory.
std::optional<uint64_t> keptQuota64(uint64_t memory, uint64_t quota, uint64_t asked) {
  if (asked == 0) return shareOf(memory, quota) / kGranule * kGranule;
  if (asked > memory) return std::nullopt;
  const uint64_t kept = (asked + kGranule - 1) / kGranule * kGranule;
  return kept <= memory ? std::optional(kept) : std::nullopt;
}

// One sPXU instance as the library lists it, with the memory its handle answers.
struct Shared {
  int handle;
  uint32_t quota;
  uint64_t quota64;
  uint64_t mib;
  bool operator==(const Shared &) const = default;
};

void PrintTo(const Shared &s, std::ostream *out) {
  *out << std::hex << s.handle << std::dec << ": " << s.quota << " % " << s.quota64 << " " << s.mib << " MiB";
}

std::vector<Shared> sharedOf(int dev) {
  std::vector<qvdevSPxuInstanceInfo_t> infos(80);
  infos[0].version = kVersion;
  int count = static_cast<int>(infos.size());
  EXPECT_EQ(qvdevGetAllSPxuInstanceInfo(&count, infos.data(), dev), QVDEV_SUCCESS);
  std::vector<Shared> out;
  for (int i = 0; i < std::min(count, 80); ++i) {
    const int handle = static_cast<int>(infos[i].instance_id) << 8 | dev;
    out.push_back({handle, infos[i].quota, infos[i].quota64, memoryMiB(handle)});
  }
  return out;
}

// The handles of the card's PI instances: none on a card not in SR-IOV mode 1, whose
// PI list the library does not ask.
std::vector<int> piOf(int dev) {
  std::vector<qvdevPxuInstanceInfo_t> infos(16);
  infos[0].version = kVersion;
  int count = static_cast<int>(infos.size());
  const int code = qvdevGetAllPxuInstanceInfo(&count, infos.data(), dev);
  EXPECT_TRUE(code == QVDEV_SUCCESS || code == QVDEV_ERROR_NOT_SUPPORTED) << code;
  if (code != QVDEV_SUCCESS) return {};
  std::vector<int> handles;
  for (int i = 0; i < std::min(count, 16); ++i) handles.push_back(static_cast<int>(infos[i].instanceId) << 8 | dev);
  return handles;
}

// A card as the library sees it: its memory, its PI instances and the memory they
// answer, and its sPXU instances.
struct CardView {
  uint64_t memory;  // bytes
  std::vector<int> pi;
  uint64_t pi_kib;
  std::vector<Shared> shared;

  size_t instances() const { return pi.size() + shared.size(); }
  uint32_t quotas(int except = -1) const {
    uint32_t sum = 0;
    for (const Shared &s : shared) sum += s.handle == except ? 0 : s.quota;
    return sum;
  }
  // What the instances book, but the one of `except`, in KiB.
  uint64_t booked(int except = -1) const {
    uint64_t kib = pi_kib;
    for (const Shared &s : shared) kib += s.handle == except ? 0 : bookedKib(memory, s.quota, s.quota64);
    return kib;
  }
  uint64_t leftKib(int except = -1) const { return memory / 1024 - std::min(memory / 1024, booked(except)); }
  // Whether an instance of these quotas fits beside the others (all but `except`).
  bool fits(uint64_t quota, uint64_t quota64, int except = -1) const {
    return quotas(except) + quota <= kWhole && bookedKib(memory, quota, quota64) <= leftKib(except);
  }
};

CardView viewOf(int dev, uint64_t memory) {
  CardView v{memory, piOf(dev), 0, sharedOf(dev)};
  for (int handle : v.pi) v.pi_kib += memoryMiB(handle) << 10;
  return v;
}

// The promise for one card: the quotas add up to 100 % at most, each instance answers
// the memory it books, and what its instances book, and answer, fits in its memory.
testing::AssertionResult withinCard(const CardView &v) {
  if (v.quotas() > kWhole) return testing::AssertionFailure() << "quotas of " << v.quotas() << " %";
  uint64_t answered_mib = v.pi_kib >> 10;
  for (const Shared &s : v.shared) {
    const uint64_t kib = bookedKib(v.memory, s.quota, s.quota64);
    if (s.mib != kib >> 10) {
      return testing::AssertionFailure() << "instance " << std::hex << s.handle << std::dec << " answers " << s.mib
                                         << " MiB, books " << kib << " KiB";
    }
    answered_mib += s.mib;
  }
  if (v.booked() > v.memory / 1024) {
    return testing::AssertionFailure() << "the instances book " << v.booked() << " KiB of " << v.memory / 1024;
  }
  if (answered_mib > v.memory >> 20) {
    return testing::AssertionFailure() << "the instances answer " << answered_mib << " MiB of " << (v.memory >> 20);
  }
  return testing::AssertionSuccess();
}

int createProfile(int dev, uint32_t quota, uint64_t quota64, uint64_t *kept) {
  qvdevCreateSPxuProfileInfo_t asked{kVersion, quota, quota64};
  int id = -5;
  const int code = qvdevCreateSPxuProfileInfo(&asked, &id, dev);
  if (code != QVDEV_SUCCESS) return -1;
  *kept = asked.quota64;
  return id;
}

int updateQuota(int handle, uint32_t quota, uint64_t quota64) {
  qvdevUpdateSPxuInstanceQuota_t record{kVersion, quota, quota64};
  return qvdevUpdateSPxuInstanceQuotaByHandle(handle, &record);
}

// The cards of the demo's types, each in sPXU mode 1 with its memory left to its
// type (the memory layer answers it for the device).
class SpxuMemory : public LibraryTest {
 protected:
  void addCards() {
    for (int dev = 0; dev < kCards; ++dev) {
      const CardType &t = kCardTypes[dev];
      cards.add(qvsim::Card::type(t.type).model_name(t.model));
      host.layer<qvsim::MemoryModel>().set(static_cast<uint16_t>(dev), {.phy_total = t.memory >> 10});
      spxu().mode(static_cast<uint16_t>(dev), 1);
    }
  }
  qvsim::SpxuModel &spxu() { return host.layer<qvsim::SpxuModel>(); }
  qvsim::PartitionModel &partitions() { return host.layer<qvsim::PartitionModel>(); }

  // Destroys every sPXU instance and profile of the card.
  static void clear(int dev) {
    for (const Shared &s : sharedOf(dev)) ASSERT_EQ(qvdevDestroySPxuInstanceByHandle(s.handle), QVDEV_SUCCESS);
    qvdevSPxuProfileIdInfo_t ids{};
    ids.version = kVersion;
    ASSERT_EQ(qvdevGetSPxuProfileIdInfo(&ids, dev), QVDEV_SUCCESS);
    for (uint32_t i = 0; i < std::min(ids.count, 128u); ++i) {
      ASSERT_EQ(qvdevDestroySPxuProfileInfo(static_cast<int>(ids.profile_id[i]), dev), QVDEV_SUCCESS);
    }
  }
};

// ---- Mixes near the edges ------------------------------------------------------------------

// A quota64 as a part of the card's memory and some bytes more or less.
struct Quota64 {
  uint64_t num = 0;
  uint64_t den = 1;
  int64_t bytes = 0;
  uint64_t of(uint64_t memory) const { return memory / den * num + static_cast<uint64_t>(bytes); }
};
constexpr Quota64 kAlone{};                      // 0: the quota's share
constexpr Quota64 kOneGranule{0, 1, 1024};       // 1,024 bytes
constexpr Quota64 kOneByte{0, 1, 1};             // rounded up to the granule
constexpr Quota64 kHalf{1, 2, 0};                // half the memory
constexpr Quota64 kHalfAndAByte{1, 2, 1};        // rounded up past the half
constexpr Quota64 kAll{1, 1, 0};                 // the whole memory
constexpr Quota64 kAllButAGranule{1, 1, -1024};  // the memory less 1,024 bytes
constexpr Quota64 kHalfAndAGranule{1, 2, 1024};  // half the memory and 1,024 bytes

// A creation from a profile of these quotas (made just before), or a quota update of
// the `target`-th instance made in the row, and what it gets.
struct Step {
  int target;  // -1: a creation
  uint32_t quota;
  Quota64 quota64;
  int code;
};
constexpr int kCreate = -1;
constexpr int kOk = QVDEV_SUCCESS;
constexpr int kNoRoom = QVDEV_ERROR_INSUFFICIENT_SPACE;

struct MixRow {
  const char *what;
  std::vector<Step> steps;
};

const MixRow kMixRows[] = {
    // The quotas add up to 100 % and the quota64s to half the memory, but the two would
    // book 140 % of it.
    {"a tenth with half the memory, then nine tenths with a granule",
     {{kCreate, 10, kHalf, kOk}, {kCreate, 90, kOneGranule, kNoRoom}}},
    {"a tenth with half the memory, then half the card with a granule fills it",
     {{kCreate, 10, kHalf, kOk}, {kCreate, 50, kOneGranule, kOk}, {kCreate, 1, kAlone, kNoRoom}}},
    {"a tenth with half the memory, then 51 % alone",
     {{kCreate, 10, kHalf, kOk}, {kCreate, 51, kAlone, kNoRoom}, {kCreate, 40, kAlone, kOk}}},
    {"a hundredth with the memory less a granule, then a hundredth with a granule",
     {{kCreate, 1, kAllButAGranule, kOk}, {kCreate, 1, kOneGranule, kNoRoom}}},
    {"a hundredth with a granule, then 99 % with the memory less a granule",
     {{kCreate, 1, kOneGranule, kOk}, {kCreate, 99, kAllButAGranule, kNoRoom}, {kCreate, 99, kAlone, kOk}}},
    {"99 % alone, then 1 % with a granule fills it, then 1 % more",
     {{kCreate, 99, kAlone, kOk}, {kCreate, 1, kOneGranule, kOk}, {kCreate, 1, kAlone, kNoRoom}}},
    {"99 % alone, then 2 %", {{kCreate, 99, kAlone, kOk}, {kCreate, 2, kAlone, kNoRoom}}},
    {"the whole card, then 1 % with a granule", {{kCreate, 100, kAlone, kOk}, {kCreate, 1, kOneGranule, kNoRoom}}},
    {"the whole memory at 1 %, then 1 % alone", {{kCreate, 1, kAll, kOk}, {kCreate, 1, kAlone, kNoRoom}}},
    {"1 % with a byte, then 99 % alone", {{kCreate, 1, kOneByte, kOk}, {kCreate, 99, kAlone, kOk}}},
    {"two halves, then 1 % with a byte",
     {{kCreate, 50, kHalf, kOk}, {kCreate, 50, kHalf, kOk}, {kCreate, 1, kOneByte, kNoRoom}}},
    {"a half, then a half with a byte more", {{kCreate, 50, kHalf, kOk}, {kCreate, 50, kHalfAndAByte, kNoRoom}}},
    {"a tenth with half the memory, 40 % and 10 % alone leave less than 1 %",
     {{kCreate, 10, kHalf, kOk},
      {kCreate, 40, kAlone, kOk},
      {kCreate, 10, kAlone, kOk},
      {kCreate, 1, kAlone, kNoRoom}}},
    {"a tenth alone updated to nine tenths with a granule beside a tenth with half the memory",
     {{kCreate, 10, kHalf, kOk},
      {kCreate, 10, kAlone, kOk},
      {1, 90, kOneGranule, kNoRoom},
      {1, 50, kOneGranule, kOk},
      {1, 51, kOneGranule, kNoRoom}}},
    {"updates beside a tenth with half the memory",
     {{kCreate, 10, kHalf, kOk},
      {kCreate, 40, kAlone, kOk},
      {1, 50, kAlone, kOk},
      {1, 51, kAlone, kNoRoom},
      {0, 10, kHalfAndAGranule, kNoRoom},
      {0, 50, kAlone, kOk},
      {1, 50, kHalfAndAGranule, kNoRoom}}},
    {"a hundredth updated to the memory less a granule beside another",
     {{kCreate, 1, kAlone, kOk}, {kCreate, 1, kAlone, kOk}, {0, 1, kAllButAGranule, kNoRoom}, {0, 98, kAlone, kOk}}},
    {"a lone instance may book the whole memory, and then nothing fits beside it",
     {{kCreate, 50, kHalf, kOk},
      {0, 50, kAll, kOk},
      {kCreate, 1, kOneGranule, kNoRoom},
      {0, 1, kAlone, kOk},
      {kCreate, 99, kAlone, kOk}}},
};

// Each row on a card of each type: every step gets its code, a refusal changes
// nothing and one for room would book more than the instances leave, an admitted
// step fits; after every step the instances book and answer no more than the card.
TEST_F(SpxuMemory, MixesNearTheEdgesNeverBookMoreThanTheCard) {
  addCards();
  start();
  for (int dev = 0; dev < kCards; ++dev) {
    const CardType &t = kCardTypes[dev];
    ASSERT_EQ(memoryMiB(dev), t.memory >> 20);
    for (const MixRow &row : kMixRows) {
      SCOPED_TRACE(std::string(t.model) + ": " + row.what);
      std::vector<int> made;
      for (size_t n = 0; n < row.steps.size(); ++n) {
        const Step &step = row.steps[n];
        SCOPED_TRACE("step " + std::to_string(n + 1));
        const uint64_t asked64 = step.quota64.of(t.memory);
        const CardView before = viewOf(dev, t.memory);
        int code = -1;
        std::optional<uint64_t> kept;
        int handle = -5;
        if (step.target == kCreate) {
          uint64_t profile64 = 0;
          const int profile = createProfile(dev, step.quota, asked64, &profile64);
          ASSERT_GE(profile, 0) << "a profile within the card's memory";
          kept = profile64;
          code = qvdevCreateSPxuInstanceByProfileId(&handle, profile, dev, nullptr);
        } else {
          handle = made.at(static_cast<size_t>(step.target));
          kept = keptQuota64(t.memory, step.quota, asked64);
          ASSERT_TRUE(kept.has_value()) << "a quota64 within the card's memory";
          code = updateQuota(handle, step.quota, asked64);
        }
        const int except = step.target == kCreate ? -1 : handle;
        EXPECT_EQ(code, step.code);
        EXPECT_EQ(before.fits(step.quota, *kept, except), step.code == kOk) << "the row agrees with the promise";
        const CardView after = viewOf(dev, t.memory);
        EXPECT_TRUE(withinCard(after));
        if (code != kOk) {
          EXPECT_EQ(after.shared, before.shared) << "a refusal changes nothing";
          if (before.quotas(except) + step.quota <= kWhole) {
            EXPECT_GT(bookedKib(t.memory, step.quota, *kept), before.leftKib(except))
                << "refused for room: it books more than is left";
          }
          continue;
        }
        if (step.target == kCreate) made.push_back(handle);
        const auto listed = std::find_if(after.shared.begin(), after.shared.end(),
                                         [handle](const Shared &s) { return s.handle == handle; });
        ASSERT_NE(listed, after.shared.end());
        EXPECT_EQ(listed->quota, step.quota);
        EXPECT_EQ(listed->quota64, *kept);
        EXPECT_EQ(after.shared.size(), before.shared.size() + (step.target == kCreate ? 1 : 0));
      }
      clear(dev);
      if (HasFatalFailure()) return;
    }
  }
}

// Beside the card's PI instances (both modes set, as a test host may have them): what
// the PI instances hold is booked as well.
TEST_F(SpxuMemory, PiInstancesBookTheirMemoryBeside) {
  addCards();
  for (int dev = 0; dev < kCards; ++dev) {
    const uint32_t eighth_mib = static_cast<uint32_t>((kCardTypes[dev].memory >> 20) / 8);
    partitions().sriov_mode(static_cast<uint16_t>(dev), 1);
    partitions().profile(static_cast<uint16_t>(dev), 0,
                         {.id = 0, .values = {1, eighth_mib, 2, 1, 0}, .name = "1p", .size = 1});
    ASSERT_EQ(partitions().create(static_cast<uint16_t>(dev), 0, std::pair{0u, 1u}, "pi").error, 0);
  }
  start();
  struct Row {
    uint32_t quota;
    Quota64 quota64;
    int code;
  };
  // An eighth is held by PI: a tenth with half the memory fits, then 40 % with a
  // granule does not (an eighth, a half and 40 %), 30 % alone does; of the 7.5 % left,
  // 10 % does not fit, 7 % does.
  const Row kRows[] = {{10, kHalf, kOk},
                       {40, kOneGranule, kNoRoom},
                       {30, kAlone, kOk},
                       {10, kOneGranule, kNoRoom},
                       {7, kOneGranule, kOk}};
  for (int dev = 0; dev < kCards; ++dev) {
    const CardType &t = kCardTypes[dev];
    SCOPED_TRACE(t.model);
    for (const Row &r : kRows) {
      SCOPED_TRACE(std::to_string(r.quota) + " %");
      const CardView before = viewOf(dev, t.memory);
      ASSERT_EQ(before.pi_kib, t.memory / 8 / 1024);
      uint64_t kept = 0;
      const int profile = createProfile(dev, r.quota, r.quota64.of(t.memory), &kept);
      ASSERT_GE(profile, 0);
      int handle = -5;
      EXPECT_EQ(qvdevCreateSPxuInstanceByProfileId(&handle, profile, dev, nullptr), r.code);
      EXPECT_EQ(before.fits(r.quota, kept), r.code == kOk);
      const CardView after = viewOf(dev, t.memory);
      EXPECT_TRUE(withinCard(after));
      if (r.code != kOk) {
        EXPECT_EQ(after.shared, before.shared) << "a refusal changes nothing";
      }
      EXPECT_EQ(after.pi, before.pi);
    }
  }
}

// ---- A random run ---------------------------------------------------------------------------

// Creations from profiles of random mixes, quota updates to random mixes (some out of
// range) and destroys, on each card type, some cards with a PI instance beside: every
// step is admitted exactly when it fits, a refused one changes nothing, and the
// instances never book more than the card. QVDEV_SPXU_SEED replays a seed.
TEST_F(SpxuMemory, RandomStepsKeepThePromise) {
  uint64_t seed = std::random_device{}();
  if (const char *given = std::getenv("QVDEV_SPXU_SEED")) seed = std::strtoull(given, nullptr, 0);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (QVDEV_SPXU_SEED replays it)");
  std::mt19937_64 random(seed);
  addCards();
  // Cards 1 and 3 hold a PI instance of a sixteenth of their memory.
  for (int dev : {1, 3}) {
    const uint32_t mib = static_cast<uint32_t>((kCardTypes[dev].memory >> 20) / 16);
    partitions().sriov_mode(static_cast<uint16_t>(dev), 1);
    partitions().profile(static_cast<uint16_t>(dev), 0, {.id = 0, .values = {1, mib, 2, 1, 0}, .name = "1p"});
    ASSERT_EQ(partitions().create(static_cast<uint16_t>(dev), 0, std::nullopt, "pi").error, 0);
  }
  start();

  const auto pick = [&random](auto const &items) {
    return items[std::uniform_int_distribution<size_t>(0, std::size(items) - 1)(random)];
  };
  const uint32_t kQuotas[] = {1, 2, 9, 10, 25, 33, 49, 50, 51, 90, 99, 100, 0};  // 0: any of 1 to 100
  const auto quota = [&] {
    const uint32_t q = pick(kQuotas);
    return q != 0 ? q : std::uniform_int_distribution<uint32_t>(1, kWhole)(random);
  };
  const auto quota64 = [&](uint64_t memory) {
    const uint64_t kParts[] = {0,
                               1,
                               kGranule - 1,
                               kGranule,
                               kGranule + 1,
                               memory / 100,
                               memory / 10,
                               memory / 4,
                               memory / 2 - kGranule,
                               memory / 2,
                               memory / 2 + 1,
                               memory - kGranule,
                               memory - 1,
                               memory,
                               UINT64_MAX};  // UINT64_MAX: any up to the memory
    const uint64_t q = pick(kParts);
    return q != UINT64_MAX ? q : std::uniform_int_distribution<uint64_t>(0, memory)(random);
  };

  // A count of steps, not a time: a busy machine runs all of them, only later.
  constexpr size_t kStepsPerCard = 100;
  size_t steps = 0, admitted = 0;
  for (int dev = 0; dev < kCards && !HasFailure(); ++dev) {
    const CardType &t = kCardTypes[dev];
    SCOPED_TRACE(t.model);
    // Twenty profiles of random mixes, each quota64 as the driver kept it.
    std::vector<std::pair<int, uint64_t>> profiles;
    std::vector<std::pair<uint32_t, uint64_t>> mixes;
    for (int n = 0; n < 20; ++n) {
      const uint32_t q = quota();
      uint64_t kept = 0;
      const int id = createProfile(dev, q, quota64(t.memory), &kept);
      ASSERT_GE(id, 0);
      profiles.emplace_back(id, kept);
      mixes.emplace_back(q, kept);
    }
    CardView view = viewOf(dev, t.memory);
    for (size_t card_steps = 0; card_steps < kStepsPerCard && !HasFailure(); ++card_steps) {
      const CardView before = std::move(view);
      const int kind = std::uniform_int_distribution<int>(0, 9)(random);
      std::string what;
      int code = -1;
      bool expected = false;
      int handle = -5;
      // The quotas the instance made or updated lists when the step is admitted.
      std::optional<std::pair<uint32_t, uint64_t>> listed;
      if (kind < 5 || before.shared.empty()) {
        const size_t p = std::uniform_int_distribution<size_t>(0, profiles.size() - 1)(random);
        const auto [q, kept] = mixes[p];
        what = "a creation of " + std::to_string(q) + " % and " + std::to_string(kept);
        expected = before.instances() < kMaxInstances && before.fits(q, kept);
        listed = std::pair{q, kept};
        code = qvdevCreateSPxuInstanceByProfileId(&handle, profiles[p].first, dev, nullptr);
      } else if (kind < 8) {
        handle = pick(before.shared).handle;
        // Now and then a quota outside 1 to 100 % or a quota64 above the memory.
        const uint32_t q = std::bernoulli_distribution(0.05)(random) ? pick(std::vector<uint32_t>{0, 101}) : quota();
        const uint64_t asked = std::bernoulli_distribution(0.05)(random) ? t.memory + 1 : quota64(t.memory);
        what =
            "an update of " + std::to_string(handle) + " to " + std::to_string(q) + " % and " + std::to_string(asked);
        const std::optional<uint64_t> kept = keptQuota64(t.memory, q, asked);
        expected = q >= 1 && q <= kWhole && kept && before.fits(q, *kept, handle);
        if (kept) listed = std::pair{q, *kept};
        code = updateQuota(handle, q, asked);
      } else {
        handle = pick(before.shared).handle;
        what = "a destroy of " + std::to_string(handle);
        expected = true;
        code = qvdevDestroySPxuInstanceByHandle(handle);
      }
      ++steps;
      SCOPED_TRACE("step " + std::to_string(steps) + ": " + what);
      ASSERT_EQ(code, expected ? kOk : kNoRoom) << (expected ? "it fits" : "it does not fit");
      admitted += code == kOk ? 1 : 0;
      view = viewOf(dev, t.memory);
      const CardView &after = view;
      ASSERT_TRUE(withinCard(after));
      ASSERT_EQ(after.pi, before.pi);
      ASSERT_EQ(after.pi_kib, before.pi_kib);
      const auto found = std::find_if(after.shared.begin(), after.shared.end(),
                                      [handle](const Shared &s) { return s.handle == handle; });
      if (code != kOk) {
        ASSERT_EQ(after.shared, before.shared) << "a refusal changes nothing";
      } else if (listed) {
        ASSERT_NE(found, after.shared.end());
        EXPECT_EQ(std::pair(found->quota, found->quota64), *listed);
      } else {
        EXPECT_EQ(found, after.shared.end()) << "destroyed";
      }
    }
    clear(dev);
  }
  RecordProperty("steps", std::to_string(steps));
  RecordProperty("admitted", std::to_string(admitted));
  EXPECT_GT(steps, 0u);
  EXPECT_GT(admitted, 0u);
}

}  // namespace
}  // namespace partition_test
