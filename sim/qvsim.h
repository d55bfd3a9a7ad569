// The simulated host: a model of everything outside the process that qvdev talks to.
//
// libqvsim.so interposes the libc calls that reach the host (open, ioctl, read, stat,
// opendir, fopen, realpath, ...). While a Host is active, the host's paths resolve in
// it: files and directories live below the host's own temporary root, device nodes are
// modelled objects whose descriptors are real descriptors mapped to the node, and every
// ioctl on such a descriptor is served by the handler that the model registered for its
// request number. Paths the host does not own, and every call while no host is active,
// reach the real system unchanged.
//
//   qvsim::Host host;
//   host.file("/proc/driver/quorvalen/pxus/0000:01:00.0/exclusive_mode", "0\n");
//   host.node("/dev/quorvalen_dev0").mode(0660).rdev(makedev(240, 0));
//   host.on_request("/dev/quorvalen_ctl", 0x41285A01, [](qvsim::Request& req) {
//     req.put<uint16_t>(16, 3);
//     req.set_returned(req.offered());
//     return qvsim::Result::ok();
//   });
//
// Paths the host owns (a path below one of these, component-wise):
//   "/proc/driver/quorvalen", "/proc/self/cgroup", "/sys/bus/pci", "/sys/class/qv_rpmsg",
//   "/usr/share/hwdata/pci.ids", "/etc/quorvalen", "/.dockerenv"
//                               files below the root (a host is no container until
//                               it makes "/.dockerenv")
//   "/sys/devices/<name>"       files below the root, for names the host has created
//                               (the PCI tree); other /sys/devices paths are real
//   "/dev" itself, and "/dev/<name>" for names beginning with "quorvalen", "qvmon" or
//   "rpmsg"                     modelled nodes and their directories; a missing one is ENOENT
//   "/dev/<other>"              modelled when the host has a node or directory there,
//                               real otherwise (/dev/null stays the real one)
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

namespace qvsim {

class Host;
struct State;
struct Node;

// ---- Request numbers --------------------------------------------------------------

enum class Dir : std::uint32_t { none = 0, write = 1, read = 2, both = 3 };

constexpr std::uint32_t request_number(Dir dir, std::uint32_t size, std::uint8_t type, std::uint8_t nr) {
  return std::uint32_t(dir) << 30 | (size & 0x3FFF) << 16 | std::uint32_t(type) << 8 | nr;
}
constexpr std::uint8_t request_type(std::uint32_t number) { return std::uint8_t(number >> 8); }
constexpr std::uint8_t request_nr(std::uint32_t number) { return std::uint8_t(number); }
constexpr std::uint32_t request_size(std::uint32_t number) { return (number >> 16) & 0x3FFF; }

static_assert(request_number(Dir::write, 32, 'Z', 21) == 0x40205A15);
static_assert(request_number(Dir::write, 296, 'Z', 1) == 0x41285A01);

// Offsets of the driver request head and of the generic attribute frame.
inline constexpr std::size_t kHeadVersion = 0;   // u16
inline constexpr std::size_t kHeadOffered = 4;   // u32 length offered
inline constexpr std::size_t kHeadReturned = 8;  // u32 length returned
inline constexpr std::size_t kHeadHandle = 12;   // u16 driver handle
inline constexpr std::size_t kHeadSize = 16;
inline constexpr std::size_t kAttrId = 16;       // u32 attribute id
inline constexpr std::size_t kAttrValid = 20;    // u32 valid flag
inline constexpr std::size_t kAttrPayload = 24;  // u64 payload address
inline constexpr std::size_t kAttrFrameSize = 32;

// ---- Results ----------------------------------------------------------------------

// What an ioctl, read or write of the model returns: a value (ioctl result, byte
// count) or -1 with an errno.
struct Result {
  std::int64_t value = 0;
  int error = 0;  // non-zero: the call returns -1 with this errno

