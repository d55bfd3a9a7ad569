// The demo host that a program gets when it runs with libqvsim.so preloaded and
// QVSIM_DEMO=1: the driver's control node, the monitor node, and what the registered
// populators add, with the scenario that sim/run-with-sim.sh chose. Each process
// builds its own when it first reaches one of the host's paths, so that a wrapper or a
// shell in front of the program builds none and the program still gets one. Its values
// move with the wall clock of the launcher's run: before a call is served, once a tick
// has passed, the live functions of the layers set them for the time it is.
//
// The files below its root serve every process that uses the host: the one that built
// it and the children it forks without an exec, which go on with a copy of its model.
// Under the launcher the root lies in the run's directory (QVSIM_DEMO_RUN_DIR), which
// the launcher's reaper made and removes once the last process of the run has ended,
// however it ended; the directory is taken only when the reaper that marked it is an
// ancestor of this process, so that it outlives this process. A builder that never
// forked is then its files' one user and removes them at its exit; the others leave
// them to the reaper. Without such a run, each process that uses the files holds a
// read lock on byte 0 of kUsersFile in the root (a lock of its own open file
// description: a forked child takes one of its own, an exec drops it); one that leaves
// at its exit waits its turn on byte 1 and removes the files when it can then lock
// byte 0 for writing: no other process uses them.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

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

constexpr char kUsersFile[] = "/.users";
constexpr char kRunDir[] = "QVSIM_DEMO_RUN_DIR";
// The reaper's marker in the run's directory: its process id.
constexpr char kRunMarker[] = "/.reaper";
// How often (a millisecond apart) a leaving process tries for its turn: one stopped
// in its turn must not hold up every exit.
constexpr int kTurnTries = 2000;

// This process's use of the demo host's files.
struct Users {
  std::atomic<int> fd{-1};   // the lock, -1 while this process uses none
  int for_child = -1;        // the lock a fork's prepare handler took for the child
  char root[PATH_MAX] = {};  // set before fd, and never changed after
  dev_t dev = 0;             // the file that fd locks, in case the program closed fd
  ino_t ino = 0;
};
constinit Users g_users;

// The run's directory once the build has found it this process's; empty otherwise.
// Written by the building thread before the host is made, and never changed after.
constinit char g_run_dir[PATH_MAX] = {};
// Whether this process has forked since it built its demo host (a forked child too).
constinit std::atomic<bool> g_forked{false};

bool lockByte(int fd, short type, off_t byte, off_t length = 1) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = length;
  return QVSIM_REAL(fcntl)(fd, F_OFD_SETLK, &lock) == 0;
}

