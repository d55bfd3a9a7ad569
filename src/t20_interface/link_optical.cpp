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

namespace {

constexpr size_t kCages = std::size(qvdevQsfpddStatus_t{}.status);

// The request and its decode; no gates of its own, and the end line of the operation
// that gated it. A failed request leaves the caller's record as it was.
int getOpticalModuleInfo(int dev, uint32_t port, qvdevOpticalInfo_t *info) {
  Request<QUOR_GET_OPTICAL_INFO> req("getOpticalModuleInfo", kHeadVersion, dev, {.end = "get optical info ending"});
  if (int code = req.send([port](OpticalInfoRequest &r) { r.port = port; })) return code;
  decodeOpticalModule(req.record, *info);
  dumpFields("getOpticalModuleInfo", std::pair{"present", unsigned{info->present}},
             std::pair{"lane_count", info->lane_count}, std::pair{"module_temperature", info->module_temperature},
             std::pair{"supply_voltage", info->supply_voltage});
  return req.finish();
}

}  // namespace

// The cage status comes from the card data: no record version, nothing sent.
constexpr RequestForm kQsfpddForm{.on_instance = OnInstance::Refused,
                                  .serves_card = cardHas<&CardCapabilities::qsfpdd_cages>};

int T20CardInfo::qvdevGetOpticalInfo(qvdevOpticalInfo_t *info, int dev, uint32_t port) {
  Operation gate(__func__, kHeadVersion, dev, port,
                 {.start = "get optical info",
                  .feature = FEATURE_OPTICAL_INFO,
                  .on_instance = OnInstance::Refused,
                  .port_gate = PortGate::Checked});
  if (int code = gate.gates()) return code;
  std::memset(info, 0, sizeof *info);
  return getOpticalModuleInfo(dev, port, info);
}

int T20CardInfo::qvdevGetQsfpddStatus(qvdevQsfpddStatus_t *info, int dev) {
  if (int code = Operation(__func__, 0, dev, kQsfpddForm).gates()) return code;
  const uint8_t cages = qsfpdd_status;
  for (size_t i = 0; i < kCages; ++i) info->status[i] = (cages >> i) & 1u;
  return QVDEV_SUCCESS;
}

}  // namespace qvdev
