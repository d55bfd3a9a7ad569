// The request builders of the card's port services: each packs its u32 arguments,
// names its procedure and capacity, and shapes the outcome of the one call.
#include <cstring>
#include <initializer_list>

#include "qvdev.h"
#include "qvdev_ncs/ncs_client.h"

namespace qvdev {
namespace {

// Must be no smaller than the longest word list handed to call, which does not check the count;
// ncs_get_cnt_info uses all four.
constexpr size_t kMaxRequestWords = 4;
constexpr int32_t kDiscardedReply = 4;
constexpr int32_t kLocalReply = 16;
constexpr int32_t kRoceFieldReply = 12;
constexpr int kNoMemory = -12;

// One call whose request is the given u32 words, little-endian as the card reads them.
int call(const char *procedure, int dev, int port, std::initializer_list<uint32_t> words, void *reply, int32_t capacity,
         int32_t *reply_len = nullptr) {
  uint32_t request[kMaxRequestWords] = {};
  size_t count = 0;
  for (uint32_t word : words) request[count++] = word;
  int32_t got = 0;
  // The length covers only the words given, so three words are sent as 12 bytes and the unused
  // rest of the array stays behind.
  const int code = ipcm_kernel_rpc_call(dev, port, procedure, request, static_cast<uint32_t>(count * sizeof(uint32_t)),
                                        reply, &got, capacity);
  // Handed over even when the call failed, so callers look at the code first.
  if (reply_len != nullptr) *reply_len = got;
  return code;
}

int portCall(const char *procedure, int dev, int port, void *reply, int32_t capacity) {
  // The port goes in twice: as an argument of the call and as the only word of the request.
  return call(procedure, dev, port, {static_cast<uint32_t>(port)}, reply, capacity);
}

// The packet services report 5 for every failure and keep the call's code.
int asInvalidArgument(int code) {
  if (code == QVDEV_SUCCESS) return QVDEV_SUCCESS;
  // The return value no longer tells the failures apart, so the call's own code is kept here. A
  // success leaves the earlier stored code in place.
  g_ncs_last_error.store(code, std::memory_order_relaxed);
  return QVDEV_ERROR_INVALID_ARGUMENT;
}

// The OAM and PPI replies: copied as `as_text` says when the caller's room holds them.
int variableReply(const char *procedure, int dev, int port, void *out, int *length, bool as_text) {
  uint8_t reply[kLocalReply] = {};
  int32_t got = 0;
  if (call(procedure, dev, port, {static_cast<uint32_t>(port)}, reply, sizeof reply, &got) != QVDEV_SUCCESS) {
    *length = 0;
    return QVDEV_ERROR_INVALID_ARGUMENT;
  }
  // The reported length is brought into 0 to 16 before it serves as a copy size and an index, so
  // neither can leave the local buffer.
  const int n = got < 0 ? 0 : got > kLocalReply ? kLocalReply : got;
  // On entry length is the caller's room, on return the reply's size. With room 8 and a reply of
  // 12, length becomes 12, -12 is stored and out is untouched, so the caller learns how much room
  // to bring.
  if (*length < n) {
    *length = n;
    g_ncs_last_error.store(kNoMemory, std::memory_order_relaxed);
    return QVDEV_ERROR_INVALID_ARGUMENT;
  }
  if (as_text) {
    // An empty reply is an empty text, written only where the caller has room.
    if (n > 0) {
      // The terminator takes the place of the reply's last byte: for n = 6, five bytes are copied
      // and out[5] becomes zero. The text therefore never needs more than n bytes of room.
      std::memcpy(out, reply, static_cast<size_t>(n - 1));
      static_cast<char *>(out)[n - 1] = '\0';
    } else if (*length > 0) {
      static_cast<char *>(out)[0] = '\0';
    }
  } else {
    std::memcpy(out, reply, static_cast<size_t>(n));
  }
  *length = n;
  return QVDEV_SUCCESS;
}

}  // namespace

int ncs_get_cnt_info(int dev, int port, int kind, void *reply72) {
  // The request is 16 bytes for every kind, with the last two words zero.
  return call("ncs_get_cnt_info_rpc", dev, port, {static_cast<uint32_t>(port), static_cast<uint32_t>(kind), 0, 0},
              reply72, 72);
}

int ncs_get_pkt_info(int dev, int port, void *reply272) {
  return asInvalidArgument(portCall("ncs_get_pkt_info_rpc", dev, port, reply272, 272));
}

int ncs_get_link_status(void *reply12, int dev, int port) {
  // The 12 in the parameter's name is a precondition: the capacity is a constant, not measured, so
  // the caller must bring that many bytes. The other getters with a number in the name work alike.
  return portCall("ncs_get_link_status_rpc", dev, port, reply12, 12);
}

int ncs_clear_pkt_info(int dev, int port) {
  // The call is given a small reply buffer even though its content is dropped; only the code
  // matters here.
  uint8_t discarded[kDiscardedReply];
  return asInvalidArgument(portCall("ncs_clear_pkt_info_rpc", dev, port, discarded, sizeof discarded));
}

int ncs_get_link_mode(int dev, int port, int *mode) {
  return portCall("ncs_get_link_mode_rpc", dev, port, mode, sizeof *mode);
}

int ncs_get_link_oam(int dev, int port, char *text, int *length) {
  return variableReply("ncs_get_link_oam_rpc", dev, port, text, length, true);
}

int ncs_get_link_ppi(int dev, int port, void *buffer, int *length) {
  return variableReply("ncs_get_link_ppi_rpc", dev, port, buffer, length, false);
}

int ncs_get_garp_cfg(int dev, int port, int count, NcsGarpPair *pairs) {
  int32_t reply[2] = {};
  const int code = portCall("ncs_get_garp_cfg_rpc", dev, port, reply, sizeof reply);
  if (code != QVDEV_SUCCESS) return code;
  for (int i = 0; i < count; ++i) {
    // The kind is the index into the reply: kind 0 takes reply[0], kind 1 takes reply[1]. A pair
    // of another kind keeps its value, and one call serves all pairs, repeated kinds included.
    if (pairs[i].kind == 0 || pairs[i].kind == 1) pairs[i].value = reply[pairs[i].kind];
  }
  return QVDEV_SUCCESS;
}

int ncs_cfg_garp(int dev, int port, uint32_t value1, uint32_t value2) {
  uint8_t discarded[kDiscardedReply];
  return call("ncs_cfg_garp_rpc", dev, port, {static_cast<uint32_t>(port), value1, value2}, discarded,
              sizeof discarded);
}

int ncs_clear_link_stats(int dev, int port) {
  uint8_t discarded[kDiscardedReply];
  return portCall("ncs_clear_link_stats_rpc", dev, port, discarded, sizeof discarded);
}

int ncs_get_link_stats(void *reply328, int dev, int port) {
  return portCall("ncs_get_link_stats_rpc", dev, port, reply328, 328);
}

int ncs_get_bandwidth(void *reply8, int dev, int port) {
  return portCall("ncs_get_bandwidth_rpc", dev, port, reply8, 8);
}

int ncs_get_netdev_status(void *reply12, int dev, int port) {
  return portCall("ncs_get_netdev_status_rpc", dev, port, reply12, 12);
}

int ncs_set_roce_field(int dev, int port, uint32_t field, uint32_t value) {
  uint8_t discarded[kDiscardedReply];
  return call("ncs_set_roce_field_rpc", dev, port, {static_cast<uint32_t>(port), field, value}, discarded,
              sizeof discarded);
}

int ncs_get_roce_field(int dev, int port, uint32_t field, int *value) {
  uint32_t reply[kRoceFieldReply / sizeof(uint32_t)] = {};
  const int code =
      call("ncs_get_roce_field_rpc", dev, port, {static_cast<uint32_t>(port), field, 0}, reply, sizeof reply);
  // The value is the third word of the 12-byte reply, at byte offset 8. On failure the caller's
  // value is left alone.
  if (code == QVDEV_SUCCESS) *value = static_cast<int>(reply[2]);
  return code;
}

int ncs_get_remote_info(void *record320, int dev, int port) {
  // Cleared before the call, so the caller's old bytes are gone even when the call fails. All 320
  // bytes must be writable.
  std::memset(record320, 0, 320);
  return portCall("ncs_get_remote_info_rpc", dev, port, record320, 320);
}

}  // namespace qvdev
