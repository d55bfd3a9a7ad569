// A started library on cards whose network services the simulated card serves, with
// the checks that every call left no endpoint, call, thread or descriptor behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "await.h"
#include "dispatch_fixture.h"
#include "ipcm/ipcm_api/ipcm.h"
#include "model_ncs.h"
#include "qvdev_ncs/ncs_client.h"

namespace ncs_test {

// A value that no call stores in g_ncs_last_error.
inline constexpr int kPlantedNcs = 4242;

class NcsTest : public test_support::LibraryTest {
 protected:
  void SetUp() override {
    host.layer<qvsim::RpmsgModel>();  // its delivery thread lives as long as the host
    threads_before_ = qvsim::process_threads();
    qvdev::g_ncs_last_error = kPlantedNcs;
  }
  void TearDown() override {
    stop();
    EXPECT_EQ(ipcm::ipcm_endpoint_count(), 0u);
    EXPECT_EQ(ipcm::ipcm_pending_calls(), 0u);
    EXPECT_EQ(host.open_count(), 0u);
    // Receive threads end in their destroy; a joined thread stays listed by the kernel
    // for a moment after it ended.
    test_support::awaitUntil([this] { return qvsim::process_threads() <= threads_before_; });
    EXPECT_LE(qvsim::process_threads(), threads_before_);
  }

  qvsim::NcsModel &ncs() { return host.layer<qvsim::NcsModel>(); }
  // A card of `type` on node number `number` whose network services answer.
  qvsim::NcsCard served(uint32_t type, int number) {
    cards.add(qvsim::Card::type(type).number(number));
    return ncs().card(static_cast<unsigned>(number));
  }
  static int ncsLastError() { return qvdev::g_ncs_last_error.load(); }

  int threads_before_ = 0;
};

}  // namespace ncs_test
