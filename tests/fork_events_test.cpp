// A forked child and the event handles it inherits: whatever the child does with
// them, or with the library, its parent's waiter stays blocked, its registrations
// stay watched and its events stay its own. The child shares the handle's epoll set,
// wake eventfd and registered eventfds with its parent; its copy of the simulated
// driver holds none of the parent's registrations (sim/README.md).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "await.h"
#include "dispatch_fixture.h"
#include "fork_child.h"
#include "model_events.h"
#include "qvdev.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kParentDevice = 0;  // registered by the parent
constexpr int kChildDevice = 1;   // registered by the child on a handle of its own
constexpr uint64_t kRaised = 0xC0DE0000F00D;
constexpr uint64_t kChildInjects = 0x55;
constexpr int kStillBlocked = -1;
// Only ends a wait for an event that would hang.
constexpr auto kEventBound = std::chrono::seconds(10);
constexpr unsigned kChildAlarmSeconds = 20;
constexpr auto kChildBound = std::chrono::seconds(30);  // the child's alarm ends it first

enum class ChildDoes {
  LastRelease,
  DestroyInherited,
  RegisterAndUnregisterInherited,
  WaitOnInherited,
  ExitAlone,
  InjectWithInheritedStart,
  InjectAfterItsOwnStart,
  OwnHandleOnTheParentsCard,
};

struct ChildCase {
  const char *name;
  ChildDoes does;
  size_t driver_requests;  // of the child's own handle: the only ones that reach the driver
};

// A handle of the child's own that registers, removes and is destroyed asks three times;
// one that registers, waits and is destroyed with its registration four.
constexpr ChildCase kChildCases[] = {
    {"ItsLastRelease", ChildDoes::LastRelease, 3},
    {"ItsDestroyOfTheInheritedHandle", ChildDoes::DestroyInherited, 3},
    {"ItsRegisterAndUnregisterOnTheInheritedHandle", ChildDoes::RegisterAndUnregisterInherited, 3},
    {"ItsWaitOnTheInheritedHandle", ChildDoes::WaitOnInherited, 3},
    {"ItsExitAlone", ChildDoes::ExitAlone, 0},
    // The child's copy of the driver holds none of the parent's registrations: its
    // inject on the parent's card signals no eventfd of the parent's.
    {"ItsInjectOnTheParentsCardWithTheInheritedStart", ChildDoes::InjectWithInheritedStart, 3},
    {"ItsInjectOnTheParentsCardAfterItsOwnReleaseAndStart", ChildDoes::InjectAfterItsOwnStart, 3},
    // ... so a handle of its own registers the parent's card and gets the event injected.
    {"ItsOwnHandleOnTheParentsCardAndItsInject", ChildDoes::OwnHandleOnTheParentsCard, 4},
};

void PrintTo(const ChildCase &c, std::ostream *os) { *os << c.name; }

// The child's exit status: 0, or the first call that answered otherwise than the
// header says.
enum ChildExit {
  kChildOk = 0,
  kReleaseAnswered = 10,
  kDestroyAnswered,
  kSecondDestroyAnswered,
  kRegisterAnswered,
  kUnregisterAnswered,
  kWaitAnswered,
  kUnlimitedWaitAnswered,
  kDriverAsked,
  kOwnHandleFailed,
  kInjectAnswered,
  kStartAnswered,
  kOwnRegisterAnswered,
  kOwnWaitAnswered,
  kOwnEventWrong,
  kParentsEventfdsHeld,
  kParentsRegistrationsHeld,
};

// The eventfds open in this process.
size_t openEventfds() {
  DIR *fds = opendir("/proc/self/fd");
  if (fds == nullptr) return 0;
  size_t count = 0;
  while (const dirent *entry = readdir(fds)) {
    char link[300];
    char target[64] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n > 0 && std::strcmp(target, "anon_inode:[eventfd]") == 0) ++count;
  }
  closedir(fds);
  return count;
}

class ForkEvents : public test_support::LibraryTest, public testing::WithParamInterface<ChildCase> {
 protected:
  void SetUp() override {
    cards.add(qvsim::Card::type(20).serial(0x1111).driver_minor_ver(1));
    cards.add(qvsim::Card::type(26).serial(0x2222).driver_minor_ver(1));
  }

