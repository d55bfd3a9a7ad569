// The interposed libc entry points. Each one resolves its path or descriptor through
// the model and either serves the call from it or hands it to the next definition.
// Every variant that GCC and glibc emit on this platform is covered (the 64-bit
// aliases, the fortified _chk and _2 forms, and the old __xstat family).
#undef _FORTIFY_SOURCE
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host_state.h"

using qvsim::resolve;
using qvsim::resolve_at;
using qvsim::Route;

// The 64-bit stat aliases below cast a stat64 pointer to a stat pointer and fill it through the
// shared helpers. Equal sizes are what that cast depends on, so a target where the two records
// differ stops the build here.
static_assert(sizeof(struct stat) == sizeof(struct stat64));
// scandir_impl copies sizeof(Entry) bytes out of a plain dirent whichever of the two types Entry
// is. With a larger dirent64 that copy would read past its source.
static_assert(sizeof(struct dirent) == sizeof(struct dirent64));

extern "C" {
// Declared here with C linkage because the public headers do not dependably declare these glibc
// entry points. __chk_fail ends the process, and noreturn tells the compiler that nothing after a
// failed bounds check runs.
[[noreturn]] void __chk_fail(void);
int __xstat(int ver, const char* path, struct stat* st);
int __xstat64(int ver, const char* path, struct stat64* st);
int __lxstat(int ver, const char* path, struct stat* st);
int __lxstat64(int ver, const char* path, struct stat64* st);
int __fxstat(int ver, int fd, struct stat* st);
int __fxstat64(int ver, int fd, struct stat64* st);
int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags);
int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* st, int flags);
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
ssize_t __read_chk(int fd, void* buf, size_t n, size_t buflen);
ssize_t __pread_chk(int fd, void* buf, size_t n, off_t offset, size_t buflen);
ssize_t __pread64_chk(int fd, void* buf, size_t n, off64_t offset, size_t buflen);
ssize_t __readlink_chk(const char* path, char* buf, size_t len, size_t buflen);
char* __realpath_chk(const char* path, char* resolved, size_t resolvedlen);
}

