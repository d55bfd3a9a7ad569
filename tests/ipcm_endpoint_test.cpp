// Creating and destroying endpoints: the requests tried, the nodes opened, the sleeps,
// the sysfs look-up, and what the last user's exit leaves.
#include <fcntl.h>

#include "ipcm_fixture.h"

namespace {

using ipcm_test::IpcmTest;

TEST_F(IpcmTest, SmokeCall) {
  clientPeer().procedure("echo", [](std::string_view args) { return qvsim::RpcReply{7, std::string(args)}; });
  ipcm::IpcmHandle h = client();
  ASSERT_NE(h, 0u);
  char out[16] = {};
  std::int32_t out_len = -1;
  EXPECT_EQ(ipcm::ipcm_rpc_call(h, "echo", "hi", 2, out, &out_len, sizeof out), 7);
  EXPECT_EQ(out_len, 2);
  EXPECT_EQ(std::string(out, 2), "hi");
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), 0);
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), -2);
}

}  // namespace
