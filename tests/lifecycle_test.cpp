// Starting and releasing the library against simulated hosts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card_model.h"
#include "common/state.h"
#include "core_child.h"
#include "ipcm/ipcm_api/ipcm.h"
#include "qvdev.h"
#include "qvdevTopology/topology_tree.h"
#include "qvsim.h"

namespace {

// Stands a tree with this root in for a built one.
void publishTree(qvdevTopologyNode_t *root) {
  auto *tree = new qvdev::Tree;
  tree->root = root;
  // The tree and the built flag change under one hold of the lock, so a release, which takes the
  // same lock, cannot see one without the other.
  qvdev::InitLock lock;
  qvdev::publishTree(tree);
  qvdev::g_topology_built = 1;
}

// The section ends before the caller gets the pointer, so the result is only for comparing with
// null or a known address: a release may already have freed the tree behind it.
qvdevTopologyNode_t *publishedRoot() {
  qvdev::ReadSection section;
  return qvdev::topologyRoot();
}

constexpr const char *kCtl = "/dev/quorvalen_ctl";
constexpr const char *kMonitor = "/dev/qvmon_dev";

size_t countCommands(qvsim::Host &host, const std::string &text) {
  size_t n = 0;
  for (const auto &command : host.monitor().commands()) n += command.text.find(text) != std::string::npos;
  return n;
}

class Lifecycle : public ::testing::Test {
 protected:
  // Drains the starts a test left, because the count is global and would turn the next test's
  // first start into a nested one. The loop ends since a last release lowers the count even when
  // it reports a failure.
  void TearDown() override {
    while (qvdev::g_init_flag.load() != 0) qvdevRelease();
    qvdevGetLastError();
    EXPECT_EQ(host.open_count(), 0u) << "a modelled descriptor was left open";
  }
  qvsim::Host host;
  qvsim::Cards cards{host};
};

TEST_F(Lifecycle, FirstStartOpensRegistersAndDiscovers) {
  cards.add(qvsim::Card::type(20)).add(qvsim::Card::type(20));
  host.monitor();
  ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS);
  EXPECT_EQ(qvdev::g_init_flag.load(), 1);
  EXPECT_EQ(host.open_count(kCtl), 1u);
  EXPECT_EQ(host.open_count(kMonitor), 1u);
  // Two cards, yet one command: registration goes with the start, not with a card.
  EXPECT_EQ(countCommands(host, "qvdev 5 register device"), 1u);
  EXPECT_EQ(qvdev::g_user_card_count.load(), 2);
  EXPECT_EQ(ipcm::ipcm_lib_users(), 1);

  ASSERT_EQ(qvdevRelease(), QVDEV_SUCCESS);
  EXPECT_EQ(countCommands(host, "qvdev 5 release device"), 1u);
  EXPECT_EQ(qvdev::g_ctl_fd.load(), -1);
  EXPECT_EQ(qvdev::g_qvmon_fd.load(), -1);
  EXPECT_EQ(ipcm::ipcm_lib_users(), 0);
  qvdev::ReadSection section;
  EXPECT_EQ(qvdev::currentCardMap(), nullptr);
}

TEST_F(Lifecycle, NestedStartsOnlyCount) {
  cards.add(qvsim::Card::type(20));
  host.monitor();
  ASSERT_EQ(qvdevInit(0), 0);
  host.clear_log();
  ASSERT_EQ(qvdevInit(0), 0);
  EXPECT_TRUE(host.log().empty()) << "a nested start sent requests";
  EXPECT_EQ(qvdev::g_init_flag.load(), 2);

  ASSERT_EQ(qvdevRelease(), 0);
  EXPECT_EQ(qvdev::g_init_flag.load(), 1);
  EXPECT_EQ(host.open_count(), 2u);
  EXPECT_EQ(ipcm::ipcm_lib_users(), 1);
  EXPECT_EQ(countCommands(host, "release device"), 0u);
}

