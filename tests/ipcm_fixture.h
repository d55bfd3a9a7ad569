// A host with the rpmsg layer for card node 0 and the messaging library in use; at
// the end nothing may be left listed, open or waiting.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>

#include "ipcm/ipcm_api/ipcm.h"
#include "model_rpmsg.h"
#include "qvsim.h"

namespace ipcm_test {

// Threads of this process.
inline int threadCount() {
  int count = 0;
  if (DIR *dir = opendir("/proc/self/task")) {
    while (struct dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

class IpcmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    threads_before_ = threadCount();
    ipcm::ipcm_lib_init();
  }
  void TearDown() override {
    while (ipcm::ipcm_lib_users() > 0) ipcm::ipcm_lib_exit();
    EXPECT_EQ(ipcm::ipcm_endpoint_count(), 0u);
    EXPECT_EQ(ipcm::ipcm_pending_calls(), 0u);
    EXPECT_EQ(host.open_count(), 0u);
  }

  ipcm::IpcmHandle client() { return ipcm::ipcm_open_client_endpoint(0); }
  qvsim::RpmsgPeer clientPeer() { return card.peer(qvsim::kRpmsgClientAddr); }
  // The local address of a listed endpoint.
  std::uint32_t localOf(ipcm::IpcmHandle handle) {
    ipcm::EndpointRef endpoint = ipcm::ipcm_lookup(handle);
    return endpoint ? endpoint->local_addr : 0;
  }

  qvsim::Host host;
  qvsim::RpmsgModel &rpmsg = host.layer<qvsim::RpmsgModel>();
  qvsim::RpmsgCard card = rpmsg.card(0);
  int threads_before_ = 0;
};

}  // namespace ipcm_test
