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
  if (!state) return;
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

// The argument list of an execl-style call, its terminating null included.
std::vector<char*> collect_args(const char* first, va_list ap, char*** envp) {
  std::vector<char*> args{const_cast<char*>(first)};
  while (args.back() != nullptr) args.push_back(va_arg(ap, char*));
  if (envp) *envp = va_arg(ap, char**);
  return args;
}

}  // namespace

void record_process_start(const char* how, const char* what) { record_start(how, what); }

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
  if (inet_pton(AF_INET, dotted.c_str(), &address) != 1) throw std::invalid_argument("qvsim: not an address: " + dotted);
  std::lock_guard lock(model_mutex());
  state_->host_names[address.s_addr] = name;
  return *this;
}

Host& Host::network_name(const std::string& dotted, const std::string& name) {
  in_addr address{};
  if (inet_pton(AF_INET, dotted.c_str(), &address) != 1) throw std::invalid_argument("qvsim: not an address: " + dotted);
  std::lock_guard lock(model_mutex());
  state_->network_names[ntohl(address.s_addr)] = name;
  return *this;
}

namespace {
// The program an argument list names. A caller may pass a null list whatever the
// declaration promises, so the test stays outside the interposer itself.
const char* program_of(char* const* argv) { return argv != nullptr && argv[0] != nullptr ? argv[0] : ""; }
}  // namespace

}  // namespace qvsim

extern "C" {

// ---- process starts ------------------------------------------------------------------

int system(const char* command) {
  qvsim::record_start("system", command);
  return QVSIM_REAL(system)(command);
}

int execve(const char* path, char* const argv[], char* const envp[]) {
  qvsim::record_start("exec", path);
  return QVSIM_REAL(execve)(path, argv, envp);
}

int execv(const char* path, char* const argv[]) {
  qvsim::record_start("exec", path);
  return QVSIM_REAL(execv)(path, argv);
}

int execvp(const char* file, char* const argv[]) {
  qvsim::record_start("exec", file);
  return QVSIM_REAL(execvp)(file, argv);
}

int execvpe(const char* file, char* const argv[], char* const envp[]) {
  qvsim::record_start("exec", file);
  return QVSIM_REAL(execvpe)(file, argv, envp);
}

int fexecve(int fd, char* const argv[], char* const envp[]) {
  qvsim::record_start("exec", qvsim::program_of(argv));
  return QVSIM_REAL(fexecve)(fd, argv, envp);
}

int execl(const char* path, const char* arg, ...) {
  va_list ap;
  va_start(ap, arg);
  std::vector<char*> args = qvsim::collect_args(arg, ap, nullptr);
  va_end(ap);
  qvsim::record_start("exec", path);
  return QVSIM_REAL(execv)(path, args.data());
}

int execlp(const char* file, const char* arg, ...) {
  va_list ap;
  va_start(ap, arg);
  std::vector<char*> args = qvsim::collect_args(arg, ap, nullptr);
  va_end(ap);
  qvsim::record_start("exec", file);
  return QVSIM_REAL(execvp)(file, args.data());
}

int execle(const char* path, const char* arg, ...) {
  va_list ap;
  va_start(ap, arg);
  char** envp = nullptr;
  std::vector<char*> args = qvsim::collect_args(arg, ap, &envp);
  va_end(ap);
  qvsim::record_start("exec", path);
  return QVSIM_REAL(execve)(path, args.data(), envp);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  qvsim::record_start("spawn", path);
  return QVSIM_REAL(posix_spawn)(pid, path, actions, attributes, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  qvsim::record_start("spawn", file);
  return QVSIM_REAL(posix_spawnp)(pid, file, actions, attributes, argv, envp);
}

// ---- name look-ups -------------------------------------------------------------------

int getnameinfo(const struct sockaddr* address, socklen_t length, char* host, socklen_t host_size, char* service,
                socklen_t service_size, int flags) {
  if (!qvsim::g_host_active.load()) {
    return QVSIM_REAL(getnameinfo)(address, length, host, host_size, service, service_size, flags);
  }
  if (!address || address->sa_family != AF_INET || length < sizeof(sockaddr_in)) return EAI_FAMILY;
  sockaddr_in in;
  std::memcpy(&in, address, sizeof in);
  if (host && host_size > 0) {
    std::string name;
    if ((flags & NI_NUMERICHOST) || !qvsim::host_name_of(in.sin_addr.s_addr, &name)) {
      if (flags & NI_NAMEREQD) return EAI_NONAME;
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
      name = text;
    }
    if (name.size() >= host_size) return EAI_OVERFLOW;
    std::memcpy(host, name.c_str(), name.size() + 1);
  }
  if (service && service_size > 0) {
    const std::string port = std::to_string(ntohs(in.sin_port));
    if (port.size() >= service_size) return EAI_OVERFLOW;
    std::memcpy(service, port.c_str(), port.size() + 1);
  }
  return 0;
}

int getnetbyaddr_r(uint32_t network, int type, struct netent* entry, char* room, size_t room_size,
                   struct netent** result, int* lookup_error) {
  if (!qvsim::g_host_active.load()) {
    return QVSIM_REAL(getnetbyaddr_r)(network, type, entry, room, room_size, result, lookup_error);
  }
  *result = nullptr;
  std::string name;
  if (type != AF_INET || !qvsim::network_name_of(network, &name)) {
    if (lookup_error) *lookup_error = HOST_NOT_FOUND;
    return ENOENT;
  }
  // The aliases (none) and the name live in the caller's room.
  const size_t needed = sizeof(char*) + name.size() + 1;
  if (room_size < needed) return ERANGE;
  char** aliases = reinterpret_cast<char**>(room);
  aliases[0] = nullptr;
  char* name_room = room + sizeof(char*);
  std::memcpy(name_room, name.c_str(), name.size() + 1);
  entry->n_name = name_room;
  entry->n_aliases = aliases;
  entry->n_addrtype = type;
  entry->n_net = network;
  *result = entry;
  return 0;
}

int gethostbyaddr_r(const void* address, socklen_t length, int type, struct hostent* entry, char* room,
                    size_t room_size, struct hostent** result, int* lookup_error) {
  if (!qvsim::g_host_active.load()) {
    return QVSIM_REAL(gethostbyaddr_r)(address, length, type, entry, room, room_size, result, lookup_error);
  }
  *result = nullptr;
  std::uint32_t value = 0;
  std::string name;
  if (type == AF_INET && length == sizeof value) std::memcpy(&value, address, sizeof value);
  if (type != AF_INET || length != sizeof value || !qvsim::host_name_of(value, &name)) {
    if (lookup_error) *lookup_error = HOST_NOT_FOUND;
    return ENOENT;
  }
  // Two null-ended pointer lists (aliases, addresses), the address and the name.
  const size_t needed = 4 * sizeof(char*) + sizeof value + name.size() + 1;
  if (room_size < needed) return ERANGE;
  char** lists = reinterpret_cast<char**>(room);
  char* address_room = room + 4 * sizeof(char*);
  char* name_room = address_room + sizeof value;
  std::memcpy(address_room, &value, sizeof value);
  std::memcpy(name_room, name.c_str(), name.size() + 1);
  lists[0] = nullptr;       // aliases
  lists[1] = address_room;  // addresses
  lists[2] = nullptr;
  entry->h_name = name_room;
  entry->h_aliases = lists;
  entry->h_addrtype = AF_INET;
  entry->h_length = sizeof value;
  entry->h_addr_list = lists + 1;
  *result = entry;
  return 0;
}

}  // extern "C"
