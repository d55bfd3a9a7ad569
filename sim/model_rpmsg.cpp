// The cards' rpmsg messaging: control nodes that create endpoints, endpoint nodes on
// channels, their sysfs class entries, the card's peers (commands, files, remote
// procedures) and the fast-sleep switch.
#include "model_rpmsg.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "host_state.h"

namespace qvsim {

namespace {

using Lock = std::unique_lock<std::mutex>;
using Clock = std::chrono::steady_clock;

// The remainder's modulus in rpmsg_name_hash. It exceeds 2^64 / 131, so the product there can wrap
// before it is reduced, and the hashes depend on that wrap.
constexpr std::uint64_t kHashMod = 212370440130137957ull;
constexpr std::uint32_t kFirstLocal = 0x400;
constexpr std::size_t kMaxPayload = kRpmsgMaxFrame - kRpmsgHeader;  // 990
// Shorter than the 34-byte header: such a frame still holds the result at offset 6 but breaks off
// inside the name hash at 14.
constexpr std::size_t kRuntSize = 20;
// With the 16-byte reply head a full chunk makes 916 bytes, which fits the 990 bytes of payload a
// frame can carry.
constexpr std::size_t kFileChunk = 900;
constexpr std::int32_t kNoFunc = 0xCABC;
constexpr const char* kClassDir = "/sys/class/qv_rpmsg";
constexpr const char* kConsole = "/dev/console";
constexpr const char* kIndexFile = "/.rpmsg_index";

// Opens the creation handler makes for the library are no opens by name.
thread_local bool t_handing_out = false;

// These two belong to the process, not to a model, so the model's destructor has to switch fast
// sleep off again.
std::atomic<bool> g_fast_sleep{false};
std::atomic<std::size_t> g_sleeps{0};

// Both flags must be set: with g_host_active false, a switch left on skips no sleep.
bool fast_sleep() {
  return g_fast_sleep.load(std::memory_order_relaxed) && g_host_active.load(std::memory_order_relaxed);
}

// Reads through memcpy because header fields are unaligned. A field that does not fit wholly
// inside the bytes reads as zero: in a 20-byte frame the 8-byte hash at 14 would need 22 bytes, so
// it comes out as 0.
template <class T>
T field(std::string_view bytes, std::size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}
// The counterpart of field: a value that does not fit is dropped, and the string is not grown to
// take it.
template <class T>
void set_field(std::string& bytes, std::size_t offset, T value) {
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

std::string ctrl_name(unsigned n) { return "rpmsg_ctrl" + std::to_string(n); }
// For n = 2 this gives "/sys/devices/qv_rpmsg/ipcm2/rpmsg_ctrl2"; endpoint entries are made below
// it.
std::string ctrl_dir(unsigned n) { return "/sys/devices/qv_rpmsg/ipcm" + std::to_string(n) + "/" + ctrl_name(n); }

}  // namespace

// Counts the entries of the task directory, one per thread, so the caller itself is included. The
// result is 0 when the directory cannot be opened.
int process_threads() {
  int count = 0;
  if (DIR* dir = QVSIM_REAL(opendir)("/proc/self/task")) {
    while (struct dirent* entry = QVSIM_REAL(readdir)(dir))
      if (entry->d_name[0] != '.') ++count;
    QVSIM_REAL(closedir)(dir);
  }
  return count;
}

std::uint64_t rpmsg_name_hash(std::string_view name) {
  std::uint64_t h = 0;
  // For "ab", 'a' gives 97 and 'b' gives 97 * 131 + 98 = 12805. The cast through int8_t makes
  // bytes from 0x80 up negative whatever the platform's char is. All arithmetic is modulo 2^64, so
  // a wider type would change the hashes.
  for (char c : name) h = (h * 131 + std::uint64_t(std::int64_t(std::int8_t(c)))) % kHashMod;
  return h;
}

std::string rpmsg_frame(const FrameSpec& fields) {
  // Zero-filled, so the reserved field at 10 to 13, which is not set below, goes out as 0. The
  // size written at offset 2 counts header and payload: 4 bytes of payload give 38.
  std::string bytes(kRpmsgHeader + fields.payload.size(), '\0');
  set_field<std::uint8_t>(bytes, 0, fields.type);
  set_field<std::uint8_t>(bytes, 1, fields.flag);
  set_field<std::uint32_t>(bytes, 2, std::uint32_t(bytes.size()));
  set_field<std::int32_t>(bytes, 6, fields.rpc_result);
  set_field<std::uint64_t>(bytes, 14, fields.name_hash);
  set_field<std::uint32_t>(bytes, 22, fields.src_addr);
  set_field<std::uint64_t>(bytes, 26, fields.token);
  std::memcpy(bytes.data() + kRpmsgHeader, fields.payload.data(), fields.payload.size());
  return bytes;
}

// ---- State ------------------------------------------------------------------------------

struct RpmsgOpenFile {
  std::string path;
  // Used by reads alone; writes append to the file and leave it where it is.
  std::size_t position = 0;
};

// What one address of a card serves and has seen. Both the card's map and the RpmsgPeer handles
// share it, and RpmsgState::mutex guards it.
struct RpmsgPeerState {
  std::uint32_t addr = 0;
  Answer answer;
  std::map<std::uint64_t, Procedure> procedures;
  CommandService command;
  bool file_service = false;
  std::map<std::string, std::string> files;
  std::map<int, RpmsgOpenFile> open_files;
  // Counts up without reuse, so a closed descriptor number stays invalid. The console's 1 is
  // handed out apart from it.
  int next_fd = 3;
  std::vector<std::pair<FileFault, unsigned>> faults;  // with the calls seen when it was added
  // Calls served per file procedure, those hit by a fault included; FileFault::skip is measured
  // against it.
  std::map<std::string, unsigned> calls;
  std::vector<Frame> frames;
};

// Our own duplicate of an endpoint channel's far end, closed when the last holder lets
// go: the endpoint until its destroy request, and each send or delayed answer in flight,
// so a late answer never reaches a reused descriptor number.
using SharedFd = std::shared_ptr<const int>;
// Takes ownership of fd. A negative value gives a null pointer, so the result of a failed fcntl
// can be passed straight in.
SharedFd share_fd(int fd) {
  if (fd < 0) return nullptr;
  return SharedFd(new int(fd), [](const int* owned) {
    QVSIM_REAL(close)(*owned);
    delete owned;
  });
}

struct RpmsgEndpointState {
  SimEndpoint info;
  unsigned card = 0;
  std::string sysfs_dir;
  std::string class_link;
  // Null until the first frame arrives or a push or hang-up looks the channel up; the destroy
  // request lets go of it.
  SharedFd peer_fd;
  // Copied from the card's knobs at creation, so a later RpmsgCard::nodes call changes new
  // endpoints and not this one.
  unsigned failures_left = 0;
};

struct RpmsgCardState {
  unsigned number = 0;
  std::string control;
  std::map<std::uint32_t, CreateAnswer> answers;
  int get_name_error = 0;
  NodeKnobs nodes;
  int destroy_error = 0;
  unsigned destroy_left = 0;
  bool destroy_always = false;
  // Filled on demand by peer_locked, either for a test's handle or for the first frame sent to an
  // address.
  std::map<std::uint32_t, std::shared_ptr<RpmsgPeerState>> peers;
  std::vector<std::shared_ptr<RpmsgEndpointState>> endpoints;
  std::vector<std::string> node_opens;
};

struct RpmsgDelayed {
  Clock::time_point when;
  SharedFd fd;
  std::string bytes;
};

// The numbers of the endpoints, which name their entries and nodes and give their
// addresses: one count for the whole host, as one driver keeps it, in a file of the
// root that each process maps shared, so that the processes that share the host's
// files (a parent and its forked children, whether they made the layer before the
// fork or after) never give one number twice. A number is never given again, so an
// endpoint's destroy removes only its own entries. Without that mapping, this
// process counts on its own.
class EndpointIndices {
 public:
  EndpointIndices() = default;
  // The destructor unmaps the page, so a copy would unmap it a second time.
  EndpointIndices(const EndpointIndices&) = delete;
  EndpointIndices& operator=(const EndpointIndices&) = delete;
  ~EndpointIndices() {
    if (shared_ != nullptr) ::munmap(shared_, sizeof *shared_);
  }

