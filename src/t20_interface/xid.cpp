// XID errors: the driver's status flags, lists and counters through the XID
// attribute, and the counters of errors injected through the library.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/ctl_wire.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

constexpr uint32_t kXidKinds = kXidKindCount;

enum ReadMode : uint32_t {
  READ_VALUE = 0,
  READ_LIST = 1,
  READ_CLEARED_KINDS = 2,
  READ_COUNTERS = 3,
  READ_SUPPORTED = 4,
};
enum SetMode : uint32_t { SET_CLEAR = 0, SET_STATUS_ONE = 1, SET_STATUS_ZERO = 2 };

constexpr uint32_t kViewOffered = sizeof(XidGetView);
constexpr RequestForm kReadForm{.feature = FEATURE_GET_ATTRIBUTE, .offered = kViewOffered};
constexpr RequestForm kStatusReadForm{
    .start = "qvdev get xid error status", .feature = FEATURE_GET_ATTRIBUTE, .offered = kViewOffered};
// The block is sent whole; only the frame is offered.
constexpr RequestForm kErrorReadForm{
    .start = "qvdev get XID error", .feature = FEATURE_GET_ATTRIBUTE, .offered = sizeof(genericDriverRequest)};

XidGetView readView(ReadMode mode, uint64_t *list) {
  return {0, mode, kXidKinds, 0, reinterpret_cast<uintptr_t>(list)};
}

constexpr RequestForm kSetStatusForm{
    .start = "qvdev set xid error status", .feature = FEATURE_SET_ATTRIBUTE, .on_failure = OnFailure::AnyNonZeroMapped};
constexpr RequestForm kClearForm{.start = "qvdev clear xid error status",
                                 .feature = FEATURE_SET_ATTRIBUTE,
                                 .on_failure = OnFailure::AnyNonZeroMapped};

using SetRequest = Request<QUOR_SET_ATTRIBUTE>;

// Clear and set: one kind or all, the kind checked unless all are meant.
int sendSet(SetRequest &req, SetMode mode, uint32_t all_kinds, uint32_t kind) {
  if (int code = req.checkFeature()) return code;
  if (all_kinds == 0 && kind >= kXidKinds) return QVDEV_ERROR_INVALID_ARGUMENT;
  XidSetView view{mode, all_kinds != 0 ? 1u : 0u, kind};
  return req.send(attributeBody(QUOR_ATTR_XID, &view));
}

}  // namespace

int T20CardInfo::qvdevGetXidStatus(qvdevXidStatus_t *status, int dev) {
  Request<QUOR_GET_ATTRIBUTE> req(__func__, static_cast<int>(status->version), dev, kStatusReadForm);
  if (int code = req.checkFeature()) return code;
  // Preset before the request, so a failed request leaves every status 1.
  for (uint32_t &word : status->xidStatus) word = 1;
  uint64_t list[kXidKinds] = {};
  XidGetView view = readView(READ_CLEARED_KINDS, list);
  if (int code = req.send(attributeBody(QUOR_ATTR_XID, &view))) return code;
  // All 32 entries, whatever count the driver gave: entries it left 0 clear kind 0.
  for (uint64_t entry : list) {
    const uint32_t kind = static_cast<uint32_t>(entry);
    if (kind < kXidKinds) status->xidStatus[kind] = 0;
  }
  return req.finish();
}

int T20CardInfo::qvdevSetXidStatus(qvdevSetXidStatus_t *status, int dev) {
  const SetMode mode = status->newStatus == 1 ? SET_STATUS_ONE : SET_STATUS_ZERO;
  SetRequest req(__func__, static_cast<int>(status->version), dev, kSetStatusForm);
  if (int code = sendSet(req, mode, status->allKinds, status->xidKind)) return code;
  return req.finish();
}

int T20CardInfo::qvdevClearXidError(qvdevClearXidError_t *clear, int dev) {
  SetRequest req(__func__, static_cast<int>(clear->version), dev, kClearForm);
  if (int code = sendSet(req, SET_CLEAR, clear->allKinds, clear->xidKind)) return code;
  // Only once the driver accepted it; a clear of all beside injections is not one step.
  if (clear->allKinds != 0) {
    for (std::atomic<uint32_t> &counter : injectedXidCounters) counter.store(0);
  } else {
    injectedXidCounters[clear->xidKind].store(0);
  }
  return req.finish();
}

int T20CardInfo::qvdevGetXidError(qvdevXidError_t *error, int dev) {
  Request<QUOR_GET_ATTRIBUTE, XidErrorBlock> req(__func__, static_cast<int>(error->version), dev, kErrorReadForm);
  if (int code = req.checkFeature()) return code;
  std::memset(error->xidList, 0, sizeof(error->xidList));
  XidErrorBlock &block = req.record;
  const int code = req.send([](XidErrorBlock &b) {
    b.attribute = QUOR_ATTR_XID;
    b.payload = reinterpret_cast<uintptr_t>(&b.view);
    b.view = readView(READ_LIST, b.list);
  });
  if (code != QVDEV_SUCCESS) return code;
  // The count is the driver's, however large; the list holds at most 32 entries.
  const uint32_t count = block.view.entry_count;
  const uint32_t copied = count < kXidKinds ? count : kXidKinds;
  error->xidCount = count;
  for (uint32_t i = 0; i < copied; ++i) error->xidList[i] = static_cast<uint32_t>(block.list[i]);

  // The same block again for the value; the count field, which the driver reads as
  // the list's room, never says more than the list holds.
  block.view.read_mode = READ_VALUE;
  block.view.entry_count = copied;
  if (int again = req.resend()) return again;
  error->xidValue = block.view.entry_count;
  return req.finish();
}

// A failing driver is reported (unlike a plain reading of "results not examined"),
// and then no injected count is added.
int T20CardInfo::qvdevGetXidErrorV2(qvdevXidErrorV2_t *error, int dev) {
  std::memset(error->xidSupported, 0, sizeof(error->xidSupported));
  std::memset(error->xidCounter, 0, sizeof(error->xidCounter));
  // Read on every call: a caller may switch it between calls.
  if (std::getenv("QVDEV_IGNORE_XIDV2_DRIVER_CHECK") != nullptr) {
    for (uint64_t &supported : error->xidSupported) supported = 1;
  } else {
    Request<QUOR_GET_ATTRIBUTE> req(__func__, static_cast<int>(error->version), dev, kReadForm);
    if (int code = req.checkFeature()) return code;
    XidGetView view = readView(READ_SUPPORTED, error->xidSupported);
    if (int code = req.send(attributeBody(QUOR_ATTR_XID, &view))) return code;
    view = readView(READ_COUNTERS, error->xidCounter);
    if (int code = req.send(attributeBody(QUOR_ATTR_XID, &view))) return code;
  }
  for (uint32_t kind = 0; kind < kXidKinds; ++kind) error->xidCounter[kind] += injectedXidCounters[kind].load();
  return QVDEV_SUCCESS;
}

int T20CardInfo::qvdevInjectXidError(int kind, int dev) {
  (void)dev;
  if (kind < 0 || kind >= static_cast<int>(kXidKinds)) return QVDEV_ERROR_INVALID_ARGUMENT;
  injectedXidCounters[static_cast<size_t>(kind)].fetch_add(1);
  return QVDEV_SUCCESS;
}

}  // namespace qvdev
