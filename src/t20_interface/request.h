// Feature indices and the standard request sequence that the backend operations
// call: the gates (start line, feature check, instance rule, card-type gate, lowest
// record version, port gates), zeroed record with the common head, request on the
// control node, failure mapping, and the copy of what the driver filled.
//
// A request record is declared once with its request number, which checks its size
// against the number; an operation then names the number and reads as its steps
// (t20_interface/retired_pages.cpp):
//
//   constexpr RequestForm kRetiredPagesForm{.start = "get retiredPages", .feature = FEATURE_RETIRED_PAGES};
//
//   int T20CardInfo::qvdevGetRetiredPages(qvdevRetiredPages_t *info, int dev) {
//     Request<QUOR_GET_RETIRED_PAGES> req(__func__, info->version, dev, kRetiredPagesForm);
//     if (int code = req.checkFeature()) return code;  // start line, feature check
//     const uint32_t cause = info->cause;
//     if (cause != 0 && cause != 1) return QVDEV_ERROR_INVALID_ARGUMENT;
//     uint64_t pages[kPageRoom] = {};
//     const int code = req.send([cause, info, &pages](RetiredPagesRequest &r) {
//       r.cause = cause;
//       r.count = kPageRoom;
//       r.list_addr = reinterpret_cast<uintptr_t>(pages);
//       // Cleared before the request: a failed one leaves no stale addresses behind.
//       std::memset(info->pageAddress, 0, sizeof(info->pageAddress));
//     });
//     if (code != QVDEV_SUCCESS) return code;
//     // Only the room offered was filled, whatever count the driver reports.
//     const uint32_t copied = std::min(req.record.count, kPageRoom);
//     info->pageCount = copied;
//     std::memcpy(info->pageAddress, pages, copied * sizeof(uint64_t));
//     return req.finish();  // "get retiredPages ending"
//   }
//
// The form holds only the departures; every field left out is the standard step.
// Its texts are the operation's start and end lines: no operation writes them itself,
// and while verbosity 10 is off each line costs one test and nothing is built for it.
// An operation that sends no driver request of its own runs the same gates through
// an Operation.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <source_location>
#include <type_traits>

#include "common/ctl_wire.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"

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
  AnyNonZeroMapped,   // any non-zero result, passed through checkioctlbyerrno
  InlineErrnoTable,   // -1, mapped by the form's own errno table
  AnyFailureUnknown,  // -1 answers QVDEV_ERROR_UNKNOWN
  // Any non-zero result by the operation's errno table. errno is cleared before the
  // request, so a positive result (which sets none) gives the table's otherwise.
  AnyNonZeroErrnoTable,
};

// How the backend object of a partition instance is served.
enum class OnInstance : uint8_t {
  Served,                     // like a device, with its own true_id in the head
  FailureAnswersUnsupported,  // a failed request answers QVDEV_ERROR_NOT_SUPPORTED
  Refused,                    // QVDEV_ERROR_NOT_SUPPORTED after the feature check, nothing sent
  RefusedFirst,               // the same before the feature check, which is then not asked
};

// The gates of the link operations that take a port, after the instance rule.
enum class PortGate : uint8_t {
  None,
  Checked,         // the port check: QVDEV_ERROR_INVALID_LINK, stored as the last error
  CheckedEnabled,  // then the port-enabled test: QVDEV_ERROR_NOT_SUPPORTED when not enabled
};

// The card types an operation serves, asked of the object's card type.
using CardGate = bool (*)(uint32_t card_type);

// What one operation's request departs from the standard steps in.
// The gates run in the order of the fields: start line, instance refused first,
// feature, instance refused, card types, lowest version, port.
struct RequestForm {
  // Start line text before " starting"; the sequence writes it with the values of
  // `shape` (the version, the handle, the port), and finish() writes it before
  // " ending" unless `end` is given. Null for an operation without start and end lines.
  const char *start = nullptr;
  StartShape shape = StartShape::Versioned;
  const char *end = nullptr;  // the end line of finish(), when it is not "<start> ending"
  int feature = FEATURE_UNGUARDED;
  OnFailure on_failure = OnFailure::MinusOneMapped;
  const ErrnoTable *errno_table = nullptr;  // for OnFailure::InlineErrnoTable and AnyNonZeroErrnoTable
  OnInstance on_instance = OnInstance::Served;
  // The gates and the request concern the device of an instance handle; the start
  // line shows the handle as given.
  bool device_of_handle = false;
  CardGate serves_card = nullptr;                // null: every card type
  int card_refusal = QVDEV_ERROR_NOT_SUPPORTED;  // the answer on another card type
  uint32_t lowest_version = 0;                   // below it: QVDEV_ERROR_UNSUPPORTED_API_VERSION, nothing sent
  PortGate port_gate = PortGate::None;
  // The version the head carries; 0: the operation's own, which the start line and
  // the gates take either way.
  int head_version = 0;
  uint32_t offered = 0;  // length offered in the head; 0: the record's size
  // The generic frame's valid flag is not tested (a request whose driver leaves it
  // unset on success).
  bool ignores_valid_flag = false;
};