  void share(const std::string& root) {
    const std::string path = root + kIndexFile;
    // No O_TRUNC: a count left by another process on the same root must survive. O_NOFOLLOW
    // refuses a symbolic link in place of the file.
    const int fd = QVSIM_REAL(open)(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    struct stat st;
    // Grows only: a process that maps it later keeps the count of those before.
    if (QVSIM_REAL(fstat)(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_size >= off_t(sizeof *shared_) || QVSIM_REAL(ftruncate)(fd, sizeof *shared_) == 0)) {
      // Bytes added by ftruncate read as zero, so a new file starts the count at 0.
      void* page = QVSIM_REAL(mmap)(nullptr, sizeof *shared_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (page != MAP_FAILED) shared_ = static_cast<std::uint32_t*>(page);
    }
    // The mapping outlives the descriptor, which is not needed any more.
    QVSIM_REAL(close)(fd);
  }
  // With the layer's lock held.
  unsigned next() {
    if (shared_ == nullptr) return own_++;
    // The layer's lock does not reach other processes that map the page, hence the atomic step.
    // Relaxed order is enough, since the numbers need only be distinct and guard no other data.
    return std::atomic_ref<std::uint32_t>(*shared_).fetch_add(1, std::memory_order_relaxed);
  }

 private:
  std::uint32_t* shared_ = nullptr;
  unsigned own_ = 0;
};

// Shared by the model, its handles and the node handlers, so it can outlive the model. The mutex
// guards the cards with their peers and endpoints, the tokens and the delayed queue.
struct RpmsgState {
  Host* host = nullptr;
  std::mutex mutex;
  // Entries are added by RpmsgModel::card and not removed, which is why the handlers can use at()
  // with their card number.
  std::map<unsigned, std::shared_ptr<RpmsgCardState>> cards;
  NodeFamily family = NodeFamily::first;
  EndpointIndices indices;
  // The last call token each endpoint sent, for answers with a foreign token.
  std::map<std::uint32_t, std::uint64_t> tokens;
  std::condition_variable wake;
  // Ordered by due time. Frames with the same time keep the order they were added in, so a
  // command's output stays ahead of its answer.
  std::multimap<Clock::time_point, RpmsgDelayed> delayed;
  std::size_t late_sent = 0;
  bool stopping = false;
  std::thread worker;
  OwnThreads worker_process;
};

namespace {

// Finds or creates the peer; the caller must hold the state's mutex.
std::shared_ptr<RpmsgPeerState> peer_locked(RpmsgCardState& card, std::uint32_t addr) {
  auto& slot = card.peers[addr];
  if (!slot) {
    slot = std::make_shared<RpmsgPeerState>();
    slot->addr = addr;
    // The card's client services listen at this address.
    if (addr == kRpmsgClientAddr) {
      slot->file_service = true;
      // By default a command prints nothing and answers 0. At other addresses there is no command
      // service until a test sets one, and commands there get no answer.
      slot->command = [](const std::string&) { return CommandReply{}; };
    }
  }
  return slot;
}

Frame decode(std::string_view bytes, std::uint32_t from_local, bool sent_to) {
  Frame f;
  f.from_local = from_local;
  f.sent_to = sent_to;
  // The bytes that really arrived, as against msg_size, which is what the header claims;
  // Frame::size_ok compares the two.
  f.length = bytes.size();
  f.type = field<std::uint8_t>(bytes, 0);
  f.flag = field<std::uint8_t>(bytes, 1);
  f.msg_size = field<std::uint32_t>(bytes, 2);
  f.rpc_result = field<std::int32_t>(bytes, 6);
  f.reserved = field<std::uint32_t>(bytes, 10);
  f.name_hash = field<std::uint64_t>(bytes, 14);
  f.src_addr = field<std::uint32_t>(bytes, 22);
  f.token = field<std::uint64_t>(bytes, 26);
  if (bytes.size() > kRpmsgHeader) f.payload = std::string(bytes.substr(kRpmsgHeader));
  return f;
}

// One file-service call, served from the in-memory files; the reply payload.
std::string serve_file(RpmsgPeerState& peer, const std::string& procedure, std::string_view args) {
  auto u32 = [&](std::size_t offset) { return field<std::uint32_t>(args, offset); };
  // The reply's head is the operation at 0, the result at 4, the bytes left after a read at 8 and
  // the bytes returned at 12. Data follows from 16.
  std::string reply(16, '\0');
  std::uint32_t op = u32(0);
  std::int32_t result = 0;
  if (procedure == "rpc_syscall_open") {
    op = 1;
    int flags = int(u32(4));
    std::size_t length = u32(12);
    // The length counts the terminating zero, which is cut off: "/etc/hostname" has 13 characters
    // and a length of 14, so the arguments need at least 30 bytes. A length of 0 or 1, or one past
    // the arguments, gives an empty path and so -EINVAL.
    std::string path = length > 0 && 16 + length <= args.size() ? std::string(args.substr(16, length - 1)) : "";
    bool exists = peer.files.count(path) != 0;
    if (path.empty()) {
      result = -EINVAL;
    } else if ((flags & O_CREAT) && (flags & O_EXCL) && exists) {
      result = -EEXIST;
    } else if (!exists && !(flags & O_CREAT)) {
      result = -ENOENT;
    } else {
      if (!exists) peer.files[path] = "";
      // The card's console is its descriptor 1.
      result = path == kConsole ? 1 : peer.next_fd++;
      // Opening the console again replaces the entry of descriptor 1, so two opens of it count as
      // one open file.
      peer.open_files[result] = {path, 0};
    }
  } else if (procedure == "rpc_syscall_close") {
    op = 2;
    result = peer.open_files.erase(int(u32(4))) ? 0 : -EBADF;
  } else if (procedure == "rpc_syscall_write") {
    op = 3;
    auto open = peer.open_files.find(int(u32(4)));
    std::size_t count = u32(8);
    if (open == peer.open_files.end()) {
      result = -EBADF;
    } else if (16 + count > args.size()) {
      result = -EFAULT;
    } else {
      // Descriptors hold a path and not the contents, so the write is seen at once by other
      // descriptors of the file and by RpmsgPeer::file.
      peer.files[open->second.path].append(args.substr(16, count));
      result = std::int32_t(count);
    }
  } else if (procedure == "rpc_syscall_read") {
    op = 4;
    auto open = peer.open_files.find(int(u32(4)));
    if (open == peer.open_files.end()) {
      result = -EBADF;
    } else {
      const std::string& contents = peer.files[open->second.path];
      // A test may have replaced the file with a shorter one since the last read; without the
      // clamp, size minus position would wrap below zero.
      std::size_t from = std::min(open->second.position, contents.size());
      // The smallest of the 64-bit count asked for, the chunk limit and what is left. Reading a
      // 2000-byte file with a count of 4096 returns 900, 900, 200 and then 0 bytes, with 1100,
      // 200, 0 and 0 reported as left.
      std::size_t chunk = std::min({std::size_t(field<std::uint64_t>(args, 8)), kFileChunk, contents.size() - from});
      open->second.position = from + chunk;
      reply.resize(16 + chunk);
      set_field<std::uint32_t>(reply, 8, std::uint32_t(contents.size() - from - chunk));
      set_field<std::uint32_t>(reply, 12, std::uint32_t(chunk));
      std::memcpy(reply.data() + 16, contents.data() + from, chunk);
      result = std::int32_t(chunk);
    }
  }
  set_field<std::uint32_t>(reply, 0, op);
  set_field<std::int32_t>(reply, 4, result);
  // The number of earlier calls, this one left out. A fault added after 2 calls with skip 1 waits
  // for seen >= 3, so it lets the third call through and hits the fourth.
  unsigned seen = peer.calls[procedure]++;
  for (auto it = peer.faults.begin(); it != peer.faults.end(); ++it) {
    // Refers into the vector, so it must not be used after the erase below.
    const FileFault& fault = it->first;
    if (fault.procedure != procedure || seen < it->second + fault.skip) continue;
    switch (fault.kind) {
      // An open, operation 1, then answers as 11, which is none of the four operations.
      case FileFault::Kind::wrong_op: set_field<std::uint32_t>(reply, 0, op + 10); break;
      case FileFault::Kind::short_reply: reply.resize(std::size_t(fault.value)); break;
      case FileFault::Kind::count:
      case FileFault::Kind::result: set_field<std::int32_t>(reply, 4, std::int32_t(fault.value)); break;
      case FileFault::Kind::data_length: set_field<std::uint32_t>(reply, 12, std::uint32_t(fault.value)); break;
    }
    // One fault at most is spent per call, the earliest added that is due. Leaving the loop at
    // once also avoids the iterator that the erase made invalid.
    peer.faults.erase(it);
    break;
  }
  return reply;
}

// A hash cannot be turned back into a name, so each known name is hashed and compared. The name is
// written on a match alone.
bool is_file_procedure(std::uint64_t hash, std::string* name) {
  for (const char* candidate : {"rpc_syscall_open", "rpc_syscall_close", "rpc_syscall_write", "rpc_syscall_read"}) {
    if (rpmsg_name_hash(candidate) == hash) {
      *name = candidate;
      return true;
    }
  }
  return false;
}

// Applies Answer::Length to the served output. Short and full both cut or pad: full gives 990
// bytes, so that with the header the frame is exactly 1024.
std::string shape_payload(Answer::Length length, std::string output) {
  switch (length) {
    case Answer::Length::served: return output;
    case Answer::Length::empty: return "";
    case Answer::Length::short_payload: output.resize(2, '\0'); return output;
    case Answer::Length::full: output.resize(kMaxPayload, 'x'); return output;
  }
  return output;
}

// Without a channel the frame is dropped silently, and a failed send is not reported either.
void send_now(const SharedFd& fd, const std::string& bytes) {
  if (fd) channel_send(*fd, bytes.data(), bytes.size());
}

// The body of the thread that sends delayed frames. It holds a plain pointer, so the model joins
// it before letting go of the state. Frames still queued when stopping is set are not sent.
void run_worker(RpmsgState* state) {
  Lock lock(state->mutex);
  while (!state->stopping) {
    if (state->delayed.empty()) {
      state->wake.wait(lock);
      continue;
    }
    auto first = state->delayed.begin();
    if (Clock::now() < first->first) {
      // A frame added meanwhile may be due sooner, so deliver notifies and the loop looks at the
      // front of the queue afresh. The key passed here stays valid because no other thread erases
      // from the queue.
      state->wake.wait_until(lock, first->first);
      continue;
    }
    // Moved out and erased before the lock is dropped, since others may add to the queue during
    // the send. The frame's own SharedFd keeps the channel open even if the endpoint is destroyed
    // meanwhile.
    RpmsgDelayed due = std::move(first->second);
    state->delayed.erase(first);
    lock.unlock();
    send_now(due.fd, due.bytes);
    lock.lock();
    ++state->late_sent;
  }
}

// A frame that the library sent, as the card receives it; the answers go back on the
// sending endpoint's channel.
Result deliver(const std::shared_ptr<RpmsgState>& state, const std::shared_ptr<RpmsgEndpointState>& endpoint,
               int channel, const Bytes& data, bool sent_to, std::uint32_t dst) {
  std::string bytes(reinterpret_cast<const char*>(data.data()), data.size());
  Frame frame = decode(bytes, endpoint->info.local, sent_to);
  // These are filled under the lock and used after it. Procedures and command services must run
  // unlocked, because they may call RpmsgPeer or RpmsgCard methods that take the same mutex.
  std::shared_ptr<RpmsgPeerState> peer;
  Answer knobs;
  std::uint64_t foreign = 0;
  SharedFd fd;
  Procedure procedure;
  CommandService command;
  std::string file_reply;
  bool served_file = false;
  {
    Lock lock(state->mutex);
    if (endpoint->info.destroyed) return Result::fail(ENXIO);
    // The first write brings the far end with it; it is duplicated so that answers do not depend
    // on the lifetime of the caller's descriptor number.
    if (!endpoint->peer_fd && channel >= 0)
      endpoint->peer_fd = share_fd(QVSIM_REAL(fcntl)(channel, F_DUPFD_CLOEXEC, 0));
    fd = endpoint->peer_fd;
    peer = peer_locked(*state->cards.at(endpoint->card), dst);
    keep_recent(*state->host, peer->frames, frame);
    // A frame without a whole header is recorded and reported as fully written, but gets no
    // answer.
    if (frame.length < kRpmsgHeader) return Result::ok(std::int64_t(data.size()));
    knobs = peer->answer;
    // Ends with the token of the highest other local address that has sent a call, or 0 when no
    // other has.
    for (const auto& [local, token] : state->tokens)
      if (local != endpoint->info.local) foreign = token;
    if (frame.type == 0 || frame.type == 3) state->tokens[endpoint->info.local] = frame.token;
    if (frame.type == 0) {
      command = peer->command;
    } else if (frame.type == 3) {
      std::string name;
      // Looked up first, so a test's procedure can stand in for one of the built-in file calls.
      auto found = peer->procedures.find(frame.name_hash);
      if (found != peer->procedures.end()) {
        procedure = found->second;
      } else if (peer->file_service && is_file_procedure(frame.name_hash, &name)) {
        // Served while the lock is held, as it changes the peer's files, descriptors and faults.
        file_reply = serve_file(*peer, name, frame.payload);
        served_file = true;
      }
    }
  }

  std::vector<std::string> out;
  std::uint8_t type = 0;
  RpcReply reply;
  if (frame.type == 0 && command) {
    // The command ends at the first zero byte, or is the whole payload when there is none.
    std::string text = frame.payload.substr(0, frame.payload.find('\0'));
    CommandReply ran = command(text);
    // Output lines are type 2 frames with token 0. The Answer knobs do not reshape them, and they
    // go out even when the answer itself is suppressed; delay and gap do apply to them.
    for (const std::string& line : ran.output) out.push_back(rpmsg_frame({2, 0, 0, 0, dst, 0, line}));
    type = 1;
    // A command's answer travels as four raw bytes of payload, while the header's rpc_result stays
    // 0 unless a knob forges it.
    reply.output.assign(reinterpret_cast<const char*>(&ran.answer), sizeof ran.answer);
  } else if (frame.type == 3) {
    type = 4;
    if (procedure) {
      reply = procedure(frame.payload);
    } else if (served_file) {
      reply.output = file_reply;
    } else {
      reply = {kNoFunc, "no func found"};
    }
  }
  // Type 0 here means that nothing served the frame: another frame type, or a command to a peer
  // without a command service.
  if (type != 0 && !knobs.none) {
    std::uint64_t token = frame.token;
    switch (knobs.token) {
      case Answer::Token::echo: break;
      // Flipping one bit gives a value that differs from the sent token whatever that was, zero
      // included.
      case Answer::Token::wrong: token ^= std::uint64_t(1) << 62; break;
      case Answer::Token::zero: token = 0; break;
      case Answer::Token::foreign: token = foreign; break;
    }
    // Each knob replaces one field and leaves the rest as served, so knobs can be combined; the
    // cut to 20 bytes comes last.
    std::string answer = rpmsg_frame({knobs.type.value_or(type), 0, knobs.result.value_or(reply.result), 0, dst, token,
                                      shape_payload(knobs.length, reply.output)});
    if (knobs.runt) answer.resize(kRuntSize);
    out.push_back(answer);
    if (knobs.twice) out.push_back(answer);
  }
  // A forked child has no worker: its late answers go out at once rather than never.
  if ((knobs.delay_ms > 0 || knobs.gap_ms > 0) && !out.empty() && state->worker_process.here()) {
    Lock lock(state->mutex);
    auto when = Clock::now() + std::chrono::milliseconds(knobs.delay_ms);
    for (std::string& bytes_out : out) {
      state->delayed.emplace(when, RpmsgDelayed{when, fd, std::move(bytes_out)});
      // Builds up per frame: with a delay of 100 and a gap of 50, three frames are due after 100,
      // 150 and 200 ms.
      when += std::chrono::milliseconds(knobs.gap_ms);
    }
    state->wake.notify_all();
  } else {
    for (const std::string& bytes_out : out) send_now(fd, bytes_out);
  }
  return Result::ok(std::int64_t(data.size()));
}

// The families second and second_only share this path and differ just in whether "/dev/quorvalen"
// exists.
std::string node_path(NodeFamily family, unsigned index) {
  return (family == NodeFamily::first ? "/dev/quorvalen/rpmsg" : "/dev/rpmsg") + std::to_string(index);
}

// Needs info.node set beforehand. The handlers hold the state and the endpoint by shared pointer,
// so both last as long as the node keeps its handlers.
void make_node(Host& host, const std::shared_ptr<RpmsgState>& state,
               const std::shared_ptr<RpmsgEndpointState>& endpoint) {
  const std::string path = endpoint->info.node;
  NodeRef node = host.node(path);
  node.backing(Backing::channel).mode(0660);
  node.on_open([state, endpoint](const OpenEvent& event) {
    if (t_handing_out) return Result::ok();
    Lock lock(state->mutex);
    keep_recent(*state->host, state->cards.at(endpoint->card)->node_opens, event.node);
    if (endpoint->failures_left > 0) {
      --endpoint->failures_left;
      return Result::fail(EBUSY);
    }
    return Result::ok();
  });
  node.on_write(
      [state, endpoint](Io& io) { return deliver(state, endpoint, io.peer(), io.data(), false, endpoint->info.dst); });
  node.on_request(
      kRpmsgSendTo,
      [state, endpoint](Request& req) {
        // The record is the destination at 0, the length at 4 and the message's address at 8, 16
        // bytes in all. The destination is taken from here and not from the endpoint.
        std::uint32_t dst = req.get<std::uint32_t>(0);
        std::uint32_t length = req.get<std::uint32_t>(4);
        Bytes message = req.payload(8, length);
        if (message.empty() && length != 0) return Result::fail(EFAULT);
        Result r = deliver(state, endpoint, req.peer(), message, true, dst);
        // A write reports its byte count, but this request reports plain 0 on success.
        return r.failed() ? r : Result::ok(0);
      },
      Shape::headless(16));
  node.on_request(
      kRpmsgRecvBreak,
      [](Request& req) {
        // A reader blocked on the node returns with nothing.
        channel_send(req.peer(), "", 0);
        return Result::ok();
      },
      Shape::headless());
  node.on_request(
      kRpmsgDestroy,
      [state, endpoint](Request& req) {
        {
          Lock lock(state->mutex);
          RpmsgCardState& card = *state->cards.at(endpoint->card);
          // A refused destroy changes nothing but the counter, so the endpoint goes on working and
          // a retry can succeed.
          if (card.destroy_always || card.destroy_left > 0) {
            if (card.destroy_left > 0) --card.destroy_left;
            return Result::fail(card.destroy_error);
          }
          endpoint->info.destroyed = true;
          // Gives up the endpoint's hold alone; sends and delayed answers under way keep theirs
          // until they are done.
          endpoint->peer_fd.reset();
          // Only live endpoints lend their tokens to foreign answers; the list would
          // otherwise grow with every endpoint ever made, and every delivery walks it.
          state->tokens.erase(endpoint->info.local);
          // A destroyed endpoint stays listed for a test's look, not on a host that
          // records no calls.
          if (!req.host().logs_requests()) std::erase(card.endpoints, endpoint);
        }
        // The entries are removed after the state's lock is released; create likewise adds them
        // without it.
        Host& host = req.host();
        host.remove(endpoint->sysfs_dir);
        host.remove(endpoint->class_link);
        host.remove(endpoint->info.node);
        return Result::ok();
      },
      Shape::headless());
}

// Answers a creation request in three steps: it takes the knobs and a number under the lock, makes
// the entries and the node without it, and lists the endpoint last, when its info is complete.
Result create(Host& host, const std::shared_ptr<RpmsgState>& state, unsigned number, Request& req) {
  CreateAnswer answer;
  NodeKnobs knobs;
  NodeFamily family;
  auto endpoint = std::make_shared<RpmsgEndpointState>();
  {
    Lock lock(state->mutex);
    RpmsgCardState& card = *state->cards.at(number);
    auto found = card.answers.find(req.number());
    if (found != card.answers.end()) answer = found->second;
    // Comes before indices.next(), so a refused request uses up no number.
    if (answer.kind == CreateAnswer::Kind::refuse) return Result::fail(answer.error);
    knobs = card.nodes;
    family = state->family;
    endpoint->card = number;
    endpoint->info.index = state->indices.next();
  }
  SimEndpoint& info = endpoint->info;
  info.name = req.record().text(0, 32);
  info.src = req.get<std::uint32_t>(32);
  info.dst = req.get<std::uint32_t>(36);
  // Without a requested source the address follows from the number: index 3 gets 0x400 + 3 =
  // 0x403. The "src" entry below shows this address and not the requested one.
  info.local = info.src != kRpmsgAddrAny ? info.src : kFirstLocal + info.index;
  endpoint->failures_left = knobs.failures;
  const std::string entry = "rpmsg" + std::to_string(info.index);
  endpoint->sysfs_dir = ctrl_dir(number) + "/" + entry;
  endpoint->class_link = std::string(kClassDir) + "/" + entry;
  host.file(endpoint->sysfs_dir + "/name", info.name + "\n");
  host.file(endpoint->sysfs_dir + "/src", std::to_string(info.local) + "\n");
  host.symlink(endpoint->class_link, endpoint->sysfs_dir);
  const bool hands_fd = req.number() == kRpmsgCreateFdAddr || req.number() == kRpmsgCreateFd;
  // A request that returns a descriptor needs the node to open it from, so the absent knob does
  // not count there.
  if (hands_fd || !knobs.absent) {
    info.node = node_path(family, info.index);
    make_node(host, state, endpoint);
  }
  if (hands_fd) {
    // Set on this thread around this one open, so that the node's open handler neither records it
    // nor spends one of the failures on it.
    t_handing_out = true;
    int fd = host.open_descriptor(info.node, O_RDWR | O_CLOEXEC);
    t_handing_out = false;
    if (fd < 0) return Result::fail(EIO);
    req.put<std::int32_t>(40, fd);
    // The record of kRpmsgCreateFd is 44 bytes long and ends after the descriptor at 40; the
    // address at 44 exists just in the 48-byte one.
    if (req.number() == kRpmsgCreateFdAddr && answer.kind != CreateAnswer::Kind::no_address)
      req.put<std::uint32_t>(44, info.local);
  }
  Lock lock(state->mutex);
  state->cards.at(number)->endpoints.push_back(endpoint);
  return Result::ok();
}

}  // namespace

// ---- RpmsgPeer ----------------------------------------------------------------------------

RpmsgPeer& RpmsgPeer::answer(const Answer& knobs) {
  Lock lock(state_->mutex);
  // Replaces the whole set of knobs. A delivery copies them when the frame arrives, so answers
  // already queued keep the old ones.
  peer_->answer = knobs;
  return *this;
}

RpmsgPeer& RpmsgPeer::procedure(const std::string& name, Procedure procedure) {
  Lock lock(state_->mutex);
  peer_->procedures[rpmsg_name_hash(name)] = std::move(procedure);
  return *this;
}

RpmsgPeer& RpmsgPeer::command(CommandService service) {
  Lock lock(state_->mutex);
  peer_->command = std::move(service);
  return *this;
}

RpmsgPeer& RpmsgPeer::file(const std::string& path, std::string contents) {
  Lock lock(state_->mutex);
  // Turns the file service on at addresses other than the client one too. Open descriptors find
  // replaced contents by path and keep their position.
  peer_->file_service = true;
  peer_->files[path] = std::move(contents);
  return *this;
}

std::optional<std::string> RpmsgPeer::file(const std::string& path) const {
  Lock lock(state_->mutex);
  auto found = peer_->files.find(path);
  if (found == peer_->files.end()) return std::nullopt;
  return found->second;
}

RpmsgPeer& RpmsgPeer::file_fault(const FileFault& fault) {
  Lock lock(state_->mutex);
  // Remembers the calls made so far, so that skip counts from this moment and not from the start.
  peer_->faults.emplace_back(fault, peer_->calls[fault.procedure]);
  return *this;
}

std::size_t RpmsgPeer::open_files() const {
  Lock lock(state_->mutex);
  return peer_->open_files.size();
}

std::vector<Frame> RpmsgPeer::frames() const {
  Lock lock(state_->mutex);
  return peer_->frames;
}

void RpmsgPeer::clear_frames() {
  Lock lock(state_->mutex);
  peer_->frames.clear();
}

// ---- RpmsgCard ----------------------------------------------------------------------------

RpmsgCard::RpmsgCard(std::shared_ptr<RpmsgState> state, unsigned number)
    : state_(std::move(state)), number_(number), control_("/dev/quorvalen_ipcm" + std::to_string(number)) {}

const std::string& RpmsgCard::control_node() const { return control_; }

RpmsgCard& RpmsgCard::request(std::uint32_t number, CreateAnswer answer) {
  Lock lock(state_->mutex);
  state_->cards.at(number_)->answers[number] = answer;
  return *this;
}

RpmsgCard& RpmsgCard::get_name_fails(int error) {
  Lock lock(state_->mutex);
  state_->cards.at(number_)->get_name_error = error;
  return *this;
}

RpmsgCard& RpmsgCard::nodes(NodeKnobs knobs) {
  Lock lock(state_->mutex);
  state_->cards.at(number_)->nodes = knobs;
  return *this;
}

// With times 2 the next two destroys fail and the third succeeds; with times 0 they fail until the
// next call of this method. Error 0 clears both states.
RpmsgCard& RpmsgCard::destroy_fails(int error, unsigned times) {
  Lock lock(state_->mutex);
  RpmsgCardState& card = *state_->cards.at(number_);
  card.destroy_error = error;
  card.destroy_left = error != 0 ? times : 0;
  card.destroy_always = error != 0 && times == 0;
  return *this;
}

RpmsgPeer RpmsgCard::peer(std::uint32_t addr) {
  Lock lock(state_->mutex);
  return RpmsgPeer(state_, peer_locked(*state_->cards.at(number_), addr));
}

std::vector<SimEndpoint> RpmsgCard::endpoints() const {
  Lock lock(state_->mutex);
  std::vector<SimEndpoint> out;
  for (const auto& endpoint : state_->cards.at(number_)->endpoints) out.push_back(endpoint->info);
  return out;
}

std::vector<std::string> RpmsgCard::node_opens() const {
  Lock lock(state_->mutex);
  return state_->cards.at(number_)->node_opens;
}

namespace {
// The far end of an endpoint's channel, found among the open descriptors when the
// library has not written on it yet.
SharedFd channel_of(RpmsgState& state, Lock& lock, std::uint32_t number, std::uint32_t local) {
  // Called with the lock held and returns with it held, but drops it around open_descriptors(), so
  // state read before that may have changed.
  std::shared_ptr<RpmsgEndpointState> endpoint;
  // The last match wins: when several live endpoints share a local address, the one created last
  // is meant.
  for (const auto& e : state.cards.at(number)->endpoints)
    if (e->info.local == local && !e->info.destroyed) endpoint = e;
  if (!endpoint || endpoint->info.node.empty()) return nullptr;
  if (endpoint->peer_fd) return endpoint->peer_fd;
  lock.unlock();
  int far_end = -1;
  for (const OpenDescriptor& d : state.host->open_descriptors())
    if (d.node == endpoint->info.node) far_end = d.peer;
  lock.lock();
  // Checked again because a write may have set the channel while the lock was released.
  if (far_end >= 0 && !endpoint->peer_fd) endpoint->peer_fd = share_fd(QVSIM_REAL(fcntl)(far_end, F_DUPFD_CLOEXEC, 0));
  return endpoint->peer_fd;
}
}  // namespace

bool RpmsgCard::push(std::uint32_t local, std::string_view bytes) {
  Lock lock(state_->mutex);
  SharedFd fd = channel_of(*state_, lock, number_, local);
  // The send runs unlocked; the copied SharedFd keeps the descriptor from being closed or reused
  // in the meantime.
  lock.unlock();
  return fd && channel_send(*fd, bytes.data(), bytes.size());
}

bool RpmsgCard::hang_up(std::uint32_t local) {
  Lock lock(state_->mutex);
  SharedFd fd = channel_of(*state_, lock, number_, local);
  // Shutdown acts on the socket itself and not on our duplicate alone, so the library's end sees
  // the hang-up although our descriptor stays open.
  return fd && QVSIM_REAL(shutdown)(*fd, SHUT_RDWR) == 0;
}

// ---- RpmsgModel ----------------------------------------------------------------------------

RpmsgModel::RpmsgModel(Host& host) : host_(&host), state_(std::make_shared<RpmsgState>()) {
  state_->host = &host;
  state_->indices.share(host.root());
  host.dir("/dev/quorvalen");
  hold_across_fork(state_, state_->mutex, &state_->wake);
  // Started last, when the state it works on is set up.
  state_->worker = host_thread(run_worker, state_.get());
}

RpmsgModel::~RpmsgModel() {
  // A forked child has no worker to join: it keeps the state, and with it the handle of
  // the parent's worker, which it must not destroy.
  if (!state_->worker_process.here()) {
    g_fast_sleep = false;
    keep_until_exit(state_);
    return;
  }
  {
    Lock lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
  }
  // Joined without the lock, which the worker needs in order to see stopping and leave its loop.
  state_->worker.join();
  g_fast_sleep = false;
  Lock lock(state_->mutex);
  // Node handlers may still share the state, so the endpoints' holds on their channels are dropped
  // here and not left to its destruction.
  for (auto& [number, card] : state_->cards)
    for (auto& endpoint : card->endpoints) endpoint->peer_fd.reset();
}

RpmsgCard RpmsgModel::card(unsigned n) {
  {
    Lock lock(state_->mutex);
    // A later call returns another handle to the same card and leaves its nodes, handlers and
    // settings alone.
    if (state_->cards.count(n)) return RpmsgCard(state_, n);
    auto card = std::make_shared<RpmsgCardState>();
    card->number = n;
    card->control = "/dev/quorvalen_ipcm" + std::to_string(n);
    // Entered before the control node gets its handlers, which look the card up with at().
    state_->cards[n] = card;
  }
  RpmsgCard card(state_, n);
  host_->dir(ctrl_dir(n));
  host_->symlink(std::string(kClassDir) + "/" + ctrl_name(n), ctrl_dir(n));
  NodeRef node = host_->node(card.control_node());
  node.mode(0660);
  std::shared_ptr<RpmsgState> state = state_;
  Host* host = host_;
  for (std::uint32_t number : {kRpmsgCreateFdAddr, kRpmsgCreateFd, kRpmsgCreateExt, kRpmsgCreateLinux})
    node.on_request(
        number, [host, state, n](Request& req) { return create(*host, state, n, req); }, Shape::headless());
  node.on_request(
      kRpmsgGetName,
      [state, n](Request& req) {
        {
          Lock lock(state->mutex);
          int error = state->cards.at(n)->get_name_error;
          if (error != 0) return Result::fail(error);
        }
        req.record().put_text(0, 32, ctrl_name(n));
        return Result::ok();
      },
      Shape::headless());
  return card;
}

RpmsgModel& RpmsgModel::node_family(NodeFamily family) {
  {
    Lock lock(state_->mutex);
    // Read at each creation, so endpoints that already exist keep the node path they have.
    state_->family = family;
  }
  if (family == NodeFamily::second) {
    host_->remove("/dev/quorvalen");
  } else {
    host_->dir("/dev/quorvalen");
  }
  return *this;
}

RpmsgModel& RpmsgModel::fast_sleep(bool on) {
  g_fast_sleep = on;
  return *this;
}

std::size_t RpmsgModel::sleeps() const { return g_sleeps.load(); }
void RpmsgModel::clear_sleeps() { g_sleeps = 0; }

std::size_t RpmsgModel::late_answers_sent() const {
  Lock lock(state_->mutex);
  return state_->late_sent;
}

// True tells the caller to leave out its sleep, which is then counted for sleeps(). Sleeps that do
// take place are not counted.
bool skip_sleep() {
  if (!fast_sleep()) return false;
  ++g_sleeps;
  return true;
}

namespace {

void populate_demo_messaging(Host& host) {
  RpmsgModel& rpmsg = host.layer<RpmsgModel>();
  for (const DemoCard& card : demo_scenario().cards) {
    const unsigned n = card.handle;
    RpmsgPeer client = rpmsg.card(n).peer(kRpmsgClientAddr);
    // A demo card echoes: the text "ls" prints "ls: done" and answers 0.
    client.command([](const std::string& text) { return CommandReply{{text + ": done\n"}, 0}; });
    client.file("/etc/hostname", "pxu-card" + std::to_string(n) + "\n");
  }
}

// Constructing this object during static initialisation hands over the function, so nothing here
// calls it directly.
const DemoRegistration kDemoMessaging(populate_demo_messaging);

}  // namespace

}  // namespace qvsim
