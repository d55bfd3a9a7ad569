// Process helpers: file locks, local-socket messages, timed waits, threads.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "os_process.h"

// Thread creation can be made to fail on demand; every other creation goes on to
// the real one. The override also records what os_thread_create passed.
namespace {
// While this is true every creation that reaches the override fails, std::thread included, so a
// test that sets it has to clear it before anything else needs a thread.
std::atomic<bool> g_fail_thread_create{false};
// Each creation overwrites this, so a test has to read it after the call it asks about and before
// the next one.
std::atomic<bool> g_saw_attributes{false};
}  // namespace

// A definition in the test program is found before the one in the system library, so calls to
// pthread_create by that name land here. The signature and C linkage must match the real function
// exactly.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                              void *argument) {
  using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  // RTLD_NEXT continues the symbol search after the object that holds this function. A default
  // lookup could find the override again and recurse without end. The static makes the lookup
  // happen once.
  static Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  // Recorded before the forced failure is decided, so that a refused creation also tells whether
  // it was given attributes.
  g_saw_attributes = attributes != nullptr;
  // pthread_create reports an error through its return value and not through errno, so the forced
  // failure does the same.
  if (g_fail_thread_create) return EAGAIN;
  return real(thread, attributes, start, argument);
}

namespace {

using namespace qvdev;

// Gives each test a new directory. FileLock and LocalSocket are aliases of this one class, so a
// change here reaches both suites.
class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/qvdev-core-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the names the tests create go first. A test that
    // creates a file under another name must add it here, or the directory stays behind. A name
    // that was not created makes unlink fail, which is ignored.
    for (const char *name : {"lock", "sock"}) unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  std::string path(const char *name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// ---- File lock ----

using FileLock = TempDir;

TEST_F(FileLock, LockHeldByAnotherProcessConflicts) {
  int fd = open(path("lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "xy", 2), 2);

  // The child takes its lock first, then the parent asks for its own. Only shared against shared
  // gets through: {0, 0} gives 0, while {0, 1} gives -1 because an exclusive request cannot join a
  // shared holder.
  struct HolderCase {
    int child_exclusive;
    int exclusive;
    int expected;
  };
  const HolderCase cases[] = {{1, 1, -1}, {1, 0, -1}, {0, 1, -1}, {0, 0, 0}};
  for (const HolderCase &c : cases) {
    // The ready pipe tells the parent that the child has tried its lock. The done pipe keeps the
    // child alive until the parent has tried too, because the child's lock ends with its process.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child uses the descriptor it inherited, so both processes share one open file
      // description. A conflict can show only if the lock belongs to the process and not to that
      // description.
      char byte = os_file_lock(fd, c.child_exclusive) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &byte, 1);
      (void)!read(done[0], &byte, 1);
      // _exit skips the exit handlers and does not flush the stdio buffers copied by fork, which
      // would otherwise print the parent's pending output a second time.
      _exit(0);
    }
    char byte = 0;
    // The read blocks until the child has reported, so the parent's request cannot come before the
    // child's.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    testing::internal::CaptureStdout();
    int result = os_file_lock(fd, c.exclusive);
    // Text still in the stdio buffer must reach the redirected output before the capture is read.
    std::fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.expected) << "child exclusive " << c.child_exclusive << ", exclusive " << c.exclusive;
    EXPECT_EQ(printed, c.expected == 0 ? "" : "conflicting lock is held by another process\n");
    // A lock the parent did get is given back, so that it cannot stand in the way of a later
    // request by another process.
    if (result == 0) {
      EXPECT_EQ(os_file_unlock(fd), 0);
    }

    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status;
    // Waiting for the child's end makes sure its lock is gone before the next round or the final
    // exclusive lock.
    waitpid(child, &status, 0);
    for (int p : {ready[0], ready[1], done[0], done[1]}) close(p);
  }

  // With the holder gone the lock is free.
  EXPECT_EQ(os_file_lock(fd, 1), 0);
  EXPECT_EQ(os_file_unlock(fd), 0);
  close(fd);
}

TEST_F(FileLock, BadDescriptorReportsOnStandardError) {
  testing::internal::CaptureStderr();
  // Descriptor -1 cannot be locked by anyone, so this failure is not a conflict. The result is -1
  // in both cases, and only the text and its stream tell them apart.
  int result = os_file_lock(-1, 1);
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(printed, "No permission for locking operation\n");
}

// ---- Local socket ----

// A listener that serves one connection in a thread.
class LocalPeer {
 public:
  // The socket is already listening when the constructor returns. A client may therefore connect
  // as soon as ok() is true, even if the serving thread has not reached accept yet.
  explicit LocalPeer(const std::string &path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the copy stops one byte short of the array, so the path always
    // ends in a terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // The order matters: bind gives the socket its name and listen then opens it to clients. The
    // first failure skips the remaining calls and leaves ok_ false.
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 && listen(fd_, 1) == 0;
  }
  ~LocalPeer() {
    // The thread uses fd_ in accept, so it is joined before the descriptor is closed. The join
    // lasts until a client has connected, so a test that starts the thread must also connect.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }

  // Receives one message: its text and whether a descriptor came with it (and what it is).
  void receiveOne() {
    // The thread writes text, descriptors and received_socket without a lock. They may be read
    // only after join().
    thread_ = std::thread([this] {
      int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      char data[64] = {};
      iovec part{data, sizeof(data) - 1};
      // The raw bytes are aligned for cmsghdr because the macros below read headers in place.
      // There is room for four descriptors, so one more than expected would not be cut off.
      alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * 4)];
      msghdr header{};
      header.msg_iov = &part;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof(control);
      ssize_t got = recvmsg(conn, &header, 0);
      if (got > 0) text = std::string(data, static_cast<size_t>(got));
      for (cmsghdr *c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
          int passed;
          // Copied bytewise, because the data behind a control header need not be aligned for an
          // int.
          std::memcpy(&passed, CMSG_DATA(c), sizeof(passed));
          struct stat info;
          received_socket = fstat(passed, &info) == 0 && S_ISSOCK(info.st_mode);
          ++descriptors;
          // The kernel gave this process a new descriptor for the same socket. Closing it does not
          // close the sender's, but keeping it would leak one per message.
          close(passed);
        }
      }
      close(conn);
    });
  }

  // Sends one message, with `attach` as a passed descriptor when it is not -1.
  void sendOne(const std::string &message, int attach) {
    // The message is captured by value, because the caller's temporary string is gone by the time
    // the thread sends it.
    thread_ = std::thread([this, message, attach] {
      int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      iovec part{const_cast<char *>(message.data()), message.size()};
      alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
      msghdr header{};
      header.msg_iov = &part;
      header.msg_iovlen = 1;
      // Without a descriptor the control fields stay zero from the initializer, and the message
      // carries data only.
      if (attach >= 0) {
        header.msg_control = control;
        // Must be set before CMSG_FIRSTHDR, which returns null when the length cannot hold a
        // header. This length includes the trailing padding and cmsg_len below does not: 24 and 20
        // bytes on 64-bit Linux.
        header.msg_controllen = sizeof(control);
        cmsghdr *c = CMSG_FIRSTHDR(&header);
        c->cmsg_len = CMSG_LEN(sizeof(int));
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        std::memcpy(CMSG_DATA(c), &attach, sizeof(attach));
      }
      (void)!sendmsg(conn, &header, 0);
      close(conn);
    });
  }
  // After this the thread is no longer joinable, so the destructor does not join it again.
  void join() { thread_.join(); }

  std::string text;
  int descriptors = 0;
  bool received_socket = false;

 private:
  int fd_ = -1;
  bool ok_ = false;
  // Assigning to a std::thread that is still joinable ends the program, so receiveOne or sendOne
  // may be called again only after join().
  std::thread thread_;
};

