// The SR-IOV mode of a device, read and set through its attribute; a set the driver
// handled is followed by a save of the device's PI configuration.
#include <cstdint>

#include "common/ctl_wire.h"
#include "qvdev.h"
#include "t20_interface/partition_errno.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

constexpr uint32_t kRead = 0;
constexpr uint32_t kSet = 1;

}  // namespace

int T20CardInfo::qvdevGetSRIOVMode(qvdevSRIOVMode_t *mode, int dev) {
  Request<QUOR_GET_ATTRIBUTE> req(__func__, static_cast<int>(mode->version), dev,
                                  {.start = "get SRIOV mode", .feature = FEATURE_GET_ATTRIBUTE});
  SriovModePayload payload{{}, kRead, 0};
  if (int code = req.send(attributeBody(QUOR_ATTR_SRIOV_MODE, &payload))) return code;
  mode->mode = payload.mode;
  return req.finish();
}

int T20CardInfo::qvdevSetSRIOVMode(qvdevSRIOVMode_t *mode, int dev) {
  Request<QUOR_SET_ATTRIBUTE> req(__func__, static_cast<int>(mode->version), dev,
                                  {.start = "set SRIOV mode",
                                   .feature = FEATURE_SET_ATTRIBUTE,
                                   .on_failure = OnFailure::InlineErrnoTable,
                                   .errno_table = &sriovModeErrnoCodes});
  SriovModePayload payload{{}, kSet, mode->mode};
  if (int code = req.send(attributeBody(QUOR_ATTR_SRIOV_MODE, &payload))) return code;
  // The mode stands whether or not its configuration could be saved.
  (void)saveVpxuPiConfig(dev);
  return req.finish();
}

}  // namespace qvdev
