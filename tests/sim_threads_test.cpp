// The model serves many threads at once: no handler runs under the model's lock, and
// descriptors, log and accounting stay consistent under concurrent use.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../sim/qvsim.h"
#include "await.h"
#include "fork_child.h"
#include "model_events.h"
#include "model_rpmsg.h"

namespace {

constexpr std::uint32_t kSlow = qvsim::request_number(qvsim::Dir::write, 20, 'Z', 5);
constexpr std::uint32_t kQuick = qvsim::request_number(qvsim::Dir::write, 20, 'Z', 78);

std::vector<std::uint8_t> record20(std::uint16_t handle) {
  std::vector<std::uint8_t> r(20, 0);
  std::uint32_t offered = 20;
  std::memcpy(&r[4], &offered, 4);
  std::memcpy(&r[12], &handle, 2);
  return r;
}

// A request of the events' control operation on driver handle 0.
std::vector<std::uint8_t> eventRecord(std::uint32_t op, int event_fd, std::uint32_t type) {
  std::vector<std::uint8_t> r(64, 0);
  const std::uint32_t offered = 64;
  std::memcpy(&r[qvsim::kHeadOffered], &offered, 4);
  std::memcpy(&r[qvsim::kEventOp], &op, 4);
  std::memcpy(&r[qvsim::kEventFd], &event_fd, 4);
  std::memcpy(&r[qvsim::kEventType], &type, 4);
  return r;
}

// An rpmsg endpoint to the card's client services, created on the messaging control
// node: its descriptor (or -1) and its local address.
int createEndpoint(int messaging, std::uint32_t* local) {
  std::uint8_t r[48] = {};
  std::memcpy(r, "forked", 6);
  const std::uint32_t src = qvsim::kRpmsgAddrAny, dst = qvsim::kRpmsgClientAddr;
  std::memcpy(&r[32], &src, 4);
  std::memcpy(&r[36], &dst, 4);
  if (::ioctl(messaging, qvsim::kRpmsgCreateFdAddr, r) != 0) return -1;
  std::int32_t fd = -1;
  std::memcpy(&fd, &r[40], 4);
  std::memcpy(local, &r[44], 4);
  return fd;
}

TEST(SimThreads, ASlowHandlerDoesNotHoldUpOtherRequests) {
  qvsim::Host host;
  std::mutex m;
  std::condition_variable cv;
  bool quick_done = false;
  // The slow request finishes only once a request on another node has been served
  // (and the model changed meanwhile): it would never finish if handlers ran under
  // the model's lock. The wait is bounded so that a regression fails instead of hanging.
  host.node("/dev/quorvalen_ctl").on_request(kSlow, [&](qvsim::Request&) {
    std::unique_lock lock(m);
    bool served = cv.wait_for(lock, std::chrono::seconds(30), [&] { return quick_done; });
    return served ? qvsim::Result::ok() : qvsim::Result::fail(ETIMEDOUT);
  });
  host.node("/dev/quorvalen_dev0").on_request(kQuick, [&](qvsim::Request& req) {
    req.host().node("/dev/quorvalen_dev1");
    {
      std::lock_guard lock(m);
      quick_done = true;
    }
    cv.notify_all();
    return qvsim::Result::ok();
  });
  int ctl = ::open("/dev/quorvalen_ctl", O_WRONLY);
  int dev = ::open("/dev/quorvalen_dev0", O_RDONLY);
  int slow_result = -2;
  std::thread slow([&] {
    auto r = record20(0);
    slow_result = ::ioctl(ctl, kSlow, r.data());
  });
  auto r = record20(0);
  EXPECT_EQ(::ioctl(dev, kQuick, r.data()), 0);
  slow.join();
  EXPECT_EQ(slow_result, 0);
  EXPECT_TRUE(host.has_node("/dev/quorvalen_dev1"));
  ::close(ctl);
  ::close(dev);
}

TEST(SimThreads, ConcurrentOpensRequestsAndClosesStayConsistent) {
  qvsim::Host host;
  host.file("/proc/driver/quorvalen/pxus/0000:01:00.0/state", "1\n");
  std::atomic<int> served{0};
  for (int i = 0; i < 4; ++i) {
    host.node("/dev/quorvalen_dev" + std::to_string(i)).on_request(kQuick, [&served](qvsim::Request& req) {
      req.put<std::uint32_t>(16, req.handle());
      req.set_returned(20);
      served.fetch_add(1);
      return qvsim::Result::ok();
    });
  }
  host.fault("/dev/quorvalen_dev0", kQuick, qvsim::Fault::error(EBUSY).times(10));

  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string path = "/dev/quorvalen_dev" + std::to_string((t + i) % 4);
        int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0) {
          wrong.fetch_add(1);
          continue;
        }
        auto r = record20(std::uint16_t(t));
        if (::ioctl(fd, kQuick, r.data()) != 0) {
          failures.fetch_add(1);
        } else {
          std::uint32_t echoed;
          std::memcpy(&echoed, &r[16], 4);
          if (echoed != std::uint32_t(t)) wrong.fetch_add(1);
        }
        int file = ::open("/proc/driver/quorvalen/pxus/0000:01:00.0/state", O_RDONLY);
        char c = 0;
        if (file < 0 || ::read(file, &c, 1) != 1 || c != '1') wrong.fetch_add(1);
        if (file >= 0) ::close(file);
        ::close(fd);
      }
    });
  }
  // Meanwhile the model is read and changed.
  for (int i = 0; i < 50; ++i) {
    host.open_descriptors();
    host.log_count(kQuick);
    host.node("/dev/quorvalen_extra" + std::to_string(i));
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failures.load(), 10) << "the fault hit exactly ten requests";
  EXPECT_EQ(served.load(), kThreads * kRounds - 10);
  EXPECT_EQ(host.log_count(kQuick), std::size_t(kThreads * kRounds));
  EXPECT_EQ(host.open_count(), 0u);
}

