// Cost of the card's network configuration client on the host of sixteen cards, each
// pair timed in turn in the same run: a route added against a bare client call of the
// same procedure and bytes, and the routing table of 64 routes printed (to /dev/null)
// against a bare copy of the table through the file service plus reading the copy.
// Allocations per call are reported; after the run no temporary file may be left.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "ipcm/ipcm_api/ipcm.h"
#include "model_ncs_config.h"
#include "qvdev.h"
#include "qvdev_ncs/ncs_config.h"
#include "qvsim.h"
#include "realistic_host.h"

namespace {

constexpr int kDev = 0;
constexpr int kRoutes = 64;
uint32_t g_node = 0;
std::string g_tmpdir;

// The bare references here are the library's own functions, linked from the same
// archive, so the run's count holds both sides: the call's own allocations are counted
// apart, over calls made alone after the run.
template <class Call>
void reportOwnAllocations(benchmark::State &state, Call call) {
  constexpr int kRounds = 200;
  const uint64_t before = library_allocations::count();
  for (int i = 0; i < kRounds; ++i) {
    if (!call()) {
      state.SkipWithError("the library's call failed");
      return;
    }
  }
  state.counters["own_allocs_per_call"] = double(library_allocations::count() - before) / kRounds;
}

void tidy() {
  qvsim::Host::active()->clear_log();
  qvsim::Host::active()->layer<qvsim::NcsConfigModel>().card(g_node).clear_calls();
}

// The 52 bytes that the route request carries.
std::string routeRequest(const char *destination, const char *netmask, const char *gateway) {
  std::string bytes(52, '\0');
  std::memcpy(&bytes[0], destination, std::strlen(destination));
  std::memcpy(&bytes[18], netmask, std::strlen(netmask));
  std::memcpy(&bytes[36], gateway, std::strlen(gateway));
  return bytes;
}

bool routeAdd() { return qvdev::ncs_cfg_route_add(kDev, "10.1.0.0", "255.255.255.0", "10.0.0.1") == 0; }

void BM_RouteAdd(benchmark::State &state) {
  const std::string request = routeRequest("10.1.0.0", "255.255.255.0", "10.0.0.1");
  bench_support::interleaveWithBare(
      state, routeAdd,
      [&] {
        uint8_t reply[4];
        int32_t length = 0;
        return ipcm::ipcm_client_rpc_call(g_node, "ncs_cfg_route_add_rpc", request.data(),
                                          static_cast<uint32_t>(request.size()), reply, &length, sizeof reply) == 0;
      },
      tidy);
  reportOwnAllocations(state, routeAdd);
  tidy();
}
BENCHMARK(BM_RouteAdd)->UseManualTime()->Iterations(4000);

// The table copied and read as a program would do it bare.
bool bareCopyAndRead() {
  const std::string path = g_tmpdir + "/bare";
  if (ipcm::ipcm_recv_file(g_node, "/proc/net/route", path.c_str()) != 0) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool read_all = fd >= 0;
  char chunk[4096];
  ssize_t got;
  while (read_all && (got = read(fd, chunk, sizeof chunk)) > 0) benchmark::DoNotOptimize(chunk[0]);
  if (fd >= 0) close(fd);
  return unlink(path.c_str()) == 0 && read_all;
}

void BM_PrintRouteTable(benchmark::State &state) {
  // The table goes to /dev/null; standard output comes back after the run.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, STDOUT_FILENO);
  close(null);
  auto print = [] { return qvdev::ncs_print_route_table(static_cast<int>(g_node)) == 0; };
  bench_support::interleaveWithBare(state, print, bareCopyAndRead, tidy);
  reportOwnAllocations(state, print);
  tidy();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}
BENCHMARK(BM_PrintRouteTable)->UseManualTime()->Iterations(1000);

// 64 routes of a card on a few networks: up, a gateway on every fourth.
std::string routeTable() {
  std::string table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  char line[128];
  for (int i = 0; i < kRoutes; ++i) {
    const uint32_t destination = htonl(0x0A000000u | uint32_t(i) << 16);
    const uint32_t gateway = i % 4 == 0 ? htonl(0x0A0000FEu) : 0;
    std::snprintf(line, sizeof line, "eth%d\t%08X\t%08X\t%04X\t0\t%d\t%d\t%08X\t0\t0\t0\n", i % 4, destination, gateway,
                  i % 4 == 0 ? 3 : 1, i * 7, 100 + i, htonl(0xFFFF0000u));
    table += line;
  }
  return table;
}

}  // namespace

int main(int argc, char **argv) {
  // A directory of the run's own below the caller's TMPDIR (or /tmp), where both the
  // library's fetches and the bare copies go.
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/bench-ncs-config-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  g_tmpdir = pattern;
  setenv("TMPDIR", pattern.c_str(), 1);
  const int status = bench_support::runBenchmarks(argc, argv, [](qvsim::Host &host) {
    qvsim::Cards cards(host);
    bench_host::addSixteenCards(cards);
    g_node = static_cast<uint32_t>(cards.number_of(kDev));
    host.layer<qvsim::NcsConfigModel>().card(g_node).peer().file("/proc/net/route", routeTable());
    host.host_name("10.0.0.254", "gw.card");
    return true;
  });
  // Nothing of the fetches may stay behind.
  const bool empty = rmdir(pattern.c_str()) == 0;
  if (!empty) std::fprintf(stderr, "a temporary file was left in %s\n", pattern.c_str());
  return status != 0 ? status : empty ? 0 : 1;
}
