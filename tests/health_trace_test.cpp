// The trace lines of the state, health, heartbeat, reset and codec turbo queries,
// written by a child process that runs them with verbosities 10 and 11 switched on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core_child.h"
#include "dispatch_fixture.h"
#include "model_health.h"
#include "qvdev.h"

namespace pcie_test {
using namespace test_support;
namespace {

// Runs the state, reset, card health, heartbeat and codec turbo queries in a child process and
// checks the trace text they print. The disabled test sets up two cards and the health model, then
// makes the calls; HealthTrace starts it by name, captures its output and compares that with a
// table of expected lines. The query order, versions and device numbers in the child must
// therefore match the table.
class HealthTraceChild : public LibraryTest {};

// The DISABLED_ prefix keeps an ordinary run from executing this body; it is meant for the child
// that HealthTrace starts.
TEST_F(HealthTraceChild, DISABLED_RunQueries) {
  cards.add(qvsim::Card::type(20).model_name("PXU-B30"));
  cards.add(qvsim::Card::type(20).model_name("PXU-B30"));
  qvsim::HealthModel &health = host.layer<qvsim::HealthModel>();
  health.set(0, {.state = 3, .health_code = 2, .card_state = 'A', .heartbeat = 40});
  health.codec_turbo(0, true);
  start();
  qvdevDeviceState_t state{};
  state.version = 1;
  qvdevGetDeviceState(&state, 0);
  qvdevResetDevice_t reset{};
  reset.version = 2;
  qvdevResetDevice(&reset, 0);
  // The state is set again after the reset, so that the card health query has an 'A' to print for
  // the table.
  health.set(0, {.card_state = 'A'});
  qvdevCardHealthState_t card{};
  card.version = 2;
  qvdevGetCardHealthState(&card, 0);
  qvdevCardHeartbeatCount_t beats{};
  beats.version = 1;
  qvdevGetCardHeartbeatCount(&beats, 0);
  qvdevCodecTurbo_t turbo{};
  turbo.version = 1;
  qvdevGetCodecTurbo(&turbo, 0);
  qvdevGetCodecTurbo(&turbo, 1);  // no file: no end line
  std::fflush(stdout);
}

using core_test::count;

TEST(HealthTrace, StartEndAndFieldLines) {
  const core_test::ChildRun run = core_test::runChildTest("HealthTraceChild.DISABLED_RunQueries", "10-11");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Device 1 adds a codec turbo start line but no end line, so the end line count stays 1. The
  // device state and reset lines show a blank line where the others show the version.
  const core_test::TraceLine kLines[] = {
      {"] qvdev get device state starting\n\n    device ID=0\n", 1},
      {"] qvdev get device state Info ending\n", 1},
      {"] qvdev reset device starting\n\n    device ID=0\n", 1},
      {"] qvdev reset device ending\n", 1},
      {"] get card health state starting\n     version=2\n    device ID=0\n", 1},
      {"] [ tmp.card_state : A ] \n", 1},  // the byte as the character it is
      {"] get card health state ending\n", 1},
      {"] qvdev get heartbeat count starting\n     version=1\n    device ID=0\n", 1},
      {"] qvdev get heartbeat count ending\n", 1},
      {"] get codec turbo starting\n     version=1\n    device ID=0\n", 1},
      {"] get codec turbo starting\n     version=1\n    device ID=1\n", 1},
      {"] get codec turbo ending\n", 1},
  };
  core_test::expectLines(run.output, kLines);
  EXPECT_NE(run.output.find(" health.cpp:"), std::string::npos);
}

}  // namespace
}  // namespace pcie_test
