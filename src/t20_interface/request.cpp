// The feature check T20CardInfo::qvdevCheckDeviceSupport and the one standard
// request sequence of the backend operations.
#include "t20_interface/request.h"

#include <cerrno>
#include <cstring>

#include "common/state.h"
#include "common/trace.h"
#include "qvdev.h"
#include "t20_interface/link.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {

// Takes a backend request from its start line to a result code, with the caller's form altering
// single steps. A first send passes the gates, or skips them when the call says they have passed,
// then zeroes the record, writes the head, lets the caller fill the body and sends it on the
// shared control descriptor. A resend goes straight to the sending step with the record as it
// stands. The feature gate uses the support query defined here, which sends a table request of its
// own. Progress between calls is carried by the flags in the call, not kept here.
bool T20CardInfo::qvdevCheckDeviceSupport(int ioctl_enum, int version, int handle) {
  const StartedTrace trace =
      traceStart("qvdevCheckDeviceSupport", "get qvdev check device support", StartShape::Versioned,
                 {.version = version, .device = handle}, StartExtra{"\n    ioctl_enum=", ioctl_enum});
  // A handle without a backend object has no driver handle to ask for.
  const cardFixedInfo *backend = backendFor(handle);
  if (backend == nullptr) return false;

  featureSupportRequest req;
  initFeatureSupportRequest(req, static_cast<uint32_t>(version), backend->true_id);
  if (os_ioctl(g_ctl_fd.load(), QUOR_GET_SUPPORT_TABLE, &req) == -1) return false;

  // The driver's count is trusted only as far as the table it was given.
  const uint32_t reported = req.count;
  const uint32_t entries = reported < kFeatureCount ? reported : kFeatureCount;
  // The cast turns a negative index into a large number: -1 becomes 4294967295 and fails the range
  // test, which must stand before the table access. With a reported count of 30, index 29 is
  // looked up and index 30 answers false.
  const bool supported = static_cast<uint32_t>(ioctl_enum) < entries && req.table[ioctl_enum] == 1;
  trace.end();
  return supported;
}

namespace {

int failureCode(const RequestForm &form, int result, bool is_instance) {
  const bool any_non_zero =
      form.on_failure == OnFailure::AnyNonZeroMapped || form.on_failure == OnFailure::AnyNonZeroErrnoTable;
  // A result of 5 counts as a failure under the two any-non-zero rules and as success under the
  // others.
  const bool failed = any_non_zero ? result != 0 : result == -1;
  // Decided before the switch, so for such an instance neither errno nor the form's table affects
  // the answer.
  if (failed && form.on_instance == OnInstance::FailureAnswersUnsupported && is_instance) {
    return QVDEV_ERROR_NOT_SUPPORTED;
  }
  switch (form.on_failure) {
    case OnFailure::MinusOneMapped: return failed ? checkioctlbyerrno(result) : QVDEV_SUCCESS;
    // A result of 0 also goes through checkioctlbyerrno, so its answer for 0 decides success here.
    case OnFailure::AnyNonZeroMapped: return checkioctlbyerrno(result);
    case OnFailure::InlineErrnoTable:
    case OnFailure::AnyNonZeroErrnoTable:
      if (!failed) return QVDEV_SUCCESS;
      return form.errno_table != nullptr ? codeOfErrno(*form.errno_table, errno) : QVDEV_ERROR_UNKNOWN;
    case OnFailure::AnyFailureUnknown: return failed ? QVDEV_ERROR_UNKNOWN : QVDEV_SUCCESS;
  }
  return QVDEV_ERROR_UNKNOWN;
}

// The request on g_ctl_fd and the failure rule of the form.
void sendRecord(const request_detail::Call &call, void *record, const cardFixedInfo &backend, RequestOutcome &outcome) {
  if (call.form.on_failure == OnFailure::AnyNonZeroErrnoTable) errno = 0;
  const int result = os_ioctl(g_ctl_fd.load(), call.number, record);
  outcome.sent = true;
  outcome.result = result;
  // Read whatever the result, so the length means something only once the code is 0. Nothing that
  // can change errno may come between the request and failureCode, which reads it.
  std::memcpy(&outcome.filled, static_cast<const char *>(record) + offsetof(driverRequestHead, filled),
              sizeof(outcome.filled));
  outcome.code = failureCode(call.form, result, backend.is_instance);
}

}  // namespace

