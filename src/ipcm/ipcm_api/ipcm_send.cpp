// The sending side: one-way messages and responses, requests that wait for or call
// back with their response, and remote procedure calls by service name.
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>

#include "ipcm/ipcm_api/ipcm.h"

namespace ipcm {
namespace {

constexpr std::uint32_t QV_RPMSG_SEND_TO_IOCTL = 0x4010B503;
constexpr long kNanosPerSecond = 1000000000L;

// Returns write's own result, so a failure is a plain -1 here and not a negated error number as
// the -22 and -12 checks elsewhere give. A success is the count of bytes written.
long writeOn(IpcmEndpoint &endpoint, const void *msg, std::size_t length) {
  long result = write(endpoint.fd.get(), msg, length);
  if (result < 0) std::perror("Can't write to rpmsg endpt device\n");
  return result;
}

// Sends through the ioctl instead of write, because the destination has to travel with the
// message. The 16-byte record holds the destination at 0, the length at 4 and the message's
// address at 8. The bytes themselves are not copied here, so msg must stay valid until the ioctl
// returns.
int sendToOn(IpcmEndpoint &endpoint, const void *msg, std::size_t length, std::uint32_t dst) {
  std::uint8_t request[16];
  msg_put<std::uint32_t>(request, 0, dst);
  msg_put<std::uint32_t>(request, 4, static_cast<std::uint32_t>(length));
  msg_put<std::uint64_t>(request, 8, reinterpret_cast<std::uintptr_t>(msg));
  int result = ioctl(endpoint.fd.get(), QV_RPMSG_SEND_TO_IOCTL, request);
  if (result < 0) ipcm_log("%s: ioctl: %s\n", "ipcm_send_packet_to_port", std::strerror(errno));
  return result;
}

// -22 for no handle, -2 for one that is not listed (also once it was destroyed).
long missing(IpcmHandle handle) { return handle == 0 ? -22 : -2; }

// Selects between writeOn and sendToOn in sendOne; the dst argument matters for to_port alone.
enum class Channel { own, to_port };

// One message that expects nothing back.
long sendOne(const char *function, IpcmHandle handle, std::uint8_t type, std::uint8_t flag, std::uint64_t token,
             const void *data, std::size_t length, Channel channel, std::uint32_t dst) {
  EndpointRef endpoint = ipcm_lookup(handle);
  if (!endpoint) return missing(handle);
  // A null pointer is accepted with length 0, which sends a message with an empty payload.
  if (data == nullptr && length != 0) return -22;
  const int local = static_cast<int>(endpoint->local_addr);
  IpcmMsg msg = ipcm_build_msg(endpoint->local_addr, type, flag, data, length, nullptr);
  if (!msg) {
    ipcm_log("%s ept[%d]: device header allocation failed\n", function, local);
    return -12;
  }
  // The message was built without a context, so the token the caller wants echoed is put in
  // afterwards. Messages of other types ignore the token argument.
  if (type == IPCM_MSG_RESPONSE) msg_put<std::uint64_t>(msg.get(), kMsgCtxToken, token);
  // The header counts towards the size, so on the own channel a successful 10-byte send returns up
  // to IPCM_HDR_SIZE + 10, not 10.
  const std::size_t size = IPCM_HDR_SIZE + length;
  long result =
      channel == Channel::own ? writeOn(*endpoint, msg.get(), size) : sendToOn(*endpoint, msg.get(), size, dst);
  if (result < 0) ipcm_log("%s ept[%d]: rpmsg_send failed: %ld\n", function, local, result);
  return result;
}

// Waits for the context's answer until done or until a bound of silence passes; the
// caller holds ctx->lock. False on expiry, with the context marked expired.
bool waitAnswer(IpcmCallCtx *ctx, const IpcmEndpoint &endpoint, WaitBound bound) {
  timeval now;
  gettimeofday(&now, nullptr);
  // The condition wait takes an absolute time, so waking early and waiting again does not stretch
  // the bound.
  timespec deadline = ipcm_deadline(now, bound.ms);
  // The counter is only compared for change and publishes no other data to this function, so
  // relaxed loads are enough.
  std::uint64_t activity = endpoint.rx_activity.load(std::memory_order_relaxed);
  while (!ctx->done) {
    int waited = pthread_cond_timedwait(&ctx->cond, &ctx->lock, &deadline);
    // A wake-up without done set is spurious and waits again. An answer that lands just as the
    // time runs out still counts, since done is tested even after ETIMEDOUT.
    if (waited != ETIMEDOUT || ctx->done) continue;
    std::uint64_t seen = endpoint.rx_activity.load(std::memory_order_relaxed);
    // Traffic is looked at only when the deadline passes. With a bound of 5000 ms and traffic at 3
    // s, the check at 5 s moves the deadline to 10 s; if nothing more comes, the wait ends there,
    // 7 s after the last traffic.
    if (bound.counts_silence && seen != activity) {
      activity = seen;
      gettimeofday(&now, nullptr);
      deadline = ipcm_deadline(now, bound.ms);
      continue;
    }
    // Set while the lock is still held, so that whoever takes the lock next finds the call already
    // given up.
    ctx->expired = 1;
    return false;
  }
  return true;
}

// Steps every request and call share up to its write: the context, the message
// naming it, and its listing under the token. 0, -12 (logged) or -32 when no receive
// thread could answer.
int prepareCall(const char *function, const IpcmEndpoint &endpoint, IpcmCallCtx *ctx, std::uint8_t type,
                std::uint64_t name_hash, const void *data, std::uint32_t length, IpcmMsg *msg) {
  // The null test sits here so that both callers can hand over the result of ipcm_alloc_ctx
  // unchecked. After any non-zero return the context is gone, and the caller must only return.
  if (ctx == nullptr) {
    ipcm_log("%s: ctx allocation failed\n", function);
    return -12;
  }
  *msg = ipcm_build_msg(endpoint.local_addr, type, 1, data, length, ctx);
  if (!*msg) {
    ipcm_log("ept[%d]: device header allocation failed\n", static_cast<int>(endpoint.local_addr));
    ipcm_free_ctx(ctx);
    return -12;
  }
  // The caller keeps the message: an answer may complete the call before the write
  // returns.
  ctx->msg = nullptr;
  if (type == IPCM_MSG_RPC_CALL) msg_put<std::uint64_t>(msg->get(), kMsgNameHash, name_hash);
  // Listing comes last but before the caller's write: the context must be complete once it can be
  // found, and findable before an answer can arrive.
  if (!ipcm_register_ctx(ctx)) {
    ipcm_free_ctx(ctx);
    return -32;
  }
  return 0;
}

}  // namespace

// Adds the milliseconds to a wall-clock time and carries whole seconds. For 10 s 900000 us plus
// 2300 ms, the seconds become 12 and the nanoseconds 1200000000, which ends as 13 s and 200000000
// ns.
timespec ipcm_deadline(const timeval &now, std::uint32_t ms) {
  timespec deadline;
  deadline.tv_sec = now.tv_sec + ms / 1000;
  long nanos = static_cast<long>(now.tv_usec) * 1000 + static_cast<long>(ms % 1000) * 1000000L;
  deadline.tv_sec += nanos / kNanosPerSecond;
  deadline.tv_nsec = nanos % kNanosPerSecond;
  return deadline;
}

// Sends the bytes exactly as given and adds no header, so the caller must pass a complete message.
long ipcm_write_msg(IpcmHandle handle, const void *msg, std::size_t length) {
  EndpointRef endpoint = ipcm_lookup(handle);
  if (!endpoint) return missing(handle);
  return writeOn(*endpoint, msg, length);
}

int ipcm_send_packet_to_port(IpcmHandle handle, const void *msg, std::size_t length, std::uint32_t dst) {
  EndpointRef endpoint = ipcm_lookup(handle);
  if (!endpoint) return static_cast<int>(missing(handle));
  return sendToOn(*endpoint, msg, length, dst);
}

long ipcm_send_message(IpcmHandle handle, const void *data, std::size_t length) {
  return sendOne("ipcm_send_message", handle, IPCM_MSG_MESSAGE, 1, 0, data, length, Channel::own, 0);
}

long ipcm_port_send_message(IpcmHandle handle, const void *data, std::size_t length) {
  return sendOne("ipcm_port_send_message", handle, IPCM_MSG_MESSAGE, 1, 0, data, length, Channel::own, 0);
}

// The token must be the one that came with the request, because the waiting side lists its
// contexts by token.
long ipcm_send_response(IpcmHandle handle, std::uint64_t token, const void *data, std::size_t length) {
  return sendOne("ipcm_send_response", handle, IPCM_MSG_RESPONSE, 0, token, data, length, Channel::own, 0);
}

// Passes flag 0, where ipcm_send_message passes 1 for the same message type.
long ipcm_send_message_to_port(IpcmHandle handle, const void *data, std::size_t length, std::uint32_t dst) {
  return sendOne("ipcm_send_message_to_port", handle, IPCM_MSG_MESSAGE, 0, 0, data, length, Channel::to_port, dst);
}

long ipcm_send_response_to_port(IpcmHandle handle, std::uint64_t token, const void *data, std::size_t length,
                                std::uint32_t dst) {
  return sendOne("ipcm_send_response_to_port", handle, IPCM_MSG_RESPONSE, 0, token, data, length, Channel::to_port,
                 dst);
}

// Returns 0 as soon as the request is written, without waiting. From the write on, the context may
// already have been claimed by an answer, so it must not be touched unless ipcm_unregister_ctx
// hands it back.
int ipcm_send_request_with_callback(IpcmHandle handle, const void *data, std::uint32_t length, void *user_data,
                                    IpcmRespCallback callback) {
  EndpointRef endpoint = ipcm_lookup(handle);
  if (!endpoint) return static_cast<int>(missing(handle));
  if (data == nullptr && length != 0) return -22;
  IpcmCallCtx *ctx = ipcm_alloc_ctx(handle, false, callback, user_data, data, length, nullptr, 0);
  IpcmMsg msg;
  if (int failed =
          prepareCall("ipcm_send_request_with_callback", *endpoint, ctx, IPCM_MSG_REQUEST, 0, data, length, &msg))
    return failed;
  long written = writeOn(*endpoint, msg.get(), IPCM_HDR_SIZE + length);
  if (written < 0) {
    ipcm_log("rpmsg_send failed: %ld\n", written);
    // An answer that names a context never sent can only be forged; its claimer
    // then owns the context.
    if (ipcm_unregister_ctx(ctx)) ipcm_free_ctx(ctx);
    return static_cast<int>(written);
  }
  return 0;
}

// Carries both plain requests and remote calls: it lists a context, writes the message and sleeps
// until the answer marks the context done. This function frees the context on every path after
// prepareCall succeeds, except on expiry.
long ipcm_sync_call(IpcmHandle handle, std::uint8_t type, std::uint64_t name_hash, const void *data,
                    std::uint32_t length, void *resp, std::int32_t *resp_len, std::int32_t resp_size, WaitBound bound) {
  EndpointRef endpoint = ipcm_lookup(handle);
  if (!endpoint) return missing(handle);
  if (data == nullptr && length != 0) return -22;
  const char *function = type == IPCM_MSG_RPC_CALL ? "__ipcm_rpc_call" : "ipcm_send_request_with_response";
  IpcmCallCtx *ctx = ipcm_alloc_ctx(handle, true, nullptr, nullptr, data, length, resp, resp_size);
  IpcmMsg msg;
  if (int failed = prepareCall(function, *endpoint, ctx, type, name_hash, data, length, &msg)) return failed;
  long written = writeOn(*endpoint, msg.get(), IPCM_HDR_SIZE + length);
  // The lock is taken only after the write, so an answer may already have come. Nothing is lost,
  // because waitAnswer tests done before it sleeps.
  pthread_mutex_lock(&ctx->lock);
  if (written < 0) {
    ipcm_log("rpmsg_send failed: %ld\n", written);
    bool ours = ipcm_unregister_ctx(ctx);
    // A claimer of a forged answer is delivering now; it is done with the context
    // once it signals.
    while (!ours && !ctx->done) pthread_cond_wait(&ctx->cond, &ctx->lock);
    pthread_mutex_unlock(&ctx->lock);
    ipcm_free_ctx(ctx);
    return written;
  }
  if (!waitAnswer(ctx, *endpoint, bound)) {
    ipcm_log("%s, timeout!\t", "__ipcm_rpc_call");
    if (resp_len != nullptr) *resp_len = 0;
    // The context stays listed: a late answer, or the end of the receive thread,
    // frees it.
    pthread_mutex_unlock(&ctx->lock);
    return -110;
  }
  if (resp_len != nullptr) *resp_len = ctx->resp_len;
  // A released context gives -32 whatever the type. Otherwise a remote call returns the result
  // from its answer, while a plain request returns the byte count of its own write, header
  // included.
  long result = ctx->released ? -32 : type == IPCM_MSG_RPC_CALL ? ctx->result : written;
  // The lock is a member of the context, so it has to be released before the context is freed.
  pthread_mutex_unlock(&ctx->lock);
  ipcm_free_ctx(ctx);
  return result;
}

long ipcm_send_request_with_response(IpcmHandle handle, const void *data, std::uint32_t length, void *resp,
                                     std::int32_t *resp_len, std::int32_t resp_size) {
  return ipcm_sync_call(handle, IPCM_MSG_REQUEST, 0, data, length, resp, resp_len, resp_size, WaitBound{});
}

// Only the hash of the name travels, which is why a null name is refused before anything else. A
// timeout of 0 does not mean an immediate return: it keeps the default bound of WaitBound.
int __ipcm_rpc_call(IpcmHandle handle, const char *name, const void *data, std::uint32_t length, void *result,
                    std::int32_t *result_len, std::int32_t result_size, std::uint32_t timeout_ms) {
  if (name == nullptr) return -22;
  WaitBound bound;
  if (timeout_ms != 0) bound.ms = timeout_ms;
  return static_cast<int>(ipcm_sync_call(handle, IPCM_MSG_RPC_CALL, ipcm_name_hash(name), data, length, result,
                                         result_len, result_size, bound));
}

int ipcm_rpc_call(IpcmHandle handle, const char *name, const void *data, std::uint32_t length, void *result,
                  std::int32_t *result_len, std::int32_t result_size) {
  return __ipcm_rpc_call(handle, name, data, length, result, result_len, result_size, 0);
}

int ipcm_rpc_call_timeout(IpcmHandle handle, const char *name, const void *data, std::uint32_t length, void *result,
                          std::int32_t *result_len, std::int32_t result_size, std::uint32_t timeout_ms) {
  return __ipcm_rpc_call(handle, name, data, length, result, result_len, result_size, timeout_ms);
}

}  // namespace ipcm
