// Tracing: the verbosity list, the per-module parse, the line prefix and the colours.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/trace.h"
#include "core_child.h"

namespace {

using qvdev::TraceModule;
using qvdev::traceModuleOf;

std::vector<int> levelsOf(const char *value) {
  // One entry for each level from 0 to the maximum inclusive, all off at first, so the entries
  // found on are those the parser switched on.
  bool on[qvdev::kTraceMaxLevel + 1] = {};
  qvdev::trace_detail::parseLevelList(value, on);
  std::vector<int> levels;
  for (int level = 0; level <= qvdev::kTraceMaxLevel; ++level) {
    if (on[level]) levels.push_back(level);
  }
  return levels;
}

// Both ends are included, and a start above the end gives an empty list: range(95, 100) has six
// levels.
std::vector<int> range(int from, int to) {
  std::vector<int> levels;
  for (int level = from; level <= to; ++level) levels.push_back(level);
  return levels;
}

struct LevelCase {
  const char *value;
  std::vector<int> levels;
};

TEST(TraceLevels, ListSwitchesOnTheNamedLevelsInRange) {
  // Commas separate entries and a dash makes a range. Empty pieces are dropped, so "-10" is just
  // 10. Text without digits counts as 0, so "abc" switches on level 0. A range is clamped to 100,
  // so "95-200" gives 95 to 100, but one that starts above the maximum gives nothing.
  const LevelCase cases[] = {
      {nullptr, {}},
      {"", {}},
      {"10", {10}},
      {"9-11", {9, 10, 11}},
      {"10,11", {10, 11}},
      {",,10,,", {10}},
      {"11-9", {}},
      {"-10", {10}},
      {"10-", {10}},
      {"10--11", {10, 11}},
      {"9-10-11", {9, 10, 11}},  // pieces between the first and the last are ignored
      {"-", {}},
      {",", {}},
      {"abc", {0}},
      {" 12", {12}},
      {"12abc", {12}},
      {"95-200", range(95, 100)},
      {"200", {}},
      {"101-300", {}},
      {"0-100", range(0, 100)},
      {"4294967306", {10}},  // truncated to 32 bits: 2^32 + 10
      {"-5-3", {}},          // pieces 5 and 3: from above to
      {"3-5,20", {3, 4, 5, 20}},
      {"0-2147483647", range(0, 100)},  // clamped, not walked
  };
  for (const LevelCase &c : cases) {
    // A null pointer must not be streamed as text, so the unset case gets a label of its own.
    EXPECT_EQ(levelsOf(c.value), c.levels) << "value: " << (c.value ? c.value : "(unset)");
  }
}

TEST(TraceModules, ModuleIsTheDirectoryUnderSrc) {
  struct ModuleCase {
    const char *path;
    TraceModule module;
  };
  // The directory name has to match as a whole: qvdevSetX is not qvdevSet, and mysrc/ does not
  // count as src/. Paths without a known module directory fall back to common.
  constexpr ModuleCase cases[] = {
      {"/work/main/src/t20_interface/identity.cpp", TraceModule::t20_interface},
      {"/work/main/src/qvdev/lifecycle.cpp", TraceModule::qvdev},
      {"/work/main/src/qvdevSet/set.cpp", TraceModule::qvdevSet},
      {"/work/main/src/qvdevTopology/tree.cpp", TraceModule::qvdevTopology},
      {"/work/main/src/qvdev_ncs/client.cpp", TraceModule::qvdev_ncs},
      {"/work/main/src/common/discovery.cpp", TraceModule::common},
      {"src/qvdevSet/set.cpp", TraceModule::qvdevSet},
      {"/home/src/qvdev/src/qvdevSet/set.cpp", TraceModule::qvdevSet},  // the last src/ counts
      {"/work/src/qvdev/src/field_values.cpp", TraceModule::common},    // directly under src/
      {"/work/main/src/ipcm/ipcm_api/lib.cpp", TraceModule::common},
      {"/work/main/src/qvdevSetX/a.cpp", TraceModule::common},
      {"/work/main/mysrc/qvdev/a.cpp", TraceModule::common},
      {"/work/main/tests/core_trace_test.cpp", TraceModule::common},
      {"", TraceModule::common},
  };
  for (const ModuleCase &c : cases) EXPECT_EQ(traceModuleOf(c.path), c.module) << c.path;
  // Compiles only if the function can run at compile time, so the module of a path can be a
  // constant.
  static_assert(traceModuleOf("/x/src/t20_interface/y.cpp") == TraceModule::t20_interface);
}

// Each record prints when it is destroyed; gtest's capture makes stdout a file.
std::string captureLine(int severity, const char *file, int line, const char *message) {
  testing::internal::CaptureStdout();
  {
    // The inner block ends the record's life before the capture is read. Without it the line would
    // be printed after the capture had ended.
    qvdev::LogMessage record(severity, file, "traceTest", line);
    record.prefix() << message;
  }
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(TracePrefix, LineCarriesLabelThreadIdBaseNameAndLine) {
  // Asked from the kernel directly, so the expected text does not depend on the code under test.
  const std::string tid = std::to_string(syscall(SYS_gettid));
  struct PrefixCase {
    int severity;
    const char *file;
    std::string expected;
  };
  // The file name is what follows the last slash, so "dir/" leaves it empty. Severities 3 and 4
  // are missing here because they end the process; they are tested in a child below.
  const PrefixCase cases[] = {
      {0, "/work/main/src/common/discovery.cpp", "[INFO " + tid + " discovery.cpp:42] hello\n"},
      {0, "plain.cpp", "[INFO " + tid + " plain.cpp:42] hello\n"},
      {0, "dir/", "[INFO " + tid + " :42] hello\n"},
      {1, "a/b.cpp", "[WARNING " + tid + " b.cpp:42] hello\n"},
      {2, "a/b.cpp", "[ERROR " + tid + " b.cpp:42] hello\n"},
      {7, "a/b.cpp", "[UNKNOWN " + tid + " b.cpp:42] hello\n"},
      {-1, "a/b.cpp", "[UNKNOWN " + tid + " b.cpp:42] hello\n"},
  };
  for (const PrefixCase &c : cases) EXPECT_EQ(captureLine(c.severity, c.file, 42, "hello"), c.expected) << c.file;
}

TEST(TracePrefix, ThreadIdIsTheKernelIdOfTheWritingThread) {
  long tid = 0;
  testing::internal::CaptureStdout();
  std::thread writer([&] {
    tid = syscall(SYS_gettid);
    // The temporary lives until the end of the full expression, so the record prints after the
    // text has been streamed and before the thread ends.
    qvdev::LogMessage(0, "x.cpp", "traceTest", 1).prefix() << "from a thread";
  });
  writer.join();
  std::fflush(stdout);
  std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(line, "[INFO " + std::to_string(tid) + " x.cpp:1] from a thread\n");
  // The writer's id must differ from this thread's, or the test could not tell whose id was
  // printed.
  EXPECT_NE(tid, syscall(SYS_gettid));
}

TEST(TracePrefix, PrintingLeavesErrnoAlone) {
  testing::internal::CaptureStdout();
  errno = EOPNOTSUPP;
  { qvdev::LogMessage(0, "x.cpp", "traceTest", 1).prefix() << "line"; }  // isatty fails with ENOTTY inside
  // Saved before the capture is read, because the calls made there may change errno themselves.
  int after = errno;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(after, EOPNOTSUPP);
}

TEST(TraceEndings, ErrorSeverityExitsAndFatalAborts) {
  // EXPECT_EXIT runs the statement in a child process, so the exit and the abort do not end the
  // test program. A process status keeps eight bits, so 255 is also how an exit with -1 appears.
  EXPECT_EXIT({ qvdev::LogMessage(3, "x.cpp", "traceTest", 1).prefix() << "bye"; }, testing::ExitedWithCode(255), "");
  EXPECT_EXIT({ qvdev::LogMessage(4, "x.cpp", "traceTest", 1).prefix() << "bye"; }, testing::KilledBySignal(SIGABRT),
              "");
}

TEST(TraceItems, ItemsWithoutTerminalAreUncolouredAndBytesAreNumbers) {
  std::ostringstream out;
  testing::internal::CaptureStdout();  // stdout is not a terminal while captured
  // A stream prints uint8_t and int8_t as characters, so the byte 7 would come out as a control
  // character. The items have to widen such values to numbers first.
  qvdev::traceItem(out, "tmp.card_state", static_cast<uint8_t>(7));
  qvdev::traceItem(out, "tmp.delta", static_cast<int8_t>(-3));
  qvdev::traceItem(out, "tmp.card_sn", static_cast<uint64_t>(18446744073709551615ULL));
  qvdev::traceItem(out, "tmp.model_name", "PXU-B30");
  // The captured text is dropped, because the items were written to out. The capture served only
  // to make standard output something other than a terminal.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.str(),
            "[ tmp.card_state : 7 ] [ tmp.delta : -3 ] [ tmp.card_sn : 18446744073709551615 ] "
            "[ tmp.model_name : PXU-B30 ] ");
}

// Every shape lays out the values it shows and none of the others; a version prints
// as the caller holds it, signed or not.
TEST(TraceStartLines, EachShapeShowsItsValuesInItsLayout) {
  using qvdev::StartShape;
  struct ShapeCase {
    StartShape shape;
    const char *expected;
  };
  const ShapeCase cases[] = {
      {StartShape::Versioned, "op starting\n     version=-1\n    device ID=3"},
      {StartShape::DeviceOnly, "op starting\n    device ID=3"},
      {StartShape::VersionOnly, "op starting\n     version=-1"},
      {StartShape::None, "op starting"},
      {StartShape::DeviceIndented, "op starting\n     device ID=3"},
      {StartShape::DeviceAfterBlank, "op starting\n\n    device ID=3"},
      {StartShape::DeviceInline, "op starting  device ID=3"},
      {StartShape::PortInline, "op starting, dev 3 port 4294967295"},
      {StartShape::BlankAfter, "op starting\n"},
  };
  for (const ShapeCase &c : cases) {
    std::ostringstream out;
    // Each shape gets all three values, so one that its layout should leave out would show up in
    // the text.
    qvdev::trace_detail::writeStart(out, "op", c.shape, {.version = -1, .device = 3, .port = 0xFFFFFFFF});
    EXPECT_EQ(out.str(), c.expected) << static_cast<int>(c.shape);
  }
  std::ostringstream unsigned_version;
  // The same 32 bits as the -1 above. The different text shows that the signedness of the caller's
  // type is kept.
  qvdev::trace_detail::writeStart(unsigned_version, "op", StartShape::VersionOnly, {.version = uint32_t{0xFFFFFFFF}});
  EXPECT_EQ(unsigned_version.str(), "op starting\n     version=4294967295");
}

// ---- Fresh processes: the environment is read once, at a module's first check ----

void printEnabledLevels() {
  // The fixed label lets the parent find this line among the other output of the child.
  std::string line = "enabled-levels:";
  for (int level = 0; level <= qvdev::kTraceMaxLevel; ++level) {
    if (qvdev::vlogEnabled(level)) line += " " + std::to_string(level);
  }
  std::printf("%s\n", line.c_str());
}

// The DISABLED_ prefix keeps this out of a normal run. The tests below start it by name in a new
// process with an environment of their choice.
TEST(TraceChild, DISABLED_PrintEnabledLevels) { printEnabledLevels(); }

std::string enabledLevelsLine(const std::string &output) {
  size_t at = output.find("enabled-levels:");
  if (at == std::string::npos) return "(missing)";
  // Cuts the line before its newline. If there is none, the length is merely too large and substr
  // stops at the end of the text.
  return output.substr(at, output.find('\n', at) - at);
}

TEST(TraceEnvironment, VariableDecidesTheLevelsOfAFreshProcess) {
  struct EnvCase {
    // No value means the variable is not set at all, which is a different case from being set to
    // an empty text.
    std::optional<std::string> value;
    std::string line;
  };
  std::string all = "enabled-levels:";
  for (int level = 0; level <= 100; ++level) all += " " + std::to_string(level);
  const EnvCase cases[] = {
      {std::nullopt, "enabled-levels:"},
      {"", "enabled-levels:"},
      {"10", "enabled-levels: 10"},
      {"9-11", "enabled-levels: 9 10 11"},
      {",,10,,", "enabled-levels: 10"},
      {"101-300", "enabled-levels:"},
      {"0-100", all},
  };
  for (const EnvCase &c : cases) {
    // The levels are parsed once per process, so each value needs a child of its own.
    core_test::ChildRun run = core_test::runChildTest("TraceChild.DISABLED_PrintEnabledLevels", c.value);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(enabledLevelsLine(run.output), c.line) << "QVDEV_VLOG_LEVEL=" << c.value.value_or("(unset)");
  }
}

TEST(TraceChild, DISABLED_EachModuleReadsTheVariableOnce) {
  // Started with QVDEV_VLOG_LEVEL=10.
  ASSERT_TRUE(qvdev::vlogEnabled(10));
  // The last argument makes setenv replace the value the process was started with.
  setenv("QVDEV_VLOG_LEVEL", "11", 1);
  EXPECT_TRUE(qvdev::vlogEnabled(10));  // common has parsed and does not look again
  EXPECT_FALSE(qvdev::vlogEnabled(11));

  // A module that has not looked yet reads the variable as it is now, at its first check.
  EXPECT_TRUE(qvdev::trace_detail::enabledIn(TraceModule::qvdev, 11));
  EXPECT_FALSE(qvdev::trace_detail::enabledIn(TraceModule::qvdev, 10));

  // First checks racing in many threads make one parse that all of them see.
  setenv("QVDEV_VLOG_LEVEL", "12", 1);
  // The threads spin on this until all of them exist, so that their first checks overlap instead
  // of running one after another.
  std::atomic<bool> go{false};
  std::atomic<int> saw_on{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) {
      }
      if (qvdev::trace_detail::enabledIn(TraceModule::qvdevSet, 12)) saw_on.fetch_add(1);
    });
  }
  go.store(true);
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(saw_on.load(), 8);
  // Changed only after the joins, because setenv must not run while other threads may read the
  // environment. Level 12 stays on, since this module has already parsed.
  setenv("QVDEV_VLOG_LEVEL", "", 1);
  EXPECT_TRUE(qvdev::trace_detail::enabledIn(TraceModule::qvdevSet, 12));
}