using LocalSocket = TempDir;

TEST_F(LocalSocket, SendPassesItsOwnDescriptorOnlyWhenAsked) {
  struct PassCase {
    int pass_own_fd;
    int descriptors;
  };
  for (const PassCase c : {PassCase{0, 0}, PassCase{1, 1}}) {
    // Closing a bound socket leaves its name in the file system, and binding to an existing name
    // fails. The name left by the previous round has to go first.
    unlink(path("sock").c_str());
    LocalPeer peer(path("sock"));
    ASSERT_TRUE(peer.ok());
    peer.receiveOne();
    sockaddr_un address;
    ASSERT_EQ(os_local_address(&address, path("sock").c_str()), 0);
    char message[] = "hello";
    EXPECT_EQ(os_local_send(&address, message, 5, c.pass_own_fd), 5);
    peer.join();
    EXPECT_EQ(peer.text, "hello");
    EXPECT_EQ(peer.descriptors, c.descriptors) << "pass " << c.pass_own_fd;
    // With pass_own_fd set to 1 the peer gets one descriptor and fstat shows a socket. With 0 it
    // gets none and the flag keeps its false default.
    EXPECT_EQ(peer.received_socket, c.pass_own_fd == 1);
  }
}

TEST_F(LocalSocket, ReceiveReturnsTheDataAndClosesAPassedDescriptor) {
  for (bool attach : {false, true}) {
    unlink(path("sock").c_str());
    LocalPeer peer(path("sock"));
    ASSERT_TRUE(peer.ok());
    // The write end serves as the passed descriptor, because the read end can tell later whether a
    // copy of it is still open.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    peer.sendOne("reply text", attach ? pipe_fds[1] : -1);
    sockaddr_un address;
    ASSERT_EQ(os_local_address(&address, path("sock").c_str()), 0);
    char buffer[32] = {};
    // The text has 10 characters. One byte of the zeroed buffer is held back from the call, so the
    // result is terminated for the string comparison.
    EXPECT_EQ(os_local_receive(&address, buffer, sizeof(buffer) - 1), 10);
    peer.join();
    EXPECT_STREQ(buffer, "reply text");

    // The write end is closed everywhere only if the receiver closed its copy.
    close(pipe_fds[1]);
    int flags = fcntl(pipe_fds[0], F_GETFL);
    // With all write ends closed the read returns 0. If a copy were still open, a blocking read
    // would hang the test, while a non-blocking one returns -1 and fails the check.
    fcntl(pipe_fds[0], F_SETFL, flags | O_NONBLOCK);
    char byte;
    EXPECT_EQ(read(pipe_fds[0], &byte, 1), 0) << "a received descriptor was kept open (attach " << attach << ")";
    close(pipe_fds[0]);
  }
}

