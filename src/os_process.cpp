// File locks, local-socket messages, timed waits, threads and condition wrappers.
#include "os_process.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qvdev {
namespace {

// F_SETLK returns at once instead of waiting for a conflicting lock. Such locks belong to the
// process: a second request from the same process replaces the first, and closing any of its
// descriptors for the file drops the lock. A read lock needs a descriptor open for reading, a
// write lock one open for writing.
int setFirstByteLock(int fd, short type) {
  struct flock lock;
  std::memset(&lock, 0, sizeof(lock));
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // One byte exactly; a length of 0 would lock through to the end of the file.
  lock.l_len = 1;
  if (fcntl(fd, F_SETLK, &lock) == 0) return 0;
  if (errno == EAGAIN) {
    std::fputs("conflicting lock is held by another process\n", stdout);
  } else {
    std::fputs("No permission for locking operation\n", stderr);
  }
  return -1;
}

// A path field that holds a non-empty, terminated path; an empty one would name an
// abstract socket of NUL bytes instead of failing.
bool holdsPath(const sockaddr_un *address) {
  if (address == nullptr || address->sun_family != AF_UNIX) return false;
  size_t length = strnlen(address->sun_path, sizeof(address->sun_path));
  return length > 0 && length < sizeof(address->sun_path);
}

// Received descriptors are already open in this process once recvmsg returns, so they would leak
// if merely ignored.
void closeReceivedDescriptors(msghdr &header) {
  for (cmsghdr *part = CMSG_FIRSTHDR(&header); part != nullptr; part = CMSG_NXTHDR(&header, part)) {
    if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
    // The length covers the part's header too: with a 16-byte header, two descriptors give 24, and
    // (24 - 16) / 4 is 2.
    size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof(fd));
      close(fd);
    }
  }
}

}  // namespace

int os_file_lock(int fd, int exclusive) { return setFirstByteLock(fd, exclusive ? F_WRLCK : F_RDLCK); }

int os_file_unlock(int fd) { return setFirstByteLock(fd, F_UNLCK); }

// The address is zeroed first, which also supplies the terminator: 107 characters fit and 108 are
// refused. An empty path succeeds here, but os_local_connect turns it down.
int os_local_address(sockaddr_un *address, const char *path) {
  if (address == nullptr) return -1;
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (path == nullptr) return -1;
  size_t length = strnlen(path, sizeof(address->sun_path));
  if (length >= sizeof(address->sun_path)) return -1;
  std::memcpy(address->sun_path, path, length);
  return 0;
}

