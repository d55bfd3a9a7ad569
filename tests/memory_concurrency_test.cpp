// The memory, memory-error and repair queries from many threads at once, one device
// shared by all, while another thread keeps rediscovering: every answer is whole and
// every call made its own requests.
#include <gtest/gtest.h>

#include <atomic>

#include "memory_fixture.h"
#include "racing_threads.h"

namespace memory_test {
using namespace test_support;
namespace {

class MemoryConcurrency : public MemoryHost {};

TEST_F(MemoryConcurrency, QueriesOfOneDeviceFromManyThreadsGetWholeAnswers) {
  addCards();
  memory().set(1, {.phy_total = 8192, .phy_used = 2048, .channels = {1024, 2048, 3072, 4096}});
  qvsim::EccCounters counters{.corrected = 3};
  for (int i = 0; i < 6; ++i) counters.list1.push_back({.kind = 1, .count = 2});
  ecc().set(1, counters);
  repair().pages(1, 0, {0x1000, 0x2000, 0x3000});
  start();

  RacingThreads race(250);
  std::atomic<uint64_t> calls{0};
  race.run(4, [&] {
    qvdevMemoryUsage_t usage{};
    usage.version = 6;
    race.check(qvdevGetMemoryUsage(&usage, 1) == QVDEV_SUCCESS && usage.channelNumber == 4 &&
               usage.channelMemoryUsed[3] == 4 && usage.physicalMemoryUsed == 2);
    qvdevMemEccCounter_t totals{};
    totals.version = 6;
    race.check(qvdevGetMemEccCounter(&totals, 1) == QVDEV_SUCCESS && totals.entryList1Sum1 == 12 &&
               totals.correctedErrors == 3);
    qvdevRetiredPages_t pages{};
    pages.version = 6;
    race.check(qvdevGetRetiredPages(&pages, 1) == QVDEV_SUCCESS && pages.pageCount == 3 &&
               pages.pageAddress[2] == 0x3000 && pages.pageAddress[3] == 0);
    calls.fetch_add(3);
  });
  // An instance handle that no device has: each call rediscovers the devices.
  race.run(1, [&] {
    qvdevECCInfo_t info{};
    info.version = 6;
    race.check(qvdevGetECCInfo(&info, 0x300) == QVDEV_ERROR_INVALID_DEVICE_ID);
  });
  EXPECT_TRUE(race.join());
  EXPECT_GT(calls.load(), 0u);
}

}  // namespace
}  // namespace memory_test
