// Calls on modelled objects: opening a node, its descriptor's ioctl, read, write, stat
// and close, the faults that hit them, the request log, and directory listings in the
// model's order.
#include <fcntl.h>

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <algorithm>
#include <random>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <set>
#include <thread>
#include <unordered_map>

#include "host_state.h"

namespace qvsim {

namespace {

// The largest record a request may offer; a larger length offered is a corrupt head,
// which the driver refuses instead of reading that far.
constexpr std::uint32_t kMaxOffered = (1u << 20) + 4096;

bool lookup(int fd, std::shared_ptr<State>* state, Descriptor* desc) {
  if (!fd_flagged(fd)) return false;
  std::lock_guard lock(model_mutex());
  auto& active = active_state_locked();
  if (!active) return false;
  auto it = active->fds.find(fd);
  if (it == active->fds.end()) return false;
  *state = active;
  *desc = it->second;
  return true;
}

bool hits(std::uint32_t& seen, std::uint32_t& hit, const Occurrence& when) {
  ++seen;
  if (seen <= when.skip) return false;
  if (when.count != 0 && hit >= when.count) return false;
  ++hit;
  return true;
}

bool exhausted(std::uint32_t hit, const Occurrence& when) { return when.count != 0 && hit >= when.count; }

int fail_with(int error) {
  errno = error;
  return -1;
}

Result run_guarded(const char* what, const std::function<Result()>& fn) {
  ServingCall serving;
  try {
    return fn();
  } catch (const std::exception& e) {
    report(what);
    report(e.what());
  } catch (...) {
    report(what);
  }
  return Result::fail(EIO);
}

}  // namespace

// Fills the views that handlers see; a friend of Request and Io.
struct Dispatch {
  static void call(Call& call, Host* host, const std::string& node, int fd, int peer) {
    call.host_ = host;
    call.node_ = &node;
    call.fd_ = fd;
    call.peer_ = peer;
  }
  static void request(Request& req, Host* host, const std::string& node, int fd, int peer, std::uint32_t number) {
    call(req, host, node, fd, peer);
    req.number_ = number;
  }
  static bool shape(Request& req, void* arg, const Shape& shape) {
    req.address_ = arg;
    req.head_ = shape.head;
    if (shape.head) {
      req.raw_ = Bytes(arg, kHeadSize);
      std::uint32_t offered = req.raw_.get<std::uint32_t>(kHeadOffered);
      if (offered > kMaxOffered) return false;
      req.record_ = Bytes(arg, std::max<std::size_t>(offered, std::max<std::uint32_t>(shape.frame, kHeadSize)));
    } else {
      req.record_ = Bytes(arg, shape.frame ? shape.frame : request_size(req.number_));
    }
    return true;
  }
  static void io(Io& io, Host* host, const std::string& node, int fd, const Descriptor& desc, void* data, std::size_t n,
                 const std::int64_t* offset) {
    call(io, host, node, fd, desc.peer_fd());
    io.data_ = Bytes(data, n);
    if (offset) io.explicit_offset_ = *offset;
    io.position_ = desc.position.get();
  }
};

bool open_fault_hits(const Route& route) {
  std::lock_guard lock(model_mutex());
  auto& faults = route.state->open_faults;
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->below || it->path != route.path || !hits(it->seen, it->hits, it->when)) continue;
    int error = it->error;
    if (exhausted(it->hits, it->when)) faults.erase(it);
    errno = error;
    return true;
  }
  return false;
}

std::atomic<std::size_t> g_below_faults{0};

