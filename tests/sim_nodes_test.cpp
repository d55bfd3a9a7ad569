// Modelled device nodes: real descriptors, stat, access rules, open faults, the
// descriptor accounting, and the eventfd and channel backings.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../sim/qvsim.h"

namespace {

// Checks that modelled nodes behave like character devices towards ordinary libc calls. A test
// sets up nodes on a qvsim::Host, opens them by path, and compares descriptors, stat results,
// errno and the host's own count of open descriptors. Nodes are configured before they are opened,
// and the closing checks for a count of 0 show that close and fclose were both noticed. Later
// tests put an eventfd or a message channel behind a node, then walk through combinations of path,
// access mode and close-on-exec.
TEST(SimNodes, DescriptorsAreRealAndMappedToTheNode) {
  qvsim::Host host;
  host.node("/dev/quorvalen_dev3").mode(0640).rdev(makedev(240, 3));

  int fd = ::open("/dev/quorvalen_dev3", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_rdev, makedev(240, 3));
  struct stat by_path {};
  ASSERT_EQ(::stat("/dev/quorvalen_dev3", &by_path), 0);
  EXPECT_EQ(by_path.st_ino, st.st_ino);
  EXPECT_EQ(by_path.st_rdev, st.st_rdev);
  struct statx sx {};
  ASSERT_EQ(::statx(AT_FDCWD, "/dev/quorvalen_dev3", 0, STATX_BASIC_STATS, &sx), 0);
  EXPECT_EQ(sx.stx_rdev_major, 240u);
  EXPECT_EQ(sx.stx_rdev_minor, 3u);

  // Closing releases the number as the kernel does: EBADF after, and reuse by the next open.
  ASSERT_EQ(::close(fd), 0);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(::close(fd), -1);
  EXPECT_EQ(errno, EBADF);
  unsigned char record[32] = {};
  EXPECT_EQ(::ioctl(fd, 0x40205A15, record), -1);
  EXPECT_EQ(errno, EBADF);
  int again = ::open("/dev/quorvalen_dev3", O_RDONLY);
  EXPECT_EQ(again, fd);
  int real = ::open("/dev/null", O_RDONLY);  // the real one, not modelled
  ASSERT_GE(real, 0);
  struct stat null_st {};
  ASSERT_EQ(::fstat(real, &null_st), 0);
  EXPECT_EQ(null_st.st_rdev, makedev(1, 3));
  ::close(real);
  ::close(again);
  EXPECT_EQ(host.open_count(), 0u);
}

// One open attempt: mode and deny configure the node, flags go to open, and error is the errno
// expected. A deny of 0 means that deny_open is not called at all.
struct OpenCase {
  const char* what;
  mode_t mode;
  int deny;
  int flags;
  int error;  // 0: opens
};

// The requested access has to be covered by the mode bits: 0440 carries no write bit, so O_WRONLY
// ends in EACCES. The two deny rows use 0666, so their errors can come only from the denial.
constexpr OpenCase kOpens[] = {
    {"read-write node, write-only", 0660, 0, O_WRONLY, 0},
    {"read-write node, read-only", 0600, 0, O_RDONLY, 0},
    {"read-only node, write-only", 0440, 0, O_WRONLY, EACCES},
    {"write-only node, read-only", 0200, 0, O_RDONLY, EACCES},
    {"denied node", 0666, EACCES, O_RDONLY, EACCES},
    {"busy node", 0666, EBUSY, O_RDONLY, EBUSY},
    {"exclusive create of a node", 0666, 0, O_RDWR | O_CREAT | O_EXCL, EEXIST},
};

TEST(SimNodes, OpenFollowsModeAndDenial) {
  for (const OpenCase& c : kOpens) {
    qvsim::Host host;
    auto node = host.node("/dev/quorvalen_ctl").mode(c.mode);
    if (c.deny) node.deny_open(c.deny);
    // Cleared so that an errno left by an earlier row cannot satisfy the check below.
    errno = 0;
    // The third argument matters only for the row with O_CREAT, where open requires a mode; the
    // other rows ignore it.
    int fd = ::open("/dev/quorvalen_ctl", c.flags, 0600);
    if (c.error == 0) {
      EXPECT_GE(fd, 0) << c.what;
      ::close(fd);
    } else {
      EXPECT_EQ(fd, -1) << c.what;
      EXPECT_EQ(errno, c.error) << c.what;
    }
    // Holds for refused opens as well: a failed attempt must not leave an entry in the accounting.
    EXPECT_EQ(host.open_count(), 0u) << c.what;
  }
  qvsim::Host host;
  host.node("/dev/quorvalen_dev0").mode(0440);
  EXPECT_EQ(::open("/dev/quorvalen_dev1", O_RDONLY), -1) << "a node the host lacks";
  EXPECT_EQ(errno, ENOENT);
  // access answers from the same mode bits as open: 0440 grants R_OK and refuses W_OK.
  EXPECT_EQ(::access("/dev/quorvalen_dev0", R_OK), 0);
  EXPECT_EQ(::access("/dev/quorvalen_dev0", W_OK), -1);
  EXPECT_EQ(::access("/dev/quorvalen_dev1", F_OK), -1);
}

TEST(SimNodes, OpenFaultsHitTheChosenOccurrence) {
  qvsim::Host host;
  host.node("/dev/quorvalen_dev0");
  host.file("/proc/driver/quorvalen/pxus/0000:01:00.0/exclusive_mode", "0\n");
  // Only the second open of this path fails. The fault on the next line names no occurrence and so
  // hits just the next open.
  host.fault_open("/dev/quorvalen_dev0", EIO, qvsim::Occurrence::nth(2));
  host.fault_open("/proc/driver/quorvalen/pxus/0000:01:00.0/exclusive_mode", EACCES);

  std::vector<int> errors;
  for (int i = 0; i < 4; ++i) {
    errno = 0;
    int fd = ::open("/dev/quorvalen_dev0", O_RDONLY);
    errors.push_back(fd < 0 ? errno : 0);
    if (fd >= 0) ::close(fd);
  }
  // Opens 1, 3 and 4 succeed and are noted as 0; the second gives EIO.
  EXPECT_EQ(errors, (std::vector<int>{0, EIO, 0, 0}));
  // Uses fopen to show that an open fault also reaches streams.
  EXPECT_EQ(::fopen("/proc/driver/quorvalen/pxus/0000:01:00.0/exclusive_mode", "r"), nullptr);
  EXPECT_EQ(errno, EACCES);
  FILE* fp = ::fopen("/proc/driver/quorvalen/pxus/0000:01:00.0/exclusive_mode", "r");
  ASSERT_NE(fp, nullptr) << "the fault hit only the next open";
  std::fclose(fp);
}

TEST(SimNodes, AccountingListsWhatIsOpen) {
  qvsim::Host host;
  host.node("/dev/quorvalen_ctl");
  host.node("/dev/qvmon_dev");
  int ctl = ::open("/dev/quorvalen_ctl", O_WRONLY);
  int mon = ::open("/dev/qvmon_dev", O_WRONLY);
  int copy = ::dup(ctl);
  FILE* stream = ::fopen("/dev/qvmon_dev", "r");
  ASSERT_GE(copy, 0);
  ASSERT_NE(stream, nullptr);
  // Two descriptors from open, one from dup and one inside the stream; the control node accounts
  // for two of them, ctl and its copy.
  EXPECT_EQ(host.open_count(), 4u);
  EXPECT_EQ(host.open_count("/dev/quorvalen_ctl"), 2u);
  auto open = host.open_descriptors();
  ASSERT_EQ(open.size(), 4u);
  EXPECT_EQ(open[0].fd, ctl);
  EXPECT_EQ(open[0].node, "/dev/quorvalen_ctl");
  EXPECT_EQ(open[0].flags & O_ACCMODE, O_WRONLY);

  unsigned char record[16] = {};
  // No handler exists for this number, so ENOTTY is the node's own answer; an untracked duplicate
  // would not get it from the model.
  EXPECT_EQ(::ioctl(copy, 0x1234, record), -1) << "the duplicate reaches the node";
  EXPECT_EQ(errno, ENOTTY);
  ::close(ctl);
  ::close(copy);
  std::fclose(stream);
  // Only mon is left, so closing the original, the duplicate and the stream each removed exactly
  // one entry.
  EXPECT_EQ(host.open_count(), 1u);
  EXPECT_EQ(host.open_descriptors()[0].node, "/dev/qvmon_dev");
  ::close(mon);
  EXPECT_EQ(host.open_count(), 0u);
}

TEST(SimNodes, ReadsServeTheNodesBytes) {
  qvsim::Host host;
  // The explicit length keeps the three zero bytes; built from the literal alone, the string would
  // end after the first byte.
  host.node("/dev/quorvalen-split").mode(0444).reads(std::string("\x01\x00\x00\x00", 4));
  int fd = ::open("/dev/quorvalen-split", O_RDONLY);
  ASSERT_GE(fd, 0);
  unsigned char buf[8] = {};
  EXPECT_EQ(::read(fd, buf, 3), 3);
  EXPECT_EQ(buf[0], 1);
  // The first read took 3 of the 4 bytes, so one is left, and the read after that reports the end
  // with 0. pread at offset 0 still gets all 4, since it ignores the descriptor's position.
  EXPECT_EQ(::read(fd, buf, sizeof buf), 1);
  EXPECT_EQ(::read(fd, buf, sizeof buf), 0);
  EXPECT_EQ(::pread(fd, buf, sizeof buf, 0), 4);
  ::close(fd);
}

TEST(SimNodes, EventfdBackingIsPollable) {
  qvsim::Host host;
  host.node("/dev/quorvalen_dev0").backing(qvsim::Backing::eventfd);
  int fd = ::open("/dev/quorvalen_dev0", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  ASSERT_EQ(::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev), 0);
  epoll_event out{};
  // A timeout of 0 only polls: before the signal nothing may be ready.
  EXPECT_EQ(::epoll_wait(ep, &out, 1, 0), 0);
  ASSERT_TRUE(host.signal(fd, 3));
  // Waits without a limit, which returns only because the signal has already made the descriptor
  // readable.
  ASSERT_EQ(::epoll_wait(ep, &out, 1, -1), 1);
  EXPECT_EQ(out.data.fd, fd);
  std::uint64_t count = 0;
  // An eventfd read takes exactly 8 bytes and yields the counter, here the 3 passed to signal().
  EXPECT_EQ(::read(fd, &count, sizeof count), 8);
  EXPECT_EQ(count, 3u);
  ::close(ep);
  ::close(fd);
}

TEST(SimNodes, ChannelBackingCarriesMessagesBothWays) {
  qvsim::Host host;
  // The model answers each message it is written with the message reversed.
  host.node("/dev/rpmsg0").backing(qvsim::Backing::channel).on_write([](qvsim::Io& io) {
    std::string text(reinterpret_cast<const char*>(io.data().data()), io.data().size());
    std::string reply(text.rbegin(), text.rend());
    // Sending on the peer end makes the reply readable on the caller's descriptor. The returned
    // count becomes the result of the caller's write, 4 for "ping".
    return qvsim::channel_send(io.peer(), reply.data(), reply.size()) ? qvsim::Result::ok(std::int64_t(text.size()))
                                                                      : qvsim::Result::fail(EIO);
  });
  int fd = ::open("/dev/rpmsg0", O_RDWR);
  ASSERT_GE(fd, 0);
  // A reader blocked in read gets the reply, as a receive thread would.
  std::string received;
  // The thread captures locals by reference and writes received without a lock, so join() must
  // come before the test reads that string.
  std::thread reader([&] {
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) received.assign(buf, size_t(n));
  });
  EXPECT_EQ(::write(fd, "ping", 4), 4);
  reader.join();
  EXPECT_EQ(received, "gnip");
  auto open = host.open_descriptors();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_GE(open[0].peer, 0);
  ::close(fd);
}

