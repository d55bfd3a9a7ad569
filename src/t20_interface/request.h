// Feature indices and the standard request sequence that the backend operations
// call: feature check, zeroed record with the common head, request on the control
// node, failure mapping, and the copy of what the driver filled.
//
//   RetiredPagesRequest record;
//   const StandardRequest req{.trace_name = "qvdevGetRetiredPages", .start = "get retiredPages",
//                             .feature = FEATURE_RETIRED_PAGES, .version = info->version,
//                             .handle = dev, .number = QUOR_GET_RETIRED_PAGES};
//   const RequestOutcome out = standardRequest(req, record, [&](RetiredPagesRequest &r) { r.cause = cause; });
//   if (out.code != 0) return out.code;
//   copy_if_filled(out.filled, 40, record.count, info->pageCount);
//   return finishRequest(req, "get retiredPages ending");
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/transport.h"

namespace qvdev {

// Positions in the driver's feature-support table, named by the request each guards.
enum FeatureIndex : int {
  FEATURE_UNGUARDED = -1,  // the request has no feature check
  FEATURE_POWER_INFO = 1,
  FEATURE_MEMORY_INFO = 2,
  FEATURE_ECC_INFO = 5,
  FEATURE_CORE_UTIL = 7,
  FEATURE_CODEC_UTIL = 8,
  FEATURE_FREQUENCY_INFO = 9,
  FEATURE_PCIE_LINK = 10,
  FEATURE_PCIE_COUNTERS = 11,
  FEATURE_SET_POWER_LIMIT = 12,
  FEATURE_SET_FREQUENCY = 13,
  FEATURE_LINK_VERSION = 14,
  FEATURE_LINK_STATUS = 15,
  FEATURE_LINK_SPEED = 16,
  FEATURE_LINK_CAPABILITY = 17,
  FEATURE_LINK_COUNTERS = 18,
  FEATURE_LINK_REMOTE_INFO = 19,
  FEATURE_RESET_LINK_COUNTERS = 20,
  FEATURE_CHASSIS_INFO = 21,
  FEATURE_CPU_UTIL = 27,
  FEATURE_CPU_SAMPLING = 28,
  FEATURE_RETIRED_PAGES = 29,
  FEATURE_RETIRED_PAGES_STATUS = 30,
  FEATURE_REMAPPED_ROWS = 31,
  FEATURE_RETIRED_PAGES_OP = 32,
  FEATURE_LINK_PORT_MODE = 33,
  FEATURE_LINK_ROCE = 34,
  FEATURE_FREQUENCY_LOCK = 35,
  FEATURE_LINK_PORT_IP = 36,
  FEATURE_PROCESS_UTIL = 38,
  FEATURE_PROCESS_UTIL_EXT = 39,
  FEATURE_GET_ATTRIBUTE = 40,
  FEATURE_SET_ATTRIBUTE = 41,
  FEATURE_PI_PROFILE_INFO = 42,
  FEATURE_PI_PLACEMENTS = 43,
  FEATURE_PI_REMAINING_CAPACITY = 44,
  FEATURE_PI_MAX_COUNT = 45,
  FEATURE_PIM_MASK = 46,
  FEATURE_PARITY_ERROR = 47,
  FEATURE_ROW_REMAP_INFO = 48,
  FEATURE_REPAIR_STATUS = 49,
  FEATURE_OPTICAL_INFO = 50,
  FEATURE_LINK_DISABLE = 51,  // QUOR_SET_LINK_ENABLE, disabling
  FEATURE_LINK_ENABLE = 52,   // QUOR_SET_LINK_ENABLE, enabling
};
static_assert(FEATURE_LINK_ENABLE < static_cast<int>(kFeatureCount));

// Which request results fail, and how a failure becomes a result code.
enum class OnFailure {
  MinusOneMapped,     // -1 through checkioctlbyerrno; any other result succeeds
  AnyNonZeroMapped,   // the raw result through checkioctlbyerrno, so driver codes fail too
  InlineErrnoTable,   // -1 by the operation's own errno table
  AnyFailureUnknown,  // -1 gives 7
};

// One request of a backend operation: everything but its record.
struct StandardRequest {
  const char *trace_name = "";  // the operation's trace name
  // Start line text before " starting"; the sequence writes it with the version
  // and the handle. Null when the operation writes a start line of its own.
  const char *start = nullptr;
  int feature = FEATURE_UNGUARDED;
  int version = 0;  // record version: feature check and head
  int handle = 0;   // the caller's handle; its backend object gives the true_id
  uint32_t number = 0;
  OnFailure on_failure = OnFailure::MinusOneMapped;
  const ErrnoTable *errno_table = nullptr;  // for InlineErrnoTable
  bool instance_answers_10 = false;         // a failure on an instance object answers 10
  bool instance_refused = false;            // an instance object answers 10 after the feature check, unsent
  bool generic = false;                     // genericDriverRequest: valid flag 0 answers 10
  uint32_t offered = 0;                     // length offered; 0: the size field of the number
};

struct RequestOutcome {
  int code = 0;         // 0 when the reply may be copied
  uint32_t filled = 0;  // length returned by the driver (head offset 8)
  int result = 0;       // raw request result, for the operation's value dump
  bool sent = false;    // whether the request reached the driver
};

namespace request_detail {

using FillBody = void (*)(void *record, void *context);

RequestOutcome run(const StandardRequest &req, void *record, size_t size, FillBody fill, void *context);

struct NoBody {
  template <typename Record>
  void operator()(Record &) const {}
};

}  // namespace request_detail

// Steps 1 to 6 of the sequence: start trace, feature check (false answers 10 with
// the record untouched), the refusal of an instance object where the request says
// so (10, nothing sent), zeroed record, head, the operation's body fields, request
// on g_ctl_fd, failure mapping, valid flag. The copy and the end trace are the
// operation's.
template <typename Record, typename Body = request_detail::NoBody>
RequestOutcome standardRequest(const StandardRequest &req, Record &record, Body &&fill_body = {}) {
  static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) >= sizeof(driverRequestHead));
  using BodyType = std::remove_reference_t<Body>;
  auto thunk = [](void *target, void *context) { (*static_cast<BodyType *>(context))(*static_cast<Record *>(target)); };
  return request_detail::run(req, &record, sizeof(Record), thunk,
                             const_cast<void *>(static_cast<const void *>(&fill_body)));
}

// Step 8: the end line at verbosity 10; returns 0 for the operation to return.
int finishRequest(const StandardRequest &req, const char *end_text);

// A reply field taken only when the driver filled at least `threshold` bytes;
// otherwise the destination gets `otherwise` (a byte block gets zeros).
template <typename Src, typename Dst>
requires std::is_scalar_v<Dst>
void copy_if_filled(uint32_t filled, uint32_t threshold, const Src &src, Dst &dst, Dst otherwise = Dst{}) {
  dst = filled >= threshold ? static_cast<Dst>(src) : otherwise;
}

template <typename Src, typename Dst>
requires std::is_array_v<Dst>
void copy_if_filled(uint32_t filled, uint32_t threshold, const Src &src, Dst &dst) {
  static_assert(sizeof(Src) == sizeof(Dst) && std::is_trivially_copyable_v<Dst>);
  if (filled >= threshold) {
    std::memcpy(&dst, &src, sizeof(Dst));
  } else {
    std::memset(&dst, 0, sizeof(Dst));
  }
}

}  // namespace qvdev
