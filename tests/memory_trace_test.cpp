// The trace lines of the memory, memory-error and repair queries, written by a child
// process that runs them with verbosities 10 and 11 switched on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core_child.h"
#include "memory_fixture.h"

namespace memory_test {
using namespace test_support;
namespace {

// Captures the trace output of the queries by running them in a separate process and searching
// what it printed. The DISABLED_ test is that child's body: an ordinary run skips it, and the
// MemoryTrace tests start it by name with the verbosities they want. The values it sets and the
// expected lines further down belong together, so a change to one needs a change to the other.
class MemoryTraceChild : public MemoryHost {};

// Return codes are not checked here; the parent judges the run by the exit code and the printed
// lines. The name is repeated as a string in both parent tests.
TEST_F(MemoryTraceChild, DISABLED_RunQueries) {
  cards.add(qvsim::Card::type(26).model_name("PXU-D30"));
  cards.add(qvsim::Card::type(23).model_name("PXU-H20"));
  // The expected dump mixes units: phy_used appears as the raw 1025 KiB, while the channels appear
  // converted and rounded up, 1024 KiB as 1 and 3000 KiB as 3.
  memory().set(0, {.phy_total = 4096, .phy_used = 1025, .virt_total = 8192, .virt_used = 0, .channels = {1024, 3000}});
  // All seven counters differ, so a value printed under the wrong name cannot match the expected
  // line.
  ecc().set(0, {.single_bit = 1,
                .multi_bit = 2,
                .single_multi = 3,
                .multi_multi = 4,
                .corrected = 5,
                .uncorrected = 6,
                .total = 7});
  // The CRC counters go on device 1, which lets the start line of that query show a device ID
  // other than 0.
  ecc().set(1, {.crc = 8, .crc_overflow = 9});
  repair();
  start();
  qvdevMemoryUsage_t usage{};
  // Versions vary between the queries, so a start line that printed a fixed number would be
  // noticed.
  usage.version = 3;
  qvdevGetMemoryUsage(&usage, 0);
  qvdevMemoryUsageV2_t v2{};
  qvdevGetMemoryUsageV2(&v2, 0);
  qvdevArmOsMemoryUsage_t os{};
  os.version = 2;
  qvdevGetArmOsMemoryUsage(&os, 0);
  qvdevFastAlloc_t fast{};
  fast.version = 4;
  qvdevGetFastAlloc(&fast, 0);
  qvdevECCInfo_t info{};
  info.version = 5;
  qvdevGetECCInfo(&info, 0);
  qvdevCRCInfo_t crc{};
  crc.version = 1;
  qvdevGetCRCInfo(&crc, 1);
  qvdevRepairStatus_t status{};
  status.version = 6;
  qvdevGetRepairStatus(&status, 0);
  qvdevRetiredPages_t pages{};
  pages.version = 2;
  qvdevGetRetiredPages(&pages, 0);
  // Pushes buffered trace lines out before the test returns, so they reach the output that the
  // parent reads.
  std::fflush(stdout);
}

using core_test::count;

TEST(MemoryTrace, StartEndAndFieldLines) {
  const core_test::ChildRun run = core_test::runChildTest("MemoryTraceChild.DISABLED_RunQueries", "10-11");
  // Checked first, with the child's output as the message, because missing lines mean little if
  // the child itself failed.
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Each entry pairs a text with the number of times it must occur. The texts begin at the closing
  // bracket of the line prefix, which leaves out the part before it.
  const core_test::TraceLine kLines[] = {
      {"] get memory usage information starting\n     version=3\n    device ID=0\n", 1},
      {"] [ info->phy_total : 4096 ] [ info->phy_used : 1025 ] [ info->virt_total : 8192 ] [ info->virt_used : 0 ] "
       "[ info->chl_num : 2 ] [ info->each_chl : 1, 3 ] \n",
       1},
      // The two usage queries end alike, with two blanks.
      {"] get memory usage  ending\n", 2},
      {"] get memory usage informationV2 starting  device ID=0\n", 1},
      {"] get arm os memory usage information starting\n     version=2\n    device ID=0\n", 1},
      {"] get arm os memory usage ending\n", 1},
      {"] get Fast Alloc starting\n     version=4\n    device ID=0\n", 1},
      {"] get Fast Alloc ending\n", 1},
      {"] get ECC information starting\n     version=5\n    device ID=0\n", 1},
      {"] [ tmp.inline_ecc_support : 1 ] \n", 1},
      {"] [ tmp.single_biterr : 1 ] [ tmp.single_multierr : 3 ] [ tmp.multi_multierr : 4 ] [ tmp.corrected_err : 5 ] "
       "[ tmp.uncorrect_err : 6 ] [ tmp.total_err : 7 ] \n",
       1},
      {"] get ECC ending\n", 1},
      {"] get CRC information starting\n     version=1\n    device ID=1\n", 1},
      {"] [ tmp.die2die_crc_err : 8 ] [ tmp.die2die_crc_err_overflow : 9 ] \n", 1},
      {"] get CRC information ending\n", 1},
      {"] get repair status starting\n     version=6\n    device ID=0\n", 1},
      {"] get runtime address swap status ending\n", 1},
      {"] get retiredPages starting\n     version=2\n    device ID=0\n", 1},
      {"] get retiredPages ending\n", 1},
  };
  core_test::expectLines(run.output, kLines);
  // The prefix names the source file that traced the line, so both files must show up in the
  // output.
  EXPECT_NE(run.output.find(" memory.cpp:"), std::string::npos);
  EXPECT_NE(run.output.find(" ecc.cpp:"), std::string::npos);
}

TEST(MemoryTrace, FieldDumpsNeedVerbosity11) {
  const core_test::ChildRun run = core_test::runChildTest("MemoryTraceChild.DISABLED_RunQueries", "10");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Proves that tracing was on. Without this line, the two zero counts below would also hold for a
  // child that printed nothing.
  EXPECT_EQ(count(run.output, "] get ECC ending\n"), 1u);
  EXPECT_EQ(count(run.output, "[ info->"), 0u);
  EXPECT_EQ(count(run.output, "[ tmp."), 0u);
}

}  // namespace
}  // namespace memory_test