TEST_F(Lifecycle, ReleaseWithoutStartDoesNothing) {
  host.monitor();
  // With the variable set, an ipcm_lib_exit that has no start to undo would say "not initialized"
  // on stdout, so the missing text shows that the release returned before that step.
  setenv("QVMON_IPCM_LOG", "1", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(qvdevRelease(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  unsetenv("QVMON_IPCM_LOG");
  EXPECT_EQ(out.find("not initialized"), std::string::npos) << "ipcm_lib_exit ran: " << out;
  EXPECT_TRUE(host.monitor().commands().empty());
}

TEST_F(Lifecycle, ControlNodeAloneIsEnough) {
  cards.add(qvsim::Card::type(20));
  ASSERT_FALSE(host.has_node(kMonitor));
  ASSERT_EQ(qvdevInit(0), 0);
  EXPECT_EQ(qvdev::g_qvmon_fd.load(), -1);
  EXPECT_EQ(qvdev::g_user_card_count.load(), 1);
}

TEST_F(Lifecycle, NeitherNodeGivesNoDriverAndRetriesLater) {
  cards.add(qvsim::Card::type(20));
  ASSERT_FALSE(host.has_node(kMonitor));
  host.fault_open(kCtl, ENOENT);
  EXPECT_EQ(qvdevInit(0), QVDEV_ERROR_NO_DRIVER);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NO_DRIVER);
  EXPECT_EQ(qvdev::g_init_flag.load(), 0);

  // The fault is not lifted in between, so it struck one open only. The failed start was not
  // counted, which makes this a first start again that opens the node anew.
  EXPECT_EQ(qvdevInit(0), 0);
}

TEST_F(Lifecycle, DiscoveryThatFindsNothingLeavesTheLibraryStopped) {
  host.monitor();
  EXPECT_EQ(qvdevInit(0), QVDEV_ERROR_NO_DEVICES);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NO_DEVICES);
  EXPECT_EQ(qvdev::g_init_flag.load(), 0);
  EXPECT_EQ(host.open_count(), 0u);
  EXPECT_EQ(ipcm::ipcm_lib_users(), 0);
}

TEST_F(Lifecycle, FailedRegistrationClosesBothNodes) {
  cards.add(qvsim::Card::type(20));
  host.monitor().mark_error("qvdev 5 register");
  EXPECT_EQ(qvdevInit(0), QVDEV_ERROR_LOW_DRIVER_VERSION);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_LOW_DRIVER_VERSION);
  EXPECT_EQ(host.open_count(), 0u);
  EXPECT_EQ(host.log_count(qvsim::kGetCardInfo), 0u) << "discovery ran after a failed registration";
}

TEST_F(Lifecycle, EdgeDevicesAreReleasedBeforeTheNodesClose) {
  cards.add(qvsim::Card::type(20)).add(qvsim::Card::type(25));
  ASSERT_EQ(qvdevInit(0), 0);
  // One request for two cards: the type 20 card causes none. The start sends 1, and the release
  // sends 0 for the same handle, which needs a node still open.
  ASSERT_EQ(cards.edge_requests().size(), 1u);
  EXPECT_EQ(cards.edge_requests()[0].value, 1u);
  ASSERT_EQ(qvdevRelease(), 0);
  auto edges = cards.edge_requests();
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[1].value, 0u);
  EXPECT_EQ(edges[1].handle, edges[0].handle);
}