// The threads of a host's layers (the messaging worker, a raise that waits) are in the
// process that started them only: a forked child tears its copy of the host down
// without waiting for them, and the parent's teardown still ends its own.
TEST(SimThreads, AForkedChildTearsItsHostDownWithoutTheParentsThreads) {
  auto host = std::make_unique<qvsim::Host>();
  host->layer<qvsim::RpmsgModel>().card(0);
  host->layer<qvsim::EventModel>().raise_later(0, std::chrono::hours(1), 1, 0x2A);
  const bool may_allocate = fork_child::childMayAllocate();
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);  // a join of a thread that is not in the child never returns
    if (may_allocate) host.reset();
    _exit(may_allocate ? 0 : 2);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  host.reset();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "the child could not allocate";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// What a child makes of its host: a call of each layer whose own threads take a lock,
// an open of a host file, and an answer that the messaging card sends late. The status
// for exit(): 0 when all were served.
int useLayersInChild(int messaging, int answers, std::uint32_t answers_local, int event_fd, const char* file) {
  char name[32] = {};
  if (::ioctl(messaging, qvsim::kRpmsgGetName, name) != 0) return 1;
  const int control = ::open(qvsim::kControlNode, O_RDWR | O_CLOEXEC);
  std::uint64_t reply[2] = {};
  std::vector<std::uint8_t> wait = eventRecord(qvsim::kEventWait, event_fd, 0);
  std::memcpy(&wait[qvsim::kEventWaitFlag], "\1\0\0\0", 4);
  const auto address = reinterpret_cast<std::uintptr_t>(reply);
  std::memcpy(&wait[qvsim::kEventReplyAddress], &address, sizeof address);
  if (control < 0 || (::ioctl(control, qvsim::kDeviceEvent, wait.data()) != 0 && errno != EAGAIN)) return 2;
  // The card's answer is due after the write returns: it must come in the child too.
  const std::string frame = qvsim::rpmsg_frame({.type = 0, .src_addr = answers_local, .token = 7, .payload = "ls"});
  if (::write(answers, frame.data(), frame.size()) != long(frame.size())) return 3;
  pollfd ready{answers, POLLIN, 0};
  char answer[qvsim::kRpmsgMaxFrame];
  if (::poll(&ready, 1, 2000) != 1 || ::read(answers, answer, sizeof answer) < long(qvsim::kRpmsgHeader)) return 4;
  const int opened = ::open(file, O_RDONLY | O_CLOEXEC);
  char first = 0;
  if (opened < 0 || ::read(opened, &first, 1) != 1 || first != '1' || ::close(opened) != 0) return 5;
  return 0;
}

