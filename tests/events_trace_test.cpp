// The trace lines of the XID operations and the event interface, written by a child
// process that runs them with verbosities 9 and 10 switched on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core_child.h"
#include "dispatch_fixture.h"
#include "model_events.h"
#include "qvdev.h"

namespace events_test {
using namespace test_support;
namespace {

// Runs one fixed sequence of XID and event calls in a child process and matches the text it prints
// against the expected trace lines. The fixture only names the test that the child executes; gtest
// skips DISABLED_ tests in an ordinary run, so the parent test starts it by name. Results of the
// calls are ignored there, so a call that fails shows up only as a wrong trace in the parent.
class EventsTraceChild : public LibraryTest {};

TEST_F(EventsTraceChild, DISABLED_RunCalls) {
  cards.add(qvsim::Card::type(20).driver_minor_ver(1));
  qvsim::EventModel &events = host.layer<qvsim::EventModel>();
  start();
  qvdevXidStatus_t status{};
  status.version = 4;
  qvdevGetXidStatus(&status, 0);
  qvdevSetXidStatus_t set{4, 1, 0, 1};
  qvdevSetXidStatus(&set, 0);
  qvdevClearXidError_t clear{4, 1, 0};
  qvdevClearXidError(&clear, 0);
  qvdevXidError_t error{};
  error.version = 4;
  qvdevGetXidError(&error, 0);
  qvdevXidErrorV2_t counts{};
  counts.version = 4;
  qvdevGetXidErrorV2(&counts, 0);

  void *handle = nullptr;
  qvdevEventHandleCreate(&handle);
  qvdevRegisterEvents(handle, 1, 0);
  events.raise(0, 2, 0xAB);
  qvdevEventData_t event;
  qvdevEventWait(handle, &event, 0);  // reported by the wait: kind R
  qvdevEventWait(handle, &event, 0);  // from the count: kind P
  // A second argument of 0 takes the handle off again, where 1 put it on; this call accounts for
  // the "del fd" line.
  qvdevRegisterEvents(handle, 0, 0);
  qvdevEventHandleDestroy(handle);
  std::fflush(stdout);
}

using core_test::count;

TEST(EventsTrace, StartEndAndEventLines) {
  const core_test::ChildRun run = core_test::runChildTest("EventsTraceChild.DISABLED_RunCalls", "9-10");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Each text starts at the closing bracket, leaving out whatever precedes it on the line. The fd
  // lines stop before the descriptor, whose number can vary. Data 171 is the raised 0xAB, expected
  // twice because both waits deliver it.
  const core_test::TraceLine kLines[] = {
      {"] qvdev get xid error status starting\n     version=4\n    device ID=0\n", 1},
      {"] qvdev get xid error status ending\n", 1},
      {"] qvdev set xid error status starting\n     version=4\n    device ID=0\n", 1},
      {"] qvdev set xid error status ending\n", 1},
      {"] qvdev clear xid error status starting\n     version=4\n    device ID=0\n", 1},
      {"] qvdev clear xid error status ending\n", 1},
      {"] qvdev get XID error starting\n     version=4\n    device ID=0\n", 1},
      {"] qvdev get XID error ending\n", 1},
      {"] qvdevRegisterEvents add fd ", 1},
      {"] need read xid count 2 from device 0\n", 1},
      {"] qvdevGetEventData ret 0 type 1 data 171 from device 0\n", 2},
      {"] qvdevRegisterEvents del fd ", 1},
      {"] qvdevEventHandleDestroy end \n", 1},
  };
  core_test::expectLines(run.output, kLines);
  EXPECT_EQ(count(run.output, "qvdevGetXidErrorV2"), 0u) << "V2 writes no line";
}

}  // namespace
}  // namespace events_test