  static Result ok(std::int64_t value = 0) { return {value, 0}; }
  static Result fail(int error) { return {-1, error}; }
  // A positive result code of the driver, returned by ioctl as is.
  static Result code(int code) { return {code, 0}; }
  bool failed() const { return error != 0; }
};

// ---- Bounded memory views ---------------------------------------------------------

// A window on caller memory that every access stays within: a read beyond it gives
// zero (or false), a write beyond it writes nothing and gives false. Handlers reach the
// caller's record and payloads only through these, so a model cannot overrun a buffer
// that the library offered.
class Bytes {
 public:
  Bytes() = default;
  Bytes(void* data, std::size_t size) : data_(static_cast<std::byte*>(data)), size_(data ? size : 0) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool fits(std::size_t offset, std::size_t n) const { return offset <= size_ && n <= size_ - offset; }

  template <class T>
  T get(std::size_t offset) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    if (fits(offset, sizeof(T))) std::memcpy(&value, data_ + offset, sizeof(T));
    return value;
  }
  template <class T>
  bool put(std::size_t offset, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return put_bytes(offset, &value, sizeof(T));
  }
  // All or nothing.
  bool put_bytes(std::size_t offset, const void* src, std::size_t n);
  bool get_bytes(std::size_t offset, void* dst, std::size_t n) const;
  bool zero(std::size_t offset, std::size_t n);
  // Writes text into the field [offset, offset + field), cut to field - 1 bytes and
  // NUL-terminated; false (nothing written) when the field is not inside the view.
  bool put_text(std::size_t offset, std::size_t field, std::string_view text);
  // The text in [offset, offset + field) up to its NUL, bounded by the view.
  std::string text(std::size_t offset, std::size_t field) const;
  // The part [offset, offset + n) clipped to the view.
  Bytes sub(std::size_t offset, std::size_t n) const;
  // Raw access for handlers that copy whole areas; stay within size().
  std::byte* data() const { return data_; }

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

// ---- Requests ---------------------------------------------------------------------

// How a handler reads the record of its request.
struct Shape {
  bool head = true;
  // Head requests: bytes always accessible whatever length is offered (the head, or a
  // frame the driver always reads, such as the 32-byte attribute frame); the record
  // view spans max(length offered, frame). Headless requests: the record size; 0 means
  // the size field of the request number.
  std::uint32_t frame = kHeadSize;

  static Shape with_head(std::uint32_t frame = kHeadSize) { return {true, frame}; }
  static Shape attribute_frame() { return {true, kAttrFrameSize}; }
  static Shape headless(std::uint32_t size = 0) { return {false, size}; }
};

// What every call on a modelled descriptor tells its handler.
class Call {
 public:
  const std::string& node() const { return *node_; }  // modelled path of the node
  int fd() const { return fd_; }
  int peer() const { return peer_; }  // sim-side end of a channel descriptor, else -1
  Host& host() const { return *host_; }

 private:
  friend struct Dispatch;
  Host* host_ = nullptr;
  const std::string* node_ = &kNoNode;  // the node's own path, which outlives the call
  int fd_ = -1;
  static inline const std::string kNoNode;
  int peer_ = -1;
};

// One ioctl as a handler sees it.
class Request : public Call {
 public:
  std::uint32_t number() const { return number_; }
  std::uint8_t type() const { return request_type(number_); }
  std::uint8_t nr() const { return request_nr(number_); }

  bool has_head() const { return head_; }
  std::uint16_t version() const { return head_ ? raw_.get<std::uint16_t>(kHeadVersion) : 0; }
  std::uint32_t offered() const { return head_ ? raw_.get<std::uint32_t>(kHeadOffered) : 0; }
  std::uint16_t handle() const { return head_ ? raw_.get<std::uint16_t>(kHeadHandle) : 0; }
  std::uint32_t returned() const { return head_ ? raw_.get<std::uint32_t>(kHeadReturned) : 0; }
  void set_returned(std::uint32_t length) {
    if (head_) raw_.put<std::uint32_t>(kHeadReturned, length);
  }

  // The caller's record: for head requests [0, max(offered, frame)), else the shape's size.
  Bytes& record() { return record_; }
  const Bytes& record() const { return record_; }
  template <class T>
  T get(std::size_t offset) const {
    return record_.get<T>(offset);
  }
  template <class T>
  bool put(std::size_t offset, const T& value) {
    return record_.put(offset, value);
  }

