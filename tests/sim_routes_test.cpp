// Repeated requests on a descriptor: each thread keeps the route of its requests, and
// every change of the model (handlers, faults, descriptors, the log switch) still
// reaches the next request, also while other threads send theirs.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../sim/qvsim.h"

namespace {

// Both numbers have direction none and size 0, so a request carries no record and ask() can pass a
// null argument.
constexpr std::uint32_t kAsk = qvsim::request_number(qvsim::Dir::none, 0, 'Z', 90);
constexpr std::uint32_t kOther = qvsim::request_number(qvsim::Dir::none, 0, 'Z', 91);

// The value is captured by copy, so the handler stays valid after this call returns.
qvsim::Handler answering(int value) {
  return [value](qvsim::Request &) { return qvsim::Result::code(value); };
}

int ask(int fd, std::uint32_t number = kAsk) { return ioctl(fd, number, nullptr); }

TEST(SimRoutes, RepeatedRequestsFollowEveryChangeOfTheModel) {
  qvsim::Host host;
  host.node("/dev/quorvalen_a").on_request(kAsk, answering(1), qvsim::Shape::headless());
  host.node("/dev/quorvalen_b").on_request(kAsk, answering(3), qvsim::Shape::headless());
  const int fd = open("/dev/quorvalen_a", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ask(fd), 1);
  EXPECT_EQ(ask(fd), 1);

  // The descriptor stays open and has already been asked twice, so a route kept from those
  // requests would still answer 1 here.
  host.on_request("/dev/quorvalen_a", kAsk, answering(2), qvsim::Shape::headless());
  EXPECT_EQ(ask(fd), 2) << "a replaced handler";

  host.fault("/dev/quorvalen_a", kAsk, qvsim::Fault::error(EIO));
  errno = 0;
  EXPECT_EQ(ask(fd), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(ask(fd), 2) << "the fault hit once";

  // Asking before any handler exists makes the miss come first: a remembered ENOTTY would hide the
  // handler added next.
  errno = 0;
  EXPECT_EQ(ask(fd, kOther), -1);
  EXPECT_EQ(errno, ENOTTY);
  host.on_request("/dev/quorvalen_a", kOther, answering(4), qvsim::Shape::headless());
  EXPECT_EQ(ask(fd, kOther), 4) << "a handler added after the number was asked";

  // The same descriptor number on another node.
  ASSERT_EQ(close(fd), 0);
  // POSIX open returns the lowest free number, so the same number now means another node; a route
  // kept by number alone would answer 2, not 3.
  const int again = open("/dev/quorvalen_b", O_RDWR);
  ASSERT_EQ(again, fd) << "the lowest free number comes back";
  EXPECT_EQ(ask(again), 3);
  close(again);
  errno = 0;
  EXPECT_EQ(ask(again), -1) << "a closed descriptor is no longer modelled";
  EXPECT_EQ(errno, EBADF);
}

TEST(SimRoutes, TheLogTakesRequestsOnlyWhileItIsOn) {
  qvsim::Host host;
  host.node("/dev/quorvalen_a").on_request(kAsk, answering(1), qvsim::Shape::headless());
  const int fd = open("/dev/quorvalen_a", O_RDWR);
  ASSERT_GE(fd, 0);
  ask(fd);
  host.log_requests(false);
  ask(fd);
  ask(fd);
  host.log_requests(true);
  ask(fd);
  // Four requests were sent, the middle two with the log off, so the first and the last count.
  EXPECT_EQ(host.log_count(kAsk), 2u);
  close(fd);
}

TEST(SimRoutes, AHandlerMayItselfSendRequests) {
  qvsim::Host host;
  host.node("/dev/quorvalen_b").on_request(kAsk, answering(7), qvsim::Shape::headless());
  const int inner = open("/dev/quorvalen_b", O_RDWR);
  ASSERT_GE(inner, 0);
  // The inner request runs while the outer one is still being served on the same thread, and each
  // round gives 7 + 1 = 8.
  host.node("/dev/quorvalen_a")
      .on_request(
          kAsk, [inner](qvsim::Request &) { return qvsim::Result::code(ask(inner) + 1); }, qvsim::Shape::headless());
  const int outer = open("/dev/quorvalen_a", O_RDWR);
  ASSERT_GE(outer, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(outer), 8);
  close(outer);
  close(inner);
}

TEST(SimRoutes, ThreadsSeeAReplacedHandlerAndNothingElse) {
  qvsim::Host host;
  host.node("/dev/quorvalen_a").on_request(kAsk, answering(1), qvsim::Shape::headless());
  const int fd = open("/dev/quorvalen_a", O_RDWR);
  ASSERT_GE(fd, 0);
  std::atomic<bool> replaced{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      bool seen_new = false;
      for (int i = 0; i < 20000; ++i) {
        // Read before asking: if the flag were read afterwards, a request rightly answered 1 just
        // before the replacement could count as wrong.
        const bool after = replaced.load();
        const int answer = ask(fd);
        if (answer == 2) seen_new = true;
        // An answer of 1 is right only while the flag was unset before the request and this thread
        // has not yet seen 2; going from 2 back to 1 is wrong even before the flag is set.
        if ((answer != 1 && answer != 2) || (after && answer != 2) || (seen_new && answer == 1)) ++wrong;
      }
    });
  }
  host.on_request("/dev/quorvalen_a", kAsk, answering(2), qvsim::Shape::headless());
  // Set only once on_request has returned, so a thread that reads true must get 2.
  replaced.store(true);
  // The threads use fd and the locals by reference, so they must end before the count is judged
  // and fd is closed.
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(ask(fd), 2);
  close(fd);
}

}  // namespace
