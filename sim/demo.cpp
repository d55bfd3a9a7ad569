// The demo host that a program gets when it runs with libqvsim.so preloaded and
// QVSIM_DEMO=1: the driver's control node, the monitor node, and what the registered
// populators add, with the scenario that sim/run-with-sim.sh chose. Each process
// builds its own when it first reaches one of the host's paths, so that a wrapper or a
// shell in front of the program builds none and the program still gets one. Its values
// move with the wall clock of the launcher's run: before a call is served, once a tick
// has passed, the live functions of the layers set them for the time it is.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "host_state.h"

namespace qvsim {

namespace {

struct Demo {
  // Registration, build and the live functions; taken only inside a ServingCall (or
  // at load and exit), so that a fork never inherits it held.
  std::mutex mutex;
  std::vector<std::pair<DemoStage, DemoPopulator>> populators;
  std::vector<DemoLive> lives;
  Host* host = nullptr;
  pid_t built_by = 0;  // the process whose files below the host's root these are
};

Demo& demo() {
  static Demo* d = new Demo;
  return *d;
}

// Written once, before the populators run; read by them and by the live functions.
DemoScenario& scenario() {
  static DemoScenario* s = new DemoScenario;
  return *s;
}

std::chrono::steady_clock::time_point& started() {
  static std::chrono::steady_clock::time_point* at = new std::chrono::steady_clock::time_point;
  return *at;
}

// The next time a tick is due (steady clock, nanoseconds); 0 while no demo host lives.
std::atomic<std::int64_t> g_next_tick{0};
std::atomic<bool> g_ticking{false};
// Set at load when QVSIM_DEMO=1 asks for a demo host, cleared once this process has
// tried to build it.
constinit std::atomic<bool> g_demo_due{false};
// The thread that builds the demo host, whose own calls on the host's paths meanwhile
// must neither wait for the build nor start another.
thread_local bool t_building = false;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long numberOf(const char* name, long fallback, long low, long high) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < low || value > high) {
    report((std::string("qvsim: ") + name + " is not a number from " + std::to_string(low) + " to " +
            std::to_string(high) + "; taking the default")
               .c_str());
    return fallback;
  }
  return value;
}

void readScenario() {
  DemoScenario& s = scenario();
  constexpr DemoKind kKinds[] = {DemoKind::pxu_b30, DemoKind::pxu_d30, DemoKind::pxu_h20, DemoKind::pxu_d20};
  const long count = numberOf("QVSIM_DEMO_CARDS", 4, 1, 64);
  // The first four on buses of domain 0 that programs have seen before; more in domain 1.
  constexpr std::uint32_t kBuses[] = {0x3b, 0x5e, 0x86, 0xaf};
  for (long i = 0; i < count; ++i) {
    const bool first = i < 4;
    s.cards.push_back({.handle = static_cast<std::uint16_t>(i),
                       .kind = kKinds[i % 4],
                       .serial = 0x20240001u + static_cast<std::uint64_t>(i),
                       .domain = first ? 0u : 1u,
                       .bus = first ? kBuses[i] : 0x11u + 2u * static_cast<std::uint32_t>(i - 4)});
  }
  s.unhealthy = static_cast<int>(numberOf("QVSIM_DEMO_UNHEALTHY", -1, 0, count - 1));
  s.link_down_after = static_cast<double>(numberOf("QVSIM_DEMO_LINK_DOWN_AFTER", -1, 0, 1'000'000));
}

void populate(Host& host, DemoPopulator populator) {
  try {
    populator(host);
  } catch (const std::exception& e) {
    report("qvsim: a demo populator failed");
    report(e.what());
  }
}

void runLive(Host& host, DemoLive live, const DemoClock& clock) {
  try {
    live(host, clock);
  } catch (const std::exception& e) {
    report("qvsim: a demo live function failed");
    report(e.what());
  }
}

DemoClock clockNow() { return {std::chrono::duration<double>(std::chrono::steady_clock::now() - started()).count()}; }

// The seconds the launcher's run has lasted: QVSIM_DEMO_EPOCH is the wall-clock time
// (seconds since the Unix epoch) at which the launcher started, shared by every
// process of the run, so that a program started late in the run finds the counters
// where the run's first program would, not back at their start. 0 without it.
double runSeconds() {
  const char* text = std::getenv("QVSIM_DEMO_EPOCH");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const double epoch = std::strtod(text, &end);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const double elapsed = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - epoch;
  // A year bounds the offset: beyond it the counters would near the ends of their types.
  constexpr double kLongestRun = 365.0 * 24 * 3600;
  if (*end != '\0' || !std::isfinite(epoch) || elapsed > kLongestRun) {
    report("qvsim: QVSIM_DEMO_EPOCH is not a time of the last year; the demo's clock starts now");
    return 0;
  }
  return elapsed > 0 ? elapsed : 0;  // a wall clock set back since the launcher started
}

// Called with the demo's mutex held, on the first reach of one of the host's paths.
void buildDemo(Demo& d) {
  readScenario();
  // The steady clock from here on: a wall clock set back later moves no counter back.
  const std::chrono::duration<double> run(runSeconds());
  started() = std::chrono::steady_clock::now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(run);
  try {
    d.host = new Host();
    d.built_by = getpid();
    // A monitoring program may run for days: the demo host keeps no request log.
    d.host->log_requests(false);
    d.host->node("/dev/quorvalen_ctl").mode(0660).rdev(makedev(240, 255));
    d.host->monitor();
  } catch (const std::exception& e) {
    report("qvsim: cannot build the demo host");
    report(e.what());
    delete d.host;
    d.host = nullptr;
    return;
  }
  for (DemoStage stage : {DemoStage::cards, DemoStage::layers}) {
    for (const auto& [of, populator] : d.populators) {
      if (of == stage) populate(*d.host, populator);
    }
  }
  const DemoClock clock = clockNow();
  for (DemoLive live : d.lives) runLive(*d.host, live, clock);
  g_next_tick.store(nowNs() + std::chrono::nanoseconds(kDemoTick).count());
}

