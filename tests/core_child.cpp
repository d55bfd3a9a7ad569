// Fresh-process runs of single tests through /proc/self/exe.
#include "core_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// Starts the running binary again for a single test and returns what it printed together with its
// exit code. The child writes both output streams into a pipe or a pseudo-terminal; the parent
// reads until the end and only then collects the status. If the channel or the spawn fails, the
// result keeps its exit code of -1 and empty output. Two small helpers count lines in such output.
extern char **environ;

namespace core_test {

ChildRun runChildTest(const std::string &test_name, const std::optional<std::string> &vlog_level, Output output) {
  ChildRun run;
  int reader = -1;
  int writer = -1;
  if (output == Output::Terminal) {
    if (openpty(&reader, &writer, nullptr, nullptr, nullptr) != 0) return run;
  } else {
    int fds[2];
    if (pipe(fds) != 0) return run;
    reader = fds[0];
    writer = fds[1];
  }

  std::vector<std::string> env_text;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    // The 17 is the length of "QVDEV_VLOG_LEVEL=" with its equals sign; an inherited setting must
    // not reach the child.
    if (std::strncmp(*entry, "QVDEV_VLOG_LEVEL=", 17) != 0) env_text.emplace_back(*entry);
  }
  if (vlog_level) env_text.push_back("QVDEV_VLOG_LEVEL=" + *vlog_level);
  std::vector<char *> envp;
  // These pointers lead into env_text, which must not change from here until the spawn.
  for (std::string &entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string filter = "--gtest_filter=" + test_name;
  std::string exe = "/proc/self/exe";
  std::vector<char *> argv = {exe.data(), filter.data(), const_cast<char *>("--gtest_also_run_disabled_tests"),
                              const_cast<char *>("--gtest_color=no"), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writer, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writer, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, reader);
  pid_t pid;
  int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held its own writer open, the read loop would never see the end.
  close(writer);
  if (spawned != 0) {
    close(reader);
    return run;
  }

  char chunk[4096];
  // Reading comes before waitpid, because a child that fills the pipe blocks until someone drains
  // it.
  for (;;) {
    ssize_t got = read(reader, chunk, sizeof(chunk));
    if (got > 0) {
      run.output.append(chunk, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of pipe, or EIO once the terminal's last writer is gone
    }
  }
  close(reader);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

size_t count(const std::string &haystack, const std::string &needle) {
  size_t found = 0;
  // Moves on by one character, so "aa" is found twice in "aaa".
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++found;
  return found;
}

void expectLines(const std::string &output, const TraceLine *lines, size_t line_count) {
  for (size_t i = 0; i < line_count; ++i) EXPECT_EQ(count(output, lines[i].line), lines[i].times) << lines[i].line;
}

}  // namespace core_test
