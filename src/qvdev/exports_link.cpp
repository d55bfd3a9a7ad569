// Exports of the PXU-Link ports: status, configuration, the far end, the optical
// modules and the counters, and the port count.
#include <algorithm>

#include "qvdev/dispatch.h"
#include "t20_interface/link.h"

using namespace qvdev::dispatch::words;

using Port = uint32_t;

QVDEV_DISPATCH(qvdevGetPXULinkStatus, 50, qvdevGetPXULinkStatus, (qvdevPXULinkStatus_t *, int, Port), none)
QVDEV_DISPATCH(qvdevGetPXULinkStatusV2, 51, qvdevGetPXULinkStatusV2, (qvdevPXULinkStatusV2_t *, int, Port),
               no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkVersion, 49, qvdevGetPXULinkVersion, (qvdevPXULinkVersion_t *, int, Port), none)
QVDEV_DISPATCH(qvdevGetPXULinkSpeedInfo, 53, qvdevGetPXULinkSpeedInfo, (qvdevPXULinkSpeedInfo_t *, int, Port), none)
QVDEV_DISPATCH(qvdevGetPXULinkCapability, 54, qvdevGetPXULinkCapability, (qvdevPXULinkCapability_t *, int, Port), none)
QVDEV_DISPATCH(qvdevGetPXULinkPortMode, 84, qvdevGetPXULinkPortMode, (qvdevPXULinkPortMode_t *, int, Port), none)
QVDEV_DISPATCH(qvdevSetPXULinkPortMode, 85, qvdevSetPXULinkPortMode, (qvdevPXULinkPortMode_t *, int, Port), none)
QVDEV_DISPATCH(qvdevGetPXULinkOverRoCECtrl, 86, qvdevGetPXULinkOverRoCECtrl, (qvdevPXULinkOverRoCECtrl_t *, int, Port),
               none)
QVDEV_DISPATCH(qvdevSetRoceCtrl, 87, qvdevSetRoceCtrl, (qvdevPXULinkOverRoCECtrl_t *, int, Port), no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkPortIP, 94, qvdevGetPXULinkPortIP, (qvdevPXULinkPortIP_t *, int, Port), none)
QVDEV_DISPATCH(qvdevGetPXULinkRemoteInfo, 66, qvdevGetPXULinkRemoteInfo, (qvdevPXULinkRemoteInfo_t *, int, Port), none)
QVDEV_DISPATCH(qvdevGetPXULinkDevSN, 67, qvdevGetPXULinkDevSN, (qvdevPXULinkDevSN_t *, int), none)
QVDEV_DISPATCH(qvdevGetQsfpddStatus, 48, qvdevGetQsfpddStatus, (qvdevQsfpddStatus_t *, int), none)
QVDEV_DISPATCH(qvdevDisablePXULink, 64, qvdevDisablePXULink, (int, Port), no_pointer_check | no_version_check)
QVDEV_DISPATCH(qvdevEnablePXULink, 65, qvdevEnablePXULink, (int, Port), no_pointer_check | no_version_check)
QVDEV_DISPATCH(qvdevGetOpticalInfo, 52, qvdevGetOpticalInfo, (qvdevOpticalInfo_t *, int, Port), no_version_check)

QVDEV_DISPATCH(qvdevGetPXULinkCounter, 55, qvdevGetPXULinkCounter, (qvdevPXULinkCounter_t *, int, Port), none)
QVDEV_DISPATCH(qvdevGetPXULinkCounterExt, 56, qvdevGetPXULinkCounterExt, (qvdevPXULinkCounterExt_t *, int, Port),
               no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkBasicCounter, 57, qvdevGetPXULinkBasicCounter, (qvdevPXULinkBasicCounter_t *, int, Port),
               no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkCongestionCtrlCounter, 58, qvdevGetPXULinkCongestionCtrlCounter,
               (qvdevPXULinkCongestionCtrlCounter_t *, int, Port), no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkErrorCounter, 59, qvdevGetPXULinkErrorCounter, (qvdevPXULinkErrorCounter_t *, int, Port),
               no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkFlowCtrlCounter, 60, qvdevGetPXULinkFlowCtrlCounter,
               (qvdevPXULinkFlowCtrlCounter_t *, int, Port), no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkEventCounter, 61, qvdevGetPXULinkEventCounter, (qvdevPXULinkEventCounter_t *, int, Port),
               no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkTaskStatsCounter, 62, qvdevGetPXULinkTaskStatsCounter,
               (qvdevPXULinkTaskStatsCounter_t *, int, Port), no_version_check)
QVDEV_DISPATCH(qvdevResetPXULinkCounter, 63, qvdevResetPXULinkCounter, (qvdevResetPXULinkCounter_t *, int, Port), none)

namespace {

// Ports from the most that any card type has up all fail the port check alike, so
// probing one of them gives the count and the last error that probing them all would.
constexpr int kProbedPorts = qvdev::mostLinkPorts() + 1;
constexpr uint32_t kProbeVersion = 5;

}  // namespace

// A count, not a result code: every failure gives 0, and only the probes' status
// queries store anything as the last error.
extern "C" QVDEV_API int qvdevGetPXULinkPortNumber(int dev) {
  try {
    qvdev::ReadSection section;
    if (qvdev::g_init_flag.load(std::memory_order_acquire) == 0) return 0;
    if (dev < 0 || (dev & 0xFF) >= qvdev::g_user_card_count.load(std::memory_order_acquire)) return 0;
    const qvdev::cardFixedInfo *backend = qvdev::backendFor(dev);
    if (backend == nullptr) return 0;
    const qvdev::CardCapabilities &card = qvdev::cardCapabilities(backend->card_name);
    // A card whose ports are not probed has all the ports the port check allows.
    if (!card.link_ports_probed && !card.link_ports_from_driver && card.link_ports != 0) return card.link_ports;
    const int candidates = std::min(qvdev::candidateLinkPorts(dev, backend->card_name), kProbedPorts);
    int usable = 0;
    for (int port = 0; port < candidates; ++port) {
      qvdevPXULinkStatus_t status{};
      status.version = kProbeVersion;
      if (qvdevGetPXULinkStatus(&status, dev, static_cast<uint32_t>(port)) == QVDEV_SUCCESS) ++usable;
    }
    return usable;
  } catch (...) {
    return 0;
  }
}
