// The devices at a relationship level from a device, and the lowest link
// capability on a device's path up to the virtual root.
#include "common/state.h"
#include "common/trace.h"
#include "qvdev.h"
#include "qvdevTopology/topology_queries.h"
#include "qvdevTopology/topology_rules.h"
#include "qvdevTopology/topology_versions.h"

namespace qvdev {

int qvdevTopologyGetNearestDevicesV5(int version, int level, uint64_t *count, uint64_t *devices, int dev) {
  const StartedTrace trace =
      traceStart("qvdevTopologyGetNearestDevices", "get nearest devices", StartShape::VersionOnly, {.version = version},
                 StartExtra{"\n    level=", level}, StartExtra{"\n    device ID=", dev});
  if (!deviceHandleInRange(dev)) return QVDEV_ERROR_INVALID_DEVICE_ID;
  if (*count == 0) return QVDEV_ERROR_INVALID_ARGUMENT;
  // Device indices only, the device's own among them; never instance handles.
  const int code = findDevices(version, count, devices, [version, level, dev](int index, bool *at_level) -> int {
    qvdevTopologyRelationship_t relationship{static_cast<uint32_t>(version), 0};
    if (int failed = qvdevTopologyGetRelationship(&relationship, dev, index); failed != QVDEV_SUCCESS) return failed;
    *at_level = relationship.level == static_cast<uint32_t>(level);
    return QVDEV_SUCCESS;
  });
  trace.end();
  return code;
}

int qvdevGetLowestLinkSpeedV5(qvdevLowestLinkSpeed_t *link, int dev) {
  const StartedTrace trace = traceStart("qvdevGetLowestLinkSpeed", "get lowest link speed", StartShape::Versioned,
                                        {.version = link->version, .device = dev});
  if (int code = edgeDeviceGate(dev); code != QVDEV_SUCCESS) return code;
  qvdevInternalTopologyInit();
  // Both nested queries are asked in version 5, whatever the caller's record says.
  qvdevPCIeInfo_t pcie{};
  pcie.version = 5;
  if (int code = qvdevGetPCIeInfo(&pcie, dev); code != QVDEV_SUCCESS) return code;
  qvdevTopologyNode_t *node = nullptr;
  if (int code = qvdevGetNodeByBDF(5, &node, static_cast<int>(pcie.pciDomain), static_cast<int>(pcie.pciBus),
                                   static_cast<int>(pcie.pciDevice), static_cast<int>(pcie.pciFunction));
      code != QVDEV_SUCCESS) {
    return code;
  }
  // The capability byte is compared whole; 0 means unknown and is never taken.
  uint32_t lowest = node->link_cap;
  firstAncestor(node, [&lowest](const qvdevTopologyNode_t *up) {
    if (up->link_cap != 0 && up->link_cap < lowest) lowest = up->link_cap;
    return false;
  });
  link->lowestLinkSpeed = lowest;
  trace.end();
  return QVDEV_SUCCESS;
}

}  // namespace qvdev