// A failing last release still reports its failure, but leaves nothing behind.
TEST_F(Lifecycle, FailedLastReleaseStillFreesEverything) {
  struct Case {
    const char *name;
    bool monitor_fails;
    int expected;
    // What qvdevGetLastError gives afterwards; 0 means the release returned its failure without
    // storing it.
    int stored;
  };
  const Case cases[] = {
      {"release device marked", true, QVDEV_ERROR_LOW_DRIVER_VERSION, QVDEV_ERROR_LOW_DRIVER_VERSION},
      {"edge request fails", false, QVDEV_ERROR_UNKNOWN, 0},
  };
  cards.add(qvsim::Card::type(25));
  host.monitor();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The earlier case's failure is withdrawn before the start and the new one is set after it, so
    // the start succeeds and the release alone meets the failure.
    host.monitor().reset();
    cards.edge_in_use_result(qvsim::Result::ok());
    ASSERT_EQ(qvdevInit(0), 0);
    publishTree(qvdev::allocateNode());
    if (c.monitor_fails) {
      host.monitor().mark_error("qvdev 5 release");
    } else {
      cards.edge_in_use_result(qvsim::Result::fail(EIO));
    }
    // Empties the stored error first, so that a 0 in the second case means the release stored
    // nothing.
    qvdevGetLastError();
    EXPECT_EQ(qvdevRelease(), c.expected);
    EXPECT_EQ(qvdevGetLastError(), c.stored);
    EXPECT_EQ(qvdev::g_init_flag.load(), 0);
    EXPECT_EQ(host.open_count(), 0u);
    EXPECT_EQ(qvdev::g_topology_built, 0);
    EXPECT_EQ(publishedRoot(), nullptr);
    qvdev::ReadSection section;
    EXPECT_EQ(qvdev::currentCardMap(), nullptr);
  }
}

TEST_F(Lifecycle, TopologyTreeIsFreedAtTheLastReleaseOnly) {
  cards.add(qvsim::Card::type(20));
  ASSERT_EQ(qvdevInit(0), 0);
  ASSERT_EQ(qvdevInit(0), 0);
  qvdevTopologyNode_t *root = qvdev::allocateNode();
  qvdevTopologyNode_t *child = qvdev::allocateNode();
  child->name = strdup("child");
  child->parent = root;
  root->first_child = child;
  publishTree(root);
  qvdevRelease();
  // The first release takes the count from 2 to 1, so the very same tree must still be published;
  // the next takes it to 0 and drops it.
  EXPECT_EQ(publishedRoot(), root);
  qvdevRelease();
  EXPECT_EQ(qvdev::g_topology_built, 0);
  EXPECT_EQ(publishedRoot(), nullptr);  // LeakSanitizer checks that both nodes went
}

// A request still in flight when the last release runs keeps its descriptor: the
// number cannot be reused under it.
TEST_F(Lifecycle, LastReleaseWaitsForReadersBeforeClosing) {
  cards.add(qvsim::Card::type(20));
  ASSERT_EQ(qvdevInit(0), 0);
  {
    qvdev::ReadSection reader;
    const int fd = qvdev::g_ctl_fd.load();
    // Joining inside the section shows that the release returns while a reader is active: it
    // withdraws the descriptor and the map at once but puts off the close. A release that blocked
    // until readers left would hang here.
    std::thread([] { EXPECT_EQ(qvdevRelease(), 0); }).join();
    EXPECT_EQ(qvdev::g_ctl_fd.load(), -1);
    EXPECT_EQ(host.open_count(kCtl), 1u) << "closed under a reader";
    EXPECT_EQ(qvdev::currentCardMap(), nullptr);
    EXPECT_GE(fd, 0);
  }
  // The releasing thread has ended, so leaving the section is what lets the close happen.
  EXPECT_EQ(host.open_count(), 0u);
}

TEST_F(Lifecycle, SplitModeSwitchFollowsTheVariable) {
  struct Case {
    const char *value;  // null: unset
    bool opens;
  };
  // The outcomes fit a leading integer that must equal 1: "1abc" and " 1" give 1, while "11" gives
  // 11 and "abc" gives 0. An unset variable counts as off.
  const Case cases[] = {{"1", true},    {"1abc", true}, {" 1", true},    {"0", false},
                        {"abc", false}, {"11", false},  {nullptr, false}};
  int opens = 0;
  host.node("/dev/quorvalen-split").reads(std::string(1, '\1')).on_open([&](const qvsim::OpenEvent &) {
    ++opens;
    return qvsim::Result::ok();
  });
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("QUORVALEN_SPLIT_ENABLE", c.value, 1);
    } else {
      unsetenv("QUORVALEN_SPLIT_ENABLE");
    }
    opens = 0;
    qvdevSpxuEnableMaybeSleep();
    EXPECT_EQ(opens, c.opens ? 1 : 0);
  }
  unsetenv("QUORVALEN_SPLIT_ENABLE");
}

