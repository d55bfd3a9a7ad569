// Monitor-node channel against the simulated monitor service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/qvmon.h"
#include "common/state.h"
#include "common/transport.h"
#include "os_process.h"
#include "qvdev.h"
#include "qvsim.h"

namespace {

using qvdev::kQvmonLongReply;
using qvdev::kQvmonShortReply;

// Opens the simulated node and publishes its descriptor in the global g_qvmon_fd, which the
// command functions use. The global is shared by the whole process, so two of these fixtures
// cannot be active at once.
class Qvmon : public testing::Test {
 protected:
  void SetUp() override {
    host_.monitor();
    fd_ = open("/dev/qvmon_dev", O_WRONLY);
    ASSERT_GE(fd_, 0);
    qvdev::g_qvmon_fd = fd_;
  }
  void TearDown() override {
    // The global is withdrawn before the descriptor is closed, so it never names a closed or
    // reused number.
    qvdev::g_qvmon_fd = -1;
    if (fd_ >= 0) close(fd_);
  }
  qvsim::Monitor &monitor() { return host_.monitor(); }
  std::vector<qvsim::MonitorCommand> sent() { return monitor().commands(); }

  qvsim::Host host_;
  int fd_ = -1;
};

// A reply buffer with a known filler, so that untouched bytes show.
std::unique_ptr<char[]> filledBuffer(size_t size, char filler = '#') {
  // The array starts uninitialized and is filled completely, without a terminator. It can be read
  // as a string only after something has written one.
  std::unique_ptr<char[]> buffer(new char[size]);
  std::memset(buffer.get(), filler, size);
  return buffer;
}

TEST_F(Qvmon, RequestFollowsTheCommandText) {
  struct RequestCase {
    int number;
    const char *text;
    uint32_t request;
  };
  // The command text and not the number picks the request: number 5 appears with both register and
  // release.
  const RequestCase cases[] = {
      {5, "register device", qvdev::QVMON_REGISTER_DEVICE},
      {5, "release device", qvdev::QVMON_RELEASE_DEVICE},
      {5, "release device then register device", qvdev::QVMON_REGISTER_DEVICE},  // register is asked first
      {1, "version 0", qvdev::QVMON_EXEC_COMMAND},
      {3, "anything", qvdev::QVMON_EXEC_COMMAND},
  };
  for (const RequestCase &c : cases) {
    // Each round starts with an empty record, so the size check below counts only its own command.
    monitor().clear_commands();
    EXPECT_EQ(qvdev::qvmon_dev_cmd(c.number, c.text, nullptr), 0) << c.text;
    std::vector<qvsim::MonitorCommand> commands = sent();
    ASSERT_EQ(commands.size(), 1u) << c.text;
    EXPECT_EQ(commands[0].text, "qvdev " + std::to_string(c.number) + " " + c.text);
    EXPECT_EQ(commands[0].request, c.request) << c.text;
    EXPECT_EQ(commands[0].pid, getpid());
  }
}

TEST_F(Qvmon, ReplySizeFollowsTheCommandNumber) {
  // Longer than the short reply area and shorter than the long one, so the copied length tells
  // which area was used.
  const std::string long_reply(5000, 'r');
  monitor().reply_prefix("qvdev ", long_reply);
  struct SizeCase {
    const char *text;
    size_t copied;  // characters of the reply that reach the caller
  };
  const SizeCase cases[] = {
      {"qvdev 1 version 0", kQvmonShortReply - 1},
      {"qvdev 12 version 0", kQvmonShortReply - 1},  // "qvdev 1" is a substring
      {"qvdev 2 version 0", long_reply.size()},
      {"qvdev 5 register device", long_reply.size()},
  };
  for (const SizeCase &c : cases) {
    auto reply = filledBuffer(kQvmonLongReply);
    EXPECT_EQ(qvdev::qvmon_dev_exec(c.text, reply.get()), 0) << c.text;
    // The bounded length keeps the check inside the buffer even if the terminator were missing.
    EXPECT_EQ(strnlen(reply.get(), kQvmonLongReply), c.copied) << c.text;
    // The terminator sits at index copied, so the byte after it must still be filler. For the full
    // reply that is index 5001.
    EXPECT_EQ(reply[c.copied + 1], '#') << "the copy went past the reply's end: " << c.text;
  }
}

TEST_F(Qvmon, ReplyCopyStopsAtTheCallersCapacity) {
  monitor().reply("qvdev 2 status", "0123456789abcdef");
  auto reply = filledBuffer(32);
  // A capacity of 10 leaves room for nine characters and the terminator, so index 10 is the first
  // byte that must stay untouched.
  EXPECT_EQ(qvdev::qvmon_dev_exec("qvdev 2 status", reply.get(), 10), 0);
  EXPECT_STREQ(reply.get(), "012345678");
  EXPECT_EQ(reply[10], '#');

  // The full 1 MiB reply area, cut to the area and terminated.
  monitor().reply("qvdev 3 big", std::string(kQvmonLongReply + 100, 'b'));
  // The extra bytes lie behind the reply area and show a write beyond its end.
  auto big = filledBuffer(kQvmonLongReply + 16);
  EXPECT_EQ(qvdev::qvmon_dev_exec("qvdev 3 big", big.get()), 0);
  EXPECT_EQ(strnlen(big.get(), kQvmonLongReply), kQvmonLongReply - 1);
  EXPECT_EQ(big[kQvmonLongReply], '#');
}

TEST_F(Qvmon, TextLengthEdge) {
  std::string text = "qvdev 2 ";
  // The prefix has 8 characters, so 1015 are added to reach 1023, the longest text that is sent.
  // One more is refused as a whole and not cut.
  text.append(1023 - text.size(), 'x');
  EXPECT_EQ(qvdev::qvmon_dev_exec(text.c_str(), nullptr), 0);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].text, text);

  monitor().clear_commands();
  text.push_back('x');  // 1024 characters
  EXPECT_EQ(qvdev::qvmon_dev_exec(text.c_str(), nullptr), QVDEV_ERROR_UNKNOWN);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Qvmon, CommandCutsTheTextTo959Characters) {
  std::string text(2000, 't');
  EXPECT_EQ(qvdev::qvmon_dev_cmd(5, text.c_str(), nullptr), 0);
  ASSERT_EQ(sent().size(), 1u);
  // The cut applies to the caller's text alone. The prefix comes on top, which makes 8 + 959 = 967
  // characters.
  EXPECT_EQ(sent()[0].text, "qvdev 5 " + std::string(959, 't'));

  // A number of many digits still leaves the command within 1023 characters.
  monitor().clear_commands();
  // The smallest int, written as a difference because 2147483648 itself does not fit an int. Its
  // prefix has 18 characters, so the command has 977. The minus sign keeps "qvdev 2" from
  // matching, so nothing is sent and the result is still 0.
  EXPECT_EQ(qvdev::qvmon_dev_cmd(-2147483647 - 1, text.c_str(), nullptr), 0);
  EXPECT_TRUE(sent().empty()) << "no command number 1 to 5 in the text";
}

