// The retired pages, remapped rows, address swaps and repair words of the
// simulated cards.
#include "model_repair.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include "handle_store.h"

namespace qvsim {

namespace {

constexpr std::uint32_t kCauses = 2;

template <std::size_t N>
void putWords(Request &req, std::size_t offset, const std::array<std::uint32_t, N> &words) {
  for (std::size_t i = 0; i < N; ++i) req.put<std::uint32_t>(offset + i * sizeof(std::uint32_t), words[i]);
}

}  // namespace

struct HandleRepair {
  std::vector<std::uint64_t> pages[kCauses];
  std::optional<std::uint32_t> reported[kCauses];
  RepairWords words;
  std::uint32_t operation = 0;
};

struct RepairState : HandleStore<HandleRepair> {
  // Checks the request and runs `serve` on the handle's data under the lock.
  template <class Serve>
  Result answer(Cards &cards, Request &req, Serve serve) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != request_size(req.number())) return Result::fail(EINVAL);
    const Result result = with(req.handle(), serve);
    if (!result.failed()) req.set_returned(req.offered());
    return result;
  }

  Result retired(Cards &cards, Request &req) {
    return answer(cards, req, [&req](HandleRepair &h) {
      const std::uint32_t cause = req.get<std::uint32_t>(kPagesCause);
      if (cause >= kCauses) return Result::fail(EINVAL);
      const std::vector<std::uint64_t> &pages = h.pages[cause];
      const std::size_t fits = std::min<std::size_t>(req.get<std::uint32_t>(kPagesCount), pages.size());
      Bytes list = req.payload(kPagesList, fits * sizeof(std::uint64_t));
      for (std::size_t i = 0; i < fits; ++i) list.put<std::uint64_t>(i * sizeof(std::uint64_t), pages[i]);
      req.put<std::uint32_t>(kPagesCount, h.reported[cause].value_or(static_cast<std::uint32_t>(pages.size())));
      return Result::ok();
    });
  }
};

RepairModel::RepairModel(Host &host) : state_(std::make_shared<RepairState>()) {
  Cards cards(host);
  std::shared_ptr<RepairState> s = state_;
  host.on_request(kControlNode, kGetRetiredPages, [s, cards](Request &req) mutable { return s->retired(cards, req); });
  host.on_request(kControlNode, kGetRetiredPagesStatus, [s, cards](Request &req) mutable {
    return s->answer(cards, req, [&req](HandleRepair &h) {
      putWords(req, 16, h.words.status);
      return Result::ok();
    });
  });
  host.on_request(kControlNode, kGetRemappedRows, [s, cards](Request &req) mutable {
    return s->answer(cards, req, [&req](HandleRepair &h) {
      putWords(req, 16, h.words.rows);
      return Result::ok();
    });
  });
  host.on_request(kControlNode, kCtrlRetiredPagesOp, [s, cards](Request &req) mutable {
    return s->answer(cards, req, [&req](HandleRepair &h) {
      switch (req.get<std::uint32_t>(kSelector)) {
        case kSelectorGet: req.put<std::uint32_t>(kOperationValue, h.operation); return Result::ok();
        case kSelectorSet: h.operation = req.get<std::uint32_t>(kOperationValue); return Result::ok();
        default: return Result::fail(EINVAL);
      }
    });
  });
  host.on_request(kControlNode, kGetRowRemapInfo, [s, cards](Request &req) mutable {
    return s->answer(cards, req, [&req](HandleRepair &h) {
      switch (req.get<std::uint32_t>(kSelector)) {
        case kSelectorRemappedRows: putWords(req, 20, h.words.remapped_rows); return Result::ok();
        case kSelectorAddressSwaps: putWords(req, 20, h.words.address_swaps); return Result::ok();
        default: return Result::fail(EINVAL);
      }
    });
  });
  host.on_request(kControlNode, kGetRepairStatus, [s, cards](Request &req) mutable {
    return s->answer(cards, req, [&req](HandleRepair &h) {
      putWords(req, 16, h.words.repair);
      return Result::ok();
    });
  });
  forget_left_handles(host, state_);
}

RepairModel::~RepairModel() = default;

RepairModel &RepairModel::pages(std::uint16_t handle, std::uint32_t cause, std::vector<std::uint64_t> addresses) {
  if (cause < kCauses) state_->with(handle, [&](HandleRepair &h) { h.pages[cause] = std::move(addresses); });
  return *this;
}

RepairModel &RepairModel::pages_reported(std::uint16_t handle, std::uint32_t cause, std::uint32_t count) {
  if (cause < kCauses) state_->with(handle, [&](HandleRepair &h) { h.reported[cause] = count; });
  return *this;
}

RepairModel &RepairModel::set(std::uint16_t handle, RepairWords words) {
  state_->set(handle, &HandleRepair::words, words);
  return *this;
}

RepairModel &RepairModel::operation(std::uint16_t handle, std::uint32_t value) {
  state_->set(handle, &HandleRepair::operation, value);
  return *this;
}

std::uint32_t RepairModel::operation_of(std::uint16_t handle) const {
  return state_->get(handle, &HandleRepair::operation);
}

namespace {

// The demo cards: the first has retired two pages and remapped a few rows, the
// second is clean.
void populateDemoRepair(Host &host) {
  RepairModel &repair = host.layer<RepairModel>();
  for (const DemoCard &card : demo_scenario().cards) {
    repair.operation(card.handle, 1);
    if (card.handle != 0) continue;
    repair.pages(0, 0, {0x1a2b000, 0x3c4d000}).pages(0, 1, {0x5e6f000});
    repair.set(0, {.status = {2, 0},
                   .rows = {3, 0, 1, 0},
                   .remapped_rows = {3, 0, 1, 0, 0},
                   .address_swaps = {1, 0, 0, 0, 0},
                   .repair = {0, 1, 0}});
  }
}

const DemoRegistration kDemoRepair(populateDemoRepair);

}  // namespace

}  // namespace qvsim