  // The caller's buffer whose address the record holds as a u64 at address_offset,
  // with the capacity the protocol gives it. Empty when the address is 0 or lies
  // outside the record view.
  Bytes payload(std::size_t address_offset, std::size_t capacity) const;
  // For records whose size follows from their content (the monitor record): the bytes
  // [offset, offset + size) of the caller's record, which the model has derived.
  Bytes extension(std::size_t offset, std::size_t size) const;

  // Generic attribute frame.
  std::uint32_t attribute() const { return get<std::uint32_t>(kAttrId); }
  void set_valid(bool served = true) { put<std::uint32_t>(kAttrValid, served ? 1u : 0u); }
  Bytes attribute_payload(std::size_t capacity) const { return payload(kAttrPayload, capacity); }

 private:
  friend struct Dispatch;
  std::uint32_t number_ = 0;
  bool head_ = false;
  void* address_ = nullptr;
  Bytes raw_;  // the head (16 bytes) for head requests
  Bytes record_;
};

// Serves one request. It runs outside the model's lock (it may call the Host API, and a
// slow one holds up no other request) in the thread that called ioctl.
//
// Before a handler runs: a null record address gives -1/EFAULT (unless the request
// carries no record), a head whose length offered exceeds 1 MiB + 4096 gives -1/EINVAL.
// A request number without a handler (and no on_any_request) gives -1/ENOTTY, as a
// driver answers a request it does not know. A handler that throws gives -1/EIO.
using Handler = std::function<Result(Request&)>;

// One read or write on a modelled descriptor.
class Io : public Call {
 public:
  // Read: the caller's buffer to fill; write: the caller's data.
  Bytes& data() { return data_; }
  // pread/pwrite offset; for read/write the descriptor's own offset, which the
  // handler advances with advance() when it models a position.
  std::optional<std::int64_t> offset() const { return explicit_offset_; }
  std::int64_t position() const { return position_ ? position_->load() : 0; }
  void advance(std::int64_t n) {
    if (position_) *position_ += n;
  }

 private:
  friend struct Dispatch;
  Bytes data_;
  std::optional<std::int64_t> explicit_offset_;
  std::atomic<std::int64_t>* position_ = nullptr;
};

using IoHandler = std::function<Result(Io&)>;

// An open of a node: the handler may refuse it (Result::fail) before the descriptor exists.
struct OpenEvent {
  std::string node;
  int flags = 0;
  int fd = -1;  // valid in on_close (and in on_open after success)
  int peer = -1;
};
using OpenHandler = std::function<Result(const OpenEvent&)>;
using CloseHandler = std::function<void(const OpenEvent&)>;

// What backs the real descriptor of a node.
enum class Backing {
  null,     // a fresh descriptor of /dev/null: reads end at once, writes vanish, no poll
  eventfd,  // an eventfd: pollable; the model signals it with Host::signal
  channel,  // one end of an AF_UNIX seqpacket pair; the model holds the other (peer):
            // reads and writes without a handler go to the socket, so they block,
            // cancel and poll as a real character device does
};

// ---- Faults -----------------------------------------------------------------------

// Which of the matching calls from now on a fault hits.
struct Occurrence {
  std::uint32_t skip = 0;   // matching calls let through first
  std::uint32_t count = 1;  // calls hit after that; 0 = every one

  static Occurrence next() { return {0, 1}; }
  static Occurrence nth(std::uint32_t n) { return {n ? n - 1 : 0, 1}; }  // 1-based
  static Occurrence times(std::uint32_t n) { return {0, n}; }
  static Occurrence always() { return {0, 0}; }
};

class Fault {
 public:
  enum class Kind { error, driver_code, returned_length, valid_cleared, short_reply, delay };

  // ioctl returns -1 with this errno; the handler does not run.
  static Fault error(int err) { return Fault(Kind::error, err); }
  // ioctl returns this positive driver code; the handler does not run.
  static Fault driver_code(int code) { return Fault(Kind::driver_code, code); }
  // The handler runs, then the head's length returned is set to this value.
  static Fault returned_length(std::uint32_t length) { return Fault(Kind::returned_length, std::int64_t(length)); }
  // The handler runs (and may fill the payload), then the attribute frame's valid flag is 0.
  static Fault valid_cleared() { return Fault(Kind::valid_cleared, 0); }
  // The handler runs, then every record byte from `length` on is put back as the
  // library sent it and the length returned is `length`: an older driver's shorter
  // reply. Payloads that the record points to keep what the handler wrote.
  static Fault short_reply(std::uint32_t length) { return Fault(Kind::short_reply, std::int64_t(length)); }
  // The request is served as usual, this many microseconds late: a slow driver.
  static Fault delay(std::uint32_t microseconds) { return Fault(Kind::delay, std::int64_t(microseconds)); }