TEST(TraceEnvironment, EachModuleReadsTheVariableOnce) {
  core_test::ChildRun run = core_test::runChildTest("TraceChild.DISABLED_EachModuleReadsTheVariableOnce", "10");
  // A failed expectation in the child makes its exit code nonzero, which is how it reaches this
  // test.
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

int g_built = 0;
// Counts how often a streamed operand is evaluated. The first line that is really built therefore
// shows built=1.
int built() { return ++g_built; }

TEST(TraceChild, DISABLED_WriteLineAndDump) {
  // Started with QVDEV_VLOG_LEVEL=10.
  QVLOG(11, "traceTest") << "never " << built();
  // Still 0, because the operands of a line that is switched off are not evaluated.
  EXPECT_EQ(g_built, 0) << "a line of a level that is off must not be built";
  QVLOG(10, "traceTest") << "get card sn starting\n     version=" << 6 << " built=" << built();
  EXPECT_EQ(g_built, 1);
  if (qvdev::vlogEnabled(10)) {
    // The line number is given as 7 and not taken from the source, so the parent can search for a
    // fixed text.
    qvdev::LogMessage record(0, __FILE__, "traceTest", 7);
    qvdev::traceItem(record.prefix(), "tmp.mcu_major_ver", static_cast<uint16_t>(5));
  }
  // Dangling-else safety of the macro form.
  bool reached_else = false;
  // The missing braces are the point of this check. g_built is 1, so the else must run. If the
  // macro ended in an open if, the else would attach to that one and the flag would stay false.
  if (g_built < 0)
    QVLOG(10, "traceTest") << "unreachable";
  else
    reached_else = true;
  EXPECT_TRUE(reached_else);
}

TEST(TraceEnvironment, LineIsPlainOnAPipeAndColouredOnATerminal) {
  core_test::ChildRun plain = core_test::runChildTest("TraceChild.DISABLED_WriteLineAndDump", "10");
  EXPECT_EQ(plain.exit_code, 0) << plain.output;
  EXPECT_NE(plain.output.find("core_trace_test.cpp:"), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find("] get card sn starting\n     version=6 built=1\n"), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find("core_trace_test.cpp:7] [ tmp.mcu_major_ver : 5 ] \n"), std::string::npos)
      << plain.output;
  EXPECT_EQ(plain.output.find("never"), std::string::npos);
  // An escape character starts each colour code, so finding none means the piped output has no
  // colours.
  EXPECT_EQ(plain.output.find('\033'), std::string::npos) << "escape codes written to a pipe";

  // The same child again, now with a terminal as its output. Only the colours should differ.
  core_test::ChildRun tty =
      core_test::runChildTest("TraceChild.DISABLED_WriteLineAndDump", "10", core_test::Output::Terminal);
  EXPECT_EQ(tty.exit_code, 0) << tty.output;
  // The codes switch on bold and green before the prefix. The reset follows right after its
  // closing bracket, so the message itself keeps the normal colour.
  EXPECT_NE(tty.output.find("\033[1m\033[32m[INFO "), std::string::npos) << tty.output;
  // The value alone is coloured inside the item. The expected text stops before the newline,
  // because a terminal may turn it into a carriage return and a newline.
  EXPECT_NE(tty.output.find("core_trace_test.cpp:7]\033[0m [ tmp.mcu_major_ver : \033[1m\033[90m5\033[0m ] "),
            std::string::npos)
      << tty.output;
}

}  // namespace
