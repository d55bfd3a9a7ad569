// The on-card messaging library: the wire format, endpoints on the cards' rpmsg
// devices, their receive threads, and the requests, remote calls and services built on
// them. Everything here is internal but ipcm_exec_cmd, which qvdev.h declares.
#pragma once

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/unique_fd.h"
#include "qvdev.h"

namespace ipcm {

// ---- Wire format ------------------------------------------------------------------

// The 34-byte header that starts every message; packed, so every multi-byte field is
// unaligned and is read and written through memcpy at these offsets only.
struct __attribute__((packed)) IpcmMsgHeader {
  std::uint8_t msg_type;
  std::uint8_t msg_flag;
  std::uint32_t msg_size;
  std::int32_t rpc_result;
  std::uint32_t reserved;
  std::uint64_t name_hash;
  std::uint32_t src_addr;
  std::uint64_t ctx_token;
};
static_assert(sizeof(IpcmMsgHeader) == 34);
static_assert(offsetof(IpcmMsgHeader, msg_size) == 2 && offsetof(IpcmMsgHeader, rpc_result) == 6);
static_assert(offsetof(IpcmMsgHeader, reserved) == 10 && offsetof(IpcmMsgHeader, name_hash) == 14);
static_assert(offsetof(IpcmMsgHeader, src_addr) == 22 && offsetof(IpcmMsgHeader, ctx_token) == 26);

enum IpcmMsgType : std::uint8_t {
  IPCM_MSG_REQUEST = 0,
  IPCM_MSG_RESPONSE = 1,
  IPCM_MSG_MESSAGE = 2,
  IPCM_MSG_RPC_CALL = 3,
  IPCM_MSG_RPC_RESULT = 4,
  IPCM_MSG_HUP = 5,
};

inline constexpr std::size_t IPCM_HDR_SIZE = sizeof(IpcmMsgHeader);
inline constexpr std::size_t IPCM_RX_BUF_SIZE = 1024;
inline constexpr std::size_t IPCM_MAX_PAYLOAD = 960;
inline constexpr std::size_t IPCM_FILE_CHUNK = 900;
inline constexpr std::size_t IPCM_NAME_SIZE = 32;  // a name of 31 characters and its zero
inline constexpr std::uint32_t IPCM_CLIENT_DST_ADDR = 0xCABC;
inline constexpr std::uint32_t IPCM_KERNEL_RPC_ADDR = 0xCABCC2C;
inline constexpr std::int32_t IPCM_NO_FUNC_RESULT = 0xCABC;
inline constexpr std::uint64_t IPCM_NAME_HASH_MOD = 212370440130137957ull;
inline constexpr std::uint32_t RPMSG_ADDR_ANY = 0xFFFFFFFF;

// Offsets of the header's fields, and their access in a message buffer of at least
// IPCM_HDR_SIZE bytes.
inline constexpr std::size_t kMsgType = offsetof(IpcmMsgHeader, msg_type);
inline constexpr std::size_t kMsgFlag = offsetof(IpcmMsgHeader, msg_flag);
inline constexpr std::size_t kMsgSize = offsetof(IpcmMsgHeader, msg_size);
inline constexpr std::size_t kMsgRpcResult = offsetof(IpcmMsgHeader, rpc_result);
inline constexpr std::size_t kMsgReserved = offsetof(IpcmMsgHeader, reserved);
inline constexpr std::size_t kMsgNameHash = offsetof(IpcmMsgHeader, name_hash);
inline constexpr std::size_t kMsgSrcAddr = offsetof(IpcmMsgHeader, src_addr);
inline constexpr std::size_t kMsgCtxToken = offsetof(IpcmMsgHeader, ctx_token);

template <class T>
T msg_get(const void *msg, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t *>(msg) + offset, sizeof value);
  return value;
}
template <class T>
void msg_put(void *msg, std::size_t offset, T value) {
  std::memcpy(static_cast<std::uint8_t *>(msg) + offset, &value, sizeof value);
}

std::uint64_t ipcm_name_hash(const char *name);

struct IpcmCallCtx;

// A message as the library builds it: header and payload in one block.
struct IpcmMsgFree {
  void operator()(std::uint8_t *msg) const { std::free(msg); }
};
using IpcmMsg = std::unique_ptr<std::uint8_t, IpcmMsgFree>;

