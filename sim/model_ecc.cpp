// The ECC counters, error-entry lists, parity count and ECC mode of the
// simulated cards.
#include "model_ecc.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>

#include "handle_store.h"
#include "model_attributes.h"

namespace qvsim {

namespace {

// A get needs 12 bytes of payload and a set 4; EccState::mode answers EFAULT below that, so the
// fixed offsets used by the two attribute handlers stay inside the payload.
constexpr std::size_t kModeGetPayload = 3 * sizeof(std::uint32_t);
constexpr std::size_t kModeSetPayload = sizeof(std::uint32_t);

// Writes the entries that fit the room offered through the list's address; the
// count field then reports the handle's count.
void answerList(Request &req, std::size_t count_at, std::size_t address_at, const std::vector<EccEntry> &entries,
                std::optional<std::uint32_t> reported) {
  // The room must be read first, because the last step writes the reported count into the same
  // field. With room 2 and three entries, two are written and the count becomes 3.
  const std::uint32_t room = req.get<std::uint32_t>(count_at);
  const std::size_t fits = std::min<std::size_t>(room, entries.size());
  Bytes list = req.payload(address_at, fits * kEccEntrySize);
  for (std::size_t i = 0; i < fits; ++i) {
    // Entries are packed 24 bytes apart, so the second starts at 24, with its info at 32 and its
    // count at 40.
    const std::size_t at = i * kEccEntrySize;
    list.put<std::uint32_t>(at, entries[i].kind);
    list.put<std::uint32_t>(at + 4, entries[i].entry_class);
    list.put<std::uint64_t>(at + 8, entries[i].info);
    list.put<std::uint64_t>(at + 16, entries[i].count);
  }
  // Written even when the room is 0, so a caller can learn the count before it offers a buffer.
  req.put<std::uint32_t>(count_at, reported.value_or(static_cast<std::uint32_t>(entries.size())));
}

void answerCounters(Request &req, const EccCounters &c) {
  const std::pair<std::size_t, std::uint64_t> words[] = {
      {kEccSingleBit, c.single_bit},
      {kEccMultiBit, c.multi_bit},
      {kEccSingleMulti, c.single_multi},
      {kEccMultiMulti, c.multi_multi},
      {kEccCorrected, c.corrected},
      {kEccUncorrected, c.uncorrected},
      {kEccTotal, c.total},
      {kEccCrc, c.crc},
      {kEccCrcOverflow, c.crc_overflow},
      {kEccExtErr, c.ext_err},
      {kEccExtCount1, c.ext_count1},
      {kEccExtCount2, c.ext_count2},
  };
  for (const auto &[offset, value] : words) req.put<std::uint64_t>(offset, value);
  // Kept out of the table above because it is one byte: a 64-bit write at 96 would run over the
  // first list's count at 100, which answerList still has to read as the room.
  req.put<std::uint8_t>(kEccInline, c.inline_ecc);
  answerList(req, kEccList1Count, kEccList1Addr, c.list1, c.list1_count);
  answerList(req, kEccList2Count, kEccList2Addr, c.list2, c.list2_count);
}

}  // namespace

struct HandleEcc {
  // EccState::info relies on this when it takes the front: set leaves one answer, then only
  // appends, and a request drops one only while another follows.
  std::deque<EccCounters> answers{EccCounters{}};  // never empty
  std::uint64_t parity = 0;
  EccMode mode;
};

struct EccState : HandleStore<HandleEcc> {
  Result info(Cards &cards, Request &req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != request_size(kGetEccInfo)) return Result::fail(EINVAL);
    // The answer is copied out, so the record and its lists are written after the store's lock is
    // released. Given A and then B, successive requests get A, B, B; one that failed a check above
    // uses up no answer.
    const EccCounters now = with(req.handle(), [](HandleEcc &h) {
      EccCounters front = h.answers.front();
      if (h.answers.size() > 1) h.answers.pop_front();
      return front;
    });
    answerCounters(req, now);
    req.set_returned(req.offered());
    return Result::ok();
  }

  Result parity(Cards &cards, Request &req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != request_size(kGetParityError)) return Result::fail(EINVAL);
    const std::uint64_t count = with(req.handle(), [](HandleEcc &h) { return h.parity; });
    req.put<std::uint64_t>(kParityCount, count);
    req.set_returned(req.offered());
    return Result::ok();
  }

  // Runs `serve` on the handle's mode with the payload, under the lock.
  template <class Serve>
  Result mode(Cards &cards, Request &req, std::size_t payload_size, Serve serve) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    Bytes payload = req.attribute_payload(payload_size);
    // Checked before the served flag, so a short payload is EFAULT even on a handle that does not
    // serve the mode.
    if (payload.size() < payload_size) return Result::fail(EFAULT);
    // An unserved handle leaves payload and mode untouched, yet the request succeeds; only the
    // valid flag tells the caller.
    const bool served = with(req.handle(), [&](HandleEcc &h) {
      if (h.mode.served) serve(h.mode, payload);
      return h.mode.served;
    });
    req.set_valid(served);
    req.set_returned(kAttrFrameSize);
    return Result::ok();
  }
};