// Every interposed way of making a descriptor keeps the caller's close-on-exec choice
// and access mode: on nodes of each backing, on the host's files, opened by path or
// relative to a directory, as a stream.
TEST(SimNodes, OpensKeepTheCallersCloseOnExecAndAccessMode) {
  qvsim::Host host;
  host.node("/dev/quorvalen_null").mode(0666);
  host.node("/dev/quorvalen_event").mode(0666).backing(qvsim::Backing::eventfd);
  host.node("/dev/quorvalen_channel").mode(0666).backing(qvsim::Backing::channel);
  host.file("/sys/bus/pci/devices/0000:01:00.0/class", "0x120000\n");
  const char* const paths[] = {"/dev/quorvalen_null", "/dev/quorvalen_event", "/dev/quorvalen_channel",
                               "/sys/bus/pci/devices/0000:01:00.0/class"};
  const int access_modes[] = {O_RDONLY, O_WRONLY, O_RDWR};
  for (const char* path : paths) {
    // rfind with position 0 can match only at the start, which makes this a prefix test for host
    // files.
    const bool file = std::string(path).rfind("/sys", 0) == 0;
    for (int access : access_modes) {
      // Host files are tried read-only, so the loops make 18 passes over the nodes and 2 over the
      // file.
      if (file && access != O_RDONLY) continue;
      for (int cloexec : {0, O_CLOEXEC}) {
        SCOPED_TRACE(std::string(path) + " access " + std::to_string(access) + (cloexec ? " close-on-exec" : ""));
        const int expected_fd_flags = cloexec ? FD_CLOEXEC : 0;
        int fd = ::open(path, access | cloexec);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, expected_fd_flags);
        // A node's backing descriptor is its own; the model keeps the caller's flags.
        const int kept = file ? ::fcntl(fd, F_GETFL) : host.open_descriptors().at(0).flags;
        // at(0) is this descriptor because each pass closes what it opened before the next one
        // begins.
        EXPECT_EQ(kept & O_ACCMODE, access);
        ::close(fd);

        // The directory is the parent of path, so that the last component alone, such as
        // "quorvalen_null", names the same target for openat.
        int dir = ::open(file ? "/sys/bus/pci/devices/0000:01:00.0" : "/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        fd = ::openat(dir, std::strrchr(path, '/') + 1, access | cloexec);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, expected_fd_flags) << "relative to a directory";
        ::close(fd);
        ::close(dir);

        // Both fopen modes below read only, so the stream check belongs to the O_RDONLY passes
        // alone.
        if (access != O_RDONLY) continue;
        // The "e" in the mode is the C library's way of asking for close-on-exec on a stream.
        FILE* stream = ::fopen(path, cloexec ? "re" : "r");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(::fcntl(::fileno(stream), F_GETFD) & FD_CLOEXEC, expected_fd_flags) << "a stream";
        ::fclose(stream);
      }
    }
  }
  EXPECT_EQ(host.open_count(), 0u);
  // Descriptors made by eventfd and epoll_create1 have no path, yet must keep the caller's
  // close-on-exec choice just the same.
  for (int cloexec : {0, 1}) {
    int fd = ::eventfd(0, cloexec ? EFD_CLOEXEC : 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, cloexec ? FD_CLOEXEC : 0) << "eventfd";
    ::close(fd);
    fd = ::epoll_create1(cloexec ? EPOLL_CLOEXEC : 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, cloexec ? FD_CLOEXEC : 0) << "epoll";
    ::close(fd);
  }
}

}  // namespace