// A zero-filled message of payload length + 34 bytes; for requests and calls it takes
// the context's token and is recorded in it. Null when the allocation fails.
IpcmMsg ipcm_build_msg(std::uint32_t local_addr, std::uint8_t type, std::uint8_t flag, const void *payload,
                       std::size_t length, IpcmCallCtx *ctx);

// ---- Endpoints ----------------------------------------------------------------------

// Designates an endpoint by an id that is never reused; 0 is no endpoint.
using IpcmHandle = std::uint64_t;

using IpcmRespCallback = void (*)(void *user_data, const void *req_data, std::uint32_t req_len, const void *resp,
                                  std::uint32_t resp_len);
using IpcmRpcFunc = int (*)(const void *args, std::uint32_t length, void *out, std::uint32_t *out_len,
                            std::uint32_t ipcm_id);
struct IpcmRpcService {
  const char *name;  // null ends a table
  IpcmRpcFunc func;
};
using IpcmHupHandler = int (*)(IpcmHandle endpoint, void *hup_data, std::uint32_t src_addr);
struct IpcmHup {
  IpcmHupHandler handler;
  void *data;
};

using qvdev::UniqueFd;

struct IpcmEndpoint {
  IpcmHandle handle = 0;
  // Closed when the last user lets go of the record, so that a send still in flight
  // never reaches a reused descriptor number.
  UniqueFd fd;
  std::uint32_t local_addr = 0;
  std::uint32_t ipcm_id = 0;
  std::uint32_t rpmsg_idx = 0;
  bool has_rpmsg_idx = false;
  std::atomic<std::uint8_t> rx_running{0};
  std::atomic<IpcmRxCallback> rx_cb{nullptr};
  pthread_t rx_thread{};
  std::atomic<const IpcmRpcService *> rpc_services{nullptr};
  // The hang-up handler and its data, set once as a pair so that the thread never
  // sees one without the other.
  std::atomic<const IpcmHup *> hup{nullptr};
  // Serialises starting and stopping the receive thread.
  pthread_mutex_t thread_mutex = PTHREAD_MUTEX_INITIALIZER;
  UniqueFd stop_event;               // an eventfd that wakes the receive thread to end
  bool destroying = false;           // under ipcm_lib_mutex
  std::atomic<bool> closing{false};  // no thread may start any more
  // Bumped by every request or message the thread hands to rx_cb: a command's wait
  // counts silence, not time.
  std::atomic<std::uint64_t> rx_activity{0};

  IpcmEndpoint() = default;
  IpcmEndpoint(const IpcmEndpoint &) = delete;
  IpcmEndpoint &operator=(const IpcmEndpoint &) = delete;
  ~IpcmEndpoint() { delete hup.load(); }
};
using EndpointRef = std::shared_ptr<IpcmEndpoint>;

// The endpoint of a handle while it is listed; null otherwise.
EndpointRef ipcm_lookup(IpcmHandle handle);
// Whether the calling thread is the endpoint's receive thread; any endpoint's.
bool ipcm_on_rx_thread(const IpcmEndpoint &endpoint);
bool ipcm_on_any_rx_thread();

// Adds a user: 0 for the first user, else 1. The endpoint list is left as it is (see
// the definition for why).
int ipcm_lib_init();
// Drops a user; the last destroys every endpoint still open.
int ipcm_lib_exit();
// ipcm_lib_exit in its two steps, for a caller that drops its user under a lock that
// a callback may need and joins the receive threads only once it has let go of it.
// The first drops a user: the last gets the end of the handles it leaves to destroy,
// the others 0. The second destroys the endpoints still listed below that end, so
// that a user that came meanwhile keeps the endpoints it opened. On a receive thread
// it joins no thread: it asks the other endpoints' threads to end, which fails their
// calls, and leaves the endpoints to their owners' destroys (two threads that end the
// library from their callbacks would otherwise wait for each other).
IpcmHandle ipcm_lib_drop_user();
void ipcm_destroy_left_endpoints(IpcmHandle end);
// Number of users; for tests and the lifecycle's traces.
int ipcm_lib_users();

IpcmHandle ipcm_create_endpoint(std::uint32_t ipcm_id, std::uint32_t addr, const char *name, int open_flags, bool port);
// 0, -22 for no handle, -2 for a handle not listed, -35 from the endpoint's own
// receive thread, or the destroy request's failure; after a failed request the
// endpoint is unlisted and its descriptors closed too.
int ipcm_destroy_endpoint(IpcmHandle handle);
IpcmHandle ipcm_open_client_endpoint(std::uint32_t ipcm_id);

