// The event interface: handles, registrations, waits and destruction, what reaches
// the driver, and the regressions of the keyed registrations, the wake eventfd and
// the registry of live handles.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "await.h"
#include "dispatch_fixture.h"
#include "fork_child.h"
#include "model_events.h"
#include "qvdev.h"

namespace events_test {
using namespace test_support;
namespace {

// The result of a wait that ends with nothing to deliver, whether it only polled or ran out its
// limit; the same number is stored as the last error.
constexpr int kTimeOut = 17;
// The single instance that SetUp gives the first card. Its neighbours 0x101 and 0x200 are refused
// as unknown devices.
constexpr int kInstance = 0x100;

// Descriptors of this process, of any kind.
size_t openDescriptors() {
  // The listing opens a descriptor of its own, which appears in what it lists. With 0, 1 and 2
  // open, the loop counts ".", "..", 0, 1, 2 and 3, which is 6, and the result is 3.
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count - 3;  // ".", ".." and the listing's own
}

// Two cards on a simulated host, with one event handle that most helpers share. SetUp does not
// start the library, so a test can arm the driver or change a card first and then call start() or
// startWithHandle().
class Events : public LibraryTest {
 protected:
  void SetUp() override {
    cards.add(qvsim::Card::type(20).serial(0x1111).driver_minor_ver(1).with_instances(1));
    cards.add(qvsim::Card::type(26).serial(0x2222).driver_minor_ver(1));
    events = &host.layer<qvsim::EventModel>();
  }

  // Runs before the base tear-down, while the library can still be started. Tests that made no
  // handle, or set it back to null, also pass through here: destroying null only gives 5, which is
  // ignored.
  void TearDown() override {
    if (qvdevEventHandleDestroy(handle) == QVDEV_ERROR_UNINITIALIZED) {
      // The test released the library; a handle is destroyed in a started one.
      start();
      qvdevEventHandleDestroy(handle);
    }
    LibraryTest::TearDown();
  }

  // Returns void because the ASSERT macros need it, so the handle is handed over through the
  // member.
  void startWithHandle() {
    start();
    ASSERT_EQ(qvdevEventHandleCreate(&handle), QVDEV_SUCCESS);
    ASSERT_NE(handle, nullptr);
  }

  // A timeout of 0 polls and returns at once; -1 blocks until an event, a destroy or a release
  // ends the wait.
  int wait(qvdevEventData_t &event, int timeout = 0) { return qvdevEventWait(handle, &event, timeout); }
  int wait(int timeout = 0) {
    qvdevEventData_t event;
    return wait(event, timeout);
  }

  // Starts a thread that waits on the handle without a limit, into `result`, and
  // returns once it is seen blocked: in the wait, or, behind another thread's wait on
  // the same handle, on the handle's lock.
  std::thread blockedWaiter(std::atomic<int> &result, bool behind_another = false) {
    // Holds 0 until the thread has stored its kernel thread id, which it does just before it
    // waits. blockedIn looks for that id, which std::thread does not expose.
    std::atomic<long> tid{0};
    std::thread waiter([this, &result, &tid] {
      tid = syscall(SYS_gettid);
      result = wait(-1);
    });
    // The id must be known before blockedIn can look for it, hence the order of the two
    // conditions. Both epoll calls are listed because a C library may enter the kernel by either
    // one for epoll_wait.
    const bool blocked = awaitUntil([&] { return tid.load() != 0; }) &&
                         (behind_another ? blockedIn(tid.load(), {SYS_futex})
                                         : blockedIn(tid.load(), {SYS_epoll_wait, SYS_epoll_pwait}));
    // Reports without returning early: the thread must reach the caller to be joined, since
    // destroying a joinable std::thread ends the process.
    EXPECT_TRUE(blocked) << "the waiter never blocked" << (behind_another ? " behind the other" : " in its wait");
    return waiter;
  }