// The generic attribute frame serves three numbers; a frame whose valid flag the
// driver leaves 0 answers QVDEV_ERROR_NOT_SUPPORTED, and so does any frame sent as a
// genericDriverRequest.
// A longer record that begins with the frame (a work block with its payload) is
// checked the same way.
constexpr bool isAttributeRequest(uint32_t number) {
  return number == QUOR_GET_ATTRIBUTE || number == QUOR_SET_ATTRIBUTE || number == QUOR_RESTORE_ATTRIBUTE;
}

struct RequestOutcome {
  int code = 0;         // 0 when the reply may be copied
  uint32_t filled = 0;  // length returned by the driver (head offset 8)
  int result = 0;       // raw request result
  bool sent = false;    // whether the request reached the driver
};

// A record version as the caller holds it: the gates and the head take its low 32
// bits, the start line prints it signed or unsigned as it came (a record's u32 word
// of 2^31 or more stays positive).
struct RecordVersion {
  template <std::integral T>
  constexpr RecordVersion(T version) : value(version) {}
  int64_t value;
};

namespace request_detail {

// Whether start and end lines are on, by the levels of the module that writes them
// (request.cpp): the one test an operation makes for its lines while they are off.
inline bool startLinesOn() { return trace_detail::enabledIn(TraceModule::t20_interface, 10); }

struct NoBody {
  template <typename Record>
  void operator()(Record &) const {}
};

using FillBody = void (*)(void *record, void *context);

// What the sequence needs of a request besides its record.
struct Call {
  const char *trace_name;
  int64_t version;  // as the caller holds it (RecordVersion)
  int handle;
  uint32_t number;
  bool checks_valid_flag;
  const RequestForm &form;
  uint32_t port;              // for the port gates
  bool gated;                 // the gates have passed already
  bool started;               // the start line is written already
  std::source_location site;  // where the operation stands, for its start line
};

// The gates alone, in the form's order.
int runGates(const Call &call);

RequestOutcome run(const Call &call, void *record, size_t size, FillBody fill, void *context);

// The record sent again as the last answer left it: no feature check, no new head,
// the failure mapped by the form, the valid flag not tested.
RequestOutcome resend(const Call &call, void *record);

// The start line, the instance refused first and the feature check
// (QVDEV_ERROR_NOT_SUPPORTED when unsupported).
int startAndCheckFeature(const Call &call);

// The start line of the form, when it has one and it is not written yet; `extra`, when
// given, behind the values of its shape. Called only while startLinesOn().
void traceStartLine(const Call &call, const StartExtra<int> *extra = nullptr);

// The end line of the form, when it has one. Called only while startLinesOn().
void traceEnd(const char *trace_name, const RequestForm &form, std::source_location site);

}  // namespace request_detail

// The gates and the end line of one operation, for an operation that sends no
// driver request of its own (cached answers, card services, an operation built on
// other operations) and as the base of every Request.
class Operation {
 public:
  // `trace_name` names the operation in its trace lines (usually __func__); `version`
  // is the record version of the feature check, the start line and the head.
  // The start and end lines name the source place of the operation.
  Operation(const char *trace_name, RecordVersion version, int handle, const RequestForm &form = {},
            std::source_location site = std::source_location::current())
      : trace_name_(trace_name), version_(version.value), handle_(handle), form_(form), site_(site) {}
  // An operation on one link port, which the form's port gates test and a Request
  // writes into its record's `port`.
  Operation(const char *trace_name, RecordVersion version, int handle, uint32_t port, const RequestForm &form,
            std::source_location site = std::source_location::current())
      : trace_name_(trace_name),
        version_(version.value),
        handle_(handle),
        port_(port),
        has_port_(true),
        form_(form),
        site_(site) {}

