// The queries on the host's CPUs, devices and link ports from many threads while
// another releases and restarts the library: no freed node or device is reached,
// and every answer is one the query can give.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "topology_queries_fixture.h"

namespace topology_queries_test {
namespace {

using Clock = std::chrono::steady_clock;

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
  const auto deadline = Clock::now() + std::chrono::milliseconds(1500);
  std::atomic<bool> failed{false};
  std::atomic<const char *> which{nullptr};
  std::atomic<int> rounds{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (Clock::now() < deadline && !failed.load()) {
        for (const auto &[name, query] : queries) {
          if (!query()) {
            which.store(name);
            failed.store(true);
          }
        }
        rounds.fetch_add(1);
      }
    });
  }
  threads.emplace_back([&] {
    while (Clock::now() < deadline && !failed.load()) {
      if (qvdevRelease() != QVDEV_SUCCESS || qvdevInit(0) != QVDEV_SUCCESS) failed.store(true);
      std::this_thread::yield();
    }
  });
  for (std::thread &t : threads) t.join();
  EXPECT_FALSE(failed.load()) << (which.load() != nullptr ? which.load() : "the release or the start");
  EXPECT_GT(rounds.load(), 0);
}

}  // namespace
}  // namespace topology_queries_test