TEST_F(LocalSocket, PathThatDoesNotFitIsRefused) {
  sockaddr_un address;
  // On Linux sun_path has 108 bytes, so 107 characters and the terminator just fit and 108
  // characters do not.
  std::string fits(107, 'a');
  EXPECT_EQ(os_local_address(&address, fits.c_str()), 0);
  EXPECT_EQ(address.sun_family, AF_UNIX);
  EXPECT_EQ(std::string(address.sun_path), fits);

  std::string too_long(108, 'b');
  // The filler has no zero bytes, so the zeros checked below must have been written by the refused
  // call.
  std::memset(&address, 0x5A, sizeof(address));
  EXPECT_EQ(os_local_address(&address, too_long.c_str()), -1);
  EXPECT_EQ(address.sun_path[0], '\0');
  EXPECT_EQ(address.sun_path[sizeof(address.sun_path) - 1], '\0');
  char data[] = "x";
  EXPECT_EQ(os_local_send(&address, data, 1, 0), -1);
  EXPECT_EQ(os_local_receive(&address, data, 1), -1);
  EXPECT_EQ(os_local_address(&address, nullptr), -1);

  // A hand-made record without a terminator is refused too.
  std::memset(address.sun_path, 'c', sizeof(address.sun_path));
  // -2 is neither a descriptor nor the usual -1 of a failure, so finding it unchanged shows that
  // the refused call did not store anything.
  int fd = -2;
  os_local_message message;
  EXPECT_EQ(os_local_connect(&address, &fd, &message, data, 1, 0), -1);
  EXPECT_EQ(fd, -2);
}

