// The PXU-Link side of the topology: the pairs of cabled ports between the host's
// devices, and whether a device has a link of connect type 1.
#include <cstddef>
#include <cstring>
#include <map>
#include <new>

#include "common/state.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/card_fixed_info.h"
#include "t20_interface/link.h"
#include "t20_interface/request.h"

namespace qvdev {
namespace {

// The pair map reads the peer's port and card from the reply.
static_assert(offsetof(LinkRemoteInfoRequest, mc_sn) == 0x10 && offsetof(LinkRemoteInfoRequest, port_id) == 0x24 &&
              offsetof(LinkRemoteInfoRequest, uuid) == 0x38 && offsetof(LinkRemoteInfoRequest, port) == 0x54);

// A port id takes the low 4 bits of a pair value; a larger one would spill into the
// handle bits and name another device.
constexpr uint32_t kPortIdLimit = 16;
// VM states 1 and 3 (bit 1 aside): the device is passed through and not ours to pair.
bool passedThrough(uint32_t vmcheck) { return (vmcheck & ~2u) == 1; }

// The first device in handle order whose card UUID is the reply's.
const int *peerOf(const DeviceMap &map, const uint8_t (&uuid)[16]) {
  for (const auto &[handle, card] : map) {
    if (std::memcmp(card->uuid, uuid, sizeof uuid) == 0) return &handle;
  }
  return nullptr;
}

int addPairsOf(const DeviceMap &map, int handle, std::map<int, int> &pairs) {
  qvdevVMcheck_t vm{};
  vm.version = kHeadVersion;
  if (int code = qvdevInternalGetVMcheck(&vm, handle); code != QVDEV_SUCCESS) return code;
  const int ports = qvdevGetPXULinkPortNumber(handle);
  if (ports == 0) return QVDEV_ERROR_NOT_SUPPORTED;
  if (passedThrough(vm.vmcheck)) return QVDEV_SUCCESS;
  for (int port = 0; port < ports; ++port) {
    qvdevPXULinkStatus_t status{};
    status.version = kHeadVersion;
    if (int code = qvdevGetPXULinkStatus(&status, handle, static_cast<uint32_t>(port)); code != QVDEV_SUCCESS) {
      return code;
    }
    if (status.state == 0) continue;
    // Sent as it stands: no feature check, and only -1 fails.
    Request<QUOR_GET_LINK_REMOTE_INFO> req("qvdevInternalGetPXULinkPair", 6, handle, static_cast<uint32_t>(port),
                                           {.on_failure = OnFailure::AnyFailureUnknown});
    if (int code = req.send()) return code;
    const LinkRemoteInfoRequest &reply = req.record;
    QVLOG(11, "qvdevInternalGetPXULinkPair") << "mc_sn=" << reply.mc_sn << " port_id=" << reply.port_id;
    if (reply.port_id >= kPortIdLimit) continue;
    if (const int *peer = peerOf(map, reply.uuid)) {
      pairs.emplace(handle << 4 | port, *peer << 4 | static_cast<int>(reply.port_id));
    }
  }
  return QVDEV_SUCCESS;
}

}  // namespace
}  // namespace qvdev

using namespace qvdev;

extern "C" QVDEV_API int qvdevInternalGetPXULinkPair(std::map<int, int> *pairs) {
  if (pairs == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
  try {
    const StartedTrace trace = traceStart("qvdevInternalGetPXULinkPair", "get PXULink pair");
    // One read section: the map walked is the one the call started with.
    ReadSection section;
    const DeviceMap *map = currentCardMap();
    if (map == nullptr) return QVDEV_SUCCESS;
    for (const auto &entry : *map) {
      if (int code = addPairsOf(*map, entry.first, *pairs); code != QVDEV_SUCCESS) return code;
    }
    trace.end();
    return QVDEV_SUCCESS;
  } catch (const std::bad_alloc &) {
    return QVDEV_ERROR_MALLOC;
  } catch (...) {
    return QVDEV_ERROR_UNKNOWN;
  }
}

extern "C" QVDEV_API int qvdevInternalCheckPXULinkConnectType(int *connected, int dev) {
  if (connected == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
  try {
    const StartedTrace trace = traceStart("qvdevInternalCheckPXULinkConnectType", "check PXULink connect type",
                                          StartShape::DeviceOnly, {.device = dev});
    *connected = 0;
    const int ports = qvdevGetPXULinkPortNumber(dev);
    for (int port = 0; port < ports; ++port) {
      qvdevPXULinkRemoteInfo_t remote{};
      remote.version = 5;
      if (int code = qvdevGetPXULinkRemoteInfo(&remote, dev, static_cast<uint32_t>(port)); code != QVDEV_SUCCESS) {
        return code;
      }
      if (remote.type == 1) {
        *connected = 1;
        break;
      }
    }
    trace.end();
    return QVDEV_SUCCESS;
  } catch (...) {
    return QVDEV_ERROR_UNKNOWN;
  }
}
