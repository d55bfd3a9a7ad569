// The trace lines of the version answers and the handle lookups, written by a child
// process that runs them with verbosity 10 switched on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core_child.h"
#include "dispatch_fixture.h"
#include "qvdev.h"

namespace versions_test {
using namespace test_support;
namespace {

// Checks the trace text of version queries and handle lookups from outside the process that writes
// it. The DISABLED_ test makes the calls and ignores their results; the test after it runs that
// one in a child process at verbosity 10 and compares the captured output with a table. Arguments
// in the first and expected texts in the second belong together and have to be changed together.
class VersionsTraceChild : public LibraryTest {};

TEST_F(VersionsTraceChild, DISABLED_RunQueries) {
  cards.add(qvsim::Card::type(20).serial(0xABC).slot_id(7).with_instances(2));
  start();
  qvdevVersionInfo_t info{};
  info.version = 2;
  qvdevGetLowestSupportDriverVersion(&info);
  // Version 9 is refused, and only this path writes the ending line; the accepted version 2 above
  // leaves just its starting line.
  info.version = 9;
  qvdevGetLowestSupportDriverVersion(&info);
  info.version = 2;
  qvdevGetVersionInfo(&info, 0);
  int handle = 0;
  qvdevGetDeviceHandleByIndex(1, &handle);
  // The serial 0xABC is looked up as twelve lower-case hex digits with leading zeros.
  qvdevGetDeviceHandleBySerial("000000000abc", &handle);
  qvdevGetDeviceHandleByPciBusId("0000:01:00.0", &handle);
  qvdevGetDevIDBySlotId(7, &handle);
  qvdevGetDeviceHandleByUUID("no-such-uuid", &handle);
  std::vector<int> handles;
  // The card's two instances appear as 256 and 512, that is 0x100 and 0x200: the instance number
  // sits above the low byte.
  qvdevInternalGetInstanceHandle(&handles, 0);
  std::fflush(stdout);
}

using core_test::count;

TEST(VersionsTrace, StartAndEndLinesAtVerbosity10) {
  const core_test::ChildRun run = core_test::runChildTest("VersionsTraceChild.DISABLED_RunQueries", "10");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string &out = run.output;
  // A count of 0 demands absence: the lookup by serial writes a starting line but no ending one.
  const core_test::TraceLine kLines[] = {
      {"] get lowest support driver starting\n     version=2\n", 1},
      {"] get lowest support driver starting\n     version=9\n", 1},
      {"] get lowest support driver  ending\n", 1},  // only the refused version ends
      {"] get version information V1 starting\n     version=2\n    device ID=0\n", 1},
      {"] get version information V1  ending\n", 1},
      {"] qvdev get device handle by index starting\n    index=1\n", 1},
      {"] qvdev get device handle by index ending\n", 1},
      {"] qvdev get device handle by sn starting\n    SN=000000000abc\n", 1},
      {"by sn ending", 0},
      {"] qvdev get device handle by pcie starting\n    PCIe=0000:01:00.0\n", 1},
      {"] qvdev get device handle by pcie ending\n", 1},
      {"] qvdev get devID by SlotID 7\n\n", 1},
      {"] qvdev get devID by SlotID 7ending\n\n", 1},
      {"] qvdev get device handle by uuid starting\n    UUID=no-such-uuid\n", 1},
      {"] qvdev get device handle by uuid ending\n", 1},
      {"] Internal Instance Handle: 256\n", 1},
      {"] Internal Instance Handle: 512\n", 1},
  };
  core_test::expectLines(out, kLines);
  EXPECT_NE(out.find("versions.cpp:"), std::string::npos);
  EXPECT_NE(out.find("lookups.cpp:"), std::string::npos);
}

}  // namespace
}  // namespace versions_test