TEST_F(LocalSocket, NobodyListeningFails) {
  sockaddr_un address;
  ASSERT_EQ(os_local_address(&address, path("sock").c_str()), 0);
  char data[] = "x";
  EXPECT_EQ(os_local_send(&address, data, 1, 1), -1);
  EXPECT_EQ(os_local_receive(&address, data, 1), -1);
}

// ---- Timed waits ----

TEST(Deadline, MillisecondsAndMicrosecondsCarryIntoSeconds) {
  struct DeadlineCase {
    timeval now;
    unsigned ms;
    time_t sec;
    long nsec;
  };
  // The fraction and the milliseconds are added and whole seconds carried. 600000 us and 2400 ms
  // make exactly 3 s, so 100 becomes 103 with 0 ns. UINT_MAX ms is 4294967 s and 295 ms; with
  // 999999 us the rest is 1.294999 s, which gives one more second and 294999000 ns.
  const DeadlineCase cases[] = {
      {{100, 0}, 0, 100, 0},
      {{100, 500000}, 250, 100, 750000000},
      {{100, 500000}, 500, 101, 0},
      {{100, 999999}, 999, 101, 998999000},
      {{100, 600000}, 2400, 103, 0},
      {{100, 1}, 1999, 101, 999001000},
      {{100, 999999}, UINT_MAX, 100 + UINT_MAX / 1000 + 1, 294999000},
  };
  for (const DeadlineCase &c : cases) {
    timespec deadline = os_deadline_after_ms(c.now, c.ms);
    EXPECT_EQ(deadline.tv_sec, c.sec) << c.ms << " ms after " << c.now.tv_sec << "." << c.now.tv_usec;
    EXPECT_EQ(deadline.tv_nsec, c.nsec) << c.ms << " ms after " << c.now.tv_sec << "." << c.now.tv_usec;
    // The timed waits of pthreads reject a nanosecond field of a full second or more with EINVAL.
    EXPECT_LT(deadline.tv_nsec, 1000000000);
  }
}