  Fault& at(Occurrence when) {
    when_ = when;
    return *this;
  }
  Fault& next() { return at(Occurrence::next()); }
  Fault& nth(std::uint32_t n) { return at(Occurrence::nth(n)); }
  Fault& times(std::uint32_t n) { return at(Occurrence::times(n)); }
  Fault& always() { return at(Occurrence::always()); }
  // Only requests whose head carries this driver handle match.
  Fault& handle(std::uint16_t h) {
    handle_ = h;
    return *this;
  }
  // Only requests whose record carries this u32 at this offset, as sent, match (a
  // kind, selector or cause of the request).
  Fault& where(std::size_t offset, std::uint32_t value) {
    word_ = Word{offset, value};
    return *this;
  }

  struct Word {
    std::size_t offset;
    std::uint32_t value;
  };

  Kind kind() const { return kind_; }
  std::int64_t value() const { return value_; }
  Occurrence when() const { return when_; }
  std::optional<std::uint16_t> only_handle() const { return handle_; }
  std::optional<Word> only_word() const { return word_; }

 private:
  Fault(Kind kind, std::int64_t value) : kind_(kind), value_(value) {}
  Kind kind_;
  std::int64_t value_;
  Occurrence when_ = Occurrence::next();
  std::optional<std::uint16_t> handle_;
  std::optional<Word> word_;
};

// The event descriptor calls that the sim can fail once, or at chosen occurrences.
enum class EventCall { eventfd, epoll_create1, epoll_ctl, epoll_wait };

// ---- Files of the host -------------------------------------------------------------

// The calls on the host's files (paths below the root, and descriptors opened on them)
// that the file-operation log records and that file faults hit. `any` matches each.
enum class FileCall { any, open, write, fsync, fdatasync, close, rename, unlink, fchown, fchmod };

// One call on a host file, as it returned.
struct FileOp {
  FileCall call = FileCall::any;
  std::string path;    // modelled path (of the descriptor for write, fsync, close, fchown, fchmod)
  std::string target;  // rename: the modelled path renamed to
  long result = 0;
  int error = 0;  // errno when the call failed, else 0
};

class FileCallFault {
 public:
  enum class Kind { error, short_write, exit };

  // The call returns -1 with this errno and does nothing (a close still releases
  // the descriptor, as the kernel does).
  static FileCallFault error(int err) { return FileCallFault(Kind::error, err); }
  // A write writes at most this many bytes and returns their count; other calls as
  // if no fault were set.
  static FileCallFault short_write(std::size_t bytes) { return FileCallFault(Kind::short_write, std::int64_t(bytes)); }
  // The process ends with _exit(status) before the call: a crash at that step.
  static FileCallFault exit(int status = 0) { return FileCallFault(Kind::exit, status); }

  FileCallFault& at(Occurrence when) {
    when_ = when;
    return *this;
  }
  FileCallFault& nth(std::uint32_t n) { return at(Occurrence::nth(n)); }
  FileCallFault& always() { return at(Occurrence::always()); }
  // Only calls on this modelled path match.
  FileCallFault& path(std::string modelled) {
    path_ = std::move(modelled);
    return *this;
  }

  Kind kind() const { return kind_; }
  std::int64_t value() const { return value_; }
  Occurrence when() const { return when_; }
  const std::optional<std::string>& only_path() const { return path_; }

