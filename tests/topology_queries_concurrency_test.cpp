// The queries on the host's CPUs, devices and link ports from many threads while
// another releases and restarts the library: no freed node or device is reached,
// and every answer is one the query can give.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "racing_threads.h"
#include "topology_queries_fixture.h"

namespace topology_queries_test {
namespace {

// 4: released under the query; 6: the device map was empty; 7 and 10: the tree, a
// node or a nested query gone with the release. A device count read while the
// library restarts can be 0, and a counted query then finds nothing.
bool allowed(int code) {
  for (int ok : {QVDEV_SUCCESS, QVDEV_ERROR_UNINITIALIZED, QVDEV_ERROR_INVALID_DEVICE_ID, QVDEV_ERROR_UNKNOWN,
                 QVDEV_ERROR_INVALID_ARGUMENT, QVDEV_ERROR_NOT_SUPPORTED}) {
    if (code == ok) return true;
  }
  return false;
}

class Racing : public HostTest {};

TEST_F(Racing, QueriesSurviveReleasesAndRestarts) {
  standardHost();
  start();
  const std::vector<std::pair<const char *, std::function<bool()>>> queries = {
      {"relationship",
       [] {
         qvdevTopologyRelationship_t r{5, 99};
         const int code = qvdevTopologyGetRelationship(&r, 0, 1);
         return allowed(code) && (code != QVDEV_SUCCESS || r.level == QVDEV_TOPO_SAME_CPU);
       }},
      {"nearest",
       [] {
         uint64_t count = 2, devices[2];
         const int code = qvdevTopologyGetNearestDevices(6, QVDEV_TOPO_SAME_FUNCTION, &count, devices, 1);
         return allowed(code) && (code != QVDEV_SUCCESS || count == 0 || (count == 1 && devices[0] == 1));
       }},
      {"cpu related",
       [] {
         uint64_t count = 2, devices[2];
         const int code = qvdevTopologyGetCpuRelatedDevices(5, 0, &count, devices);
         return allowed(code) && (code != QVDEV_SUCCESS || count == 0 || count == 2);
       }},
      {"bind", [] { return allowed(qvdevSetCurrentThreadAffinity(5, 0)); }},
      {"NUMA",
       [] {
         qvdevNUMANodeId_t numa{5, 99};
         const int code = qvdevGetNUMANodeIdByDevId(&numa, 1);
         return allowed(code) && (code != QVDEV_SUCCESS || numa.numaNodeId == 0);
       }},
      {"lowest link",
       [] {
         qvdevLowestLinkSpeed_t link{5, 0};
         const int code = qvdevGetLowestLinkSpeed(&link, 1);
         return allowed(code) && (code != QVDEV_SUCCESS || link.lowestLinkSpeed == 0x44);
       }},
      {"peer-to-peer",
       [] {
         qvdevCheckDeviceP2P_t path{};
         int result = -1;
         const int code = qvdevInternalCheckDeviceP2P(&path, &result, 0, 1);
         return allowed(code) && (code != QVDEV_SUCCESS || result == 2);
       }},
      {"pairs",
       [] {
         std::map<int, int> pairs;
         return allowed(qvdevInternalGetPXULinkPair(&pairs));
       }},
  };
  RacingThreads race(800);
  std::atomic<int> rounds{0};
  race.run(4, [&] {
    for (const auto &[name, query] : queries) race.check(query(), name);
    rounds.fetch_add(1);
  });
  race.run(1, [&] {
    race.check(qvdevRelease() == QVDEV_SUCCESS && qvdevInit(0) == QVDEV_SUCCESS, "the release or the start");
    std::this_thread::yield();
  });
  EXPECT_TRUE(race.join()) << race.firstFailure();
  EXPECT_GT(rounds.load(), 0);
}

}  // namespace
}  // namespace topology_queries_test
