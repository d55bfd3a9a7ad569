// Services that each open a short-lived client endpoint: command execution on the
// card, a single remote call, and the file service that copies files both ways.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "ipcm/ipcm_api/ipcm.h"

namespace ipcm {
namespace {

// Requests and replies of the card's file service.
constexpr std::uint32_t kOpOpen = 1, kOpClose = 2, kOpWrite = 3, kOpRead = 4;
// Requests begin with this fixed head, the op at offset 0; a path or file data follows at offset
// 16.
constexpr std::size_t kFileRequestHead = 16;
constexpr std::int32_t kReplySize = 16;
// Leaves 960 - 16 = 944 bytes for file data behind the head of a read reply.
constexpr std::int32_t kReadReplySize = 960;
constexpr std::int32_t kMinReply = 8;       // op and result
constexpr std::int32_t kMinReadReply = 16;  // op, count, not read, data length
constexpr int kCardCreateFlags = 0xC1;      // O_WRONLY | O_CREAT | O_EXCL as Linux numbers them
constexpr int kCardCreateMode = 0644;
// ipcm_recv_file also uses the number for a local open, so the build must stop on a platform whose
// own flags differ.
static_assert((O_WRONLY | O_CREAT | O_EXCL) == kCardCreateFlags);

// A file-service call: 0 with a reply of op and at least min_len bytes, the call's
// failure, or -22 for a reply that is short or answers another op (a mismatched reply
// must never read as descriptor 0).
int fileCall(IpcmHandle handle, const char *procedure, const void *request, std::uint32_t length, std::uint8_t *reply,
             std::int32_t capacity, std::int32_t min_len, std::uint32_t op, std::int32_t *reply_len) {
  // Clears the whole buffer, so fields the answer does not fill read as zero and not as leftover
  // stack bytes.
  std::memset(reply, 0, static_cast<std::size_t>(capacity));
  *reply_len = 0;
  int result = ipcm_rpc_call(handle, procedure, request, length, reply, reply_len, capacity);
  if (result < 0) return result;
  // With min_len 8, a 4-byte reply is refused even if its op matches, since its result field would
  // be nothing but the zeros set above.
  if (*reply_len < min_len || msg_get<std::uint32_t>(reply, 0) != op) return -22;
  return 0;
}

// Gives 0 only if the card reports exactly count bytes written; a smaller number becomes -5 and is
// not retried. The count must not exceed IPCM_FILE_CHUNK, for which the request buffer is sized,
// with one byte more for the terminator.
int remoteWrite(IpcmHandle handle, int remote_fd, const std::uint8_t *data, std::uint32_t count) {
  // The card's descriptor 1 is its console, which takes a terminated text.
  const bool text = remote_fd == 1;
  std::uint8_t request[kFileRequestHead + IPCM_FILE_CHUNK + 1];
  msg_put<std::uint32_t>(request, 0, kOpWrite);
  msg_put<std::int32_t>(request, 4, remote_fd);
  msg_put<std::uint32_t>(request, 8, count);
  // Offset 8 holds the bytes to write and offset 12 the bytes carried. Five bytes for descriptor 1
  // give 5 and 6 in a 22-byte request; for another descriptor they give 5 and 5 in 21 bytes.
  msg_put<std::uint32_t>(request, 12, count + (text ? 1 : 0));
  std::memcpy(request + kFileRequestHead, data, count);
  if (text) request[kFileRequestHead + count] = 0;
  std::uint8_t reply[kReplySize];
  std::int32_t reply_len;
  int result = fileCall(handle, "rpc_syscall_write", request,
                        static_cast<std::uint32_t>(kFileRequestHead + count + (text ? 1 : 0)), reply, kReplySize,
                        kMinReply, kOpWrite, &reply_len);
  if (result < 0) return result;
  std::int32_t written = msg_get<std::int32_t>(reply, 4);
  if (written < 0) return written;
  return static_cast<std::uint32_t>(written) == count ? 0 : -5;
}

// One chunk of a card's file into reply; the count (0 at its end), or a failure.
int remoteRead(IpcmHandle handle, int remote_fd, std::uint8_t *reply) {
  std::uint8_t request[kFileRequestHead];
  msg_put<std::uint32_t>(request, 0, kOpRead);
  msg_put<std::int32_t>(request, 4, remote_fd);
  msg_put<std::uint64_t>(request, 8, IPCM_FILE_CHUNK);
  std::int32_t reply_len;
  int result = fileCall(handle, "rpc_syscall_read", request, sizeof request, reply, kReadReplySize, kMinReadReply,
                        kOpRead, &reply_len);
  if (result < 0) return result;
  std::int32_t count = msg_get<std::int32_t>(reply, 4);
  // Zero is the end of the file and a negative value the card's own error; neither needs the
  // length checks below.
  if (count <= 0) return count;
  // The count may not reach past what the reply says it carries, nor past what came.
  std::uint32_t data_len = msg_get<std::uint32_t>(reply, 12);
  // Cannot wrap below zero, because fileCall has already refused replies shorter than 16 bytes. A
  // reply of 116 bytes that declares 80 gives a limit of 80, so a count of 90 is refused with -22.
  std::uint32_t limit = static_cast<std::uint32_t>(reply_len - kMinReadReply);
  if (data_len < limit) limit = data_len;
  if (limit > IPCM_FILE_CHUNK) limit = IPCM_FILE_CHUNK;
  if (static_cast<std::uint32_t>(count) > limit) return -22;
  return count;
}

}  // namespace

// Sends the command text as a request on a new client endpoint and returns the number in the
// 4-byte answer. The time limit counts silence, so a command may run for longer than silence_ms as
// long as the endpoint keeps receiving.
int ipcm_exec_cmd_bounded(std::uint32_t ipcm_id, const char *cmd, IpcmRxCallback callback, std::uint32_t silence_ms) {
  if (cmd == nullptr) return -22;
  OwnedEndpoint client(ipcm_open_client_endpoint(ipcm_id));
  if (client.handle == 0) return -16;
  // The bounded scan also catches a text with no terminator in range: it yields IPCM_MAX_PAYLOAD +
  // 1 and is refused below. The longest accepted command has IPCM_MAX_PAYLOAD - 1 characters.
  const std::size_t length = strnlen(cmd, IPCM_MAX_PAYLOAD) + 1;
  if (length > IPCM_MAX_PAYLOAD) return -22;
  // Set before the request goes out, so that output arriving ahead of the answer already finds the
  // callback.
  if (callback != nullptr) ipcm_set_rx_callback(client.handle, callback);
  std::uint8_t answer[4] = {};
  std::int32_t answer_len = 0;
  long result = ipcm_sync_call(client.handle, IPCM_MSG_REQUEST, 0, cmd, static_cast<std::uint32_t>(length), answer,
                               &answer_len, sizeof answer, WaitBound{silence_ms, true});
  if (result < 0) return static_cast<int>(result);
  if (answer_len < static_cast<std::int32_t>(sizeof answer)) return -22;
  return msg_get<std::int32_t>(answer, 0);
}

int ipcm_client_rpc_call(std::uint32_t ipcm_id, const char *name, const void *data, std::uint32_t length, void *result,
                         std::int32_t *result_len, std::int32_t result_size) {
  OwnedEndpoint client(ipcm_open_client_endpoint(ipcm_id));
  if (client.handle == 0) return -16;
  // A result equal to the bound means that no terminator was found, so ipcm_name_hash is never
  // given such a name.
  if (name == nullptr || strnlen(name, IPCM_MAX_PAYLOAD) >= IPCM_MAX_PAYLOAD) return -22;
  return ipcm_rpc_call(client.handle, name, data, length, result, result_len, result_size);
}

// Returns the card's descriptor, or a negative failure. Head, path and terminator must fit in one
// payload together; this check also refuses an unterminated path, which would need
// IPCM_MAX_PAYLOAD + 17 bytes.
int ipcm_remote_open(IpcmHandle handle, const char *path, int flags, int mode) {
  if (handle == 0 || path == nullptr) return -22;
  const std::size_t n = strnlen(path, IPCM_MAX_PAYLOAD);
  const std::size_t length = n + 1 + kFileRequestHead;
  if (length > IPCM_MAX_PAYLOAD) return -22;
  std::uint8_t request[IPCM_MAX_PAYLOAD];
  msg_put<std::uint32_t>(request, 0, kOpOpen);
  msg_put<std::int32_t>(request, 4, flags);
  msg_put<std::int32_t>(request, 8, mode);
  msg_put<std::uint32_t>(request, 12, static_cast<std::uint32_t>(n + 1));
  std::memcpy(request + kFileRequestHead, path, n + 1);
  std::uint8_t reply[kReplySize];
  std::int32_t reply_len;
  int result = fileCall(handle, "rpc_syscall_open", request, static_cast<std::uint32_t>(length), reply, kReplySize,
                        kMinReply, kOpOpen, &reply_len);
  return result < 0 ? result : msg_get<std::int32_t>(reply, 4);
}

int ipcm_remote_close(IpcmHandle handle, int remote_fd) {
  if (handle == 0) return -22;
  // Zeroed because only the first 8 of the 16 bytes are filled in, yet all of them are sent.
  std::uint8_t request[kFileRequestHead] = {};
  msg_put<std::uint32_t>(request, 0, kOpClose);
  msg_put<std::int32_t>(request, 4, remote_fd);
  std::uint8_t reply[kReplySize];
  std::int32_t reply_len;
  int result = fileCall(handle, "rpc_syscall_close", request, sizeof request, reply, kReplySize, kMinReply, kOpClose,
                        &reply_len);
  return result < 0 ? result : msg_get<std::int32_t>(reply, 4);
}

// Copies chunk by chunk, one remote call for each successful read. The local file is opened first,
// so a missing source creates nothing on the card, and the exclusive flag asks the card to refuse
// a path that exists.
int ipcm_send_file(std::uint32_t ipcm_id, const char *local_path, const char *remote_path) {
  if (local_path == nullptr || remote_path == nullptr) return -22;
  OwnedEndpoint client(ipcm_open_client_endpoint(ipcm_id));
  if (client.handle == 0) return -16;
  UniqueFd local(open(local_path, O_RDONLY | O_CLOEXEC));
  if (local.get() < 0) return -errno;
  int remote = ipcm_remote_open(client.handle, remote_path, kCardCreateFlags, kCardCreateMode);
  if (remote < 0) return remote;
  int result = 0;
  std::uint8_t chunk[IPCM_FILE_CHUNK];
  while (true) {
    long got = read(local.get(), chunk, sizeof chunk);
    // A read interrupted by a signal has transferred nothing, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = -errno;
      break;
    }
    if (got == 0) break;
    result = remoteWrite(client.handle, remote, chunk, static_cast<std::uint32_t>(got));
    if (result != 0) {
      ipcm_log("write to remote error\n");
      break;
    }
  }
  // Reached after success and failure alike; the transfer's own result is what the caller gets.
  ipcm_remote_close(client.handle, remote);
  return result;
}