 private:
  FileCallFault(Kind kind, std::int64_t value) : kind_(kind), value_(value) {}
  Kind kind_;
  std::int64_t value_;
  Occurrence when_ = Occurrence::next();
  std::optional<std::string> path_;
};

// ---- Listings ---------------------------------------------------------------------

enum class ListingOrder { created, reversed, shuffled };

// ---- Request log ------------------------------------------------------------------

struct LogEntry {
  std::string node;
  std::uint32_t number = 0;
  bool has_head = false;
  std::uint16_t version = 0;  // head fields, 0 when the request has no head
  std::uint32_t offered = 0;
  std::uint16_t handle = 0;
  std::uint32_t returned = 0;  // length returned after the handler and faults
  int result = 0;              // what ioctl returned
  int error = 0;               // errno when result is -1, else 0
  // The first bytes of the record as the library sent it (at most kLoggedRecordBytes).
  std::vector<std::uint8_t> sent;

  // A value of the record as sent; 0 beyond the bytes kept.
  template <class T>
  T sent_at(std::size_t offset) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    if (offset <= sent.size() && sizeof(T) <= sent.size() - offset)
      std::memcpy(&value, sent.data() + offset, sizeof(T));
    return value;
  }
};
inline constexpr std::size_t kLoggedRecordBytes = 256;

// ---- Descriptors ------------------------------------------------------------------

struct OpenDescriptor {
  int fd = -1;
  std::string node;
  int flags = 0;
  int peer = -1;
};

// ---- Monitor node -----------------------------------------------------------------

inline constexpr const char* kMonitorNode = "/dev/qvmon_dev";
inline constexpr std::uint32_t kQvmonRegisterDevice = 0x40046300;
inline constexpr std::uint32_t kQvmonReleaseDevice = 0x80046301;
inline constexpr std::uint32_t kQvmonExecCommand = 0x40046302;

struct MonitorCommand {
  std::int64_t pid = 0;
  std::string text;
  std::uint32_t request = 0;
};

// The card monitor service behind "/dev/qvmon_dev". Replies are chosen by the command
// text: an exact text first, then the longest matching prefix.
class Monitor {
 public:
  Monitor& reply(std::string command, std::string text);
  Monitor& reply_prefix(std::string prefix, std::string text);
  // Commands with this prefix get "error: -1" written into their command field.
  Monitor& mark_error(std::string prefix);
  // Commands with this prefix are answered with this result (an errno or a driver code).
  Monitor& fail(std::string prefix, Result result);
  // Forgets replies, error marks and failures.
  Monitor& reset();

  std::vector<MonitorCommand> commands() const;
  void clear_commands();

