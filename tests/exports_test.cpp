// The dynamic symbol table of libqvdev.so holds exactly the functions of exports.txt:
// nothing missing, nothing mangled, no internal symbol leaked, each export carrying
// the library's symbol version.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Runs nm on the built library, sorts the symbols it prints into functions, wrongly versioned
// functions and everything else, and compares the functions with the export list in both
// directions. The tool is started directly, without a shell, and its standard output comes back
// through a pipe. The test then gathers each kind of mismatch into its own string, so one run
// reports them all.
extern char **environ;

namespace {

// Symbols that the toolchain defines in every shared object.
const std::set<std::string> kToolchainNoise = {"_init", "_fini", "_edata", "_end", "__bss_start"};

// Returns what the command writes to standard output; standard error is not captured. posix_spawn
// does no PATH search, so args[0] must be a path to the program.
std::string run(const std::vector<std::string> &args, int *exit_code) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::vector<char *> argv;
  // The pointers borrow the strings in args, which outlive the spawn; the null entry added
  // afterwards ends the array as posix_spawn requires.
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its copy of the write end, or the read loop would never see end of
  // file.
  close(fds[1]);
  std::string output;
  char chunk[4096];
  ssize_t got;
  // Draining the pipe before waiting matters: a child with more output than the pipe holds would
  // block, and waitpid would never return.
  while ((got = read(fds[0], chunk, sizeof(chunk))) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output.append(chunk, static_cast<size_t>(got));
  }
  close(fds[0]);
  *exit_code = -1;
  // The code stays -1 when the spawn failed or the child was ended by a signal.
  if (spawned == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) *exit_code = WEXITSTATUS(status);
  }
  return output;
}

// A list that cannot be opened yields an empty set, which the test rejects before comparing.
std::set<std::string> listedExports() {
  std::set<std::string> names;
  std::ifstream list(QVDEV_EXPORTS_LIST);
  std::string line;
  while (std::getline(list, line)) {
    // Removing all whitespace also drops indentation and carriage returns, so blank lines become
    // empty and an indented # still marks a comment.
    line.erase(std::remove_if(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); }), line.end());
    if (!line.empty() && line[0] != '#') names.insert(line);
  }
  return names;
}

struct DynamicSymbols {
  std::set<std::string> functions;
  std::set<std::string> unversioned;  // functions without the library's default version
  std::set<std::string> others;       // data or any other kind: never meant to be exported
};

DynamicSymbols definedSymbols() {
  int exit_code;
  std::string table = run({QVDEV_NM, "-D", "--defined-only", QVDEV_LIBRARY}, &exit_code);
  EXPECT_EQ(exit_code, 0) << "nm failed on " << QVDEV_LIBRARY;
  DynamicSymbols symbols;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // Lines without all three columns are skipped.
    if (!(fields >> address >> type >> name)) continue;
    // Splits "name@@VER" into "name" and "@@VER". Without an @ the version is empty and the whole
    // name is kept, since substr accepts npos as a length.
    const size_t at = name.find('@');
    const std::string version = at == std::string::npos ? "" : name.substr(at);
    name = name.substr(0, at);
    if (kToolchainNoise.count(name)) continue;
    if (type == "A" && name == QVDEV_SYMBOL_VERSION) continue;  // the version node itself
    // nm prints T for global code, W for weak symbols and i for indirect functions.
    if (type == "T" || type == "W" || type == "i") {
      symbols.functions.insert(name);
      // "@@" marks the default version; a single @ is a non-default one and counts as unversioned
      // here, as does no version.
      if (version != std::string("@@") + QVDEV_SYMBOL_VERSION) symbols.unversioned.insert(name + version);
    } else {
      symbols.others.insert(type + " " + name);
    }
  }
  return symbols;
}

TEST(Exports, SharedLibraryExportsExactlyTheListedFunctions) {
  const std::set<std::string> listed = listedExports();
  ASSERT_FALSE(listed.empty()) << "no names read from " << QVDEV_EXPORTS_LIST;
  const DynamicSymbols found = definedSymbols();

  std::string missing, mangled, unlisted, unversioned, others;
  for (const std::string &name : listed) {
    if (!found.functions.count(name)) missing += "\n  " + name;
  }
  for (const std::string &name : found.functions) {
    if (listed.count(name)) continue;
    (name.rfind("_Z", 0) == 0 ? mangled : unlisted) += "\n  " + name;
  }
  for (const std::string &symbol : found.unversioned) unversioned += "\n  " + symbol;
  for (const std::string &symbol : found.others) others += "\n  " + symbol;
  EXPECT_EQ(missing, "") << "listed in exports.txt but not exported:" << missing;
  EXPECT_EQ(unlisted, "") << "exported but not listed in exports.txt:" << unlisted;
  // C++ names: an export without extern "C", or an internal (a class member, a
  // standard template instantiation) that the link leaves visible.
  EXPECT_EQ(mangled, "") << "mangled names exported:" << mangled;
  EXPECT_EQ(unversioned, "") << "exported without the version " << QVDEV_SYMBOL_VERSION << ":" << unversioned;
  EXPECT_EQ(others, "") << "non-function symbols exported:" << others;
}

}  // namespace
