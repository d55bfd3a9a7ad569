// Exports that reach a card's processor by its node number: the node number itself
// and commands run on the card.
#include <cstdint>

#include "common/last_error.h"
#include "common/trace.h"
#include "qvdev/dispatch.h"
#include "qvdev_ncs/ncs_client.h"

using namespace qvdev::dispatch::words;

namespace {

constexpr int kBadArgument = -22;
constexpr int kNoMemory = -12;

int nodeNumber(qvdev::cardFixedInfo &card, uint32_t *node, int) {
  return qvdev::nodeNumberOf(card.node_path.c_str(), node) ? QVDEV_SUCCESS : QVDEV_ERROR_INVALID_DEVICE_ID;
}

// What a command's run gives, as a result code.
int commandResult(int ran) {
  if (ran == 0) return QVDEV_SUCCESS;
  if (ran == kBadArgument) return QVDEV_ERROR_INVALID_ARGUMENT;
  if (ran == kNoMemory) return QVDEV_ERROR_MALLOC;
  return QVDEV_ERROR_UNKNOWN;
}

}  // namespace

// The handle must name an object of the map as it stands: no range test, no
// rediscovery.
QVDEV_CHECKED(qvdevGetNodeIdByCardId, (uint32_t *, int), no_version_check | no_handle_check, nodeNumber)

extern "C" QVDEV_API int qvdevInternalExecCmd(const char *cmd, uint64_t callback, int dev) {
  try {
    uint32_t node = 0;
    if (qvdevGetNodeIdByCardId(&node, dev) != QVDEV_SUCCESS) {
      QVLOG(10, __func__) << "Not find node id of device: " << dev;
      return QVDEV_ERROR_NO_DEVICES;
    }
    const auto output = reinterpret_cast<IpcmRxCallback>(static_cast<uintptr_t>(callback));
    const int code = commandResult(ipcm_exec_cmd(node, cmd, output));
    if (code != QVDEV_SUCCESS) qvdev::storeLastError(code);
    return code;
  } catch (...) {
    qvdev::storeLastError(QVDEV_ERROR_UNKNOWN);
    return QVDEV_ERROR_UNKNOWN;
  }
}
