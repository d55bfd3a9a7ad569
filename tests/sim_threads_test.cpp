// The model serves many threads at once: no handler runs under the model's lock, and
// descriptors, log and accounting stay consistent under concurrent use.
#include <fcntl.h>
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
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../sim/qvsim.h"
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

}  // namespace