// At load only the wish is noted (and QVSIM_DEMO stays set, so that every program this
// one starts gets a demo host of its own); reach_demo() builds it.
__attribute__((constructor)) void note_demo() {
  const char* flag = std::getenv("QVSIM_DEMO");
  if (flag && std::strcmp(flag, "1") == 0) g_demo_due.store(true, std::memory_order_release);
}

// Whether an exec of this program will find a file to run, as execvp searches PATH
// when `search` is set; a failing exec keeps the demo host's files.
bool runnable(const char* program, bool search) {
  auto regular_executable = [](const std::string& path) {
    struct stat st;
    return QVSIM_REAL(stat)(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           QVSIM_REAL(access)(path.c_str(), X_OK) == 0;
  };
  if (program == nullptr || *program == '\0') return false;
  if (!search || std::strchr(program, '/') != nullptr) return regular_executable(program);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (regular_executable((dir.empty() ? std::string(".") : std::string(dir)) + "/" + program)) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

__attribute__((destructor)) void destroy_demo() {
  Demo& d = demo();
  g_next_tick.store(0);
  std::lock_guard lock(d.mutex);
  delete d.host;
  d.host = nullptr;
}

}  // namespace

double DemoClock::level(double base, double swing, double period, double phase) const {
  constexpr double kTurn = 6.283185307179586;
  // Two waves of unrelated periods, so that a level never repeats in a short while.
  const double t = seconds / period + phase;
  return base + swing * (0.7 * std::sin(kTurn * t) + 0.3 * std::sin(kTurn * (2.71 * t + 0.5)));
}

std::uint64_t DemoClock::accumulated(std::uint64_t start, double base, double swing, double period,
                                     double phase) const {
  constexpr double kTurn = 6.283185307179586;
  // The integral of level() from the start, each wave's part taken from 0.
  auto waves = [&](double s) {
    const double t = s / period + phase;
    return -0.7 * period / kTurn * std::cos(kTurn * t) -
           0.3 * period / (2.71 * kTurn) * std::cos(kTurn * (2.71 * t + 0.5));
  };
  const double total = base * seconds + swing * (waves(seconds) - waves(0));
  return start + static_cast<std::uint64_t>(total > 0 ? total : 0);
}

std::uint64_t DemoClock::counter(std::uint64_t start, double per_second) const {
  return start + static_cast<std::uint64_t>(per_second * seconds);
}

const DemoScenario& demo_scenario() { return scenario(); }

DemoClock demo_clock() { return clockNow(); }

void register_demo_populator(DemoPopulator populator, DemoStage stage) {
  if (!populator) return;
  Demo& d = demo();
  std::lock_guard lock(d.mutex);
  d.populators.emplace_back(stage, populator);
  if (d.host) populate(*d.host, populator);
}

void register_demo_live(DemoLive live) {
  if (!live) return;
  Demo& d = demo();
  std::lock_guard lock(d.mutex);
  d.lives.push_back(live);
  if (d.host) runLive(*d.host, live, clockNow());
}

Host* demo_host() {
  Demo& d = demo();
  std::lock_guard lock(d.mutex);
  return d.host;
}

bool demo_due() { return g_demo_due.load(std::memory_order_acquire); }

void reach_demo(bool builds) {
  if (t_building) return;
  // A fork waits for a build in progress, so that a child never inherits half a host
  // or the demo's mutex held.
  ServingCall serving;
  Demo& d = demo();
  // Another thread's build in progress is waited for also on a path that builds none:
  // until it ends, the host it builds is not yet the demo host.
  std::lock_guard lock(d.mutex);
  if (!builds || !g_demo_due.load(std::memory_order_acquire)) return;
  // A host that a test built itself keeps the paths.
  if (!g_host_active.load(std::memory_order_acquire)) {
    t_building = true;
    buildDemo(d);
    t_building = false;
  }
  g_demo_due.store(false, std::memory_order_release);
}

void demo_before_exec(const char* program, bool search) {
  if (g_next_tick.load(std::memory_order_acquire) == 0) return;  // no demo host lives
  ServingCall serving;
  Demo& d = demo();
  std::lock_guard lock(d.mutex);
  // A forked child's files are its parent's; those of the process itself would stay
  // behind, as the new program runs no destructor of this one. The model in memory
  // stays, for the threads that run until the exec ends them.
  if (d.host != nullptr && d.built_by == getpid() && runnable(program, search)) real_remove_tree(d.host->root());
}

void demo_tick() {
  const std::int64_t due = g_next_tick.load(std::memory_order_relaxed);
  if (due == 0) return;
  const std::int64_t now = nowNs();
  if (now < due) return;
  // A fork waits until the layers' locks are free; taken first, so that a child never
  // inherits a tick in progress.
  ServingCall serving;
  // One thread moves the values; calls meanwhile are served with them as they stand.
  if (g_ticking.exchange(true, std::memory_order_acquire)) return;
  Demo& d = demo();
  if (g_next_tick.load(std::memory_order_relaxed) != 0 && d.mutex.try_lock()) {
    g_next_tick.store(now + std::chrono::nanoseconds(kDemoTick).count(), std::memory_order_relaxed);
    if (d.host) {
      const DemoClock clock = clockNow();
      for (DemoLive live : d.lives) runLive(*d.host, live, clock);
    }
    d.mutex.unlock();
  }
  g_ticking.store(false, std::memory_order_release);
}

}  // namespace qvsim
