// Link queries from many threads, the nested ones among them (the port count and
// the port-enabled test call the exported status query), while other threads start
// and release the library and rediscover the devices.
#include <gtest/gtest.h>

#include <atomic>

#include "card_model.h"
#include "model_link.h"
#include "qvdev.h"
#include "qvsim.h"
#include "racing_threads.h"

namespace {

constexpr int kPxuD30 = 1;
constexpr int kInstance = 1 << 8 | kPxuD30;
constexpr int kMissingInstance = 3 << 8 | kPxuD30;  // every call with it rediscovers

// One round of queries; false when a result is one these calls cannot give.
bool queryRound(bool library_may_be_gone) {
  const int count = qvdevGetPXULinkPortNumber(kPxuD30);
  qvdevPXULinkSpeedInfo_t speed{};
  speed.version = 6;
  const int speed_result = qvdevGetPXULinkSpeedInfo(&speed, kPxuD30, 3);
  qvdevPXULinkDevSN_t sn{};
  sn.version = 6;
  const int sn_result = qvdevGetPXULinkDevSN(&sn, kPxuD30);
  qvdevPXULinkStatus_t status{};
  status.version = 6;
  const int instance_result = qvdevGetPXULinkStatus(&status, kInstance, 0);
  const int missing_result = qvdevGetPXULinkStatus(&status, kMissingInstance, 0);
  if (!library_may_be_gone) {
    return count == 8 && speed_result == QVDEV_SUCCESS && speed.speed == 100.0f && sn_result == QVDEV_SUCCESS &&
           instance_result == QVDEV_ERROR_NOT_SUPPORTED && missing_result == QVDEV_ERROR_INVALID_DEVICE_ID;
  }
  // Gone between two steps of one call: a gate or a request meets no library.
  auto among = [](int result, std::initializer_list<int> allowed) {
    for (int a : allowed) {
      if (result == a) return true;
    }
    return false;
  };
  return count >= 0 && count <= 8 &&
         among(speed_result, {QVDEV_SUCCESS, QVDEV_ERROR_UNINITIALIZED, QVDEV_ERROR_INVALID_DEVICE_ID,
                              QVDEV_ERROR_NOT_SUPPORTED, QVDEV_ERROR_UNKNOWN}) &&
         among(sn_result, {QVDEV_SUCCESS, QVDEV_ERROR_UNINITIALIZED, QVDEV_ERROR_INVALID_DEVICE_ID,
                           QVDEV_ERROR_NOT_SUPPORTED, QVDEV_ERROR_UNKNOWN}) &&
         among(instance_result, {QVDEV_ERROR_NOT_SUPPORTED, QVDEV_ERROR_UNINITIALIZED, QVDEV_ERROR_INVALID_DEVICE_ID});
}

void race(bool last_release, int rounds) {
  qvsim::Host host;
  qvsim::Cards cards(host);
  host.monitor();
  cards.add(qvsim::Card::type(20)).add(qvsim::Card::type(26).with_instances(1));
  host.layer<qvsim::LinkModel>();
  if (!last_release) {
    ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS);  // held for the whole run
  }

  RacingThreads threads(rounds);
  std::atomic<uint64_t> queried{0};
  threads.run(4, [&] {
    threads.check(queryRound(last_release));
    queried.fetch_add(1);
  });
  threads.run(1, [&] { threads.check(qvdevInit(0) == QVDEV_SUCCESS && qvdevRelease() == QVDEV_SUCCESS); });
  EXPECT_TRUE(threads.join());
  EXPECT_GT(queried.load(), 0u);
  if (!last_release) {
    EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS);
  }
  EXPECT_EQ(host.open_count(), 0u);
}

TEST(LinkConcurrency, NestedQueriesSurviveRestartsAndRediscoveries) { race(false, 250); }

TEST(LinkConcurrency, NestedQueriesSurviveTheLastRelease) { race(true, 600); }

}  // namespace
