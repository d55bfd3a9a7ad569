// The header layout, the service-name hash of both sides, the building of messages
// and the deadline of a timed wait.
#include <gtest/gtest.h>

#include "ipcm/ipcm_api/ipcm.h"
#include "model_rpmsg.h"

namespace {

struct HashCase {
  const char *name;
  std::uint64_t hash;
};
// "abc" reduces to 1677554 by hand; "\xff" is -1 taken modulo 2^64, then reduced.
constexpr HashCase kHashes[] = {
    {"", 0},
    {"a", 97},
    {"abc", 1677554},
    {"\xff", 182886222517687313ull},
};

TEST(IpcmWire, HashTakesBytesSignedAndReducesAfterEveryByte) {
  for (const HashCase &c : kHashes) {
    EXPECT_EQ(ipcm::ipcm_name_hash(c.name), c.hash) << c.name;
    EXPECT_EQ(qvsim::rpmsg_name_hash(c.name), c.hash) << c.name;
  }
  // Long names wrap 2^64 many times: the two sides must still agree.
  const char *long_name = "ncs_get_pkt_info_rpc_with_a_rather_long_suffix_0123456789";
  EXPECT_EQ(ipcm::ipcm_name_hash(long_name), qvsim::rpmsg_name_hash(long_name));
  EXPECT_LT(ipcm::ipcm_name_hash(long_name), ipcm::IPCM_NAME_HASH_MOD);
  EXPECT_NE(ipcm::ipcm_name_hash("\x80x"), 128u * 131 + 'x');
}

TEST(IpcmWire, BuiltMessageCarriesItsFieldsAtTheirOffsets) {
  ipcm::IpcmCallCtx ctx;
  ctx.token = 0x1122334455667788ull;
  const char payload[] = "hello";
  ipcm::IpcmMsg msg = ipcm::ipcm_build_msg(0x405, ipcm::IPCM_MSG_RPC_CALL, 1, payload, 5, &ctx);
  ASSERT_TRUE(msg);
  const std::uint8_t *m = msg.get();
  EXPECT_EQ(m[0], 3);
  EXPECT_EQ(m[1], 1);
  EXPECT_EQ(ipcm::msg_get<std::uint32_t>(m, 2), 39u);
  EXPECT_EQ(ipcm::msg_get<std::int32_t>(m, 6), 0);
  EXPECT_EQ(ipcm::msg_get<std::uint32_t>(m, 10), 0u);
  EXPECT_EQ(ipcm::msg_get<std::uint64_t>(m, 14), 0u);
  EXPECT_EQ(ipcm::msg_get<std::uint32_t>(m, 22), 0x405u);
  EXPECT_EQ(ipcm::msg_get<std::uint64_t>(m, 26), ctx.token);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(m + 34), 5), "hello");
  EXPECT_EQ(ctx.msg, msg.get());

  // A message answers no context, and an empty one is exactly a header.
  ipcm::IpcmMsg empty = ipcm::ipcm_build_msg(7, ipcm::IPCM_MSG_MESSAGE, 0, nullptr, 0, &ctx);
  ASSERT_TRUE(empty);
  EXPECT_EQ(ipcm::msg_get<std::uint32_t>(empty.get(), 2), 34u);
  EXPECT_EQ(ipcm::msg_get<std::uint64_t>(empty.get(), 26), 0u);
}

TEST(IpcmWire, DeadlineCarriesNanosecondsIntoSeconds) {
  struct DeadlineCase {
    timeval now;
    std::uint32_t ms;
    timespec deadline;
  };
  const DeadlineCase cases[] = {
      {{100, 900000}, 250, {101, 150000000}},
      {{100, 0}, 0, {100, 0}},
      {{100, 999999}, 1, {101, 999000}},
      {{5, 500000}, 2500, {8, 0}},
  };
  for (const DeadlineCase &c : cases) {
    timespec got = ipcm::ipcm_deadline(c.now, c.ms);
    EXPECT_EQ(got.tv_sec, c.deadline.tv_sec) << c.now.tv_sec << "." << c.now.tv_usec << " + " << c.ms;
    EXPECT_EQ(got.tv_nsec, c.deadline.tv_nsec) << c.now.tv_sec << "." << c.now.tv_usec << " + " << c.ms;
  }
}

}  // namespace