int openUsers(const char* root, bool create) {
  const std::string path = std::string(root) + kUsersFile;
  return QVSIM_REAL(open)(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
}

// A descriptor of the file that holds a lock of a new user; -1 when none can be had.
int newUser(const char* root, bool create) {
  const int fd = openUsers(root, create);
  if (fd >= 0 && !lockByte(fd, F_RDLCK, 0)) {
    QVSIM_REAL(close)(fd);
    return -1;
  }
  return fd;
}

// Leaves the files through `fd` (a user's lock or a plain descriptor of the file),
// removing them when no other process uses them, and closes it.
void leave(int fd, const char* root) {
  bool turn = false;
  for (int tries = 0; tries < kTurnTries && !(turn = lockByte(fd, F_WRLCK, 1)); ++tries) {
    if (errno != EAGAIN && errno != EACCES) break;
    const timespec pause{0, 1'000'000};
    QVSIM_REAL(nanosleep)(&pause, nullptr);
  }
  if (turn && lockByte(fd, F_WRLCK, 0)) real_remove_tree(root);
  // Unlocked before the close: a child forked meanwhile may hold a copy of fd.
  lockByte(fd, F_UNLCK, 0, 2);
  QVSIM_REAL(close)(fd);
}

// Made a user by the build: this process holds the files from now on.
bool joinUsers(const std::string& root) {
  if (root.size() >= sizeof g_users.root) return false;
  const int fd = newUser(root.c_str(), true);
  struct stat st;
  if (fd < 0 || QVSIM_REAL(fstat)(fd, &st) != 0) {
    if (fd >= 0) QVSIM_REAL(close)(fd);
    return false;
  }
  std::memcpy(g_users.root, root.c_str(), root.size() + 1);
  g_users.dev = st.st_dev;
  g_users.ino = st.st_ino;
  g_users.fd.store(fd, std::memory_order_release);
  return true;
}

// The parent of process `pid`; 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
  char path[32], text[512];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  const int fd = QVSIM_REAL(open)(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t got = QVSIM_REAL(read)(fd, text, sizeof text - 1);
  QVSIM_REAL(close)(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  // "pid (name) state ppid ...", where the name may hold any character but ')' ends it.
  const char* rest = std::strrchr(text, ')');
  long parent = 0;
  if (rest == nullptr || std::sscanf(rest + 1, " %*c %ld", &parent) != 1) return 0;
  return static_cast<pid_t>(parent);
}

// Whether QVSIM_DEMO_RUN_DIR names the directory of a run of this process: one of this
// user's that no other may write, whose marker names a reaper among the ancestors of
// this process. Its path then goes to g_run_dir.
bool findRun() {
  g_run_dir[0] = '\0';
  const char* dir = std::getenv(kRunDir);
  // Room for a host's root below it.
  if (dir == nullptr || dir[0] != '/' || std::strlen(dir) + 64 > sizeof g_run_dir) return false;
  const uid_t user = QVSIM_REAL(geteuid)();
  struct stat st;
  if (QVSIM_REAL(lstat)(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user || (st.st_mode & 077) != 0)
    return false;
  const int fd = QVSIM_REAL(open)((std::string(dir) + kRunMarker).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char text[32] = {};
  const bool marked = QVSIM_REAL(fstat)(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == user &&
                      QVSIM_REAL(read)(fd, text, sizeof text - 1) > 0;
  QVSIM_REAL(close)(fd);
  char* end = nullptr;
  const long reaper = std::strtol(text, &end, 10);
  if (!marked || end == text || (*end != '\n' && *end != '\0') || reaper <= 1) return false;
  // A process tree is no deeper than the number of processes a user may have.
  pid_t at = getppid();
  for (int depth = 0; at > 1 && at != reaper && depth < 1 << 16; ++depth) at = parentOf(at);
  if (at != reaper) return false;
  std::memcpy(g_run_dir, dir, std::strlen(dir) + 1);
  return true;
}

// At this process's exit.
void leaveUsers(const Demo& d) {
  if (g_run_dir[0] != '\0') {
    // No other process can use the files of a builder that never forked.
    if (d.host != nullptr && !g_forked.load(std::memory_order_acquire)) real_remove_tree(d.host->root());
    return;
  }
  int fd = g_users.fd.exchange(-1, std::memory_order_acq_rel);
  if (fd < 0) return;
  struct stat st;
  // A program that closed every descriptor took the lock with it: the file is
  // opened anew to leave through.
  if (QVSIM_REAL(fstat)(fd, &st) != 0 || st.st_dev != g_users.dev || st.st_ino != g_users.ino)
    fd = openUsers(g_users.root, false);
  if (fd >= 0) leave(fd, g_users.root);
}

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A whole number in digits alone (no sign, no blank), as the launcher reads it too.
long numberOf(const char* name, long fallback, long low, long high) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (text[std::strspn(text, "0123456789")] != '\0' || errno != 0 || value < low || value > high) {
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
  g_forked.store(false, std::memory_order_release);
  const bool in_run = findRun();
  try {
    d.host = new Host();
    // A monitoring program may run for days: the demo host keeps no record of its calls.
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
  // Without a lock to count users by (a file system without them), the builder's Host
  // removes the files at its exit, as a test's does.
  if (in_run || joinUsers(d.host->root())) {
    std::lock_guard lock(model_mutex());
    if (const std::shared_ptr<State>& state = active_state_locked()) state->files_of_users = true;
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

__attribute__((destructor)) void destroy_demo() {
  Demo& d = demo();
  g_next_tick.store(0);
  std::lock_guard lock(d.mutex);
  leaveUsers(d);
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

const char* demo_run_dir() { return t_building && g_run_dir[0] != '\0' ? g_run_dir : nullptr; }

// Called with the model's mutex held, once no thread serves a call: a build or an exit
// in progress is not.
void demo_prepare_fork() {
  g_forked.store(true, std::memory_order_release);
  if (g_users.fd.load(std::memory_order_acquire) >= 0) g_users.for_child = newUser(g_users.root, false);
}

void demo_after_fork(bool in_child) {
  const int taken = std::exchange(g_users.for_child, -1);
  if (!in_child) {
    if (taken >= 0) QVSIM_REAL(close)(taken);
    return;
  }
  // The copy of the parent's descriptor goes: its lock is the parent's. Without a lock
  // of its own the child uses the files as the parent's guest.
  const int parents = g_users.fd.exchange(taken, std::memory_order_acq_rel);
  if (parents >= 0) QVSIM_REAL(close)(parents);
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
