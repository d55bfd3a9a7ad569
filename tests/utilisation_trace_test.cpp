// The trace lines of the utilisation, codec and process queries, written by a child
// process that runs them with verbosities 10 and 11 switched on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core_child.h"
#include "model_memory.h"
#include "utilisation_fixture.h"

namespace utilisation_test {
using namespace test_support;
namespace {

// Checks trace output across a process boundary. The DISABLED_ test only makes the queries and
// judges no result, so an ordinary run skips it; the two tests after it have a child process run
// it by name and then search the captured output. They differ in the verbosity argument, "10-11"
// against "10", which shows what the lower setting leaves out. The expected texts repeat numbers
// chosen in the query test, so a changed value, record version or call there has to be carried
// over to them.
class UtilisationTraceChild : public UtilisationHost {};

TEST_F(UtilisationTraceChild, DISABLED_RunQueries) {
  util().cores(0, {.chip_util = 42, .cores = {10, 20}, .tiny_cores = {7}});
  util().cpu(0, {.chip_util = 9, .cores = {3}});
  // The 230 is above 100 on purpose: the trace is expected to show "10, 100, 5", so the value is
  // capped before it is printed.
  util().codecs(0, {.video = {10, 230, 5}, .scaler = {4}});
  util().processes(0, {{.pid = 4242, .util = 3000, .phy_memused = 7, .virt_memused = 8}});
  host.layer<qvsim::MemoryModel>().set(0, {.phy_total = 1 << 20});
  start();
  // The queries up to the scaler one carry different record versions (3, 4, 5, 6, 2, 1), so a
  // version printed in a start line also tells which call wrote it.
  qvdevDeviceUtilizationInfo_t cores{};
  cores.version = 3;
  qvdevGetDeviceUtilizationInfo(&cores, 0);
  qvdevTinyCoreUtilization_t tiny{};
  tiny.version = 4;
  qvdevGetTinyCoreUtilization(&tiny, 0);
  qvdevDeviceCPUUtilization_t cpu{};
  cpu.version = 5;
  qvdevGetDeviceCPUUtilization(&cpu, 0);
  qvdevDeviceCPUSamplingInterval_t interval{6, 250};
  qvdevSetDeviceCPUSamplingInterval(&interval, 0);
  qvdevGetDeviceCPUSamplingInterval(&interval, 0);
  qvdevVideoCodecUtilization_t video{};
  video.version = 2;
  qvdevGetVideoCodecUtilization(&video, 0);
  qvdevScalerUtilization_t scaler{};
  scaler.version = 1;
  qvdevGetScalerUtilization(&scaler, 0);
  // Room for two entries while one process is modelled, hence "proc_num : 1" in the trace. Only
  // the first entry gets a version.
  std::vector<qvdevProcessInfo_t> infos(2);
  infos[0].version = 6;
  uint32_t count = 2;
  qvdevGetProcessInfo(&count, infos.data(), 0);
  std::vector<qvdevProcessUtilization_t> utils(2);
  utils[0].version = 6;
  // The first query received count by pointer, so the capacity is set again instead of relying on
  // what that call left in it.
  count = 2;
  qvdevGetProcessUtilization(&count, utils.data(), 0);
  std::fflush(stdout);
}

using core_test::count;

// The comma-separated list of 80 values that begins with `first`, the rest 0.
std::string eighty(const std::vector<unsigned> &first) {
  std::string list;
  // Past the end of `first` the index check supplies 0 instead of reading out of range. {10, 20}
  // gives "10,20,0,...,0" with 79 commas and none at the end.
  for (size_t i = 0; i < 80; ++i) list += (i == 0 ? "" : ",") + std::to_string(i < first.size() ? first[i] : 0);
  return list;
}

TEST(UtilisationTrace, StartEndAndFieldLines) {
  const core_test::ChildRun run = core_test::runChildTest("UtilisationTraceChild.DISABLED_RunQueries", "10-11");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The two dumps are named strings because the table below keeps only their c_str() pointers;
  // they have to live until expectLines has run.
  const std::string core_dump =
      "] [ tmp.chip_util : 42 ] [ tmp.core_num : 2 ] [ tmp.core_util : " + eighty({10, 20}) + " ] \n";
  const std::string cpu_dump =
      "] [ tmp.chip_util : 9 ] [ tmp.core_num : 1 ] [ tmp.core_util : " + eighty({3}) + " ] \n";
  const core_test::TraceLine kLines[] = {
      {"] get device utilization starting\n     version=3\n    device ID=0\n", 1},
      {core_dump.c_str(), 1},
      {"] get device utilization ending\n", 1},
      {"] get tiny core utilization starting\n     version=4\n    device ID=0\n", 1},
      {"] [ tmp.chip_util : 42 ] [ tmp.core_num : 2 ] [ tmp.tinycore_num : 1 ] "
       "[ tmp.tinycore_util : 7,0,0,0,0,0,0,0,0,0 ] \n",
       1},
      {"] get device cpu utilization starting\n     version=5\n    device ID=0\n", 1},
      {cpu_dump.c_str(), 1},
      {"] set device cpu sampling interval starting\n     version=6\n    device ID=0\n", 1},
      {"] set device cpu sampling interval ending\n", 1},
      {"] [ tmp.timer : 250 ] \n", 1},
      {"] get device cpu sampling interval ending\n", 1},
      {"] get video codec utilization starting\n     version=2\n    device ID=0\n", 1},
      {"] [ count : 3 ] [ codec_util : 10, 100, 5 ] \n", 1},
      {"] get video codec utilization ending\n", 1},
      {"] [ tmp.vpu_num : 3 ] [ tmp.jpu_num : 0 ] [ tmp.scaler_num : 1 ] \n", 1},
      {"] get scaler utilization ending\n", 1},
      {"] get process info starting\n     version=6\n    device ID=0\n", 1},
      {"] [ proc_num : 1 ] \n", 1},
      {"] [ pid : 4242 ] [ phy_memused : 7 ] [ virt_memused : 8 ] \n", 1},
      {"] get process info ending\n", 1},
      {"] get process utilization starting\n     version=6\n    device ID=0\n", 1},
      {"] get process utilization ending\n", 1},
  };
  core_test::expectLines(run.output, kLines);
  // The leading space makes the whole file name match, not just the end of a longer one.
  for (const char *file : {" utilisation.cpp:", " codec_util.cpp:", " processes.cpp:"}) {
    EXPECT_NE(run.output.find(file), std::string::npos) << file;
  }
}

TEST(UtilisationTrace, FieldDumpsNeedVerbosity11) {
  const core_test::ChildRun run = core_test::runChildTest("UtilisationTraceChild.DISABLED_RunQueries", "10");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Shows that the queries ran and were traced at all; without it the two zero counts below would
  // also pass on empty output.
  EXPECT_EQ(count(run.output, "] get device utilization ending\n"), 1u);
  EXPECT_EQ(count(run.output, "[ tmp."), 0u);
  EXPECT_EQ(count(run.output, "[ pid :"), 0u);
}

}  // namespace
}  // namespace utilisation_test
