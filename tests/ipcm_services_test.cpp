// The services that open a client endpoint per call: commands on the card, a single
// remote call, and files copied both ways, including replies a card should not send.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "ipcm_fixture.h"

namespace {

using ipcm_test::IpcmTest;
using qvsim::Answer;
using qvsim::FileFault;

// Drives commands, a remote call and file copies against a simulated card, then compares the
// results with the frames the card saw and the files on both sides. Command output goes through a
// callback into one list under a mutex, which set-up empties for each test. Each test copies files
// in a temporary directory of its own, which teardown removes.
std::mutex g_output_mutex;
std::vector<std::string> g_output;
int collect(std::uint64_t, std::uint64_t, const void *payload, std::uint32_t length, std::uint32_t) {
  std::lock_guard lock(g_output_mutex);
  g_output.emplace_back(static_cast<const char *>(payload), length);
  return 0;
}
// Returns a copy taken under the lock, so a test can compare it without holding the mutex.
std::vector<std::string> output() {
  std::lock_guard lock(g_output_mutex);
  return g_output;
}

class ServicesTest : public IpcmTest {
 protected:
  void SetUp() override {
    IpcmTest::SetUp();
    // mkdtemp overwrites the X's in place, so the template has to be a writable array.
    char dir[] = "/tmp/ipcm-files-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::lock_guard lock(g_output_mutex);
    g_output.clear();
  }
  // The checks run before the base teardown, which drops the remaining library users, so they see
  // what the calls themselves left behind.
  void TearDown() override {
    // No client endpoint outlives its call, and every card file was closed.
    if (card_files_closed_) {
      EXPECT_EQ(clientPeer().open_files(), 0u);
    }
    for (const qvsim::SimEndpoint &e : card.endpoints()) EXPECT_TRUE(e.destroyed) << e.name;
    EXPECT_EQ(ipcm::ipcm_endpoint_count(), 0u);
    std::string command = "rm -rf " + dir_;
    EXPECT_EQ(std::system(command.c_str()), 0);
    IpcmTest::TearDown();
  }
  std::string local(const std::string &name) const { return dir_ + "/" + name; }
  static void put(const std::string &path, const std::string &contents) { std::ofstream(path) << contents; }
  static std::string get(const std::string &path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  static std::string text(std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += char('a' + i % 26);
    return t;
  }
  std::string dir_;
  // A test clears this when its faults leave card files open; teardown then skips the count of
  // open files.
  bool card_files_closed_ = true;
};

TEST_F(ServicesTest, CommandStreamsItsOutputInOrderThenAnswers) {
  clientPeer().command([](const std::string &cmd) {
    return qvsim::CommandReply{{"one\n", "two\n", "three\n"}, cmd == "ls /" ? 0 : 2};
  });
  EXPECT_EQ(ipcm_exec_cmd(0, "ls /", collect), 0);
  EXPECT_EQ(output(), (std::vector<std::string>{"one\n", "two\n", "three\n"}));
  EXPECT_EQ(ipcm_exec_cmd(0, "false", nullptr), 2);
  qvsim::Frame sent = clientPeer().frames().at(0);
  EXPECT_EQ(sent.type, 0);
  // The terminator travels with the command: four characters and a zero make 5 bytes, and the
  // explicit length keeps that zero in the expected string.
  EXPECT_EQ(sent.payload, std::string("ls /\0", 5));
}

TEST_F(ServicesTest, CommandLengthAndAnswerAreChecked) {
  const std::string longest(959, 'c'), too_long(960, 'c');
  EXPECT_EQ(ipcm_exec_cmd(0, longest.c_str(), nullptr), 0);
  // 959 characters and the terminator fill 960 payload bytes; the frame length counts 34 more, 994
  // in all. One more character is refused.
  EXPECT_EQ(clientPeer().frames().at(0).length, 34u + 960);
  EXPECT_EQ(ipcm_exec_cmd(0, too_long.c_str(), nullptr), -22);
  // Still one frame: the command that was too long failed before anything was sent.
  EXPECT_EQ(clientPeer().frames().size(), 1u);
  EXPECT_EQ(ipcm_exec_cmd(0, nullptr, nullptr), -22);
  EXPECT_EQ(ipcm_exec_cmd(7, "no such card", nullptr), -16);
  clientPeer().answer(Answer().sized(Answer::Length::short_payload));
  EXPECT_EQ(ipcm_exec_cmd(0, "short", nullptr), -22);
}

// A command's wait counts silence: output that keeps coming keeps it alive.
TEST_F(ServicesTest, CommandBoundCountsSilence) {
  clientPeer().command([](const std::string &) { return qvsim::CommandReply{{"1", "2", "3", "4"}, 0}; });
  clientPeer().answer(Answer().paced(80));
  // Four outputs paced at 80 need at least 240 in all, beyond the bound of 200, yet no single gap
  // reaches it. Below, the pace of 400 exceeds the bound of 150, so the call times out.
  EXPECT_EQ(ipcm::ipcm_exec_cmd_bounded(0, "slow", collect, 200), 0);
  EXPECT_EQ(output().size(), 4u);
  clientPeer().answer(Answer().paced(400));
  EXPECT_EQ(ipcm::ipcm_exec_cmd_bounded(0, "stalls", nullptr, 150), -110);
}

TEST_F(ServicesTest, ClientRemoteCallChecksTheName) {
  clientPeer().procedure("answer", [](std::string_view) { return qvsim::RpcReply{3, "42"}; });
  char out[4] = {};
  std::int32_t out_len = 0;
  EXPECT_EQ(ipcm::ipcm_client_rpc_call(0, "answer", nullptr, 0, out, &out_len, sizeof out), 3);
  // The reply is read by its reported length, here 2, not as a terminated string.
  EXPECT_EQ(std::string(out, std::size_t(out_len)), "42");
  const std::string too_long(960, 'n');
  EXPECT_EQ(ipcm::ipcm_client_rpc_call(0, too_long.c_str(), nullptr, 0, out, &out_len, sizeof out), -22);
  EXPECT_EQ(ipcm::ipcm_client_rpc_call(9, "answer", nullptr, 0, out, &out_len, sizeof out), -16);
}

TEST_F(ServicesTest, FilesCopyBothWaysInChunks) {
  const std::string contents = text(2000);
  put(local("up"), contents);
  EXPECT_EQ(ipcm::ipcm_send_file(0, local("up").c_str(), "/card/up"), 0);
  EXPECT_EQ(clientPeer().file("/card/up"), contents);
  std::vector<std::size_t> writes;
  // A write request carries 16 bytes ahead of its data, so the payload size less 16 is the chunk
  // size: 2000 bytes go as 900, 900 and 200.
  for (const qvsim::Frame &f : clientPeer().frames())
    if (f.name_hash == qvsim::rpmsg_name_hash("rpc_syscall_write")) writes.push_back(f.payload.size() - 16);
  EXPECT_EQ(writes, (std::vector<std::size_t>{900, 900, 200}));
  qvsim::Frame open = clientPeer().frames().at(0);
  // Without the explicit 16 the expected string would end at its first zero byte.
  EXPECT_EQ(open.payload.substr(0, 16), std::string("\x01\0\0\0\xc1\0\0\0\xa4\x01\0\0\x09\0\0\0", 16));

  // Reads back the card file that the send above created, so the order of the two copies matters.
  EXPECT_EQ(ipcm::ipcm_recv_file(0, "/card/up", local("down").c_str()), 0);
  EXPECT_EQ(get(local("down")), contents);

  // An empty file still opens and closes the card's file.
  put(local("empty"), "");
  EXPECT_EQ(ipcm::ipcm_send_file(0, local("empty").c_str(), "/card/empty"), 0);
  EXPECT_EQ(clientPeer().file("/card/empty"), "");
}

// The card's console, descriptor 1, takes each chunk as a terminated text.
TEST_F(ServicesTest, CopyToTheConsoleSendsTerminatedTexts) {
  put(local("log"), text(1000));
  EXPECT_EQ(ipcm::ipcm_send_file(0, local("log").c_str(), "/dev/console"), 0);
  EXPECT_EQ(clientPeer().file("/dev/console"), text(1000));
  std::vector<std::string> writes;
  for (const qvsim::Frame &f : clientPeer().frames())
    if (f.name_hash == qvsim::rpmsg_name_hash("rpc_syscall_write")) writes.push_back(f.payload);
  ASSERT_EQ(writes.size(), 2u);
  for (const std::string &w : writes) {
    std::uint32_t count, data_len;
    std::memcpy(&count, w.data() + 8, 4);
    std::memcpy(&data_len, w.data() + 12, 4);
    // The count leaves out the terminator while the data length includes it: the first chunk of
    // 1000 bytes has count 900, data length 901 and a payload of 917. The card's file above holds
    // no terminators.
    EXPECT_EQ(data_len, count + 1);
    EXPECT_EQ(w.size(), 16 + count + 1);
    EXPECT_EQ(w.back(), '\0');
  }
}

TEST_F(ServicesTest, FileCopiesReportWhatFailed) {
  put(local("exists"), "x");
  clientPeer().file("/card/exists", "y");
  EXPECT_EQ(ipcm::ipcm_send_file(0, local("missing").c_str(), "/card/new"), -ENOENT);
  // Neither direction overwrites: an existing destination fails the copy, and the local file keeps
  // its "x".
  EXPECT_EQ(ipcm::ipcm_send_file(0, local("exists").c_str(), "/card/exists"), -EEXIST);
  EXPECT_EQ(ipcm::ipcm_recv_file(0, "/card/missing", local("new").c_str()), -ENOENT);
  EXPECT_EQ(ipcm::ipcm_recv_file(0, "/card/exists", local("exists").c_str()), -EEXIST);
  EXPECT_EQ(get(local("exists")), "x");
  EXPECT_EQ(ipcm::ipcm_send_file(5, local("exists").c_str(), "/card/new"), -16);
  // A local read error.
  EXPECT_EQ(ipcm::ipcm_send_file(0, dir_.c_str(), "/card/dir"), -EISDIR);
}

struct HostileCase {
  const char *what;
  bool sending;
  FileFault fault;
  int result;
  std::size_t kept;  // bytes the destination keeps
};

// A write fault alters only the answer, after the card stored the chunk: a fault on the first
// write keeps 900 bytes, one on the second 1800. A receive keeps the chunks that arrived before
// the failure, so a failing second read leaves 900.
const HostileCase kHostile[] = {
    {"open answers another op", false, {FileFault::Kind::wrong_op, "rpc_syscall_open"}, -22, 0},
    {"open reply cut to 4 bytes", false, {FileFault::Kind::short_reply, "rpc_syscall_open", 4}, -22, 0},
    {"read reply cut to 12 bytes", false, {FileFault::Kind::short_reply, "rpc_syscall_read", 12}, -22, 0},
    {"read answers another op", false, {FileFault::Kind::wrong_op, "rpc_syscall_read"}, -22, 0},
    {"read count beyond its data", false, {FileFault::Kind::data_length, "rpc_syscall_read", 100}, -22, 0},
    {"read count beyond the chunk", false, {FileFault::Kind::count, "rpc_syscall_read", 901}, -22, 0},
    {"second read fails", false, {FileFault::Kind::result, "rpc_syscall_read", -5, 1}, -5, 900},
    {"write answers another op", true, {FileFault::Kind::wrong_op, "rpc_syscall_write"}, -22, 900},
    {"write is short", true, {FileFault::Kind::count, "rpc_syscall_write", 899, 1}, -5, 1800},
    {"write fails", true, {FileFault::Kind::result, "rpc_syscall_write", -28}, -28, 900},
    {"open gives descriptor 0 of another op", true, {FileFault::Kind::wrong_op, "rpc_syscall_open"}, -22, 0},
};

TEST_F(ServicesTest, HostileFileServiceRepliesFailTheCopy) {
  const std::string contents = text(2000);
  put(local("source"), contents);
  // A card file whose open reply was mismatched has a descriptor nobody knows.
  card_files_closed_ = false;
  int n = 0;
  for (const HostileCase &c : kHostile) {
    SCOPED_TRACE(c.what);
    const std::string name = "/card/f" + std::to_string(n);
    // The number advances only here, so both names of a case share it. Every case needs fresh
    // names because a copy refuses an existing destination.
    const std::string target = local("t" + std::to_string(n++));
    clientPeer().file_fault(c.fault);
    if (c.sending) {
      EXPECT_EQ(ipcm::ipcm_send_file(0, local("source").c_str(), name.c_str()), c.result);
      // A card file that was never created counts as 0 bytes kept.
      EXPECT_EQ(clientPeer().file(name).value_or("").size(), c.kept);
    } else {
      // Only a receive gets its card file beforehand; a send has to create it.
      clientPeer().file(name, contents);
      EXPECT_EQ(ipcm::ipcm_recv_file(0, name.c_str(), target.c_str()), c.result);
      EXPECT_EQ(get(target), contents.substr(0, c.kept));
    }
  }
}

TEST_F(ServicesTest, OpenRequestIsBoundedByThePayloadLimit) {
  ipcm::IpcmHandle h = client();
  // The path shares the 960-byte payload with 16 bytes of fields and its terminator: 943
  // characters give 16 + 943 + 1 = 960, and 944 would give 961.
  const std::string longest = "/" + std::string(942, 'p'), too_long = "/" + std::string(943, 'p');
  clientPeer().file(longest, "");
  EXPECT_GE(ipcm::ipcm_remote_open(h, longest.c_str(), 0, 0), 3);
  EXPECT_EQ(clientPeer().frames().back().payload.size(), 960u);
  const std::size_t sent = clientPeer().frames().size();
  EXPECT_EQ(ipcm::ipcm_remote_open(h, too_long.c_str(), 0, 0), -22);
  EXPECT_EQ(ipcm::ipcm_remote_open(h, nullptr, 0, 0), -22);
  EXPECT_EQ(ipcm::ipcm_remote_open(0, "/x", 0, 0), -22);
  // None of the three refused opens sent a frame.
  EXPECT_EQ(clientPeer().frames().size(), sent);
  // Relies on the single successful open above having been given descriptor 3. The second close
  // finds it gone and returns the card's error.
  EXPECT_EQ(ipcm::ipcm_remote_close(h, 3), 0);
  EXPECT_EQ(ipcm::ipcm_remote_close(h, 3), -EBADF);
  // This test opened the endpoint itself, so it must destroy it: teardown expects none listed.
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), 0);
}

}  // namespace
