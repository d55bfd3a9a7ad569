// Trace lines of the reads from the card at verbosity 10 and 11, written by a child
// process: start lines with device and port, the value dumps, and the failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core_child.h"
#include "ncs_fixture.h"
#include "qvdev.h"

namespace ncs_test {
namespace {

// Adds nothing to NcsTest; the separate suite name lets the parent tests select the child's query
// run by filter.
class NcsTraceChild : public NcsTest {};

// The DISABLED_ prefix keeps GoogleTest from running this in an ordinary pass. It checks no
// results itself, since the parent tests judge the printed trace.
TEST_F(NcsTraceChild, DISABLED_RunQueries) {
  qvsim::NcsCard card = served(26, 0);
  // Device 1 has no node number, so the basic counter read below fails and produces the failure
  // lines.
  cards.add(qvsim::Card::type(26).number(1).without_node().state(0));
  std::array<std::uint64_t, qvsim::kNcsPacketValues> packets{};
  // Each value carries its own index, so a dumped 1022 shows that the field came from reply place
  // 22.
  for (size_t i = 0; i < packets.size(); ++i) packets[i] = 1000 + i;
  card.packets(1, packets).status(2, {7, 8, 9});
  start();
  qvdevPXULinkCounterExt_t ext{};
  qvdevGetPXULinkCounterExt(&ext, 0, 1);
  qvdevPXULinkStatusV2_t status{};
  qvdevGetPXULinkStatusV2(&status, 0, 2);
  qvdevPXULinkBasicCounter_t basic{};
  qvdevGetPXULinkBasicCounter(&basic, 1, 0);
  std::fflush(stdout);
}

using core_test::count;

TEST(NcsTrace, StartsValuesAndFailures) {
  const core_test::ChildRun run = core_test::runChildTest("NcsTraceChild.DISABLED_RunQueries", "10-11");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Each text starts after the variable line prefix or inside a dump, so the prefix contents are
  // not pinned down.
  const core_test::TraceLine kLines[] = {
      {"] qvdevGetPXULinkCounterExt starting, dev 0 port 1\n", 1},
      {"] [ rxPfcOkPkt : 1022 ] [ rxPfc0Pkt : 1023 ] ", 1},
      {"[ txPfcOkPkt : 1013 ] ", 1},
      {"[ roceVerificationErrPkt : 1033 ] \n", 1},
      {"] [ portState : 7 ] [ serdesState : 8 ] [ cableState : 9 ] \n", 1},
      {"] qvdevGetPXULinkStatusV2 ending\n", 1},
      {"] Not find node id of device: 1\n", 1},
      {"] qvdevGetPXULinkBasicCounter failed: 6\n", 1},
  };
  core_test::expectLines(run.output, kLines);
  EXPECT_NE(run.output.find(" link_card.cpp:"), std::string::npos);
  EXPECT_NE(run.output.find(" ncs_client.cpp:"), std::string::npos);
}

TEST(NcsTrace, NoDumpsBelowVerbosity11) {
  const core_test::ChildRun run = core_test::runChildTest("NcsTraceChild.DISABLED_RunQueries", "10");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(count(run.output, "rxPfcOkPkt"), 0u);
  EXPECT_EQ(count(run.output, "portState"), 0u);
  // Shows that tracing was active in this run; otherwise empty output would satisfy the two zero
  // counts above.
  EXPECT_GE(count(run.output, "] qvdevGetPXULinkStatusV2 ending\n"), 1u);
}

}  // namespace
}  // namespace ncs_test