  // A handle of the child's own works as in any process.
  static bool ownHandleWorks() {
    void *own = nullptr;
    return qvdevEventHandleCreate(&own) == QVDEV_SUCCESS &&
           qvdevRegisterEvents(own, 1, kChildDevice) == QVDEV_SUCCESS &&
           qvdevRegisterEvents(own, 0, kChildDevice) == QVDEV_SUCCESS && qvdevEventHandleDestroy(own) == QVDEV_SUCCESS;
  }

  // Runs in the child: every call of the row, then its exit with the first that
  // answered otherwise than the header says.
  [[noreturn]] void childRun(const ChildCase &row, bool may_allocate) {
    ::alarm(kChildAlarmSeconds);
    if (!may_allocate) ::_exit(kChildOk);
    int first_wrong = kChildOk;
    auto expect = [&first_wrong](bool answered_right, ChildExit code) {
      if (!answered_right && first_wrong == kChildOk) first_wrong = code;
    };
    // The child's copy of the simulated driver logs what the child asks of it.
    const size_t asked = host.log_count(qvsim::kDeviceEvent);
    // The child's copy closed its duplicates of the parent's eventfds at the fork.
    expect(openEventfds() + held_at_fork == eventfds_at_fork, kParentsEventfdsHeld);
    expect(host.layer<qvsim::EventModel>().registrations().empty(), kParentsRegistrationsHeld);
    qvdevEventData_t event;
    switch (row.does) {
      case ChildDoes::LastRelease:
        expect(ownHandleWorks(), kOwnHandleFailed);
        expect(qvdevRelease() == QVDEV_SUCCESS, kReleaseAnswered);
        break;
      case ChildDoes::DestroyInherited:
        expect(qvdevEventHandleDestroy(handle) == QVDEV_SUCCESS, kDestroyAnswered);
        expect(qvdevEventHandleDestroy(handle) == QVDEV_ERROR_INVALID_ARGUMENT, kSecondDestroyAnswered);
        expect(ownHandleWorks(), kOwnHandleFailed);
        break;
      case ChildDoes::RegisterAndUnregisterInherited:
        expect(qvdevRegisterEvents(handle, 1, kParentDevice) == QVDEV_ERROR_INVALID_ARGUMENT, kRegisterAnswered);
        expect(qvdevRegisterEvents(handle, 1, kChildDevice) == QVDEV_ERROR_INVALID_ARGUMENT, kRegisterAnswered);
        expect(qvdevRegisterEvents(handle, 0, kParentDevice) == QVDEV_ERROR_INVALID_ARGUMENT, kUnregisterAnswered);
        expect(qvdevRegisterEvents(handle, 0, kChildDevice) == QVDEV_ERROR_INVALID_ARGUMENT, kUnregisterAnswered);
        expect(ownHandleWorks(), kOwnHandleFailed);
        break;
      case ChildDoes::WaitOnInherited:
        expect(qvdevEventWait(handle, &event, 0) == QVDEV_ERROR_INVALID_ARGUMENT, kWaitAnswered);
        expect(qvdevEventWait(handle, &event, -1) == QVDEV_ERROR_INVALID_ARGUMENT, kUnlimitedWaitAnswered);
        expect(ownHandleWorks(), kOwnHandleFailed);
        break;
      case ChildDoes::ExitAlone: break;
      case ChildDoes::InjectWithInheritedStart:
        expect(qvdevInjectEventError(kChildInjects, kParentDevice) == QVDEV_SUCCESS, kInjectAnswered);
        expect(ownHandleWorks(), kOwnHandleFailed);
        break;
      case ChildDoes::InjectAfterItsOwnStart:
        expect(qvdevRelease() == QVDEV_SUCCESS, kReleaseAnswered);
        expect(qvdevInit(0) == QVDEV_SUCCESS, kStartAnswered);
        expect(qvdevInjectEventError(kChildInjects, kParentDevice) == QVDEV_SUCCESS, kInjectAnswered);
        expect(ownHandleWorks(), kOwnHandleFailed);
        break;
      case ChildDoes::OwnHandleOnTheParentsCard: {
        void *own = nullptr;
        expect(qvdevEventHandleCreate(&own) == QVDEV_SUCCESS, kOwnHandleFailed);
        const bool registered = qvdevRegisterEvents(own, 1, kParentDevice) == QVDEV_SUCCESS;
        expect(registered, kOwnRegisterAnswered);
        expect(qvdevInjectEventError(kChildInjects, kParentDevice) == QVDEV_SUCCESS, kInjectAnswered);
        if (registered) {
          const int bound = static_cast<int>(std::chrono::duration_cast<milliseconds>(kEventBound).count());
          expect(qvdevEventWait(own, &event, bound) == QVDEV_SUCCESS, kOwnWaitAnswered);
          expect(event.deviceHandle == static_cast<uint32_t>(kParentDevice) && event.data == kChildInjects,
                 kOwnEventWrong);
        }
        expect(qvdevEventHandleDestroy(own) == QVDEV_SUCCESS, kOwnHandleFailed);
        break;
      }
    }
    // Only the child's own handle reached the driver.
    expect(host.log_count(qvsim::kDeviceEvent) == asked + row.driver_requests, kDriverAsked);
    // Through exit, so that the leak check runs in the child too: what a thread of the
    // parent held at the fork must not show as leaked, nor be freed twice.
    std::exit(first_wrong);
  }

