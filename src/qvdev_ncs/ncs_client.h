// The client of the card's network services: one remote call per device and link
// port over a fresh endpoint, its outcome as a library result code, and the request
// builders of the port services.
#pragma once

#include <atomic>
#include <cstdint>

namespace qvdev {

// The last failure of a network-service call: the raw call result, or what a builder
// stores over it. Written without a lock; the last writer's value stands.
extern std::atomic<int> g_ncs_last_error;
int ncs_get_last_error();

// How long one network-service call waits for the card. A card that never answers
// would otherwise hold the calling thread for good.
inline constexpr uint32_t kNcsCallTimeoutMs = 5000;

// The node number N of a device node path "/dev/quorvalen_devN" into `node`: false
// when the path does not hold that prefix or no int follows it.
bool nodeNumberOf(const char *node_path, uint32_t *node);

// The messaging node of a device's card, for a call of the card's services: 0;
// QVDEV_ERROR_NOT_SUPPORTED for a card type without them; QVDEV_ERROR_INVALID_DEVICE_ID
// for a device not in the map or one without a node number (traced as `trace_name`'s).
int cardNodeOf(int dev, uint32_t *node, const char *trace_name);

// Runs procedure `name` for device `dev` and link `port`: 0; QVDEV_ERROR_NOT_SUPPORTED
// for a card type without the card's services, before anything else;
// QVDEV_ERROR_INVALID_DEVICE_ID for a device not in the map, one without a node number,
// or a card answer of -19; QVDEV_ERROR_UNKNOWN when no endpoint could be made or for
// any other failure (a time-out among them). A failed call leaves its raw result in g_ncs_last_error.
int ipcm_kernel_rpc_call(int dev, int port, const char *name, const void *request, uint32_t request_len, void *reply,
                         int32_t *reply_len, int32_t reply_capacity);

// The port services. Unless noted, each returns the code of ipcm_kernel_rpc_call.
int ncs_get_cnt_info(int dev, int port, int kind, void *reply72);
// 0, or 5 for every failure with the call's code in g_ncs_last_error.
int ncs_get_pkt_info(int dev, int port, void *reply272);
int ncs_get_link_status(void *reply12, int dev, int port);
// 0, or 5 for every failure with the call's code in g_ncs_last_error.
int ncs_clear_pkt_info(int dev, int port);
int ncs_get_link_mode(int dev, int port, int *mode);
// 0 with the reply as a terminated text (its last byte gives way to the zero) and
// its length in *length; 5 with *length 0 when the call failed, or with the needed
// length and -12 in g_ncs_last_error when *length was short.
int ncs_get_link_oam(int dev, int port, char *text, int *length);
// As ncs_get_link_oam, but the reply's bytes are copied as they came.
int ncs_get_link_ppi(int dev, int port, void *buffer, int *length);
struct NcsGarpPair {
  int32_t kind;  // 0 takes the reply's first value, 1 its second; others are left
  int32_t value;
};
int ncs_get_garp_cfg(int dev, int port, int count, NcsGarpPair *pairs);
int ncs_cfg_garp(int dev, int port, uint32_t value1, uint32_t value2);
int ncs_clear_link_stats(int dev, int port);
int ncs_get_link_stats(void *reply328, int dev, int port);
int ncs_get_bandwidth(void *reply8, int dev, int port);
int ncs_get_netdev_status(void *reply12, int dev, int port);
int ncs_set_roce_field(int dev, int port, uint32_t field, uint32_t value);
int ncs_get_roce_field(int dev, int port, uint32_t field, int *value);
int ncs_get_remote_info(void *record320, int dev, int port);

}  // namespace qvdev
