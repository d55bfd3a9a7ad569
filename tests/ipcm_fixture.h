// A host with the rpmsg layer for card node 0 and the messaging library in use; at
// the end nothing may be left listed, open or waiting.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <set>
#include <string>

#include "await.h"
#include "ipcm/ipcm_api/ipcm.h"
#include "model_rpmsg.h"
#include "qvsim.h"

namespace ipcm_test {

inline int threadCount() { return qvsim::process_threads(); }

// Waits until pred holds; the bound only ends a hang.
template <class Pred>
bool eventually(Pred pred) {
  return test_support::awaitUntil(pred);
}

// The ids of this process's threads.
inline std::set<long> threadIds() {
  std::set<long> ids;
  if (DIR *dir = opendir("/proc/self/task")) {
    while (dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.') ids.insert(std::atol(entry->d_name));
    closedir(dir);
  }
  return ids;
}

// The thread that came since `before`, as an endpoint's receive thread comes with it;
// 0 when not just one came.
inline long newThread(const std::set<long> &before) {
  long found = 0;
  for (long id : threadIds()) {
    if (before.count(id) != 0) continue;
    if (found != 0) return 0;
    found = id;
  }
  return found;
}

// A joined thread stays listed by the kernel for a moment after it ended: wait for
// the count to come back.
inline bool threadsBackTo(int count) {
  return eventually([count] { return threadCount() == count; });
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
