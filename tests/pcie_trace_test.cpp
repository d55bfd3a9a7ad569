// The trace lines of the PCIe queries, written by a child process that runs them with
// verbosities 10 and 11 switched on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core_child.h"
#include "dispatch_fixture.h"
#include "model_pcie.h"
#include "qvdev.h"

namespace pcie_test {
using namespace test_support;
namespace {

// Checks the text that the PCIe queries print while tracing is on. The disabled test sets up two
// cards and makes six calls; the two PcieTrace tests run it by name in a child process, each with
// its own verbosities, and search the captured output. The child asserts nothing about the
// results, so its versions and model values must stay in step with the lines expected by the
// parent.
class PcieTraceChild : public LibraryTest {};

TEST_F(PcieTraceChild, DISABLED_RunQueries) {
  cards.add(qvsim::Card::type(20).model_name("PXU-B30"));
  // This card's maximum link is refused, which gives a start line without an ending line.
  cards.add(qvsim::Card::type(16).model_name("PXU-B10-SOM"));
  qvsim::PcieModel &pcie = host.layer<qvsim::PcieModel>();
  pcie.link(0, {.speed = 3, .width = 8});
  // The trace prints decimal numbers: 0x11 appears as 17, 0x22 as 34, 0x33 as 51, 0x44 as 68 and
  // 0x55 as 85.
  pcie.counters(0, {.read = 0x11,
                    .write = 0x22,
                    .replays = 0x100000007,
                    .total_read = 0x33,
                    .total_write = 0x44,
                    .timestamp = 0x55});
  start();
  qvdevMaxPCIInfo_t max{};
  max.version = 1;
  qvdevGetMaxPCIInfo(&max, 0);
  qvdevGetMaxPCIInfo(&max, 1);
  qvdevCurrentPCIInfo_t link{};
  link.version = 3;
  qvdevGetCurrentPCIInfo(&link, 0);
  qvdevPCIethroughput_t throughput{};
  throughput.version = 2;
  qvdevGetPCIethroughput(&throughput, 0);
  qvdevPCIethroughputV2_t v2{};
  qvdevGetPCIethroughputV2(&v2, 0);
  qvdevPcieReplayCounter_t replays{};
  replays.version = 4;
  qvdevGetPcieReplayCounter(&replays, 0);
  std::fflush(stdout);
}

using core_test::count;

TEST(PcieTrace, StartEndAndFieldLines) {
  const core_test::ChildRun run = core_test::runChildTest("PcieTraceChild.DISABLED_RunQueries", "10-11");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Each entry pairs a text with how often it must occur. The replay line shows 4294967303, the
  // driver's full 0x100000007, although the record receives only the low 32 bits.
  const core_test::TraceLine kLines[] = {
      {"] get PCI information  starting\n     version=1\n    device ID=0\n", 1},
      {"] get PCI information  starting\n     version=1\n    device ID=1\n", 1},
      {"] get PCI information  ending\n", 1},  // the refused SOM writes none
      {"] get current PCI information starting\n     version=3\n    device ID=0\n", 1},
      {"] [ tmp.cur_speed : 3 ] [ tmp.cur_width : 8 ] \n", 1},
      {"] get current PCI information  ending\n", 1},
      {"] get PCIe throughput starting\n     version=2\n    device ID=0\n", 1},
      {"] [ tmp.pcie_read : 17 ] [ tmp.pcie_write : 34 ] \n", 1},
      {"] get PCIe throughput\n", 1},
      {"] get PCIe throughputV2 starting\n\n", 1},
      {"] [ tmp.pcie_total_read : 51 ] [ tmp.pcie_total_write : 68 ] [ tmp.timestamp : 85 ] \n", 1},
      {"] get PCIe throughputV2\n", 1},
      {"] get PCIe replay counter starting\n     version=4\n    device ID=0\n", 1},
      {"] [ tmp.soft_retry_cnt : 4294967303 ] \n", 1},
      {"] get PCIe replay counter ending\n", 1},
  };
  core_test::expectLines(run.output, kLines);
  EXPECT_NE(run.output.find(" pcie.cpp:"), std::string::npos);
}

TEST(PcieTrace, FieldDumpsNeedVerbosity11) {
  const core_test::ChildRun run = core_test::runChildTest("PcieTraceChild.DISABLED_RunQueries", "10");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Proves that the child ran to its last query with tracing on, so the zero below cannot come
  // from empty output.
  EXPECT_EQ(count(run.output, "] get PCIe replay counter ending\n"), 1u);
  EXPECT_EQ(count(run.output, "[ tmp."), 0u);
}

}  // namespace
}  // namespace pcie_test
