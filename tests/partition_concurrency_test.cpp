// Saves and restores of the partition configuration from many threads while the
// devices are rediscovered and the process forks: no child hangs on the file's lock,
// every save keeps the others' records and the file stays whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "card_model.h"
#include "fork_child.h"
#include "model_partition.h"
#include "qvdev.h"
#include "qvsim.h"

namespace {

constexpr int kCards = 3;
constexpr int kForks = 12;
constexpr size_t kHeader = 520;
constexpr size_t kRecord = 79464;
constexpr unsigned kChildAlarmSeconds = 20;
enum ChildExit { kChildOk = 0, kSaveFailed = 10 };

int setMode(int dev) {
  qvdevSRIOVMode_t mode{6, 1};
  return qvdevSetSRIOVMode(&mode, dev);
}

// The child saves too: the lock of the file must have come over free.
[[noreturn]] void childRun(bool may_allocate) {
  alarm(kChildAlarmSeconds);
  if (!may_allocate) _exit(kChildOk);
  _exit(setMode(0) == QVDEV_SUCCESS ? kChildOk : kSaveFailed);
}

TEST(PartitionConcurrency, SavesAndRestoresRaceRediscoveriesAndForks) {
  qvsim::Host host;
  qvsim::Cards cards(host);
  host.monitor();
  host.layer<qvsim::PartitionModel>();
  host.fake_uids(0, 0);
  for (int dev = 0; dev < kCards; ++dev) {
    cards.add(qvsim::Card::type(26).model_name("PXU-D30").bdf(0, 0x20 + dev, 0, 0).with_instances(1));
  }
  ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS);

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int dev = 0; dev < kCards; ++dev) {
    threads.emplace_back([&, dev] {
      while (!stop.load()) {
        if (setMode(dev) != QVDEV_SUCCESS) failures.fetch_add(1);
      }
    });
  }
  threads.emplace_back([&] {
    for (int dev = 0; !stop.load(); dev = (dev + 1) % kCards) {
      if (qvdevRestoreVpxu(dev) != QVDEV_SUCCESS) failures.fetch_add(1);
    }
  });
  threads.emplace_back([&] {
    qvdevCardSN_t sn{};
    sn.version = 6;
    // Instance 2 of device 0 does not exist: every call rediscovers.
    while (!stop.load()) qvdevGetCardSN(&sn, 2 << 8 | 0);
  });

  std::vector<int> exits;
  for (int i = 0; i < kForks; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + i % 5));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) childRun(fork_child::kAllocatorSurvivesFork);
    exits.push_back(fork_child::awaitChild(pid, std::chrono::seconds(kChildAlarmSeconds + 30)));
  }
  stop.store(true);
  for (auto &thread : threads) thread.join();

  for (size_t i = 0; i < exits.size(); ++i) EXPECT_EQ(exits[i], kChildOk) << "child " << i << " (142: hung)";
  EXPECT_EQ(failures.load(), 0);
  const std::string file = host.read_file(qvsim::kVpxuConfigFile).value_or("");
  ASSERT_EQ(file.size(), kHeader + kCards * kRecord) << "one record per device";
  std::vector<std::string> keys;
  for (int i = 0; i < kCards; ++i) keys.emplace_back(file.c_str() + kHeader + i * kRecord + 1);
  for (int dev = 0; dev < kCards; ++dev) {
    char key[16];
    std::snprintf(key, sizeof(key), "0000:%02X:00.0", 0x20 + dev);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), std::string(key)), 1) << key;
  }
  EXPECT_FALSE(host.exists(std::string(qvsim::kVpxuConfigFile) + ".tmp"));
  EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS);
}

}  // namespace
