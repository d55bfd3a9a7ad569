// The message header, the service-name hash and the building of outgoing messages.
#include <cstdlib>

#include "ipcm/ipcm_api/ipcm.h"

namespace ipcm {

std::uint64_t ipcm_name_hash(const char *name) {
  std::uint64_t h = 0;
  if (name == nullptr) return 0;
  // The card hashes bytes as signed chars and reduces after every byte; both matter
  // for names with bytes above 0x7F and for long names.
  for (const char *p = name; *p != '\0'; ++p) {
    auto c = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(*p)));
    h = (h * 131 + c) % IPCM_NAME_HASH_MOD;
  }
  return h;
}

IpcmMsg ipcm_build_msg(std::uint32_t local_addr, std::uint8_t type, std::uint8_t flag, const void *payload,
                       std::size_t length, IpcmCallCtx *ctx) {
  // The total is computed here, never taken from a caller, so the copy below always
  // fits the allocation.
  if (length > UINT32_MAX - IPCM_HDR_SIZE) return nullptr;
  const std::size_t total = IPCM_HDR_SIZE + length;
  IpcmMsg msg(static_cast<std::uint8_t *>(std::calloc(1, total)));
  if (!msg) return nullptr;
  msg_put<std::uint8_t>(msg.get(), kMsgType, type);
  msg_put<std::uint8_t>(msg.get(), kMsgFlag, flag);
  msg_put<std::uint32_t>(msg.get(), kMsgSize, static_cast<std::uint32_t>(total));
  msg_put<std::uint32_t>(msg.get(), kMsgSrcAddr, local_addr);
  if (length > 0 && payload != nullptr) std::memcpy(msg.get() + IPCM_HDR_SIZE, payload, length);
  if (ctx != nullptr && (type == IPCM_MSG_REQUEST || type == IPCM_MSG_RPC_CALL)) {
    msg_put<std::uint64_t>(msg.get(), kMsgCtxToken, ctx->token);
    ctx->msg = msg.get();
  }
  return msg;
}

}  // namespace ipcm
