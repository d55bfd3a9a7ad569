// Messaging under threads: client calls racing the last user's exit, and callbacks
// that call into the library while their endpoint is being destroyed.
#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "card_model.h"
#include "fork_child.h"
#include "ipcm_fixture.h"
#include "qvdev.h"

namespace {

using ipcm_test::eventually;
using ipcm_test::IpcmTest;

TEST_F(IpcmTest, ClientCallsRaceTheLastExit) {
  clientPeer().procedure("echo", [](std::string_view args) { return qvsim::RpcReply{5, std::string(args)}; });
  clientPeer().command([](const std::string &) { return qvsim::CommandReply{{"out"}, 0}; });
  ipcm::ipcm_lib_exit();
  // Results a call may see: done, no endpoint any more, released by the exit, its
  // endpoint already gone when it sent, or destroyed by the driver between the
  // thread check and the write, which then fails.
  const std::set<int> allowed_call = {5, -16, -32, -2, -1};
  const std::set<int> allowed_command = {0, -16, -32, -2, -1};
  for (int round = 0; round < 4; ++round) {
    ipcm::ipcm_lib_init();
    constexpr int kCallers = 6;
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::array<std::atomic<int>, kCallers> ended{};  // each caller's calls
    std::atomic<int> unexpected{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
      callers.emplace_back([&, t] {
        while (!stop.load()) {
          char out[8];
          std::int32_t out_len = 0;
          int result = t % 2 == 0 ? ipcm::ipcm_client_rpc_call(0, "echo", "abc", 3, out, &out_len, sizeof out)
                                  : ipcm_exec_cmd(0, "cmd", nullptr);
          const std::set<int> &allowed = t % 2 == 0 ? allowed_call : allowed_command;
          if (allowed.count(result) == 0) unexpected.fetch_add(1);
          done.fetch_add(1);
          ended[t].fetch_add(1);
        }
      });
    }
    ASSERT_TRUE(eventually([&] { return done.load() >= 20; }));
    std::thread ender([] { ipcm::ipcm_lib_exit(); });
    ender.join();
    // Every caller makes a whole call after the exit: two more of its calls end.
    std::array<int, kCallers> at_exit{};
    for (int t = 0; t < kCallers; ++t) at_exit[t] = ended[t].load();
    EXPECT_TRUE(eventually([&] {
      for (int t = 0; t < kCallers; ++t)
        if (ended[t].load() < at_exit[t] + 2) return false;
      return true;
    })) << "a caller made no call after the exit";
    stop = true;
    for (std::thread &caller : callers) caller.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(ipcm::ipcm_lib_users(), 0);
    EXPECT_EQ(ipcm::ipcm_endpoint_count(), 0u);
    EXPECT_EQ(host.open_count(), 0u);
    EXPECT_TRUE(ipcm_test::threadsBackTo(threads_before_)) << ipcm_test::threadCount() << " threads";
  }
  ipcm::ipcm_lib_init();
}

std::atomic<int> g_started{0};
std::atomic<int> g_command_result{1};
std::atomic<int> g_own_destroy{0};
std::atomic<ipcm::IpcmHandle> g_self{0};

int runCommand(std::uint64_t, std::uint64_t, const void *, std::uint32_t, std::uint32_t) {
  g_started = 1;
  g_command_result = ipcm_exec_cmd(0, "inner", nullptr);
  return 0;
}

int destroySelf(std::uint64_t endpoint, std::uint64_t, const void *, std::uint32_t, std::uint32_t) {
  g_own_destroy = ipcm::ipcm_destroy_endpoint(endpoint);
  ipcm::ipcm_set_sync_mode(endpoint);  // refused: the thread cannot join itself
  g_started = 1;
  return 0;
}

TEST_F(IpcmTest, CallbackRunsACommandWhileItsEndpointIsDestroyed) {
  g_started = 0;
  g_command_result = 1;
  clientPeer().command([](const std::string &) { return qvsim::CommandReply{{}, 0}; });
  clientPeer().answer(qvsim::Answer().delayed(100));
  ipcm::IpcmHandle h = ipcm::ipcm_create_endpoint(0, 0x500, "busy", 0, false);
  ASSERT_NE(h, 0u);
  ipcm::ipcm_set_rx_callback(h, runCommand);
  ASSERT_TRUE(card.push(localOf(h), qvsim::rpmsg_frame({2, 1, 0, 0, 0x500, 0, "go"})));
  ASSERT_TRUE(eventually([] { return g_started.load() == 1; }));
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), 0);
  EXPECT_EQ(g_command_result.load(), 0);
  EXPECT_TRUE(ipcm_test::threadsBackTo(threads_before_)) << ipcm_test::threadCount() << " threads";
}

