// Cost per call of exported queries: one answered from the cached card data, one that
// asks the driver, their heap allocations per call, and how the cached query scales
// across threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "card_model.h"
#include "library_allocations.h"
#include "qvdev.h"
#include "qvsim.h"

namespace {

void reportAllocations(benchmark::State &state, uint64_t before) {
  if (state.thread_index() != 0) return;
  state.counters["allocs_per_call"] = benchmark::Counter(
      double(library_allocations::count() - before) / double(state.iterations() * state.threads()));
}

void BM_CachedQuery_CardSN(benchmark::State &state) {
  qvdevCardSN_t sn{};
  sn.version = 6;
  const uint64_t before = library_allocations::count();
  for (auto _ : state) {
    int result = qvdevGetCardSN(&sn, 0);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
  reportAllocations(state, before);
}
BENCHMARK(BM_CachedQuery_CardSN)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_DriverQuery_UUID(benchmark::State &state) {
  qvdevUUID_t uuid{};
  uuid.version = 6;
  const uint64_t before = library_allocations::count();
  for (auto _ : state) {
    int result = qvdevGetUUID(&uuid, 0);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
  reportAllocations(state, before);
}
BENCHMARK(BM_DriverQuery_UUID)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  library_allocations::locate(reinterpret_cast<void *>(&qvdevInit));
  qvsim::Host host;
  qvsim::Cards cards(host);
  cards.add(qvsim::Card::type(20).serial(0x1234)).add(qvsim::Card::type(26).serial(0x5678));
  if (qvdevInit(0) != QVDEV_SUCCESS) return 1;
  benchmark::RunSpecifiedBenchmarks();
  qvdevRelease();
  benchmark::Shutdown();
  return 0;
}
namespace {
void BM_Baseline_ErrorString(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(qvdevGetErrorString(5));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_ErrorString)->Threads(1)->Threads(8)->UseRealTime();
}  // namespace
