// Queries on a card that does not answer while other threads rediscover: each
// rediscovery carries the card's object over from the map it retires, and the readers
// still in that map, or already in the new one, use the same object. None may reach a
// freed object or race with a write to it, and no handle may move meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "dispatch_fixture.h"
#include "qvdev.h"
#include "racing_threads.h"

namespace discovery_test {
using namespace test_support;
namespace {

constexpr uint64_t kSerials[] = {0x5A5A0000, 0x5A5A0001};

class BusyCardRace : public LibraryTest {};

TEST_F(BusyCardRace, QueriesOfABusyCardSurviveTheRediscoveriesThatCarryIt) {
  cards.add(qvsim::Card::type(26).serial(kSerials[0]).instance(qvsim::Instance::id(1).virtual_function()));
  cards.add(qvsim::Card::type(26).serial(kSerials[1]));
  start();
  for (const uint16_t handle : {uint16_t{0}, uint16_t{0x100}}) {
    host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(handle).always());
  }

  RacingThreads race(std::chrono::milliseconds(1000));
  std::atomic<uint64_t> queries{0};
  race.run(4, [&](int t) {
    const int dev = t % 2;
    qvdevCardSN_t sn{};
    sn.version = 6;
    race.check(qvdevGetCardSN(&sn, dev) == QVDEV_SUCCESS && sn.serialNumber == kSerials[dev]);
    race.check(qvdevGetCardSN(&sn, 0x100) == QVDEV_SUCCESS && sn.serialNumber == kSerials[0]);
    qvdevPCIeInfo_t pcie{};
    pcie.version = 6;
    race.check(qvdevGetPCIeInfo(&pcie, dev) == QVDEV_SUCCESS);
    qvdevDeviceCount_t count{};
    count.version = 6;
    race.check(qvdevGetDeviceCount(&count) == QVDEV_SUCCESS && count.deviceCount == 2);
    queries.fetch_add(4);
  });
  // Instance 2 of device 1 does not exist: each call rediscovers, with card 0 busy.
  race.run(1, [&] {
    qvdevCardSN_t sn{};
    sn.version = 6;
    race.check(qvdevGetCardSN(&sn, 2 << 8 | 1) == QVDEV_ERROR_INVALID_DEVICE_ID);
  });
  EXPECT_TRUE(race.join());
  EXPECT_GT(queries.load(), 0u);
  EXPECT_GT(discoveries(), 2u) << "rediscoveries ran";
  host.clear_faults();
}

}  // namespace
}  // namespace discovery_test
