// Cost of the PCI topology on simulated hosts shaped like real ones: the build with
// names against the floor of reading the same sysfs data through one directory
// descriptor per function (measured in the same run, by the same calls; the same reads
// on the plain files, straight to the kernel, give the simulated host's share), how the
// build grows with the number of functions, the load of a full-size PCI ID database
// against a plain line-by-line parse into nested maps, and the heap allocations of
// read-only queries after the build.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "card_model.h"
#include "model_pci_tree.h"
#include "qvdev.h"
#include "qvsim.h"

#include "bench_support.h"
#include "generated_tree.h"

namespace {

using Clock = std::chrono::steady_clock;
using qvsim::PciFunction;
using namespace generated_tree;

// ---- The fixture: a host of N functions ------------------------------------------------

constexpr const char *kCardAddress = "0000:03:00.0";

// A database of the published file's size and shape: about 2400 vendors, 20000 devices,
// 14000 subsystems and the class list, with comments, in its line format.
std::string fullSizeIds() {
  std::mt19937 random(42);
  qvsim::PciIds ids;
  ids.comment("synthetic database of the published size");
  for (int c = 0; c < 30; ++c) ids.comment("line " + std::to_string(c) + " of the header");
  for (uint32_t vendor = 0x0001; vendor < 0x0001 + 2400 * 7; vendor += 7) {
    ids.vendor(uint16_t(vendor), "Vendor " + std::to_string(vendor) + " Technologies Co., Ltd.");
    const int devices = int(random() % 17);
    for (int d = 0; d < devices; ++d) {
      ids.device(uint16_t(0x1000 + d * 3),
                 "Device family " + std::to_string(d) + " controller [rev " + std::to_string(random() % 9) + "]");
      const int subsystems = int(random() % 2 == 0 ? random() % 3 : 0);
      for (int s = 0; s < subsystems; ++s) {
        ids.subsystem(uint16_t(vendor), uint16_t(0x0100 + s), "Board variant " + std::to_string(s));
      }
    }
  }
  for (uint8_t c = 0; c < 0x14; ++c) {
    ids.class_(c, "Class " + std::to_string(c));
    for (uint8_t s = 0; s < 8; ++s) {
      ids.subclass(s, "Subclass " + std::to_string(s));
      if (s % 3 == 0) ids.prog_if(0x01, "Programming interface");
    }
  }
  return ids.text();
}

struct Host {
  qvsim::Host host;
  qvsim::Cards cards{host};
  int functions;
  int host_bridges = 0;