  // Null when there is nothing to destroy. Tests that destroy the handle themselves set it back,
  // so that TearDown does not pass on a dead one.
  void *handle = nullptr;
  qvsim::EventModel *events = nullptr;
};

// ---- Checks and results -------------------------------------------------------------------

TEST_F(Events, EveryExportAnswers4BeforeStartAndStoresIt) {
  // Non-null but never made. In a started library such a handle gives 5, so a result of 4 shows
  // that the check for a start comes before the look at the handle.
  void *h = reinterpret_cast<void *>(1);
  qvdevEventData_t event;
  uint64_t mask = 0;
  // Lambdas without captures convert to plain function pointers, so calls with different
  // parameters fit one table; each takes from the shared arguments what it needs.
  const std::pair<const char *, int (*)(void *, qvdevEventData_t *, uint64_t *)> kCalls[] = {
      {"create",
       [](void *, qvdevEventData_t *, uint64_t *) {
         void *made = nullptr;
         return qvdevEventHandleCreate(&made);
       }},
      {"register", [](void *x, qvdevEventData_t *, uint64_t *) { return qvdevRegisterEvents(x, 1, 0); }},
      {"wait", [](void *x, qvdevEventData_t *e, uint64_t *) { return qvdevEventWait(x, e, 0); }},
      {"destroy", [](void *x, qvdevEventData_t *, uint64_t *) { return qvdevEventHandleDestroy(x); }},
      {"supported types", [](void *, qvdevEventData_t *, uint64_t *m) { return qvdevGetSupportedEventTypes(m, 0); }},
  };
  for (const auto &[name, call] : kCalls) {
    SCOPED_TRACE(name);
    // Puts a known value in the last error, so that the 4 read afterwards must have been stored by
    // this call and not by the row before.
    plantLastError();
    EXPECT_EQ(call(h, &event, &mask), QVDEV_ERROR_UNINITIALIZED);
    EXPECT_EQ(lastError(), 4u);
  }
}

TEST_F(Events, NullAndUnknownHandlesGive5AndADeviceCheckComesFirst) {
  startWithHandle();
  // An address that belongs to no handle. It has to be refused by looking it up, for nothing
  // readable need lie there.
  void *never_made = reinterpret_cast<void *>(uintptr_t{0x7777});
  qvdevEventData_t event;
  struct Case {
    const char *what;
    int result;
    int expected;
  };
  // The calls run here, in order, while the table is built; the loop below only compares. Device 7
  // on a null handle is wrong in both arguments, and its 6 shows that the device is judged before
  // the handle.
  const Case kCases[] = {
      {"create into null", qvdevEventHandleCreate(nullptr), 5},
      {"register on null", qvdevRegisterEvents(nullptr, 1, 0), 5},
      {"register on a handle never made", qvdevRegisterEvents(never_made, 1, 0), 5},
      {"register a bad device on null", qvdevRegisterEvents(nullptr, 1, 7), 6},
      {"register a missing instance", qvdevRegisterEvents(handle, 1, 0x300), 6},
      {"wait on null", qvdevEventWait(nullptr, &event, 0), 5},
      {"wait into null", qvdevEventWait(handle, nullptr, 0), 5},
      {"wait on a handle never made", qvdevEventWait(never_made, &event, 0), 5},
      {"destroy null", qvdevEventHandleDestroy(nullptr), 5},
      {"destroy a handle never made", qvdevEventHandleDestroy(never_made), 5},
  };
  for (const Case &c : kCases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(Events, NothingToRegisterOrRemoveGives5Stored) {
  startWithHandle();
  // A mask of 0 asks for a removal and finds no registration. The other two ask for types but lack
  // bit 0, the one type that can be registered, so nothing is left to do.
  for (uint64_t mask : {uint64_t{0}, uint64_t{2}, ~uint64_t{1}}) {
    SCOPED_TRACE(mask);
    plantLastError();
    EXPECT_EQ(qvdevRegisterEvents(handle, mask, 0), QVDEV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastError(), 5u);
  }
  EXPECT_TRUE(events->registrations().empty());
}

TEST_F(Events, ASecondRegistrationOfTheTypeGives16AndKeepsTheFirst) {
  startWithHandle();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS);
  // Counted with the first registration in place, so an equal count after the refused second one
  // means that its descriptor was closed again.
  const size_t open = openDescriptors();
  plantLastError();
  EXPECT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_ERROR_DUPLICATE);
  EXPECT_EQ(lastError(), 16u);
  EXPECT_EQ(openDescriptors(), open) << "the refused eventfd is closed";
  ASSERT_EQ(events->registrations().size(), 1u);
  events->raise(0, 1, 0xAB);
  qvdevEventData_t event;
  ASSERT_EQ(wait(event), QVDEV_SUCCESS);
  EXPECT_EQ(event.data, 0xABu);
}

TEST_F(Events, RemovingADeviceLeavesTheOthers) {
  startWithHandle();
  for (int dev : {0, 1, kInstance}) ASSERT_EQ(qvdevRegisterEvents(handle, 1, dev), QVDEV_SUCCESS) << dev;
  ASSERT_EQ(qvdevRegisterEvents(handle, 0, 1), QVDEV_SUCCESS);
  std::vector<uint16_t> left;
  // The driver's own list is read, not the library's results, to show that the removal reached it
  // and touched only device 1.
  for (const qvsim::EventRegistration &r : events->registrations()) left.push_back(r.handle);
  EXPECT_EQ(left, (std::vector<uint16_t>{0, kInstance}));
  EXPECT_EQ(qvdevRegisterEvents(handle, 0, 1), QVDEV_ERROR_INVALID_ARGUMENT) << "nothing left to remove";
  // Device 1 is raised first: were it still watched, there would be a second event to deliver and
  // the last wait could not time out.
  events->raise(1, 1, 0x11);
  events->raise(kInstance, 1, 0x22);
  qvdevEventData_t event;
  ASSERT_EQ(wait(event), QVDEV_SUCCESS);
  EXPECT_EQ(event.deviceHandle, static_cast<uint32_t>(kInstance));
  EXPECT_EQ(wait(), kTimeOut) << "device 1 no longer watched";
}

TEST_F(Events, AnEmptyWaitTimesOutWith17Stored) {
  startWithHandle();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS);
  plantLastError();
  EXPECT_EQ(wait(0), kTimeOut);
  EXPECT_EQ(lastError(), 17u);
  EXPECT_EQ(wait(20), kTimeOut);
}

TEST_F(Events, TheEventRecordHoldsTheRegistrationsEventAndZerosElsewhere) {
  startWithHandle();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, kInstance), QVDEV_SUCCESS);
  // No two bytes within a value are equal, and the two values differ, so a swapped, shortened or
  // reordered field would show.
  events->raise(kInstance, 1, 0x1122334455667788, 0x99AABBCCDDEEFF00);
  qvdevEventData_t event;
  // Fills the record with non-zero bytes, so that the zeros checked below must have been written
  // by the wait.
  std::memset(&event, 0xA5, sizeof(event));
  ASSERT_EQ(wait(event), QVDEV_SUCCESS);
  EXPECT_EQ(event.reserved0, 0u);
  EXPECT_EQ(event.deviceHandle, static_cast<uint32_t>(kInstance));
  EXPECT_EQ(event.data, 0x1122334455667788u);
  EXPECT_EQ(event.type, 1u);
  EXPECT_EQ(event.auxData, 0x99AABBCCDDEEFF00u);
  for (uint8_t byte : event.reserved1) EXPECT_EQ(byte, 0u);
}

