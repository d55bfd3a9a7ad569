// Exports that take the library's lock, called from a command's output callback on
// its receive thread, alone and while another thread makes the last release: the
// release waits for the receive thread, so it must not hold the lock the callback
// waits for. Every row returns, and the library starts again after it.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "await.h"
#include "common/state.h"
#include "ncs_fixture.h"
#include "qvdev.h"
#include "watchdog.h"

namespace {

constexpr unsigned kNode = 6;
// An instance the map never holds: looking it up rediscovers.
constexpr int kUnknownInstance = 5 << 8;

enum class Call { CardInit, StartThenRelease, Rediscovery, Release, EventWait };
void *g_event_handle = nullptr;
// Alone; the last release queued on the lock before the callback's call; after it.
enum class Order { Alone, ReleaseFirst, CallFirst };
enum class Entry { IpcmExecCmd, InternalExecCmd };

int callFromCallback(Call call) {
  switch (call) {
    case Call::CardInit: return card_init();
    case Call::StartThenRelease: {
      const int started = qvdevInit(0);
      return started != QVDEV_SUCCESS ? started : qvdevRelease();
    }
    case Call::Rediscovery: {
      std::vector<int> handles;
      return qvdevInternalGetInstanceHandle(&handles, kUnknownInstance);
    }
    case Call::Release: return qvdevRelease();
    case Call::EventWait: {
      qvdevEventData_t event;
      return qvdevEventWait(g_event_handle, &event, -1);
    }
  }
  return -1;
}

// What the callback of a command shares with the test.
struct Stage {
  std::atomic<Call> call{Call::CardInit};
  std::atomic<long> rx_thread{0};
  std::atomic<bool> go{false};
  std::atomic<bool> ran{false};
  std::atomic<int> result{-1};

