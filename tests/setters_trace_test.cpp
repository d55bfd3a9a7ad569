// The trace lines of the setters, the chassis read and the peak-performance read,
// written by a child process that runs them with verbosities 10 and 11 switched on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core_child.h"
#include "dispatch_fixture.h"
#include "model_ecc.h"
#include "model_repair.h"
#include "model_setters.h"
#include "qvdev.h"

namespace setters_test {
using namespace test_support;
namespace {

// Checks the trace text of the library by running the traced calls in a process of their own. The
// disabled case sets up a simulated card and makes the calls; the two cases after it start that
// one by name with a list of verbosities and search what it printed. The versions, the device
// number and the peak values that the child passes come back in the expected lines, so the calls
// and the table have to change together.
class SettersTraceChild : public LibraryTest {};

// The DISABLED_ prefix makes googletest skip this case in an ordinary run. The parents pass its
// full name as a string, so a rename here has to be repeated in both of them.
TEST_F(SettersTraceChild, DISABLED_RunSetters) {
  cards.add(qvsim::Card::type(30));
  host.layer<qvsim::EccModel>();
  host.layer<qvsim::RepairModel>();
  // Eleven different values, so the dump shows which field each one landed in: the first must
  // print as 1 beside the INT4 tensor name, the last as 11 beside the INT16 vector name.
  host.layer<qvsim::SetterModel>().peak(0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  start();
  qvdevSetPower_t power{};
  power.version = 3;
  qvdevInternalSetPower(&power, 0);
  qvdevSetDefault_t setting{.version = 4};
  qvdevInternalSetDefault(&setting, 0);
  qvdevSetFrequency_t freq{.version = 5, .freq = 900, .freq_flag = 0};
  qvdevInternalSetFrequency(&freq, 0);
  qvdevSetIpuFrequency_t ipu{.version = 6, .min_freq = 0, .freq = 900};
  qvdevSetIpuFrequency(&ipu, 0);
  // One record serves the set and then the get, which is why the mode dump with 7 is expected
  // twice.
  qvdevComputeMode_t mode{.version = 2, .mode = 7};
  qvdevSetComputeMode(&mode, 0);
  qvdevGetComputeMode(&mode, 0);
  qvdevRetiredPagesOperation_t op{.version = 1, .operation = 2};
  qvdevInternalSetRetiredPagesOperation(&op, 0);
  qvdevDeviceMaxPerformance_t perf{};
  perf.version = 6;
  qvdevGetDeviceMaxPerformance(&perf, 0);
  qvdevChassisInfo_t chassis{};
  chassis.version = 5;
  qvdevGetChassisInfo(&chassis, 0);
  std::fflush(stdout);
}

using core_test::count;

TEST(SettersTrace, StartEndAndFieldLines) {
  const core_test::ChildRun run = core_test::runChildTest("SettersTraceChild.DISABLED_RunSetters", "10-11");
  // Stops with the child's own output if it failed, instead of reporting every trace line as
  // absent.
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Each text starts at a closing bracket, so whatever the line holds before it takes no part in
  // the match.
  const core_test::TraceLine kLines[] = {
      {"] set power limit starting\n     version=3\n    device ID=0\n", 1},
      {"] set power limit ending\n", 1},
      {"] set default starting\n     version=4\n    device ID=0\n", 1},
      {"] set default ending\n", 1},
      {"] set frequency starting\n     version=5\n    device ID=0\n", 1},
      {"] set frequency ending\n", 1},
      // Type 30 is refused at once: a start line only.
      {"] set ipu frequency starting\n     version=6\n    device ID=0\n", 1},
      {"] set ipu frequency ending\n", 0},
      {"] set compute mode starting\n     version=2\n    device ID=0\n", 1},
      {"] get compute mode starting\n     version=2\n    device ID=0\n", 1},
      {"] [ mode : 7 ] \n", 2},
      {"] set retirePages operation starting\n     version=1\n    device ID=0\n", 1},
      {"] set retirePages operation ending\n", 1},
      {"] get device max performance starting\n     version=6\n    device ID=0\n", 1},
      {"] [ count : 11 ] [ QVDEV_PEAK_INT4_TENSOR_PER_CYCLE_PER_CORE : 1 ] "
       "[ QVDEV_PEAK_INT8_TENSOR_PER_CYCLE_PER_CORE : 2 ] [ QVDEV_PEAK_INT16_TENSOR_PER_CYCLE_PER_CORE : 3 ] "
       "[ QVDEV_PEAK_FP16_TENSOR_PER_CYCLE_PER_CORE : 4 ] [ QVDEV_PEAK_BF16_TENSOR_PER_CYCLE_PER_CORE : 5 ] "
       "[ QVDEV_PEAK_FP32_TENSOR_PER_CYCLE_PER_CORE : 6 ] [ QVDEV_PEAK_FP16_VECTOR_PER_CYCLE_PER_CORE_SIMD : 7 ] "
       "[ QVDEV_PEAK_BF16_VECTOR_PER_CYCLE_PER_CORE_SIMD : 8 ] [ QVDEV_PEAK_FP32_VECTOR_PER_CYCLE_PER_CORE_SIMD : 9 ] "
       "[ QVDEV_PEAK_INT8_VECTOR_PER_CYCLE_PER_CORE_SIMD : 10 ] "
       "[ QVDEV_PEAK_INT16_VECTOR_PER_CYCLE_PER_CORE_SIMD : 11 ] \n",
       1},
      {"] get device max performance ending\n", 1},
      {"] get chassis information starting\n     version=5\n    device ID=0\n", 1},
      {"] get chassis information ending\n", 1},
  };
  core_test::expectLines(run.output, kLines);
  // The leading space and the colon hold the match to a whole file name; a name that merely ends
  // in peak.cpp would not do.
  for (const char *file : {" power_limit.cpp:", " frequency.cpp:", " compute_mode.cpp:", " peak.cpp:"}) {
    EXPECT_NE(run.output.find(file), std::string::npos) << file;
  }
}

TEST(SettersTrace, FieldDumpsNeedVerbosity11) {
  const core_test::ChildRun run = core_test::runChildTest("SettersTraceChild.DISABLED_RunSetters", "10");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The start line shows that the calls did run, so the zero counts below mean that the dumps were
  // left out, not that nothing happened.
  EXPECT_EQ(count(run.output, "] set compute mode starting\n"), 1u);
  EXPECT_EQ(count(run.output, "[ mode :"), 0u);
  EXPECT_EQ(count(run.output, "[ count :"), 0u);
}

}  // namespace
}  // namespace setters_test