namespace request_detail {

namespace {

// The handle that the gates and the request concern.
int targetOf(const Call &call) { return call.form.device_of_handle ? deviceOf(call.handle) : call.handle; }

// The gates in the form's order; the object of the handle once it is looked up.
int gatesOf(const Call &call, const cardFixedInfo *&backend) {
  const RequestForm &form = call.form;
  const int target = targetOf(call);
  if (int code = startAndCheckFeature(call)) return code;
  backend = backendFor(target);
  if (backend == nullptr) return QVDEV_ERROR_INVALID_DEVICE_ID;
  // Only Refused is handled here; RefusedFirst has already been answered by startAndCheckFeature.
  if (form.on_instance == OnInstance::Refused && backend->is_instance) return QVDEV_ERROR_NOT_SUPPORTED;
  if (form.serves_card != nullptr && !form.serves_card(backend->card_name)) return form.card_refusal;
  // Only the low 32 bits are compared, unsigned: a version of -1 becomes 4294967295 and passes
  // every minimum.
  const auto version = static_cast<uint32_t>(call.version);
  if (version < form.lowest_version) return QVDEV_ERROR_UNSUPPORTED_API_VERSION;
  if (form.port_gate != PortGate::None) {
    if (int code = checkLinkPort(backend->card_name, call.port)) return code;
  }
  if (form.port_gate == PortGate::CheckedEnabled &&
      !checkPXULinkPortEnable(static_cast<int>(version), target, static_cast<int>(call.port))) {
    return QVDEV_ERROR_NOT_SUPPORTED;
  }
  return QVDEV_SUCCESS;
}

}  // namespace

int runGates(const Call &call) {
  const cardFixedInfo *backend = nullptr;
  return gatesOf(call, backend);
}

RequestOutcome run(const Call &call, void *record, size_t size, FillBody fill, void *context) {
  const RequestForm &form = call.form;
  RequestOutcome outcome;
  const cardFixedInfo *backend = nullptr;
  // The call carries the handle but not its object, so the object is looked up again even after
  // the gates have passed.
  if (call.gated) {
    backend = backendFor(targetOf(call));
    outcome.code = backend != nullptr ? QVDEV_SUCCESS : QVDEV_ERROR_INVALID_DEVICE_ID;
  } else {
    outcome.code = gatesOf(call, backend);
  }
  if (outcome.code != QVDEV_SUCCESS) return outcome;

  std::memset(record, 0, size);
  const uint32_t offered = form.offered != 0 ? form.offered : static_cast<uint32_t>(size);
  const auto version = static_cast<uint32_t>(form.head_version != 0 ? form.head_version : call.version);
  const driverRequestHead head = requestHead(version, offered, backend->true_id);
  std::memcpy(record, &head, sizeof(head));
  // Runs after the gates and the zeroing, so a refused call never runs the caller's body, and
  // fields the body leaves out are sent as 0.
  fill(record, context);

  sendRecord(call, record, *backend, outcome);
  // Tested only after success, so a mapped failure keeps its own code. The flag starts at 0 from
  // the zeroing, so one that nobody sets answers not supported.
  if (outcome.code == QVDEV_SUCCESS && call.checks_valid_flag && !form.ignores_valid_flag) {
    uint32_t valid = 0;
    std::memcpy(&valid, static_cast<const char *>(record) + offsetof(genericDriverRequest, valid), sizeof(valid));
    if (valid == 0) outcome.code = QVDEV_ERROR_NOT_SUPPORTED;
  }
  return outcome;
}

RequestOutcome resend(const Call &call, void *record) {
  RequestOutcome outcome;
  // The object serves only the failure rule here; the head keeps the true_id that run wrote, so a
  // run must have come first.
  const cardFixedInfo *backend = backendFor(targetOf(call));
  if (backend == nullptr) {
    outcome.code = QVDEV_ERROR_INVALID_DEVICE_ID;
    return outcome;
  }
  sendRecord(call, record, *backend, outcome);
  return outcome;
}

int startAndCheckFeature(const Call &call) {
  const RequestForm &form = call.form;
  if (startLinesOn()) traceStartLine(call);
  if (form.on_instance == OnInstance::RefusedFirst) {
    const cardFixedInfo *backend = backendFor(targetOf(call));
    // A handle without an object passes this test. The feature check then answers not supported
    // for it; with an unguarded form it goes on to gatesOf, which answers invalid device id.
    if (backend != nullptr && backend->is_instance) return QVDEV_ERROR_NOT_SUPPORTED;
  }
  if (form.feature != FEATURE_UNGUARDED &&
      !T20CardInfo::qvdevCheckDeviceSupport(form.feature, static_cast<int>(call.version), targetOf(call))) {
    return QVDEV_ERROR_NOT_SUPPORTED;
  }
  return QVDEV_SUCCESS;
}

void traceStartLine(const Call &call, const StartExtra<int> *extra) {
  const RequestForm &form = call.form;
  // The started flag keeps the line single when an operation wrote it early and its gates run
  // later.
  if (form.start == nullptr || call.started) return;
  const StartValues values{.version = call.version, .device = call.handle, .port = call.port};
  if (extra != nullptr) {
    traceStart({call.trace_name, call.site}, form.start, form.shape, values, *extra);
  } else {
    traceStart({call.trace_name, call.site}, form.start, form.shape, values);
  }
}

void traceEnd(const char *trace_name, const RequestForm &form, std::source_location site) {
  const StartedTrace trace(trace_name, form.start);
  // A form's own end text comes first and is written even when the form has no start text.
  if (form.end != nullptr) {
    trace.end(form.end, site);
  } else if (form.start != nullptr) {
    trace.end(site);
  }
}

}  // namespace request_detail

}  // namespace qvdev
