// The trace lines of the sPXU operations, written by a child process that runs them
// with verbosities 10 and 11 switched on: a start and an end line each, no field
// dumps, nothing from the quota updates.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "core_child.h"
#include "dispatch_fixture.h"
#include "model_spxu.h"
#include "qvdev.h"

namespace partition_test {
using namespace test_support;
namespace {

// Checks the sPXU trace output in two halves. The disabled test performs the operations and
// verifies nothing itself; the second test starts it by name in a child process with verbosities
// 10 and 11, then searches the captured output. A change to the calls in the first half therefore
// has to be matched in the table of expected lines in the second.
class SpxuTraceChild : public LibraryTest {};

// The DISABLED_ prefix makes googletest skip this test in an ordinary run. Return codes are
// ignored because only the trace matters.
TEST_F(SpxuTraceChild, DISABLED_RunOperations) {
  cards.add(qvsim::Card::type(20));
  qvsim::SpxuModel &spxu = host.layer<qvsim::SpxuModel>();
  spxu.mode(0, 1).profile(0, {.id = 1, .name = "half", .quota = 50});
  spxu.instance(0, {.id = 1, .profile_id = 1, .name = "web", .quota = 50});
  start();
  qvdevSPXUMode_t mode{3, 1};
  qvdevGetSPXUMode(&mode, 0);
  // The record still holds mode 1, so the set asks for the mode that card 0 already has.
  qvdevSetSPXUMode(&mode, 0);
  qvdevSPxuProfileIdInfo_t ids{};
  ids.version = 4;
  qvdevGetSPxuProfileIdInfo(&ids, 0);
  qvdevSPxuProfileInfo_t profile{};
  // Version 5 sets this direct read apart from the profile reads made inside the instance reports,
  // which trace version 6.
  profile.version = 5;
  qvdevGetSPxuProfileInfo(&profile, 1, 0);
  qvdevSPxuInstanceInfo_t info{};
  info.version = 6;
  int count = 1;
  qvdevGetAllSPxuInstanceInfo(&count, &info, 0);
  qvdevGetSPxuInstanceInfo(&info, 0x100);
  qvdevUpdateSPxuInstanceQuota_t quota{6, 40, 0};
  qvdevUpdateSPxuInstanceQuotaByHandle(0x100, &quota);
  int handle = -1;
  qvdevCreateSPxuInstanceByProfileId(&handle, 1, 0, "second");
  // Destroys the instance just created, so the create has to come first to supply the handle.
  qvdevDestroySPxuInstanceByHandle(handle);
  std::fflush(stdout);
}

using core_test::count;

TEST(SpxuTrace, StartAndEndLinesOnly) {
  const core_test::ChildRun run = core_test::runChildTest("SpxuTraceChild.DISABLED_RunOperations", "10-11");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Each entry pairs a text with the number of times it must occur. Profile info ends 3 times:
  // once for the direct call, once for the report of all instances on device 0 and once for the
  // report on handle 0x100, printed as 256.
  const core_test::TraceLine kLines[] = {
      {"] get sPXU mode starting\n     version=3\n    device ID=0\n", 1},
      {"] get sPXU mode ending\n", 1},
      {"] set sPXU mode starting\n     version=3\n    device ID=0\n", 1},
      {"] set sPXU mode ending\n", 1},
      {"] get sPXU profile id info starting\n     version=4\n    device ID=0\n", 1},
      {"] get sPXU profile id info ending\n", 1},
      // Of its own, and for the profile name of each report.
      {"] get sPXU profile info starting\n     version=5\n    device ID=0\n", 1},
      {"] get sPXU profile info starting\n     version=6\n    device ID=0\n", 1},
      {"] get sPXU profile info starting\n     version=6\n    device ID=256\n", 1},
      {"] get sPXU profile info ending\n", 3},
      {"] get all sPXU instance info starting\n     version=6\n    device ID=0\n", 1},
      {"] get all sPXU instance info ending\n", 1},
      {"] get sPXU instance info starting\n     version=6\n    device ID=256\n", 1},
      {"] get sPXU instance info ending\n", 1},
      {"] create sPXU instance by profile id starting\n     version=6\n    device ID=0\n", 1},
      {"] create sPXU instance by profile id ending\n", 1},
      {"] destroy sPXU instance by handle starting\n     version=6\n    device ID=0\n", 1},
      {"] destroy sPXU instance by handle ending\n", 1},
  };
  core_test::expectLines(run.output, kLines);
  // The child does call the quota update, so a count of 0 means that it stayed silent, not that it
  // was left out.
  EXPECT_EQ(count(run.output, "quota"), 0u) << "the quota updates trace nothing";
  // The table names lines that must appear; this scan goes through the whole output for lines that
  // must not.
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("spxu_") != std::string::npos) {
      EXPECT_EQ(line.find("] [ "), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace partition_test
