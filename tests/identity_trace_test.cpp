// The trace lines of the identity operations, written by a child process that
// runs the queries with verbosity 10 switched on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "core_child.h"
#include "dispatch_fixture.h"
#include "model_attributes.h"
#include "qvdev.h"

namespace dispatch_test {
using namespace test_support;
namespace {

// Checks the trace text of the identity queries by running them in a child process and counting
// the expected lines in its output. The disabled test makes the calls, mostly on device 0, and
// IdentityTrace starts it by name with verbosity 10. Because the checks count exact occurrences,
// one more or one fewer call in the child changes the expected numbers.
class IdentityTraceChild : public LibraryTest {};

// Runs every traced query once on device 0 and once where it stops early.
TEST_F(IdentityTraceChild, DISABLED_RunQueries) {
  // The sub-build number 515 appears in the text of its trace line, so it has to agree with the
  // check in the parent. The instance makes 0x100 a valid device for the second DDR query.
  cards.add(qvsim::Card::type(20).subbuild_ver(515).with_instances(1));
  host.on_request(
      qvsim::kControlNode, qvsim::kGetAttribute,
      [](qvsim::Request &req) {
        // The payload is left as it is; the valid flag alone lets the compute capability and BAR4
        // queries succeed and reach their end lines.
        req.set_valid();
        return qvsim::Result::ok();
      },
      qvsim::Shape::attribute_frame());
  start();
  qvdevCardSN_t sn{};
  qvdevCardForm_t form{};
  qvdevCoreCount_t cores{};
  qvdevClusterCount_t clusters{};
  qvdevCardName_t name{};
  qvdevChipId_t chip{};
  qvdevSecuremode_t secure{};
  qvdevPCIeFirmwareVersion_t fw{};
  qvdevPCIeInfo_t pcie{};
  qvdevDDRInfo_t ddr{};
  qvdevUUID_t uuid{};
  // All records use version 2 because startLine() has that number built into the text it expects.
  sn.version = form.version = cores.version = clusters.version = name.version = chip.version = secure.version =
      fw.version = pcie.version = ddr.version = uuid.version = 2;
  uint16_t subbuild = 0;
  int major = 0, minor = 0;
  qvdevBAR4MemoryInfo_t bar4{};
  qvdevGetCardSN(&sn, 0);
  qvdevInternalGetCardForm(&form, 0);
  qvdevGetCoreCount(&cores, 0);
  qvdevGetClusterCount(&clusters, 0);
  qvdevGetCardName(&name, 0);
  qvdevGetChipId(&chip, 0);
  qvdevInternalGetSecuremode(&secure, 0);
  qvdevGetPCIeFirmwareVersion(&fw, 0);
  qvdevGetPCIeInfo(&pcie, 0);
  qvdevGetDDRInfo(&ddr, 0);
  qvdevGetDDRInfo(&ddr, 0x100);
  qvdevGetSubBuildVersion(&subbuild, 0);
  qvdevGetComputeCapability(&major, &minor, 0);
  qvdevGetBAR4MemoryInfo(&bar4, 0);
  qvdevGetUUID(&uuid, 0);
  std::fflush(stdout);
}

// The device number is printed in decimal, so 0x100 is looked for as 256. The closing line break
// keeps a search for device 0 from matching a longer number.
std::string startLine(const std::string &text, int dev = 0) {
  return "] " + text + " starting\n     version=2\n    device ID=" + std::to_string(dev) + "\n";
}
std::string endLine(const std::string &text) { return "] " + text + "\n"; }

using core_test::count;

TEST(IdentityTrace, OperationsTraceTheirStartAndEndAtVerbosity10) {
  const core_test::ChildRun run = core_test::runChildTest("IdentityTraceChild.DISABLED_RunQueries", "10");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string &out = run.output;
  struct Lines {
    const char *start;
    const char *end;
  };
  // The trailing spaces in some start texts are deliberate: startLine() adds another space before
  // "starting", and the trace has both.
  constexpr Lines kLines[] = {
      {"get chip id information", "get chip id ending"},
      {"get cluster count", "get cluster count ending"},
      {"get card name", "get card name ending"},
      {"get core count information ", "get core count ending"},
      {"get securemode information", "get securemode information ending"},
      {"get pciefirmware version information", "get pciefirmware version information ending"},
      {"get PCIe information ", "get PCIe information ending"},
  };
  for (const Lines &lines : kLines) {
    EXPECT_EQ(count(out, startLine(lines.start)), 1u) << lines.start;
    EXPECT_EQ(count(out, endLine(lines.end)), 1u) << lines.end;
  }
  // The serial number and the card form share their start line.
  EXPECT_EQ(count(out, startLine("get card SN")), 2u);
  // The start text is shared by two queries and counted twice, but the end texts differ, so each
  // is expected once.
  EXPECT_EQ(count(out, endLine("get card SN")), 1u);
  EXPECT_EQ(count(out, endLine("get card device type")), 1u);
  // The instance's DDR query stops after its start line.
  EXPECT_EQ(count(out, startLine("get ddr bandwidth information")), 1u);
  EXPECT_EQ(count(out, startLine("get ddr bandwidth information", 0x100)), 1u);
  EXPECT_EQ(count(out, endLine("get ddr bandwidth information ending")), 1u);
  EXPECT_EQ(count(out, "] get subbuild version information 515\n\n"), 1u);
  // These queries take no versioned record, so their start lines go straight to the device number
  // and startLine() cannot build them.
  EXPECT_EQ(count(out, "] get compute capability starting\n     device ID=0\n"), 1u);
  EXPECT_EQ(count(out, endLine("get compute capability ending")), 1u);
  EXPECT_EQ(count(out, "] get BAR4 memory information starting\n     device ID=0\n"), 1u);
  EXPECT_EQ(count(out, endLine("get BAR4 memory information ending")), 1u);
  EXPECT_EQ(count(out, startLine("get uuid information")), 1u);
  // The lines carry the prefix of the operations' own source file.
  EXPECT_NE(out.find("identity.cpp:"), std::string::npos);
}

}  // namespace
}  // namespace dispatch_test
