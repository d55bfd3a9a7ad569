// Process starts and name look-ups while a host is active. Every start through
// system, popen, the exec family or posix_spawn is recorded in a file below the
// host's root (so that a start in a forked child shows too) and then made; name
// look-ups answer from the host's tables only, so no test reaches a resolver.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <spawn.h>
#include <stdarg.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_state.h"

namespace qvsim {

namespace {

constexpr char kStartsFile[] = "/.process-starts";

std::string starts_path(const State& state) { return state.root + kStartsFile; }

// One line per start, appended in one write.
void record_start(const char* how, const char* what) {
  if (!g_host_active.load()) return;
  std::shared_ptr<State> state = active_state();
  if (!state || !state->logging.load(std::memory_order_relaxed)) return;
  std::string line = std::string(how) + ": " + (what ? what : "");
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  line += '\n';
  int fd = QVSIM_REAL(open)(starts_path(*state).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t written = QVSIM_REAL(write)(fd, line.data(), line.size());
  QVSIM_REAL(close)(fd);
}

}  // namespace

void record_process_start(const char* how, const char* what) { record_start(how, what); }

bool host_name_of(std::uint32_t address, std::string* name) {
  std::lock_guard lock(model_mutex());
  std::shared_ptr<State>& state = active_state_locked();
  if (!state) return false;
  auto found = state->host_names.find(address);
  if (found == state->host_names.end()) return false;
  *name = found->second;
  return true;
}

bool network_name_of(std::uint32_t network, std::string* name) {
  std::lock_guard lock(model_mutex());
  std::shared_ptr<State>& state = active_state_locked();
  if (!state) return false;
  auto found = state->network_names.find(network);
  if (found == state->network_names.end()) return false;
  *name = found->second;
  return true;
}

std::vector<std::string> Host::process_starts() const {
  std::vector<std::string> starts;
  FILE* file = QVSIM_REAL(fopen)(starts_path(*state_).c_str(), "re");
  if (!file) return starts;
  char line[4096];
  while (std::fgets(line, sizeof line, file)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    starts.push_back(text);
  }
  QVSIM_REAL(fclose)(file);
  return starts;
}

Host& Host::host_name(const std::string& dotted, const std::string& name) {
  in_addr address{};
  if (inet_pton(AF_INET, dotted.c_str(), &address) != 1)
    throw std::invalid_argument("qvsim: not an address: " + dotted);
  std::lock_guard lock(model_mutex());
  state_->host_names[address.s_addr] = name;
  return *this;
}

Host& Host::network_name(const std::string& dotted, const std::string& name) {
  in_addr address{};
  if (inet_pton(AF_INET, dotted.c_str(), &address) != 1)
    throw std::invalid_argument("qvsim: not an address: " + dotted);
  std::lock_guard lock(model_mutex());
  state_->network_names[ntohl(address.s_addr)] = name;
  return *this;
}

}  // namespace qvsim
