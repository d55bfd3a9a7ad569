// The trace lines of the VM check and the virtual-function state, written by a child
// process that runs them with verbosities 10 and 11 switched on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core_child.h"
#include "dispatch_fixture.h"
#include "model_vm.h"
#include "qvdev.h"

namespace partition_test {
using namespace test_support;
namespace {

class VmTraceChild : public LibraryTest {};

TEST_F(VmTraceChild, DISABLED_RunQueries) {
  cards.add(qvsim::Card::type(20).serial(0x1111).with_instances(2));
  host.layer<qvsim::VmModel>().state(0, 3);
  start();
  // Set after discovery, which would take virtual functions as instances.
  cards.card(0).vfs(0x0B);
  qvdevVMcheck_t check{};
  check.version = 2;
  qvdevInternalGetVMcheck(&check, 0);
  qvdevCardVfState_t state{};
  state.version = 4;
  qvdevGetCardVfState(&state, 0);
  // A version word of 2^31 or more, which the internal export does not refuse; the VM
  // check fails, so only the two start lines come of it.
  host.fault(qvsim::kControlNode, qvsim::kGetVmInfo, qvsim::Fault::error(EIO));
  state.version = 0x80000004;
  qvdevInternalGetCardVMnum(&state, 0);
  std::fflush(stdout);
}

using core_test::count;

TEST(VmTrace, StartEndAndFieldLines) {
  const core_test::ChildRun run = core_test::runChildTest("VmTraceChild.DISABLED_RunQueries", "10-11");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const core_test::TraceLine kLines[] = {
      {"] get VMcheck starting\n     version=2\n    device ID=0\n", 1},
      // Once of its own and once inside the virtual-function state.
      {"] get VMcheck starting\n     version=4\n    device ID=0\n", 1},
      {"] [ vmcheck : 3 ] \n", 2},
      {"] get VMcheck ending\n", 2},
      {"] get card VMnum starting\n     version=4\n    device ID=0\n", 1},
      {"] [ vfState : 3 ] [ vm_num : 11 ] \n", 1},
      {"] get card VMnum ending\n", 1},
      // The record's unsigned word, in the line of its own and the nested one alike.
      {"] get card VMnum starting\n     version=2147483652\n    device ID=0\n", 1},
      {"] get VMcheck starting\n     version=2147483652\n    device ID=0\n", 1},
  };
  core_test::expectLines(run.output, kLines);
}

TEST(VmTrace, FieldDumpsNeedVerbosity11) {
  const core_test::ChildRun run = core_test::runChildTest("VmTraceChild.DISABLED_RunQueries", "10");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(count(run.output, "] get card VMnum ending\n"), 1u);
  EXPECT_EQ(count(run.output, "[ v"), 0u);
}

}  // namespace
}  // namespace partition_test