TEST_F(IpcmTest, CallbackCannotDestroyOrStopItsOwnEndpoint) {
  g_started = 0;
  ipcm::IpcmHandle h = ipcm::ipcm_create_endpoint(0, 0x501, "self", 0, false);
  ASSERT_NE(h, 0u);
  ipcm::ipcm_set_rx_callback(h, destroySelf);
  ASSERT_TRUE(card.push(localOf(h), qvsim::rpmsg_frame({2, 1, 0, 0, 0x501, 0, "go"})));
  ASSERT_TRUE(eventually([] { return g_started.load() == 1; }));
  EXPECT_EQ(g_own_destroy.load(), -35);
  EXPECT_EQ(ipcm::ipcm_lookup(h)->rx_running.load(), 1);
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), 0);
}

std::atomic<bool> g_hold{false};

int holdUntilLetGo(std::uint64_t, std::uint64_t, const void *, std::uint32_t, std::uint32_t) {
  g_started = 1;
  while (g_hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

// The last exit destroys the endpoints that were open when it came: a user that comes
// while it still waits for a receive thread keeps the endpoint it opens.
TEST_F(IpcmTest, LastExitLeavesTheEndpointsOfALaterUser) {
  g_started = 0;
  g_hold = true;
  clientPeer().procedure("echo", [](std::string_view args) { return qvsim::RpcReply{5, std::string(args)}; });
  ipcm::IpcmHandle busy = ipcm::ipcm_create_endpoint(0, 0x502, "busy", 0, false);
  ASSERT_NE(busy, 0u);
  ipcm::ipcm_set_rx_callback(busy, holdUntilLetGo);
  ASSERT_TRUE(card.push(localOf(busy), qvsim::rpmsg_frame({2, 1, 0, 0, 0x502, 0, "go"})));
  ASSERT_TRUE(eventually([] { return g_started.load() == 1; }));
  ipcm::EndpointRef held = ipcm::ipcm_lookup(busy);
  std::thread ender([] { ipcm::ipcm_lib_exit(); });
  // Marked by the exit, which now waits for its thread.
  const bool waiting = eventually([&] { return held->closing.load(); });
  ipcm::ipcm_lib_init();
  ipcm::IpcmHandle later = client();
  g_hold = false;
  ender.join();
  EXPECT_TRUE(waiting);
  EXPECT_EQ(ipcm::ipcm_lookup(busy), nullptr);
  ASSERT_NE(later, 0u);
  ASSERT_NE(ipcm::ipcm_lookup(later), nullptr) << "the exit destroyed the later user's endpoint";
  EXPECT_EQ(ipcm::__ipcm_rpc_call(later, "echo", "x", 1, nullptr, nullptr, 0, 2000), 5);
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(later), 0);
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// A child of a process with an open endpoint and its receive thread can run a
// command and release the library; the parent's endpoint is not destroyed by it.
TEST_F(IpcmTest, ForkedChildLeavesTheParentsEndpointsAlone) {
  host.add_card(qvsim::Card::type(20));
  ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS);  // registers the fork handlers
  clientPeer().procedure("echo", [](std::string_view args) { return qvsim::RpcReply{5, std::string(args)}; });
  ipcm::IpcmHandle kept = client();
  ASSERT_NE(kept, 0u);
  // A call answered shows the receive thread in its loop: a sanitizer's allocator
  // lock, which a thread still starting may hold, is not forked with it.
  ASSERT_EQ(ipcm::__ipcm_rpc_call(kept, "echo", "x", 1, nullptr, nullptr, 0, 2000), 5);
  host.clear_log();
  const bool may_allocate = fork_child::childMayAllocate();
  pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    bool ok = ipcm::ipcm_endpoint_count() == 0;
    if (!may_allocate) _exit(ok ? 0 : 1);
    // ThreadSanitizer cannot start threads in the child of a threaded process.
    if (!kThreadSanitizer) ok = ipcm_exec_cmd(0, "in child", nullptr) == 0 && ok;
    ok = qvdevRelease() == QVDEV_SUCCESS && ok;
    _exit(ok ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(host.log_count(qvsim::kRpmsgDestroy), 0u);
  EXPECT_EQ(ipcm::__ipcm_rpc_call(kept, "echo", "x", 1, nullptr, nullptr, 0, 2000), 5);
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(kept), 0);
  EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS);
}

}  // namespace