  explicit Host(int n) : functions(n) {
    host.monitor();
    cards.add(qvsim::Card::type(20).bdf(0, 3, 0, 0).serial(0x20240001));
    qvsim::PciTree &pci = host.layer<qvsim::PciTree>();
    pci.ids(smallIds());
    host_bridges = populate(pci, n, [](PciFunction &endpoint) {
      if (endpoint.address() == kCardAddress) endpoint.serial(0x20240001);
    });
  }
};

int countNodes() {
  int nodes = 0;
  qvdevTopologyTraverseTree(
      5, [](qvdevTopologyNode_t *, void *user) { return ++*static_cast<int *>(user), 1; }, &nodes);
  return nodes;
}

// ---- The floor: the same sysfs data through one directory descriptor per function ----

constexpr const char *kAttributes[] = {"class", "device", "subsystem_device", "vendor", "subsystem_vendor", "config"};

struct SnRequest {
  uint16_t version, pad0;
  uint32_t offered, filled;
  uint16_t handle, pad1;
  uint32_t domain, bus, device, function;
  uint64_t serial;
};
static_assert(sizeof(SnRequest) == 40);

// Lists a directory, keeping the names the filter takes; -1 when it cannot be opened.
template <typename Filter>
int listNames(DIR *dir, Filter keep, std::vector<std::string> *names) {
  if (dir == nullptr) return -1;
  int entries = 0;
  while (const dirent *entry = readdir(dir)) {
    ++entries;
    if (names != nullptr && keep(entry->d_name)) names->emplace_back(entry->d_name);
  }
  closedir(dir);
  return entries;
}

bool isFunction(const char *name) {
  return std::strlen(name) == 12 && name[4] == ':' && name[7] == ':' && name[10] == '.';
}

// The serial-number request of a function, as the build sends it; false when it fails
// otherwise than for a function that is no card.
bool askSerial(int ctl, const std::string &name) {
  SnRequest request{};
  request.offered = sizeof request;
  std::sscanf(name.c_str(), "%x:%x:%x.%x", &request.domain, &request.bus, &request.device, &request.function);
  return ioctl(ctl, qvsim::kGetSnByBdf, &request) == 0 || errno == ENODEV;
}

// Reads what the build reads; false when any call fails that should not.
bool readFloor(int ctl, int functions) {
  std::vector<std::string> names;
  if (listNames(opendir("/sys/bus/pci/devices"), isFunction, &names) < 0) return false;
  if (int(names.size()) != functions) return false;
  char buffer[4096];
  for (const std::string &name : names) {
    const std::string path = "/sys/bus/pci/devices/" + name;
    const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    for (const char *attribute : kAttributes) {
      const int fd = openat(dir, attribute, O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      const ssize_t got = read(fd, buffer, sizeof buffer);
      close(fd);
      if (got <= 0) return false;
    }
    if (!askSerial(ctl, name)) return false;
    std::vector<std::string> children;
    if (listNames(fdopendir(dir), isFunction, &children) < 0) return false;
  }
  // The root-bus walk lists "/sys/devices" and each root bus once more.
  std::vector<std::string> roots;
  if (listNames(
          opendir("/sys/devices"), [](const char *n) { return std::strncmp(n, "pci", 3) == 0; }, &roots) < 0) {
    return false;
  }
  for (const std::string &root : roots) {
    if (listNames(opendir(("/sys/devices/" + root).c_str()), isFunction, nullptr) < 0) return false;
  }
  return true;
}

// The names of a directory descriptor's entries as the kernel gives them, the
// descriptor closed; -1 when it cannot be read.
template <typename Filter>
int plainNames(long dir, Filter keep, std::vector<std::string> *names) {
  if (dir < 0) return -1;
  alignas(8) char batch[32768];
  int entries = 0;
  long got;
  while ((got = syscall(SYS_getdents64, dir, batch, sizeof batch)) > 0) {
    for (long at = 0; at < got;) {
      const auto *entry = reinterpret_cast<const dirent64 *>(batch + at);
      ++entries;
      if (names != nullptr && keep(entry->d_name)) names->emplace_back(entry->d_name);
      at += entry->d_reclen;
    }
  }
  syscall(SYS_close, dir);
  return got == 0 ? entries : -1;
}

long plainOpen(long dir, const std::string &path, int flags) {
  return syscall(SYS_openat, dir, path.c_str(), flags | O_CLOEXEC);
}

// The floor's reads again, on the plain files below the host's root and as system
// calls of their own that no interposer sees: what a kernel's sysfs costs. The driver
// requests are the floor's own.
bool readPlainFloor(int ctl, int functions, const std::string &root) {
  std::vector<std::string> names;
  const std::string devices = root + "/sys/bus/pci/devices";
  if (plainNames(plainOpen(AT_FDCWD, devices, O_RDONLY | O_DIRECTORY), isFunction, &names) < 0) return false;
  if (int(names.size()) != functions) return false;
  char buffer[4096];
  for (const std::string &name : names) {
    const long dir = plainOpen(AT_FDCWD, devices + "/" + name, O_RDONLY | O_DIRECTORY);
    if (dir < 0) return false;
    for (const char *attribute : kAttributes) {
      const long fd = plainOpen(dir, attribute, O_RDONLY);
      if (fd < 0) return false;
      const long got = syscall(SYS_read, fd, buffer, sizeof buffer);
      syscall(SYS_close, fd);
      if (got <= 0) return false;
    }
    if (!askSerial(ctl, name)) return false;
    std::vector<std::string> children;
    if (plainNames(dir, isFunction, &children) < 0) return false;
  }
  std::vector<std::string> roots;
  const std::string all = root + "/sys/devices";
  if (plainNames(
          plainOpen(AT_FDCWD, all, O_RDONLY | O_DIRECTORY),
          [](const char *n) { return std::strncmp(n, "pci", 3) == 0; }, &roots) < 0) {
    return false;
  }
  for (const std::string &bus : roots) {
    if (plainNames(plainOpen(AT_FDCWD, all + "/" + bus, O_RDONLY | O_DIRECTORY), isFunction, nullptr) < 0) return false;
  }
  return true;
}

// ---- The build against its floor --------------------------------------------------------

// Per function, by N, for the linearity figure.
std::map<int, double> g_build_per_function;
std::map<int, double> g_floor_per_function;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One host at a time: the build benchmarks and the queries share the one of their size.
std::unique_ptr<Host> g_host;
Host &fixtureOf(int n) {
  if (!g_host || g_host->functions != n) {
    g_host.reset();
    g_host = std::make_unique<Host>(n);
  }
  return *g_host;
}

void BM_BuildAgainstFloor(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Host &fixture = fixtureOf(n);
  const int ctl = open(qvsim::kControlNode, O_RDWR);
  if (ctl < 0) {
    state.SkipWithError("no control node");
    return;
  }
  double build_total = 0, floor_total = 0, plain_total = 0;
  const std::string root = fixture.host.root();
  for (auto _ : state) {
    if (qvdevInit(0) != QVDEV_SUCCESS) {
      state.SkipWithError("qvdevInit failed");
      break;
    }
    fixture.host.clear_log();
    bool floor_ok = false;
    const auto [floor_time, build_time] = bench_support::inTurn(
        uint64_t(state.iterations()), [&] { floor_ok = readFloor(ctl, n); }, [] { qvdevInternalTopologyInit(); });
    const double build = seconds(build_time), floor = seconds(floor_time);
    state.SetIterationTime(build);
    build_total += build;
    floor_total += floor;
    const bool built = countNodes() == n && fixture.host.log_count(qvsim::kGetSnByBdf) == 2 * size_t(n);
    // The same reads on the plain files: what the simulated host adds to the floor.
    const auto plain_start = Clock::now();
    floor_ok = readPlainFloor(ctl, n, root) && floor_ok;
    plain_total += seconds(Clock::now() - plain_start);
    qvdevTopologyNode_t *card = nullptr;
    const bool named = qvdevGetNodeByBDF(5, &card, 0, 3, 0, 0) == QVDEV_SUCCESS &&
                       std::strcmp(card->name, "Quorvalen PXU function 32 Board") == 0;
    const std::string name = card != nullptr ? card->name : "no card node";
    if (qvdevRelease() != QVDEV_SUCCESS || !floor_ok || !built || !named) {
      state.SkipWithError(!floor_ok ? "the floor's reads failed"
                          : !built  ? "the tree is incomplete"
                                    : ("wrong names: " + name).c_str());
      break;
    }
  }
  close(ctl);
  const double iterations = static_cast<double>(state.iterations());
  if (iterations == 0) return;
  const double build = build_total / iterations / n, floor = floor_total / iterations / n;
  g_build_per_function[n] = build;
  g_floor_per_function[n] = floor;
  state.counters["functions"] = n;
  state.counters["build_us_per_function"] = build * 1e6;
  state.counters["floor_us_per_function"] = floor * 1e6;
  state.counters["build_to_floor"] = build / floor;
  // The simulated host's share of the floor, per function: what a real host's sysfs
  // would not cost. The library's own share is the build less the floor.
  const double plain = plain_total / iterations / n;
  state.counters["plain_floor_us_per_function"] = plain * 1e6;
  state.counters["sim_share_us_per_function"] = (floor - plain) * 1e6;
  state.counters["library_share_us_per_function"] = (build - floor) * 1e6;
}
BENCHMARK(BM_BuildAgainstFloor)->Arg(64)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// ---- The PCI ID database -------------------------------------------------------------------

// The plain reference: line by line into nested ordered maps, with the pending tables
// of the vendor section flushed at the next vendor line and at the end.
struct NestedMaps {
  std::map<int, std::string> vendors;
  std::map<int, std::map<int, std::string>> devices;
  std::map<int, std::map<int, std::map<std::string, std::string>>> subsystems;
  std::map<int, std::string> subclasses;
};

int hex(const char *line, size_t length, size_t first, size_t digits) {
  int value = 0;
  for (size_t i = first; i < first + digits; ++i) {
    const char c = i < length ? line[i] : '\0';
    value = value * 16 + (c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
  }
  return value;
}

std::string from(const char *line, size_t length, size_t column) {
  return column < length ? std::string(line + column, length - column) : std::string();
}

size_t parseNested(NestedMaps &maps) {
  FILE *file = std::fopen(qvsim::kPciIdsFile, "r");
  if (file == nullptr) return 0;
  char line[1024];
  bool classes = false, have_vendor = false, had_device = false;
  int vendor = 0, device = 0, klass = 0;
  std::map<int, std::string> pending_devices;
  std::map<int, std::map<std::string, std::string>> pending_tables;
  std::map<std::string, std::string> pending_subsystems;
  auto flush = [&] {
    if (!have_vendor) return;
    if (had_device) pending_tables.emplace(device, pending_subsystems);
    maps.subsystems.emplace(vendor, std::move(pending_tables));
    maps.devices.emplace(vendor, std::move(pending_devices));
    pending_tables.clear();
    pending_devices.clear();
    pending_subsystems.clear();
  };
  size_t lines = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    ++lines;
    const size_t length = std::strlen(line);
    if (classes) {
      if (line[0] == 'C' && line[1] == ' ') {
        klass = hex(line, length, 2, 2);
      } else if (length > 1 && line[1] != '\t' && line[0] != '#' && line[0] != '\n') {
        std::string name = from(line, length, 5);
        if (!name.empty()) name.pop_back();
        maps.subclasses.emplace(klass << 8 | hex(line, length, 1, 2), name);
      }
    } else if (line[0] == '#' || line[0] == '\n') {
    } else if (line[0] == 'C' && line[1] == ' ') {
      classes = true;
      klass = hex(line, length, 2, 2);
    } else if (line[0] == '\t' && line[1] == '\t') {
      pending_subsystems.emplace(std::string(line + 2, std::min<size_t>(9, length - 2)), from(line, length, 13));
    } else if (line[0] == '\t') {
      if (had_device) pending_tables.emplace(device, pending_subsystems);
      pending_subsystems.clear();
      device = hex(line, length, 1, 4);
      had_device = true;
      pending_devices.emplace(device, from(line, length, 7));
    } else {
      flush();
      vendor = hex(line, length, 0, 4);
      have_vendor = true;
      had_device = false;
      maps.vendors.emplace(vendor, from(line, length, 6));
    }
  }
  flush();
  std::fclose(file);
  return lines;
}

void BM_PciIdsLoadAgainstNestedMaps(benchmark::State &state) {
  g_host.reset();
  qvsim::Host host;
  qvsim::Cards cards(host);
  host.monitor();
  cards.add(qvsim::Card::type(20).bdf(0, 1, 0, 0).serial(1));
  qvsim::PciTree &pci = host.layer<qvsim::PciTree>();
  pci.ids_text(fullSizeIds());
  // One function whose name only the full-size database gives.
  pci.add(PciFunction::at("0000:01:00.0").ids(0x0008, 0x1003).subsystem(0x0008, 0x0101).class_code(0x040100));
  double load_total = 0, nested_total = 0;
  size_t lines = 0;
  for (auto _ : state) {
    if (qvdevInit(0) != QVDEV_SUCCESS) {
      state.SkipWithError("qvdevInit failed");
      break;
    }
    const auto load_start = Clock::now();
    const int loaded = qvdevInternalTopologyInit();
    const auto load_end = Clock::now();
    NestedMaps maps;
    lines = parseNested(maps);
    const auto nested_end = Clock::now();
    state.SetIterationTime(seconds(load_end - load_start));
    load_total += seconds(load_end - load_start);
    nested_total += seconds(nested_end - load_end);
    qvdevTopologyNode_t *node = nullptr;
    static constexpr char kVendor[] = "Vendor 8 Technologies Co., Ltd. ";
    const bool named = qvdevGetNodeByBDF(5, &node, 0, 1, 0, 0) == QVDEV_SUCCESS &&
                       std::strncmp(node->name, kVendor, sizeof kVendor - 1) == 0 &&
                       std::strcmp(node->class_name, "Subclass 1") == 0;
    const bool parsed = maps.vendors.size() == 2400 && lines > 20000;
    const bool released = qvdevRelease() == QVDEV_SUCCESS;
    if (loaded != QVDEV_SUCCESS || !named || !parsed || !released) {
      state.SkipWithError(loaded != QVDEV_SUCCESS ? "the topology load failed"
                          : !named                ? "the load gave the wrong names"
                          : !parsed               ? "the reference parse failed"
                                                  : "qvdevRelease failed");
      break;
    }
    benchmark::DoNotOptimize(maps);
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations == 0) return;
  state.counters["lines"] = double(lines);
  state.counters["load_ms"] = load_total / iterations * 1e3;
  state.counters["nested_maps_ms"] = nested_total / iterations * 1e3;
  state.counters["load_to_nested_maps"] = load_total / nested_total;
}

// ---- Read-only queries after the build -------------------------------------------------------

template <typename Query>
void runQuery(benchmark::State &state, Query query) {
  fixtureOf(1000);
  if (qvdevInit(0) != QVDEV_SUCCESS) {
    state.SkipWithError("qvdevInit failed");
    return;
  }
  if (countNodes() != 1000) state.SkipWithError("the tree is incomplete");
  const uint64_t before = library_allocations::count();
  for (auto _ : state) {
    if (!query()) {
      state.SkipWithError("a query failed");
      break;
    }
  }
  bench_support::reportAllocations(state, before);
  qvdevRelease();
}

void BM_Query_NodeByBDF(benchmark::State &state) {
  runQuery(state, [] {
    qvdevTopologyNode_t *node = nullptr;
    return qvdevGetNodeByBDF(5, &node, 0, 0x2d, 0, 7) == QVDEV_SUCCESS && node->function == 7;
  });
}
BENCHMARK(BM_Query_NodeByBDF);

void BM_Query_NodeByDevId(benchmark::State &state) {
  runQuery(state, [] {
    qvdevTopologyNode_t *node = nullptr;
    return qvdevGetNodeByDevId(5, &node, 0) == QVDEV_SUCCESS && node->bus == 3;
  });
}
BENCHMARK(BM_Query_NodeByDevId);

void BM_Query_CapabilityInfo(benchmark::State &state) {
  runQuery(state, [] {
    qvdevTopologyNode_t *node = nullptr;
    qvdevNodeCapabilityInfo_t info{5, qvsim::kCapExpress, 0, 0};
    return qvdevGetNodeByBDF(5, &node, 0, 3, 0, 0) == QVDEV_SUCCESS &&
           qvdevGetNodeCapabilityInfo(&info, node) == QVDEV_SUCCESS && info.capabilityValue == 2;
  });
}
BENCHMARK(BM_Query_CapabilityInfo);

void BM_Query_TraverseTree(benchmark::State &state) {
  runQuery(state, [] { return countNodes() == 1000; });
}
BENCHMARK(BM_Query_TraverseTree);

void BM_Query_NodeByDeviceName(benchmark::State &state) {
  runQuery(state, [] {
    static qvdevTopologyNode_t nodes[8];
    int count = 8;
    return qvdevGetNodeByDeviceName(5, &count, nodes, "Host bridge") == QVDEV_SUCCESS && count == g_host->host_bridges;
  });
}
BENCHMARK(BM_Query_NodeByDeviceName);

BENCHMARK(BM_PciIdsLoadAgainstNestedMaps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The largest host last: its fixture takes the longest to make.
BENCHMARK(BM_BuildAgainstFloor)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  library_allocations::locate(reinterpret_cast<void *>(&qvdevInit));
  // Hosts of ten thousand function directories are made in memory where there is room.
  if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 0);
  benchmark::RunSpecifiedBenchmarks();
  g_host.reset();
  if (g_build_per_function.count(1000) && g_build_per_function.count(10000)) {
    // The floor's own growth is the simulated host's and the kernel's, not the build's.
    std::printf("linearity: per function at N = 10000 against N = 1000: build %.2f x, floor %.2f x\n",
                g_build_per_function[10000] / g_build_per_function[1000],
                g_floor_per_function[10000] / g_floor_per_function[1000]);
  }
  benchmark::Shutdown();
  return 0;
}