bool real_open_fault_hits(const char* path) {
  if (g_below_faults.load(std::memory_order_acquire) == 0 || !g_host_active.load() || !path || path[0] != '/') {
    return false;
  }
  const std::string normalized = normalize(path);
  std::lock_guard lock(model_mutex());
  std::shared_ptr<State>& state = active_state_locked();
  if (!state) return false;
  auto& faults = state->open_faults;
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    const bool under =
        normalized.size() > it->path.size() && normalized.starts_with(it->path) && normalized[it->path.size()] == '/';
    if (!it->below || !under || !hits(it->seen, it->hits, it->when)) continue;
    int error = it->error;
    if (exhausted(it->hits, it->when)) {
      faults.erase(it);
      g_below_faults.fetch_sub(1);
    }
    errno = error;
    return true;
  }
  return false;
}

bool call_fault_hits(EventCall call, int epoll_op) {
  if (!g_host_active.load()) return false;
  std::lock_guard lock(model_mutex());
  std::shared_ptr<State>& state = active_state_locked();
  if (!state) return false;
  auto& faults = state->call_faults;
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->call != call || (it->epoll_op != 0 && it->epoll_op != epoll_op)) continue;
    if (!hits(it->seen, it->hits, it->when)) continue;
    int error = it->error;
    if (exhausted(it->hits, it->when)) faults.erase(it);
    errno = error;
    return true;
  }
  return false;
}

