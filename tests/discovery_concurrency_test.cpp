// Queries on a card that does not answer while other threads rediscover, the library
// itself or a program through card_init: each rediscovery carries the card's object
// over from the map it retires, and the readers still in that map, or already in the
// new one, use the same object. None may reach a freed object or race with a write to
// it, and no handle may move meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "dispatch_fixture.h"
#include "qvdev.h"
#include "racing_threads.h"

namespace discovery_test {
using namespace test_support;
namespace {

constexpr uint64_t kSerials[] = {0x5A5A0000, 0x5A5A0001};

class BusyCardRace : public LibraryTest {
 protected:
  // Card 0, with instance 1, stops answering once the library has started.
  void startWithCardZeroBusy() {
    cards.add(qvsim::Card::type(26).serial(kSerials[0]).instance(qvsim::Instance::id(1).virtual_function()));
    cards.add(qvsim::Card::type(26).serial(kSerials[1]));
    start();
    for (const uint16_t handle : {uint16_t{0}, uint16_t{0x100}}) {
      host.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(handle).always());
    }
  }

  // Queries through each handle, which answer their own card, and the count.
  static void query(RacingThreads &race, int dev) {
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
  }

  // Instance 2 of device 1 does not exist: each call rediscovers, with card 0 busy.
  static void rediscover(RacingThreads &race) {
    qvdevCardSN_t sn{};
    sn.version = 6;
    race.check(qvdevGetCardSN(&sn, 2 << 8 | 1) == QVDEV_ERROR_INVALID_DEVICE_ID);
  }
};

TEST_F(BusyCardRace, QueriesOfABusyCardSurviveTheRediscoveriesThatCarryIt) {
  startWithCardZeroBusy();
  RacingThreads race(100);
  std::atomic<uint64_t> queries{0};
  race.run(4, [&](int t) {
    query(race, t % 2);
    queries.fetch_add(4);
  });
  race.run(1, [&] { rediscover(race); });
  EXPECT_TRUE(race.join());
  EXPECT_GT(queries.load(), 0u);
  EXPECT_GT(discoveries(), 2u) << "rediscoveries ran";
  host.clear_faults();
}

// card_init is an export: a program's threads may call it beside the library's own
// rediscoveries, and each call reads the published map under the library's lock.
TEST_F(BusyCardRace, ProgramCallsOfCardInitBesideRediscoveriesAndQueries) {
  startWithCardZeroBusy();
  RacingThreads race(10);
  std::atomic<uint64_t> calls{0};
  race.run(2, [&](int t) { query(race, t); });
  race.run(1, [&] { rediscover(race); });
  race.run(2, [&] {
    race.check(card_init() == QVDEV_SUCCESS);
    calls.fetch_add(1);
  });
  EXPECT_TRUE(race.join());
  EXPECT_GT(calls.load(), 1u);
  host.clear_faults();
}

}  // namespace
}  // namespace discovery_test