EccModel::EccModel(Host &host) : state_(std::make_shared<EccState>()) {
  Cards cards(host);
  // The attribute handlers capture this shared pointer and not the model, so the state lives as
  // long as either handler does.
  std::shared_ptr<EccState> state = state_;
  serve_requests(host, state_, {{kGetEccInfo, &EccState::info}, {kGetParityError, &EccState::parity}});
  AttributeModel &attributes = host.layer<AttributeModel>();
  attributes.on_get(kAttrEccMode, [state, cards](Request &req) mutable {
    return state->mode(cards, req, kModeGetPayload, [](EccMode &mode, Bytes &payload) {
      payload.put<std::uint32_t>(0, 0);
      payload.put<std::uint32_t>(4, mode.pending);
      payload.put<std::uint32_t>(8, mode.current);
    });
  });
  attributes.on_set(kAttrEccMode, [state, cards](Request &req) mutable {
    // Only the pending word changes. From current 1 and pending 1, a set of 0 makes the next get
    // answer 0, 0, 1; current moves only through EccModel::mode.
    return state->mode(cards, req, kModeSetPayload,
                       [](EccMode &mode, Bytes &payload) { mode.pending = payload.get<std::uint32_t>(0); });
  });
  forget_left_handles(host, state_);
}

EccModel::~EccModel() = default;

EccModel &EccModel::set(std::uint16_t handle, EccCounters counters) {
  state_->set(handle, &HandleEcc::answers, std::deque<EccCounters>{std::move(counters)});
  return *this;
}

EccModel &EccModel::then(std::uint16_t handle, EccCounters counters) {
  // On a handle never given an answer, the initial all-zero record is still in front, so the next
  // request gets zeros and the one after it gets these counters.
  state_->with(handle, [&counters](HandleEcc &h) { h.answers.push_back(std::move(counters)); });
  return *this;
}

EccModel &EccModel::parity(std::uint16_t handle, std::uint64_t count) {
  state_->set(handle, &HandleEcc::parity, count);
  return *this;
}

EccModel &EccModel::mode(std::uint16_t handle, EccMode mode) {
  state_->set(handle, &HandleEcc::mode, mode);
  return *this;
}

EccMode EccModel::mode_of(std::uint16_t handle) const { return state_->get(handle, &HandleEcc::mode); }

namespace {

// The demo cards correct a single-bit error every few minutes; the PXU-D family lists
// its error entries (two kinds in the first list, one in the second) and has had one
// uncorrected error; the PXU-H20 counts die-to-die CRC errors; the PXU-D20 serves the
// ECC mode, with ECC on.
void liveDemoEcc(Host &host, const DemoClock &clock) {
  // Uses set rather than then, so a repeated run replaces the answer and the queue does not grow.
  // Parity and mode are left alone, which keeps a pending mode that a program has set.
  EccModel &ecc = host.layer<EccModel>();
  for (const DemoCard &card : demo_scenario().cards) {
    // The arguments vary by handle so that the cards differ: handle 0 passes 4 and 1/180, handle 2
    // passes 10 and 1/300.
    const std::uint64_t single = clock.counter(4 + 3u * card.handle, 1.0 / (180 + 60 * card.handle));
    const bool listed = card.kind == DemoKind::pxu_d30 || card.kind == DemoKind::pxu_d20;
    EccCounters now{.single_bit = single, .corrected = single, .total = single};
    if (listed) {
      now.multi_bit = 1;
      now.uncorrected = 1;
      now.total = single + 1;
      now.ext_count1 = 2;
      // The second count is the remainder, not a rounded third, so the two add up to the
      // single-bit count: 10 splits into 6 and 4.
      now.list1 = {{.kind = 0, .entry_class = 1, .info = 0x1000, .count = single * 2 / 3},
                   {.kind = 1, .entry_class = 2, .info = 0x2000, .count = single - single * 2 / 3}};
      now.list2 = {{.kind = 2, .entry_class = 1, .info = 0x3000, .count = 1}};
    }
    if (card.kind == DemoKind::pxu_h20) now.crc = clock.counter(1, 1.0 / 600);
    ecc.set(card.handle, now);
  }
}

void populateDemoEcc(Host &host) {
  EccModel &ecc = host.layer<EccModel>();
  for (const DemoCard &card : demo_scenario().cards) {
    ecc.parity(card.handle, card.kind == DemoKind::pxu_d30 ? 2 : 0);
    // A pxu_d30 card starts with current 1 and pending 0, a mode change still waiting; the other
    // cards have both at 1.
    ecc.mode(card.handle, {.current = 1, .pending = card.kind == DemoKind::pxu_d30 ? 0u : 1u});
  }
  liveDemoEcc(host, DemoClock{});
}

const DemoRegistration kDemoEcc(populateDemoEcc, liveDemoEcc);

}  // namespace

}  // namespace qvsim
