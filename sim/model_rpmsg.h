// The cards' rpmsg messaging: per card node number N the control node
// "/dev/quorvalen_ipcmN" that creates endpoints, the endpoint device nodes and their
// "/sys/class/qv_rpmsg" entries, and the card's peers behind each rpmsg address (the
// command service, the file service and remote procedures). A fast-sleep switch lets
// creation retries run without waiting.
//
//   qvsim::RpmsgModel& rpmsg = host.layer<qvsim::RpmsgModel>();
//   rpmsg.card(0).request(qvsim::kRpmsgCreateFdAddr, qvsim::CreateAnswer::refuse(ENOTTY));
//   rpmsg.card(0).peer(qvsim::kRpmsgClientAddr).procedure("sum", [](std::string_view args) {
//     return qvsim::RpcReply{0, std::string(args)};
//   });
//
// A peer answers inside the write that reaches it unless its Answer knobs say
// otherwise; every frame it receives is recorded with the fields a test checks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kRpmsgCreateFdAddr = 0xC030B501;
inline constexpr std::uint32_t kRpmsgCreateFd = 0xC02CB501;
inline constexpr std::uint32_t kRpmsgCreateExt = 0x4038B501;
inline constexpr std::uint32_t kRpmsgCreateLinux = 0x4028B501;
inline constexpr std::uint32_t kRpmsgDestroy = 0xB502;
inline constexpr std::uint32_t kRpmsgSendTo = 0x4010B503;
inline constexpr std::uint32_t kRpmsgRecvBreak = 0xB504;
inline constexpr std::uint32_t kRpmsgGetName = 0x8020B505;
static_assert(request_number(Dir::both, 48, 0xB5, 1) == kRpmsgCreateFdAddr);
static_assert(request_number(Dir::write, 16, 0xB5, 3) == kRpmsgSendTo &&
              request_number(Dir::read, 32, 0xB5, 5) == kRpmsgGetName);

inline constexpr std::uint32_t kRpmsgClientAddr = 0xCABC;
inline constexpr std::uint32_t kRpmsgKernelRpcAddr = 0xCABCC2C;
inline constexpr std::uint32_t kRpmsgAddrAny = 0xFFFFFFFF;
inline constexpr std::size_t kRpmsgHeader = 34;
inline constexpr std::size_t kRpmsgMaxFrame = 1024;

// Threads of this process: a test's check that receive threads ended.
int process_threads();

// The card's own hash of a service name (signed bytes, reduced after every byte).
std::uint64_t rpmsg_name_hash(std::string_view name);

// A whole message as the card writes it.
struct FrameSpec {
  std::uint8_t type = 0;
  std::uint8_t flag = 0;
  std::int32_t rpc_result = 0;
  std::uint64_t name_hash = 0;
  std::uint32_t src_addr = kRpmsgClientAddr;
  std::uint64_t token = 0;
  std::string payload;
};
std::string rpmsg_frame(const FrameSpec& fields);

// A frame a peer received, decoded by the card's reading of the header.
struct Frame {
  std::uint32_t from_local = 0;  // local address of the sending endpoint
  bool sent_to = false;          // by the send-to request (else written on the channel)
  std::size_t length = 0;        // bytes that arrived
  std::uint8_t type = 0;
  std::uint8_t flag = 0;
  std::uint32_t msg_size = 0;
  std::int32_t rpc_result = 0;
  std::uint32_t reserved = 0;
  std::uint64_t name_hash = 0;
  std::uint32_t src_addr = 0;
  std::uint64_t token = 0;
  std::string payload;
  // What the card checks of every frame.
  bool size_ok() const { return msg_size == length; }
  bool src_ok() const { return src_addr == from_local; }
};

// How a creation request is answered.
struct CreateAnswer {
  enum class Kind { serve, refuse, no_address } kind = Kind::serve;
  int error = 0;
  static CreateAnswer serve() { return {}; }
  static CreateAnswer refuse(int error) { return {Kind::refuse, error}; }
  // Succeeds but leaves the local address out (-1).
  static CreateAnswer no_address() { return {Kind::no_address, 0}; }
};

// Where the endpoint device nodes appear, host-wide.
enum class NodeFamily {
  first,        // "/dev/quorvalen/rpmsgK"; "/dev/quorvalen" exists
  second,       // "/dev/rpmsgK"; there is no "/dev/quorvalen"
  second_only,  // "/dev/quorvalen" exists, the nodes appear as "/dev/rpmsgK"
};

// The endpoint device nodes of a card.
struct NodeKnobs {
  bool absent = false;    // no node appears
  unsigned failures = 0;  // the first opens of each node fail with EBUSY
};

// How a peer answers the calls and requests it gets (all of them, until changed).
struct Answer {
  enum class Length { served, empty, short_payload, full };  // short: 2 bytes, full: 990
  enum class Token { echo, wrong, zero, foreign };           // foreign: a call of another endpoint

