// Queries from many threads while others start and release the library and trigger
// rediscoveries: no freed object may ever be reached, and every result must be one
// that a query can give.
#include <gtest/gtest.h>

#include <atomic>

#include "card_model.h"
#include "qvdev.h"
#include "qvsim.h"
#include "racing_threads.h"

namespace {

constexpr uint64_t kSerials[] = {0x1111, 0x2222};

TEST(Concurrency, QueriesSurviveRestartsAndRediscoveries) {
  qvsim::Host host;
  qvsim::Cards cards(host);
  host.monitor();
  cards.add(qvsim::Card::type(20).serial(kSerials[0])).add(qvsim::Card::type(26).serial(kSerials[1]).with_instances(1));
  ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS);  // held by the test for the whole run

  RacingThreads race(300);
  std::atomic<uint64_t> queries{0};
  auto check = [&](bool ok) { race.check(ok); };

  race.run(4, [&](int t) {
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
  });
  race.run(2, [&] {
    int result = qvdevInit(0);
    check(result == QVDEV_SUCCESS);
    check(qvdevRelease() == QVDEV_SUCCESS);
  });
  EXPECT_TRUE(race.join());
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
  RacingThreads race(1000);
  race.run(4, [&] {
    qvdevCardSN_t sn{};
    sn.version = 6;
    int result = qvdevGetCardSN(&sn, 0);
    race.check(result == QVDEV_SUCCESS || result == QVDEV_ERROR_UNINITIALIZED ||
               result == QVDEV_ERROR_INVALID_DEVICE_ID);
    if (result == QVDEV_SUCCESS) race.check(sn.serialNumber == kSerials[0]);
  });
  race.run(1, [&] { race.check(qvdevInit(0) == QVDEV_SUCCESS && qvdevRelease() == QVDEV_SUCCESS); });
  EXPECT_TRUE(race.join());
  EXPECT_EQ(host.open_count(), 0u);
}

}  // namespace
