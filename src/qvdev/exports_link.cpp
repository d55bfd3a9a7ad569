// Exports of the PXU-Link ports: status, configuration, the far end, the optical
// modules and the counters, and the port count.
#include <algorithm>

#include "common/state.h"
#include "qvdev/dispatch.h"
#include "t20_interface/link.h"

using namespace qvdev::dispatch::words;

using Port = uint32_t;

QVDEV_DISPATCH(qvdevGetPXULinkStatus, none)
QVDEV_DISPATCH(qvdevGetPXULinkStatusV2, no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkVersion, none)
QVDEV_DISPATCH(qvdevGetPXULinkSpeedInfo, none)
QVDEV_DISPATCH(qvdevGetPXULinkCapability, none)
QVDEV_DISPATCH(qvdevGetPXULinkPortMode, none)
QVDEV_DISPATCH(qvdevSetPXULinkPortMode, none)
QVDEV_DISPATCH(qvdevGetPXULinkOverRoCECtrl, none)
QVDEV_DISPATCH(qvdevSetRoceCtrl, no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkPortIP, none)
QVDEV_DISPATCH(qvdevGetPXULinkRemoteInfo, none)
QVDEV_DISPATCH(qvdevGetPXULinkDevSN, none)
QVDEV_DISPATCH(qvdevGetQsfpddStatus, none)
QVDEV_DISPATCH(qvdevDisablePXULink, no_pointer_check | no_version_check)
QVDEV_DISPATCH(qvdevEnablePXULink, no_pointer_check | no_version_check)
QVDEV_DISPATCH(qvdevGetOpticalInfo, no_version_check)

QVDEV_DISPATCH(qvdevGetPXULinkCounter, none)
QVDEV_DISPATCH(qvdevGetPXULinkCounterExt, no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkBasicCounter, no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkCongestionCtrlCounter, no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkErrorCounter, no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkFlowCtrlCounter, no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkEventCounter, no_version_check)
QVDEV_DISPATCH(qvdevGetPXULinkTaskStatsCounter, no_version_check)
QVDEV_DISPATCH(qvdevResetPXULinkCounter, none)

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
    if (!qvdev::deviceHandleInRange(dev)) return 0;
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
