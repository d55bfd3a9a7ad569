// Interposes the descriptor-making calls in the test program itself, ahead of the
// simulated host, and passes each one on to the next definition.
#include "descriptor_watch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace descriptor_watch {
namespace {

// Records which descriptor-making calls the library makes without close-on-exec. Each interposed
// function hands its caller's address to note, which ignores callers outside the library and the
// C++ runtime, and then forwards the call through next. The flag and the counter are atomic and
// the list has a mutex, so calls may come from several threads. A test calls watch(true), runs the
// library, then reads seen and withoutCloseOnExec; stopping the watch leaves both readable.
std::atomic<bool> g_watching{false};
std::mutex g_mutex;
std::vector<std::string> g_noted;
// Counts close-on-exec calls too, so an empty list with a count above zero means calls came and
// none lacked it.
std::atomic<size_t> g_seen{0};

// The library's own calls, and those it makes through the C++ streams.
bool fromTheLibrary(void *caller, std::string *object) {
  Dl_info info;
  if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return false;
  *object = info.dli_fname;
  // Matching part of the path lets versioned names such as libstdc++.so.6 count.
  return std::strstr(info.dli_fname, "libqvdev") != nullptr || std::strstr(info.dli_fname, "libstdc++") != nullptr;
}

void note(bool sealed, void *caller, const char *call, const std::string &what) {
  if (!g_watching.load()) return;
  std::string object;
  if (!fromTheLibrary(caller, &object)) return;
  g_seen.fetch_add(1);
  if (sealed) return;
  std::lock_guard lock(g_mutex);
  g_noted.push_back(std::string(call) + " " + what + " (" + object + ")");
}

// RTLD_NEXT searches the objects after this one, so the result is the definition being shadowed; a
// plain look-up by name could find the interposer again and recurse.
template <class Fn>
Fn next(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// O_TMPFILE contains the O_DIRECTORY bit, so a plain non-zero test would take an O_DIRECTORY open
// for one that has a mode; the whole mask must match.
bool takesMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

void watch(bool on) {
  if (on) {
    std::lock_guard lock(g_mutex);
    g_noted.clear();
    g_seen.store(0);
  }
  // Raised only after the reset, so a call of the new watch is not wiped.
  g_watching.store(on);
}

size_t seen() { return g_seen.load(); }

std::vector<std::string> withoutCloseOnExec() {
  std::lock_guard lock(g_mutex);
  return g_noted;
}

}  // namespace descriptor_watch

using descriptor_watch::next;
using descriptor_watch::note;
using descriptor_watch::takesMode;

namespace {

// Without those flags the caller may have passed no mode argument, and reading it would be
// undefined; 0 stands in.
mode_t modeOf(int flags, va_list ap) { return takesMode(flags) ? mode_t(va_arg(ap, unsigned)) : 0; }

using OpenAt = int (*)(int, const char *, int, ...);

}  // namespace

extern "C" {

// Every open form comes here, with the caller of the interposed call.
int watchedOpenAt(void *caller, const char *call, int dirfd, const char *path, int flags, mode_t mode) {
  note(flags & O_CLOEXEC, caller, call, path);
  // open arrives with AT_FDCWD, under which openat resolves relative paths as open does.
  return next<OpenAt>("openat")(dirfd, path, flags, mode);
}

int open(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modeOf(flags, ap);
  va_end(ap);
  // The return address is taken here because inside watchedOpenAt it would point into this
  // function, and the test program would look like the caller.
  return watchedOpenAt(__builtin_return_address(0), "open", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modeOf(flags, ap);
  va_end(ap);
  return watchedOpenAt(__builtin_return_address(0), "openat", dirfd, path, flags, mode);
}

// The 64-bit aliases are the same calls on this platform.
int open64(const char *path, int flags, ...) __attribute__((alias("open")));
int openat64(int dirfd, const char *path, int flags, ...) __attribute__((alias("openat")));

// The fortified forms, for opens without a mode.
int __open_2(const char *path, int flags) {
  note(flags & O_CLOEXEC, __builtin_return_address(0), "__open_2", path);
  return next<int (*)(const char *, int)>("__open_2")(path, flags);
}

int __openat_2(int dirfd, const char *path, int flags) {
  note(flags & O_CLOEXEC, __builtin_return_address(0), "__openat_2", path);
  return next<int (*)(int, const char *, int)>("__openat_2")(dirfd, path, flags);
}

}  // extern "C"

extern "C" {

FILE *fopen(const char *path, const char *mode) {
  // In glibc the letter e in the mode asks for close-on-exec: "re" is sealed, "r" is not.
  note(std::strchr(mode, 'e') != nullptr, __builtin_return_address(0), "fopen", path);
  return next<FILE *(*)(const char *, const char *)>("fopen")(path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
  note(std::strchr(mode, 'e') != nullptr, __builtin_return_address(0), "fopen64", path);
  return next<FILE *(*)(const char *, const char *)>("fopen64")(path, mode);
}

// noexcept matches the libc declaration, as C++ requires of a redeclaration; open and accept are
// cancellation points and are declared without it.
int socket(int domain, int type, int protocol) noexcept {
  note(type & SOCK_CLOEXEC, __builtin_return_address(0), "socket", std::to_string(domain));
  return next<int (*)(int, int, int)>("socket")(domain, type, protocol);
}

int socketpair(int domain, int type, int protocol, int fds[2]) noexcept {
  note(type & SOCK_CLOEXEC, __builtin_return_address(0), "socketpair", std::to_string(domain));
  return next<int (*)(int, int, int, int *)>("socketpair")(domain, type, protocol, fds);
}

int eventfd(unsigned int count, int flags) noexcept {
  note(flags & EFD_CLOEXEC, __builtin_return_address(0), "eventfd", std::to_string(flags));
  return next<int (*)(unsigned, int)>("eventfd")(count, flags);
}

int epoll_create1(int flags) noexcept {
  note(flags & EPOLL_CLOEXEC, __builtin_return_address(0), "epoll_create1", std::to_string(flags));
  return next<int (*)(int)>("epoll_create1")(flags);
}

int epoll_create(int size) noexcept {
  // This form has no flags, so it can never ask for close-on-exec.
  note(false, __builtin_return_address(0), "epoll_create", "");
  return next<int (*)(int)>("epoll_create")(size);
}

int pipe(int fds[2]) noexcept {
  note(false, __builtin_return_address(0), "pipe", "");
  return next<int (*)(int *)>("pipe")(fds);
}

int pipe2(int fds[2], int flags) noexcept {
  note(flags & O_CLOEXEC, __builtin_return_address(0), "pipe2", std::to_string(flags));
  return next<int (*)(int *, int)>("pipe2")(fds, flags);
}

int dup(int fd) noexcept {
  // The copy starts without close-on-exec even if fd has it.
  note(false, __builtin_return_address(0), "dup", std::to_string(fd));
  return next<int (*)(int)>("dup")(fd);
}

int accept(int fd, sockaddr *address, socklen_t *length) {
  // On Linux the accepted socket does not inherit close-on-exec from the listening one, so plain
  // accept counts as unsealed.
  note(false, __builtin_return_address(0), "accept", std::to_string(fd));
  return next<int (*)(int, sockaddr *, socklen_t *)>("accept")(fd, address, length);
}

int accept4(int fd, sockaddr *address, socklen_t *length, int flags) {
  note(flags & SOCK_CLOEXEC, __builtin_return_address(0), "accept4", std::to_string(fd));
  return next<int (*)(int, sockaddr *, socklen_t *, int)>("accept4")(fd, address, length, flags);
}

}  // extern "C"