TEST(TimedWaits, SemaphoreWaitTakesOrTimesOut) {
  sem_t semaphore;
  ASSERT_EQ(sem_init(&semaphore, 0, 1), 0);
  // The semaphore starts at 1, so this wait takes it at once. The next one finds 0 and has to run
  // out.
  EXPECT_EQ(os_sem_wait_ms(&semaphore, 1000), 0);
  errno = 0;
  EXPECT_EQ(os_sem_wait_ms(&semaphore, 1), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  sem_destroy(&semaphore);
}

TEST(TimedWaits, CondWaitResults) {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
  pthread_mutex_lock(&mutex);
  EXPECT_EQ(os_cond_wait_ms(&condition, &mutex, 1), kOsTimedOut);
  pthread_mutex_unlock(&mutex);

  // A waiter that is signalled returns 0, with a deadline and without one.
  for (unsigned ms : {0u, 60000u}) {
    bool ready = false;
    bool entered = false;
    // -99 means that no wait has returned an error yet. The waiter turns it into 0 when it leaves
    // the loop because of ready.
    int result = -99;
    std::thread waiter([&] {
      pthread_mutex_lock(&mutex);
      entered = true;  // the mutex is held until the wait releases it
      // A condition wait may return 0 without a signal, so the flag is checked again each time. An
      // error ends the loop as well, or a timeout would be waited out over and over.
      while (!ready && result == -99) {
        int r = os_cond_wait_ms(&condition, &mutex, ms);
        if (r != 0) result = r;
      }
      if (result == -99) result = 0;
      pthread_mutex_unlock(&mutex);
    });
    for (;;) {
      pthread_mutex_lock(&mutex);
      // The waiter sets entered under the mutex and gives the mutex up only inside the wait.
      // Seeing it true here means the waiter is already waiting, so the signal cannot be lost. The
      // break keeps the mutex locked for the lines below.
      if (entered) break;
      pthread_mutex_unlock(&mutex);
      std::this_thread::yield();
    }
    ready = true;
    EXPECT_EQ(os_cond_signal(&condition), 0);
    pthread_mutex_unlock(&mutex);
    waiter.join();
    EXPECT_EQ(result, 0) << ms << " ms";
  }
}

TEST(TimedWaits, ZeroMillisecondsReturnsTheRawResult) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's wait does not return the unlock failure";
#endif
  // Waiting with an error-checking mutex that the caller does not hold fails with EPERM.
  pthread_mutexattr_t kind;
  pthread_mutexattr_init(&kind);
  // For this type, unlocking a mutex the caller does not hold is a defined error, EPERM. With a
  // default mutex it would be undefined.
  pthread_mutexattr_settype(&kind, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t mutex;
  pthread_mutex_init(&mutex, &kind);
  pthread_cond_t condition;
  ASSERT_EQ(os_cond_init(&condition), 0);

  // The same failure comes out in three ways: 0 ms passes the raw EPERM on, the plain wait maps it
  // to kOsCondFailed, and a wait with a time limit reports kOsTimedOut.
  EXPECT_EQ(os_cond_wait_ms(&condition, &mutex, 0), EPERM);
  EXPECT_EQ(os_cond_wait(&condition, &mutex), kOsCondFailed);
  EXPECT_EQ(os_cond_wait_ms(&condition, &mutex, 5), kOsTimedOut);
  EXPECT_EQ(os_cond_broadcast(&condition), 0);
  EXPECT_EQ(os_cond_destroy(&condition), 0);
  pthread_mutex_destroy(&mutex);
  pthread_mutexattr_destroy(&kind);
}

// ---- Threads ----

void *markRan(void *flag) {
  // The flag belongs to the creating test, which must keep it alive until the thread is joined.
  static_cast<std::atomic<bool> *>(flag)->store(true);
  return nullptr;
}

TEST(Threads, CreateWithAndWithoutStackSize) {
  for (unsigned stack : {0u, 256u * 1024u}) {
    std::atomic<bool> ran{false};
    pthread_t thread;
    ASSERT_EQ(os_thread_create(&thread, markRan, &ran, stack), 0) << stack;
    // The override runs in the calling thread, so the value is already set when os_thread_create
    // returns.
    EXPECT_EQ(g_saw_attributes.load(), stack != 0) << "stack size 0 takes default attributes";
    pthread_join(thread, nullptr);
    EXPECT_TRUE(ran.load());
  }
}

TEST(Threads, FailuresGiveMinus113) {
  pthread_t thread;
  std::atomic<bool> ran{false};
  // A stack below the system minimum is refused before any thread starts.
  EXPECT_EQ(os_thread_create(&thread, markRan, &ran, 1024), kOsThreadFailed);

  g_fail_thread_create = true;
  int with_defaults = os_thread_create(&thread, markRan, &ran, 0);
  // Saved now, because the next creation overwrites the flag.
  bool defaults_had_attributes = g_saw_attributes;
  int with_stack = os_thread_create(&thread, markRan, &ran, 256 * 1024);
  // Cleared before the checks, so that later tests get real threads again.
  g_fail_thread_create = false;
  EXPECT_EQ(with_defaults, kOsThreadFailed);
  EXPECT_FALSE(defaults_had_attributes);
  EXPECT_EQ(with_stack, kOsThreadFailed);
  EXPECT_FALSE(ran.load());
}

TEST(Threads, PriorityOfTheNormalPolicy) {
  EXPECT_EQ(os_thread_set_priority(pthread_self(), 0), 0);
  EXPECT_EQ(os_thread_get_priority(pthread_self()), 0);
  EXPECT_EQ(os_thread_set_priority(pthread_self(), 5), kOsThreadFailed);  // the normal policy has only 0
}

}  // namespace
