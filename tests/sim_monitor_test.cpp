// The monitor node: commands recorded, replies by text, the error marker, failures,
// and replies bounded by the area that the command number implies.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sim/qvsim.h"

namespace {

// Drives the simulated monitor node through ioctl: a test scripts replies, error marks or failures
// on host.monitor(), sends a hand-built record, then checks the record and the list of recorded
// commands. The call passes only the record's address, so the reply size given to a MonitorRecord
// has to match the area its command text implies, here 1024 bytes or 1 MiB. Zeroed and guard bytes
// behind that area reveal a reply that runs over.
constexpr std::size_t kShort = 1024;
constexpr std::size_t kLong = std::size_t(1) << 20;
constexpr unsigned char kGuard = 0x5A;

// The monitor record for a command, with guard bytes after its reply area.
struct MonitorRecord {
  // Lays out the pid in bytes 0 to 7, the text from 8, the reply area from 1032, then 8 zero bytes
  // and 64 guards; a kShort record takes 2128 bytes. The text may have at most 1023 characters, or
  // its terminator lands in the reply area.
  MonitorRecord(std::int64_t pid, const std::string& text, std::size_t reply)
      : bytes(new unsigned char[8 + 1024 + reply + 8 + 64]), size(8 + 1024 + reply + 8 + 64), reply(reply) {
    std::memset(bytes.get(), 0, size - 64);
    std::memset(bytes.get() + size - 64, kGuard, 64);
    std::memcpy(bytes.get(), &pid, 8);
    std::memcpy(bytes.get() + 8, text.c_str(), text.size() + 1);
  }
  std::string command() const { return reinterpret_cast<const char*>(bytes.get() + 8); }
  // The search for the terminator stops at the reply size, so an unterminated reply comes back at
  // full length instead of running into the tail.
  std::string answer() const {
    return std::string(reinterpret_cast<const char*>(bytes.get() + 1032),
                       strnlen(reinterpret_cast<const char*>(bytes.get() + 1032), reply));
  }
  // For a kShort record, bytes 2056 to 2063 must still be zero and 2064 to 2127 must still hold
  // the guard value.
  bool tail_intact() const {
    for (std::size_t i = 1032 + reply; i < size - 64; ++i)
      if (bytes[i] != 0) return false;
    for (std::size_t i = size - 64; i < size; ++i)
      if (bytes[i] != kGuard) return false;
    return true;
  }
  // Declared before size and so initialised first, which means its allocation cannot read that
  // member and has to spell out the sum.
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size;
  std::size_t reply;
};

class SimMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called for its effect on the host, which must have the node before the open below.
    host.monitor();
    fd = ::open("/dev/qvmon_dev", O_WRONLY);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { ::close(fd); }
  int send(std::uint32_t request, MonitorRecord& r) { return ::ioctl(fd, request, r.bytes.get()); }

  qvsim::Host host;
  int fd = -1;
};

TEST_F(SimMonitor, RecordsCommandsAndAnswersByText) {
  host.monitor()
      .reply("qvdev 1 version", "1.2.3")
      .reply_prefix("qvdev 2 ", "firmware 7")
      .reply_prefix("qvdev 2 fw", "firmware 8");
  MonitorRecord version(41, "qvdev 1 version", kShort);
  // Matches both prefixes set above, while "qvdev 2 other" matches only the shorter one.
  MonitorRecord firmware(41, "qvdev 2 fw version", kLong);
  MonitorRecord other(41, "qvdev 2 other", kLong);
  MonitorRecord reg(42, "qvdev 5 register device", kLong);
  ASSERT_EQ(send(qvsim::kQvmonExecCommand, version), 0);
  ASSERT_EQ(send(qvsim::kQvmonExecCommand, firmware), 0);
  ASSERT_EQ(send(qvsim::kQvmonExecCommand, other), 0);
  ASSERT_EQ(send(qvsim::kQvmonRegisterDevice, reg), 0);
  EXPECT_EQ(version.answer(), "1.2.3");
  EXPECT_EQ(firmware.answer(), "firmware 8") << "the longest prefix wins";
  EXPECT_EQ(other.answer(), "firmware 7");
  EXPECT_EQ(reg.answer(), "") << "no reply set";

  std::vector<qvsim::MonitorCommand> commands = host.monitor().commands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].pid, 41);
  EXPECT_EQ(commands[0].text, "qvdev 1 version");
  EXPECT_EQ(commands[0].request, qvsim::kQvmonExecCommand);
  EXPECT_EQ(commands[3].pid, 42);
  EXPECT_EQ(commands[3].request, qvsim::kQvmonRegisterDevice);
  EXPECT_FALSE(host.log()[0].has_head);
  host.monitor().clear_commands();
  EXPECT_TRUE(host.monitor().commands().empty());
}

