// Feature indices and the standard request sequence that the backend operations
// call: feature check, zeroed record with the common head, request on the control
// node, failure mapping, and the copy of what the driver filled.
//
// A request record is declared once with its request number, which checks its size
// against the number; an operation then names the number and reads as its steps:
//
//   struct RetiredPagesRequest {
//     driverRequestHead head;
//     uint32_t cause;
//     ...
//   };
//   QVDEV_REQUEST_RECORD(QUOR_GET_RETIRED_PAGES, RetiredPagesRequest);
//
//   int T20CardInfo::qvdevGetRetiredPages(qvdevRetiredPages_t *info, int dev) {
//     Request<QUOR_GET_RETIRED_PAGES> req(__func__, info->version, dev,
//                                         {.start = "get retiredPages", .feature = FEATURE_RETIRED_PAGES});
//     if (int code = req.send([&](RetiredPagesRequest &r) { r.cause = info->cause; })) return code;
//     copy_if_filled(req.filled(), 40, req.record.count, info->pageCount);
//     return req.finish("get retiredPages ending");
//   }
//
// The form (start line, feature index, failure rule, instance rule) holds only the
// departures; every field left out is the standard step.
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
enum class OnFailure : uint8_t {
  MinusOneMapped,     // -1 through checkioctlbyerrno; any other result succeeds
  AnyNonZeroMapped,   // "any non-zero result mapped": the raw result through checkioctlbyerrno
  InlineErrnoTable,   // "inline errno table": -1 by the operation's own errno table
  AnyFailureUnknown,  // "any failure 7": -1 gives 7
  // Any non-zero result by the operation's errno table. errno is cleared before the
  // request, so a positive result (which sets none) gives the table's otherwise.
  AnyNonZeroErrnoTable,
};

// How the backend object of a partition instance is served.
enum class OnInstance : uint8_t {
  Served,                     // like a device, with its own true_id in the head
  FailureAnswersUnsupported,  // "instance answers 10": a failed request answers 10
  Refused,                    // 10 after the feature check, nothing sent
};

// The gates of the link operations that take a port, after the instance rule.
enum class PortGate : uint8_t {
  None,
  Checked,         // the port check: 11, stored as the last error, nothing sent
  CheckedEnabled,  // then the port-enabled test: 10 when the port is not enabled
};

// What one operation's request departs from the standard steps in.
struct RequestForm {
  // Start line text before " starting"; the sequence writes it with the version and
  // the handle. Null when the operation writes a start line of its own, or none.
  const char *start = nullptr;
  int feature = FEATURE_UNGUARDED;
  OnFailure on_failure = OnFailure::MinusOneMapped;
  const ErrnoTable *errno_table = nullptr;  // for OnFailure::InlineErrnoTable and AnyNonZeroErrnoTable
  OnInstance on_instance = OnInstance::Served;
  PortGate port_gate = PortGate::None;
  uint32_t offered = 0;  // length offered in the head; 0: the record's size
  // The generic frame's valid flag is not tested (a request whose driver leaves it
  // unset on success).
  bool ignores_valid_flag = false;
};

// The record of each request number. No definition: a number without a declared
// record does not compile.
template <uint32_t Number>
struct RecordOf;