TEST_F(Events, ACountOfThreeGivesThreeEventsAndOnlyTheFirstWaits) {
  startWithHandle();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS);
  // One raise puts a count of 3 on the eventfd. The first wait takes the whole count, delivers one
  // event and keeps 2 in the handle's slot; the next two waits spend those without touching epoll.
  events->raise(0, 3, 0x30);
  host.clear_log();
  qvdevEventData_t event;
  ASSERT_EQ(wait(event), QVDEV_SUCCESS);
  // Any further epoll wait would now fail.
  host.fault_call(qvsim::EventCall::epoll_wait, EIO, qvsim::Occurrence::always());
  ASSERT_EQ(wait(event), QVDEV_SUCCESS);
  ASSERT_EQ(wait(event), QVDEV_SUCCESS);
  EXPECT_EQ(host.log_count(qvsim::kDeviceEvent), 3u) << "one wait request per event";
  EXPECT_EQ(events->queued(0, events->registrations()[0].event_fd), 0u);
  plantLastError();
  // The slot is empty by now, so this wait has to go to epoll again and meets the fault that is
  // still armed.
  EXPECT_EQ(wait(event), QVDEV_ERROR_INVALID_ARGUMENT) << "the failing epoll wait";
  EXPECT_EQ(lastError(), 5u);
}

