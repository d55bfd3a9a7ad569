// The demo host of a process that is to build one (QVSIM_DEMO=1, as the launcher
// sets it): built by the first call that reaches one of the host's paths, once and
// whole, however many threads reach them together, and a fork meanwhile gives a child
// a whole host, never half of one or the build's lock held; the host it builds keeps no
// record of the calls it serves. Each case runs in a child forked before any build, so
// that every case meets a process that has built nothing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../sim/model_power.h"
#include "../sim/qvsim.h"
#include "fork_child.h"
#include "qvdev.h"

namespace {

std::string listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(d)) {
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += name + " ";
  return joined;
}

// Nodes of the host once the build is done: the driver's and the monitor's, that of
// the last card, and the last messaging node, which the layers stage adds.
constexpr const char* kWholeHost[] = {"/dev/quorvalen_ctl", "/dev/qvmon_dev", "/dev/quorvalen_dev3",
                                      "/dev/quorvalen_ipcm3"};

// The nodes of kWholeHost that the calling process does not see; empty for a whole host.
std::string missing() {
  std::string absent;
  for (const char* node : kWholeHost) {
    if (access(node, F_OK) != 0) absent += std::string(node) + " ";
  }
  return absent;
}

// The demo hosts' directories in TMPDIR, empty when there is exactly one.
std::string notOneBuild() {
  const std::string builds = listing(std::getenv("TMPDIR"));
  const bool one = builds.rfind("qvsim-", 0) == 0 && builds.find(' ') == builds.size() - 1;
  return one ? "" : "the builds: '" + builds + "'";
}

std::string readAll(int fd) {
  std::string text;
  char chunk[256];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, std::size_t(got));
  close(fd);
  return text;
}

// Runs `check` in a child with a scratch TMPDIR: the child's complaint (empty when
// none), and the scratch directory's entries once the child has exited.
std::pair<std::string, std::string> inAFreshProcess(std::string (*check)()) {
  char scratch[] = "/tmp/sim-demo-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return {"no scratch directory", ""};
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {"no pipe", ""};
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);  // a build that never ends, or a lock a fork left held
    setenv("TMPDIR", scratch, 1);
    const std::string complaint = qvsim::demo_host() == nullptr ? check() : "a host was built before the case";
    (void)!write(out[1], complaint.data(), complaint.size());
    std::exit(0);  // its destructors remove its demo host's files
  }
  close(out[1]);
  std::string complaint = readAll(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) complaint += " (child status " + std::to_string(status) + ")";
  const std::string left = listing(scratch);
  rmdir(scratch);
  return {complaint, left};
}

TEST(DemoBuild, ThreadsThatReachTheHostTogetherFindOneWholeHost) {
  const auto [complaint, left] = inAFreshProcess([]() -> std::string {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<std::string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        const int fd = open("/dev/quorvalen_ctl", O_RDWR | O_CLOEXEC);
        seen[std::size_t(i)] = fd >= 0 ? missing() : "the control node";
        if (fd >= 0) close(fd);
      });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& absent : seen) {
      if (!absent.empty()) return "a thread missed " + absent;
    }
    return notOneBuild();
  });
  EXPECT_EQ(complaint, "");
  EXPECT_EQ(left, "") << "the demo host's files stay behind";
}

TEST(DemoBuild, AChildForkedDuringTheBuildGetsAWholeHost) {
  const auto [complaint, left] = inAFreshProcess([]() -> std::string {
    std::thread builder([] {
      const int fd = open("/dev/quorvalen_ctl", O_RDWR | O_CLOEXEC);
      if (fd >= 0) close(fd);
    });
    // The host's directory is made first: from then on the build is in progress.
    while (listing(std::getenv("TMPDIR")).empty()) std::this_thread::yield();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      alarm(20);  // the demo's lock inherited held
      std::string found = qvsim::demo_host() != nullptr ? "" : "no demo host";
      // Under AddressSanitizer the builder's allocations may have left the allocator's
      // lock held: the child then looks at nothing that allocates.
      if (fork_child::kAllocatorSurvivesFork) found += missing();
      (void)!write(out[1], found.data(), found.size());
      _exit(0);  // the threads of the host it inherited are not in this process
    }
    close(out[1]);
    const std::string absent = readAll(out[0]);
    builder.join();
    int status = 0;
    waitpid(grandchild, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the forked child ended with " + std::to_string(status);
    if (!absent.empty()) return "the forked child missed " + absent;
    if (!missing().empty()) return "the parent missed " + missing();
    return notOneBuild();
  });
  EXPECT_EQ(complaint, "");
  EXPECT_EQ(left, "");
}

// A program may run for days: the demo host keeps none of the records of calls that a
// test's host keeps, neither of requests, of calls on its files, of the monitor's commands
// nor of a layer's own.
TEST(DemoRecords, TheDemoHostRecordsNoneOfTheCallsItServes) {
  const auto [complaint, left] = inAFreshProcess([]() -> std::string {
    if (qvdevInit(0) != QVDEV_SUCCESS) return "qvdevInit failed";
    qvdevPowerInfo_t power{};
    power.version = QVDEV_RECORD_VERSION;
    const int powered = qvdevGetPowerInfo(&power, 0);
    const int rediscovered = card_init();
    qvdevRelease();
    if (powered != QVDEV_SUCCESS || rediscovered != QVDEV_SUCCESS) return "the calls failed";
    qvsim::Host* host = qvsim::demo_host();
    if (host == nullptr) return "no demo host";
    std::string kept;
    if (!host->log().empty()) kept += "requests ";
    if (!host->file_log().empty()) kept += "file calls ";
    if (!host->monitor().commands().empty()) kept += "monitor commands ";
    if (!host->layer<qvsim::PowerModel>().offers().empty()) kept += "power offers ";
    return kept.empty() ? "" : "the demo host kept " + kept;
  });
  EXPECT_EQ(complaint, "");
  EXPECT_EQ(left, "");
}

}  // namespace
