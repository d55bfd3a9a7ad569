// The optical modules of the link ports, read from the driver's copy of each
// module's memory, and the state of the QSFP-DD cages cached at discovery.
#include <cstdint>
#include <cstring>

#include "common/card_types.h"
#include "qvdev.h"
#include "qvdev_ncs/optical_module.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/link.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {

QVDEV_REQUEST_RECORD(QUOR_GET_OPTICAL_INFO, OpticalInfoRequest);
static_assert(QUOR_GET_OPTICAL_INFO == 0x83205A56);

namespace {

constexpr size_t kCages = std::size(qvdevQsfpddStatus_t{}.status);

// The request and its decode; no gates of its own. A failed request leaves the
// caller's record as it was.
int getOpticalModuleInfo(int dev, uint32_t port, qvdevOpticalInfo_t *info) {
  Request<QUOR_GET_OPTICAL_INFO> req("getOpticalModuleInfo", kOpticalInfoVersion, dev);
  if (int code = req.send([port](OpticalInfoRequest &r) { r.port = port; })) return code;
  decodeOpticalModule(req.record, *info);
  dumpFields("getOpticalModuleInfo", std::pair{"present", unsigned{info->present}},
             std::pair{"lane_count", info->lane_count}, std::pair{"module_temperature", info->module_temperature},
             std::pair{"supply_voltage", info->supply_voltage});
  return req.finish("get optical info ending");
}

}  // namespace

int T20CardInfo::qvdevGetOpticalInfo(qvdevOpticalInfo_t *info, int dev, uint32_t port) {
  Request<QUOR_GET_OPTICAL_INFO> gate(__func__, kOpticalInfoVersion, dev, port,
                                      {.start = "get optical info",
                                       .feature = FEATURE_OPTICAL_INFO,
                                       .on_instance = OnInstance::Refused,
                                       .port_gate = PortGate::Checked});
  if (int code = gate.gates()) return code;
  std::memset(info, 0, sizeof *info);
  return getOpticalModuleInfo(dev, port, info);
}

int T20CardInfo::qvdevGetQsfpddStatus(qvdevQsfpddStatus_t *info, int) {
  if (!cardTypeIn(card_name, {CARD_PXU_B30, CARD_LINK_21})) return QVDEV_ERROR_NOT_SUPPORTED;
  if (is_instance) return QVDEV_ERROR_NOT_SUPPORTED;
  const uint8_t cages = qsfpdd_status;
  for (size_t i = 0; i < kCages; ++i) info->status[i] = (cages >> i) & 1u;
  return QVDEV_SUCCESS;
}

}  // namespace qvdev
