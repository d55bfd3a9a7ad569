// The host's files as calls see them: the descriptors opened on files below the root,
// the faults of the calls on them, the file-operation log, the interposed fsync,
// fdatasync, fchown, fchmod, renameat and unlinkat, and the fakeable user ids.
#undef _FORTIFY_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "host_state.h"

namespace qvsim {

namespace {

// Descriptors of host files: own mutex, so a file call never waits for a request.
struct FileFds {
  // Guards `paths` and the stores to `count`. The fork handlers hold it too, so that a child gets
  // the map whole and the lock free.
  std::mutex mutex;
  std::unordered_map<int, std::string> paths;
  // Mirrors paths.size(). It is written under the mutex but read without it, so that a call on a
  // descriptor returns at once, with no lock, while no host file is open.
  std::atomic<std::size_t> count{0};
};

FileFds& file_fds() {
  static FileFds* fds = new FileFds;  // outlives every static destructor
  return *fds;
}

// -1: the real id.
std::atomic<std::int64_t> g_fake_uid{-1};
// Wider than uid_t, so that -1 cannot collide with an id: a uid_t of 32 bits holding -1 is stored
// here as 4294967295, not as -1.
std::atomic<std::int64_t> g_fake_euid{-1};

// The wildcard works on the fault's side: a fault set for FileCall::any fits whichever call is
// made.
bool matches(FileCall wanted, FileCall call) { return wanted == FileCall::any || wanted == call; }

}  // namespace

std::mutex& file_fds_mutex() { return file_fds().mutex; }

// Returns a copy, since another thread may untrack the descriptor, and free the string in the map,
// as soon as the lock is gone.
std::optional<std::string> file_path_of(int fd) {
  FileFds& fds = file_fds();
  if (fd < 0 || fds.count.load(std::memory_order_relaxed) == 0) return std::nullopt;
  std::lock_guard lock(fds.mutex);
  auto found = fds.paths.find(fd);
  if (found == fds.paths.end()) return std::nullopt;
  return found->second;
}

void file_track(int fd, const std::string& modelled_path) {
  FileFds& fds = file_fds();
  std::lock_guard lock(fds.mutex);
  fds.paths[fd] = modelled_path;
  // Taken from the map's size, not incremented: a number tracked again replaces its path and must
  // not count twice.
  fds.count.store(fds.paths.size(), std::memory_order_relaxed);
}

void file_untrack(int fd) {
  FileFds& fds = file_fds();
  if (fds.count.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard lock(fds.mutex);
  fds.paths.erase(fd);
  fds.count.store(fds.paths.size(), std::memory_order_relaxed);
}

// Tries the faults in the order they were added; the first that fires ends the search, and those
// behind it do not count this call as seen. With skip 1 and count 2, call 1 makes seen 1 and
// passes, calls 2 and 3 hit, and the entry is erased at call 3. A count of 0 has no limit.
std::optional<FileCallFault> file_fault_hits(FileCall call, const std::string& path) {
  std::optional<FileCallFault> hit;
  {
    std::lock_guard lock(model_mutex());
    std::shared_ptr<State>& state = active_state_locked();
    if (!state) return std::nullopt;
    auto& faults = state->file_faults;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (!matches(it->call, call)) continue;
      if (it->fault.only_path() && *it->fault.only_path() != path) continue;
      // Stands before the increment of `seen`, so a short write set for FileCall::any does not use
      // up its skip on calls that are not writes.
      if (it->fault.kind() == FileCallFault::Kind::short_write && call != FileCall::write) continue;
      const Occurrence when = it->fault.when();
      ++it->seen;
      if (it->seen <= when.skip || (when.count != 0 && it->hits >= when.count)) continue;
      ++it->hits;
      hit = it->fault;
      // The erase ends the life of `it`, so the fault is copied into `hit` first and the loop is
      // left right after.
      if (when.count != 0 && it->hits >= when.count) faults.erase(it);
      break;
    }
  }
  // Done once the model's lock is released. _exit runs no atexit handlers and no static
  // destructors, so the process ends as if it had died inside the call.
  if (hit && hit->kind() == FileCallFault::Kind::exit) ::_exit(static_cast<int>(hit->value()));
  return hit;
}

void file_log_op(FileCall call, const std::string& path, long result, int error, const std::string& target) {
  std::lock_guard lock(model_mutex());
  std::shared_ptr<State>& state = active_state_locked();
  if (!state || !state->logging.load(std::memory_order_relaxed)) return;
  // After a success errno may still hold the code of an earlier failure, so an error is logged for
  // negative results and 0 otherwise.
  state->file_log.push_back({call, path, target, result, result < 0 ? error : 0});
}

void forget_fake_uids() {
  g_fake_uid.store(-1);
  g_fake_euid.store(-1);
}

Host& Host::fault_file(FileCall call, FileCallFault fault) {
  std::lock_guard lock(model_mutex());
  state_->file_faults.push_back({call, std::move(fault)});
  return *this;
}

std::vector<FileOp> Host::file_log() const {
  std::lock_guard lock(model_mutex());
  return state_->file_log;
}

void Host::clear_file_log() {
  std::lock_guard lock(model_mutex());
  state_->file_log.clear();
}

// The ids belong to the process, not to the State; ~Host therefore has to put them back through
// forget_fake_uids().
Host& Host::fake_uids(uid_t uid, uid_t euid) {
  g_fake_uid.store(uid);
  g_fake_euid.store(euid);
  return *this;
}

Host& Host::real_uids() {
  forget_fake_uids();
  return *this;
}

}  // namespace qvsim