// Declares, inside namespace qvdev, `Record` as the record of request `number` and
// checks once that it has the size the number carries. Each number is declared in
// one file only: a second declaration in another file fails at link time. A record
// that several files send is declared in a header with QVDEV_SHARED_REQUEST_RECORD.
#define QVDEV_SHARED_REQUEST_RECORD(number, Record) \
  template <>                                       \
  struct RecordOf<number> {                         \
    using type = Record;                            \
  };                                                \
  static_assert(requestSize(number) == sizeof(Record), #Record " is not the size " #number " says")

#define QVDEV_REQUEST_RECORD(number, Record)      \
  QVDEV_SHARED_REQUEST_RECORD(number, Record);    \
  extern const char kRecordDeclaredOnce_##number; \
  [[maybe_unused]] const char kRecordDeclaredOnce_##number = 0

// The generic attribute frame serves three numbers; a frame whose valid flag the
// driver leaves 0 answers 10, and so does any frame sent as a genericDriverRequest.
// A longer record that begins with the frame (a work block with its payload) is
// checked the same way.
constexpr bool isAttributeRequest(uint32_t number) {
  return number == QUOR_GET_ATTRIBUTE || number == QUOR_SET_ATTRIBUTE || number == QUOR_RESTORE_ATTRIBUTE;
}
QVDEV_SHARED_REQUEST_RECORD(QUOR_GET_ATTRIBUTE, genericDriverRequest);
QVDEV_SHARED_REQUEST_RECORD(QUOR_SET_ATTRIBUTE, genericDriverRequest);
QVDEV_SHARED_REQUEST_RECORD(QUOR_RESTORE_ATTRIBUTE, genericDriverRequest);
QVDEV_SHARED_REQUEST_RECORD(QUOR_GET_VM_INFO, VmCheckRequest);

struct RequestOutcome {
  int code = 0;         // 0 when the reply may be copied
  uint32_t filled = 0;  // length returned by the driver (head offset 8)
  int result = 0;       // raw request result
  bool sent = false;    // whether the request reached the driver
};

namespace request_detail {

struct NoBody {
  template <typename Record>
  void operator()(Record &) const {}
};

using FillBody = void (*)(void *record, void *context);

// What the sequence needs of a request besides its record.
struct Call {
  const char *trace_name;
  int version;
  int handle;
  uint32_t number;
  bool checks_valid_flag;
  const RequestForm &form;
  uint32_t port;  // for the port gates
  bool gated;     // the gates have passed already
};

// The gates alone: start trace, feature check, instance rule, port gates.
int runGates(const Call &call);

RequestOutcome run(const Call &call, void *record, size_t size, FillBody fill, void *context);

// The record sent again as the last answer left it: no feature check, no new head,
// the failure mapped by the form, the valid flag not tested.
RequestOutcome resend(const Call &call, void *record);

// Steps 1 and 2: the start line and the feature check (10 when unsupported).
int startAndCheckFeature(const Call &call);

void traceEnd(const char *trace_name, const char *end_text);

}  // namespace request_detail

// One request of an operation. `Number` fixes the record (RecordOf); a record that
// the driver takes longer than the number says is named explicitly, and the whole
// record is offered.
template <uint32_t Number, typename Record = typename RecordOf<Number>::type>
class Request {
  static_assert(std::is_trivially_copyable_v<Record> && std::is_standard_layout_v<Record>);
  static_assert(std::is_same_v<decltype(Record::head), driverRequestHead> && offsetof(Record, head) == 0);
  static_assert(sizeof(Record) >= requestSize(Number));

 public:
  // `trace_name` names the operation in its trace lines (usually __func__); `version`
  // is the record version of the feature check and the head.
  Request(const char *trace_name, int version, int handle, const RequestForm &form = {})
      : trace_name_(trace_name), version_(version), handle_(handle), form_(form) {}
  // A request on one link port, which the form's port gates test.
  Request(const char *trace_name, int version, int handle, uint32_t port, const RequestForm &form)
      : trace_name_(trace_name), version_(version), handle_(handle), port_(port), form_(form) {}

  // The gates alone, for an operation that has a test of its own between its gates
  // and its request; a later send() starts at the record. 0 when they pass.
  int gates() {
    const int code = request_detail::runGates(call());
    gated_ = code == 0;
    return code;
  }

  // Steps 1 to 6: start trace, feature check (false answers 10 with nothing sent),
  // the instance rule, zeroed record with its head, the operation's body fields
  // (`body(record)`), the request on g_ctl_fd, failure mapping and, for the generic
  // frame, the valid flag. Returns the result code; the reply is in `record`.
  template <typename Body = request_detail::NoBody>
  int send(Body &&body = {}) {
    using BodyType = std::remove_reference_t<Body>;
    auto thunk = [](void *target, void *context) {
      (*static_cast<BodyType *>(context))(*static_cast<Record *>(target));
    };
    outcome_ = request_detail::run(call(), &record, sizeof(Record), thunk,
                                   const_cast<void *>(static_cast<const void *>(&body)));
    return outcome_.code;
  }

  // Steps 1 and 2 alone, for an operation that tests more between its feature check
  // and its request: send() then goes on from step 3.
  int checkFeature() {
    const int code = request_detail::startAndCheckFeature(call());
    form_.start = nullptr;
    form_.feature = FEATURE_UNGUARDED;
    return code;
  }

  // The same record once more, as the driver's last answer left it and with what the
  // operation changed in it since; only the failure rule of the form applies.
  int resend() {
    outcome_ = request_detail::resend(call(), &record);
    return outcome_.code;
  }

  // Step 8: the end line at verbosity 10; returns 0 for the operation to return.
  int finish(const char *end_text) const {
    request_detail::traceEnd(trace_name_, end_text);
    return 0;
  }

  uint32_t filled() const { return outcome_.filled; }
  const RequestOutcome &outcome() const { return outcome_; }
  const char *trace_name() const { return trace_name_; }

  Record record;  // zeroed and headed by send(); holds the reply after it

 private:
  request_detail::Call call() const {
    constexpr bool frame = isAttributeRequest(Number) || std::is_same_v<Record, genericDriverRequest>;
    return {trace_name_, version_, handle_, Number, frame, form_, port_, gated_};
  }

  const char *trace_name_;
  int version_;
  int handle_;
  uint32_t port_ = 0;
  bool gated_ = false;
  RequestForm form_;
  RequestOutcome outcome_;
};

// The body of a generic attribute request: the attribute id and the address of its
// payload, which the operation owns.
inline auto attributeBody(uint32_t attribute, void *payload) {
  return [attribute, payload](genericDriverRequest &frame) {
    frame.attribute = attribute;
    frame.payload = reinterpret_cast<uintptr_t>(payload);
  };
}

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
