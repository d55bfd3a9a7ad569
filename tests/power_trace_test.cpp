// The trace lines of the power, thermal, fan, voltage, current, over-temperature,
// memory-die and clock readers, written by a child process that runs them with
// verbosities 10 and 11 switched on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core_child.h"
#include "dispatch_fixture.h"
#include "model_power.h"
#include "qvdev.h"

namespace power_test {
using namespace test_support;
namespace {

// Exists apart from the other suites so that the parent tests can name its single test when they
// start the child.
class PowerTraceChild : public LibraryTest {};

// gtest skips a test with the DISABLED_ prefix in a normal run. It makes no checks of its own: the
// parent tests judge the trace text it leaves behind. Adding a reader call here changes the line
// counts they expect.
TEST_F(PowerTraceChild, DISABLED_RunReaders) {
  cards.add(qvsim::Card::type(30));
  // Type 30 has no memory die count, so that reader runs on this second card as device 1.
  cards.add(qvsim::Card::type(20));  // counts its memory dies
  // The replies use distinct numbers so that a dump line points to one field. The fan list reports
  // 4 values but holds 3, which makes the dump show a trailing 0. The second card's six
  // temperatures keep its count line apart from the 3 of the first card.
  host.layer<qvsim::PowerModel>()
      .reply(0, {.max_power = 300,
                 .power_usage = 120,
                 .fan_speed = 2400,
                 .power_usage_decimal = 5,
                 .machine_power = 410,
                 .max_power_decimal = 7,
                 .tdp = 280,
                 .over_temp_poweroff_times = 2,
                 .over_temp_underclock_times = 9,
                 .over_temp_poweroff_temp = 105,
                 .over_temp_underclock_temp = -3,
                 .instantaneous_power = 131,
                 .temperatures = {{50, 45, 60}},
                 .fans = {{1200, 0, -1}, 4},
                 .perf_limits = {{1, 2, 3, 4, 5, 6}},
                 .voltages = {{12, 33, 5}},
                 .currents = {{7, -8, 9}}})
      .reply(1, {.temperatures = {{40, 41, 42, 43, 44, 45}}});
  // Clock values come from a model of their own, separate from the power replies.
  host.layer<qvsim::FrequencyModel>().reply(0, {.ipu_freq = 1200, .ddr_freq = 3200, .ipu_overtemp_dfs_flag = 1});
  start();
  qvdevPowerInfo_t power{};
  // The start line prints the version, so the number set before each call comes back in the
  // expected text.
  power.version = 3;
  qvdevGetPowerInfo(&power, 0);
  qvdevDevicePower_t device{};
  device.version = 4;
  qvdevGetDevicePower(&device, 0);
  qvdevTemperatureInfo_t temperature{};
  temperature.version = 2;
  qvdevGetTemperatureInfo(&temperature, 0);
  qvdevPerformanceThrottleReason_t reason{};
  reason.version = 6;
  qvdevGetPerformanceThrottleReason(&reason, 0);
  qvdevFrequencyInfo_t clocks{};
  clocks.version = 5;
  qvdevGetFrequencyInfo(&clocks, 0);
  qvdevAdjustFrequencyInfo_t adjust{};
  adjust.version = 6;
  qvdevGetAdjustFrequencyInfo(&adjust, 0);
  qvdevFanSpeedInfo_t fans{};
  fans.version = 3;
  qvdevGetFanSpeedInfo(&fans, 0);
  // Voltage and current records get no version here, and their start lines show just the device.
  qvdevVoltageInfo_t voltages{};
  qvdevGetVoltageInfo(&voltages, 0);
  qvdevCurrentInfo_t currents{};
  qvdevGetCurrentInfo(&currents, 0);
  qvdevOverTemperatureInfo_t over{};
  over.version = 2;
  qvdevGetOverTemperatureInfo(&over, 0);
  qvdevMemoryDieCount_t dies{};
  dies.version = 1;
  qvdevGetMemoryDieCount(&dies, 1);
  // Pushes out what stdout still buffers before the child ends, so the parent reads the complete
  // text.
  std::fflush(stdout);
}

using core_test::count;

TEST(PowerTrace, StartEndAndFieldLines) {
  // The range 10-11 switches on both levels: 10 brings the start and ending lines, 11 the field
  // dumps.
  const core_test::ChildRun run = core_test::runChildTest("PowerTraceChild.DISABLED_RunReaders", "10-11");
  // A child that failed may have written part of the trace, so its whole output is shown and the
  // line checks are skipped.
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Each entry pairs a text with how often it must occur; 0 means it must not occur. The leading
  // bracket closes the prefix of a trace line, so the text is matched from the start of the
  // message. Both power dumps begin alike, but only the card's contains machine_power, so each
  // matches once. Six temperatures fit the first memory die request, so that count is printed
  // once.
  const core_test::TraceLine kLines[] = {
      {"] get power information starting\n     version=3\n    device ID=0\n", 1},
      {"] [ power_usage : 120 ] [ max_power : 300 ] [ power_usage_decimal : 5 ] [ machine_power : 410 ] "
       "[ max_power_decimal : 7 ] [ tdp : 280 ] [ instantaneous_power : 131 ] \n",
       1},
      {"] get power information ending\n", 1},
      {"] get device power starting\n     version=4\n    device ID=0\n", 1},
      // The device's dump has no machine value.
      {"] [ power_usage : 120 ] [ max_power : 300 ] [ power_usage_decimal : 5 ] [ max_power_decimal : 7 ] "
       "[ tdp : 280 ] [ instantaneous_power : 131 ] \n",
       1},
      {"] get device power ending\n", 1},
      {"] get temperature information starting\n     version=2\n    device ID=0\n", 1},
      {"] [ temperature_num : 3 ] \n", 1},
      {"] get temperature information ending\n", 1},
      {"] get performance throttle reason starting\n     version=6\n    device ID=0\n", 1},
      {"] [ perf_limit_num : 6 ] [ QVDEV_PERF_LIMIT_TDP : 1 ] [ QVDEV_PERF_LIMIT_POWER_CAPPING : 2 ] "
       "[ QVDEV_PERF_LIMIT_FREQ_LIMIT : 3 ] [ QVDEV_PERF_LIMIT_FREQ_LOCK : 4 ] [ QVDEV_PERF_LIMIT_POWER_BRAKE : 5 ] "
       "[ QVDEV_PERF_LIMIT_OVERTEMP_UNDERCLOCKING : 6 ] \n",
       1},
      {"] get frequency information starting\n     version=5\n    device ID=0\n", 1},
      {"] [ ipu_freq : 1200 ] [ ddr_freq : 3200 ] [ ipu_overtemp_dfs_flag : 1 ] [ ipu_fast_dfs_flag : 0 ] \n", 1},
      {"] get frequency information ending\n", 1},
      // The adjust-frequency reader traces its start only.
      {"] get adjust frequency information starting\n     version=6\n    device ID=0\n", 1},
      {"adjust frequency information ending", 0},
      {"] get fan speed starting\n     version=3\n    device ID=0\n", 1},
      // Every value the driver reported, a count beyond its list included.
      {"] [ fan_speed : 2400 ] [ fan_num : 4 ] [ fan_speeds : 1200, 0, -1, 0 ] \n", 1},
      {"] get fan speed ending\n", 1},
      {"] get voltage information starting\n     device ID=0\n", 1},
      {"] [ voltage_num : 3 ] \n", 1},
      {"] get voltage information ending\n", 1},
      {"] get current information starting\n     device ID=0\n", 1},
      {"] [ current_num : 3 ] [ ipuCoreCurrent : 7 ] [ socCurrent : -8 ] [ hbmCurrent : 9 ] \n", 1},
      {"] get current information ending\n", 1},
      {"] get over temperature information starting\n     version=2\n    device ID=0\n", 1},
      {"] [ over_temp_poweroff_times : 2 ] [ over_temp_underclock_times : 9 ] [ over_temp_poweroff_temp : 105 ] "
       "[ over_temp_underclock_temp : -3 ] \n",
       1},
      {"] get over temperature information ending\n", 1},
      {"] get memory die count starting\n     version=1\n    device ID=1\n", 1},
      {"] [ temperature_num : 6 ] \n", 1},
      {"] get memory die count ending\n", 1},
  };
  core_test::expectLines(run.output, kLines);
  // The blank before and the colon after the name match the source position in the line prefix,
  // which shows that readers from all four sources have traced.
  for (const char *file : {" power.cpp:", " thermal.cpp:", " throttle.cpp:", " clocks.cpp:"}) {
    EXPECT_NE(run.output.find(file), std::string::npos) << file;
  }
}

TEST(PowerTrace, FieldDumpsNeedVerbosity11) {
  const core_test::ChildRun run = core_test::runChildTest("PowerTraceChild.DISABLED_RunReaders", "10");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The ending line proves that the reader ran at verbosity 10. Without it, the zero counts below
  // would also hold for a child that traced nothing.
  EXPECT_EQ(count(run.output, "] get power information ending\n"), 1u);
  EXPECT_EQ(count(run.output, "[ power_usage :"), 0u);
  EXPECT_EQ(count(run.output, "[ ipu_freq :"), 0u);
  EXPECT_EQ(count(run.output, "[ fan_speed :"), 0u);
  EXPECT_EQ(count(run.output, "] get fan speed ending\n"), 1u);
}

}  // namespace
}  // namespace power_test
