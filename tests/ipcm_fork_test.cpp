// Endpoints that a parent's threads and its forked children create at once on one
// card, as counter reads make them: every process shares the host's files, and the
// host gives each endpoint an entry and an address that no other process was given,
// so no call fails and the host reports nothing.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fork_child.h"
#include "model_rpmsg.h"
#include "ncs_fixture.h"
#include "qvdev.h"

namespace ncs_test {
namespace {

constexpr int kParentThreads = 2;
constexpr int kChildren = 50;
// Children forked together, so that some run beside each other as well as beside the
// parent's threads.
constexpr int kBatch = 5;
constexpr int kChildRounds = 20;
constexpr int kNode = 0;
constexpr uint32_t kPort = 1;
constexpr unsigned kChildAlarmSeconds = 20;
constexpr auto kChildBound = std::chrono::seconds(30);

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer cannot start threads in the child of a threaded process (a new
// thread may get the stack, and so the id, of one of the parent's), and each call
// starts a receive thread: there a child makes its endpoints with the driver's
// requests that a call sends, without the call's receive thread.
constexpr bool kChildCalls = false;
#else
constexpr bool kChildCalls = true;
#endif

enum ChildExit { kChildOk = 0, kCallFailed = 10, kReportFailed };

// The entry number and the local address of an endpoint.
using Given = std::pair<unsigned, uint32_t>;

bool readCounters() {
  qvdevPXULinkCounterExt_t ext{};
  return qvdevGetPXULinkCounterExt(&ext, kNode, kPort) == QVDEV_SUCCESS;
}

// An endpoint to the card's network services, made and destroyed as a call does.
bool makeEndpoint(const qvsim::RpmsgCard &card) {
  const int control = ::open(card.control_node().c_str(), O_RDWR | O_CLOEXEC);
  if (control < 0) return false;
  uint8_t record[48] = {};
  std::snprintf(reinterpret_cast<char *>(record), 32, "child-%d", int(getpid()));
  const uint32_t src = qvsim::kRpmsgAddrAny, dst = qvsim::kRpmsgKernelRpcAddr;
  const int32_t none = -1;
  std::memcpy(&record[32], &src, 4);
  std::memcpy(&record[36], &dst, 4);
  std::memcpy(&record[40], &none, 4);
  const bool made = ::ioctl(control, qvsim::kRpmsgCreateFdAddr, record) == 0;
  ::close(control);
  int32_t fd = -1;
  std::memcpy(&fd, &record[40], 4);
  if (!made || fd < 0) return false;
  const bool destroyed = ::ioctl(fd, qvsim::kRpmsgDestroy, nullptr) == 0;
  return ::close(fd) == 0 && destroyed;
}

// The child's calls; it writes what it was given on `out`. A child that may not
// allocate (fork_child.h) exits at once.
[[noreturn]] void childRun(bool may_allocate, const qvsim::RpmsgCard &card, int out) {
  alarm(kChildAlarmSeconds);
  if (!may_allocate) _exit(kChildOk);
  const size_t inherited = card.endpoints().size();
  bool failed = false;
  for (int i = 0; i < kChildRounds; ++i) failed = !(kChildCalls ? readCounters() : makeEndpoint(card)) || failed;
  std::vector<Given> given;
  const std::vector<qvsim::SimEndpoint> endpoints = card.endpoints();
  for (size_t i = inherited; i < endpoints.size(); ++i) given.emplace_back(endpoints[i].index, endpoints[i].local);
  const long size = long(given.size() * sizeof(Given));
  if (::write(out, given.data(), size_t(size)) != size) _exit(kReportFailed);
  _exit(failed ? kCallFailed : kChildOk);
}

std::vector<Given> readGiven(int in) {
  std::vector<Given> given;
  Given one;
  while (::read(in, &one, sizeof one) == long(sizeof one)) given.push_back(one);
  return given;
}

// The standard error of this process and of its children, written to a file of its own
// until read back.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()), saved_(::fcntl(2, F_DUPFD_CLOEXEC, 0)) {
    if (file_ != nullptr) ::dup2(fileno(file_), 2);
  }
  ~StderrCapture() { text(); }
  // What was written, with standard error back where it was.
  std::string text() {
    std::string out;
    if (file_ == nullptr) return out;
    ::dup2(saved_, 2);
    ::close(saved_);
    std::rewind(file_);
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    std::fclose(file_);
    file_ = nullptr;
    return out;
  }