using qvsim::FileCall;

namespace {

// A call on a descriptor of a host file: the faults, the real call, the log entry.
template <class Real>
long on_file_descriptor(FileCall call, int fd, Real real, bool* handled) {
  // When the descriptor is no host file, `handled` turns false and the 0 returned means nothing;
  // the caller must look at `handled` first.
  std::optional<std::string> path = qvsim::file_path_of(fd);
  *handled = path.has_value();
  if (!path) return 0;
  if (std::optional<qvsim::FileCallFault> fault = qvsim::file_fault_hits(call, *path);
      fault && fault->kind() == qvsim::FileCallFault::Kind::error) {
    // A failed close still gives up the descriptor, as Linux does: the caller sees the error, yet
    // the number is free and must no longer be tracked.
    if (call == FileCall::close) {
      qvsim::file_untrack(fd);
      QVSIM_REAL(close)(fd);
    }
    qvsim::file_log_op(call, *path, -1, int(fault->value()));
    // Set after the log entry, because taking the lock and growing the log may change errno.
    errno = int(fault->value());
    return -1;
  }
  // Before the real close: once that returns, another thread's open may get the same number, and a
  // later untrack would erase the path of the new file.
  if (call == FileCall::close) qvsim::file_untrack(fd);
  const long result = real();
  const int error = errno;
  qvsim::file_log_op(call, *path, result, error);
  errno = error;
  return result;
}

// A call on a path pair (rename) or a path (unlink) of host files.
template <class Real>
int on_file_path(FileCall call, const qvsim::Route& from, const qvsim::Route* to, Real real) {
  const std::string target = to ? to->path : std::string();
  // Faults are matched against the source path; the target of a rename goes into the log alone.
  if (std::optional<qvsim::FileCallFault> fault = qvsim::file_fault_hits(call, from.path);
      fault && fault->kind() == qvsim::FileCallFault::Kind::error) {
    qvsim::file_log_op(call, from.path, -1, int(fault->value()), target);
    errno = int(fault->value());
    return -1;
  }
  const int result = real();
  const int error = errno;
  // After the change: a listing read before it is not kept.
  qvsim::forget_listing_of(from);
  if (to) qvsim::forget_listing_of(*to);
  qvsim::file_log_op(call, from.path, result, error, target);
  errno = error;
  return result;
}

}  // namespace

namespace qvsim {

// The write of interpose.cpp on a descriptor of a host file.
long file_write(int fd, const void* buf, std::size_t n, const std::int64_t* offset, bool* handled) {
  std::optional<std::string> path = file_path_of(fd);
  *handled = path.has_value();
  if (!path) return 0;
  std::size_t allowed = n;
  if (std::optional<FileCallFault> fault = file_fault_hits(FileCall::write, *path)) {
    if (fault->kind() == FileCallFault::Kind::error) {
      file_log_op(FileCall::write, *path, -1, int(fault->value()));
      errno = int(fault->value());
      return -1;
    }
    // A short write caps the size and then really writes: a value of 3 turns a write of 10 bytes
    // into one of 3, while a value of 20 leaves it at 10. The log shows the count that was
    // written.
    allowed = std::min<std::size_t>(n, std::size_t(fault->value()));
  }
  const long result = offset ? QVSIM_REAL(pwrite)(fd, buf, allowed, *offset) : QVSIM_REAL(write)(fd, buf, allowed);
  const int error = errno;
  file_log_op(FileCall::write, *path, result, error);
  errno = error;
  return result;
}

long file_close(int fd, bool* handled) {
  return on_file_descriptor(
      FileCall::close, fd, [fd] { return long(QVSIM_REAL(close)(fd)); }, handled);
}

int file_rename(const Route& from, const Route& to) {
  return on_file_path(FileCall::rename, from, &to,
                      [&] { return QVSIM_REAL(rename)(from.host_path.c_str(), to.host_path.c_str()); });
}

int file_unlink(const Route& path) {
  return on_file_path(FileCall::unlink, path, nullptr, [&] { return QVSIM_REAL(unlink)(path.host_path.c_str()); });
}

long file_fsync(int fd, bool* handled) {
  return on_file_descriptor(
      FileCall::fsync, fd, [fd] { return long(QVSIM_REAL(fsync)(fd)); }, handled);
}

long file_fdatasync(int fd, bool* handled) {
  return on_file_descriptor(
      FileCall::fdatasync, fd, [fd] { return long(QVSIM_REAL(fdatasync)(fd)); }, handled);
}

long file_fchown(int fd, uid_t owner, gid_t group, bool* handled) {
  return on_file_descriptor(
      FileCall::fchown, fd, [=] { return long(QVSIM_REAL(fchown)(fd, owner, group)); }, handled);
}

long file_fchmod(int fd, mode_t mode, bool* handled) {
  return on_file_descriptor(
      FileCall::fchmod, fd, [=] { return long(QVSIM_REAL(fchmod)(fd, mode)); }, handled);
}

// The acquire pairs with the release store in Host's constructor and destructor. Without an active
// host the answer is -1, the real id, whatever the stored value.
std::int64_t fake_uid() { return g_host_active.load(std::memory_order_acquire) ? g_fake_uid.load() : -1; }

std::int64_t fake_euid() { return g_host_active.load(std::memory_order_acquire) ? g_fake_euid.load() : -1; }

}  // namespace qvsim