  std::optional<std::uint8_t> type;    // 1 or 4 in place of the type the call expects
  std::optional<std::int32_t> result;  // rpc_result in place of the served one
  Length length = Length::served;
  Token token = Token::echo;
  int delay_ms = 0;    // sent this long after the write returned
  int gap_ms = 0;      // each frame after the first goes out this long after the one before
  bool none = false;   // no answer at all
  bool twice = false;  // the answer goes out twice
  bool runt = false;   // a frame of 20 bytes in place of the answer

  Answer& typed(std::uint8_t t) {
    type = t;
    return *this;
  }
  Answer& forged(std::int32_t r) {
    result = r;
    return *this;
  }
  Answer& sized(Length l) {
    length = l;
    return *this;
  }
  Answer& tokened(Token t) {
    token = t;
    return *this;
  }
  Answer& delayed(int ms) {
    delay_ms = ms;
    return *this;
  }
  Answer& paced(int ms) {
    gap_ms = ms;
    return *this;
  }
  Answer& unanswered() {
    none = true;
    return *this;
  }
  Answer& doubled() {
    twice = true;
    return *this;
  }
  Answer& cut() {
    runt = true;
    return *this;
  }
};

struct RpcReply {
  std::int32_t result = 0;
  std::string output;
};
using Procedure = std::function<RpcReply(std::string_view args)>;

struct CommandReply {
  std::vector<std::string> output;  // streamed as messages before the answer
  std::int32_t answer = 0;
};
using CommandService = std::function<CommandReply(const std::string& text)>;

// Faults of the file service's replies.
struct FileFault {
  enum class Kind { wrong_op, short_reply, count, result, data_length } kind = Kind::wrong_op;
  std::string procedure;   // "rpc_syscall_open", ...
  std::int64_t value = 0;  // bytes (short_reply), the count, the result, the data length
  unsigned skip = 0;       // calls of the procedure let through first
  // Each fault hits one reply, which keeps what the card did (a write was written).
};

struct RpmsgState;
struct RpmsgPeerState;

// A service of the card at one rpmsg address.
class RpmsgPeer {
 public:
  RpmsgPeer& answer(const Answer& knobs);
  RpmsgPeer& procedure(const std::string& name, Procedure procedure);
  RpmsgPeer& command(CommandService service);
  // Files of the card's file service, and its faults. "/dev/console" opens as the
  // card's descriptor 1.
  RpmsgPeer& file(const std::string& path, std::string contents);
  std::optional<std::string> file(const std::string& path) const;
  RpmsgPeer& file_fault(const FileFault& fault);
  std::size_t open_files() const;  // descriptors of the file service still open

  std::vector<Frame> frames() const;
  void clear_frames();

 private:
  friend class RpmsgModel;
  friend class RpmsgCard;
  RpmsgPeer(std::shared_ptr<RpmsgState> state, std::shared_ptr<RpmsgPeerState> peer)
      : state_(std::move(state)), peer_(std::move(peer)) {}
  std::shared_ptr<RpmsgState> state_;
  std::shared_ptr<RpmsgPeerState> peer_;
};

// An endpoint as the driver sees it.
struct SimEndpoint {
  std::string name;
  unsigned index = 0;
  std::uint32_t local = 0;
  std::uint32_t src = 0;
  std::uint32_t dst = 0;
  std::string node;  // its device node ("" when none appeared)
  bool destroyed = false;
};

class RpmsgCard {
 public:
  RpmsgCard& request(std::uint32_t number, CreateAnswer answer);
  RpmsgCard& get_name_fails(int error);
  RpmsgCard& nodes(NodeKnobs knobs);
  // The next `times` destroy requests fail (0: every one); error 0 lets them succeed again.
  RpmsgCard& destroy_fails(int error, unsigned times = 1);
  RpmsgPeer peer(std::uint32_t addr);

  std::vector<SimEndpoint> endpoints() const;
  // Opens of endpoint nodes by name that the library tried, oldest first.
  std::vector<std::string> node_opens() const;
  // Sends raw bytes to an endpoint as the card would; false when it has no channel.
  bool push(std::uint32_t local, std::string_view bytes);
  // The card goes away: the endpoint's channel is shut down.
  bool hang_up(std::uint32_t local);
  const std::string& control_node() const;

 private:
  friend class RpmsgModel;
  RpmsgCard(std::shared_ptr<RpmsgState> state, unsigned number);
  std::shared_ptr<RpmsgState> state_;
  unsigned number_;
  std::string control_;
};

class RpmsgModel : public Layer {
 public:
  explicit RpmsgModel(Host& host);
  ~RpmsgModel() override;

  // The messaging node of card node number n (made on first use).
  RpmsgCard card(unsigned n);
  RpmsgModel& node_family(NodeFamily family);

  // Sleeps of any thread return at once and are counted.
  RpmsgModel& fast_sleep(bool on);
  std::size_t sleeps() const;
  void clear_sleeps();

  // Answers sent late (Answer::delayed or paced) that the worker has sent, each counted
  // once its write has returned, so that what one does is done by the time its reader
  // is seen waiting again. A forked child's go out at once, uncounted.
  std::size_t late_answers_sent() const;

 private:
  Host* host_;
  std::shared_ptr<RpmsgState> state_;
};

}  // namespace qvsim