// Opens the card's file first, so that a failed remote open leaves no empty local file behind.
int ipcm_recv_file(std::uint32_t ipcm_id, const char *remote_path, const char *local_path) {
  if (local_path == nullptr || remote_path == nullptr) return -22;
  OwnedEndpoint client(ipcm_open_client_endpoint(ipcm_id));
  if (client.handle == 0) return -16;
  int remote = ipcm_remote_open(client.handle, remote_path, 0, 0);
  if (remote < 0) return remote;
  // An existing local file makes this open fail instead of being overwritten.
  UniqueFd local(open(local_path, kCardCreateFlags | O_CLOEXEC, kCardCreateMode));
  if (local.get() < 0) {
    // Saved before the remote close, whose own system calls may change errno.
    int result = -errno;
    ipcm_remote_close(client.handle, remote);
    return result;
  }
  int result = 0;
  std::uint8_t reply[kReadReplySize];
  while (true) {
    int count = remoteRead(client.handle, remote, reply);
    if (count <= 0) {
      result = count;
      break;
    }
    long written = write(local.get(), reply + kMinReadReply, static_cast<std::size_t>(count));
    if (written != count) {
      // A short local write has no error number, so it is reported as -5; errno is read before
      // logging can alter it.
      result = written < 0 ? -errno : -5;
      ipcm_log("write to local error\n");
      break;
    }
  }
  local.reset();
  ipcm_remote_close(client.handle, remote);
  return result;
}

}  // namespace ipcm

// The entry point with C linkage; it fixes the silence limit at kCommandSilenceMs.
extern "C" int ipcm_exec_cmd(uint32_t ipcm_id, const char *cmd, IpcmRxCallback output) {
  return ipcm::ipcm_exec_cmd_bounded(ipcm_id, cmd, output, ipcm::kCommandSilenceMs);
}
