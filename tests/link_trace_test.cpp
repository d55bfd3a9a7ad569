// The value dumps of the link queries at verbosity 11, written by a child process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core_child.h"
#include "link_fixture.h"

namespace link_test {
using namespace test_support;
namespace {

// Runs the link queries in a child process with tracing on and searches the child's output for the
// value dumps. The DISABLED_ test is the child's body: a normal run skips it, and the two
// LinkTrace tests start it by name with a verbosity setting. Its planted values must therefore
// match the texts the parent looks for.
class LinkTraceChild : public LinkTest {};

TEST_F(LinkTraceChild, DISABLED_RunQueries) {
  cards.add(qvsim::Card::type(20));
  // Nearly every field gets a number of its own, so a dump that prints a value under the wrong
  // name fails to match.
  link().edit(0, 1, [](qvsim::LinkPort &p) {
    p.state = 1;
    p.serdes_state = 2;
    p.cable_state = 3;
    p.speed = 4000;
    p.speed_fmt = 5;
    p.cap_p2p_tsf = 6;
    p.cap_ilkn_fec = 7;
    // Counter i holds 100 + i, so 110 under err_uncorr in the expected text means index 10.
    for (size_t i = 0; i < p.counters.size(); ++i) p.counters[i] = 100 + i;
    p.remote.mc_sn = 8;
    p.remote.ba_sn = 9;
    p.remote.slot_id = 10;
    p.remote.port_id = 11;
    p.remote.dev_ip_version = 12;
    p.remote.is_ip_valid = 13;
    p.remote.type = 14;
  });
  start();
  auto status = sentinelRecord<qvdevPXULinkStatus_t>(6);
  qvdevGetPXULinkStatus(&status, 0, 1);
  auto speed = sentinelRecord<qvdevPXULinkSpeedInfo_t>(6);
  qvdevGetPXULinkSpeedInfo(&speed, 0, 1);
  auto cap = sentinelRecord<qvdevPXULinkCapability_t>(6);
  qvdevGetPXULinkCapability(&cap, 0, 1);
  auto counters = sentinelRecord<qvdevPXULinkCounter_t>(6);
  qvdevGetPXULinkCounter(&counters, 0, 1);
  auto remote = sentinelRecord<qvdevPXULinkRemoteInfo_t>(6);
  qvdevGetPXULinkRemoteInfo(&remote, 0, 1);
  // Pushes out the buffered trace while the test still runs, so the parent's text does not depend
  // on how the child exits.
  std::fflush(stdout);
}

using core_test::count;

TEST(LinkTrace, ReplyFieldsUnderTheirNames) {
  const core_test::ChildRun run = core_test::runChildTest("LinkTraceChild.DISABLED_RunQueries", "10-11");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Two of the queries test that the port is enabled with a status query first.
  const core_test::TraceLine kLines[] = {
      {"] get PXULink status starting\n     version=6\n    device ID=0\n", 3},
      {"] [ tmp.state : 1 ] [ tmp.serdes_state : 2 ] [ tmp.cable_state : 3 ] \n", 3},
      {"] [ tmp.speed_fmt : 5 ] [ tmp.speed : 4000 ] \n", 1},
      {"] [ tmp.cap_p2p_tsf : 6 ] [ tmp.cap_ilkn_fec : 7 ] \n", 1},
      {"] [ tmp.info.cntr_rd_byte : 100 ] [ tmp.info.cntr_rd_pkg : 101 ] ", 1},
      {"[ tmp.info.err_uncorr : 110 ] [ tmp.info.err_rd_err_pkg : 112 ] [ tmp.info.err_wr_err_pkg : 113 ] "
       "[ tmp.info.err_smmu : 114 ] \n",
       1},
      {"] [ tmp.mc_sn : 8 ] [ tmp.ba_sn : 9 ] [ tmp.slot_id : 10 ] [ tmp.port_id : 11 ] "
       "[ dev_ip_str : d0d1d2d3d4d5d6d7d8d9dadbdcdddedf ] [ uuid_str : 0112233445566778899aabbccddeef00 ] ",
       1},
      {"[ tmp.dev_ip_version : 12 ] [ tmp.is_ip_valid : 13 ] [ tmp.type : 14 ] \n", 1},
      {"] get PXULink remote info ending\n", 1},
  };
  // The expected speed is 4000, the driver's raw number, not the 4.0 a caller receives: the dump
  // shows the reply before conversion.
  core_test::expectLines(run.output, kLines);
  EXPECT_NE(run.output.find(" link_ports.cpp:"), std::string::npos);
  EXPECT_NE(run.output.find(" link_counters.cpp:"), std::string::npos);
}

TEST(LinkTrace, NoDumpsBelowVerbosity11) {
  const core_test::ChildRun run = core_test::runChildTest("LinkTraceChild.DISABLED_RunQueries", "10");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(count(run.output, "tmp."), 0u);
  // Without this line an output with no trace at all would pass the check above; it shows that the
  // queries ran and traced at verbosity 10.
  EXPECT_GE(count(run.output, "] get PXULink counter ending\n"), 1u);
}

}  // namespace
}  // namespace link_test