namespace {

// The argument list of an execl-style call, its terminating null included.
std::vector<char*> collect_args(const char* first, va_list ap, char*** envp) {
  // The first argument is already named in the caller's signature, so it seeds the list. If it is
  // null, the loop reads nothing more and the list is just the terminator.
  std::vector<char*> args{const_cast<char*>(first)};
  while (args.back() != nullptr) args.push_back(va_arg(ap, char*));
  // For execle the environment pointer follows the terminating null. It has to be read here: once
  // ap has been handed to this function and advanced, the caller may only call va_end on it.
  if (envp) *envp = va_arg(ap, char**);
  return args;
}

// The program an argument list names. A caller may pass a null list whatever the
// declaration promises, so the test stays outside the interposer itself.
const char* program_of(char* const* argv) { return argv != nullptr && argv[0] != nullptr ? argv[0] : ""; }

// O_TMPFILE is made of several bits and shares one with O_DIRECTORY, so the whole pattern is
// compared. A plain non-zero test would take an O_DIRECTORY open for one that passes a mode.
bool takes_mode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// One open for the whole family; large is the 64-bit alias, at the *at forms.
int open_impl(int dirfd, const char* path, int flags, mode_t mode, bool at, bool large) {
  // Plain opens resolve the path alone. The *at forms also need dirfd, because a relative path may
  // start at a directory that the model knows.
  Route r = at ? resolve_at(dirfd, path) : resolve(path);
  int fd;
  switch (r.kind) {
    case Route::device:
      // Open faults come before node_open, so an injected failure leaves no descriptor behind.
      // Nothing here sets errno on this path; that is left to the fault call.
      if (qvsim::open_fault_hits(r)) return -1;
      return qvsim::node_open(r, flags);
    case Route::file: {
      if (qvsim::open_fault_hits(r)) return -1;
      // A second, per-call fault table applies to host files. Only its error kind is acted on
      // here: the attempt is logged with descriptor -1 and the injected errno, and the file is not
      // opened. With any other kind the open goes ahead.
      if (std::optional<qvsim::FileCallFault> fault = qvsim::file_fault_hits(qvsim::FileCall::open, r.path);
          fault && fault->kind() == qvsim::FileCallFault::Kind::error) {
        qvsim::file_log_op(qvsim::FileCall::open, r.path, -1, int(fault->value()));
        errno = int(fault->value());
        return -1;
      }
      // Relative to a directory below the root, the kernel resolves the path from there.
      fd = r.at_dirfd >= 0 ? QVSIM_REAL(openat)(r.at_dirfd, path, flags, mode)
                           : QVSIM_REAL(open)(r.host_path.c_str(), flags, mode);
      // The bookkeeping calls below can change errno, so the value left by the open is kept for
      // the log and put back just before returning.
      const int error = errno;
      if (fd >= 0) {
        // The kernel hands out closed descriptor numbers again, so whatever the model still holds
        // for this number belongs to an earlier open. It is dropped before file_track records the
        // new path, as the other order could discard the fresh entry.
        qvsim::forget_stale(fd);
        qvsim::file_track(fd, r.path);
        // An open with O_CREAT may have added a name to the directory, so a listing remembered for
        // it can no longer be relied on. This also runs when the file already existed, which costs
        // only a fresh read.
        if (flags & O_CREAT) qvsim::forget_listing_of(r);
      }
      qvsim::file_log_op(qvsim::FileCall::open, r.path, fd, error);
      errno = error;
      return fd;
    }
    default:
      // Paths outside the model have a fault check of their own, keyed by the path as the caller
      // wrote it. Otherwise the call goes to the matching libc function with its arguments
      // untouched.
      if (qvsim::real_open_fault_hits(path)) return -1;
      if (at) {
        fd = large ? QVSIM_REAL(openat64)(dirfd, path, flags, mode) : QVSIM_REAL(openat)(dirfd, path, flags, mode);
      } else {
        fd = large ? QVSIM_REAL(open64)(path, flags, mode) : QVSIM_REAL(open)(path, flags, mode);
      }
      break;
  }
  // Reached only by opens outside the model. The new number may still be mapped to a node or host
  // file from an earlier use, and without this later reads and closes would be answered for the
  // wrong object.
  if (fd >= 0) qvsim::forget_stale(fd);
  return fd;
}

// The mode is fetched only if the flags call for one. Reading a variadic argument that the caller
// did not pass is undefined, so opens without a mode yield 0 here.
mode_t mode_arg(int flags, va_list ap) { return takes_mode(flags) ? mode_t(va_arg(ap, unsigned)) : 0; }

// Fills st from the node while holding the model lock, so that the record is not put together
// halfway through a change made by another thread under the same lock. The route must be a device
// route, since both state and node are dereferenced.
void node_stat(const Route& r, struct stat* st) {
  std::lock_guard lock(qvsim::model_mutex());
  qvsim::fill_node_stat(*r.state, *r.node, st);
}

// Device nodes are answered from the model, where follow makes no difference. For the other routes
// only the path is swapped, and follow picks between stat and lstat.
int stat_impl(const char* path, struct stat* st, bool follow) {
  Route r = resolve(path);
  if (r.kind == Route::device) {
    node_stat(r, st);
    return 0;
  }
  const char* p = r.kind == Route::file ? r.host_path.c_str() : path;
  return follow ? QVSIM_REAL(stat)(p, st) : QVSIM_REAL(lstat)(p, st);
}

// Asks the model first. A false result means that the descriptor is not one of its nodes, and the
// kernel then describes it.
int fstat_impl(int fd, struct stat* st) {
  if (qvsim::fd_node_stat(fd, st)) return 0;
  return QVSIM_REAL(fstat)(fd, st);
}

int fstatat_impl(int dirfd, const char* path, struct stat* st, int flags) {
  // With AT_EMPTY_PATH and an empty path the call is about dirfd itself, as in fstat. If dirfd is
  // not a node, the ordinary resolution below still runs.
  if ((flags & AT_EMPTY_PATH) && path && path[0] == '\0' && qvsim::fd_node_stat(dirfd, st)) return 0;
  Route r = resolve_at(dirfd, path);
  if (r.kind == Route::device) {
    node_stat(r, st);
    return 0;
  }
  // The host path replaces dirfd and path only if the route has no directory descriptor of its
  // own. With r.at_dirfd set, the caller's pair already leads to the right place and is passed on
  // as it came.
  if (r.kind == Route::file && r.at_dirfd < 0) return QVSIM_REAL(fstatat)(AT_FDCWD, r.host_path.c_str(), st, flags);
  return QVSIM_REAL(fstatat)(dirfd, path, st, flags);
}

// Converts a modelled stat record for statx callers. The record is zeroed first, and the mask
// announces only the basic fields, so a caller that checks it will not take the empty birth time
// for a real one. Device numbers are split because statx stores major and minor apart.
void to_statx(const struct stat& st, struct statx* sx) {
  std::memset(sx, 0, sizeof *sx);
  sx->stx_mask = STATX_BASIC_STATS;
  sx->stx_blksize = std::uint32_t(st.st_blksize);
  sx->stx_nlink = std::uint32_t(st.st_nlink);
  sx->stx_uid = st.st_uid;
  sx->stx_gid = st.st_gid;
  sx->stx_mode = std::uint16_t(st.st_mode);
  sx->stx_ino = st.st_ino;
  sx->stx_size = std::uint64_t(st.st_size);
  sx->stx_blocks = std::uint64_t(st.st_blocks);
  sx->stx_atime = {st.st_atim.tv_sec, std::uint32_t(st.st_atim.tv_nsec), 0};
  sx->stx_mtime = {st.st_mtim.tv_sec, std::uint32_t(st.st_mtim.tv_nsec), 0};
  sx->stx_ctime = {st.st_ctim.tv_sec, std::uint32_t(st.st_ctim.tv_nsec), 0};
  sx->stx_rdev_major = major(st.st_rdev);
  sx->stx_rdev_minor = minor(st.st_rdev);
  sx->stx_dev_major = major(st.st_dev);
  sx->stx_dev_minor = minor(st.st_dev);
}

// Checks the requested access against the owner bits alone; group and other bits play no part.
// With permissions 0444, R_OK passes and W_OK fails because S_IWUSR is clear. F_OK is 0, so it
// asks for no bit and succeeds for any node.
bool node_allows(const Route& r, int mode) {
  mode_t perms;
  {
    // The lock covers only the read of the permissions. The test then works on the local copy.
    std::lock_guard lock(qvsim::model_mutex());
    perms = r.node->permissions;
  }
  return !(((mode & R_OK) && !(perms & S_IRUSR)) || ((mode & W_OK) && !(perms & S_IWUSR)) ||
           ((mode & X_OK) && !(perms & S_IXUSR)));
}

// For a node the answer comes from its modelled permissions, with EACCES on refusal as from the
// kernel. The caller's dirfd is needed only when the path lies outside the model.
int access_impl(int dirfd, const char* path, int mode, int flags, bool at) {
  Route r = at ? resolve_at(dirfd, path) : resolve(path);
  if (r.kind == Route::device) {
    if (node_allows(r, mode)) return 0;
    errno = EACCES;
    return -1;
  }
  if (r.kind == Route::file) return QVSIM_REAL(access)(r.host_path.c_str(), mode);
  return at ? QVSIM_REAL(faccessat)(dirfd, path, mode, flags) : QVSIM_REAL(access)(path, mode);
}

// Sets errno and returns -1 in one expression, so that a refused call can be a single return
// statement.
int fail(int error) {
  errno = error;
  return -1;
}

// Copies a modelled path into realpath's result buffer (or a new one).
char* give_path(const std::string& path, char* resolved) {
  // PATH_MAX counts the terminating null, and realpath's callers size their buffers by it. With a
  // PATH_MAX of 4096, a path of 4095 characters fits and one of 4096 is refused.
  if (path.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  // A null buffer asks for an allocated result, as realpath allows. It comes from malloc because
  // the caller releases it with free.
  char* out = resolved ? resolved : static_cast<char*>(std::malloc(path.size() + 1));
  if (!out) {
    errno = ENOMEM;
    return nullptr;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return out;
}

// Translates an fopen mode string into open flags, for streams on nodes. "r+" gives O_RDWR, and
// "we" gives O_WRONLY, O_CREAT, O_TRUNC and O_CLOEXEC. Letters without a case here, such as b, are
// ignored. An empty string or an unknown first letter gives -1, which no valid combination equals.
int flags_of_mode(const char* mode) {
  int flags = 0;
  bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return -1;
  }
  if (std::strchr(mode, 'e')) flags |= O_CLOEXEC;
  if (std::strchr(mode, 'x')) flags |= O_EXCL;
  return flags;
}

// Streams on host files and outside paths are left to libc, with only the path changed. A stream
// on a node is built by hand from a descriptor that node_open supplies.
FILE* fopen_impl(const char* path, const char* mode, bool large) {
  Route r = resolve(path);
  if (r.kind == Route::real) {
    if (qvsim::real_open_fault_hits(path)) return nullptr;
    return large ? QVSIM_REAL(fopen64)(path, mode) : QVSIM_REAL(fopen)(path, mode);
  }
  if (qvsim::open_fault_hits(r)) return nullptr;
  if (r.kind == Route::file) {
    FILE* fp = QVSIM_REAL(fopen)(r.host_path.c_str(), mode);
    // Modes starting with w or a can create the file, which would make a remembered listing of its
    // directory out of date. Modes starting with r never create one.
    if (fp && mode[0] != 'r') qvsim::forget_listing_of(r);
    return fp;
  }
  // A stream on a node reads what its backing descriptor gives (its handlers serve
  // only the plain calls).
  int flags = flags_of_mode(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = qvsim::node_open(r, flags);
  if (fd < 0) return nullptr;
  FILE* fp = fdopen(fd, mode);
  if (!fp) {
    // If no stream could be made, nobody else owns the descriptor, so it is closed through the
    // model that opened it. errno is kept across the close so the caller sees why fdopen failed.
    // The handled result is not needed here.
    int saved = errno;
    bool handled;
    qvsim::node_close(fd, &handled);
    errno = saved;
  }
  return fp;
}

// A device is refused with ENOTDIR and an outside path goes straight to libc. For a host directory
// the real stream is opened and a modelled listing is attached to it, which readdir then consults
// first.
DIR* opendir_impl(const char* path) {
  Route r = resolve(path);
  if (r.kind == Route::device) {
    errno = ENOTDIR;
    return nullptr;
  }
  if (r.kind == Route::real) return QVSIM_REAL(opendir)(path);
  if (qvsim::open_fault_hits(r)) return nullptr;
  DIR* dir = QVSIM_REAL(opendir)(r.host_path.c_str());
  if (dir) {
    qvsim::listing_attach(dir, r);
    // Names relative to the listing's descriptor resolve through the host-file table.
    qvsim::file_track(dirfd(dir), r.path);
  }
  return dir;
}

// A directory descriptor below the root lists in the model's order too.
DIR* fdopendir_impl(int fd) {
  // The stream is made first because the listing is attached to the DIR pointer. After this the
  // stream owns fd, which stays usable for the look-up of "." below.
  DIR* dir = QVSIM_REAL(fdopendir)(fd);
  if (!dir) return nullptr;
  Route r = resolve_at(fd, ".");
  if (r.kind == Route::file) qvsim::listing_attach(dir, r);
  return dir;
}

// Serves both scandir and scandir64 for paths inside the model. Each kept entry is a separate
// malloc block, and so is the list, because scandir's callers free the entries one by one and then
// the list. On failure everything allocated so far is released and namelist is left untouched.
template <class Entry>
int scandir_impl(const char* path, Entry*** namelist, int (*filter)(const Entry*),
                 int (*compar)(const Entry**, const Entry**)) {
  Route r = resolve(path);
  if (r.kind == Route::device) return fail(ENOTDIR);
  std::vector<struct dirent> entries;
  if (!qvsim::listing_read(r, &entries)) return -1;
  std::vector<Entry*> kept;
  for (const struct dirent& e : entries) {
    auto* copy = static_cast<Entry*>(std::malloc(sizeof(Entry)));
    if (!copy) {
      for (Entry* k : kept) std::free(k);
      return fail(ENOMEM);
    }
    // The copy is made before filtering because the filter expects an Entry, while the listing
    // holds plain dirent records. A rejected copy is freed at once.
    std::memcpy(copy, &e, sizeof(Entry));
    if (filter && !filter(copy)) {
      std::free(copy);
      continue;
    }
    kept.push_back(copy);
  }
  // The comparison functions take pointers to entry pointers, in the style of qsort, hence the
  // addresses of the two parameters. Without a compar the entries keep the order of the listing.
  if (compar) std::sort(kept.begin(), kept.end(), [&](const Entry* a, const Entry* b) { return compar(&a, &b) < 0; });
  // Room for at least one pointer is requested, because malloc(0) may return null and an empty
  // result would then look like running out of memory. An empty directory thus gives a valid list
  // and a count of 0.
  auto** list = static_cast<Entry**>(std::malloc(std::max<std::size_t>(kept.size(), 1) * sizeof(Entry*)));
  if (!list) {
    for (Entry* k : kept) std::free(k);
    return fail(ENOMEM);
  }
  std::copy(kept.begin(), kept.end(), list);
  *namelist = list;
  return int(kept.size());
}

// Rewrites the host's paths in a shell command to where they live, so that the
// programs the shell starts (which do not carry the model) read the host's files.
std::string rewrite_command(const char* command) {
  // Copies the command byte by byte and puts each absolute path through resolve. In "cat
  // /etc/hosts|wc" the token starts after the space and ends at the bar, so "/etc/hosts" alone is
  // looked up. Everything between tokens, quotes and spacing included, is kept as it was.
  std::string out;
  std::string_view cmd = command;
  std::size_t i = 0;
  auto delimiter = [](char c) { return std::strchr(" \t\n'\"<>|;&()=", c) != nullptr; };
  while (i < cmd.size()) {
    // A slash starts a path only at the beginning or after a delimiter. The slash in "a/b" follows
    // a letter and is copied as text, while the one in "--file=/etc/x" follows an equals sign and
    // starts a token.
    bool token_start = cmd[i] == '/' && (i == 0 || delimiter(cmd[i - 1]));
    if (!token_start) {
      out += cmd[i++];
      continue;
    }
    std::size_t end = i;
    while (end < cmd.size() && !delimiter(cmd[end])) ++end;
    std::string token(cmd.substr(i, end - i));
    Route r = resolve(token.c_str());
    // Only host files are replaced. Tokens that name devices or paths outside the model go into
    // the result unchanged.
    out += r.kind == Route::file ? r.host_path : token;
    i = end;
  }
  return out;
}

}  // namespace

extern "C" {

// ---- open --------------------------------------------------------------------------

int open(const char* path, int flags, ...) {
  // The variadic part is read here and not in open_impl, since only this function can start its
  // own argument list. The four open forms differ just in the directory and in the two switches
  // they pass on.
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_impl(AT_FDCWD, path, flags, mode, false, false);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_impl(AT_FDCWD, path, flags, mode, false, true);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_impl(dirfd, path, flags, mode, true, false);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_impl(dirfd, path, flags, mode, true, true);
}

// The fortified forms are called only for opens without a mode.
int __open_2(const char* path, int flags) {
  // A fortified open has no parameter for a mode. Flags that need one mean that the caller left it
  // out, so the process ends before a file could be created with arbitrary permissions.
  if (takes_mode(flags)) __chk_fail();
  return open_impl(AT_FDCWD, path, flags, 0, false, false);
}
int __open64_2(const char* path, int flags) {
  if (takes_mode(flags)) __chk_fail();
  return open_impl(AT_FDCWD, path, flags, 0, false, true);
}
int __openat_2(int dirfd, const char* path, int flags) {
  if (takes_mode(flags)) __chk_fail();
  return open_impl(dirfd, path, flags, 0, true, false);
}
int __openat64_2(int dirfd, const char* path, int flags) {
  if (takes_mode(flags)) __chk_fail();
  return open_impl(dirfd, path, flags, 0, true, true);
}

// creat is by definition an open with these three flags, so it gets the same routing, faults and
// logging as any other open.
int creat(const char* path, mode_t mode) {
  return open_impl(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode, false, false);
}
int creat64(const char* path, mode_t mode) {
  return open_impl(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode, false, true);
}

// ---- descriptors ---------------------------------------------------------------------

int close(int fd) {
  bool handled;
  // The model's tables are asked in turn, nodes first and then tracked host files, and libc closes
  // whatever neither claims. The handled flag decides and not the result, because -1 can be a
  // genuine failure of a modelled close.
  int r = qvsim::node_close(fd, &handled);
  if (handled) return r;
  long closed = qvsim::file_close(fd, &handled);
  return handled ? int(closed) : QVSIM_REAL(close)(fd);
}

int fsync(int fd) {
  bool handled;
  // This pattern recurs in the calls below: the model sets handled and gives the result, and the
  // real call runs only if handled is false. Testing the result instead would repeat a call that
  // the model had deliberately failed.
  const long r = qvsim::file_fsync(fd, &handled);
  return handled ? int(r) : QVSIM_REAL(fsync)(fd);
}

int fdatasync(int fd) {
  bool handled;
  const long r = qvsim::file_fdatasync(fd, &handled);
  return handled ? int(r) : QVSIM_REAL(fdatasync)(fd);
}

// The noexcept here and further down mirrors the libc declarations in glibc's headers. A
// definition whose exception specification differs from the declaration does not compile.
int fchown(int fd, uid_t owner, gid_t group) noexcept {
  bool handled;
  const long r = qvsim::file_fchown(fd, owner, group, &handled);
  return handled ? int(r) : QVSIM_REAL(fchown)(fd, owner, group);
}

int fchmod(int fd, mode_t mode) noexcept {
  bool handled;
  const long r = qvsim::file_fchmod(fd, mode, &handled);
  return handled ? int(r) : QVSIM_REAL(fchmod)(fd, mode);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  bool handled;
  // Requests on device nodes are answered by the model. For other descriptors the request and its
  // argument are passed on unchanged.
  int r = qvsim::node_ioctl(fd, request, arg, &handled);
  return handled ? r : QVSIM_REAL(ioctl)(fd, request, arg);
}

ssize_t read(int fd, void* buf, size_t n) {
  bool handled;
  // The null offset marks a read at the current position; pread passes the address of an offset
  // instead.
  long r = qvsim::node_read(fd, buf, n, nullptr, &handled);
  return handled ? r : QVSIM_REAL(read)(fd, buf, n);
}

ssize_t __read_chk(int fd, void* buf, size_t n, size_t buflen) {
  // Asking for more than the buffer holds ends the process before a byte is read; n equal to
  // buflen is allowed. The call then goes to the read above, so fortified callers reach the model
  // too.
  if (n > buflen) __chk_fail();
  return read(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  bool handled;
  // The model takes the offset by pointer, so it works on a local copy. Whatever it stores there
  // is dropped, and the real call below still gets the caller's own offset.
  std::int64_t off = offset;
  long r = qvsim::node_read(fd, buf, n, &off, &handled);
  return handled ? r : QVSIM_REAL(pread)(fd, buf, n, offset);
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t offset) {
  bool handled;
  std::int64_t off = offset;
  long r = qvsim::node_read(fd, buf, n, &off, &handled);
  return handled ? r : QVSIM_REAL(pread64)(fd, buf, n, offset);
}

ssize_t __pread_chk(int fd, void* buf, size_t n, off_t offset, size_t buflen) {
  if (n > buflen) __chk_fail();
  return pread(fd, buf, n, offset);
}

ssize_t __pread64_chk(int fd, void* buf, size_t n, off64_t offset, size_t buflen) {
  if (n > buflen) __chk_fail();
  return pread64(fd, buf, n, offset);
}

ssize_t write(int fd, const void* buf, size_t n) {
  bool handled;
  long r = qvsim::node_write(fd, buf, n, nullptr, &handled);
  // Device nodes come first, then tracked host files. Only a descriptor that neither recognises is
  // written by the kernel directly.
  if (handled) return r;
  r = qvsim::file_write(fd, buf, n, nullptr, &handled);
  return handled ? r : QVSIM_REAL(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  bool handled;
  // As in pread, the model gets the address of a local copy, which tells a positioned write from a
  // plain one.
  std::int64_t off = offset;
  long r = qvsim::node_write(fd, buf, n, &off, &handled);
  return handled ? r : QVSIM_REAL(pwrite)(fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
  bool handled;
  std::int64_t off = offset;
  long r = qvsim::node_write(fd, buf, n, &off, &handled);
  return handled ? r : QVSIM_REAL(pwrite64)(fd, buf, n, offset);
}

int dup(int fd) noexcept {
  // The kernel makes the copy first, because only then is the new number known. The model is then
  // told about the pair, so that calls on the copy can reach the same object.
  int r = QVSIM_REAL(dup)(fd);
  if (r >= 0) qvsim::node_dup(fd, r);
  return r;
}

int dup2(int fd, int target) noexcept {
  int r = QVSIM_REAL(dup2)(fd, target);
  // With equal numbers dup2 changes nothing and just returns the number, so the model's entry must
  // be left alone.
  if (r >= 0 && fd != target) qvsim::node_dup(fd, r);
  return r;
}

int dup3(int fd, int target, int flags) noexcept {
  int r = QVSIM_REAL(dup3)(fd, target, flags);
  // No test for equal numbers is needed: dup3 fails with EINVAL in that case and r is negative.
  if (r >= 0) qvsim::node_dup(fd, r);
  return r;
}

// ---- event descriptors ---------------------------------------------------------------

int eventfd(unsigned int count, int flags) noexcept {
  // The fault check comes first, so a failed creation really creates nothing. A successful one may
  // reuse the number of a closed descriptor, whose old mapping is then dropped.
  if (qvsim::call_fault_hits(qvsim::EventCall::eventfd, 0)) return -1;
  int fd = QVSIM_REAL(eventfd)(count, flags);
  if (fd >= 0) qvsim::forget_stale(fd);
  return fd;
}

int epoll_create1(int flags) noexcept {
  if (qvsim::call_fault_hits(qvsim::EventCall::epoll_create1, 0)) return -1;
  int fd = QVSIM_REAL(epoll_create1)(flags);
  if (fd >= 0) qvsim::forget_stale(fd);
  return fd;
}

int epoll_ctl(int epfd, int op, int fd, struct epoll_event* event) noexcept {
  // Passing op lets the fault check tell adding, changing and removing apart. The other event
  // calls have no such selector and pass 0.
  if (qvsim::call_fault_hits(qvsim::EventCall::epoll_ctl, op)) return -1;
  return QVSIM_REAL(epoll_ctl)(epfd, op, fd, event);
}

int epoll_wait(int epfd, struct epoll_event* events, int maxevents, int timeout) {
  if (qvsim::call_fault_hits(qvsim::EventCall::epoll_wait, 0)) return -1;
  return QVSIM_REAL(epoll_wait)(epfd, events, maxevents, timeout);
}

// ---- stat ----------------------------------------------------------------------------

int stat(const char* path, struct stat* st) noexcept { return stat_impl(path, st, true); }
int lstat(const char* path, struct stat* st) noexcept { return stat_impl(path, st, false); }
int fstat(int fd, struct stat* st) noexcept { return fstat_impl(fd, st); }
int fstatat(int dirfd, const char* path, struct stat* st, int flags) noexcept {
  return fstatat_impl(dirfd, path, st, flags);
}

// The casts in the 64-bit aliases rest on the size check at the top of the file. Both names share
// one implementation, so they cannot give different answers for the same path.
int stat64(const char* path, struct stat64* st) noexcept {
  return stat_impl(path, reinterpret_cast<struct stat*>(st), true);
}
int lstat64(const char* path, struct stat64* st) noexcept {
  return stat_impl(path, reinterpret_cast<struct stat*>(st), false);
}
int fstat64(int fd, struct stat64* st) noexcept { return fstat_impl(fd, reinterpret_cast<struct stat*>(st)); }
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) noexcept {
  return fstatat_impl(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
}

// The pre-2.33 entry points, for binaries built against an older glibc; on x86-64
// their stat version and record are those of stat itself.
int __xstat(int, const char* path, struct stat* st) { return stat_impl(path, st, true); }
int __xstat64(int, const char* path, struct stat64* st) {
  return stat_impl(path, reinterpret_cast<struct stat*>(st), true);
}
int __lxstat(int, const char* path, struct stat* st) { return stat_impl(path, st, false); }
int __lxstat64(int, const char* path, struct stat64* st) {
  return stat_impl(path, reinterpret_cast<struct stat*>(st), false);
}
int __fxstat(int, int fd, struct stat* st) { return fstat_impl(fd, st); }
int __fxstat64(int, int fd, struct stat64* st) { return fstat_impl(fd, reinterpret_cast<struct stat*>(st)); }
int __fxstatat(int, int dirfd, const char* path, struct stat* st, int flags) {
  return fstatat_impl(dirfd, path, st, flags);
}
int __fxstatat64(int, int dirfd, const char* path, struct stat64* st, int flags) {
  return fstatat_impl(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* sx) noexcept {
  struct stat st;
  // As in fstatat, an empty path with AT_EMPTY_PATH asks about the descriptor itself. The model
  // produces an ordinary stat record, which is then converted. The caller's mask is not consulted
  // for nodes, since the result always carries the basic fields.
  if ((flags & AT_EMPTY_PATH) && path[0] == '\0' && qvsim::fd_node_stat(dirfd, &st)) {
    to_statx(st, sx);
    return 0;
  }
  Route r = resolve_at(dirfd, path);
  if (r.kind == Route::device) {
    node_stat(r, &st);
    to_statx(st, sx);
    return 0;
  }
  // The host path stands in for the caller's directory and path together, so AT_FDCWD takes the
  // place of dirfd.
  if (r.kind == Route::file) return QVSIM_REAL(statx)(AT_FDCWD, r.host_path.c_str(), flags, mask, sx);
  return QVSIM_REAL(statx)(dirfd, path, flags, mask, sx);
}

// ---- access --------------------------------------------------------------------------

int access(const char* path, int mode) noexcept { return access_impl(AT_FDCWD, path, mode, 0, false); }
int faccessat(int dirfd, const char* path, int mode, int flags) noexcept {
  return access_impl(dirfd, path, mode, flags, true);
}

// ---- directories ---------------------------------------------------------------------

DIR* opendir(const char* path) { return opendir_impl(path); }
DIR* fdopendir(int fd) { return fdopendir_impl(fd); }

struct dirent* readdir(DIR* dir) {
  struct dirent* entry;
  // An entry from an attached listing is used as it is. Streams without one, such as those for
  // directories outside the model, are read by libc.
  if (qvsim::listing_next(dir, &entry)) return entry;
  return QVSIM_REAL(readdir)(dir);
}

struct dirent64* readdir64(DIR* dir) {
  struct dirent64* entry;
  if (qvsim::listing_next64(dir, &entry)) return entry;
  return QVSIM_REAL(readdir64)(dir);
}

void rewinddir(DIR* dir) noexcept {
  // Both positions go back to the start, the one in the modelled listing and the one in the real
  // stream.
  qvsim::listing_rewind(dir);
  QVSIM_REAL(rewinddir)(dir);
}

int closedir(DIR* dir) {
  // The model lets go before the real close. Afterwards dirfd could no longer be asked for the
  // number, and another thread could already have been given the same DIR address or descriptor.
  qvsim::listing_detach(dir);
  qvsim::file_untrack(dirfd(dir));
  return QVSIM_REAL(closedir)(dir);
}

int scandir(const char* path, struct dirent*** namelist, int (*filter)(const struct dirent*),
            int (*compar)(const struct dirent**, const struct dirent**)) {
  // Outside paths use libc's own scandir. Only device and host-file routes get to scandir_impl,
  // which resolves the path again for itself.
  if (resolve(path).kind == Route::real) return QVSIM_REAL(scandir)(path, namelist, filter, compar);
  return scandir_impl(path, namelist, filter, compar);
}

int scandir64(const char* path, struct dirent64*** namelist, int (*filter)(const struct dirent64*),
              int (*compar)(const struct dirent64**, const struct dirent64**)) {
  if (resolve(path).kind == Route::real) return QVSIM_REAL(scandir64)(path, namelist, filter, compar);
  return scandir_impl(path, namelist, filter, compar);
}

int mkdir(const char* path, mode_t mode) noexcept {
  Route r = resolve(path);
  // A modelled device already occupies the name, so the error is the one mkdir gives for any
  // existing entry.
  if (r.kind == Route::device) return fail(EEXIST);
  if (r.kind != Route::file) return QVSIM_REAL(mkdir)(path, mode);
  const int result = QVSIM_REAL(mkdir)(r.host_path.c_str(), mode);
  qvsim::forget_listing_of(r);  // after the change: a listing read before it is not kept
  return result;
}

int rmdir(const char* path) noexcept {
  Route r = resolve(path);
  if (r.kind == Route::device) return fail(ENOTDIR);
  if (r.kind != Route::file) return QVSIM_REAL(rmdir)(path);
  const int result = QVSIM_REAL(rmdir)(r.host_path.c_str());
  // The listing is dropped after the removal, for the reason given in mkdir, and whether or not
  // the removal succeeded.
  qvsim::forget_listing_of(r);
  return result;
}

// ---- streams -------------------------------------------------------------------------

FILE* fopen(const char* path, const char* mode) { return fopen_impl(path, mode, false); }
FILE* fopen64(const char* path, const char* mode) { return fopen_impl(path, mode, true); }

int fclose(FILE* fp) {
  // fclose closes inside libc, out of the model's sight: drop the mapping first.
  if (fp) qvsim::forget_stale(fileno(fp));
  return QVSIM_REAL(fclose)(fp);
}

FILE* popen(const char* command, const char* type) {
  // With no active host there is nothing to rewrite, and a null command is left to libc. The
  // command is recorded as the caller wrote it, before any path is replaced.
  if (!command || !qvsim::g_host_active.load()) return QVSIM_REAL(popen)(command, type);
  qvsim::record_process_start("popen", command);
  std::string rewritten = rewrite_command(command);
  return QVSIM_REAL(popen)(rewritten.c_str(), type);
}

// ---- names ---------------------------------------------------------------------------

char* realpath(const char* path, char* resolved) noexcept {
  Route r = resolve(path);
  if (r.kind == Route::real) return QVSIM_REAL(realpath)(path, resolved);
  // A node has no file behind it that could be resolved, so its modelled path is the answer.
  if (r.kind == Route::device) return give_path(r.path, resolved);
  // The null buffer makes libc allocate the result, which this function must free. It cannot go
  // straight into the caller's buffer because it is a path of the real file system and not yet of
  // the model.
  char* real = QVSIM_REAL(realpath)(r.host_path.c_str(), nullptr);
  if (!real) return nullptr;
  std::string modelled = qvsim::strip_root(*r.state, real);
  // An empty result from strip_root means that no modelled name came out of the path, so the real
  // path is returned instead. errno is saved around the free so that a failure in give_path keeps
  // its cause.
  char* out = give_path(modelled.empty() ? std::string(real) : modelled, resolved);
  int saved = errno;
  std::free(real);
  errno = saved;
  return out;
}

char* __realpath_chk(const char* path, char* resolved, size_t resolvedlen) {
  // realpath may write up to PATH_MAX bytes, so a smaller buffer is refused whatever the length of
  // this path. A null buffer passes, because the result is then allocated.
  if (resolved && resolvedlen < PATH_MAX) __chk_fail();
  return realpath(path, resolved);
}

ssize_t readlink(const char* path, char* buf, size_t len) noexcept {
  Route r = resolve(path);
  // Nodes are not symbolic links, and EINVAL is what readlink reports for anything that is not
  // one.
  if (r.kind == Route::device) return fail(EINVAL);
  return QVSIM_REAL(readlink)(r.kind == Route::file ? r.host_path.c_str() : path, buf, len);
}

ssize_t __readlink_chk(const char* path, char* buf, size_t len, size_t buflen) {
  if (len > buflen) __chk_fail();
  return readlink(path, buf, len);
}

ssize_t readlinkat(int dirfd, const char* path, char* buf, size_t len) noexcept {
  Route r = resolve_at(dirfd, path);
  if (r.kind == Route::device) return fail(EINVAL);
  // The host path already includes the directory, so the plain readlink is enough here.
  if (r.kind == Route::file) return QVSIM_REAL(readlink)(r.host_path.c_str(), buf, len);
  return QVSIM_REAL(readlinkat)(dirfd, path, buf, len);
}

int rename(const char* from, const char* to) noexcept {
  Route a = resolve(from);
  Route b = resolve(to);
  // The order of the tests matters. Two outside paths go to libc as they came. After that a device
  // on either side gives EPERM, even if the other side is outside the model. What remains is two
  // host files, or one host file and one outside path.
  if (a.kind == Route::real && b.kind == Route::real) return QVSIM_REAL(rename)(from, to);
  if (a.kind == Route::device || b.kind == Route::device) return fail(EPERM);
  // One name inside the model and one outside count as two file systems. EXDEV is the error that
  // makes tools such as mv fall back to copying.
  if (a.kind != b.kind) return fail(EXDEV);
  return qvsim::file_rename(a, b);
}

int unlink(const char* path) noexcept {
  Route r = resolve(path);
  if (r.kind == Route::device) return fail(EPERM);
  // Removing a host file goes through the model and not straight to libc, so that its own records
  // can follow the change.
  if (r.kind == Route::file) return qvsim::file_unlink(r);
  return QVSIM_REAL(unlink)(path);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  Route a = resolve_at(from_dir, from);
  // Each name is resolved against its own directory. From there the cases are those of rename, in
  // the same order.
  Route b = resolve_at(to_dir, to);
  if (a.kind == Route::real && b.kind == Route::real) return QVSIM_REAL(renameat)(from_dir, from, to_dir, to);
  if (a.kind == Route::device || b.kind == Route::device) return fail(EPERM);
  if (a.kind != b.kind) return fail(EXDEV);
  return qvsim::file_rename(a, b);
}

int unlinkat(int dir, const char* path, int flags) noexcept {
  Route r = resolve_at(dir, path);
  if (r.kind == Route::real) return QVSIM_REAL(unlinkat)(dir, path, flags);
  if (r.kind == Route::device) return fail(EPERM);
  // With AT_REMOVEDIR the call is an rmdir, so it works on the host path directly and then drops
  // the listing. Without the flag it is an ordinary unlink and takes the same way as unlink above.
  if (flags & AT_REMOVEDIR) {
    const int result = QVSIM_REAL(unlinkat)(AT_FDCWD, r.host_path.c_str(), flags);
    qvsim::forget_listing_of(r);
    return result;
  }
  return qvsim::file_unlink(r);
}

int remove(const char* path) noexcept {
  Route r = resolve(path);
  if (r.kind == Route::device) return fail(EPERM);
  if (r.kind != Route::file) return QVSIM_REAL(remove)(path);
  // libc's remove chooses between unlink and rmdir by itself, so one call covers files and
  // directories. The listing is dropped afterwards in either case.
  const int result = QVSIM_REAL(remove)(r.host_path.c_str());
  qvsim::forget_listing_of(r);
  return result;
}

// ---- extended attributes (listings with ls -l ask for ACLs and labels) ----------------

ssize_t getxattr(const char* path, const char* name, void* value, size_t size) noexcept {
  Route r = resolve(path);
  // ENODATA says that the attribute does not exist, which callers take as a normal answer. It
  // agrees with listxattr, which reports an empty list for nodes.
  if (r.kind == Route::device) return fail(ENODATA);
  return QVSIM_REAL(getxattr)(r.kind == Route::file ? r.host_path.c_str() : path, name, value, size);
}

ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) noexcept {
  Route r = resolve(path);
  if (r.kind == Route::device) return fail(ENODATA);
  return QVSIM_REAL(lgetxattr)(r.kind == Route::file ? r.host_path.c_str() : path, name, value, size);
}

ssize_t listxattr(const char* path, char* list, size_t size) noexcept {
  Route r = resolve(path);
  // A length of 0 means no attributes, both for a caller that passes a buffer and for one that
  // passes size 0 to learn how much room it needs.
  if (r.kind == Route::device) return 0;
  return QVSIM_REAL(listxattr)(r.kind == Route::file ? r.host_path.c_str() : path, list, size);
}

ssize_t llistxattr(const char* path, char* list, size_t size) noexcept {
  Route r = resolve(path);
  if (r.kind == Route::device) return 0;
  return QVSIM_REAL(llistxattr)(r.kind == Route::file ? r.host_path.c_str() : path, list, size);
}

// ---- the user ids a test host fakes -------------------------------------------------

uid_t getuid() noexcept {
  // The signed 64-bit type holds every uid and still leaves negative values to mean that none is
  // faked. A fake uid of 0 therefore counts and makes the process appear to be root.
  const std::int64_t fake = qvsim::fake_uid();
  return fake >= 0 ? uid_t(fake) : QVSIM_REAL(getuid)();
}

uid_t geteuid() noexcept {
  const std::int64_t fake = qvsim::fake_euid();
  return fake >= 0 ? uid_t(fake) : QVSIM_REAL(geteuid)();
}

// ---- processors ----------------------------------------------------------------------

int get_nprocs_conf(void) {
  int count;
  // count is used only if the model reports that it set it; otherwise libc counts the real
  // processors.
  return qvsim::cpus_configured(&count) ? count : QVSIM_REAL(get_nprocs_conf)();
}

int pthread_setaffinity_np(pthread_t thread, size_t size, const cpu_set_t* set) {
  int result;
  // The pthread calls return an error number directly and do not use errno, so result is passed
  // back as it is.
  return qvsim::cpus_bind(thread, size, set, &result) ? result : QVSIM_REAL(pthread_setaffinity_np)(thread, size, set);
}

int pthread_getaffinity_np(pthread_t thread, size_t size, cpu_set_t* set) {
  int result;
  return qvsim::cpus_binding(thread, size, set, &result) ? result
                                                         : QVSIM_REAL(pthread_getaffinity_np)(thread, size, set);
}

// ---- sleeps ----------------------------------------------------------------------------

int usleep(useconds_t us) { return qvsim::skip_sleep() ? 0 : QVSIM_REAL(usleep)(us); }

int nanosleep(const struct timespec* request, struct timespec* remaining) {
  // A skipped sleep reports success, as if the full time had passed. remaining is not written, in
  // line with nanosleep, which fills it only when interrupted.
  return qvsim::skip_sleep() ? 0 : QVSIM_REAL(nanosleep)(request, remaining);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remaining) {
  // This call returns its error number directly, so 0 means success here as well.
  return qvsim::skip_sleep() ? 0 : QVSIM_REAL(clock_nanosleep)(clock, flags, request, remaining);
}

// ---- process starts ------------------------------------------------------------------

int system(const char* command) {
  // Recorded before the shell starts, so the entry is there even if the command fails. The command
  // itself goes to libc as given.
  qvsim::record_process_start("system", command);
  return QVSIM_REAL(system)(command);
}

int execve(const char* path, char* const argv[], char* const envp[]) {
  // The record must come before the call, because a successful exec replaces the process and does
  // not return. Attempts that then fail are recorded too.
  qvsim::record_process_start("exec", path);
  return QVSIM_REAL(execve)(path, argv, envp);
}

int execv(const char* path, char* const argv[]) {
  qvsim::record_process_start("exec", path);
  return QVSIM_REAL(execv)(path, argv);
}

int execvp(const char* file, char* const argv[]) {
  qvsim::record_process_start("exec", file);
  return QVSIM_REAL(execvp)(file, argv);
}

int execvpe(const char* file, char* const argv[], char* const envp[]) {
  qvsim::record_process_start("exec", file);
  return QVSIM_REAL(execvpe)(file, argv, envp);
}

int fexecve(int fd, char* const argv[], char* const envp[]) {
  // There is only a descriptor here and no path, so the name is taken from argv[0], or is empty if
  // there is none.
  qvsim::record_process_start("exec", program_of(argv));
  return QVSIM_REAL(fexecve)(fd, argv, envp);
}

int execl(const char* path, const char* arg, ...) {
  va_list ap;
  va_start(ap, arg);
  // The variadic arguments are gathered into an array with its null at the end, so the call can be
  // passed on to execv. The vector has to outlive that call, since args.data() points into it.
  std::vector<char*> args = collect_args(arg, ap, nullptr);
  va_end(ap);
  qvsim::record_process_start("exec", path);
  return QVSIM_REAL(execv)(path, args.data());
}

int execlp(const char* file, const char* arg, ...) {
  va_list ap;
  va_start(ap, arg);
  std::vector<char*> args = collect_args(arg, ap, nullptr);
  va_end(ap);
  qvsim::record_process_start("exec", file);
  return QVSIM_REAL(execvp)(file, args.data());
}

int execle(const char* path, const char* arg, ...) {
  va_list ap;
  va_start(ap, arg);
  char** envp = nullptr;
  // Passing the address of envp makes collect_args read one more pointer after the terminating
  // null, which is where execle's callers put the environment.
  std::vector<char*> args = collect_args(arg, ap, &envp);
  va_end(ap);
  qvsim::record_process_start("exec", path);
  return QVSIM_REAL(execve)(path, args.data(), envp);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  // posix_spawn returns to the caller either way, but the record is still made first and so covers
  // starts that fail.
  qvsim::record_process_start("spawn", path);
  return QVSIM_REAL(posix_spawn)(pid, path, actions, attributes, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  qvsim::record_process_start("spawn", file);
  return QVSIM_REAL(posix_spawnp)(pid, file, actions, attributes, argv, envp);
}

// ---- name look-ups -------------------------------------------------------------------

int getnameinfo(const struct sockaddr* address, socklen_t length, char* host, socklen_t host_size, char* service,
                socklen_t service_size, int flags) {
  if (!qvsim::g_host_active.load()) {
    return QVSIM_REAL(getnameinfo)(address, length, host, host_size, service, service_size, flags);
  }
  // An active host knows only IPv4 names. A missing address, another family or a length too short
  // for sockaddr_in is turned away before anything is copied from it.
  if (!address || address->sa_family != AF_INET || length < sizeof(sockaddr_in)) return EAI_FAMILY;
  sockaddr_in in;
  std::memcpy(&in, address, sizeof in);
  if (host && host_size > 0) {
    std::string name;
    // NI_NUMERICHOST skips the look-up altogether. Without a name, NI_NAMEREQD turns the case into
    // an error; otherwise the address is written in dotted form.
    if ((flags & NI_NUMERICHOST) || !qvsim::host_name_of(in.sin_addr.s_addr, &name)) {
      if (flags & NI_NAMEREQD) return EAI_NONAME;
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
      name = text;
    }
    // The name needs its length plus one byte for the null. "db1" therefore fits a host_size of 4,
    // while 3 gives EAI_OVERFLOW and leaves host unwritten.
    if (name.size() >= host_size) return EAI_OVERFLOW;
    std::memcpy(host, name.c_str(), name.size() + 1);
  }
  if (service && service_size > 0) {
    // The service is given as the decimal port and is not looked up by name, whatever the flags.
    // The port is stored in network byte order, so it is converted before printing.
    const std::string port = std::to_string(ntohs(in.sin_port));
    if (port.size() >= service_size) return EAI_OVERFLOW;
    std::memcpy(service, port.c_str(), port.size() + 1);
  }
  return 0;
}

int getnetbyaddr_r(uint32_t network, int type, struct netent* entry, char* room, size_t room_size,
                   struct netent** result, int* lookup_error) {
  if (!qvsim::g_host_active.load()) {
    return QVSIM_REAL(getnetbyaddr_r)(network, type, entry, room, room_size, result, lookup_error);
  }
  *result = nullptr;
  std::string name;
  // result has been set to null already, so each failure below leaves it that way and callers can
  // test it as well as the return value.
  if (type != AF_INET || !qvsim::network_name_of(network, &name)) {
    if (lookup_error) *lookup_error = HOST_NOT_FOUND;
    return ENOENT;
  }
  // The aliases (none) and the name live in the caller's room.
  const size_t needed = sizeof(char*) + name.size() + 1;
  // ERANGE tells the caller to try again with more room. For the name "lan" and 8-byte pointers, 8
  // + 3 + 1 = 12 bytes are needed. Nothing is written to room or entry before this check.
  if (room_size < needed) return ERANGE;
  // The pointer list goes first, so it has the alignment of room itself. The name follows it and
  // needs none.
  char** aliases = reinterpret_cast<char**>(room);
  aliases[0] = nullptr;
  char* name_room = room + sizeof(char*);
  std::memcpy(name_room, name.c_str(), name.size() + 1);
  entry->n_name = name_room;
  entry->n_aliases = aliases;
  entry->n_addrtype = type;
  entry->n_net = network;
  *result = entry;
  return 0;
}

int gethostbyaddr_r(const void* address, socklen_t length, int type, struct hostent* entry, char* room,
                    size_t room_size, struct hostent** result, int* lookup_error) {
  if (!qvsim::g_host_active.load()) {
    return QVSIM_REAL(gethostbyaddr_r)(address, length, type, entry, room, room_size, result, lookup_error);
  }
  *result = nullptr;
  std::uint32_t value = 0;
  std::string name;
  // The address is copied only when the type and length fit, and by memcpy because the caller's
  // pointer need not be aligned for a 32-bit value. It stays in network byte order throughout.
  if (type == AF_INET && length == sizeof value) std::memcpy(&value, address, sizeof value);
  if (type != AF_INET || length != sizeof value || !qvsim::host_name_of(value, &name)) {
    if (lookup_error) *lookup_error = HOST_NOT_FOUND;
    return ENOENT;
  }
  // Two null-ended pointer lists (aliases, addresses), the address and the name.
  const size_t needed = 4 * sizeof(char*) + sizeof value + name.size() + 1;
  // For "db1" with 8-byte pointers this is 32 + 4 + 3 + 1 = 40 bytes, with the address at offset
  // 32 and the name at offset 36. As in getnetbyaddr_r, a smaller room gives ERANGE and is left
  // untouched.
  if (room_size < needed) return ERANGE;
  char** lists = reinterpret_cast<char**>(room);
  char* address_room = room + 4 * sizeof(char*);
  char* name_room = address_room + sizeof value;
  std::memcpy(address_room, &value, sizeof value);
  std::memcpy(name_room, name.c_str(), name.size() + 1);
  lists[0] = nullptr;       // aliases
  lists[1] = address_room;  // addresses
  lists[2] = nullptr;
  entry->h_name = name_room;
  // Both lists share one array. The alias list starts at slot 0 and ends there at once, while the
  // address list starts at slot 1 and ends at the null in slot 2. All of it lives in room, so
  // entry is valid only as long as the caller keeps that buffer.
  entry->h_aliases = lists;
  entry->h_addrtype = AF_INET;
  entry->h_length = sizeof value;
  entry->h_addr_list = lists + 1;
  *result = entry;
  return 0;
}

}  // extern "C"