// On success the caller owns the socket and must close it; on failure *socket_fd is left as it
// was. The header points at other members of the same object, so the message must not be copied or
// moved before use.
int os_local_connect(const sockaddr_un *address, int *socket_fd, os_local_message *message, void *data, unsigned length,
                     int pass_own_fd) {
  if (socket_fd == nullptr || message == nullptr) return -1;
  if (!holdsPath(address)) {
    errno = EINVAL;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;

  std::memset(message, 0, sizeof(*message));
  message->data.iov_base = data;
  message->data.iov_len = length;
  message->header.msg_iov = &message->data;
  message->header.msg_iovlen = 1;
  // The descriptor travels only when asked for: a control part with a placeholder
  // would hand the peer whatever the placeholder number names in this process.
  if (pass_own_fd) {
    message->header.msg_control = message->control;
    // Must be set before CMSG_FIRSTHDR, which returns null when the control length cannot hold a
    // header.
    message->header.msg_controllen = CMSG_LEN(sizeof(int));
    cmsghdr *part = CMSG_FIRSTHDR(&message->header);
    part->cmsg_len = CMSG_LEN(sizeof(int));
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    std::memcpy(CMSG_DATA(part), &fd, sizeof(fd));
  }
  static_assert(CMSG_LEN(sizeof(int)) == 20);

  if (connect(fd, reinterpret_cast<const sockaddr *>(address), sizeof(*address)) != 0) {
    close(fd);
    return -1;
  }
  *socket_fd = fd;
  return 0;
}

int os_local_send(const sockaddr_un *address, void *data, unsigned length, int pass_own_fd) {
  int fd = -1;
  os_local_message message;
  if (os_local_connect(address, &fd, &message, data, length, pass_own_fd) != 0) return -1;
  // A peer that went away must not raise SIGPIPE in the caller's process.
  ssize_t sent = sendmsg(fd, &message.header, MSG_NOSIGNAL);
  // Closing does not harm a descriptor that was passed along, since the kernel keeps its own
  // reference to it in the sent message.
  close(fd);
  return static_cast<int>(sent);
}

int os_local_receive(const sockaddr_un *address, void *buffer, unsigned length) {
  int fd = -1;
  os_local_message message;
  // The same prepared message serves for receiving, with the caller's buffer as its data part.
  // Without a descriptor to pass, the control fields are still empty and can be pointed at the
  // larger buffer below.
  if (os_local_connect(address, &fd, &message, buffer, length, 0) != 0) return -1;
  // Room for what a peer may attach, so that every descriptor it sends is seen and closed.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * 16)];
  message.header.msg_control = control;
  message.header.msg_controllen = sizeof(control);
  // The flag marks arriving descriptors close-on-exec at once, so a program started by another
  // thread before they are closed does not inherit them.
  ssize_t received = recvmsg(fd, &message.header, MSG_CMSG_CLOEXEC);
  // After a failed receive the control buffer holds nothing valid, so it must not be walked.
  if (received >= 0) closeReceivedDescriptors(message.header);
  close(fd);
  return static_cast<int>(received);
}

timespec os_deadline_after_ms(const timeval &now, unsigned ms) {
  timespec deadline;
  deadline.tv_sec = now.tv_sec + ms / 1000;
  deadline.tv_nsec = (static_cast<long>(ms % 1000) * 1000 + now.tv_usec) * 1000;
  // One carry is enough, as both parts are below a second. For 5 s 600000 us plus 1500 ms, the sum
  // is 6 s and 1100000000 ns, which becomes 7 s and 100000000 ns.
  if (deadline.tv_nsec > 999999999) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  return deadline;
}

// sem_timedwait measures against the wall clock, hence gettimeofday. With 0 ms it does not wait
// forever, unlike os_cond_wait_ms: it fails at once unless the semaphore is available.
int os_sem_wait_ms(sem_t *semaphore, unsigned ms) {
  timeval now;
  if (gettimeofday(&now, nullptr) != 0) return -1;
  timespec deadline = os_deadline_after_ms(now, ms);
  return sem_timedwait(semaphore, &deadline);
}

// The caller must hold the mutex. It waits once without a loop, so 0 may also be a spurious
// wake-up and the caller has to test its condition again.
int os_cond_wait_ms(pthread_cond_t *condition, pthread_mutex_t *mutex, unsigned ms) {
  if (ms == 0) return pthread_cond_wait(condition, mutex);
  timeval now;
  if (gettimeofday(&now, nullptr) != 0) return -1;
  timespec deadline = os_deadline_after_ms(now, ms);
  return pthread_cond_timedwait(condition, mutex, &deadline) == 0 ? 0 : kOsTimedOut;
}

int os_thread_create(pthread_t *thread, void *(*start)(void *), void *argument, unsigned stack_size) {
  if (stack_size == 0) return pthread_create(thread, nullptr, start, argument) == 0 ? 0 : kOsThreadFailed;

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return kOsThreadFailed;
  int result = pthread_attr_setstacksize(&attributes, stack_size);
  if (result == 0) {
    result = pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
    // A system that does not support setting the policy is tolerated, and the thread is created
    // without it.
    if (result == EOPNOTSUPP) result = 0;
  }
  if (result == 0) result = pthread_create(thread, &attributes, start, argument);
  // Runs after failed steps as well; a thread already created is not affected by it.
  pthread_attr_destroy(&attributes);
  return result == 0 ? 0 : kOsThreadFailed;
}

// Also moves the thread to SCHED_OTHER, whatever policy it had. Linux accepts only priority 0
// there, so other values return kOsThreadFailed.
int os_thread_set_priority(pthread_t thread, int priority) {
  sched_param parameters{};
  parameters.sched_priority = priority;
  return pthread_setschedparam(thread, SCHED_OTHER, &parameters) == 0 ? 0 : kOsThreadFailed;
}

int os_thread_get_priority(pthread_t thread) {
  int policy;
  sched_param parameters{};
  if (pthread_getschedparam(thread, &policy, &parameters) != 0) return kOsThreadFailed;
  return parameters.sched_priority;
}

// Default attributes make timed waits use the wall clock, which the deadlines of os_cond_wait_ms
// rely on.
int os_cond_init(pthread_cond_t *condition) { return pthread_cond_init(condition, nullptr) == 0 ? 0 : kOsCondFailed; }

int os_cond_signal(pthread_cond_t *condition) { return pthread_cond_signal(condition) == 0 ? 0 : kOsCondFailed; }

int os_cond_broadcast(pthread_cond_t *condition) { return pthread_cond_broadcast(condition) == 0 ? 0 : kOsCondFailed; }

// The mutex must be held, and the caller should test its condition in a loop because wake-ups can
// be spurious.
int os_cond_wait(pthread_cond_t *condition, pthread_mutex_t *mutex) {
  return pthread_cond_wait(condition, mutex) == 0 ? 0 : kOsCondFailed;
}

// No thread may still be waiting on the condition when it is destroyed.
int os_cond_destroy(pthread_cond_t *condition) { return pthread_cond_destroy(condition); }

}  // namespace qvdev
