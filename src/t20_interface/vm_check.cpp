// The VM check (the driver's VM state, raised to 2 when the host can open a
// virtual-function node of the device) and the virtual-function state mask.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>

#include "common/state.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

constexpr uint32_t kVmStateVirtualFunction = 2;
constexpr int kVirtualFunctionNodes = 4;
constexpr const char *kDeviceNodePrefix = "/dev/quorvalen_dev";

// Whether one of the device's virtual-function nodes opens, trying 1 to 4 in turn.
// Descriptor 0 is a descriptor like any other: a process started with standard
// input closed gets it for the first node it opens.
bool virtualFunctionNodeOpens(int dev) {
  for (int k = 1; k <= kVirtualFunctionNodes; ++k) {
    char path[48];
    std::snprintf(path, sizeof(path), "%s%dvf%d", kDeviceNodePrefix, dev, k);
    const int fd = os_open(path, O_RDONLY, 0, 0);
    if (fd >= 0) {
      os_close(fd);
      return true;
    }
  }
  return false;
}

}  // namespace

int T20CardInfo::qvdevInternalGetVMcheck(qvdevVMcheck_t *check, int dev) {
  Request<QUOR_GET_VM_INFO> req(__func__, check->version, dev, {.start = "get VMcheck"});
  if (int code = req.send()) return code;
  check->vmcheck = req.record.vmcheck;
  if (virtualFunctionNodeOpens(dev)) check->vmcheck = kVmStateVirtualFunction;
  if (vlogEnabled(11)) {
    LogMessage line(0, __FILE__, __func__, __LINE__);
    traceItem(line.prefix(), "vmcheck", check->vmcheck);
  }
  return req.finish();
}

int T20CardInfo::qvdevInternalGetCardVMnum(qvdevCardVfState_t *state, int dev) {
  constexpr const char *kName = "qvdevInternalGetCardVMnum";
  Request<QUOR_GET_VM_INFO> req(kName, state->version, dev, {.start = "get card VMnum"});
  req.startLine();
  qvdevVMcheck_t check{};
  check.version = state->version;
  if (int code = qvdevInternalGetVMcheck(&check, dev); code != QVDEV_SUCCESS) return code;
  if (check.vmcheck == kVmStateVirtualFunction) {
    state->vfState = 0;
    return req.finish();
  }

  if (int code = req.send()) return code;

  // Only instances that the device map also holds count; an instance object owns
  // no instances, so its mask stays empty.
  const cardFixedInfo *owner = backendFor(dev);
  const DeviceMap *map = currentCardMap();
  if (owner == nullptr || map == nullptr) return QVDEV_ERROR_INVALID_DEVICE_ID;
  uint32_t mask = 0;
  for (const auto &[key, backend] : *map) {
    const int true_id = backend->true_id;
    const int instance_id = instanceIdOf(true_id);
    // Ids past the mask word have no bit in the driver's 8-bit map either.
    if (!isInstanceHandle(true_id) || deviceOf(true_id) != owner->true_id || instance_id > 32) continue;
    mask |= uint32_t{1} << (instance_id - 1);
  }
  state->vfState = req.record.vm_num & mask;
  if (vlogEnabled(11)) {
    LogMessage line(0, __FILE__, kName, __LINE__);
    std::ostream &out = line.prefix();
    traceItem(out, "vfState", state->vfState);
    traceItem(out, "vm_num", req.record.vm_num);
  }
  return req.finish();
}

}  // namespace qvdev
