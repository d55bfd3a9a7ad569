// fork() while other threads start, release, rediscover and query: every child must
// be able to use the library and release it, and none may hang on a lock that a
// thread of the parent held at the fork.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "card_model.h"
#include "fork_child.h"
#include "qvdev.h"
#include "qvsim.h"

namespace {

constexpr uint64_t kSerial = 0x5151;
constexpr int kForks = 40;
// A child that needs longer has hung; its own alarm ends it first.
constexpr unsigned kChildAlarmSeconds = 20;
constexpr auto kChildBound = std::chrono::seconds(30);
// More releases than the parent's threads can hold starts, so the child's library
// is stopped for certain before it starts it afresh.
constexpr int kReleasesToStop = 16;

enum ChildExit { kChildOk = 0, kFirstUseFailed = 10, kStopFailed, kRestartFailed, kFinalReleaseFailed };

bool serialIsServed() {
  qvdevCardSN_t sn{};
  sn.version = 6;
  return qvdevGetCardSN(&sn, 0) == QVDEV_SUCCESS && sn.serialNumber == kSerial;
}

// The child's whole life: use the library as inherited, stop it, start it afresh
// (a full discovery) and release it. A child that may not allocate (fork_child.h)
// proves only that the library's fork handlers let it go on, and exits.
[[noreturn]] void childRun(bool may_allocate) {
  alarm(kChildAlarmSeconds);
  if (!may_allocate) _exit(kChildOk);
  if (qvdevInit(0) != QVDEV_SUCCESS || !serialIsServed()) _exit(kFirstUseFailed);
  for (int i = 0; i < kReleasesToStop; ++i) {
    if (qvdevRelease() != QVDEV_SUCCESS) _exit(kStopFailed);
  }
  if (qvdevInit(0) != QVDEV_SUCCESS || !serialIsServed()) _exit(kRestartFailed);
  if (qvdevRelease() != QVDEV_SUCCESS) _exit(kFinalReleaseFailed);
  _exit(kChildOk);
}

TEST(Fork, ChildrenStartAndReleaseWhileParentThreadsAreInsideTheLibrary) {
  qvsim::Host host;
  qvsim::Cards cards(host);
  host.monitor();
  cards.add(qvsim::Card::type(20).serial(kSerial)).add(qvsim::Card::type(26).with_instances(1));
  ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS);  // held by the test for the whole run

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        if (qvdevInit(0) == QVDEV_SUCCESS) qvdevRelease();
      }
    });
  }
  threads.emplace_back([&] {
    qvdevCardSN_t sn{};
    sn.version = 6;
    // Instance 2 of device 0 does not exist: every call rediscovers.
    while (!stop.load()) qvdevGetCardSN(&sn, 2 << 8 | 0);
  });
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        serialIsServed();
        qvdevPCIeInfo_t pcie{};
        pcie.version = 6;
        qvdevGetPCIeInfo(&pcie, 1 << 8 | 1);
      }
    });
  }

  std::mt19937 random(2024);
  std::uniform_int_distribution<int> pause_us(0, 3000);
  std::vector<int> exits;
  for (int i = 0; i < kForks; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    // The parent's threads are always busy: under AddressSanitizer no child allocates.
    const bool may_allocate = fork_child::kAllocatorSurvivesFork;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) childRun(may_allocate);
    exits.push_back(fork_child::awaitChild(pid, kChildBound));
  }
  stop.store(true);
  for (auto &thread : threads) thread.join();

  for (size_t i = 0; i < exits.size(); ++i)
    EXPECT_EQ(exits[i], kChildOk) << "child " << i << " (142: ended by its alarm; -1: killed at its bound)";
  EXPECT_TRUE(serialIsServed()) << "the parent goes on";
  EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS);
  EXPECT_EQ(host.open_count(), 0u);
}

}  // namespace