TEST_F(SimMonitor, RepliesStayInsideTheAreaTheCommandImplies) {
  std::string huge(3 * kShort, 'r');
  host.monitor().reply_prefix("qvdev", huge);

  // "qvdev 12" contains "qvdev 1": the 1024-byte area, as the library sizes it.
  for (const char* text : {"qvdev 1 version", "qvdev 12 x"}) {
    MonitorRecord r(1, text, kShort);
    ASSERT_EQ(send(qvsim::kQvmonExecCommand, r), 0);
    // One byte of the 1024 goes to the terminator; without it answer() would return 1024
    // characters.
    EXPECT_EQ(r.answer(), std::string(kShort - 1, 'r')) << text;
    EXPECT_TRUE(r.tail_intact()) << text;
  }
  MonitorRecord long_reply(1, "qvdev 3 log", kLong);
  ASSERT_EQ(send(qvsim::kQvmonExecCommand, long_reply), 0);
  EXPECT_EQ(long_reply.answer(), huge);
  EXPECT_TRUE(long_reply.tail_intact());

  // A text with no command number has no reply area the model may write.
  MonitorRecord none(1, "qvdev 6 card ", 0);
  // With a reply size of 0 the zeroed bytes start right at 1032, so even one character of the huge
  // reply would fail tail_intact().
  ASSERT_EQ(send(qvsim::kQvmonExecCommand, none), 0);
  EXPECT_TRUE(none.tail_intact());
}

TEST_F(SimMonitor, MarksErrorsAndFails) {
  host.monitor()
      .mark_error("qvdev 1 ")
      .fail("qvdev 5 release", qvsim::Result::fail(EIO))
      .fail("qvdev 4", qvsim::Result::code(3));
  MonitorRecord marked(1, "qvdev 1 version", kShort);
  ASSERT_EQ(send(qvsim::kQvmonExecCommand, marked), 0);
  // The marker replaces the command text while ioctl still returns 0, so a caller learns of the
  // error only by reading the text back.
  EXPECT_EQ(marked.command(), "error: -1");

  MonitorRecord release(1, "qvdev 5 release device", kLong);
  EXPECT_EQ(send(qvsim::kQvmonReleaseDevice, release), -1);
  EXPECT_EQ(errno, EIO);
  MonitorRecord coded(1, "qvdev 4 x", kLong);
  // A driver code arrives as a positive ioctl result, unlike fail(), which gives -1 and errno.
  EXPECT_EQ(send(qvsim::kQvmonExecCommand, coded), 3);

  // Faults of the host apply to the monitor node as to any other.
  host.monitor().reset();
  host.fault("/dev/qvmon_dev", qvsim::kQvmonRegisterDevice, qvsim::Fault::error(ENODEV));
  MonitorRecord reg(1, "qvdev 5 register device", kLong);
  EXPECT_EQ(send(qvsim::kQvmonRegisterDevice, reg), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(send(qvsim::kQvmonRegisterDevice, reg), 0);
  // Three commands from before reset() and one after it: failed commands are recorded too, and
  // reset() keeps the list.
  EXPECT_EQ(host.monitor().commands().size(), 4u) << "a faulted request never reached the monitor";
}

}  // namespace
