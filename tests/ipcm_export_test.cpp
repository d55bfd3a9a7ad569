// ipcm_exec_cmd as users reach it: through libqvdev.so, available from the first
// qvdevInit to the last qvdevRelease.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_model.h"
#include "model_rpmsg.h"
#include "qvdev.h"
#include "qvsim.h"

namespace {

// Runs one command against a simulated card before, during and after two nested library
// initialisations. The reply repeats the command text and returns 17, so a run that reached the
// card differs from the refusal -16 outside that span.
std::vector<std::string> g_lines;
int collect(uint64_t, uint64_t, const void *payload, uint32_t length, uint32_t) {
  g_lines.emplace_back(static_cast<const char *>(payload), length);
  return 0;
}

TEST(IpcmExport, CommandRunsWhileTheLibraryIsInitialised) {
  qvsim::Host host;
  host.add_card(qvsim::Card::type(20));
  host.layer<qvsim::RpmsgModel>().card(0).peer(qvsim::kRpmsgClientAddr).command([](const std::string &text) {
    return qvsim::CommandReply{{"ran " + text}, 17};
  });
  EXPECT_EQ(ipcm_exec_cmd(0, "uptime", collect), -16);
  ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS);
  EXPECT_EQ(ipcm_exec_cmd(0, "uptime", collect), 17);
  EXPECT_EQ(g_lines, std::vector<std::string>{"ran uptime"});
  ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS);
  // This release only undoes the second init, so the next command still returns 17. Passing no
  // callback shows that output may be dropped.
  ASSERT_EQ(qvdevRelease(), QVDEV_SUCCESS);
  EXPECT_EQ(ipcm_exec_cmd(0, "uptime", nullptr), 17);
  ASSERT_EQ(qvdevRelease(), QVDEV_SUCCESS);
  EXPECT_EQ(ipcm_exec_cmd(0, "uptime", nullptr), -16);
  EXPECT_EQ(host.open_count(), 0u);
}

}  // namespace