int node_open(const Route& route, int flags) {
  Node node;
  {
    std::lock_guard lock(model_mutex());
    node = *route.node;
  }
  if ((flags & O_CREAT) && (flags & O_EXCL)) return fail_with(EEXIST);
  if ((flags & O_DIRECTORY) && !S_ISDIR(node.file_type)) return fail_with(ENOTDIR);
  if (node.deny_error) return fail_with(node.deny_error);
  // As the node's owner: the owner bits decide (the model is no place for root's override).
  int access = flags & O_ACCMODE;
  bool needs_read = access == O_RDONLY || access == O_RDWR;
  bool needs_write = access == O_WRONLY || access == O_RDWR;
  if ((needs_read && !(node.permissions & S_IRUSR)) || (needs_write && !(node.permissions & S_IWUSR)))
    return fail_with(EACCES);
  if (node.on_open) {
    OpenEvent event{route.path, flags, -1, -1};
    Result r = run_guarded("qvsim: open handler failed", [&] { return (*node.on_open)(event); });
    if (r.failed()) return fail_with(r.error);
  }

  bool cloexec = flags & O_CLOEXEC;
  bool nonblock = flags & O_NONBLOCK;
  int fd = -1;
  std::shared_ptr<OwnedFd> peer;
  switch (node.backing) {
    case Backing::null:
      fd = QVSIM_REAL(open)("/dev/null", O_RDWR | (cloexec ? O_CLOEXEC : 0) | (nonblock ? O_NONBLOCK : 0));
      break;
    case Backing::eventfd: fd = ::eventfd(0, (cloexec ? EFD_CLOEXEC : 0) | (nonblock ? EFD_NONBLOCK : 0)); break;
    case Backing::channel: {
      int pair[2];
      if (QVSIM_REAL(socketpair)(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
      fd = pair[0];
      peer = std::make_shared<OwnedFd>(pair[1]);
      if (!cloexec) ::fcntl(fd, F_SETFD, 0);
      if (nonblock) ::fcntl(fd, F_SETFL, O_NONBLOCK);
      break;
    }
  }
  if (fd < 0) return -1;

  Descriptor desc;
  desc.node = route.node;
  desc.flags = flags;
  desc.peer = peer;
  {
    std::lock_guard lock(model_mutex());
    route.state->fds[fd] = desc;
    if (active_state_locked() == route.state) flag_fd(fd, true);
    model_changed();
  }
  return fd;
}

int node_close(int fd, bool* handled) {
  std::shared_ptr<State> state;
  Descriptor desc;
  *handled = false;
  if (!fd_flagged(fd)) return 0;
  {
    // The mapping goes before the number is released, so a concurrent open that
    // receives the same number never sees it.
    std::lock_guard lock(model_mutex());
    auto& active = active_state_locked();
    if (!active) return 0;
    auto it = active->fds.find(fd);
    if (it == active->fds.end()) return 0;
    state = active;
    desc = std::move(it->second);
    active->fds.erase(it);
    flag_fd(fd, false);
    model_changed();
  }
  *handled = true;
  int result = QVSIM_REAL(close)(fd);
  int saved = errno;
  std::shared_ptr<const CloseHandler> on_close;
  {
    std::lock_guard lock(model_mutex());
    on_close = desc.node->on_close;
  }
  if (on_close) {
    OpenEvent event{desc.node->path, desc.flags, fd, desc.peer_fd()};
    try {
      (*on_close)(event);
    } catch (...) {
      report("qvsim: close handler failed");
    }
  }
  errno = saved;
  return result;
}

namespace {

// Where a request number on a descriptor goes, as of one model generation.
struct RequestRoute {
  std::uint64_t generation = 0;  // 0: empty (generations start at 1)
  int fd = -1;
  std::uint32_t number = 0;
  std::shared_ptr<State> state;
  std::shared_ptr<Node> node;
  int peer = -1;
  std::shared_ptr<const HandlerEntry> entry;
  Host* host = nullptr;
};

// A few routes per thread, by descriptor and request number: a thread that repeats
// its requests finds them here without the model's mutex.
constexpr std::size_t kCachedRoutes = 16;
thread_local std::array<RequestRoute, kCachedRoutes> t_routes;
// Requests a handler makes while it serves one: they route through `own` instead of
// the cache, whose entry the outer request still uses.
thread_local int t_serving = 0;

const RequestRoute* route_of(int fd, std::uint32_t number, RequestRoute& own) {
  if (!fd_flagged(fd)) return nullptr;
  RequestRoute& cached = t_serving > 0 ? own : t_routes[(std::size_t(fd) * 31 + number) % kCachedRoutes];
  if (cached.fd == fd && cached.number == number && cached.generation == model_generation()) return &cached;
  std::lock_guard lock(model_mutex());
  auto& active = active_state_locked();
  if (!active) return nullptr;
  auto it = active->fds.find(fd);
  if (it == active->fds.end()) return nullptr;
  const std::shared_ptr<Node>& node = it->second.node;
  auto handler = node->handlers.find(number);
  cached.generation = model_generation();
  cached.fd = fd;
  cached.number = number;
  cached.state = active;
  cached.node = node;
  cached.peer = it->second.peer_fd();
  cached.entry = handler != node->handlers.end() ? handler->second : node->fallback;
  cached.host = active->owner;
  return &cached;
}

}  // namespace

namespace {

// What the request's own record makes of it before any handler: no address for a
// record, or a record of the wrong shape.
std::optional<Result> shape_refusal(const HandlerEntry* entry, Request& req, void* arg, std::uint32_t number) {
  if (!entry) return std::nullopt;
  // A request without a record (size 0, no head) may pass no address at all.
  bool needs_record = entry->shape.head || entry->shape.frame != 0 || request_size(number) != 0;
  if (!arg && needs_record) return Result::fail(EFAULT);
  if (!Dispatch::shape(req, arg, entry->shape)) return Result::fail(EINVAL);
  return std::nullopt;
}

// What the faults matching a request change of its answer.
struct FaultEffects {
  std::optional<std::uint32_t> returned_override;
  std::optional<std::uint32_t> short_reply;
  bool clear_valid = false;
  std::int64_t delay_us = 0;
};

// Counts the request against the faults of its node and number and drops those it
// exhausts; the first error or driver code becomes the early answer unless one is set.
FaultEffects match_faults(State& state, const std::string& path, std::uint32_t number, Request& req,
                          std::optional<Result>& early) {
  FaultEffects effects;
  std::lock_guard lock(model_mutex());
  auto& faults = state.faults;
  for (auto it = faults.begin(); it != faults.end();) {
    const Fault& f = it->fault;
    bool matches = it->node == path && it->number == number &&
                   (!f.only_handle() || (req.has_head() && req.handle() == *f.only_handle())) &&
                   (!f.only_word() || (req.record().fits(f.only_word()->offset, sizeof(std::uint32_t)) &&
                                       req.get<std::uint32_t>(f.only_word()->offset) == f.only_word()->value));
    if (!matches || !hits(it->seen, it->hits, f.when())) {
      ++it;
      continue;
    }
    switch (f.kind()) {
      case Fault::Kind::error:
        if (!early) early = Result::fail(int(f.value()));
        break;
      case Fault::Kind::driver_code:
        if (!early) early = Result::code(int(f.value()));
        break;
      case Fault::Kind::returned_length: effects.returned_override = std::uint32_t(f.value()); break;
      case Fault::Kind::valid_cleared: effects.clear_valid = true; break;
      case Fault::Kind::short_reply: effects.short_reply = std::uint32_t(f.value()); break;
      case Fault::Kind::delay: effects.delay_us += f.value(); break;
    }
    it = exhausted(it->hits, f.when()) ? faults.erase(it) : it + 1;
  }
  state.fault_count.store(faults.size());
  return effects;
}

// The answer: the early one, "inappropriate ioctl" for a number the node does not
// know (as a driver answers), or the handler's, which the faults then shape.
Result apply(const HandlerEntry* entry, Request& req, const std::optional<Result>& early, const FaultEffects& effects,
             const std::vector<std::uint8_t>& as_sent) {
  if (early) return *early;
  if (!entry) return Result::fail(ENOTTY);
  ++t_serving;
  const Result result = run_guarded("qvsim: request handler failed", [&] { return entry->fn(req); });
  --t_serving;
  if (result.failed()) return result;
  const std::optional<std::uint32_t>& short_reply = effects.short_reply;
  if (short_reply && *short_reply < as_sent.size()) {
    req.record().put_bytes(*short_reply, as_sent.data() + *short_reply, as_sent.size() - *short_reply);
  }
  if (short_reply) req.set_returned(*short_reply);
  if (effects.returned_override) req.set_returned(*effects.returned_override);
  if (effects.clear_valid) req.put<std::uint32_t>(kAttrValid, 0);
  return result;
}

// Adds the request, its record as sent and its answer to the host's log.
void log_request(State& state, const std::string& path, std::uint32_t number, Request& req, const Result& result,
                 std::vector<std::uint8_t> as_sent) {
  LogEntry log;
  log.node = path;
  log.number = number;
  log.has_head = req.has_head();
  log.version = req.version();
  log.offered = req.offered();
  log.handle = req.handle();
  log.returned = req.returned();
  log.result = result.failed() ? -1 : int(result.value);
  log.error = result.failed() ? result.error : 0;
  as_sent.resize(std::min(as_sent.size(), kLoggedRecordBytes));
  log.sent = std::move(as_sent);
  std::lock_guard lock(model_mutex());
  state.log.push_back(std::move(log));
}

}  // namespace

int node_ioctl(int fd, unsigned long number_arg, void* arg, bool* handled) {
  std::uint32_t number = std::uint32_t(number_arg);
  RequestRoute own;
  const RequestRoute* route = route_of(fd, number, own);
  *handled = route != nullptr;
  if (!*handled) return 0;
  // References into the route: copies of its shared pointers would make every
  // request write the same reference counts from every thread.
  const std::shared_ptr<State>& state = route->state;
  const std::shared_ptr<Node>& node = route->node;
  const HandlerEntry* entry = route->entry.get();

  demo_tick();
  Request req;
  Dispatch::request(req, route->host, node->path, fd, route->peer, number);
  std::optional<Result> early = shape_refusal(entry, req, arg, number);
  FaultEffects effects;
  if (!early && state->fault_count.load() != 0) effects = match_faults(*state, node->path, number, req, early);
  // Outside the model's lock, so that a slow request holds up no other.
  if (effects.delay_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(effects.delay_us));

  // The record as sent: the log keeps its first bytes, a short reply puts its tail back.
  // Only as far as the request number's size: a head may offer more than the record has.
  const std::size_t sized =
      std::min<std::size_t>(req.record().size(), std::max<std::size_t>(request_size(number), kHeadSize));
  std::vector<std::uint8_t> as_sent(effects.short_reply ? sized : std::min(sized, kLoggedRecordBytes));
  req.record().get_bytes(0, as_sent.data(), as_sent.size());

  const Result result = apply(entry, req, early, effects, as_sent);
  if (state->logging.load(std::memory_order_relaxed))
    log_request(*state, node->path, number, req, result, std::move(as_sent));
  if (result.failed()) return fail_with(result.error);
  return int(result.value);
}

namespace {

long node_io(int fd, void* buf, std::size_t n, const std::int64_t* offset, bool* handled, bool writing) {
  std::shared_ptr<State> state;
  Descriptor desc;
  *handled = lookup(fd, &state, &desc);
  if (!*handled) return 0;
  demo_tick();
  std::shared_ptr<const IoHandler> handler;
  std::shared_ptr<const std::string> contents;
  Host* host;
  {
    std::lock_guard lock(model_mutex());
    handler = writing ? desc.node->on_write : desc.node->on_read;
    contents = writing ? nullptr : desc.node->contents;
    host = state->owner;
  }
  if (handler) {
    Io io;
    Dispatch::io(io, host, desc.node->path, fd, desc, buf, n, offset);
    Result r = run_guarded("qvsim: read or write handler failed", [&] { return (*handler)(io); });
    if (r.failed()) return fail_with(r.error);
    return long(std::min<std::int64_t>(r.value, std::int64_t(n)));
  }
  if (contents) {
    std::int64_t pos = offset ? *offset : desc.position->load();
    if (pos < 0) return fail_with(EINVAL);
    std::size_t from = std::min<std::size_t>(std::size_t(pos), contents->size());
    std::size_t count = std::min(n, contents->size() - from);
    if (count) std::memcpy(buf, contents->data() + from, count);
    if (!offset) *desc.position += std::int64_t(count);
    return long(count);
  }
  if (writing) {
    return offset ? QVSIM_REAL(pwrite)(fd, buf, n, *offset) : QVSIM_REAL(write)(fd, buf, n);
  }
  return offset ? QVSIM_REAL(pread)(fd, buf, n, *offset) : QVSIM_REAL(read)(fd, buf, n);
}

}  // namespace

long node_read(int fd, void* buf, std::size_t n, const std::int64_t* offset, bool* handled) {
  return node_io(fd, buf, n, offset, handled, false);
}

long node_write(int fd, const void* buf, std::size_t n, const std::int64_t* offset, bool* handled) {
  return node_io(fd, const_cast<void*>(buf), n, offset, handled, true);
}

void fill_node_stat(const State& state, const Node& node, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_dev = makedev(0, 5);
  st->st_ino = node.ino;
  st->st_mode = node.file_type | node.permissions;
  st->st_nlink = 1;
  st->st_uid = geteuid();
  st->st_gid = getegid();
  st->st_rdev = node.rdev;
  st->st_blksize = 4096;
  st->st_atim = st->st_mtim = st->st_ctim = state.created;
}

bool fd_node_stat(int fd, struct stat* st) {
  std::shared_ptr<State> state;
  Descriptor desc;
  if (!lookup(fd, &state, &desc)) return false;
  std::lock_guard lock(model_mutex());
  fill_node_stat(*state, *desc.node, st);
  return true;
}

void forget_stale(int fd) {
  file_untrack(fd);
  if (!fd_flagged(fd)) return;
  std::lock_guard lock(model_mutex());
  auto& active = active_state_locked();
  if (active && active->fds.erase(fd)) {
    flag_fd(fd, false);
    model_changed();
  }
}

void node_dup(int old_fd, int new_fd) {
  forget_stale(new_fd);
  std::shared_ptr<State> state;
  Descriptor desc;
  if (!lookup(old_fd, &state, &desc)) return;
  std::lock_guard lock(model_mutex());
  if (active_state_locked() != state) return;
  state->fds[new_fd] = desc;
  flag_fd(new_fd, true);
  model_changed();
}

// ---- Listings ---------------------------------------------------------------------------

namespace {

// A stream's entries are shared with every other stream of the same directory, so each
// stream hands out its own copy of the current one, as readdir's per-stream buffer does:
// a caller that writes into it changes no other listing.
struct Listing {
  std::shared_ptr<const ListingEntries> entries;
  std::size_t pos = 0;
  struct dirent current {};
  struct dirent64 current64 {};
};

std::map<DIR*, Listing>& listings() {
  static auto* m = new std::map<DIR*, Listing>;
  return *m;
}

// Listings open now: readdir of any other directory skips the mutex while there are none.
constinit std::atomic<int> g_listings{0};

unsigned char dirent_type(mode_t file_type) {
  switch (file_type) {
    case S_IFCHR: return DT_CHR;
    case S_IFBLK: return DT_BLK;
    case S_IFIFO: return DT_FIFO;
    case S_IFSOCK: return DT_SOCK;
    case S_IFDIR: return DT_DIR;
    case S_IFLNK: return DT_LNK;
    default: return DT_REG;
  }
}

template <class Entry>
Entry make_entry(const std::string& name, ino_t ino, unsigned char type, long index) {
  Entry e;
  std::memset(&e, 0, sizeof e);
  e.d_ino = ino;
  e.d_off = index + 1;
  e.d_reclen = sizeof e;
  e.d_type = type;
  std::size_t n = std::min(name.size(), sizeof e.d_name - 1);
  std::memcpy(e.d_name, name.data(), n);
  return e;
}

// Real entries of an open real directory, ordered: ".", "..", the names the model
// created in creation order, then any others (made by the program) by name.
ListingEntries build(DIR* dir, const Route& route) {
  struct RealEntry {
    ino_t ino;
    unsigned char type;
  };
  std::map<std::string, RealEntry> found;
  while (struct dirent* e = QVSIM_REAL(readdir)(dir)) found[e->d_name] = {e->d_ino, e->d_type};
  QVSIM_REAL(rewinddir)(dir);

  std::vector<std::string> names;
  std::set<std::string> taken;
  auto take = [&](const std::string& name) {
    if (found.count(name) && taken.insert(name).second) names.push_back(name);
  };
  take(".");
  take("..");
  std::map<std::string, unsigned char> node_types;
  {
    std::lock_guard lock(model_mutex());
    auto order = route.state->order.find(route.path);
    if (order != route.state->order.end())
      for (const std::string& name : order->second.names) take(name);
    std::string prefix = route.path == "/" ? "/" : route.path + "/";
    for (const auto& [name, real] : found) {
      auto node = route.state->nodes.find(prefix + name);
      if (node != route.state->nodes.end()) node_types[name] = dirent_type(node->second->file_type);
    }
  }
  for (const auto& [name, real] : found) take(name);
  ListingOrder order;
  std::uint32_t seed;
  {
    std::lock_guard lock(model_mutex());
    order = route.state->listing_order;
    seed = route.state->listing_seed;
  }
  auto first = std::find_if(names.begin(), names.end(), [](const std::string& n) { return n != "." && n != ".."; });
  if (order == ListingOrder::reversed) std::reverse(first, names.end());
  if (order == ListingOrder::shuffled) {
    // Seeded by the directory too, so that sibling directories differ.
    std::mt19937 engine(seed ^ static_cast<std::uint32_t>(std::hash<std::string>{}(route.path)));
    std::shuffle(first, names.end(), engine);
  }

  ListingEntries listing;
  long index = 0;
  for (const std::string& name : names) {
    const RealEntry& real = found[name];
    auto type = node_types.count(name) ? node_types[name] : real.type;
    ino_t ino = real.ino;
    listing.entries.push_back(make_entry<struct dirent>(name, ino, type, index));
    listing.entries64.push_back(make_entry<struct dirent64>(name, ino, type, index));
    ++index;
  }
  return listing;
}

// The kept entries of a directory, or null; call with model_mutex() held.
std::shared_ptr<const ListingEntries> kept_listing(const Route& route) {
  auto kept = route.state->listings.find(route.path);
  return kept == route.state->listings.end() ? nullptr : kept->second;
}

// The entries of a directory: the kept ones, else read from `dir` (opened here when
// null) and kept unless the directory changed meanwhile. Null when it cannot be read.
std::shared_ptr<const ListingEntries> entries_of(DIR* dir, const Route& route) {
  std::uint64_t generation;
  {
    std::lock_guard lock(model_mutex());
    if (auto kept = kept_listing(route)) return kept;
    generation = route.state->listings_generation;
  }
  DIR* own = dir ? nullptr : QVSIM_REAL(opendir)(route.host_path.c_str());
  if (!dir && !own) return nullptr;
  auto built = std::make_shared<const ListingEntries>(build(dir ? dir : own, route));
  if (own) QVSIM_REAL(closedir)(own);
  std::lock_guard lock(model_mutex());
  if (route.state->listings_generation == generation) route.state->listings.emplace(route.path, built);
  return built;
}

}  // namespace

void forget_listing(State& state, const std::string& dir) {
  state.listings.erase(dir);
  // Nor may a listing being read now be kept.
  ++state.listings_generation;
}

void forget_listing_of(const Route& route) {
  if (route.kind != Route::file) return;
  std::size_t slash = route.path.rfind('/');
  std::lock_guard lock(model_mutex());
  forget_listing(*route.state, slash == 0 ? "/" : route.path.substr(0, slash));
}

void listing_attach(DIR* dir, const Route& route) {
  Listing listing{entries_of(dir, route)};
  if (!listing.entries) return;
  std::lock_guard lock(model_mutex());
  if (listings().insert_or_assign(dir, std::move(listing)).second) g_listings.fetch_add(1);
}

namespace {
// The entry handed out is one of the kept entries, which outlive the listing while
// its DIR holds them; a program must not write into it.
template <class Entry>
bool next_entry(DIR* dir, Entry** entry, const std::vector<Entry> ListingEntries::*entries, Entry Listing::*current) {
  if (g_listings.load() == 0) return false;
  std::lock_guard lock(model_mutex());
  auto it = listings().find(dir);
  if (it == listings().end()) return false;
  Listing& l = it->second;
  const std::vector<Entry>& list = (*l.entries).*entries;
  if (l.pos < list.size()) {
    l.*current = list[l.pos++];
    *entry = &(l.*current);
  } else {
    *entry = nullptr;
  }
  return true;
}
}  // namespace

bool listing_next(DIR* dir, struct dirent** entry) {
  return next_entry(dir, entry, &ListingEntries::entries, &Listing::current);
}
bool listing_next64(DIR* dir, struct dirent64** entry) {
  return next_entry(dir, entry, &ListingEntries::entries64, &Listing::current64);
}

void listing_rewind(DIR* dir) {
  if (g_listings.load() == 0) return;
  std::lock_guard lock(model_mutex());
  auto it = listings().find(dir);
  if (it != listings().end()) it->second.pos = 0;
}

void listing_detach(DIR* dir) {
  if (g_listings.load() == 0) return;
  std::lock_guard lock(model_mutex());
  if (listings().erase(dir)) g_listings.fetch_sub(1);
}

bool listing_read(const Route& route, std::vector<struct dirent>* entries) {
  std::shared_ptr<const ListingEntries> kept = entries_of(nullptr, route);
  if (!kept) return false;
  *entries = kept->entries;
  return true;
}

}  // namespace qvsim