TEST_F(Events, AFailedFetchIsReturnedAfterTheDriverRegistrationEnds) {
  startWithHandle();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS);
  events->raise(0, 1, 0x1);
  // Only the request that fetches the event is refused. The signal still arrives, so the wait gets
  // past epoll and fails at the driver.
  events->fail_op(qvsim::kEventWait, qvsim::Result::fail(EACCES));
  plantLastError();
  EXPECT_EQ(wait(), QVDEV_ERROR_NO_PERMISSION);
  EXPECT_EQ(lastError(), 13u);
  EXPECT_TRUE(events->registrations().empty()) << "unregistered with the driver";
}

TEST_F(Events, ASignalWithNothingQueuedIsTheDriversFailure) {
  startWithHandle();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS);
  // Raises the eventfd's count but queues no event, so the wait wakes and its request to the
  // driver comes back empty.
  events->signal_only(0, 1);
  EXPECT_EQ(wait(), QVDEV_ERROR_UNKNOWN) << "the wait request finds nothing (EAGAIN)";
}

TEST_F(Events, AnEventSignalledBeforeTheRegisterRequestRepliesIsNotLost) {
  // Armed before the registration, so that the eventfd already counts 2 when the request returns.
  // Epoll reports a descriptor that was readable before it was added, so both signals must be
  // delivered, and no third.
  events->signal_on_register(2);
  startWithHandle();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS);
  EXPECT_EQ(wait(), QVDEV_SUCCESS);
  EXPECT_EQ(wait(), QVDEV_SUCCESS);
  EXPECT_EQ(wait(), kTimeOut);
}

TEST_F(Events, ABlockedWaitReturnsWhenTheDriverRaisesFromAnotherThread) {
  startWithHandle();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 1), QVDEV_SUCCESS);
  // Raised once this thread is seen blocked in its wait (raised anyway if it never is,
  // so that the wait returns).
  const long waiting = syscall(SYS_gettid);
  std::thread raiser([&] {
    EXPECT_TRUE(blockedIn(waiting, {SYS_epoll_wait, SYS_epoll_pwait})) << "the wait never blocked";
    events->raise(1, 1, 0x77);
  });
  qvdevEventData_t event;
  const int waited = wait(event, -1);
  // Joined before any ASSERT: a failed one returns from the test, and destroying a joinable thread
  // would end the process.
  raiser.join();
  ASSERT_EQ(waited, QVDEV_SUCCESS);
  EXPECT_EQ(event.data, 0x77u);
  EXPECT_EQ(event.deviceHandle, 1u);
}

TEST_F(Events, InjectedErrorsArriveAsEvents) {
  startWithHandle();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS);
  // Bits are set at both ends of the value, so a cut to 32 bits on the way to the driver or back
  // would show.
  ASSERT_EQ(qvdevInjectEventError(0xF00D00000000BEEF, 0), QVDEV_SUCCESS);
  qvdevEventData_t event;
  ASSERT_EQ(wait(event), QVDEV_SUCCESS);
  EXPECT_EQ(event.data, 0xF00D00000000BEEFu);
  EXPECT_EQ(events->injected(0), std::vector<uint64_t>{0xF00D00000000BEEF});
}

// ---- Supported event types ------------------------------------------------------------------

struct DriverVersion {
  uint16_t major, minor, build;
  bool supported;
};

TEST_F(Events, SupportedTypesTestEachVersionComponentOnItsOwn) {
  // The rows do not follow the order of versions, and must not be tidied into it: 4.11.0 and
  // 5.9.40 are supported although the later 5.10.34 is not, and 6.0.1 is refused where 6.0.2
  // passes.
  const DriverVersion kVersions[] = {
      {5, 10, 35, true}, {5, 10, 34, false}, {5, 9, 40, true}, {4, 11, 0, true},  {6, 0, 1, false},
      {6, 0, 2, true},   {6, 1, 0, true},    {7, 0, 0, true},  {5, 10, 0, false},
  };
  for (const DriverVersion &v : kVersions) {
    SCOPED_TRACE(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build));
    // Changed while the library is stopped; the stop at the end of each round lets the next row
    // begin with a fresh start.
    cards.card(0).driver_major_ver(v.major).driver_minor_ver(v.minor).driver_build_ver(v.build);
    start();
    // A marker that must survive a refusal: the mask is written only on success. Likewise a
    // success leaves the planted last error alone, and a refusal stores 10.
    uint64_t mask = 0xEE;
    plantLastError();
    EXPECT_EQ(qvdevGetSupportedEventTypes(&mask, 0), v.supported ? QVDEV_SUCCESS : QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(mask, v.supported ? 1u : 0xEEu);
    EXPECT_EQ(lastError(), v.supported ? kPlanted : 10u);
    stop();
  }
}