TEST_F(Qvmon, NumbersOutsideOneToFiveSendNothing) {
  // Single digits only: a number such as 12 would match as a command, because "qvdev 1" is a
  // substring of it.
  for (int number : {0, 6, 7, 9}) {
    auto reply = filledBuffer(2048);
    std::string text = "qvdev " + std::to_string(number) + " card ";
    // exec has to be checked first, because cmd below clears the start of the same buffer.
    EXPECT_EQ(qvdev::qvmon_dev_exec(text.c_str(), reply.get()), 0) << number;
    EXPECT_EQ(reply[0], '#') << "exec leaves the reply unchanged";

    EXPECT_EQ(qvdev::qvmon_dev_cmd(number, "card ", reply.get(), 2048), 0) << number;
    EXPECT_EQ(std::string(reply.get(), 1024), std::string(1024, '\0')) << "cmd zeroes the first 1024 bytes";
    EXPECT_EQ(reply[1024], '#');
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(Qvmon, ErrorMarkerWinsOverTheRequestResult) {
  // The marker stays set for all three calls. The request itself first succeeds, then returns code
  // 4, then fails with EIO, and the caller gets the same error each time.
  monitor().mark_error("qvdev 1 version");
  monitor().reply("qvdev 1 version 3", "Firmware: v1.2\n");
  auto reply = filledBuffer(kQvmonShortReply);
  EXPECT_EQ(qvdev::qvmon_dev_cmd(1, "version 3", reply.get()), QVDEV_ERROR_LOW_DRIVER_VERSION);

  monitor().fail("qvdev 1 version", qvsim::Result::code(4));
  EXPECT_EQ(qvdev::qvmon_dev_cmd(1, "version 3", nullptr), QVDEV_ERROR_LOW_DRIVER_VERSION);
  monitor().fail("qvdev 1 version", qvsim::Result::fail(EIO));
  EXPECT_EQ(qvdev::qvmon_dev_cmd(1, "version 3", nullptr), QVDEV_ERROR_LOW_DRIVER_VERSION);
}

TEST_F(Qvmon, FailedRequestsGive7AndDriverCodesPassThrough) {
  struct FailCase {
    qvsim::Result result;
    int code;
  };
  const FailCase cases[] = {
      {qvsim::Result::fail(EIO), QVDEV_ERROR_UNKNOWN},
      {qvsim::Result::fail(EPERM), QVDEV_ERROR_UNKNOWN},
      {qvsim::Result::code(3), 3},
      {qvsim::Result::code(200), 200},
  };
  for (const FailCase &c : cases) {
    // Drops the replies and failures of the previous round, so only this round's result is in
    // effect.
    monitor().reset();
    // A reply is configured along with the failure, so the empty buffer below proves that the copy
    // was skipped and not that there was nothing to copy.
    monitor().reply("qvdev 2 op", "reply");
    monitor().fail("qvdev 2 op", c.result);
    auto reply = filledBuffer(64);
    EXPECT_EQ(qvdev::qvmon_dev_cmd(2, "op", reply.get(), 64), c.code);
    EXPECT_EQ(reply[0], '\0') << "no reply copied after a failure";
  }
}

TEST_F(Qvmon, NodeNotOpenGives7) {
  // Only the global is cleared. fd_ stays open and is closed by TearDown.
  qvdev::g_qvmon_fd = -1;
  EXPECT_EQ(qvdev::qvmon_dev_cmd(5, "register device", nullptr), QVDEV_ERROR_UNKNOWN);
  EXPECT_TRUE(sent().empty());
}

void *sendLongCommand(void *result) {
  // The caller's buffer is on the heap as well, because 1 MiB would not fit the 256 KiB stack this
  // function runs on.
  auto reply = std::make_unique<char[]>(kQvmonLongReply);
  *static_cast<int *>(result) = qvdev::qvmon_dev_cmd(4, "status", reply.get());
  return nullptr;
}

TEST_F(Qvmon, OneMebibyteRecordFitsASmallThreadStack) {
  monitor().reply("qvdev 4 status", "ok");
  int result = -1;
  pthread_t thread;
  // The stack is a quarter of the 1 MiB reply area, so a command that kept its record on the stack
  // would overflow it.
  ASSERT_EQ(qvdev::os_thread_create(&thread, sendLongCommand, &result, 256 * 1024), 0);
  pthread_join(thread, nullptr);
  EXPECT_EQ(result, 0);
}

TEST_F(Qvmon, ConcurrentCommandsEachGetTheirOwnReply) {
  constexpr int kThreads = 8;
  constexpr int kCommands = 10;
  for (int t = 0; t < kThreads; ++t)
    monitor().reply("qvdev 1 version " + std::to_string(t), "reply " + std::to_string(t));
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed. This holds for int but not for
  // vector<bool>, whose elements share bytes.
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while the threads run. The
    // counters outlive the threads, which are joined below.
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kCommands; ++i) {
        char reply[kQvmonShortReply];
        std::string text = "version " + std::to_string(t);
        // Each thread asks for its own version text, so a reply mixed up between threads shows as
        // a wrong number.
        if (qvdev::qvmon_dev_cmd(1, text.c_str(), reply, sizeof(reply)) != 0 ||
            std::string(reply) != "reply " + std::to_string(t)) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(sent().size(), size_t(kThreads * kCommands));
}

TEST(QvmonHelpers, ClearingZeroesBothReplyAreas) {
  // The extra byte behind each area keeps its filler if the clearing stops at the right size.
  auto short_reply = filledBuffer(kQvmonShortReply + 1);
  auto long_reply = filledBuffer(kQvmonLongReply + 1);
  qvdev::qvmon_clear_replies(short_reply.get(), long_reply.get());
  EXPECT_EQ(std::string(short_reply.get(), kQvmonShortReply), std::string(kQvmonShortReply, '\0'));
  EXPECT_EQ(short_reply[kQvmonShortReply], '#');
  EXPECT_EQ(std::string(long_reply.get(), kQvmonLongReply), std::string(kQvmonLongReply, '\0'));
  EXPECT_EQ(long_reply[kQvmonLongReply], '#');
  // Null is accepted for both areas.
  qvdev::qvmon_clear_replies(nullptr, nullptr);
}

}  // namespace
