// Operating-system helpers: a one-byte file lock, a local stream socket that carries
// one message, timed semaphore and condition waits, thread creation and priority,
// and condition-variable wrappers. Their failures are their own negative numbers.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <ctime>

namespace qvdev {

inline constexpr int kOsTimedOut = -112;
inline constexpr int kOsThreadFailed = -113;
inline constexpr int kOsCondFailed = -114;

// Advisory lock on the first byte of a file, without waiting: a write lock when
// `exclusive`, a read lock otherwise. 0, or -1.
int os_file_lock(int fd, int exclusive);
int os_file_unlock(int fd);

// Fills a local socket address. 0; -1 for a null path or one that does not fit the
// 108-byte path field, which is then left empty so that no connect can use it.
int os_local_address(sockaddr_un *address, const char *path);

// One message and the storage its header points into: the header stays valid for as
// long as this object lives.
struct os_local_message {
  msghdr header;
  iovec data;
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
};

// Connects a new local stream socket to `address` and prepares one message with the
// data and, when `pass_own_fd`, the socket's own descriptor as its only control part
// (no control part otherwise). 0 with the socket in *socket_fd, or -1.
int os_local_connect(const sockaddr_un *address, int *socket_fd, os_local_message *message, void *data, unsigned length,
                     int pass_own_fd);

// Connects, sends the one message, closes. Bytes sent, or -1.
int os_local_send(const sockaddr_un *address, void *data, unsigned length, int pass_own_fd);

// Connects, receives one message, closes. Descriptors that arrive with it are closed,
// never handed on. Bytes received, or -1.
int os_local_receive(const sockaddr_un *address, void *buffer, unsigned length);

// The absolute deadline `ms` milliseconds after `now`.
timespec os_deadline_after_ms(const timeval &now, unsigned ms);

// The semaphore wait's own result (-1 with errno set); -1 when the time is unreadable.
int os_sem_wait_ms(sem_t *semaphore, unsigned ms);

// 0 ms: waits without a deadline and returns the wait's own result. Otherwise 0,
// kOsTimedOut on time-out or failure, -1 when the time is unreadable.
int os_cond_wait_ms(pthread_cond_t *condition, pthread_mutex_t *mutex, unsigned ms);

// Stack size 0 takes default attributes. 0, or kOsThreadFailed.
int os_thread_create(pthread_t *thread, void *(*start)(void *), void *argument, unsigned stack_size);
int os_thread_set_priority(pthread_t thread, int priority);
int os_thread_get_priority(pthread_t thread);

// 0, or kOsCondFailed; os_cond_destroy returns the system result.
int os_cond_init(pthread_cond_t *condition);
int os_cond_signal(pthread_cond_t *condition);
int os_cond_broadcast(pthread_cond_t *condition);
int os_cond_wait(pthread_cond_t *condition, pthread_mutex_t *mutex);
int os_cond_destroy(pthread_cond_t *condition);

}  // namespace qvdev