  void reset(Call next) {
    call = next;
    rx_thread = 0;
    go = false;
    ran = false;
    result = -1;
  }
  void awaitEntry() const {
    while (rx_thread.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};
Stage g_stage;
Stage g_second_stage;

// Runs the stage's call once, when the test says go; it sleeps meanwhile, so that a
// wait in a lock is the call's own.
template <Stage &stage>
int output(uint64_t, uint64_t, const void *, uint32_t, uint32_t) {
  if (stage.rx_thread.load() != 0) return 0;
  stage.rx_thread = syscall(SYS_gettid);
  while (!stage.go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stage.result = callFromCallback(stage.call.load());
  stage.ran = true;
  return 0;
}

// A bound below the watchdog's, so that a wait never seen fails the row rather than
// ending the run.
constexpr std::chrono::milliseconds kBlockedBound{8000};

bool waitingInLock(long tid) { return test_support::blockedIn(tid, {SYS_futex}, kBlockedBound); }

class CallbackDuringRelease : public ncs_test::NcsTest {
 protected:
  void SetUp() override {
    NcsTest::SetUp();
    cards.add(qvsim::Card::type(26).number(kNode));
    host.layer<qvsim::RpmsgModel>().card(kNode).peer(qvsim::kRpmsgClientAddr).command([](const std::string &) {
      return qvsim::CommandReply{{"out"}, 0};
    });
  }

  // Releases the starts left, checks that nothing stayed behind, and starts the
  // library again, its messaging among it.
  void releaseAndStartAgain(int starts_left) {
    EXPECT_EQ(qvdev::g_init_flag.load(), starts_left);
    for (int i = 0; i < starts_left; ++i) EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS);
    EXPECT_EQ(ipcm::ipcm_lib_users(), 0);
    EXPECT_EQ(ipcm::ipcm_endpoint_count(), 0u);
    EXPECT_EQ(ipcm::ipcm_pending_calls(), 0u);
    EXPECT_EQ(host.open_count(), 0u);
    start();
    qvdevDeviceCount_t count{};
    count.version = QVDEV_RECORD_VERSION;
    EXPECT_EQ(qvdevGetDeviceCount(&count), QVDEV_SUCCESS);
    EXPECT_EQ(count.deviceCount, 1u);
    EXPECT_EQ(ipcm_exec_cmd(kNode, "again", nullptr), 0);
    stop();
  }
};

TEST_F(CallbackDuringRelease, EveryCallReturnsAndTheLibraryStartsAgain) {
  struct Row {
    Call call;
    const char *name;
    int alone;          // the call's result alone
    int release_first;  // after the other thread's last release
    int call_first;     // before it
    int starts_left;    // after the call alone
  };
  const Row rows[] = {
      {Call::CardInit, "card_init", QVDEV_SUCCESS, QVDEV_ERROR_UNINITIALIZED, QVDEV_SUCCESS, 1},
      {Call::StartThenRelease, "qvdevInit then qvdevRelease", QVDEV_SUCCESS, QVDEV_SUCCESS, QVDEV_SUCCESS, 1},
      // The look-up's check passed before the release: it finds the map gone.
      {Call::Rediscovery, "a look-up that rediscovers", QVDEV_ERROR_INVALID_DEVICE_ID, QVDEV_ERROR_INVALID_DEVICE_ID,
       QVDEV_ERROR_INVALID_DEVICE_ID, 1},
      // Alone and first, the callback's release is the last one.
      {Call::Release, "the last qvdevRelease", QVDEV_SUCCESS, QVDEV_SUCCESS, QVDEV_SUCCESS, 0},
  };
  const struct {
    Order order;
    const char *name;
  } orders[] = {{Order::Alone, "alone"},
                {Order::ReleaseFirst, "another thread's last release first"},
                {Order::CallFirst, "another thread's last release after the call"}};
  const struct {
    Entry entry;
    const char *name;
  } entries[] = {{Entry::IpcmExecCmd, "ipcm_exec_cmd"}, {Entry::InternalExecCmd, "qvdevInternalExecCmd"}};

  for (const auto &entry : entries) {
    for (const Row &row : rows) {
      for (const auto &order : orders) {
        const std::string name = std::string(entry.name) + ", " + row.name + ", " + order.name;
        SCOPED_TRACE(name);
        test_support::Watchdog watchdog(std::chrono::seconds(20), name);
        g_stage.reset(row.call);
        start();
        const size_t discoveries_before = discoveries();

        std::atomic<int> command{1};
        std::thread caller([&] {
          command = entry.entry == Entry::IpcmExecCmd
                        ? ipcm_exec_cmd(kNode, "run", output<g_stage>)
                        : qvdevInternalExecCmd("run", reinterpret_cast<uintptr_t>(output<g_stage>), 0);
        });
        g_stage.awaitEntry();

        std::atomic<long> releaser_thread{0};
        std::atomic<int> released{-1};
        std::thread releaser;
        auto startReleaser = [&] {
          releaser = std::thread([&] {
            releaser_thread = syscall(SYS_gettid);
            released = qvdevRelease();
          });
          while (releaser_thread.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          EXPECT_TRUE(waitingInLock(releaser_thread.load())) << "the release never waited for the lock";
        };
        auto startCall = [&] {
          g_stage.go = true;
          EXPECT_TRUE(waitingInLock(g_stage.rx_thread.load())) << "the callback's call never waited for the lock";
        };
        if (order.order == Order::Alone) {
          g_stage.go = true;
        } else {
          // Held as a rediscovery in another thread holds it, so that both queue.
          qvdev::InitLock held;
          if (order.order == Order::ReleaseFirst) {
            startReleaser();
            startCall();
          } else {
            startCall();
            startReleaser();
          }
        }
        if (releaser.joinable()) releaser.join();
        caller.join();

        ASSERT_TRUE(g_stage.ran.load());
        const int expected = order.order == Order::Alone          ? row.alone
                             : order.order == Order::ReleaseFirst ? row.release_first
                                                                  : row.call_first;
        EXPECT_EQ(g_stage.result.load(), expected);
        if (order.order != Order::Alone) {
          EXPECT_EQ(released.load(), QVDEV_SUCCESS);
        }
        // Alone the command gets its answer; a release that ends its endpoint before
        // the answer is read fails it as a card gone away.
        const int answered = entry.entry == Entry::IpcmExecCmd ? 0 : QVDEV_SUCCESS;
        const int ended = entry.entry == Entry::IpcmExecCmd ? -32 : QVDEV_ERROR_UNKNOWN;
        const bool may_end = order.order != Order::Alone;
        EXPECT_TRUE(command.load() == answered || (may_end && command.load() == ended))
            << "the command gave " << command.load();
        if (row.call == Call::Rediscovery && order.order != Order::ReleaseFirst) {
          EXPECT_EQ(discoveries(), discoveries_before + 1) << "the look-up did not rediscover";
        }

        releaseAndStartAgain(order.order == Order::Alone ? row.starts_left : 0);
      }
    }
  }
}

// Two commands' callbacks end the library in turn: the first makes the last release,
// the second then starts the library and makes the last release again. Neither
// release may wait for the other's receive thread, whose callback may be waiting for
// it in turn.
TEST_F(CallbackDuringRelease, TwoCallbacksThatEndTheLibraryInTurnReturn) {
  test_support::Watchdog watchdog(std::chrono::seconds(20), "two callbacks ending the library");
  g_stage.reset(Call::Release);
  g_second_stage.reset(Call::StartThenRelease);
  start();
  std::atomic<int> first{1}, second{1};
  std::thread first_caller([&] { first = ipcm_exec_cmd(kNode, "one", output<g_stage>); });
  g_stage.awaitEntry();
  std::thread second_caller([&] { second = ipcm_exec_cmd(kNode, "two", output<g_second_stage>); });
  g_second_stage.awaitEntry();

  // The second callback goes once the first one's release has returned: by then that
  // release has woken the second command's receive thread, so the second command ends
  // with -32 once its callback returns. The library's state is down well before,
  // inside that release, so it tells nothing of the wake.
  g_stage.go = true;
  EXPECT_TRUE(test_support::awaitUntil([] { return g_stage.ran.load(); })) << "the first callback's release";
  EXPECT_EQ(qvdev::g_init_flag.load(), 0);
  EXPECT_EQ(ipcm::ipcm_lib_users(), 0);
  g_second_stage.go = true;
  first_caller.join();
  second_caller.join();

  ASSERT_TRUE(g_stage.ran.load() && g_second_stage.ran.load());
  EXPECT_EQ(g_stage.result.load(), QVDEV_SUCCESS);
  EXPECT_EQ(g_second_stage.result.load(), QVDEV_SUCCESS);
  // A release ends the other command: -32 once its callback returns, unless its
  // answer was read first.
  EXPECT_TRUE(first.load() == 0 || first.load() == -32) << first.load();
  EXPECT_EQ(second.load(), -32);
  releaseAndStartAgain(0);
}

// A callback that waits on an event handle without a limit while another thread makes
// the last release: the release wakes it before it waits for its receive thread.
TEST_F(CallbackDuringRelease, AnEventWaitInACallbackReturnsAtTheLastRelease) {
  test_support::Watchdog watchdog(std::chrono::seconds(20), "an event wait in a callback");
  start();
  ASSERT_EQ(qvdevEventHandleCreate(&g_event_handle), QVDEV_SUCCESS);
  g_stage.reset(Call::EventWait);
  std::atomic<int> command{1};
  std::thread caller([&] { command = ipcm_exec_cmd(kNode, "run", output<g_stage>); });
  g_stage.awaitEntry();
  g_stage.go = true;
  EXPECT_TRUE(test_support::blockedIn(g_stage.rx_thread.load(), {SYS_epoll_wait, SYS_epoll_pwait}, kBlockedBound));
  EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS);
  caller.join();

  ASSERT_TRUE(g_stage.ran.load());
  EXPECT_EQ(g_stage.result.load(), QVDEV_ERROR_UNINITIALIZED);
  EXPECT_TRUE(command.load() == 0 || command.load() == -32) << command.load();
  start();
  EXPECT_EQ(qvdevEventHandleDestroy(g_event_handle), QVDEV_SUCCESS);
  releaseAndStartAgain(1);
}

}  // namespace