TEST_F(Events, SupportedTypesNeedAKnownObjectAndNeverRediscover) {
  start();
  uint64_t mask = 0;
  EXPECT_EQ(qvdevGetSupportedEventTypes(nullptr, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvdevGetSupportedEventTypes(&mask, kInstance), QVDEV_SUCCESS);
  const size_t before = discoveries();
  // Below the first device, just past the second, an instance number on no card, and one past the
  // first card's single instance. None may start a discovery, unlike an unknown instance given to
  // qvdevGetCardSN.
  for (int dev : {-1, 2, 0x200, 0x101}) {
    SCOPED_TRACE(dev);
    plantLastError();
    EXPECT_EQ(qvdevGetSupportedEventTypes(&mask, dev), QVDEV_ERROR_INVALID_DEVICE_ID);
    EXPECT_EQ(lastError(), 6u);
  }
  EXPECT_EQ(discoveries(), before);
}

// ---- Failures of the system's calls ---------------------------------------------------------

struct CallFailure {
  const char *what;
  qvsim::EventCall call;
  // Narrows a fault on epoll_ctl to one operation; 0 for calls that have none.
  int epoll_op;
  // Tells whether the fault should hit the creation of the handle or the registration made on it
  // afterwards.
  bool at_create;
};

TEST_F(Events, TheSystemRefusingADescriptorGives7AndLeavesNothing) {
  const CallFailure kCases[] = {
      {"epoll set", qvsim::EventCall::epoll_create1, 0, true},
      {"wake eventfd", qvsim::EventCall::eventfd, 0, true},
      {"wake in the epoll set", qvsim::EventCall::epoll_ctl, EPOLL_CTL_ADD, true},
      {"registration eventfd", qvsim::EventCall::eventfd, 0, false},
      {"registration in the epoll set", qvsim::EventCall::epoll_ctl, EPOLL_CTL_ADD, false},
  };
  start();
  for (const CallFailure &c : kCases) {
    SCOPED_TRACE(c.what);
    const size_t open = openDescriptors();
    void *made = nullptr;
    // Fails only the next matching call, so the fault is used up within this row and does not
    // reach the next.
    if (c.at_create) host.fault_call(c.call, EMFILE, qvsim::Occurrence::next(), c.epoll_op);
    const int created = qvdevEventHandleCreate(&made);
    if (c.at_create) {
      EXPECT_EQ(created, QVDEV_ERROR_UNKNOWN);
      EXPECT_EQ(made, nullptr);
      EXPECT_EQ(openDescriptors(), open);
      continue;
    }
    ASSERT_EQ(created, QVDEV_SUCCESS);
    const size_t with_handle = openDescriptors();
    // Armed only once the handle exists. Creation itself makes an eventfd and adds it to the epoll
    // set, and would otherwise use up the fault.
    host.fault_call(c.call, EMFILE, qvsim::Occurrence::next(), c.epoll_op);
    plantLastError();
    EXPECT_EQ(qvdevRegisterEvents(made, 1, 0), QVDEV_ERROR_UNKNOWN);
    EXPECT_EQ(lastError(), 7u);
    EXPECT_EQ(openDescriptors(), with_handle);
    EXPECT_TRUE(events->registrations().empty()) << "the driver's side is undone";
    EXPECT_EQ(events->held_eventfds(), 0u);
    EXPECT_EQ(qvdevEventHandleDestroy(made), QVDEV_SUCCESS);
    EXPECT_EQ(openDescriptors(), open);
  }
}

TEST_F(Events, AFailedRemovalFromTheEpollSetKeepsTheRegistration) {
  startWithHandle();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS);
  host.fault_call(qvsim::EventCall::epoll_ctl, EPERM, qvsim::Occurrence::next(), EPOLL_CTL_DEL);
  EXPECT_EQ(qvdevRegisterEvents(handle, 0, 0), QVDEV_ERROR_UNKNOWN);
  // A result of 0 and not 16 shows that the type no longer counts as registered, although the
  // removal before it reported 7.
  EXPECT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS) << "the driver released it";
}

