// Runs one test of this binary in a fresh process with its own environment, for
// behaviour that a process fixes once (the verbosity parse) or that needs a terminal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace core_test {

enum class Output { Pipe, Terminal };

struct ChildRun {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string output;  // standard output and error together
};

// Runs the (usually DISABLED_) test `test_name` ("Suite.Name") with QVDEV_VLOG_LEVEL
// set to `vlog_level`, or unset when empty.
ChildRun runChildTest(const std::string &test_name, const std::optional<std::string> &vlog_level,
                      Output output = Output::Pipe);

// How often `needle` stands in `haystack`, overlapping finds included.
size_t count(const std::string &haystack, const std::string &needle);

// A trace line and how often the output of a run holds it.
struct TraceLine {
  const char *line;
  size_t times;
};

// Expects each line in `output` as often as its row says.
void expectLines(const std::string &output, const TraceLine *lines, size_t line_count);
template <size_t N>
void expectLines(const std::string &output, const TraceLine (&lines)[N]) {
  expectLines(output, lines, N);
}

}  // namespace core_test