// ---- Traces, in a process of their own (the verbosity is parsed once) ---------------

TEST_F(Lifecycle, DISABLED_ChildStartsAndReleases) {
  // Disabled so that a normal run skips it. LifecycleTrace runs it by name in a child process and
  // compares the trace in order, so a call added or moved here changes the expected list there.
  cards.add(qvsim::Card::type(20));
  ASSERT_EQ(qvdevInit(7), 0);
  ASSERT_EQ(qvdevInit(0), 0);
  ASSERT_EQ(qvdevRelease(), 0);
  ASSERT_EQ(qvdevRelease(), 0);
  // A third release for two starts: it writes its start line and a count of 0, but no "release
  // ending".
  ASSERT_EQ(qvdevRelease(), 0);
  host.fault_open(kCtl, ENOENT);
  ASSERT_EQ(qvdevInit(3), QVDEV_ERROR_NO_DRIVER);

  setenv("QUORVALEN_SPLIT_ENABLE", "1", 1);
  // No split node exists yet, so this call gives the "unable to open" line; the loop then gives
  // one success, for the byte 1, and failures for the other answers.
  qvdevSpxuEnableMaybeSleep();
  for (const char *answer : {"\x01", "\x02", ""}) {
    host.node("/dev/quorvalen-split").reads(std::string(answer, answer[0] == '\0' ? 0 : 1));
    qvdevSpxuEnableMaybeSleep();
    host.remove("/dev/quorvalen-split");
  }
  unsetenv("QUORVALEN_SPLIT_ENABLE");
}

// The messages of the lines that lifecycle.cpp wrote, in order.
std::vector<std::string> lifecycleLines(const std::string &output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find(" lifecycle.cpp:");
    if (at == std::string::npos || line.rfind("[INFO ", 0) != 0) continue;
    // The search for "] " starts at the file name, so a bracket earlier in the line cannot cut the
    // message wrongly: "... lifecycle.cpp:12] init ending" gives "init ending".
    lines.push_back(line.substr(line.find("] ", at) + 2));
  }
  return lines;
}

TEST(LifecycleTrace, StartsAndReleasesTraceAt10) {
  const std::vector<std::string> expected = {
      "init starting:reserved=7",
      "init ending",
      "init starting:reserved=0",
      "qvdev init, init flag = 2",
      "release starting",
      "qvdev release, init flag = 1",
      "release starting",
      "release ending",
      "release starting",
      "qvdev release, init flag = 0",
      "init starting:reserved=3",  // a failed start writes only its start line
      "unable to open /dev/quorvalen-split",
      "enable spxu success",
      "enable spxu failure",
      "enable spxu failure",
  };
  const core_test::ChildRun ten = core_test::runChildTest("Lifecycle.DISABLED_ChildStartsAndReleases", "10");
  EXPECT_EQ(ten.exit_code, 0) << ten.output;
  EXPECT_EQ(lifecycleLines(ten.output), expected) << ten.output;

  // "9,11" lies on both sides of 10, so silence shows that the levels are a list of exact matches
  // and that 11 does not include 10.
  for (const char *level : {"", "9,11"}) {
    const core_test::ChildRun other = core_test::runChildTest("Lifecycle.DISABLED_ChildStartsAndReleases", level);
    EXPECT_EQ(other.exit_code, 0) << other.output;
    EXPECT_TRUE(lifecycleLines(other.output).empty()) << "QVDEV_VLOG_LEVEL=" << level << "\n" << other.output;
  }
}

}  // namespace
