// The feature check T20CardInfo::qvdevCheckDeviceSupport and the one standard
// request sequence of the backend operations.
#include "t20_interface/request.h"

#include <cerrno>
#include <cstring>

#include "common/state.h"
#include "common/trace.h"
#include "qvdev.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {

bool T20CardInfo::qvdevCheckDeviceSupport(int ioctl_enum, int version, int handle) {
  QVLOG(10, "qvdevCheckDeviceSupport") << "get qvdev check device support starting\n     version=" << version
                                       << "\n    device ID=" << handle << "\n    ioctl_enum=" << ioctl_enum;
  // A handle without a backend object has no driver handle to ask for.
  const cardFixedInfo *backend = backendFor(handle);
  if (backend == nullptr) return false;

  featureSupportRequest req;
  initFeatureSupportRequest(req, static_cast<uint32_t>(version), backend->true_id);
  if (os_ioctl(g_ctl_fd.load(), QUOR_GET_SUPPORT_TABLE, &req) == -1) return false;

  // The driver's count is trusted only as far as the table it was given.
  const uint32_t reported = req.count;
  const uint32_t entries = reported < kFeatureCount ? reported : kFeatureCount;
  const bool supported = static_cast<uint32_t>(ioctl_enum) < entries && req.table[ioctl_enum] == 1;
  QVLOG(10, "qvdevCheckDeviceSupport") << "get qvdev check device support ending";
  return supported;
}

namespace {

int failureCode(const StandardRequest &req, int result, bool is_instance) {
  const bool failed = req.on_failure == OnFailure::AnyNonZeroMapped ? result != 0 : result == -1;
  if (failed && req.instance_answers_10 && is_instance) return QVDEV_ERROR_NOT_SUPPORTED;
  switch (req.on_failure) {
    case OnFailure::MinusOneMapped:
      return failed ? checkioctlbyerrno(result) : QVDEV_SUCCESS;
    case OnFailure::AnyNonZeroMapped:
      return checkioctlbyerrno(result);
    case OnFailure::InlineErrnoTable:
      if (!failed) return QVDEV_SUCCESS;
      return req.errno_table != nullptr ? codeOfErrno(*req.errno_table, errno) : QVDEV_ERROR_UNKNOWN;
    case OnFailure::AnyFailureUnknown:
      return failed ? QVDEV_ERROR_UNKNOWN : QVDEV_SUCCESS;
  }
  return QVDEV_ERROR_UNKNOWN;
}

}  // namespace

namespace request_detail {

RequestOutcome run(const StandardRequest &req, void *record, size_t size, FillBody fill, void *context) {
  RequestOutcome outcome;
  if (req.start != nullptr) {
    QVLOG(10, req.trace_name) << req.start << " starting\n     version=" << req.version
                              << "\n    device ID=" << req.handle;
  }
  if (req.feature != FEATURE_UNGUARDED && !T20CardInfo::qvdevCheckDeviceSupport(req.feature, req.version, req.handle)) {
    outcome.code = QVDEV_ERROR_NOT_SUPPORTED;
    return outcome;
  }
  const cardFixedInfo *backend = backendFor(req.handle);
  if (backend == nullptr) {
    outcome.code = QVDEV_ERROR_INVALID_DEVICE_ID;
    return outcome;
  }
  if (req.instance_refused && backend->is_instance) {
    outcome.code = QVDEV_ERROR_NOT_SUPPORTED;
    return outcome;
  }

  std::memset(record, 0, size);
  const uint32_t offered = req.offered != 0 ? req.offered : requestSize(req.number);
  const driverRequestHead head = requestHead(static_cast<uint32_t>(req.version), offered, backend->true_id);
  std::memcpy(record, &head, sizeof(head));
  fill(record, context);

  const int result = os_ioctl(g_ctl_fd.load(), req.number, record);
  outcome.sent = true;
  outcome.result = result;
  std::memcpy(&outcome.filled, static_cast<const char *>(record) + offsetof(driverRequestHead, filled),
              sizeof(outcome.filled));
  outcome.code = failureCode(req, result, backend->is_instance);
  if (outcome.code == QVDEV_SUCCESS && req.generic && size >= sizeof(genericDriverRequest)) {
    uint32_t valid = 0;
    std::memcpy(&valid, static_cast<const char *>(record) + offsetof(genericDriverRequest, valid), sizeof(valid));
    if (valid == 0) outcome.code = QVDEV_ERROR_NOT_SUPPORTED;
  }
  return outcome;
}

}  // namespace request_detail

int finishRequest(const StandardRequest &req, const char *end_text) {
  QVLOG(10, req.trace_name) << end_text;
  return QVDEV_SUCCESS;
}

}  // namespace qvdev
