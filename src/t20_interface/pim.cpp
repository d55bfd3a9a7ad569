// The PIM mode (the device-wide switch of instance partitioning), read and set,
// and the PIM mask that the process lists test.
#include <cstdint>
#include <memory>
#include <new>

#include "common/card_types.h"
#include "common/trace.h"
#include "qvdev.h"
#include "t20_interface/partition_errno.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

enum PimOperation : uint32_t { PIM_READ = 1, PIM_SET = 2 };

// The instance records of the in-use test.
constexpr int kListedInstances = 10;

}  // namespace

int T20CardInfo::qvdevGetPimMode(qvdevPimMode_t *mode, int dev) {
  Request<QUOR_CTRL_PIM_MODE> req(__func__, static_cast<int>(mode->version), dev,
                                  {.start = "get pim mode",
                                   .on_failure = OnFailure::InlineErrnoTable,
                                   .errno_table = &pimModeReadErrnoCodes,
                                   .on_instance = OnInstance::RefusedFirst});
  if (int code = req.gates()) return code;
  mode->mode = 0;
  if (!cardCapabilities(card_name).pxu_d_family) return QVDEV_ERROR_NOT_SUPPORTED;
  if (int code = req.send([](PimModeRequest &r) { r.operation = PIM_READ; })) return code;
  if (req.record.valid == 0) return QVDEV_ERROR_NOT_SUPPORTED;
  mode->mode = req.record.mode;
  return req.finish();
}

// The set is refused while the device lists instances; every refusal of the list
// itself (not in SR-IOV mode 1, an old record version, an unsupported list) lets it
// go on and leaves the driver to decide, which answers EBUSY.
int T20CardInfo::qvdevSetPimMode(qvdevPimMode_t *mode, int dev) {
  Request<QUOR_CTRL_PIM_MODE> req(
      __func__, static_cast<int>(mode->version), dev,
      {.start = "set pim mode", .on_failure = OnFailure::InlineErrnoTable, .errno_table = &pimModeSetErrnoCodes});
  req.startLine();
  {
    std::unique_ptr<qvdevPxuInstanceInfo_t[]> instances(new (std::nothrow) qvdevPxuInstanceInfo_t[kListedInstances]());
    if (!instances) return QVDEV_ERROR_MALLOC;
    instances[0].version = mode->version;
    int count = kListedInstances;
    const int listed = qvdevGetAllPxuInstanceInfo(&count, instances.get(), dev);
    if ((listed == QVDEV_SUCCESS || listed == QVDEV_ERROR_INSUFFICIENT_SPACE) && count > 0) return QVDEV_ERROR_IN_USE;
  }
  const uint32_t wanted = mode->mode;
  if (int code = req.send([wanted](PimModeRequest &r) {
        r.operation = PIM_SET;
        r.mode = wanted;
      })) {
    return code;
  }
  if (req.record.valid == 0) return QVDEV_ERROR_NOT_SUPPORTED;
  saveVpxuPiConfig(dev);
  return req.finish();
}

int T20CardInfo::qvdevInternalGetPimMask(qvdevPimMask_t *mask, int dev) {
  Request<QUOR_GET_PIM_MASK> req(__func__, static_cast<int>(mask->version), dev,
                                 {.start = "get pim mask", .feature = FEATURE_PIM_MASK});
  if (int code = req.send()) return code;
  // The driver fills all three words whatever length it reports.
  for (int i = 0; i < 3; ++i) mask->mask[i] = req.record.mask[i];
  return req.finish();
}

}  // namespace qvdev
