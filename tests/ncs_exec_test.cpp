// Commands on a device's card: the node lookup first, the output streamed to the
// caller's callback in order, and the command's outcome as a result code.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ncs_fixture.h"
#include "qvdev.h"

namespace ncs_test {
namespace {

using test_support::kPlanted;
using test_support::lastError;
using test_support::plantLastError;

// Held while collect appends and while a test compares the collected output.
std::mutex g_output_mutex;
std::vector<std::string> g_output;

// Builds each string from pointer and length, so the payload needs no terminator. One entry per
// call keeps the chunk boundaries visible to the test.
int collect(uint64_t, uint64_t, const void *payload, uint32_t length, uint32_t) {
  std::lock_guard<std::mutex> lock(g_output_mutex);
  g_output.emplace_back(static_cast<const char *>(payload), length);
  return 0;
}

// The export takes its callback as a 64-bit integer; tests that want no output pass 0 instead.
uint64_t asCallback(IpcmRxCallback callback) { return reinterpret_cast<uintptr_t>(callback); }

class ExecCmd : public NcsTest {
 protected:
  // g_output is a global that outlives the fixture object, so without the clear one test's output
  // would show up in the next.
  void SetUp() override {
    NcsTest::SetUp();
    g_output.clear();
  }
  // Device 0 on node 6 runs commands; device 1 has no device node.
  qvsim::RpmsgPeer startCards() {
    // The order of the add calls gives the device index: node 6 becomes device 0, node 8 device 1.
    cards.add(qvsim::Card::type(26).number(6));
    cards.add(qvsim::Card::type(26).number(8).without_node().state(0));
    start();
    return host.layer<qvsim::RpmsgModel>().card(6).peer(qvsim::kRpmsgClientAddr);
  }
};

TEST_F(ExecCmd, BeforeStartTheLookupStoresFourAndTheExportAnswersTwelve) {
  plantLastError();
  EXPECT_EQ(qvdevInternalExecCmd("true", 0, 0), QVDEV_ERROR_NO_DEVICES);
  // The two codes differ here: the call returns 12 while the lookup's own 4 stays stored as the
  // last error.
  EXPECT_EQ(lastError(), uint32_t(QVDEV_ERROR_UNINITIALIZED));
}

TEST_F(ExecCmd, ADeviceWithoutNodeNumberAnswersTwelveUnstored) {
  startCards();
  plantLastError();
  EXPECT_EQ(qvdevInternalExecCmd("true", 0, 1), QVDEV_ERROR_NO_DEVICES);
  EXPECT_EQ(lastError(), uint32_t(QVDEV_ERROR_INVALID_DEVICE_ID)) << "what the lookup stored";
  // Clearing after start and the first call leaves only traffic of the next call in the log. Index
  // 9 is beyond the two cards added.
  host.clear_log();
  EXPECT_EQ(qvdevInternalExecCmd("true", 0, 9), QVDEV_ERROR_NO_DEVICES);
  EXPECT_TRUE(host.log().empty()) << "nothing sent";
}

TEST_F(ExecCmd, TheOutputReachesTheCallbackInOrder) {
  qvsim::RpmsgPeer peer = startCards();
  std::string ran;
  peer.command([&ran](const std::string &text) {
    ran = text;
    return qvsim::CommandReply{{"one\n", "two\n", "three\n"}, 0};
  });
  plantLastError();
  ASSERT_EQ(qvdevInternalExecCmd("ip link show", asCallback(collect), 0), QVDEV_SUCCESS);
  EXPECT_EQ(ran, "ip link show");
  std::lock_guard<std::mutex> lock(g_output_mutex);
  EXPECT_EQ(g_output, (std::vector<std::string>{"one\n", "two\n", "three\n"}));
  // The planted value is still there, so a successful call does not overwrite the last error.
  EXPECT_EQ(lastError(), kPlanted);
}

TEST_F(ExecCmd, TheCommandsOutcomeBecomesAResultCode) {
  qvsim::RpmsgPeer peer = startCards();
  int32_t answer = 0;
  // The handler holds answer by reference, so one registration serves the whole table; the loop
  // sets answer before each call.
  peer.command([&answer](const std::string &) { return qvsim::CommandReply{{"out"}, answer}; });
  // These two lengths sit on either side of the limit. Both strings must outlive cases, which
  // keeps only their c_str pointers.
  const std::string longest(959, 'x');
  const std::string too_long(960, 'x');
  struct Case {
    const char *name;
    const char *cmd;
    int32_t answer;
    bool short_answer;
    int result;
  };
  const Case cases[] = {
      {"answer 0", "true", 0, false, QVDEV_SUCCESS},
      {"answer 1", "false", 1, false, QVDEV_ERROR_UNKNOWN},
      {"answer -5", "fail", -5, false, QVDEV_ERROR_UNKNOWN},
      {"959 characters", longest.c_str(), 0, false, QVDEV_SUCCESS},
      {"960 characters", too_long.c_str(), 0, false, QVDEV_ERROR_INVALID_ARGUMENT},
      {"null text", nullptr, 0, false, QVDEV_ERROR_INVALID_ARGUMENT},
      {"answer shorter than 4 bytes", "true", 0, true, QVDEV_ERROR_INVALID_ARGUMENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    answer = c.answer;
    // Set anew in every round, so a shortened reply cannot carry over into another case.
    peer.answer(c.short_answer ? qvsim::Answer().sized(qvsim::Answer::Length::short_payload) : qvsim::Answer());
    plantLastError();
    EXPECT_EQ(qvdevInternalExecCmd(c.cmd, 0, 0), c.result);
    // A failure is both returned and stored: answer -5 gives QVDEV_ERROR_UNKNOWN in both places.
    // Success leaves the planted value.
    EXPECT_EQ(lastError(), c.result == QVDEV_SUCCESS ? kPlanted : uint32_t(c.result));
  }
}

TEST_F(ExecCmd, ACardWithoutMessagingNodeAnswersSeven) {
  cards.add(qvsim::Card::type(20).number(4));
  start();
  EXPECT_EQ(qvdevInternalExecCmd("true", 0, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(lastError(), uint32_t(QVDEV_ERROR_UNKNOWN));
}

}  // namespace
}  // namespace ncs_test
