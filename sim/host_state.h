// Internal state of the simulated host: nodes, descriptors, faults, log, and the
// routing of paths. Everything here is guarded by model_mutex().
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qvsim.h"

namespace qvsim {

// ---- Real libc ----------------------------------------------------------------------

// The next definition after libqvsim (libc, or a sanitizer's interceptor when a
// sanitized program preloads us); resolved once per call site. Where a sanitizer's
// interceptors come first, a descriptor made through it is one the sanitizer never
// saw: every later call on it (mmap, write, close) goes through QVSIM_REAL too, or
// ThreadSanitizer takes the number's next owner for a race with it.
void* resolve_real(const char* name, std::atomic<void*>& slot);

#define QVSIM_REAL(name)                                                            \
  ([]() {                                                                           \
    static constinit std::atomic<void*> slot{nullptr};                              \
    return reinterpret_cast<decltype(&::name)>(::qvsim::resolve_real(#name, slot)); \
  }())

// Writes a line to standard error without libc buffering (usable at any time).
void report(const char* text);

// ---- Model --------------------------------------------------------------------------

struct HandlerEntry {
  Handler fn;
  Shape shape;
};

struct Node {
  std::string path;
  mode_t permissions = 0660;
  mode_t file_type = S_IFCHR;
  dev_t rdev = 0;
  ino_t ino = 0;
  int deny_error = 0;
  Backing backing = Backing::null;
  std::map<std::uint32_t, std::shared_ptr<const HandlerEntry>> handlers;
  std::shared_ptr<const HandlerEntry> fallback;
  std::shared_ptr<const IoHandler> on_read;
  std::shared_ptr<const IoHandler> on_write;
  std::shared_ptr<const std::string> contents;
  std::shared_ptr<const OpenHandler> on_open;
  std::shared_ptr<const CloseHandler> on_close;
};

// A real descriptor owned by the sim (the peer end of a channel); closed with its last user.
struct OwnedFd {
  explicit OwnedFd(int fd) : fd(fd) {}
  ~OwnedFd();
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int fd;
};

struct Descriptor {
  std::shared_ptr<Node> node;
  int flags = 0;
  std::shared_ptr<OwnedFd> peer;
  std::shared_ptr<std::atomic<std::int64_t>> position = std::make_shared<std::atomic<std::int64_t>>(0);
  int peer_fd() const { return peer ? peer->fd : -1; }
};

struct RequestFault {
  std::string node;
  std::uint32_t number;
  Fault fault;
  std::uint32_t seen = 0;
  std::uint32_t hits = 0;
};

struct OpenFault {
  std::string path;
  int error;
  Occurrence when;
  std::uint32_t seen = 0;
  std::uint32_t hits = 0;
  bool below = false;  // every path below `path`, real ones included
};

struct CallFault {
  EventCall call;
  int epoll_op;
  int error;
  Occurrence when;
  std::uint32_t seen = 0;
  std::uint32_t hits = 0;
};

struct FileFaultEntry {
  FileCall call;
  FileCallFault fault;
  std::uint32_t seen = 0;
  std::uint32_t hits = 0;
};

struct MonitorRule {
  enum Kind { reply_exact, reply_prefix, error_mark, failure } kind;
  std::string match;
  std::string text;
  Result result;
};

// The names of one directory in creation order, with a set for the test of a name.
struct CreatedNames {
  std::vector<std::string> names;
  std::unordered_set<std::string> taken;
};

// The entries of one directory listing, in both record forms.
struct ListingEntries {
  std::vector<struct dirent> entries;
  std::vector<struct dirent64> entries64;
};

struct State {
  Host* owner = nullptr;
  std::string root;  // no trailing slash
  pid_t creator = 0;
  // The demo host's files go with the run or with the last process that uses them
  // (demo.cpp), not with the Host of the process that built them.
  bool files_of_users = false;
  timespec created{};
  ino_t next_ino = 1000;
  std::map<std::string, std::shared_ptr<Node>> nodes;
  std::map<int, Descriptor> fds;
  std::vector<RequestFault> faults;
  // faults.size(), readable without the lock: requests skip the fault scan while it is 0.
  std::atomic<std::size_t> fault_count{0};
  std::vector<OpenFault> open_faults;
  std::vector<CallFault> call_faults;
  std::vector<FileFaultEntry> file_faults;
  std::vector<FileOp> file_log;
  std::vector<LogEntry> log;
  std::atomic<bool> logging{true};
  // Names of each directory in the order the model created them.
  std::map<std::string, CreatedNames> order;
  ListingOrder listing_order = ListingOrder::created;
  std::uint32_t listing_seed = 1;
  // The entries of each directory listed so far, as the model orders them; a change
  // of the directory by the host or the program drops its entry (forget_listing).
  std::map<std::string, std::shared_ptr<const ListingEntries>> listings;
  std::uint64_t listings_generation = 0;  // bumped by every drop
  // Whether the first component of a path below a where-present prefix exists below
  // the root, by its modelled path; dropped whenever the host adds or removes a path.
  std::unordered_map<std::string, bool> present;
  std::vector<MonitorRule> monitor_rules;
  std::vector<MonitorCommand> monitor_commands;
  // Name look-ups: host names by IPv4 address (network order), network names by
  // network number (host order).
  std::map<std::uint32_t, std::string> host_names;
  std::map<std::uint32_t, std::string> network_names;
};

std::mutex& model_mutex();

// Marks the calling thread as serving a call for as long as it lives, so that a fork
// waits for the call to end (fork.cpp); a fork in progress holds a new call back.
class ServingCall {
 public:
  ServingCall();
  ~ServingCall();
  ServingCall(const ServingCall&) = delete;
  ServingCall& operator=(const ServingCall&) = delete;
};
// Moves the demo host's values to the time it is, once a tick has passed since the
// last move; the serving of every call on a modelled node begins with it (demo.cpp).
void demo_tick();
// Whether this process is to build a demo host and has not tried yet.
bool demo_due();
// A call reaches a path the host owns while demo_due(): builds the demo host when
// `builds` (the path is one of the host's whatever it holds), else waits for another
// thread's build in progress.
void reach_demo(bool builds);
// The run's directory (the launcher's), in which a new host's root is made while this
// thread builds the demo host of a process under the launcher; nullptr otherwise, and
// the root goes to TMPDIR or /tmp.
const char* demo_run_dir();
// The demo host's part of a fork (fork.cpp): the child becomes a user of the files.
void demo_prepare_fork();
void demo_after_fork(bool in_child);
// Counts the changes of what a request on a descriptor reaches (descriptors, the
// active host, nodes and their handlers); bumped with model_mutex() held. A thread's
// cached route of a request is good while the count it was made at is current, so
// repeated requests take no lock and write no memory that other threads share.
void model_changed();
std::uint64_t model_generation();
// The active state; call with model_mutex() held.
std::shared_ptr<State>& active_state_locked();
std::shared_ptr<State> active_state();
extern std::atomic<bool> g_host_active;

// Open faults below a directory, of any host; real opens look for them only while
// there are some.
extern std::atomic<std::size_t> g_below_faults;
// Whether an open of a path the host does not own meets a fault below a directory
// (errno set).
bool real_open_fault_hits(const char* path);

// Appends "how: what" to the active host's record of process starts.
void record_process_start(const char* how, const char* what);
// The names a test host gives addresses (network order) and networks (host order).
bool host_name_of(std::uint32_t address, std::string* name);
bool network_name_of(std::uint32_t network, std::string* name);

// ---- Descriptor flags -----------------------------------------------------------------

// A flag per descriptor number tells, without a lock, whether a descriptor may be
// modelled; only flagged descriptors take the model's mutex.
inline constexpr int kFlaggedFds = 1 << 16;
bool fd_flagged(int fd);
void flag_fd(int fd, bool on);  // with model_mutex() held

// ---- Routing ----------------------------------------------------------------------------

// The lexical form of an absolute path: no repeated slashes, no "." components, no
// trailing slash. ".." is kept (it resolves below the root as the kernel resolves it).
std::string normalize(std::string_view path);

// Whether the host owns paths of this form at all (used to validate the API's paths).
bool owned_form(std::string_view normalized);

struct Route {
  enum Kind { real, file, device } kind = real;  // device: a modelled node
  std::string path;                              // normalized modelled path
  std::string host_path;                         // below the root (file routes, and the placeholder of a node)
  // A file route of an *at call: the real directory descriptor that the path is
  // relative to, through which the kernel resolves it at its own cost; -1 otherwise.
  int at_dirfd = -1;
  std::shared_ptr<State> state;
  std::shared_ptr<Node> node;
};

// Where a path goes while a host is active. Relative paths, and everything while no
// host is active, are real.
Route resolve(const char* path);
// For *at calls: an absolute path, or a relative one against AT_FDCWD, resolves as
// above; a path relative to a directory descriptor below the root resolves as the
// modelled directory's path joined with it; other relative paths are real.
Route resolve_at(int dirfd, const char* path);

// The modelled form of a real path below the root ("" when it is not below the root).
std::string strip_root(const State& state, std::string_view real_path);

// ---- Operations on modelled objects (dispatch.cpp) ------------------------------------

int node_open(const Route& route, int flags);
int node_close(int fd, bool* handled);
int node_ioctl(int fd, unsigned long number, void* arg, bool* handled);
long node_read(int fd, void* buf, std::size_t n, const std::int64_t* offset, bool* handled);
long node_write(int fd, const void* buf, std::size_t n, const std::int64_t* offset, bool* handled);
bool node_fstat(int fd, struct stat* st);
void fill_node_stat(const State& state, const Node& node, struct stat* st);
bool fd_node_stat(int fd, struct stat* st);  // false when fd is not modelled
// After a real call returned a descriptor number: a mapping left for that number is
// stale (its descriptor was closed behind the model's back) and is dropped.
void forget_stale(int fd);
// dup family: copies the mapping of old_fd to new_fd (dropping new_fd's own).
void node_dup(int old_fd, int new_fd);
// Applies the open faults of a path; true (errno set) when the open must fail.
bool open_fault_hits(const Route& route);
// Applies the faults of an event descriptor call; true (errno set) when it must fail.
bool call_fault_hits(EventCall call, int epoll_op);

// ---- Host files (files.cpp) ------------------------------------------------------------

// The modelled path of a descriptor opened on a host file, if it is one.
std::optional<std::string> file_path_of(int fd);
void file_track(int fd, const std::string& modelled_path);
void file_untrack(int fd);
// The lock of those descriptors: file calls of any thread take it, and take nothing
// while they hold it, so a fork takes it last (fork.cpp).
std::mutex& file_fds_mutex();
// Applies the file faults of a call (an exit fault ends the process here); the fault
// that hits, if any.
std::optional<FileCallFault> file_fault_hits(FileCall call, const std::string& path);
void file_log_op(FileCall call, const std::string& path, long result, int error, const std::string& target = {});
// The calls of interpose.cpp on host files: faults, the real call, the log. The
// descriptor forms set *handled when fd is a host file's.
long file_write(int fd, const void* buf, std::size_t n, const std::int64_t* offset, bool* handled);
long file_close(int fd, bool* handled);
int file_rename(const Route& from, const Route& to);
int file_unlink(const Route& path);
long file_fsync(int fd, bool* handled);
long file_fdatasync(int fd, bool* handled);
long file_fchown(int fd, uid_t owner, gid_t group, bool* handled);
long file_fchmod(int fd, mode_t mode, bool* handled);
// The uid and euid a test host fakes, or -1 for the real ones.
std::int64_t fake_uid();
std::int64_t fake_euid();
// Forgets the fakes of getuid and geteuid (the host that set them is gone).
void forget_fake_uids();

// ---- Processors and sleeps (model_cpus.cpp, model_rpmsg.cpp) ---------------------------
// The calls of interpose.cpp on the CPU layer: false while no host serves them, so
// the real call answers; `result` is the pthread call's own result.
bool cpus_configured(int* count);
bool cpus_bind(pthread_t thread, size_t size, const cpu_set_t* set, int* result);
bool cpus_binding(pthread_t thread, size_t size, cpu_set_t* set, int* result);
// True, and the sleep counted, when the host skips sleeps.
bool skip_sleep();

// ---- Directory listings (dispatch.cpp) -------------------------------------------------

// Gives a real DIR of a modelled directory the model's order.
void listing_attach(DIR* dir, const Route& route);
// Next entry of a listed DIR; false when dir has no listing.
bool listing_next(DIR* dir, struct dirent** entry);
bool listing_next64(DIR* dir, struct dirent64** entry);
void listing_rewind(DIR* dir);
void listing_detach(DIR* dir);
// The ordered entries of a modelled directory (for scandir), "." and ".." first.
bool listing_read(const Route& route, std::vector<struct dirent>* entries);
// Drops the kept entries of a modelled directory; call with model_mutex() held.
void forget_listing(State& state, const std::string& dir);
// Drops those of the directory that holds a file route's path (the program changed it).
void forget_listing_of(const Route& route);

// ---- Host internals (host.cpp) ---------------------------------------------------------

// Real file-system helpers that never re-enter the interposers.
bool real_mkdirs(const std::string& real_dir);
bool real_write_file(const std::string& real_path, std::string_view contents, mode_t mode);
void real_remove_tree(const std::string& real_path);

// While it lives, the calling thread blocks every signal but the faults a thread
// raises itself (a fault of a host thread must still reach it).
class HostThreadSignals {
 public:
  HostThreadSignals();
  ~HostThreadSignals();
  HostThreadSignals(const HostThreadSignals&) = delete;
  HostThreadSignals& operator=(const HostThreadSignals&) = delete;

 private:
  sigset_t saved_;
};
// Every thread of the host starts here, with that mask from its first instruction and
// for its whole life: a signal sent to the process reaches only a program's thread
// that leaves it open, as the program's masks direct it.
template <class... Args>
std::thread host_thread(Args&&... args) {
  HostThreadSignals blocked;
  return std::thread(std::forward<Args>(args)...);
}

// The threads a layer starts run only in the process that started them: a forked
// child that tears the layer down joins none of them, and keeps for good what they
// wait on (a condition variable with a waiter that is not in the child cannot be
// destroyed), reachable until the process ends.
class OwnThreads {
 public:
  bool here() const { return getpid() == process_; }

 private:
  pid_t process_ = getpid();
};
void keep_until_exit(std::shared_ptr<void> state);

// A lock that those threads take: they serve no call, so the fork's wait for the calls
// in progress does not cover them, and the fork takes the lock itself (fork.cpp), after
// that wait and before model_mutex(), so that no child inherits it held. `waits_on` is
// what they wait on with it, if anything: the child gets it anew, as none of its
// waiters is in the child. `in_child`, if set, runs in the child with `owner` while the
// lock is still held, and must neither allocate nor free (another thread of the parent
// may have held the allocator's lock). Held so while `owner` lives; no two such locks nest.
void hold_across_fork(const std::shared_ptr<void>& owner, std::mutex& lock, std::condition_variable* waits_on = nullptr,
                      void (*in_child)(void* owner) = nullptr);
// Records that name was created in modelled directory dir (keeps first insertion).
void note_entry(State& state, const std::string& modelled_path);
// Creates the modelled directory chain of path's parent (recording the order).
bool make_parents(State& state, const std::string& modelled_path);

}  // namespace qvsim
