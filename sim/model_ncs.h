// The card's network services behind the rpmsg address 0xCABCC2C: the link counters
// per port and kind, the 34 packet counters, the port status, and the thirteen other
// port services with replies of their documented sizes.
//
//   qvsim::NcsModel& ncs = host.layer<qvsim::NcsModel>();
//   qvsim::NcsCard card = ncs.card(3);               // serves node number 3
//   card.counters(1, 0, {...}).fault({"ncs_get_cnt_info_rpc", 2, -5});
//   card.peer().answer(qvsim::Answer().unanswered());  // the card stays silent
//
// Every value differs per card, port, kind and position until a test sets it, so a
// copy from the wrong place shows. Every call is recorded with its payload.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model_rpmsg.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::size_t kNcsCounterValues = 9;
inline constexpr std::size_t kNcsPacketValues = 34;

// A call the services received.
struct NcsCall {
  std::string procedure;
  std::string payload;
  std::uint32_t u32(std::size_t index) const;
};

// How calls of one procedure (and, for the counters, one kind) are answered.
struct NcsFault {
  NcsFault(std::string procedure = {}, int kind = -1, std::int32_t result = 0, std::optional<std::size_t> length = {})
      : procedure(std::move(procedure)), kind(kind), result(result), length(length) {}
  std::string procedure;
  int kind = -1;                      // counters only; -1: every kind
  std::int32_t result = 0;            // the call's result
  std::optional<std::size_t> length;  // the reply cut or grown to this many bytes
};

// What a card's served procedures keep: every call with its payload (the recent ones
// on a long run), a fault per procedure and kind, and the replies a test gives.
struct ServedCalls {
  std::map<std::pair<std::string, int>, NcsFault> faults;
  std::map<std::string, std::string> replies;
  std::vector<NcsCall> calls;

  void record(const Host& host, const NcsCall& call);
  // The reply a test gave the procedure, or null.
  const std::string* given(const std::string& procedure) const;
  // The fault of (procedure, kind), else the procedure's for every kind, on the reply.
  void apply_fault(const std::string& procedure, int kind, RpcReply& reply) const;
  void set_fault(const NcsFault& fault);
};

// The peer at `addr` of card n, serving every procedure of `table` by
// state->serve(host, n, name, reply size, arguments) from the card's first use on; a
// State holds `mutex` and a map `cards` by card number.
template <class State>
RpmsgPeer serve_procedures(Host& host, std::uint32_t addr, const std::shared_ptr<State>& state, unsigned n,
                           const std::vector<std::pair<std::string, std::size_t>>& table) {
  RpmsgPeer peer = host.layer<RpmsgModel>().card(n).peer(addr);
  bool fresh;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    fresh = state->cards.try_emplace(n).second;
  }
  if (fresh) {
    for (const auto& [name, size] : table) {
      peer.procedure(name, [&host, state, n, name = name, size = size](std::string_view args) {
        return state->serve(host, n, name, size, args);
      });
    }
  }
  return peer;
}

struct NcsState;

class NcsCard {
 public:
  NcsCard& counters(std::uint32_t port, int kind, const std::array<std::uint64_t, kNcsCounterValues>& values);
  std::array<std::uint64_t, kNcsCounterValues> counters(std::uint32_t port, int kind) const;
  NcsCard& packets(std::uint32_t port, const std::array<std::uint64_t, kNcsPacketValues>& values);
  std::array<std::uint64_t, kNcsPacketValues> packets(std::uint32_t port) const;
  NcsCard& status(std::uint32_t port, const std::array<std::uint32_t, 3>& values);
  std::array<std::uint32_t, 3> status(std::uint32_t port) const;
  // Replaces the fault of the same procedure and kind; a result of 0 with no length
  // clears it.
  NcsCard& fault(const NcsFault& fault);
  // The reply of one of the other procedures, in place of its default pattern.
  NcsCard& reply(const std::string& procedure, std::string bytes);

  std::vector<NcsCall> calls() const;
  void clear_calls();
  // The rpmsg peer that serves them, for delays and silence.
  RpmsgPeer peer() const;

 private:
  friend class NcsModel;
  NcsCard(std::shared_ptr<NcsState> state, unsigned number, RpmsgPeer peer)
      : state_(std::move(state)), number_(number), peer_(std::move(peer)) {}
  std::shared_ptr<NcsState> state_;
  unsigned number_;
  RpmsgPeer peer_;
};

class NcsModel : public Layer {
 public:
  explicit NcsModel(Host& host);
  ~NcsModel() override;

  // The services of the card whose messaging node is number n (served from first use).
  NcsCard card(unsigned n);

  // The procedures and their reply sizes.
  static const std::vector<std::pair<std::string, std::size_t>>& procedures();

 private:
  Host* host_;
  std::shared_ptr<NcsState> state_;
};

}  // namespace qvsim
