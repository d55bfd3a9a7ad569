// One network-service call for a device and link port: the card's node number, a
// fresh endpoint at the network services' address, the bounded call, and the outcome
// as a result code.
#include "qvdev_ncs/ncs_client.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/card_types.h"
#include "common/state.h"
#include "common/trace.h"
#include "ipcm/ipcm_api/ipcm.h"
#include "qvdev.h"

namespace qvdev {

std::atomic<int> g_ncs_last_error{0};

int ncs_get_last_error() { return g_ncs_last_error.load(std::memory_order_relaxed); }

namespace {

constexpr char kDeviceNodePrefix[] = "/dev/quorvalen_dev";
constexpr size_t kEndpointNameSize = 40;
constexpr int kNoSuchDevice = -19;

}  // namespace

bool nodeNumberOf(const char *node_path, uint32_t *node) {
  const char *found = std::strstr(node_path, kDeviceNodePrefix);
  if (found == nullptr) return false;
  // The number follows the prefix at the path's own 19th character, as strtol would
  // read it: blanks, a sign, then digits up to the first other character.
  const char *at = node_path + (sizeof kDeviceNodePrefix - 1);
  while (std::isspace(static_cast<unsigned char>(*at))) ++at;
  bool negative = false;
  if (*at == '+' || *at == '-') negative = *at++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*at))) return false;
  long long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*at)); ++at) {
    value = value * 10 + (*at - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return false;
  *node = static_cast<uint32_t>(static_cast<int>(value));
  return true;
}

int cardNodeOf(int dev, uint32_t *node, const char *trace_name) {
  ReadSection section;
  uint32_t card_type = 0;
  const char *node_path = nodePathOf(dev, &card_type);
  if (node_path == nullptr) return QVDEV_ERROR_INVALID_DEVICE_ID;
  if (!cardCapabilities(card_type).card_services) return QVDEV_ERROR_NOT_SUPPORTED;
  if (!nodeNumberOf(node_path, node)) {
    QVLOG(10, trace_name) << "Not find node id of device: " << dev;
    return QVDEV_ERROR_INVALID_DEVICE_ID;
  }
  return QVDEV_SUCCESS;
}

int ipcm_kernel_rpc_call(int dev, int port, const char *name, const void *request, uint32_t request_len, void *reply,
                         int32_t *reply_len, int32_t reply_capacity) {
  uint32_t node = 0;
  if (int code = cardNodeOf(dev, &node, __func__)) return code;
  char endpoint_name[kEndpointNameSize];
  std::snprintf(endpoint_name, sizeof endpoint_name, "card-%d-%d-%d", dev, port, static_cast<int>(getpid()));
  int result;
  {
    ipcm::OwnedEndpoint endpoint(ipcm::ipcm_create_endpoint(node, ipcm::IPCM_KERNEL_RPC_ADDR, endpoint_name, 0, false));
    if (endpoint.handle == 0) return QVDEV_ERROR_UNKNOWN;
    result = ipcm::__ipcm_rpc_call(endpoint.handle, name, request, request_len, reply, reply_len, reply_capacity,
                                   kNcsCallTimeoutMs);
  }
  if (result == 0) return QVDEV_SUCCESS;
  g_ncs_last_error.store(result, std::memory_order_relaxed);
  return result == kNoSuchDevice ? QVDEV_ERROR_INVALID_DEVICE_ID : QVDEV_ERROR_UNKNOWN;
}

}  // namespace qvdev