// ---- Regressions of the sound forms -----------------------------------------------------------

TEST_F(Events, AnEventfdOnDescriptor0Delivers) {
  startWithHandle();
  // Keeps standard input under another number so that it can be put back. From here until it is
  // restored, results are only collected: an ASSERT that returned early would leave the process
  // without it.
  const int saved_stdin = ::dup(0);
  ASSERT_GE(saved_stdin, 0);
  ::close(0);
  // The system hands out the lowest free number, so the eventfd becomes descriptor 0, which must
  // be treated as a real descriptor and not as "none".
  const int registered = qvdevRegisterEvents(handle, 1, 0);
  const std::vector<qvsim::EventRegistration> held = events->registrations();
  events->raise(0, 1, 0x0F);
  qvdevEventData_t event;
  const int waited = wait(event);
  // Removed before standard input returns to 0. Otherwise a later removal would close number 0
  // after it had become standard input again.
  EXPECT_EQ(qvdevRegisterEvents(handle, 0, 0), QVDEV_SUCCESS);
  ::dup2(saved_stdin, 0);
  ::close(saved_stdin);
  ASSERT_EQ(registered, QVDEV_SUCCESS);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].event_fd, 0);
  ASSERT_EQ(waited, QVDEV_SUCCESS);
  EXPECT_EQ(event.data, 0x0Fu);
}

TEST_F(Events, APendingCountWithoutItsRegistrationStopsOnceAndIsGone) {
  startWithHandle();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS);
  // Of the 3, the first wait delivers one and leaves 2 in the slot. After the removal the next
  // wait finds a count without its registration, gives 5 and drops both, so the one after it times
  // out.
  events->raise(0, 3, 0x1);
  ASSERT_EQ(wait(), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevRegisterEvents(handle, 0, 0), QVDEV_SUCCESS);
  EXPECT_EQ(wait(), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(wait(), kTimeOut) << "the slot was cleared";
}

// A new registration that reuses the old one's descriptor number never inherits the
// old slot's count: the slot names the old registration's key.
TEST_F(Events, AKeptSlotNeverMatchesALaterRegistrationOnTheSameNumber) {
  startWithHandle();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS);
  const int first_fd = events->registrations()[0].event_fd;
  events->raise(0, 2, 0x01);
  ASSERT_EQ(wait(), QVDEV_SUCCESS);  // one left in the slot
  ASSERT_EQ(qvdevRegisterEvents(handle, 0, 0), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS);
  // A precondition, not a result: with a different number the test would prove nothing about
  // reuse.
  ASSERT_EQ(events->registrations()[0].event_fd, first_fd) << "the number was reused";
  // Two counts now exist: 1 in the slot under the old key, and 1 on the new eventfd. The next wait
  // spends the old one as an error, and the one after delivers 0x02.
  events->raise(0, 1, 0x02);
  EXPECT_EQ(wait(), QVDEV_ERROR_INVALID_ARGUMENT) << "the old count has no registration";
  qvdevEventData_t event;
  ASSERT_EQ(wait(event), QVDEV_SUCCESS);
  EXPECT_EQ(event.data, 0x02u);
  EXPECT_EQ(wait(), kTimeOut) << "no event of the old count is delivered";
}

TEST_F(Events, DestroyClosesWhatAFailedReleaseKept) {
  start();
  const size_t open = openDescriptors();
  ASSERT_EQ(qvdevEventHandleCreate(&handle), QVDEV_SUCCESS);
  for (int dev : {0, 1}) ASSERT_EQ(qvdevRegisterEvents(handle, 1, dev), QVDEV_SUCCESS);
  // Two releases are refused: the removal of device 1 below, and one of the two that the destroy
  // makes. The other succeeds, so the driver is left holding one eventfd.
  events->fail_op(qvsim::kEventRelease, qvsim::Result::fail(EIO), 2);
  EXPECT_EQ(qvdevRegisterEvents(handle, 0, 1), QVDEV_ERROR_UNKNOWN) << "kept, with its eventfd";
  EXPECT_EQ(qvdevEventHandleDestroy(handle), QVDEV_SUCCESS);
  // The driver still holds the objects whose release it refused.
  EXPECT_EQ(openDescriptors(), open + events->held_eventfds());
  EXPECT_EQ(events->held_eventfds(), 1u);
  EXPECT_EQ(qvdevEventHandleDestroy(handle), QVDEV_ERROR_INVALID_ARGUMENT) << "a second destroy";
  handle = nullptr;
}