// Destroys the endpoint it was given, if any, on every way out.
struct OwnedEndpoint {
  IpcmHandle handle;
  explicit OwnedEndpoint(IpcmHandle made) : handle(made) {}
  ~OwnedEndpoint() {
    if (handle != 0) ipcm_destroy_endpoint(handle);
  }
  OwnedEndpoint(const OwnedEndpoint &) = delete;
  OwnedEndpoint &operator=(const OwnedEndpoint &) = delete;
};
IpcmHandle ipcm_create_port(const char *name, std::uint32_t ipcm_id, std::uint32_t addr, bool port);
int ipcm_destroy_port(IpcmHandle handle);

// Endpoints listed now.
std::size_t ipcm_endpoint_count();

// Small functions of the creation.
int ipcm_open_ctrl(std::uint32_t ipcm_id);
int ipcm_read_attr(const char *path, char *buf, std::size_t size);
long long ipcm_read_attr_number(const char *path);
// Newly allocated canonical path of a class entry; null when none.
char *ipcm_class_realpath(const char *class_dir, const char *entry);

// Printed to standard output only while QVMON_IPCM_LOG is set.
void ipcm_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Receive thread and contexts ---------------------------------------------------

struct IpcmCallCtx {
  IpcmHandle ept = 0;
  std::uint64_t token = 0;
  std::uint8_t is_sync = 0;
  IpcmRespCallback resp_cb = nullptr;
  void *user_data = nullptr;
  std::uint8_t done = 0;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  std::uint8_t expired = 0;
  // The message built for the call while it is being sent; the caller owns and frees
  // it, since an answer may complete the call before the write returns.
  std::uint8_t *msg = nullptr;
  const void *req_data = nullptr;
  void *resp_buf = nullptr;
  std::uint32_t req_len = 0;
  std::int32_t resp_size = 0;
  std::int32_t result = 0;
  std::int32_t resp_len = 0;
  bool released = false;  // completed because the receive thread ended
};

IpcmCallCtx *ipcm_alloc_ctx(IpcmHandle ept, bool sync, IpcmRespCallback resp_cb, void *user_data, const void *req_data,
                            std::uint32_t req_len, void *resp_buf, std::int32_t resp_size);
void ipcm_free_ctx(IpcmCallCtx *ctx);
// Lists the context under its token before its message goes out; false when the
// endpoint has no receive thread that could ever answer it.
bool ipcm_register_ctx(IpcmCallCtx *ctx);
// Takes the context back from the list when its message could not be sent; false when
// the receive thread claimed it first.
bool ipcm_unregister_ctx(IpcmCallCtx *ctx);
// Calls of the process still listed under their tokens.
std::size_t ipcm_pending_calls();

int ipcm_start_rx_thread(IpcmEndpoint &endpoint);
void ipcm_stop_rx_thread(IpcmEndpoint &endpoint);
// Wakes the receive thread to end without waiting for it; the stop that follows
// joins it.
void ipcm_wake_rx_thread(IpcmEndpoint &endpoint);
void ipcm_set_async_mode(IpcmHandle handle);
void ipcm_set_sync_mode(IpcmHandle handle);
void ipcm_set_rx_callback(IpcmHandle handle, IpcmRxCallback callback);
void ipcm_set_rpc_services(IpcmHandle handle, const IpcmRpcService *services);
void ipcm_set_hup_handler(IpcmHandle handle, IpcmHupHandler handler, void *data);
long ipcm_recv_packet(IpcmHandle handle, void *buf, std::size_t size);
int ipcm_recv_packet_break(IpcmHandle handle);

// Functions of the card's side; on the host they only log.
int ipcm_get_remote_pid();
IpcmHandle ipcm_create_endpoint_vfs();
int ipcm_destroy_endpoint_vfs();
IpcmHandle ipcm_create_port_vfs();
int ipcm_destroy_port_vfs();
void ipcm_set_async_mode_vfs();
void ipcm_set_sync_mode_vfs();
void ipcm_set_rx_callback_vfs();
void ipcm_set_rpc_services_vfs();
void ipcm_set_hup_handler_vfs();

// ---- Sending --------------------------------------------------------------------------

// Bounds of the waits that callers leave unbounded (a time-out of 0, requests waiting
// for their response, commands). A command's bound counts silence: every message the
// card streams restarts it.
inline constexpr std::uint32_t kDefaultCallTimeoutMs = 30000;
inline constexpr std::uint32_t kCommandSilenceMs = 30000;

