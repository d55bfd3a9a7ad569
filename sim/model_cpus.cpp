// The simulated host's processors: the configured count and the thread bindings,
// served through the interposed get_nprocs_conf and pthread affinity calls.
#include "model_cpus.h"

#include <sched.h>
#include <sys/sysinfo.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "card_model.h"
#include "host_state.h"

namespace qvsim {

struct CpuState {
  mutable std::mutex mutex;
  int configured = 1;
  std::map<pthread_t, std::vector<int>> bound;
  int fail_error = 0;
  Occurrence fail_when;
  std::uint32_t fail_seen = 0, fail_hits = 0;
  std::size_t binds = 0;
  std::size_t last_set_size = 0;
};

namespace {

using Lock = std::lock_guard<std::mutex>;

// The layer of the host that serves the calls now; one host is active at a time.
std::mutex g_active_mutex;
std::shared_ptr<CpuState> g_active;

std::shared_ptr<CpuState> active() {
  Lock lock(g_active_mutex);
  return g_active;
}

std::vector<int> every_cpu(int count) {
  std::vector<int> cpus;
  for (int c = 0; c < count; ++c) cpus.push_back(c);
  return cpus;
}

bool fault_hits(CpuState& s) {
  if (s.fail_error == 0) return false;
  const std::uint32_t seen = s.fail_seen++;
  if (seen < s.fail_when.skip) return false;
  if (s.fail_when.count != 0 && s.fail_hits >= s.fail_when.count) return false;
  ++s.fail_hits;
  return true;
}

}  // namespace

CpuModel::CpuModel(Host&) : state_(std::make_shared<CpuState>()) {
  const int real = QVSIM_REAL(get_nprocs_conf)();
  state_->configured = real > 0 ? real : 1;
  Lock lock(g_active_mutex);
  g_active = state_;
}

CpuModel::~CpuModel() {
  Lock lock(g_active_mutex);
  if (g_active == state_) g_active.reset();
}

CpuModel& CpuModel::configured(int count) {
  Lock lock(state_->mutex);
  state_->configured = count;
  return *this;
}

int CpuModel::configured() const {
  Lock lock(state_->mutex);
  return state_->configured;
}

std::vector<int> CpuModel::bound(pthread_t thread) const {
  Lock lock(state_->mutex);
  auto found = state_->bound.find(thread);
  return found != state_->bound.end() ? found->second : every_cpu(state_->configured);
}

CpuModel& CpuModel::fail_bind(int error, Occurrence when) {
  Lock lock(state_->mutex);
  state_->fail_error = error;
  state_->fail_when = when;
  state_->fail_seen = state_->fail_hits = 0;
  return *this;
}

std::size_t CpuModel::binds() const {
  Lock lock(state_->mutex);
  return state_->binds;
}

std::size_t CpuModel::last_set_size() const {
  Lock lock(state_->mutex);
  return state_->last_set_size;
}

std::string local_cpus_text(int count, std::initializer_list<std::pair<int, int>> ranges) {
  const int words = count > 0 ? (count + 31) / 32 : 1;
  std::vector<std::uint32_t> mask(static_cast<std::size_t>(words), 0);
  for (const auto& [first, last] : ranges) {
    for (int c = first; c <= last && c < words * 32; ++c) {
      if (c >= 0) mask[static_cast<std::size_t>(words - 1 - c / 32)] |= 1u << (c % 32);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    char word[16];
    std::snprintf(word, sizeof word, "%s%08x", i == 0 ? "" : ",", mask[i]);
    text += word;
  }
  return text + "\n";
}

const CardDefaultsRegistration kCpuDefaults([](Host& host, std::size_t) { host.layer<CpuModel>(); });

// The demo host keeps the machine's count; its functions' "local_cpus" follow it.
const DemoRegistration kDemoCpus([](Host& host) { host.layer<CpuModel>(); }, DemoStage::cards);

bool cpus_configured(int* count) {
  ServingCall serving;  // a fork waits until the CPU model's locks are free
  std::shared_ptr<CpuState> state = active();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  *count = state->configured;
  return true;
}

bool cpus_bind(pthread_t thread, size_t size, const cpu_set_t* set, int* result) {
  ServingCall serving;  // a fork waits until the CPU model's locks are free
  std::shared_ptr<CpuState> state = active();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  ++state->binds;
  state->last_set_size = size;
  if (fault_hits(*state)) {
    *result = state->fail_error;
    return true;
  }
  std::vector<int> cpus;
  const std::size_t bits = size * 8;
  for (int c = 0; c < state->configured && std::size_t(c) < bits; ++c) {
    if (CPU_ISSET_S(std::size_t(c), size, set)) cpus.push_back(c);
  }
  if (cpus.empty()) {
    *result = EINVAL;
    return true;
  }
  state->bound[thread] = std::move(cpus);
  *result = 0;
  return true;
}

bool cpus_binding(pthread_t thread, size_t size, cpu_set_t* set, int* result) {
  ServingCall serving;  // a fork waits until the CPU model's locks are free
  std::shared_ptr<CpuState> state = active();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  // The kernel refuses a set smaller than its own mask.
  if (size * 8 < std::size_t(state->configured)) {
    *result = EINVAL;
    return true;
  }
  CPU_ZERO_S(size, set);
  auto found = state->bound.find(thread);
  const std::vector<int> cpus = found != state->bound.end() ? found->second : every_cpu(state->configured);
  for (int c : cpus) CPU_SET_S(std::size_t(c), size, set);
  *result = 0;
  return true;
}

}  // namespace qvsim
