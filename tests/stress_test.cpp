// A randomized stress of the whole interface: random exports with valid and invalid
// handles, record versions and pointers from several threads, while others start and
// release the library and rediscover. The sanitizers judge what no result shows (a
// freed map or object reached, a race); the test judges every result.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "card_model.h"
#include "qvdev.h"
#include "qvsim.h"

namespace {

using Random = std::mt19937_64;

// A count of steps, not a time: a busy machine runs all of them, only later. The calls
// go on for as long as the bursts of starts and releases do.
constexpr int kBurstsPerThread = 200;
constexpr uint64_t kSerials[] = {0x1111, 0x2222, 0x3333};

// Devices 0 to 2, instance 1 of device 1 and of device 2; the rest name nothing, and
// an instance handle that names nothing makes the call rediscover.
constexpr int kHandles[] = {0, 1, 2, 1 << 8 | 1, 1 << 8 | 2, -1, 3, 255, 2 << 8 | 0, 7 << 8 | 1, 1 << 20};
constexpr uint32_t kVersions[] = {0, 1, 5, 6, 7};

struct Call {
  int dev;
  uint32_t version;
  bool null;  // the record pointer is null
};

template <typename Record>
Record versioned(uint32_t version) {
  Record record;
  std::memset(&record, 0x5A, sizeof(record));
  record.version = version;
  return record;
}

// Every export returns one of the library's result codes; a successful identity
// query returns the card's own data.
using Probe = std::function<bool(const Call &)>;

bool isResultCode(int result) { return result >= QVDEV_SUCCESS && result <= QVDEV_ERROR_DUPLICATE; }

template <typename Record, int (*Export)(Record *, int)>
bool plain(const Call &c) {
  Record record = versioned<Record>(c.version);
  return isResultCode(Export(c.null ? nullptr : &record, c.dev));
}

bool serialMatches(const Call &c) {
  auto sn = versioned<qvdevCardSN_t>(c.version);
  const int result = qvdevGetCardSN(c.null ? nullptr : &sn, c.dev);
  if (!isResultCode(result)) return false;
  return result != QVDEV_SUCCESS || ((c.dev & 0xFF) < 3 && sn.serialNumber == kSerials[c.dev & 0xFF]);
}

bool slotNameReadable(const Call &c) {
  auto pcie = versioned<qvdevPCIeInfo_t>(c.version);
  const int result = qvdevGetPCIeInfo(c.null ? nullptr : &pcie, c.dev);
  if (!isResultCode(result)) return false;
  // Interned for the life of the process: readable whatever happened since.
  return result != QVDEV_SUCCESS || (pcie.physicalSlot != nullptr && std::strlen(pcie.physicalSlot) < 64);
}

bool lookupBySerial(const Call &c) {
  char serial[32];
  std::snprintf(serial, sizeof(serial), "%llx",
                static_cast<unsigned long long>(kSerials[(c.dev & 0xFF) % 3] + c.version));
  int handle = -1;
  const int result = qvdevGetDeviceHandleBySerial(c.null ? nullptr : serial, &handle);
  return isResultCode(result);
}

bool deviceCount(const Call &c) {
  auto count = versioned<qvdevDeviceCount_t>(c.version);
  const int result = qvdevGetDeviceCount(c.null ? nullptr : &count);
  return isResultCode(result) && (result != QVDEV_SUCCESS || count.deviceCount <= 3);
}

bool configs(const Call &c) {
  uint64_t value = 0;
  return isResultCode(qvdevDeviceGetConfigs(c.null ? nullptr : &value, c.version, c.dev));
}

bool computeCapability(const Call &c) {
  int major = 0, minor = 0;
  return isResultCode(qvdevGetComputeCapability(&major, c.null ? nullptr : &minor, c.dev));
}

const Probe kProbes[] = {
    serialMatches,
    slotNameReadable,
    lookupBySerial,
    deviceCount,
    configs,
    computeCapability,
    plain<qvdevCardName_t, qvdevGetCardName>,
    plain<qvdevCoreCount_t, qvdevGetCoreCount>,
    plain<qvdevCardPartNumber_t, qvdevGetCardPartNumber>,
    plain<qvdevVersionInfo_t, qvdevGetVersionInfo>,
    plain<qvdevUUID_t, qvdevGetUUID>,
    plain<qvdevMaxPCIInfo_t, qvdevGetMaxPCIInfo>,
    plain<qvdevCurrentPCIInfo_t, qvdevGetCurrentPCIInfo>,
    plain<qvdevPCIethroughput_t, qvdevGetPCIethroughput>,
    plain<qvdevDeviceState_t, qvdevGetDeviceState>,
    plain<qvdevCardHealthState_t, qvdevGetCardHealthState>,
    plain<qvdevCodecTurbo_t, qvdevGetCodecTurbo>,
    plain<qvdevCardVfState_t, qvdevGetCardVfState>,
    // Power, thermal and clocks, with the limit export that reads into a record of its own.
    plain<qvdevPowerInfo_t, qvdevGetPowerInfo>,
    plain<qvdevTemperatureInfo_t, qvdevGetTemperatureInfo>,
    plain<qvdevFrequencyInfo_t, qvdevGetFrequencyInfo>,
    plain<qvdevPowerManagementLimitationRange_t, qvdevGetPowerManagementLimit>,
    plain<qvdevMemoryDieCount_t, qvdevGetMemoryDieCount>,
    // Setters with whatever the record holds, chassis data and peak values.
    plain<qvdevSetPower_t, qvdevInternalSetPower>,
    plain<qvdevPowerManagementLimitation_t, qvdevGetPowerManagementLimitation>,
    plain<qvdevPowerManagementLimitation_t, qvdevSetPowerManagementLimitation>,
    plain<qvdevSetFrequency_t, qvdevInternalSetFrequency>,
    plain<qvdevRetiredPagesOperation_t, qvdevInternalSetRetiredPagesOperation>,
    plain<qvdevComputeMode_t, qvdevSetComputeMode>,
    plain<qvdevChassisInfoV2_t, qvdevGetChassisInfoV2>,
    plain<qvdevDeviceMaxPerformance_t, qvdevGetDeviceMaxPerformance>,
};

template <typename T, size_t N>
const T &pick(Random &random, const T (&items)[N]) {
  return items[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}

TEST(Stress, RandomExportsStartsReleasesAndRediscoveriesFromManyThreads) {
  qvsim::Host host;
  qvsim::Cards cards(host);
  host.monitor();
  cards.add(qvsim::Card::type(20).serial(kSerials[0]))
      .add(qvsim::Card::type(26).serial(kSerials[1]).with_instances(1))
      .add(qvsim::Card::type(23).serial(kSerials[2]).with_instances(1));

  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::atomic<bool> failed{false};
  std::atomic<int> held{0};  // starts the test's threads have not released
  std::atomic<uint64_t> calls{0};
  constexpr int kCallers = 5, kBursters = 2;
  std::atomic<int> calling{0};           // callers that have begun
  std::atomic<int> bursting{kBursters};  // threads still starting and releasing

  std::vector<std::thread> threads;
  for (int t = 0; t < kCallers; ++t) {
    threads.emplace_back([&, t] {
      Random random(seed + t);
      std::bernoulli_distribution null_pointer(0.1);
      calling.fetch_add(1);
      while (bursting.load() > 0 && !failed.load()) {
        const Call call{pick(random, kHandles), pick(random, kVersions), null_pointer(random)};
        if (!pick(random, kProbes)(call)) failed.store(true);
        calls.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  // Starts and releases in bursts, so the library also stops and starts afresh; only
  // once every caller has begun, however late a busy machine runs it.
  for (int t = 0; t < kBursters; ++t) {
    threads.emplace_back([&, t] {
      while (calling.load() < kCallers) std::this_thread::yield();
      Random random(seed + 100 + t);
      std::uniform_int_distribution<int> burst(1, 3);
      for (int bursts = 0; bursts < kBurstsPerThread && !failed.load(); ++bursts) {
        const int starts = burst(random);
        for (int i = 0; i < starts; ++i) {
          if (qvdevInit(0) != QVDEV_SUCCESS) failed.store(true);
          held.fetch_add(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(burst(random) * 100));
        for (int i = 0; i < starts; ++i) {
          if (qvdevRelease() != QVDEV_SUCCESS) failed.store(true);
          held.fetch_sub(1);
        }
      }
      bursting.fetch_sub(1);
    });
  }

  for (auto &thread : threads) thread.join();
  EXPECT_FALSE(failed.load());
  EXPECT_GT(calls.load(), 0u);
  EXPECT_EQ(held.load(), 0);
  EXPECT_EQ(host.open_count(), 0u) << "every start released: nothing left open";
}

}  // namespace
