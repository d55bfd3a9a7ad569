// The receive thread of an endpoint, the pending-call contexts it completes, the
// switch between asynchronous and synchronous mode, and the callback setters.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/thread_signals.h"
#include "ipcm/ipcm_api/ipcm.h"

namespace ipcm {
namespace {

constexpr std::uint32_t QV_RPMSG_RECV_BREAK_IOCTL = 0xB504;
constexpr std::uint32_t QV_RPMSG_SEND_TO_IOCTL = 0x4010B503;
constexpr char kNoFunc[] = "no func found";

// Pending calls of the whole process by token. A token is never reused, so an answer
// can name at most one call; the receive thread claims an entry at most once, and
// only for the endpoint that made the call.
struct Registry {
  // Guards both containers together, so registering a call and releasing an endpoint's calls
  // cannot interleave. The code here drops it before it touches a context's own lock.
  std::mutex mutex;
  // Whoever erases an entry under the mutex takes over finishing that call. An entry that is
  // already gone tells the other side that it came too late.
  std::unordered_map<std::uint64_t, IpcmCallCtx *> pending;
  // Endpoints whose receive thread runs: only they take new calls.
  std::unordered_set<IpcmHandle> accepting;
};
// The object is never deleted, so a receive thread still running while static destructors run at
// exit can still lock it.
Registry &registry() {
  static auto *r = new Registry;
  return *r;
}
// Starts at 1 because claim() treats 0 as no token, and a header built without a context keeps the
// 0 that calloc left there.
std::atomic<std::uint64_t> next_token{1};

// Holds the endpoint's handle while ipcm_cb runs on this thread and 0 on other threads. This is
// how the code recognises a call made from inside a callback.
thread_local IpcmHandle tls_rx_endpoint = 0;

// Looks up and removes the call in one locked step. A token that belongs to another endpoint
// leaves the entry in place, so the right endpoint can still complete it.
IpcmCallCtx *claim(std::uint64_t token, IpcmHandle endpoint) {
  if (token == 0) return nullptr;
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.pending.find(token);
  if (found == r.pending.end() || found->second->ept != endpoint) return nullptr;
  IpcmCallCtx *ctx = found->second;
  r.pending.erase(found);
  return ctx;
}

// No answer can reach the calls of an endpoint whose thread ended: waiters get -32,
// and contexts that nobody waits for any more are freed.
void releaseCalls(IpcmHandle endpoint) {
  // The calls are collected under the registry mutex and finished after it is dropped, because
  // finishing one takes the context's lock or frees the context.
  std::vector<IpcmCallCtx *> calls;
  {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // Done in the same locked step as the sweep below. A call registered earlier is found by the
    // sweep, and a later one is refused by ipcm_register_ctx, so none is left waiting for a thread
    // that has ended.
    r.accepting.erase(endpoint);
    for (auto it = r.pending.begin(); it != r.pending.end();) {
      if (it->second->ept == endpoint) {
        calls.push_back(it->second);
        it = r.pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (IpcmCallCtx *ctx : calls) {
    // An asynchronous call is freed without running its resp_cb, so the callback only ever reports
    // a real answer.
    if (!ctx->is_sync) {
      ipcm_free_ctx(ctx);
      continue;
    }
    pthread_mutex_lock(&ctx->lock);
    // The waiter has given up, so freeing falls to this thread. The lock is dropped first because
    // ipcm_free_ctx takes it again and then destroys it.
    if (ctx->expired) {
      pthread_mutex_unlock(&ctx->lock);
      ipcm_free_ctx(ctx);
      continue;
    }
    // All three fields change under the lock before the signal, so a waiter that sees done also
    // sees released. The context is not touched again after the unlock.
    ctx->released = true;
    ctx->resp_len = 0;
    ctx->done = 1;
    pthread_cond_signal(&ctx->cond);
    pthread_mutex_unlock(&ctx->lock);
  }
}

// Finishes the call named by the token in the header. n counts payload bytes only, without the
// header. An answer whose call was withdrawn or already claimed is logged and dropped.
void completeCall(IpcmEndpoint &endpoint, std::uint8_t type, const std::uint8_t *msg, std::uint32_t n) {
  const std::uint8_t *payload = msg + IPCM_HDR_SIZE;
  IpcmCallCtx *ctx = claim(msg_get<std::uint64_t>(msg, kMsgCtxToken), endpoint.handle);
  if (ctx == nullptr) {
    ipcm_log("%s: response received with ctx null\n", "ipcm_cb");
    return;
  }
  // The callback runs on the receive thread without a lock, as the context has already left the
  // registry. payload points into the receive buffer, which the next read overwrites, so a
  // callback that needs the data later must copy it.
  if (!ctx->is_sync) {
    if (ctx->resp_cb) ctx->resp_cb(ctx->user_data, ctx->req_data, ctx->req_len, payload, n);
    ipcm_free_ctx(ctx);
    return;
  }
  pthread_mutex_lock(&ctx->lock);
  if (ctx->expired) {
    pthread_mutex_unlock(&ctx->lock);
    ipcm_log("%s: response received but expire\n", "ipcm_cb");
    ipcm_free_ctx(ctx);
    return;
  }
  // Only an RPC result carries a return value in its header. For a plain response ctx->result
  // keeps the value it had.
  if (type == IPCM_MSG_RPC_RESULT) ctx->result = msg_get<std::int32_t>(msg, kMsgRpcResult);
  // The sign is tested before the cast, as a resp_size of -1 would otherwise become 4294967295.
  // With resp_size 64 and a payload of 100 bytes, 64 are copied and resp_len is 64; the cut is not
  // reported here.
  std::uint32_t room = ctx->resp_buf != nullptr && ctx->resp_size > 0 ? static_cast<std::uint32_t>(ctx->resp_size) : 0;
  std::uint32_t copied = n < room ? n : room;
  if (copied > 0) std::memcpy(ctx->resp_buf, payload, copied);
  ctx->resp_len = static_cast<std::int32_t>(copied);
  ctx->done = 1;
  pthread_cond_signal(&ctx->cond);
  pthread_mutex_unlock(&ctx->lock);
}

// Sends a procedure's answer back to its caller. The token is the one from the call, copied
// unchanged, since the calling side uses it to find its pending context.
void sendRpcResult(IpcmEndpoint &endpoint, std::uint64_t token, std::int32_t result, const void *out,
                   std::uint32_t length, std::uint32_t dst) {
  IpcmMsg reply = ipcm_build_msg(endpoint.local_addr, IPCM_MSG_RPC_RESULT, 0, out, length, nullptr);
  if (!reply) {
    ipcm_log("%s ept[%d]: device header allocation failed\n", "ipcm_send_rpc_result_to",
             static_cast<int>(endpoint.local_addr));
    return;
  }
  msg_put<std::uint64_t>(reply.get(), kMsgCtxToken, token);
  msg_put<std::int32_t>(reply.get(), kMsgRpcResult, result);
  // The driver's request block: destination address at byte 0, message length including the header
  // at 4, and the message's address at 8. The reply must stay allocated until the ioctl returns.
  std::uint8_t request[16];
  msg_put<std::uint32_t>(request, 0, dst);
  msg_put<std::uint32_t>(request, 4, static_cast<std::uint32_t>(IPCM_HDR_SIZE + length));
  msg_put<std::uint64_t>(request, 8, reinterpret_cast<std::uintptr_t>(reply.get()));
  int sent = ioctl(endpoint.fd.get(), QV_RPMSG_SEND_TO_IOCTL, request);
  if (sent < 0)
    ipcm_log("%s ept[%d]: rpmsg_send failed: %d\n", "ipcm_send_rpc_result_to", static_cast<int>(endpoint.local_addr),
             sent);
}

// Runs the called procedure on the receive thread, so the endpoint receives nothing else until it
// returns. An unknown service is answered too, with IPCM_NO_FUNC_RESULT and a short text.
void ipcm_driver_handle_data(IpcmEndpoint &endpoint, const std::uint8_t *msg, std::uint32_t n) {
  const std::uint8_t *payload = msg + IPCM_HDR_SIZE;
  const std::uint64_t hash = msg_get<std::uint64_t>(msg, kMsgNameHash);
  std::uint8_t out[IPCM_MAX_PAYLOAD];
  std::uint32_t out_len = 0;
  std::int32_t result = IPCM_NO_FUNC_RESULT;
  // Pairs with the release store in ipcm_set_rpc_services, so the table's entries are visible once
  // its pointer is. The table ends at an entry with a null name, and the first entry with a
  // matching hash is used.
  const IpcmRpcService *service = endpoint.rpc_services.load(std::memory_order_acquire);
  for (; service != nullptr && service->name != nullptr; ++service)
    if (ipcm_name_hash(service->name) == hash) break;
  if (service != nullptr && service->name != nullptr && service->func != nullptr) {
    // out_len starts at 0, so a procedure that leaves it alone sends a reply with a header and no
    // payload.
    result = service->func(payload, n, out, &out_len, endpoint.ipcm_id);
    // A procedure that claims more than its buffer holds sends what the buffer holds.
    if (out_len > IPCM_MAX_PAYLOAD) out_len = IPCM_MAX_PAYLOAD;
  } else {
    // The terminating zero is left out: the array has 14 bytes and 13 are sent.
    std::memcpy(out, kNoFunc, sizeof kNoFunc - 1);
    out_len = sizeof kNoFunc - 1;
    ipcm_log("%s: no func found, returns %d\n", "ipcm_driver_handle_data", IPCM_NO_FUNC_RESULT);
  }
  sendRpcResult(endpoint, msg_get<std::uint64_t>(msg, kMsgCtxToken), result, out, out_len,
                msg_get<std::uint32_t>(msg, kMsgSrcAddr));
}

void dispatch(IpcmEndpoint &endpoint, const std::uint8_t *msg, std::uint32_t n) {
  const std::uint8_t type = msg_get<std::uint8_t>(msg, kMsgType);
  const std::uint32_t src = msg_get<std::uint32_t>(msg, kMsgSrcAddr);
  switch (type) {
    case IPCM_MSG_RESPONSE:
    case IPCM_MSG_RPC_RESULT: completeCall(endpoint, type, msg, n); return;
    case IPCM_MSG_RPC_CALL: ipcm_driver_handle_data(endpoint, msg, n); return;
    case IPCM_MSG_HUP: {
      const IpcmHup *hup = endpoint.hup.load(std::memory_order_acquire);
      // Without a handler the -95 only reaches the log line; nothing is sent back to the peer.
      int result = hup != nullptr ? hup->handler(endpoint.handle, hup->data, src) : -95;
      ipcm_log("HUP: (%d->%d) ret:%d\n", static_cast<int>(src), static_cast<int>(endpoint.local_addr), result);
      return;
    }
    // Requests and types without a case of their own end up here.
    default: {
      // Counted before the callback is looked up, so messages that arrive with no callback set
      // count as well. Relaxed order is enough because no other data depends on the counter.
      endpoint.rx_activity.fetch_add(1, std::memory_order_relaxed);
      IpcmRxCallback callback = endpoint.rx_cb.load(std::memory_order_acquire);
      if (callback == nullptr) {
        ipcm_log("%s: callback function is NULL\n", "ipcm_driver_handle_data");
        return;
      }
      int result = callback(endpoint.handle, msg_get<std::uint64_t>(msg, kMsgCtxToken), msg + IPCM_HDR_SIZE, n, src);
      if (result != 0) ipcm_log("%s: message callback returns %d\n", "ipcm_driver_handle_data", result);
      return;
    }
  }
}

// Body of the receive thread. It uses the endpoint until it returns, so the endpoint must outlive
// the join in ipcm_stop_rx_thread.
void *ipcm_cb(void *arg) {
  auto &endpoint = *static_cast<IpcmEndpoint *>(arg);
  tls_rx_endpoint = endpoint.handle;
  std::uint8_t buf[IPCM_RX_BUF_SIZE] = {};
  pollfd fds[2] = {{endpoint.fd.get(), POLLIN, 0}, {endpoint.stop_event.get(), POLLIN, 0}};
  while (true) {
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The stop event is tested before the data, so a stop wins over messages that are still
    // waiting, and those stay unread.
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    long n = read(endpoint.fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error ends the thread by itself. rx_running stays 1 until
    // ipcm_stop_rx_thread joins it.
    if (n <= 0) break;
    // Must come before the subtraction below: a message one byte shorter than the header would
    // give a payload length of 4294967295.
    if (static_cast<std::size_t>(n) < IPCM_HDR_SIZE) {
      ipcm_log("%s: ept[%d] dropped a message of %ld bytes\n", "ipcm_cb", static_cast<int>(endpoint.local_addr), n);
      continue;
    }
    dispatch(endpoint, buf, static_cast<std::uint32_t>(n - IPCM_HDR_SIZE));
  }
  // Reached from every break above, so waiters are released whether the thread was told to stop or
  // its descriptor failed.
  releaseCalls(endpoint.handle);
  tls_rx_endpoint = 0;
  return nullptr;
}

// The endpoint of a setter, or null (logged) for a handle not listed.
EndpointRef setterTarget(IpcmHandle handle, const char *what) {
  EndpointRef endpoint = ipcm_lookup(handle);
  if (!endpoint) ipcm_log("%s: invalid handle\n", what);
  return endpoint;
}

}  // namespace

bool ipcm_on_rx_thread(const IpcmEndpoint &endpoint) {
  return tls_rx_endpoint != 0 && tls_rx_endpoint == endpoint.handle;
}

// Also true inside a callback of a different endpoint, unlike ipcm_on_rx_thread.
bool ipcm_on_any_rx_thread() { return tls_rx_endpoint != 0; }

// Prepares a context but does not register it. The request and response buffers are kept as
// pointers, so they must stay valid until the call is finished. Returns null when memory runs out.
IpcmCallCtx *ipcm_alloc_ctx(IpcmHandle ept, bool sync, IpcmRespCallback resp_cb, void *user_data, const void *req_data,
                            std::uint32_t req_len, void *resp_buf, std::int32_t resp_size) {
  auto *ctx = new (std::nothrow) IpcmCallCtx;
  if (ctx == nullptr) return nullptr;
  ctx->ept = ept;
  ctx->token = next_token.fetch_add(1);
  ctx->is_sync = sync ? 1 : 0;
  if (!sync) {
    ctx->resp_cb = resp_cb;
    ctx->user_data = user_data;
  }
  ctx->req_data = req_data;
  ctx->req_len = req_len;
  ctx->resp_buf = resp_buf;
  ctx->resp_size = resp_size;
  return ctx;
}

// Does not touch the registry, so the context must have been claimed or unregistered first. The
// caller must not hold ctx->lock, which is taken here for synchronous calls.
void ipcm_free_ctx(IpcmCallCtx *ctx) {
  if (ctx == nullptr) return;
  if (ctx->is_sync) {
    pthread_mutex_lock(&ctx->lock);
    ctx->done = 1;
    pthread_cond_broadcast(&ctx->cond);
    pthread_mutex_unlock(&ctx->lock);
    pthread_cond_destroy(&ctx->cond);
    pthread_mutex_destroy(&ctx->lock);
  }
  delete ctx;
}

// Must succeed before the message is sent, or a fast answer would find no entry and be dropped. On
// false the context was not stored and still belongs to the caller.
bool ipcm_register_ctx(IpcmCallCtx *ctx) {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  if (r.accepting.count(ctx->ept) == 0) return false;
  r.pending.emplace(ctx->token, ctx);
  return true;
}

// True means the caller took the call back and no answer can reach it any more. False means that
// the entry was already gone, for instance because the receive thread has claimed it and is
// completing it.
bool ipcm_unregister_ctx(IpcmCallCtx *ctx) {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  return r.pending.erase(ctx->token) != 0;
}

// Counts the calls of all endpoints together. A claimed call is no longer included, even while its
// callback is still running.
std::size_t ipcm_pending_calls() {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  return r.pending.size();
}

// Returns 0 or an errno value. thread_mutex keeps starts and stops of the same endpoint apart.
int ipcm_start_rx_thread(IpcmEndpoint &endpoint) {
  pthread_mutex_lock(&endpoint.thread_mutex);
  int error = 0;
  if (endpoint.closing.load()) {
    error = EBADF;
  } else if (endpoint.stop_event.get() < 0) {
    // Created at the first start and kept for later ones. EFD_NONBLOCK lets the draining loop in
    // ipcm_stop_rx_thread end instead of blocking on an empty counter.
    endpoint.stop_event.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (endpoint.stop_event.get() < 0) error = errno;
  }
  if (error == 0) {
    {
      Registry &r = registry();
      std::lock_guard lock(r.mutex);
      // Inserted before the thread exists, because a thread that ends at once removes the entry
      // itself. Inserting afterwards could leave an endpoint accepting calls that nobody
      // completes.
      r.accepting.insert(endpoint.handle);
    }
    {
      // A new thread inherits the signal mask of its creator, so this object has to live across
      // pthread_create.
      qvdev::ThreadStartSignals blocked;
      error = pthread_create(&endpoint.rx_thread, nullptr, ipcm_cb, &endpoint);
    }
    if (error != 0) {
      // pthread_create returns its error and does not set errno, which perror reads.
      errno = error;
      std::perror("ipcm rx thread create failed");
      // Withdraws the entry made above and releases calls that other threads registered in the
      // meantime.
      releaseCalls(endpoint.handle);
    } else {
      endpoint.rx_running = 1;
    }
  }
  pthread_mutex_unlock(&endpoint.thread_mutex);
  return error;
}

// Ends the thread and waits for it; does nothing if none runs. The mutex stays held during the
// join, which is why ipcm_wake_rx_thread only tries to lock it.
void ipcm_stop_rx_thread(IpcmEndpoint &endpoint) {
  pthread_mutex_lock(&endpoint.thread_mutex);
  if (endpoint.rx_running.load()) {
    std::uint64_t one = 1;
    if (write(endpoint.stop_event.get(), &one, sizeof one) < 0)
      ipcm_log("ept[%d] cannot wake its receive thread\n", static_cast<int>(endpoint.local_addr));
    pthread_join(endpoint.rx_thread, nullptr);
    // A read sets the event counter back to 0. If the count stayed, the next thread started on
    // this endpoint would see the old stop at its first poll and end at once.
    std::uint64_t drained;
    while (read(endpoint.stop_event.get(), &drained, sizeof drained) > 0) {
    }
    endpoint.rx_running = 0;
  }
  pthread_mutex_unlock(&endpoint.thread_mutex);
}

// Asks the thread to end without waiting for it, so it also works from the receive thread itself.
// closing is not cleared here, and later starts fail with EBADF while it is set.
void ipcm_wake_rx_thread(IpcmEndpoint &endpoint) {
  endpoint.closing = true;
  // A start or stop under way holds the mutex: a stop ends the thread itself, and its
  // join may wait for a callback that waits for this caller.
  if (pthread_mutex_trylock(&endpoint.thread_mutex) != 0) return;
  std::uint64_t one = 1;
  if (endpoint.rx_running.load() && write(endpoint.stop_event.get(), &one, sizeof one) < 0)
    ipcm_log("ept[%d] cannot wake its receive thread\n", static_cast<int>(endpoint.local_addr));
  pthread_mutex_unlock(&endpoint.thread_mutex);
}

// Does nothing when the thread already runs. A failed start is not returned; it shows in
// rx_running staying 0.
void ipcm_set_async_mode(IpcmHandle handle) {
  EndpointRef endpoint = setterTarget(handle, "ipcm_set_async_mode");
  if (endpoint && !endpoint->rx_running.load()) ipcm_start_rx_thread(*endpoint);
}

// By the time this returns, the thread has released its pending calls and ipcm_recv_packet may
// read the descriptor.
void ipcm_set_sync_mode(IpcmHandle handle) {
  EndpointRef endpoint = setterTarget(handle, "ipcm_set_sync_mode");
  if (!endpoint) return;
  // Joining itself would never return.
  if (ipcm_on_rx_thread(*endpoint)) {
    ipcm_log("ept[%d] cannot switch to sync mode from its own receive thread\n",
             static_cast<int>(endpoint->local_addr));
    return;
  }
  ipcm_stop_rx_thread(*endpoint);
}

// Works only after ipcm_set_async_mode. The exchange succeeds only while no callback is set, so
// the first one stays and a later one is logged and ignored.
void ipcm_set_rx_callback(IpcmHandle handle, IpcmRxCallback callback) {
  EndpointRef endpoint = setterTarget(handle, "ipcm_set_rx_callback");
  if (!endpoint) return;
  const int local = static_cast<int>(endpoint->local_addr);
  if (!endpoint->rx_running.load()) {
    ipcm_log("ept[%d] only async mode support rx_cb!\n", local);
    return;
  }
  IpcmRxCallback none = nullptr;
  if (!endpoint->rx_cb.compare_exchange_strong(none, callback)) ipcm_log("ept[%d] rx_callback already set!\n", local);
}

// Unlike the callback, the table can be replaced. Only the pointer is stored, so the table and its
// names must stay valid while the receive thread may still search them.
void ipcm_set_rpc_services(IpcmHandle handle, const IpcmRpcService *services) {
  EndpointRef endpoint = setterTarget(handle, "ipcm_set_rpc_services");
  if (!endpoint) return;
  if (!endpoint->rx_running.load()) {
    ipcm_log("ept[%d] only async mode support rpc!\n", static_cast<int>(endpoint->local_addr));
    return;
  }
  endpoint->rpc_services.store(services, std::memory_order_release);
}

// Handler and data are published through one pointer to one object, so the receive thread cannot
// see a handler paired with the wrong data.
void ipcm_set_hup_handler(IpcmHandle handle, IpcmHupHandler handler, void *data) {
  EndpointRef endpoint = setterTarget(handle, "ipcm_set_hup_handler");
  if (!endpoint) return;
  const int local = static_cast<int>(endpoint->local_addr);
  if (!endpoint->rx_running.load()) {
    ipcm_log("ept[%d] only async mode support hup detect!\n", local);
    return;
  }
  if (handler == nullptr) return;
  auto *hup = new (std::nothrow) IpcmHup{handler, data};
  if (hup == nullptr) return;
  const IpcmHup *none = nullptr;
  // Only the first handler is kept. The losing object was never visible to the receive thread and
  // can be deleted at once.
  if (!endpoint->hup.compare_exchange_strong(none, hup, std::memory_order_acq_rel)) {
    delete hup;
    ipcm_log("ept[%d] hup_handler already set!\n", local);
  }
}

// Reads directly from the descriptor, so the message header comes first in buf. A bad argument
// gives -22 and an unknown handle -2, while a failed read gives -1 with errno set.
long ipcm_recv_packet(IpcmHandle handle, void *buf, std::size_t size) {
  if (handle == 0 || buf == nullptr) return -22;
  EndpointRef endpoint = ipcm_lookup(handle);
  if (!endpoint) return -2;
  // With the thread running, two readers would take messages from each other, and answers to
  // pending calls could end up here.
  if (endpoint->rx_running.load()) {
    ipcm_log("%s Invalid, async rx is set.\n", "ipcm_recv_packet");
    return -22;
  }
  return read(endpoint->fd.get(), buf, size);
}

int ipcm_recv_packet_break(IpcmHandle handle) {
  if (handle == 0) return -22;
  EndpointRef endpoint = ipcm_lookup(handle);
  if (!endpoint) return -2;
  int result = ioctl(endpoint->fd.get(), QV_RPMSG_RECV_BREAK_IOCTL, nullptr);
  if (result < 0) ipcm_log("%s: ctrl_fd ioctl: %s\n", "ipcm_recv_packet_break", std::strerror(errno));
  return result;
}

// ---- Functions of the card's side ---------------------------------------------------------

#define IPCM_DEVICE_ONLY(name, type, value) \
  type name() {                             \
    ipcm_log("%s device only\n", #name);    \
    return value;                           \
  }
// A separate macro because these functions have no value to return; the log line is their only
// effect.
#define IPCM_DEVICE_ONLY_VOID(name) \
  void name() { ipcm_log("%s device only\n", #name); }

// These stand-alone versions only log and fail: -95 for a status, or 0 for a handle, which
// ipcm_recv_packet rejects.
IPCM_DEVICE_ONLY(ipcm_get_remote_pid, int, -95)
IPCM_DEVICE_ONLY(ipcm_create_endpoint_vfs, IpcmHandle, 0)
IPCM_DEVICE_ONLY(ipcm_destroy_endpoint_vfs, int, -95)
IPCM_DEVICE_ONLY(ipcm_create_port_vfs, IpcmHandle, 0)
IPCM_DEVICE_ONLY(ipcm_destroy_port_vfs, int, -95)
IPCM_DEVICE_ONLY_VOID(ipcm_set_async_mode_vfs)
IPCM_DEVICE_ONLY_VOID(ipcm_set_sync_mode_vfs)
IPCM_DEVICE_ONLY_VOID(ipcm_set_rx_callback_vfs)
IPCM_DEVICE_ONLY_VOID(ipcm_set_rpc_services_vfs)
IPCM_DEVICE_ONLY_VOID(ipcm_set_hup_handler_vfs)

void ipcm_rx_fork_lock() { registry().mutex.lock(); }

// Pairs with ipcm_rx_fork_lock on the same thread. Until it runs, registering, claiming and
// releasing calls all block.
void ipcm_rx_fork_unlock() { registry().mutex.unlock(); }

void ipcm_rx_fork_child() {
  // Their waiters are threads of the parent; the contexts are left as they are.
  registry().pending.clear();
  // fork copies only the calling thread, so no receive thread exists in the child. Calls are
  // refused there until ipcm_start_rx_thread inserts an endpoint again.
  registry().accepting.clear();
}

}  // namespace ipcm