TEST_F(Events, ARegistrationWhoseDeviceARediscoveryLostMakesNoRequest) {
  startWithHandle();
  // Taken after the handle was made, so it includes the handle's two descriptors, the epoll set
  // and the wake eventfd. Those are the 2 subtracted at the end.
  const size_t open = openDescriptors();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 1), QVDEV_SUCCESS);
  // The driver now lists one device, and the other's node is gone with it; an unknown
  // instance makes the library rediscover.
  cards.reported_count(1);
  host.remove(qvsim::Cards::device_node(cards.number_of(1)));
  qvdevCardSN_t sn{};
  sn.version = 6;
  // Must come before the check of device 1: the unknown instance is what makes the library
  // discover again and drop that device.
  ASSERT_EQ(qvdevGetCardSN(&sn, 0x700), QVDEV_ERROR_INVALID_DEVICE_ID);
  ASSERT_EQ(qvdevGetCardSN(&sn, 1), QVDEV_ERROR_INVALID_DEVICE_ID) << "device 1 is gone";

  // The driver still has the registration, so the eventfd is signalled and the wait wakes; it then
  // finds no device behind the registration and gives 6.
  events->raise(1, 1, 0x5);
  host.clear_log();
  plantLastError();
  EXPECT_EQ(wait(), QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_EQ(lastError(), 6u);
  EXPECT_EQ(wait(), kTimeOut) << "the slot was cleared";
  EXPECT_EQ(qvdevEventHandleDestroy(handle), QVDEV_SUCCESS);
  handle = nullptr;
  EXPECT_EQ(host.log_count(qvsim::kDeviceEvent), 0u) << "nothing asked of a driver handle the map lost";
  EXPECT_EQ(openDescriptors(), open - 2 + events->held_eventfds()) << "the handle's and the registration's go";
}

TEST_F(Events, DescriptorsComeBackAfterACycle) {
  start();
  const size_t open = openDescriptors();
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(qvdevEventHandleCreate(&handle), QVDEV_SUCCESS);
    for (int dev : {0, 1, kInstance}) ASSERT_EQ(qvdevRegisterEvents(handle, 1, dev), QVDEV_SUCCESS);
    // Raises two and takes one, so that each destroy meets a handle with a count still in its
    // slot.
    events->raise(1, 2, 0x9);
    ASSERT_EQ(wait(), QVDEV_SUCCESS);
    ASSERT_EQ(qvdevEventHandleDestroy(handle), QVDEV_SUCCESS);
    EXPECT_EQ(openDescriptors(), open);
    EXPECT_TRUE(events->registrations().empty());
    EXPECT_EQ(events->held_eventfds(), 0u) << "every eventfd released with the driver";
  }
  handle = nullptr;
}

// A driver that refused a release keeps that eventfd only while its host lives.
TEST(EventHost, ADestroyedHostClosesTheEventfdsOfRefusedReleases) {
  // Counted before the host exists and compared after the inner block has destroyed it; this is
  // why the test builds its own host and does not use the fixture's.
  const size_t open = openDescriptors();
  {
    qvsim::Host host;
    qvsim::Cards cards(host);
    cards.add(qvsim::Card::type(20).serial(0x1111).driver_minor_ver(1));
    auto &events = host.layer<qvsim::EventModel>();
    ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS);
    void *handle = nullptr;
    ASSERT_EQ(qvdevEventHandleCreate(&handle), QVDEV_SUCCESS);
    ASSERT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS);
    // Refuses the one release that the destroy makes. The destroy still succeeds, and the eventfd
    // stays with the driver model.
    events.fail_op(qvsim::kEventRelease, qvsim::Result::fail(EIO), 1);
    EXPECT_EQ(qvdevEventHandleDestroy(handle), QVDEV_SUCCESS);
    EXPECT_EQ(events.held_eventfds(), 1u);
    EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS);
  }
  EXPECT_EQ(openDescriptors(), open);
}

