// Cost per call of the topology queries that read the host's CPUs and the devices
// around a card, on the generated trees with 64 cards: relationship (by node and by
// handle), nearest devices, CPU-related devices, device affinity, NUMA node, lowest
// link and the peer-to-peer path. Each is measured against the sysfs reads it must
// make (a bare open, read and close of the same attribute through the simulated
// host, timed in the same iteration), and counts the library's heap allocations.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "card_model.h"
#include "generated_tree.h"
#include "model_cpus.h"
#include "model_pci_tree.h"
#include "qvdev.h"
#include "qvsim.h"

#include "library_allocations.h"

namespace {

using Clock = std::chrono::steady_clock;
using generated_tree::PciFunction;

constexpr int kCards = 64;
constexpr int kCpus = 64;

// A two-socket host: the first half of the cards on CPUs 0-31 (node 0), the rest on
// 32-63 (node 1). The cards are function 0 of the first 64 endpoints, four to a switch.
struct Host {
  qvsim::Host host;
  qvsim::Cards cards{host};
  int functions;
  std::string card0_cpus, card0_numa;

  explicit Host(int n) : functions(n) {
    host.monitor();
    host.layer<qvsim::CpuModel>().configured(kCpus);
    qvsim::PciTree &pci = host.layer<qvsim::PciTree>();
    pci.ids(generated_tree::smallIds());
    int placed = 0;
    generated_tree::populate(pci, n, [&](PciFunction &endpoint) {
      unsigned d, b, v, f;
      std::sscanf(endpoint.address().c_str(), "%x:%x:%x.%x", &d, &b, &v, &f);
      if (f != 0 || placed == kCards) return;
      const bool low = placed < kCards / 2;
      endpoint.local_cpus(low ? "00000000,ffffffff\n" : "ffffffff,00000000\n").numa_node(low ? 0 : 1);
      char uuid[16] = {'b', 'e', 'n', 'c', 'h'};
      uuid[15] = static_cast<char>(placed);
      cards.add(qvsim::Card::type(20).bdf(d, b, v, f).serial(0x20240000 + placed).uuid(std::string_view(uuid, 16)));
      if (placed == 0) {
        card0_cpus = std::string(qvsim::kPciDevicesDir) + "/" + endpoint.address() + "/local_cpus";
        card0_numa = std::string(qvsim::kPciDevicesDir) + "/" + endpoint.address() + "/numa_node";
      }
      ++placed;
    });
    host.log_requests(false);
  }
};

std::unique_ptr<Host> g_host;
bool g_started = false;
// The nodes of cards 0 and 1 in the current host's tree.
qvdevTopologyNode_t *g_card_nodes[2];

qvdevTopologyNode_t *nodeOf(int dev) {
  qvdevTopologyNode_t *node = nullptr;
  return qvdevGetNodeByDevId(5, &node, dev) == QVDEV_SUCCESS ? node : nullptr;
}

Host *fixtureOf(int n) {
  if (!g_host || g_host->functions != n) {
    if (g_started) qvdevRelease();
    g_started = false;
    g_host.reset();
    g_host = std::make_unique<Host>(n);
    g_started = qvdevInit(0) == QVDEV_SUCCESS && qvdevInternalTopologyInit() == QVDEV_SUCCESS;
    g_card_nodes[0] = nodeOf(0);
    g_card_nodes[1] = nodeOf(1);
  }
  return g_started ? g_host.get() : nullptr;
}

// The reference: one bare read of a sysfs attribute of card 0.
bool bareRead(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char line[1024];
  const ssize_t got = read(fd, line, sizeof line);
  close(fd);
  return got > 0;
}

struct Query {
  const char *name;
  // The sysfs reads a call must make at least (the reference); 0: none, the ratio
  // is then against one read.
  int reads;
  bool numa;  // the reads are of "numa_node"
  std::function<bool()> call;
};

const Query kQueries[] = {
    {"RelationshipByNode", 2, false,
     [] {
       qvdevTopologyRelationship_t r{5, 0};
       return qvdevTopologyGetRelationshipByNode(&r, g_card_nodes[0], g_card_nodes[1]) == QVDEV_SUCCESS &&
              r.level == QVDEV_TOPO_NEAR_SWITCH;
     }},
    {"RelationshipByHandle", 2, false,
     [] {
       qvdevTopologyRelationship_t r{5, 0};
       return qvdevTopologyGetRelationship(&r, 0, 1) == QVDEV_SUCCESS && r.level == QVDEV_TOPO_NEAR_SWITCH;
     }},
    {"NearestDevices", 2 * kCards, false,
     [] {
       uint64_t devices[kCards], count = kCards;
       return qvdevTopologyGetNearestDevices(5, QVDEV_TOPO_NEAR_SWITCH, &count, devices, 0) == QVDEV_SUCCESS &&
              count == 3 && devices[0] == 1 && devices[2] == 3;
     }},
    {"CpuRelatedDevices", kCards, false,
     [] {
       uint64_t devices[kCards], count = kCards;
       return qvdevTopologyGetCpuRelatedDevices(5, 40, &count, devices) == QVDEV_SUCCESS && count == kCards / 2 &&
              devices[0] == kCards / 2;
     }},
    {"DeviceAffinity", 1, false,
     [] {
       static qvdevAffinity_t record;
       record.version = 5;
       return qvdevGetDeviceAffinity(&record, 0) == QVDEV_SUCCESS && record.cpuCount == kCpus &&
              record.cpuMask[0] == 0 && record.cpuMask[1] == 0xffffffff;
     }},
    {"NumaNodeByDevice", 1, true,
     [] {
       qvdevNUMANodeId_t numa{5, -5};
       return qvdevGetNUMANodeIdByDevId(&numa, kCards - 1) == QVDEV_SUCCESS && numa.numaNodeId == 1;
     }},
    {"LowestLink", 0, false,
     [] {
       qvdevLowestLinkSpeed_t link{5, 0};
       return qvdevGetLowestLinkSpeed(&link, 0) == QVDEV_SUCCESS && link.lowestLinkSpeed == 0x44;
     }},
    // Two cards below one switch: the walk runs up to it on both sides.
    {"PeerToPeer", 0, false,
     [] {
       qvdevCheckDeviceP2P_t path{};
       int result = -1;
       return qvdevInternalCheckDeviceP2P(&path, &result, 0, 1) == QVDEV_SUCCESS && result == 0 && path.bus == 1 &&
              path.device == 0;
     }},
};

void run(benchmark::State &state, const Query &query, int n) {
  Host *fixture = fixtureOf(n);
  if (fixture == nullptr) {
    state.SkipWithError("the library did not start on the generated host");
    return;
  }
  const std::string &reference = query.numa ? fixture->card0_numa : fixture->card0_cpus;
  const int reads = query.reads > 0 ? query.reads : 1;
  double query_total = 0, floor_total = 0;
  const uint64_t before = library_allocations::count();
  uint64_t allocations = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = query.call();
    const auto end = Clock::now();
    const uint64_t counted = library_allocations::count();
    bool floor_ok = true;
    for (int i = 0; i < reads; ++i) floor_ok = bareRead(reference) && floor_ok;
    const auto floor_end = Clock::now();
    allocations += library_allocations::count() - counted;
    if (!ok || !floor_ok) {
      state.SkipWithError(!ok ? "a query failed or gave a wrong answer" : "a bare read failed");
      break;
    }
    const double query_seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(query_seconds);
    query_total += query_seconds;
    floor_total += std::chrono::duration<double>(floor_end - end).count();
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations == 0) return;
  const uint64_t query_allocations = library_allocations::count() - before - allocations;
  state.counters["us_per_call"] = query_total / iterations * 1e6;
  state.counters["reference_us"] = floor_total / iterations * 1e6;
  state.counters["reference_reads"] = reads;
  state.counters["to_reference"] = query_total / floor_total;
  state.counters["allocs_per_call"] = double(query_allocations) / iterations;
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  library_allocations::locate(reinterpret_cast<void *>(&qvdevInit));
  // Hosts of ten thousand function directories are made in memory where there is room.
  if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 0);
  // All queries on one host size, then the next: a host is made once.
  for (int n : {1000, 10000}) {
    for (const Query &query : kQueries) {
      benchmark::RegisterBenchmark((std::string("BM_") + query.name + "/" + std::to_string(n)).c_str(),
                                   [&query, n](benchmark::State &state) { run(state, query, n); })
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  if (g_started) qvdevRelease();
  g_host.reset();
  benchmark::Shutdown();
  return 0;
}