 private:
  friend class Host;
  explicit Monitor(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// ---- Nodes ------------------------------------------------------------------------

// A modelled device node; a handle into the host's model, valid while the host lives.
class NodeRef {
 public:
  NodeRef& mode(mode_t permissions);  // stat mode bits; open checks the owner bits
  NodeRef& rdev(dev_t device);
  NodeRef& kind(mode_t file_type);  // S_IFCHR by default
  NodeRef& deny_open(int error = EACCES);
  NodeRef& allow_open();
  NodeRef& backing(Backing backing);
  NodeRef& on_request(std::uint32_t number, Handler handler, Shape shape = Shape::with_head());
  // For request numbers without a handler of their own.
  NodeRef& on_any_request(Handler handler, Shape shape = Shape::with_head());
  NodeRef& on_read(IoHandler handler);
  NodeRef& on_write(IoHandler handler);
  // Every open descriptor reads these bytes from its own position, then end of file.
  NodeRef& reads(std::string contents);
  NodeRef& on_open(OpenHandler handler);
  NodeRef& on_close(CloseHandler handler);

  const std::string& path() const;

 private:
  friend class Host;
  NodeRef(std::shared_ptr<State> state, std::shared_ptr<Node> node)
      : state_(std::move(state)), node_(std::move(node)) {}
  std::shared_ptr<State> state_;
  std::shared_ptr<Node> node_;
};

// ---- Layers -----------------------------------------------------------------------

// A part of the model built on the Host API (cards, PCI tree, rpmsg services). The host
// owns one of each type, made on first use by Host::layer<L>(), and destroys them in
// reverse order of creation after it stopped serving calls.
class Layer {
 public:
  virtual ~Layer() = default;
};

class Card;       // sim/card_model.h
class CardModel;  // sim/card_model.h

// ---- The host ---------------------------------------------------------------------

class Host {
 public:
  // Builds an empty host (a root with "/dev" and a non-container "/proc/self/cgroup")
  // and makes it the active one. Only one host is active at a time: constructing a
  // second one while one lives throws std::logic_error.
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The active host, or null.
  static Host* active();

  // Files and directories (below the root). Parents are created as needed; a path the
  // host does not own throws std::invalid_argument.
  Host& file(const std::string& path, std::string_view contents, mode_t mode = 0644);
  Host& dir(const std::string& path);
  // A symbolic link; an absolute target that the host owns is stored relative, as
  // sysfs stores its links, so that it resolves inside the host.
  Host& symlink(const std::string& path, const std::string& target);
  Host& remove(const std::string& path);  // file, link, node or directory tree
  bool exists(const std::string& path) const;
  std::optional<std::string> read_file(const std::string& path) const;
  // Where a path of the host lives in the real file system.
  std::string host_path(const std::string& path) const;
  const std::string& root() const;

  // Device nodes: creates the node (and its directories) or returns the existing one.
  NodeRef node(const std::string& path);
  bool has_node(const std::string& path) const;
  Host& on_request(const std::string& node_path, std::uint32_t number, Handler handler,
                   Shape shape = Shape::with_head());

  // Faults.
  Host& fault(const std::string& node_path, std::uint32_t number, Fault fault);
  Host& fault_open(const std::string& path, int error, Occurrence when = Occurrence::next());
  // Opens (open, fopen) of any path below a directory fail, the real paths of one the
  // host does not own included (a temporary directory of the test).
  Host& fault_open_below(const std::string& dir, int error, Occurrence when = Occurrence::next());
  // The call returns -1 with this errno; for epoll_ctl, `epoll_op` (EPOLL_CTL_ADD,
  // ...) limits the fault to that operation, 0 to none.
  Host& fault_call(EventCall call, int error, Occurrence when = Occurrence::next(), int epoll_op = 0);
  Host& clear_faults();
  // Faults of the calls on host files; clear_faults clears them too.
  Host& fault_file(FileCall call, FileCallFault fault);

  // The calls on host files since the host was built or the log cleared, oldest first,
  // as far as the host recorded them (log_requests).
  std::vector<FileOp> file_log() const;
  void clear_file_log();

  // What getuid and geteuid answer while this host is active (the real ids unless set).
  Host& fake_uids(uid_t uid, uid_t euid);
  Host& real_uids();

  // The order in which every modelled directory lists its entries ("." and ".."
  // first either way): as the model created them, the reverse, or shuffled by seed.
  Host& listing_order(ListingOrder order, std::uint32_t seed = 1);

  // Request log, oldest first.
  std::vector<LogEntry> log() const;
  std::vector<LogEntry> log_of(std::uint32_t number) const;  // the entries of one request number
  std::size_t log_count(std::uint32_t number) const;
  void clear_log();
  // Whether the host records the calls it serves from now on (it does unless switched
  // off): the request log, the file-call log, the monitor's commands, the process
  // starts and every layer's own record of requests (keep_recent). A benchmark switches
  // it off so that its timed requests take no entry, the demo host so that a program
  // that runs for days keeps none.
  void log_requests(bool on);
  bool logs_requests() const;

  // Descriptor accounting: modelled descriptors open now, by descriptor number.
  std::vector<OpenDescriptor> open_descriptors() const;
  std::size_t open_count() const;
  std::size_t open_count(const std::string& node_path) const;
  // A descriptor of a node made by the model itself (for example one that a driver
  // request hands back); the library owns and closes it like one it opened.
  int open_descriptor(const std::string& node_path, int flags);
  // Adds n to the counter of an eventfd-backed descriptor.
  bool signal(int fd, std::uint64_t n = 1);

  // The monitor node "/dev/qvmon_dev", created on first use.
  Monitor& monitor();

  // Every process start while this host is active, oldest first, a forked child's
  // included: "system: COMMAND", "popen: COMMAND", "exec: PATH", "spawn: PATH".
  std::vector<std::string> process_starts() const;
  // Name look-ups (getnameinfo, gethostbyaddr_r, getnetbyaddr_r) while a host is
  // active answer from these tables only: no test reaches a resolver.
  Host& host_name(const std::string& dotted_address, const std::string& name);
  Host& network_name(const std::string& dotted_network, const std::string& name);

  // Parts of the model built on this API.
  template <class L>
  L& layer() {
    if (Layer* existing = find_layer(typeid(L))) return static_cast<L&>(*existing);
    return static_cast<L&>(add_layer(typeid(L), std::unique_ptr<Layer>(new L(*this))));
  }
  // The card model (sim/card_model.cpp defines these two).
  CardModel& cards();
  Host& add_card(const Card& card);

 private:
  Layer* find_layer(std::type_index type) const;
  Layer& add_layer(std::type_index type, std::unique_ptr<Layer> layer);

  std::shared_ptr<State> state_;
  std::unique_ptr<Monitor> monitor_;
  std::vector<std::pair<std::type_index, std::unique_ptr<Layer>>> layers_;
};

// Appends to a record of calls that a model keeps for tests, while the host records its
// calls (log_requests); a long run keeps the recent ones only (past `limit` entries the
// older half goes).
template <class T>
void keep_recent(const Host& host, std::vector<T>& records, T record, std::size_t limit = std::size_t{1} << 16) {
  if (!host.logs_requests()) return;
  if (records.size() >= limit) records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(limit / 2));
  records.push_back(std::move(record));
}

// The sim-side end of a channel is the model's own descriptor, made past a sanitizer's
// interceptors: a handler sends and receives on it with these, never send or recv.
// Writes a whole message to the sim-side end of a channel descriptor; false on failure.
bool channel_send(int peer, const void* data, std::size_t size);
// Reads one message from the sim-side end (blocking unless the peer is non-blocking);
// the byte count, or -1.
long channel_receive(int peer, void* data, std::size_t capacity);

// ---- Demo host ----------------------------------------------------------------------

// When libqvsim.so is loaded with QVSIM_DEMO=1, the process builds a demo host when
// it first reaches one of the host's paths (the driver's nodes and files, the PCI
// sysfs, /proc/self/cgroup, ...; a path below /dev/ or /sys/devices/ that is the
// host's only once it has made it, such as /dev/null, builds none): the control node,
// the monitor node, and whatever the registered populators add: first those of the
// cards stage (the demo cards), then those of the layers stage, each stage in
// registration order. A populator registered after the demo host exists runs at once.
// A process that never reaches one (a wrapper, a shell) builds none. No host of a
// test's own is replaced: while one is active, the demo host is not built.
//
// What a child process sees: one started with exec (directly, by a shell, by a wrapper)
// builds a demo host of its own, fresh from the scenario, when it reaches the host's
// paths, so nothing its parent changed (an instance created, a setting made) is in it;
// its clock is the run's (DemoClock). A child made by fork() alone goes on with a copy
// of its parent's demo host as it stood at the fork, whose files below the root it
// shares (the threads of its parent's model are not in it, and its exit waits for
// none). Under the launcher the hosts' roots lie in the run's directory
// (QVSIM_DEMO_RUN_DIR, taken only when the launcher's reaper that marked it is an
// ancestor of the process), which the reaper removes once the last process of the run
// has ended, however it ended, so that a run leaves nothing in the temporary directory;
// a builder that never forked removes its own at its exit (by exit()). Without the
// launcher, the files stay while a process uses them, the one that built the host or a
// child it forked, and go when the last of them exits.
//
// Every model layer serves the demo host: besides what it adds to each card by default
// (CardDefaultsRegistration in card_model.h), it registers a populator at the end of its
// own file that gives the demo cards plausible values of its own, so that a program
// under sim/run-with-sim.sh gets answers from every built export. A layer whose values
// move on a live card (levels, counters) also registers a live function: the demo host
// calls it with its clock once it is built and then before it serves a call, at most
// every kDemoTick, so that values follow the wall clock, not the number of calls. A
// new layer adds itself the same way:
//   const qvsim::DemoRegistration kDemoPcie(
//       [](qvsim::Host& host) { host.layer<qvsim::PcieModel>().link(1, {.speed = 3, .width = 8}); },
//       [](qvsim::Host& host, const qvsim::DemoClock& clock) {
//         host.layer<qvsim::PcieModel>().counters(0, {.total_read = clock.counter(48'000'000, 1.8e9)});
//       });
// Its values follow the demo cards of demo_scenario(), by kind.
inline constexpr std::chrono::milliseconds kDemoTick{100};

// The demo host's clock: the seconds since the launcher's run began, and the two
// shapes its values take. The launcher sets QVSIM_DEMO_EPOCH, the wall-clock time of
// its start (seconds since the Unix epoch), which every process of the run inherits:
// a program started late in the run finds the counters as far along as the run, not
// back at their start, and the scenario's times count from the launcher's start.
// Without it (QVSIM_DEMO=1 set by hand) the clock starts when the process builds its
// demo host. Once built, it follows the steady clock.
struct DemoClock {
  double seconds = 0;
  // A level that moves by up to `swing` around `base`, with a period of about
  // `period` seconds; `phase` (a fraction of the period) keeps the sensors of a card
  // out of step with each other.
  double level(double base, double swing, double period, double phase = 0) const;
  // A counter that stood at `start` when the run began and grows by `per_second`.
  std::uint64_t counter(std::uint64_t start, double per_second) const;
  // A counter that stood at `start` when the run began and grows at the rate
  // level(base, swing, period, phase) per second (swing below base), so that a rate
  // computed from two samples is the level between them.
  std::uint64_t accumulated(std::uint64_t start, double base, double swing, double period, double phase = 0) const;
  // The load of a demo card, about 0.25 to 0.85: its power, temperatures,
  // utilisation and traffic follow it.
  double load(std::uint16_t handle) const { return level(0.55, 0.3, 47, 0.19 * handle); }
};

// The kinds of the demo cards: a PXU-B30 (card type 20, six link ports), a PXU-D30
// (type 26, eight ports; the first one partitioned), a PXU-H20 (type 23, four ports,
// die-to-die CRC counters) and a PXU-D20 (type 30, no ports, ECC modes).
enum class DemoKind { pxu_b30, pxu_d30, pxu_h20, pxu_d20 };
struct DemoCard {
  std::uint16_t handle = 0;  // the device index
  DemoKind kind = DemoKind::pxu_b30;
  std::uint64_t serial = 0;
  // PCI address dddd:bb:00.0, behind the root port dddd:(bb - 1):00.0.
  std::uint32_t domain = 0;
  std::uint32_t bus = 0;
};
// What sim/run-with-sim.sh chose (its options set these variables):
//   QVSIM_DEMO_CARDS=N           N cards, 1 to 64, of the four kinds in turn (4 unless set);
//   QVSIM_DEMO_UNHEALTHY=I       card I fails its health check: its health and card
//                                state words are set, its heartbeat stops, and it counts
//                                heartbeat XID errors and raises them as events (no other
//                                card raises any);
//   QVSIM_DEMO_LINK_DOWN_AFTER=S S seconds after the start, the link between port 0 of
//                                the first card and its peer goes down on both ends and
//                                its optical modules lose their light (a process started
//                                later finds its counters where they stopped).
// Each is a whole number in digits alone (no sign, no blank), read so by the launcher
// too. The launcher refuses values out of these ranges before it runs anything; set by
// hand, one is warned about and its default taken.
struct DemoScenario {
  std::vector<DemoCard> cards;
  int unhealthy = -1;           // a device index, -1: none
  double link_down_after = -1;  // seconds; negative: never
  // Whether the scenario's link is down at this time.
  bool link_down(const DemoClock& clock) const { return link_down_after >= 0 && clock.seconds >= link_down_after; }
};
// The demo host's scenario (the defaults when no demo host is built).
const DemoScenario& demo_scenario();
// The demo host's clock as it stands now, for the populators and live functions: the
// build sets it before the first populator runs.
DemoClock demo_clock();

using DemoPopulator = void (*)(Host&);
using DemoLive = void (*)(Host&, const DemoClock&);
enum class DemoStage { cards, layers };
void register_demo_populator(DemoPopulator populator, DemoStage stage = DemoStage::layers);
void register_demo_live(DemoLive live);
struct DemoRegistration {
  explicit DemoRegistration(DemoPopulator populator, DemoStage stage = DemoStage::layers) {
    register_demo_populator(populator, stage);
  }
  DemoRegistration(DemoPopulator populator, DemoLive live) {
    register_demo_populator(populator);
    register_demo_live(live);
  }
};
Host* demo_host();

}  // namespace qvsim
