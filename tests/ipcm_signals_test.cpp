// Signals sent to the process while threads of the library and of the simulated host
// run: every such thread blocks them for its whole life (all but the faults a thread
// raises itself), so each one reaches the program's thread that leaves it open, even
// when the thread that started those threads leaves it open too.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "ipcm_fixture.h"
#include "model_events.h"

namespace {

using ipcm_test::eventually;

constexpr int kDeliveries = 50;

std::atomic<int> g_recorded{0};
std::atomic<pid_t> g_taken_by[kDeliveries];

// Records the thread it runs on, then sends the next signal while its own thread still
// blocks it (as it does while a handler runs): then only another thread that leaves
// the signal open could take that one before the handler returns.
void recordAndSendNext(int) {
  const int saved = errno;
  const int n = g_recorded.load();
  if (n < kDeliveries) {
    g_taken_by[n] = gettid();
    g_recorded = n + 1;
    if (n + 1 < kDeliveries) kill(getpid(), SIGUSR1);
  }
  errno = saved;
}

std::set<pid_t> threadIds() {
  std::set<pid_t> ids;
  if (DIR *dir = opendir("/proc/self/task")) {
    while (dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.') ids.insert(pid_t(std::atoi(entry->d_name)));
    closedir(dir);
  }
  return ids;
}

// A field of a thread's status as the kernel reports it, without its name.
std::string statusOf(pid_t thread, const std::string &field) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":\t", 0) == 0) return line.substr(field.size() + 2);
  return "";
}
// The signals a thread blocks, bit signo - 1.
std::uint64_t blockedBy(pid_t thread) { return std::stoull("0" + statusOf(thread, "SigBlk"), nullptr, 16); }
// A thread that has not run yet blocks every signal, faults too, until its start sets
// the mask it was created with; one that sleeps has been through it.
bool asleep(pid_t thread) { return statusOf(thread, "State").rfind("S", 0) == 0; }

// Signals that a process is sent, and the faults that only a thread raises itself.
constexpr int kSentToTheProcess[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGPIPE,
                                     SIGALRM, SIGTERM, SIGCHLD, SIGTSTP, SIGWINCH, SIGXCPU};
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

class ThreadSignals;

// A kind of thread that the library or the host starts. `run` starts it on the program's
// thread and calls `park` while it runs.
struct ThreadKind {
  const char *name;
  void (*run)(ThreadSignals &test, const std::function<void()> &park);
};

void PrintTo(const ThreadKind &kind, std::ostream *out) { *out << kind.name; }

class ThreadSignals : public testing::TestWithParam<ThreadKind> {
 public:
  qvsim::Host host;

 protected:
  void SetUp() override {
    // A sanitizer may start a thread of its own with the process's first thread: let
    // it come before the threads are counted.
    std::thread([] {}).join();
    before_ = threadIds();
    g_recorded = 0;
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &saved_mask_);
    struct sigaction action = {};
    action.sa_handler = recordAndSendNext;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &saved_action_);
  }
  void TearDown() override {
    // Ignoring discards a signal still pending, which the old action could not take.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ignore, nullptr);
    sigaction(SIGUSR1, &saved_action_, nullptr);
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }

  // Waits on the program's thread until the test releases it.
  void park() {
    std::unique_lock lock(mutex_);
    parked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  bool waitParked() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return parked_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  std::set<pid_t> before_;

 private:
  sigset_t saved_mask_;
  struct sigaction saved_action_ = {};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool parked_ = false;
  bool released_ = false;
};

const ThreadKind kKinds[] = {
    {"AnEndpointsReceiveThread",
     [](ThreadSignals &test, const std::function<void()> &park) {
       test.host.layer<qvsim::RpmsgModel>().card(0);
       ipcm::ipcm_lib_init();
       const ipcm::IpcmHandle endpoint = ipcm::ipcm_open_client_endpoint(0);
       EXPECT_NE(endpoint, 0u);
       park();
       if (endpoint != 0) ipcm::ipcm_destroy_endpoint(endpoint);
       ipcm::ipcm_lib_exit();
     }},
    // The endpoint of an export's call, which lives as long as the call.
    {"TheReceiveThreadOfACommand",
     [](ThreadSignals &test, const std::function<void()> &park) {
       test.host.layer<qvsim::RpmsgModel>().card(0).peer(qvsim::kRpmsgClientAddr).command([&](const std::string &) {
         park();
         return qvsim::CommandReply{{}, 7};
       });
       ipcm::ipcm_lib_init();
       EXPECT_EQ(ipcm_exec_cmd(0, "uptime", nullptr), 7);
       ipcm::ipcm_lib_exit();
     }},
    {"TheHostsMessagingWorker",
     [](ThreadSignals &test, const std::function<void()> &park) {
       test.host.layer<qvsim::RpmsgModel>();
       park();
     }},
    // Torn down with the host long before it is due.
    {"AnEventRaisedLaterByTheHost",
     [](ThreadSignals &test, const std::function<void()> &park) {
       test.host.layer<qvsim::EventModel>().raise_later(1, std::chrono::hours(1), 1, 0x77);
       park();
     }},
};

TEST_P(ThreadSignals, BlockProcessSignalsSoTheyReachOnlyTheProgramsThread) {
  std::atomic<pid_t> program{0};
  std::thread starter([&] {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    program = gettid();
    GetParam().run(*this, [this] { park(); });
  });
  const bool parked = waitParked();
  EXPECT_TRUE(parked) << "the program's thread never got to its wait";
  if (parked) {
    std::set<pid_t> started;
    for (pid_t id : threadIds())
      if (before_.count(id) == 0 && id != program.load()) started.insert(id);
    EXPECT_FALSE(started.empty());
    EXPECT_TRUE(eventually([&] {
      for (pid_t id : started)
        if (!asleep(id)) return false;
      return true;
    }));
    for (pid_t id : started) {
      const std::uint64_t blocked = blockedBy(id);
      std::string open, shut;
      for (int signo : kSentToTheProcess)
        if (!(blocked >> (signo - 1) & 1)) open += std::string(" ") + sigabbrev_np(signo);
      for (int signo : kFaults)
        if (blocked >> (signo - 1) & 1) shut += std::string(" ") + sigabbrev_np(signo);
      EXPECT_EQ(open, "") << "signals thread " << id << " leaves open";
      EXPECT_EQ(shut, "") << "faults thread " << id << " blocks";
    }

    kill(getpid(), SIGUSR1);
    EXPECT_TRUE(eventually([] { return g_recorded.load() == kDeliveries; })) << g_recorded.load() << " delivered";
    int elsewhere = 0;
    for (int i = 0; i < g_recorded.load(); ++i) elsewhere += g_taken_by[i].load() != program.load();
    EXPECT_EQ(elsewhere, 0) << "of " << g_recorded.load() << " signals";
  }
  release();
  starter.join();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThreadSignals, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<ThreadKind> &info) { return std::string(info.param.name); });

}  // namespace
