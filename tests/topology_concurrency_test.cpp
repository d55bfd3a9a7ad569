// Topology queries from many threads while others release and restart the library:
// a walk or a lookup never reaches a freed node, and every answer is one that the
// query can give.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "racing_threads.h"
#include "topology_fixture.h"

namespace topology_test {
namespace {

TEST_F(TopologyTest, QueriesSurviveReleasesAndRebuilds) {
  standardHost();
  host.monitor();
  RacingThreads race(200);
  std::atomic<int> walked{0};
  auto check = [&](bool ok) { race.check(ok); };
  race.run(4, [&] {
    qvdevTopologyNode_t *n = nullptr;
    // A query that finds the library released, or released under it before its
    // build, answers 4, or 7 for the missing root.
    int result = qvdevGetNodeByBDF(5, &n, 0, 0x83, 0, 0);
    check(result == QVDEV_SUCCESS || result == QVDEV_ERROR_UNINITIALIZED || result == QVDEV_ERROR_UNKNOWN);
    // The node lives until the last release, which the racing pair may run at any
    // time: only the walk's visitor, running inside the query, reads nodes here.
    if (result == QVDEV_SUCCESS) check(n != nullptr);
    int nodes = 0;
    result = qvdevTopologyTraverseTree(
        6,
        [](qvdevTopologyNode_t *visited, void *user) {
          ++*static_cast<int *>(user);
          return visited->name[0] != '\0' && visited->parent != nullptr ? 1 : 0;
        },
        &nodes);
    check((result == QVDEV_SUCCESS && nodes == 8) || result == QVDEV_ERROR_UNINITIALIZED ||
          (result == QVDEV_ERROR_NOT_SUPPORTED && nodes == 0));
    int count = 4;
    qvdevTopologyNode_t copies[4];
    result = qvdevGetNodeByDeviceName(5, &count, copies, "Switch");
    check((result == QVDEV_SUCCESS && (count == 3 || count == 0)) || result == QVDEV_ERROR_UNINITIALIZED);
    qvdevPrintTopology();
    walked.fetch_add(1);
  });
  race.run(1, [&] {
    check(qvdevInit(0) == QVDEV_SUCCESS);
    qvdevTopologyNode_t *root = nullptr;
    check(qvdevTopologyGetVirtualRootNode(5, &root) == QVDEV_SUCCESS);
    check(qvdevRelease() == QVDEV_SUCCESS);
    std::this_thread::yield();
  });
  testing::internal::CaptureStdout();
  const bool whole = race.join();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(whole);
  EXPECT_GT(walked.load(), 0);
}

}  // namespace
}  // namespace topology_test