// ---- Waiters, destroy and release ---------------------------------------------------------

TEST_F(Events, ABlockedWaiterReturns5WhenTheHandleIsDestroyed) {
  startWithHandle();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS);
  // None of the results that a wait gives, so a value left at -1 would mean that the thread never
  // stored one.
  std::atomic<int> waited{-1};
  std::thread waiter = blockedWaiter(waited);
  // Called while the other thread is inside its wait: the destroy has to wake it, and the join
  // below would hang if it did not.
  EXPECT_EQ(qvdevEventHandleDestroy(handle), QVDEV_SUCCESS);
  waiter.join();
  EXPECT_EQ(waited.load(), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(wait(), QVDEV_ERROR_INVALID_ARGUMENT) << "the handle is gone";
  EXPECT_TRUE(events->registrations().empty());
  handle = nullptr;
}

TEST_F(Events, BlockedWaitersReturn4AtTheLastReleaseAndTheHandleOutlivesIt) {
  startWithHandle();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS);
  std::atomic<int> waited[2] = {-1, -1};
  std::vector<std::thread> waiters;
  // One in the wait, the other behind it.
  waiters.push_back(blockedWaiter(waited[0]));
  // Started only after the first is seen in epoll, so this one finds the handle's lock taken and
  // blocks there. The release has to bring back both, though only one of them sits in epoll.
  waiters.push_back(blockedWaiter(waited[1], true));
  stop();
  for (std::thread &t : waiters) t.join();
  for (auto &result : waited) EXPECT_EQ(result.load(), QVDEV_ERROR_UNINITIALIZED);
  EXPECT_EQ(wait(), QVDEV_ERROR_UNINITIALIZED);
  EXPECT_EQ(qvdevEventHandleDestroy(handle), QVDEV_ERROR_UNINITIALIZED) << "kept for a later destroy";

  start();
  // Shows that the handle from before the release is known again: a forgotten one would give 5.
  EXPECT_EQ(wait(), kTimeOut) << "the wake of the release is spent";
  EXPECT_EQ(qvdevEventHandleDestroy(handle), QVDEV_SUCCESS);
  handle = nullptr;
}

// The handle and the waiter's hold on its wait are the parent's: the child is refused
// a wait on it, as on a handle never made, and makes and uses handles of its own.
TEST_F(Events, AChildForkedWhileAWaiterIsBlockedIsRefusedTheInheritedHandleAndMakesItsOwn) {
  startWithHandle();
  ASSERT_EQ(qvdevRegisterEvents(handle, 1, 0), QVDEV_SUCCESS);
  std::atomic<int> waited{-1};
  std::thread waiter = blockedWaiter(waited);
  // Asked before the fork, since a child of a process with several threads may find the
  // allocator's lock held by a thread it does not have. If it may not allocate, the child exits
  // with 0 and checks nothing.
  const bool may_allocate = fork_child::childMayAllocate();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    if (!may_allocate) ::_exit(0);
    void *own = nullptr;
    // The child reports by its exit status alone and leaves by _exit, so it runs neither the
    // fixture's tear-down nor the test framework's reporting.
    const bool ok = wait(0) == QVDEV_ERROR_INVALID_ARGUMENT && qvdevEventHandleCreate(&own) == QVDEV_SUCCESS &&
                    qvdevRegisterEvents(own, 1, 1) == QVDEV_SUCCESS && qvdevEventHandleDestroy(own) == QVDEV_SUCCESS;
    ::_exit(ok ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child ended by its alarm did not exit normally, so a hang there fails this check as well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  // Done after the child has ended, to show that its use of the library left the parent's handle
  // working and its waiter still able to be woken.
  EXPECT_EQ(qvdevEventHandleDestroy(handle), QVDEV_SUCCESS);
  waiter.join();
  EXPECT_EQ(waited.load(), QVDEV_ERROR_INVALID_ARGUMENT);
  handle = nullptr;
}

}  // namespace
}  // namespace events_test