  // The gates alone, for an operation that has a test of its own between its gates
  // and its request; a later send() starts at the record. 0 when they pass.
  int gates() {
    const int code = request_detail::runGates(call(0, false));
    started_ = true;
    gated_ = code == 0;
    return code;
  }

  // The start line alone, for an operation that tests its arguments before its gates;
  // `extra` is a value of the operation's own behind those of the shape.
  void startLine() {
    if (request_detail::startLinesOn()) request_detail::traceStartLine(call(0, false));
    started_ = true;
  }
  void startLine(const StartExtra<int> &extra) {
    if (request_detail::startLinesOn()) request_detail::traceStartLine(call(0, false), &extra);
    started_ = true;
  }

  // The start line and the feature check alone, for an operation that does more
  // between them and the other gates: send() then goes on with the instance rule.
  int checkFeature() {
    const int code = request_detail::startAndCheckFeature(call(0, false));
    started_ = true;
    form_.feature = FEATURE_UNGUARDED;
    if (form_.on_instance == OnInstance::RefusedFirst) form_.on_instance = OnInstance::Served;
    return code;
  }

  // The end line of the form at verbosity 10; returns 0 for the operation to return.
  int finish(std::source_location site = std::source_location::current()) const {
    if (request_detail::startLinesOn()) request_detail::traceEnd(trace_name_, form_, site);
    return 0;
  }

  const char *trace_name() const { return trace_name_; }

 protected:
  request_detail::Call call(uint32_t number, bool checks_valid_flag) const {
    return {trace_name_, version_, handle_, number, checks_valid_flag, form_, port_, gated_, started_, site_};
  }
  bool has_port() const { return has_port_; }
  uint32_t port() const { return port_; }

 private:
  const char *trace_name_;
  int64_t version_;
  int handle_;
  uint32_t port_ = 0;
  bool has_port_ = false;
  bool gated_ = false;
  bool started_ = false;
  RequestForm form_;
  std::source_location site_;
};

// One request of an operation. `Number` fixes the record (RecordOf); a record that
// the driver takes longer than the number says is named explicitly, and the whole
// record is offered.
template <uint32_t Number, typename Record = typename RecordOf<Number>::type>
class Request : public Operation {
  static_assert(std::is_trivially_copyable_v<Record> && std::is_standard_layout_v<Record>);
  static_assert(std::is_same_v<decltype(Record::head), driverRequestHead> && offsetof(Record, head) == 0);
  static_assert(sizeof(Record) >= requestSize(Number));

 public:
  using Operation::Operation;

  // The gates, the zeroed record with its head, the port of a port request, the
  // operation's body fields (`body(record)`), the request on g_ctl_fd, failure
  // mapping and, for the generic frame, the valid flag. Returns the result code;
  // the reply is in `record`.
  template <typename Body = request_detail::NoBody>
  int send(Body &&body = {}) {
    using BodyType = std::remove_reference_t<Body>;
    struct Context {
      BodyType *body;
      bool fill_port;
      uint32_t port;
    } context{&body, has_port(), port()};
    auto thunk = [](void *target, void *opaque) {
      auto *c = static_cast<Context *>(opaque);
      Record &r = *static_cast<Record *>(target);
      if constexpr (requires(Record & x) { x.port = uint32_t{}; }) {
        if (c->fill_port) r.port = c->port;
      }
      (*c->body)(r);
    };
    outcome_ = request_detail::run(call(Number, kFrame), &record, sizeof(Record), thunk, &context);
    return outcome_.code;
  }

  // The same record once more, as the driver's last answer left it and with what the
  // operation changed in it since; only the failure rule of the form applies.
  int resend() {
    outcome_ = request_detail::resend(call(Number, kFrame), &record);
    return outcome_.code;
  }

  uint32_t filled() const { return outcome_.filled; }
  const RequestOutcome &outcome() const { return outcome_; }

  Record record;  // zeroed and headed by send(); holds the reply after it

 private:
  static constexpr bool kFrame = isAttributeRequest(Number) || std::is_same_v<Record, genericDriverRequest>;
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