// A fork while the layers' own threads work with their locks (the messaging worker
// sends late answers, raises fire on many registrations): every child serves a call of
// each layer, gets its own late answer and ends, whatever those threads held at the fork.
TEST(SimThreads, AForkedChildServesTheLayersWhateverTheirThreadsHeld) {
  if (!fork_child::kAllocatorSurvivesFork) GTEST_SKIP() << "a child could hang in the allocator, not in the host";
  qvsim::Host host;
  qvsim::RpmsgModel& rpmsg = host.layer<qvsim::RpmsgModel>();
  rpmsg.card(0).peer(qvsim::kRpmsgClientAddr).answer(qvsim::Answer{}.delayed(1).doubled());
  qvsim::EventModel& events = host.layer<qvsim::EventModel>();
  const int messaging = ::open(rpmsg.card(0).control_node().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(messaging, 0);
  std::uint32_t busy_local = 0, answers_local = 0;
  const int busy = createEndpoint(messaging, &busy_local);        // the parent's traffic
  const int answers = createEndpoint(messaging, &answers_local);  // the children's
  ASSERT_GE(busy, 0);
  ASSERT_GE(answers, 0);
  const int control = ::open(qvsim::kControlNode, O_RDWR | O_CLOEXEC);
  ASSERT_GE(control, 0);
  // Open, a host file makes every call on a descriptor that the host does not model
  // (a raise's signal of an eventfd, a write of the program's) look among the host
  // files' descriptors under their lock.
  const char* path = "/proc/driver/quorvalen/pxus/0000:01:00.0/state";
  host.file(path, "1\n");
  const int file = ::open(path, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  const int unmodelled = ::eventfd(0, EFD_CLOEXEC);
  std::vector<int> event_fds;
  for (std::uint32_t type = 1; type <= 32; ++type) {
    event_fds.push_back(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::vector<std::uint8_t> record = eventRecord(qvsim::kEventRegister, event_fds.back(), type);
    ASSERT_EQ(::ioctl(control, qvsim::kDeviceEvent, record.data()), 0);
  }

  // Stopped and joined however the test ends.
  struct Busy {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    void end() {
      stop.store(true);
      for (std::thread& thread : threads)
        if (thread.joinable()) thread.join();
    }
    ~Busy() { end(); }
  } busy_threads;
  busy_threads.threads.emplace_back([&] {
    const std::string frame = qvsim::rpmsg_frame({.type = 0, .src_addr = busy_local, .token = 1, .payload = "ls"});
    char answer[qvsim::kRpmsgMaxFrame];
    while (!busy_threads.stop.load()) {
      for (int i = 0; i < 4; ++i) ::write(busy, frame.data(), frame.size());
      pollfd ready{busy, POLLIN, 0};
      for (int i = 0; i < 8 && ::poll(&ready, 1, 100) == 1; ++i) ::read(busy, answer, sizeof answer);
    }
  });
  busy_threads.threads.emplace_back([&] {
    // Bounded: the layer joins each raise's thread only when it goes.
    for (int i = 0; i < 400 && !busy_threads.stop.load(); ++i) {
      events.raise_later(0, std::chrono::milliseconds(1), 1, 0x2A);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  busy_threads.threads.emplace_back([&] {
    const std::uint64_t one = 1;
    while (!busy_threads.stop.load()) ::write(unmodelled, &one, sizeof one);
  });

  // The children live at once, each forked at another moment of the threads' work.
  std::vector<pid_t> children;
  for (int i = 0; i < 48; ++i) {
    const pid_t child = fork();
    if (child == 0) std::exit(useLayersInChild(messaging, answers, answers_local, event_fds.front(), path));
    if (child < 0) break;
    children.push_back(child);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(children.size(), 48u) << "fork failed";
  // Only ends a hang: 48 children served at once take long on a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + test_support::kHangBound;
  int hung = 0, unserved = 0, status = 0, unserved_status = 0;
  for (pid_t child : children) {
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ended == 0) {
      ::kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ++hung;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      unserved_status = status;
      ++unserved;
    }
  }
  EXPECT_EQ(hung, 0) << "children that did not end";
  EXPECT_EQ(unserved, 0) << "children that ended unserved, the last with status " << unserved_status;
  busy_threads.end();
  for (int fd : event_fds) ::close(fd);
  for (int fd : {messaging, busy, answers, control, file, unmodelled}) ::close(fd);
}

}  // namespace
