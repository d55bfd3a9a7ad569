// The trace lines of discovery: the cases that publish the same map but differ in
// what the library tells the user, and the bounds it applied to the driver's counts.
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "discovery_fixture.h"
#include "qvdev.h"

namespace discovery_test {
namespace {

using qvsim::Card;
using qvsim::Cards;

// The messages of discovery's trace lines, without their prefixes.
std::vector<std::string> messages(const std::string &output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("[INFO ", 0) != 0 || line.find(" discovery") == std::string::npos) continue;
    const size_t end = line.find("] ");
    if (end != std::string::npos) lines.push_back(line.substr(end + 2));
  }
  return lines;
}

class DiscoveryTraceTest : public DiscoveryTest {
 protected:
  // Discovers and returns the messages it traced.
  std::vector<std::string> traced(int expected_result = 0) {
    testing::internal::CaptureStdout();
    const int result = discover();
    std::vector<std::string> lines = messages(testing::internal::GetCapturedStdout());
    EXPECT_EQ(result, expected_result);
    return lines;
  }
  static bool has(const std::vector<std::string> &lines, const std::string &text) {
    for (const std::string &line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(DiscoveryTraceTest, DeviceWithoutNodeIsReportedOnlyOutsideAContainer) {
  cards.add(Card::type(20));
  cards.add(Card::type(20).without_node().state(1).unique_id(0x12300001));
  const std::string missing = "Can not find uniqueId 305135617in current dev node.";
  EXPECT_TRUE(has(traced(), missing));
  cards.inside_container();
  EXPECT_FALSE(has(traced(), missing));
}

TEST_F(DiscoveryTraceTest, SkippedNodesSayWhy) {
  cards.add(Card::type(20).node_mode(0440).state(1));
  cards.add(Card::type(20).node_kind(S_IFREG).state(1));
  cards.add(Card::type(20));
  const std::vector<std::string> lines = traced();
  EXPECT_TRUE(has(lines, "quorvalen_dev0 has no permission"));
  EXPECT_TRUE(has(lines, "/dev/quorvalen_dev1 is a regular file"));
  EXPECT_TRUE(has(lines, "quorvalen_dev1 is not a device node"));
  EXPECT_TRUE(has(lines, "/dev/quorvalen_dev2 is a character device"));
}

TEST_F(DiscoveryTraceTest, FinalMapIsListed) {
  cards.add(Card::type(26).with_instances(1));
  const std::vector<std::string> lines = traced();
  EXPECT_TRUE(has(lines, "g_user_card_count = 1"));
  EXPECT_TRUE(has(lines, "Total Cardmap : User ID=256, True ID=256"));
  EXPECT_TRUE(has(lines, "    Dev Node=" + Cards::instance_node(0, 1)));
}

TEST_F(DiscoveryTraceTest, CountsBeyondTheBuffersAreBoundedAloud) {
  for (int i = 0; i < 128; ++i) cards.add(Card::type(20));
  cards.reported_count(200);
  const std::vector<std::string> lines = traced();
  EXPECT_TRUE(has(lines, "DRIVER_INFO Device Num=200"));
  EXPECT_TRUE(has(lines, "exceeds the capacity 128"));
}

// An instance's failed request is traced as before; the rule goes on without the
// bus-address rule. A device's own failed request still hands over to it.
TEST_F(DiscoveryTraceTest, FailedDeviceInfoOfAnInstanceOrADevice) {
  cards.add(Card::type(26).with_instances(1));
  cards.add(Card::type(26));
  host.fault(qvsim::kControlNode, qvsim::kGetDeviceInfo, qvsim::Fault::error(ENODEV).nth(2));
  std::vector<std::string> lines = traced();
  EXPECT_TRUE(has(lines, "GET_DEVICE_INFO failed."));
  EXPECT_FALSE(has(lines, "Run on the BDF rule."));
  EXPECT_TRUE(has(lines, "Unique ID dev=1, uid="));

  host.fault(qvsim::kControlNode, qvsim::kGetDeviceInfo, qvsim::Fault::error(ENODEV).nth(3));
  lines = traced();
  EXPECT_TRUE(has(lines, "QUOR_GET_DEVICE_INFO ioctl failed."));
  EXPECT_TRUE(has(lines, "Run on the BDF rule."));
}

TEST_F(DiscoveryTraceTest, BusAddressRuleReportsItsProbe) {
  failDriverInfo();
  cards.add(Card::type(20).vfs(0x01));
  cards.t20_card_count(2);
  const std::vector<std::string> lines = traced();
  EXPECT_TRUE(has(lines, "Run on the BDF rule."));
  EXPECT_TRUE(has(lines, "get card count from driver ioctl = 2"));
  EXPECT_TRUE(has(lines, "Driver ioctl :0:1"));
  EXPECT_TRUE(has(lines, "Driver ioctl :1:0"));
  EXPECT_TRUE(has(lines, "Driver ioctl :256:1"));
  EXPECT_TRUE(has(lines, "only 1 of 2 devices answered"));
  EXPECT_TRUE(has(lines, "driver id = 0"));
}

}  // namespace
}  // namespace discovery_test

int main(int argc, char **argv) {
  // Read once per module, at its first check: set before any test runs.
  setenv("QVDEV_VLOG_LEVEL", "10-11", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