 private:
  FILE *file_;
  int saved_;
};

// The parent's threads read counters until stopped; they wait between two calls while
// a fork is due, so that a child forked then may allocate under AddressSanitizer too
// (fork_child.h). The children run beside them all the same.
struct ParentThreads {
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;
  bool stop = false;
  int holding = 0;
  std::atomic<int> calls{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;

  void run() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        if (hold) {
          ++holding;
          changed.notify_all();
          changed.wait(lock, [this] { return !hold || stop; });
          --holding;
        }
        if (stop) return;
      }
      if (!readCounters()) failures.fetch_add(1);
      calls.fetch_add(1);
    }
  }
  void start() {
    for (int t = 0; t < kParentThreads; ++t) threads.emplace_back([this] { run(); });
  }
  void pause() {
    std::unique_lock lock(mutex);
    hold = true;
    changed.wait(lock, [this] { return holding == kParentThreads; });
  }
  void resume() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  void end() {
    {
      std::lock_guard lock(mutex);
      stop = true;
      changed.notify_all();
    }
    for (std::thread &thread : threads) thread.join();
    threads.clear();
  }
  ~ParentThreads() { end(); }
};

class EndpointsAcrossFork : public NcsTest {};

TEST_F(EndpointsAcrossFork, ParentThreadsAndChildrenGetEntriesAndAddressesOfTheirOwn) {
  served(20, kNode);
  start();
  const qvsim::RpmsgCard card = host.layer<qvsim::RpmsgModel>().card(kNode);
  StderrCapture captured;
  ParentThreads parent;
  parent.start();

  std::vector<int> exits;
  std::vector<std::vector<Given>> children;
  int skipped = 0;
  for (int forked = 0; forked < kChildren; forked += kBatch) {
    parent.pause();
    const bool may_allocate = fork_child::childMayAllocate();
    if (!may_allocate) ++skipped;
    std::vector<std::pair<pid_t, int>> batch;
    for (int i = 0; i < kBatch; ++i) {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) childRun(may_allocate, card, ends[1]);
      ::close(ends[1]);
      batch.emplace_back(pid, ends[0]);
    }
    parent.resume();
    for (auto [pid, in] : batch) {
      exits.push_back(fork_child::awaitChild(pid, kChildBound));
      children.push_back(readGiven(in));
      ::close(in);
    }
  }
  parent.end();
  const std::string errors = captured.text();

  for (size_t i = 0; i < exits.size(); ++i)
    EXPECT_EQ(exits[i], kChildOk) << "child " << i << " (10: a call failed; 142: ended by its alarm; -1: killed)";
  EXPECT_EQ(parent.failures.load(), 0) << "of " << parent.calls.load() << " calls of the parent's threads";
  EXPECT_EQ(errors, "") << "the host reported errors";
  if (skipped == kChildren / kBatch) GTEST_SKIP() << "no child could allocate";

  // Who was given each entry and each address: -1 the parent, else the child's number.
  std::map<unsigned, int> entries;
  std::map<uint32_t, int> addresses;
  for (const qvsim::SimEndpoint &endpoint : card.endpoints()) {
    entries.emplace(endpoint.index, -1);
    addresses.emplace(endpoint.local, -1);
  }
  EXPECT_GT(entries.size(), 0u) << "the parent's threads made no call";
  int twice = 0;
  for (size_t child = 0; child < children.size(); ++child) {
    for (const auto &[index, local] : children[child]) {
      const auto [entry, new_entry] = entries.emplace(index, int(child));
      const auto [address, new_address] = addresses.emplace(local, int(child));
      if ((!new_entry || !new_address) && twice++ < 5) {
        ADD_FAILURE() << "child " << child << " was given rpmsg" << index << " at " << local << ", already given to "
                      << (new_entry ? address->second : entry->second);
      }
    }
  }
  EXPECT_EQ(twice, 0) << "entries or addresses given twice";
}

}  // namespace
}  // namespace ncs_test
