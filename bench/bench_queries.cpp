// Cost per call of exported queries: one answered from the cached card data, a
// driver query with its library share (its time less that of the same requests sent
// bare through the simulated host in the same run), the UUID query with its VM check,
// their heap allocations per call, and how they scale across threads. Every call is
// checked; a benchmark whose call fails reports nothing.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bench_support.h"
#include "card_model.h"
#include "model_pcie.h"
#include "qvdev.h"
#include "qvsim.h"

namespace {

using bench_support::Clock;
using bench_support::reportAllocations;

// Times `call` in the benchmark's loop; false (and nothing reported) when a call fails.
template <class Call>
bool timedCalls(benchmark::State &state, Call call) {
  for (auto _ : state) {
    if (call() != QVDEV_SUCCESS) {
      state.SkipWithError("a call failed");
      return false;
    }
  }
  state.SetItemsProcessed(state.iterations());
  return true;
}

// The cached query beside its reference, the error-string look-up: in every
// iteration a block of each, leading in turn, so both meet the same load. As with
// the driver query below, the figures are the counters: "query_ns" per call, the
// reference's "error_string_ns" and their ratio "x_error_string".
constexpr int kCachedBlock = 64;

void BM_CachedQuery_CardSN(benchmark::State &state) {
  qvdevCardSN_t sn{};
  sn.version = 6;
  const uint64_t before = library_allocations::count();
  Clock::duration query_total{};
  Clock::duration reference_total{};
  uint64_t round = 0;
  for (auto _ : state) {
    int failed = 0;
    const char *text = nullptr;
    const auto [query, reference] = bench_support::inTurn(
        ++round,
        [&] {
          for (int i = 0; i < kCachedBlock; ++i) failed += qvdevGetCardSN(&sn, 0) != QVDEV_SUCCESS;
        },
        [&] {
          for (int i = 0; i < kCachedBlock; ++i) {
            text = qvdevGetErrorString(5);
            benchmark::DoNotOptimize(text);
          }
        });
    if (failed != 0 || sn.serialNumber != 0x1234 || text == nullptr) {
      state.SkipWithError("a query failed or answered for another card");
      return;
    }
    query_total += query;
    reference_total += reference;
  }
  reportAllocations(state, before, kCachedBlock);
  const double calls = double(state.iterations()) * kCachedBlock;
  const double query_ns = bench_support::nsPerCall(query_total, calls);
  // Summed over the threads: the queries per second of all of them together.
  state.counters["queries_per_second"] = benchmark::Counter(1e9 / query_ns);
  state.counters["query_ns"] = benchmark::Counter(query_ns, benchmark::Counter::kAvgThreads);
  bench_support::reportAgainst(state, query_ns, bench_support::nsPerCall(reference_total, calls), "error_string");
}
BENCHMARK(BM_CachedQuery_CardSN)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// ---- The driver query and its bare requests ----------------------------------------

// The two requests qvdevGetCurrentPCIInfo sends, as a program would send them itself:
// the feature-support table, then the current link.
struct BareLink {
  uint16_t version = 6;
  uint16_t unused2 = 0;
  uint32_t offered = 24;
  uint32_t returned = 0;
  uint16_t handle = 0;
  uint16_t unused14 = 0;
  uint32_t speed = 0;
  uint32_t width = 0;
};
static_assert(sizeof(BareLink) == qvsim::request_size(qvsim::kGetPcieLink));

bool bareRequests(int fd) {
  if (!bench_support::bareFeatureCheck(fd, 0)) return false;
  BareLink link;
  return ioctl(fd, qvsim::kGetPcieLink, &link) == 0 && link.width != 0;
}

// Blocks of queries and of their bare requests alternate in every iteration, so both
// run under the same load from the other threads.
constexpr int kBlock = 32;

void BM_DriverQuery_CurrentPCIInfo(benchmark::State &state) {
  qvdevCurrentPCIInfo_t info{};
  info.version = 6;
  const int fd = open(qvsim::kControlNode, O_RDWR | O_CLOEXEC);
  if (fd < 0 || !bareRequests(fd)) {
    state.SkipWithError("the bare requests fail");
    if (fd >= 0) close(fd);
    return;
  }
  const uint64_t before = library_allocations::count();
  std::chrono::duration<double, std::nano> query{0};
  std::chrono::duration<double, std::nano> bare{0};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    int failed = 0;
    for (int i = 0; i < kBlock; ++i) failed += qvdevGetCurrentPCIInfo(&info, 0) != QVDEV_SUCCESS;
    const Clock::time_point middle = Clock::now();
    for (int i = 0; i < kBlock; ++i) failed += !bareRequests(fd);
    const Clock::time_point end = Clock::now();
    if (failed != 0 || info.currentWidth != 16) {
      state.SkipWithError("a query or a bare request failed");
      break;
    }
    query += middle - start;
    bare += end - middle;
  }
  close(fd);
  if (state.error_occurred()) return;
  const double calls = double(state.iterations()) * kBlock;
  // Summed over the threads: the queries per second of all of them together.
  state.counters["queries_per_second"] = benchmark::Counter(calls / (query.count() * 1e-9));
  state.counters["query_ns"] = benchmark::Counter(query.count() / calls, benchmark::Counter::kAvgThreads);
  state.counters["bare_ns"] = benchmark::Counter(bare.count() / calls, benchmark::Counter::kAvgThreads);
  state.counters["library_ns"] = benchmark::Counter((query - bare).count() / calls, benchmark::Counter::kAvgThreads);
  reportAllocations(state, before, kBlock);
}
BENCHMARK(BM_DriverQuery_CurrentPCIInfo)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// The UUID query: the VM check (one request), then the link-port request.
void BM_DriverQuery_UUID(benchmark::State &state) {
  qvdevUUID_t uuid{};
  uuid.version = 6;
  const uint64_t before = library_allocations::count();
  if (!timedCalls(state, [&] { return qvdevGetUUID(&uuid, 0); })) return;
  reportAllocations(state, before);
}
BENCHMARK(BM_DriverQuery_UUID)->Threads(1)->Threads(8)->UseRealTime();

void BM_Baseline_ErrorString(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(qvdevGetErrorString(5));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_ErrorString)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  return bench_support::runBenchmarks(argc, argv, [](qvsim::Host &host) {
    qvsim::Cards cards(host);
    cards.add(qvsim::Card::type(20).serial(0x1234).slot("1")).add(qvsim::Card::type(26).serial(0x5678).slot("2"));
    // Timed requests take no log entry: the log would grow and slow the driver down.
    host.log_requests(false);
    return true;
  });
}
