// Queries from many threads while others start and release the library and trigger
// rediscoveries: no freed object may ever be reached, and every result must be one
// that a query can give.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "card_model.h"
#include "qvdev.h"
#include "qvsim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kSerials[] = {0x1111, 0x2222};

TEST(Concurrency, QueriesSurviveRestartsAndRediscoveries) {
  qvsim::Host host;
  qvsim::Cards cards(host);
  host.monitor();
  cards.add(qvsim::Card::type(20).serial(kSerials[0])).add(qvsim::Card::type(26).serial(kSerials[1]).with_instances(1));
  ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS);  // held by the test for the whole run

  const auto deadline = Clock::now() + std::chrono::milliseconds(1500);
  std::atomic<bool> failed{false};
  std::atomic<uint64_t> queries{0};
  auto check = [&](bool ok) {
    if (!ok) failed.store(true);
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (Clock::now() < deadline && !failed.load()) {
        const int dev = t % 2;
        qvdevCardSN_t sn{};
        sn.version = 6;
        int result = qvdevGetCardSN(&sn, dev);
        check(result == QVDEV_SUCCESS || result == QVDEV_ERROR_INVALID_DEVICE_ID);
        if (result == QVDEV_SUCCESS) check(sn.serialNumber == kSerials[dev]);

        qvdevPCIeInfo_t pcie{};
        pcie.version = 6;
        result = qvdevGetPCIeInfo(&pcie, dev);
        check(result == QVDEV_SUCCESS || result == QVDEV_ERROR_INVALID_DEVICE_ID);

        // The instance of device 1 exists; instance 2 of device 0 does not, so each
        // such call rediscovers.
        result = qvdevGetCardSN(&sn, 1 << 8 | 1);
        check(result == QVDEV_SUCCESS || result == QVDEV_ERROR_INVALID_DEVICE_ID);
        result = qvdevGetCardSN(&sn, 2 << 8 | 0);
        check(result == QVDEV_ERROR_INVALID_DEVICE_ID);
        queries.fetch_add(4);
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (Clock::now() < deadline && !failed.load()) {
        int result = qvdevInit(0);
        check(result == QVDEV_SUCCESS);
        check(qvdevRelease() == QVDEV_SUCCESS);
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_FALSE(failed.load());
  EXPECT_GT(queries.load(), 0u);
  EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS);
  EXPECT_EQ(host.open_count(), 0u);
}

// The last release may run while queries are in flight in other threads: they see
// either the library or its absence, never a freed map or a reused descriptor.
TEST(Concurrency, LastReleaseRacesWithQueries) {
  qvsim::Host host;
  qvsim::Cards cards(host);
  cards.add(qvsim::Card::type(20).serial(kSerials[0]));
  const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (Clock::now() < deadline && !failed.load()) {
        qvdevCardSN_t sn{};
        sn.version = 6;
        int result = qvdevGetCardSN(&sn, 0);
        if (result != QVDEV_SUCCESS && result != QVDEV_ERROR_UNINITIALIZED && result != QVDEV_ERROR_INVALID_DEVICE_ID)
          failed.store(true);
        if (result == QVDEV_SUCCESS && sn.serialNumber != kSerials[0]) failed.store(true);
      }
    });
  }
  threads.emplace_back([&] {
    while (Clock::now() < deadline && !failed.load()) {
      if (qvdevInit(0) != QVDEV_SUCCESS || qvdevRelease() != QVDEV_SUCCESS) failed.store(true);
    }
  });
  for (auto &thread : threads) thread.join();
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(host.open_count(), 0u);
}

}  // namespace