// The realtime deadline ms milliseconds after now.
timespec ipcm_deadline(const timeval &now, std::uint32_t ms);

long ipcm_write_msg(IpcmHandle handle, const void *msg, std::size_t length);
int ipcm_send_packet_to_port(IpcmHandle handle, const void *msg, std::size_t length, std::uint32_t dst);
long ipcm_send_message(IpcmHandle handle, const void *data, std::size_t length);
long ipcm_port_send_message(IpcmHandle handle, const void *data, std::size_t length);
long ipcm_send_response(IpcmHandle handle, std::uint64_t token, const void *data, std::size_t length);
long ipcm_send_message_to_port(IpcmHandle handle, const void *data, std::size_t length, std::uint32_t dst);
long ipcm_send_response_to_port(IpcmHandle handle, std::uint64_t token, const void *data, std::size_t length,
                                std::uint32_t dst);
int ipcm_send_request_with_callback(IpcmHandle handle, const void *data, std::uint32_t length, void *user_data,
                                    IpcmRespCallback callback);
long ipcm_send_request_with_response(IpcmHandle handle, const void *data, std::uint32_t length, void *resp,
                                     std::int32_t *resp_len, std::int32_t resp_size);
int __ipcm_rpc_call(IpcmHandle handle, const char *name, const void *data, std::uint32_t length, void *result,
                    std::int32_t *result_len, std::int32_t result_size, std::uint32_t timeout_ms);
int ipcm_rpc_call(IpcmHandle handle, const char *name, const void *data, std::uint32_t length, void *result,
                  std::int32_t *result_len, std::int32_t result_size);
int ipcm_rpc_call_timeout(IpcmHandle handle, const char *name, const void *data, std::uint32_t length, void *result,
                          std::int32_t *result_len, std::int32_t result_size, std::uint32_t timeout_ms);

// How long a synchronous call waits.
struct WaitBound {
  std::uint32_t ms = kDefaultCallTimeoutMs;
  bool counts_silence = false;  // restarted by every message the endpoint receives
};

// A request (type 0) or remote call (type 3) that waits for its answer: the call's
// result (-110 on expiry, -32 when the receive thread ended first).
long ipcm_sync_call(IpcmHandle handle, std::uint8_t type, std::uint64_t name_hash, const void *data,
                    std::uint32_t length, void *resp, std::int32_t *resp_len, std::int32_t resp_size, WaitBound bound);

// ---- Services ---------------------------------------------------------------------------

// ipcm_exec_cmd with the bound of its silence.
int ipcm_exec_cmd_bounded(std::uint32_t ipcm_id, const char *cmd, IpcmRxCallback callback, std::uint32_t silence_ms);
int ipcm_client_rpc_call(std::uint32_t ipcm_id, const char *name, const void *data, std::uint32_t length, void *result,
                         std::int32_t *result_len, std::int32_t result_size);
int ipcm_remote_open(IpcmHandle handle, const char *path, int flags, int mode);
int ipcm_remote_close(IpcmHandle handle, int remote_fd);
// Copies a file to the card (created there exclusively, 0644) or from it (created here
// likewise): 0 once the whole file is across, else negative and errno-style: -22 for no
// path or a reply that answers another operation or claims more than it carries, -16
// for no client endpoint, or the failure of an open, a call or a write. A copy that
// goes wrong always ends in a negative result, never in 0 or a byte count: a failed
// local read gives -errno (not 0, as at the end of the file), a negative count from the
// card's read gives that count (not 0), and a short write on the card or here gives -5
// (EIO), or the local write's -errno, rather than the count written.
int ipcm_send_file(std::uint32_t ipcm_id, const char *local_path, const char *remote_path);
int ipcm_recv_file(std::uint32_t ipcm_id, const char *remote_path, const char *local_path);

// ---- fork() ---------------------------------------------------------------------------

// The library's mutex, the endpoint list's and the call registry's, in that order,
// for the library's fork handlers; the unlock goes in reverse.
void ipcm_fork_lock();
void ipcm_fork_unlock();
void ipcm_rx_fork_lock();
void ipcm_rx_fork_unlock();
// In the child, with the locks above held: the endpoints, their receive threads and
// the callers waiting on them all stayed in the parent, so the child forgets them.
void ipcm_fork_child();
void ipcm_rx_fork_child();

}  // namespace ipcm