  void *handle = nullptr;
  size_t eventfds_at_fork = 0;
  size_t held_at_fork = 0;  // by the parent's copy of the driver
};

TEST_P(ForkEvents, TheParentsWaiterStaysBlockedAndGetsItsNextEvent) {
  start();
  ASSERT_EQ(qvdevEventHandleCreate(&handle), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, kParentDevice), QVDEV_SUCCESS);
  std::atomic<int> waited{kStillBlocked};
  qvdevEventData_t event{};
  std::atomic<long> waiter_tid{0};
  std::thread waiter([&] {
    waiter_tid = syscall(SYS_gettid);
    waited = qvdevEventWait(handle, &event, -1);
  });
  EXPECT_TRUE(test_support::awaitUntil([&] { return waiter_tid.load() != 0; }) &&
              test_support::blockedIn(waiter_tid.load(), {SYS_epoll_wait, SYS_epoll_pwait}))
      << "the waiter never blocked in its wait";

  eventfds_at_fork = openEventfds();
  held_at_fork = host.layer<qvsim::EventModel>().held_eventfds();
  ASSERT_EQ(held_at_fork, 1u);
  const bool may_allocate = fork_child::childMayAllocate();
  const pid_t pid = ::fork();
  if (pid == 0) childRun(GetParam(), may_allocate);
  ASSERT_GT(pid, 0);
  const int child_exit = fork_child::awaitChild(pid, kChildBound);
  // Whatever the child did has happened: a wake it caused has left the waiter running
  // already, so seen blocked again it stayed in (or went back to) its wait.
  const bool blocked_after_child = test_support::blockedIn(waiter_tid.load(), {SYS_epoll_wait, SYS_epoll_pwait});
  const int after_child = waited.load();

  // The waiter either gets the event raised now, or is ended by the destroy.
  ASSERT_EQ(qvdevInjectEventError(kRaised, kParentDevice), QVDEV_SUCCESS);
  const auto deadline = Clock::now() + kEventBound;
  while (waited.load() == kStillBlocked && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(2));
  const int after_event = waited.load();
  EXPECT_EQ(qvdevEventHandleDestroy(handle), QVDEV_SUCCESS);
  waiter.join();

  EXPECT_EQ(child_exit, kChildOk) << "the child's calls (142: ended by its alarm)";
  EXPECT_EQ(after_child, kStillBlocked) << "the parent's waiter returned while the child lived";
  EXPECT_TRUE(blocked_after_child) << "the parent's waiter left its wait";
  ASSERT_EQ(after_event, QVDEV_SUCCESS) << "the event raised after the child ended";
  EXPECT_EQ(event.deviceHandle, static_cast<uint32_t>(kParentDevice));
  EXPECT_EQ(event.data, kRaised);
  qvdevDeviceCount_t count{};
  count.version = 6;
  EXPECT_EQ(qvdevGetDeviceCount(&count), QVDEV_SUCCESS) << "the parent is still started";
  EXPECT_EQ(count.deviceCount, 2u);
}

INSTANTIATE_TEST_SUITE_P(EachChildCall, ForkEvents, testing::ValuesIn(kChildCases),
                         [](const testing::TestParamInfo<ChildCase> &info) { return std::string(info.param.name); });

}  // namespace
