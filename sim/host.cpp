// The Host API: building the model (files, nodes, handlers, faults) and reading it back
// (log, descriptors), plus the bounded memory views that handlers use.
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <stdexcept>

#include "host_state.h"

namespace qvsim {

// ---- Global state ---------------------------------------------------------------------

constinit std::atomic<bool> g_host_active{false};

namespace {

// One flag for each descriptor number below kFlaggedFds, so that fd_flagged() can answer for them
// without the model's lock.
constinit std::atomic<bool> g_fd_flags[kFlaggedFds];
constinit std::atomic<int> g_high_fds{0};  // modelled descriptors at or above kFlaggedFds
// Starts at 1 and goes up with each model_changed(), so a reader can use 0 for "nothing seen yet"
// and compare numbers to learn that the model moved on.
constinit std::atomic<std::uint64_t> g_generation{1};

// Built on first use and never destroyed: interposed calls may come before the
// library's static initialisers and after its static destructors.
struct Globals {
  std::mutex mutex;
  // Null while no host is active. It shares the State with the Host, so whoever copied the pointer
  // keeps the State alive after the Host is gone.
  std::shared_ptr<State> active;
};
Globals& globals() {
  static Globals* g = new Globals;
  return *g;
}

}  // namespace

std::mutex& model_mutex() { return globals().mutex; }
void model_changed() { g_generation.fetch_add(1, std::memory_order_release); }
std::uint64_t model_generation() { return g_generation.load(std::memory_order_acquire); }
// Hands out a reference to the global itself: the caller must hold model_mutex() for as long as it
// uses it.
std::shared_ptr<State>& active_state_locked() { return globals().active; }
// Takes the model's lock itself, so it must not be called with that lock held: std::mutex is not
// recursive.
std::shared_ptr<State> active_state() {
  std::lock_guard lock(model_mutex());
  return globals().active;
}

// Exact below kFlaggedFds. At or above it, true means just that some high descriptor is modelled,
// perhaps another one, so the caller still has to look the number up.
bool fd_flagged(int fd) {
  if (fd < 0) return false;
  if (fd < kFlaggedFds) return g_fd_flags[fd].load(std::memory_order_relaxed);
  return g_high_fds.load(std::memory_order_relaxed) > 0;
}

// Below the limit, setting a flag twice does no harm. Above it the descriptors are counted, so
// every "on" needs exactly one "off", or the count drifts.
void flag_fd(int fd, bool on) {
  if (fd < 0) return;
  if (fd < kFlaggedFds) {
    g_fd_flags[fd].store(on, std::memory_order_relaxed);
  } else {
    g_high_fds.fetch_add(on ? 1 : -1, std::memory_order_relaxed);
  }
}

OwnedFd::~OwnedFd() {
  if (fd >= 0) QVSIM_REAL(close)(fd);
}

// ---- Real file-system helpers -----------------------------------------------------------

bool real_mkdirs(const std::string& real_dir) {
  struct stat st;
  // An existing path is a success only when it is a directory; stat follows links, so a link to a
  // directory counts as one.
  if (QVSIM_REAL(stat)(real_dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::size_t slash = real_dir.rfind('/');
  // Makes the parents first: for /a/b/c, where only /a exists, the call for /a/b makes that, then
  // this one makes c. The test slash > 0 ends the recursion below the root.
  if (slash != std::string::npos && slash > 0 && !real_mkdirs(real_dir.substr(0, slash))) return false;
  // EEXIST is accepted because another thread or process may have made the directory since the
  // stat above.
  return QVSIM_REAL(mkdir)(real_dir.c_str(), 0755) == 0 || errno == EEXIST;
}

bool real_write_file(const std::string& real_path, std::string_view contents, mode_t mode) {
  int fd = QVSIM_REAL(open)(real_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = true;
  const char* p = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    long w = QVSIM_REAL(write)(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes is taken as a failure too, since trying again might loop without
    // progress. A partial write goes on from where it stopped.
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    left -= std::size_t(w);
  }
  QVSIM_REAL(close)(fd);
  return ok;
}

namespace {
int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
  // FTW_DP marks a directory whose entries were already visited, so rmdir finds it empty unless
  // one of them could not be removed.
  if (type == FTW_DP) {
    QVSIM_REAL(rmdir)(path);
  } else {
    QVSIM_REAL(unlink)(path);
  }
  // 0 lets the walk go on, so one entry that cannot be removed does not keep the others in place.
  return 0;
}
}  // namespace

// FTW_DEPTH visits the entries before their directory, as rmdir needs. FTW_PHYS does not follow
// symbolic links, so a link in the tree is removed and its target outside is left alone.
void real_remove_tree(const std::string& real_path) { nftw(real_path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

namespace {
struct Kept {
  std::shared_ptr<void> state;
  Kept* next = nullptr;
};
constinit std::atomic<Kept*> g_kept{nullptr};
}  // namespace

void keep_until_exit(std::shared_ptr<void> state) {
  // No lock: a child may get here while a thread of its parent held one at the fork.
  Kept* kept = new Kept{std::move(state)};
  // When the exchange below fails, it writes the current head into kept->next, so the loop needs
  // no body. The entries are not freed: that is what keeps the states alive.
  kept->next = g_kept.load(std::memory_order_relaxed);
  while (!g_kept.compare_exchange_weak(kept->next, kept, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

HostThreadSignals::HostThreadSignals() {
  sigset_t blocked;
  sigfillset(&blocked);
  // These stay open because they report a fault of the running thread itself: if one is raised
  // while blocked, the kernel kills the process without calling its handler.
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
  // A thread started while this object lives inherits the mask, so signals sent to the process go
  // to the program's own threads. The mask belongs to the calling thread, so the object must be
  // destroyed on the thread that made it.
  pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
}
HostThreadSignals::~HostThreadSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

// Splits the path at its last slash: /dev/x is recorded as "x" in "/dev", and /dev as "dev" in
// "/". An entry written again keeps its first place, since `taken` lets a name into `names` once.
// The caller holds the model's lock.
void note_entry(State& state, const std::string& modelled_path) {
  std::size_t slash = modelled_path.rfind('/');
  std::string dir = slash == 0 ? "/" : modelled_path.substr(0, slash);
  std::string name = modelled_path.substr(slash + 1);
  auto& created = state.order[dir];
  if (created.taken.insert(name).second) created.names.push_back(name);
  // Written or made again, the entry's type or inode may have changed too.
  forget_listing(state, dir);
  state.present.clear();
}

// Makes the directories above the path, not its last part: for /dev/a/b it makes and records /dev,
// then /dev/a, and returns when no slash is left after b's start.
bool make_parents(State& state, const std::string& modelled_path) {
  // Walk down from the root so that every directory is recorded in its parent's order.
  std::size_t pos = 1;
  while (true) {
    std::size_t slash = modelled_path.find('/', pos);
    if (slash == std::string::npos) return true;
    std::string dir = modelled_path.substr(0, slash);
    std::string real = state.root + dir;
    struct stat st;
    // lstat, so that a symbolic link standing in for a directory counts as present and is not made
    // again.
    if (QVSIM_REAL(lstat)(real.c_str(), &st) != 0) {
      if (QVSIM_REAL(mkdir)(real.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    note_entry(state, dir);
    pos = slash + 1;
  }
}

// ---- Bytes and Request ------------------------------------------------------------------

bool Bytes::put_bytes(std::size_t offset, const void* src, std::size_t n) {
  if (!fits(offset, n)) return false;
  // An empty view may hold a null pointer, which memcpy must not be given even for 0 bytes.
  if (n) std::memcpy(data_ + offset, src, n);
  return true;
}

bool Bytes::get_bytes(std::size_t offset, void* dst, std::size_t n) const {
  if (!fits(offset, n)) return false;
  if (n) std::memcpy(dst, data_ + offset, n);
  return true;
}

bool Bytes::zero(std::size_t offset, std::size_t n) {
  if (!fits(offset, n)) return false;
  if (n) std::memset(data_ + offset, 0, n);
  return true;
}

bool Bytes::put_text(std::size_t offset, std::size_t field, std::string_view text) {
  // A field of 0 has no room for the terminator, and field - 1 below would wrap to a huge size.
  if (field == 0 || !fits(offset, field)) return false;
  // Cuts the text to leave room for the terminator: ten characters in a field of 8 are stored as
  // seven and a NUL. Bytes of the field after the NUL keep their old values.
  std::size_t n = std::min(text.size(), field - 1);
  std::memcpy(data_ + offset, text.data(), n);
  data_[offset + n] = std::byte{0};
  return true;
}

// Reads up to the first NUL. A field without one is returned to its end, and a field that reaches
// past the view is cut at the view's end instead of being refused.
std::string Bytes::text(std::size_t offset, std::size_t field) const {
  if (offset >= size_) return "";
  std::size_t n = std::min(field, size_ - offset);
  const char* p = reinterpret_cast<const char*>(data_ + offset);
  const void* nul = std::memchr(p, 0, n);
  return std::string(p, nul ? static_cast<const char*>(nul) - p : n);
}

// Clamps where the put and get methods refuse: in a view of 16 bytes, sub(12, 8) gives the last 4,
// and an offset of 16 or more an empty view.
Bytes Bytes::sub(std::size_t offset, std::size_t n) const {
  if (offset >= size_) return Bytes();
  return Bytes(data_ + offset, std::min(n, size_ - offset));
}

namespace {
// No record or payload of the driver comes near this; a larger capacity is a bogus
// count, and a view of it would only let a model run over the caller's memory.
constexpr std::size_t kMaxPayload = std::size_t(16) << 20;
}  // namespace

// Follows an address that the record holds as 64 bits at address_offset. The view is empty when
// the record is too short for the address, the address is 0, or the capacity is above 16777216
// bytes; exactly that many is still accepted.
Bytes Request::payload(std::size_t address_offset, std::size_t capacity) const {
  if (!record_.fits(address_offset, sizeof(std::uint64_t)) || capacity > kMaxPayload) return Bytes();
  auto address = record_.get<std::uint64_t>(address_offset);
  if (address == 0) return Bytes();
  return Bytes(reinterpret_cast<void*>(std::uintptr_t(address)), capacity);
}

// Starts from address_ and not from the record's view, so the range may lie beyond the record's
// own size.
Bytes Request::extension(std::size_t offset, std::size_t size) const {
  if (!address_ || size > kMaxPayload) return Bytes();
  return Bytes(static_cast<std::byte*>(address_) + offset, size);
}

// ---- Host -------------------------------------------------------------------------------

namespace {

// Turns a caller's path into the one spelling used as key for nodes, orders and listings, so that
// two spellings of one path meet in the same entry. A relative path, or one outside what the host
// models, throws.
std::string checked(const std::string& path) {
  std::string n = normalize(path);
  if (path.empty() || path[0] != '/' || !owned_form(n))
    throw std::invalid_argument("qvsim: not a path of the host: " + path);
  return n;
}

std::string make_root() {
  // The first that is set wins: the run directory, then TMPDIR, then /tmp. An empty string also
  // leads to /tmp.
  const char* run = demo_run_dir();
  const char* tmp = run ? run : std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  // A relative TMPDIR is taken from where the host is built: a process that changes
  // directory afterwards must still find its root, and remove it at its exit.
  if (base[0] != '/') {
    std::vector<char> cwd(PATH_MAX);
    if (!getcwd(cwd.data(), cwd.size())) throw std::runtime_error("qvsim: cannot make TMPDIR absolute");
    base = std::string(cwd.data()) + "/" + base;
  }
  std::string pattern = base + "/qvsim-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminator.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("qvsim: cannot create the host's root");
  return std::string(buf.data());
}

}  // namespace

// Fills the State completely before it becomes the active one, so that other threads cannot meet a
// host without its root or first files.
Host::Host() {
  auto state = std::make_shared<State>();
  state->owner = this;
  state->root = make_root();
  state->creator = getpid();
  clock_gettime(CLOCK_REALTIME, &state->created);
  real_mkdirs(state->root + "/dev");
  state_ = state;
  // Outside a container, as a plain host is.
  file("/proc/self/cgroup", "0::/\n");
  // Taken only now because file() above takes the same lock.
  std::lock_guard lock(model_mutex());
  if (active_state_locked()) {
    // The destructor does not run for an object whose constructor throws, so the root made above
    // is removed here by hand.
    real_remove_tree(state->root);
    throw std::logic_error("qvsim: a host is already active");
  }
  active_state_locked() = state;
  model_changed();
  // Set last, with release: a thread that reads true with acquire also sees the state that was
  // filled in before.
  g_host_active.store(true, std::memory_order_release);
}

Host::~Host() {
  bool remove_files = false;
  {
    // Decided under the lock but acted on at the end. Files go when this process made the host and
    // files_of_users is not set.
    std::lock_guard lock(model_mutex());
    // A forked child that exits must not take the parent's host with it.
    remove_files = getpid() == state_->creator && !state_->files_of_users;
    // Stops the modelling first, so that calls made while the rest is torn down no longer find
    // this state as the active one.
    if (active_state_locked() == state_) {
      active_state_locked().reset();
      model_changed();
      g_host_active.store(false, std::memory_order_release);
    }
    for (auto& [fd, desc] : state_->fds) flag_fd(fd, false);
    // The State may outlive the Host through other shared pointers, so its way back to the Host is
    // cut here.
    state_->owner = nullptr;
  }
  // From here on without the model's lock, so that a layer's destructor may take it. The layers go
  // from last added to first, so one can still use those added before it.
  forget_fake_uids();
  while (!layers_.empty()) layers_.pop_back();
  monitor_.reset();
  // After the layers and the monitor, whose destructors thus still find the root in place.
  if (remove_files) real_remove_tree(state_->root);
  std::lock_guard lock(model_mutex());
  // Descriptors the library left open stay open (their numbers are its own); they
  // just stop being modelled.
  state_->fds.clear();
  model_changed();
}

Host* Host::active() {
  std::lock_guard lock(model_mutex());
  auto& s = active_state_locked();
  return s ? s->owner : nullptr;
}

const std::string& Host::root() const { return state_->root; }

std::string Host::host_path(const std::string& path) const { return state_->root + checked(path); }

Host& Host::file(const std::string& path, std::string_view contents, mode_t mode) {
  std::string p = checked(path);
  std::lock_guard lock(model_mutex());
  // The mode counts when the file is created, less the umask; writing an existing file replaces
  // its contents and keeps its permissions.
  if (!make_parents(*state_, p) || !real_write_file(state_->root + p, contents, mode))
    throw std::runtime_error("qvsim: cannot write " + path);
  note_entry(*state_, p);
  return *this;
}

Host& Host::dir(const std::string& path) {
  std::string p = checked(path);
  std::lock_guard lock(model_mutex());
  std::string real = state_->root + p;
  if (!make_parents(*state_, p) || (QVSIM_REAL(mkdir)(real.c_str(), 0755) != 0 && errno != EEXIST))
    throw std::runtime_error("qvsim: cannot create " + path);
  note_entry(*state_, p);
  return *this;
}

Host& Host::symlink(const std::string& path, const std::string& target) {
  std::string p = checked(path);
  // A relative target, or an absolute one that the host does not model, is stored in the link as
  // given.
  std::string text = target;
  if (!target.empty() && target[0] == '/' && owned_form(normalize(target))) {
    // Relative to the link's directory, so that it resolves inside the root.
    std::string t = normalize(target);
    std::string dir = p.substr(0, p.rfind('/'));
    std::size_t common = 0;
    // Finds the longest common start that ends at a whole component. For the link /dev/a/l to
    // /dev/b/x, `dir` is /dev/a and `common` becomes 4, the length of "/dev"; one "../" and the
    // rest "b/x" give ../b/x. /dev and /device share no component, so `common` stays 0.
    for (std::size_t i = 0; i <= dir.size() && i <= t.size(); ++i) {
      bool dir_end = i == dir.size() || dir[i] == '/';
      bool t_end = i == t.size() || t[i] == '/';
      if (dir_end && t_end) common = i;
      if (i == dir.size() || i == t.size() || dir[i] != t[i]) break;
    }
    text.clear();
    for (std::size_t i = common; i < dir.size(); ++i)
      if (dir[i] == '/') text += "../";
    std::string rest = t.substr(common);
    // Nothing is left when the target is the link's directory or one above it: "." then names the
    // place the "../" steps have reached. Otherwise the leading slash is dropped, or the target
    // would be absolute again.
    text += rest.empty() ? "." : rest.substr(1);
  }
  std::lock_guard lock(model_mutex());
  std::string real = state_->root + p;
  // symlinkat does not replace an existing entry, so an older file or link of that name goes
  // first.
  QVSIM_REAL(unlink)(real.c_str());
  if (!make_parents(*state_, p) || ::symlinkat(text.c_str(), AT_FDCWD, real.c_str()) != 0)
    throw std::runtime_error("qvsim: cannot link " + path);
  note_entry(*state_, p);
  return *this;
}

Host& Host::remove(const std::string& path) {
  std::string p = checked(path);
  std::lock_guard lock(model_mutex());
  for (auto it = state_->nodes.begin(); it != state_->nodes.end();) {
    // The slash in the second test keeps siblings: removing /dev/a takes /dev/a/b with it, but not
    // /dev/ab.
    if (it->first == p || it->first.compare(0, p.size() + 1, p + "/") == 0) {
      it = state_->nodes.erase(it);
      model_changed();
    } else {
      ++it;
    }
  }
  real_remove_tree(state_->root + p);
  std::size_t slash = p.rfind('/');
  forget_listing(*state_, slash == 0 ? "/" : p.substr(0, slash));
  // The map is sorted, so the keys that begin with p stand together from lower_bound on. This is a
  // plain prefix test: for /dev/a the kept listing of /dev/ab goes too, while the orders below are
  // compared by whole component.
  for (auto it = state_->listings.lower_bound(p); it != state_->listings.end() && it->first.starts_with(p);) {
    it = state_->listings.erase(it);
  }
  state_->present.clear();
  auto names = state_->order.find(slash == 0 ? "/" : p.substr(0, slash));
  if (names != state_->order.end()) {
    std::erase(names->second.names, p.substr(slash + 1));
    // Gone from `taken` as well, so that an entry made again is put at the end of the order, as a
    // new one.
    names->second.taken.erase(p.substr(slash + 1));
  }
  // The orders of the removed directories go too: one made again is a new directory, and
  // a host that makes and removes endpoints for days keeps none of theirs.
  for (auto it = state_->order.lower_bound(p); it != state_->order.end() && it->first.starts_with(p);) {
    if (it->first.size() == p.size() || it->first[p.size()] == '/') {
      it = state_->order.erase(it);
    } else {
      ++it;
    }
  }
  return *this;
}

bool Host::exists(const std::string& path) const {
  std::string p = checked(path);
  struct stat st;
  // lstat, so that a symbolic link exists even when its target does not.
  return QVSIM_REAL(lstat)((state_->root + p).c_str(), &st) == 0;
}

// An empty file reads as an empty string; nullopt stands for a file that could not be opened.
std::optional<std::string> Host::read_file(const std::string& path) const {
  std::string real = state_->root + checked(path);
  int fd = QVSIM_REAL(open)(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  while (true) {
    long n = QVSIM_REAL(read)(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
  }
  QVSIM_REAL(close)(fd);
  return out;
}

NodeRef Host::node(const std::string& path) {
  std::string p = checked(path);
  if (p.compare(0, 5, "/dev/") != 0) throw std::invalid_argument("qvsim: a node lives in /dev: " + path);
  std::lock_guard lock(model_mutex());
  // Asking for a path again returns the same Node with its handlers; a new one is made, with the
  // next inode number, when the slot is still empty.
  auto& slot = state_->nodes[p];
  if (!slot) {
    slot = std::make_shared<Node>();
    slot->path = p;
    slot->ino = state_->next_ino++;
    // A placeholder below the root gives the node its place in directory listings.
    if (!make_parents(*state_, p) || !real_write_file(state_->root + p, "", 0600))
      throw std::runtime_error("qvsim: cannot create node " + path);
    note_entry(*state_, p);
  }
  return NodeRef(state_, slot);
}

bool Host::has_node(const std::string& path) const {
  std::lock_guard lock(model_mutex());
  // Uses normalize() and not checked(), so a path the host would refuse is answered with false
  // instead of an exception.
  return state_->nodes.count(normalize(path)) != 0;
}

Host& Host::on_request(const std::string& node_path, std::uint32_t number, Handler handler, Shape shape) {
  // Goes through node(), so the node is made when it does not exist yet. No lock here, since both
  // calls take it themselves.
  node(node_path).on_request(number, std::move(handler), shape);
  return *this;
}

Host& Host::fault(const std::string& node_path, std::uint32_t number, Fault fault) {
  std::lock_guard lock(model_mutex());
  state_->faults.push_back({normalize(node_path), number, fault});
  // Kept equal to faults.size() under the lock; being atomic, it can tell a reader without the
  // lock whether there are faults at all.
  state_->fault_count.store(state_->faults.size());
  return *this;
}

Host& Host::fault_open(const std::string& path, int error, Occurrence when) {
  std::lock_guard lock(model_mutex());
  state_->open_faults.push_back({normalize(path), error, when});
  return *this;
}

Host& Host::fault_open_below(const std::string& dir, int error, Occurrence when) {
  std::lock_guard lock(model_mutex());
  OpenFault fault{normalize(dir), error, when};
  fault.below = true;
  state_->open_faults.push_back(fault);
  // This counter belongs to the process, not to the State, so clear_faults() has to take back one
  // for each fault with `below` set.
  g_below_faults.fetch_add(1);
  return *this;
}

Host& Host::listing_order(ListingOrder order, std::uint32_t seed) {
  std::lock_guard lock(model_mutex());
  state_->listing_order = order;
  state_->listing_seed = seed;
  // Listings already kept are in the old order, so they are dropped, and the generation tells
  // holders of one that it is out of date.
  state_->listings.clear();
  ++state_->listings_generation;
  return *this;
}

Host& Host::fault_call(EventCall call, int error, Occurrence when, int epoll_op) {
  std::lock_guard lock(model_mutex());
  state_->call_faults.push_back({call, epoll_op, error, when});
  return *this;
}

Host& Host::clear_faults() {
  std::lock_guard lock(model_mutex());
  state_->faults.clear();
  state_->fault_count.store(0);
  for (const OpenFault& fault : state_->open_faults) {
    if (fault.below) g_below_faults.fetch_sub(1);
  }
  state_->open_faults.clear();
  state_->call_faults.clear();
  state_->file_faults.clear();
  return *this;
}

std::vector<LogEntry> Host::log() const {
  std::lock_guard lock(model_mutex());
  // A copy made under the lock, so the caller can walk it while other threads go on logging.
  return state_->log;
}

std::vector<LogEntry> Host::log_of(std::uint32_t number) const {
  std::lock_guard lock(model_mutex());
  std::vector<LogEntry> matching;
  std::copy_if(state_->log.begin(), state_->log.end(), std::back_inserter(matching),
               [&](const LogEntry& e) { return e.number == number; });
  return matching;
}

std::size_t Host::log_count(std::uint32_t number) const {
  std::lock_guard lock(model_mutex());
  return std::size_t(
      std::count_if(state_->log.begin(), state_->log.end(), [&](const LogEntry& e) { return e.number == number; }));
}

void Host::clear_log() {
  std::lock_guard lock(model_mutex());
  state_->log.clear();
}

// Switches the file log too, as file_log_op() reads the same flag. What is already logged stays
// until it is cleared.
void Host::log_requests(bool on) { state_->logging.store(on); }

bool Host::logs_requests() const { return state_->logging.load(std::memory_order_relaxed); }

std::vector<OpenDescriptor> Host::open_descriptors() const {
  std::lock_guard lock(model_mutex());
  std::vector<OpenDescriptor> out;
  for (const auto& [fd, desc] : state_->fds) out.push_back({fd, desc.node->path, desc.flags, desc.peer_fd()});
  return out;
}

std::size_t Host::open_count() const {
  std::lock_guard lock(model_mutex());
  return state_->fds.size();
}

std::size_t Host::open_count(const std::string& node_path) const {
  std::string p = normalize(node_path);
  std::lock_guard lock(model_mutex());
  return std::size_t(
      std::count_if(state_->fds.begin(), state_->fds.end(), [&](const auto& e) { return e.second.node->path == p; }));
}

int Host::open_descriptor(const std::string& node_path, int flags) {
  Route route;
  route.kind = Route::device;
  route.path = normalize(node_path);
  route.state = state_;
  {
    std::lock_guard lock(model_mutex());
    // Looked up with find(), so an unknown path fails with ENOENT and does not create a node. The
    // route's shared pointer keeps the node alive after the lock is released, as it is before
    // node_open().
    auto it = state_->nodes.find(route.path);
    if (it == state_->nodes.end()) {
      errno = ENOENT;
      return -1;
    }
    route.node = it->second;
  }
  route.host_path = state_->root + route.path;
  return node_open(route, flags);
}

bool Host::signal(int fd, std::uint64_t n) {
  {
    std::lock_guard lock(model_mutex());
    auto it = state_->fds.find(fd);
    // Other descriptors are refused, because the 8 bytes written below are a number to add to an
    // eventfd's counter and would be plain data elsewhere.
    if (it == state_->fds.end() || it->second.node->backing != Backing::eventfd) return false;
  }
  // Through the plain call, so that a thread sanitizer sees the signal as a release.
  return ::write(fd, &n, sizeof n) == long(sizeof n);
}

Layer* Host::find_layer(std::type_index type) const {
  for (const auto& [t, layer] : layers_)
    if (t == type) return layer.get();
  return nullptr;
}

Layer& Host::add_layer(std::type_index type, std::unique_ptr<Layer> layer) {
  layers_.emplace_back(type, std::move(layer));
  // The reference stays good when layers_ grows: the vector then moves its unique_ptrs, not the
  // layers they own.
  return *layers_.back().second;
}

// ---- NodeRef ----------------------------------------------------------------------------

namespace {
// Makes one change to a node under the model's lock and raises the generation. `change` must not
// take that lock itself. The setters below build their shared objects before they call this, so
// the lock is held just for the assignment.
template <class F>
NodeRef& edit(NodeRef& ref, const std::shared_ptr<Node>& node, F&& change) {
  std::lock_guard lock(model_mutex());
  change(*node);
  model_changed();
  return ref;
}
}  // namespace

NodeRef& NodeRef::mode(mode_t permissions) {
  // Keeps the permission bits with set-id and sticky, and drops a file type given along with them:
  // 0100644 becomes 0644. The type is set through kind().
  return edit(*this, node_, [&](Node& n) { n.permissions = permissions & 07777; });
}
NodeRef& NodeRef::rdev(dev_t device) {
  return edit(*this, node_, [&](Node& n) { n.rdev = device; });
}
NodeRef& NodeRef::kind(mode_t file_type) {
  return edit(*this, node_, [&](Node& n) { n.file_type = file_type & S_IFMT; });
}
NodeRef& NodeRef::deny_open(int error) {
  // 0 in deny_error means that opening is allowed, so an error of 0 is turned into EACCES to make
  // the refusal hold.
  return edit(*this, node_, [&](Node& n) { n.deny_error = error ? error : EACCES; });
}
NodeRef& NodeRef::allow_open() {
  return edit(*this, node_, [&](Node& n) { n.deny_error = 0; });
}
NodeRef& NodeRef::backing(Backing backing) {
  return edit(*this, node_, [&](Node& n) { n.backing = backing; });
}
NodeRef& NodeRef::on_request(std::uint32_t number, Handler handler, Shape shape) {
  // Constant and shared: a thread that copied the pointer can go on running the old handler while
  // a new one takes its place for the same number.
  auto entry = std::make_shared<const HandlerEntry>(HandlerEntry{std::move(handler), shape});
  return edit(*this, node_, [&](Node& n) { n.handlers[number] = entry; });
}
NodeRef& NodeRef::on_any_request(Handler handler, Shape shape) {
  auto entry = std::make_shared<const HandlerEntry>(HandlerEntry{std::move(handler), shape});
  return edit(*this, node_, [&](Node& n) { n.fallback = entry; });
}
NodeRef& NodeRef::on_read(IoHandler handler) {
  auto h = std::make_shared<const IoHandler>(std::move(handler));
  return edit(*this, node_, [&](Node& n) { n.on_read = h; });
}
NodeRef& NodeRef::on_write(IoHandler handler) {
  auto h = std::make_shared<const IoHandler>(std::move(handler));
  return edit(*this, node_, [&](Node& n) { n.on_write = h; });
}
NodeRef& NodeRef::reads(std::string contents) {
  auto c = std::make_shared<const std::string>(std::move(contents));
  return edit(*this, node_, [&](Node& n) { n.contents = c; });
}
NodeRef& NodeRef::on_open(OpenHandler handler) {
  auto h = std::make_shared<const OpenHandler>(std::move(handler));
  return edit(*this, node_, [&](Node& n) { n.on_open = h; });
}
NodeRef& NodeRef::on_close(CloseHandler handler) {
  auto h = std::make_shared<const CloseHandler>(std::move(handler));
  return edit(*this, node_, [&](Node& n) { n.on_close = h; });
}
// Read without the lock: the path is set when Host::node() makes the node, and none of the setters
// here changes it.
const std::string& NodeRef::path() const { return node_->path; }

// ---- Channels ---------------------------------------------------------------------------

bool channel_send(int peer, const void* data, std::size_t size) {
  while (true) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, where a plain send on a stream
    // would raise SIGPIPE and could end the process.
    long n = QVSIM_REAL(send)(peer, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // True when everything went out in one send; a partial send counts as a failure and is not
    // continued.
    return n == long(size);
  }
}

long channel_receive(int peer, void* data, std::size_t capacity) {
  while (true) {
    long n = QVSIM_REAL(recv)(peer, data, capacity, 0);
    if (n < 0 && errno == EINTR) continue;
    // Returns what recv gave: the number of bytes, 0 when a connected peer has closed, or -1 with
    // errno set. An interrupted call is tried again and not reported.
    return n;
  }
}

}  // namespace qvsim
