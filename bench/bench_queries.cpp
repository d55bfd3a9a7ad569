// Cost per call of exported queries: one answered from the cached card data, one that
// asks the driver, their heap allocations per call, and how the cached query scales
// across threads.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "card_model.h"
#include "qvdev.h"
#include "qvsim.h"

extern "C" void *__libc_malloc(size_t size);
extern "C" void __libc_free(void *block);

namespace {

// Allocations are counted only when libqvdev.so makes them: the simulated driver
// allocates for its own bookkeeping, and that is not the library's cost.
std::atomic<uint64_t> g_allocations{0};
uintptr_t g_library_begin = 0;
uintptr_t g_library_end = 0;

int findLibrary(dl_phdr_info *info, size_t, void *base) {
  if (info->dlpi_addr != reinterpret_cast<uintptr_t>(base)) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || !(header.p_flags & PF_X)) continue;
    g_library_begin = info->dlpi_addr + header.p_vaddr;
    g_library_end = g_library_begin + header.p_memsz;
  }
  return 1;
}

void locateLibrary() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&qvdevInit), &info) != 0) dl_iterate_phdr(findLibrary, info.dli_fbase);
}

inline void countFrom(void *caller) {
  const auto at = reinterpret_cast<uintptr_t>(caller);
  if (at >= g_library_begin && at < g_library_end) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" void *malloc(size_t size) {
  countFrom(__builtin_return_address(0));
  return __libc_malloc(size);
}

// Inlined containers of the library call operator new from the library's own code.
void *operator new(size_t size) {
  countFrom(__builtin_return_address(0));
  if (void *block = __libc_malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void *block) noexcept { __libc_free(block); }
void operator delete(void *block, size_t) noexcept { __libc_free(block); }

namespace {

void reportAllocations(benchmark::State &state, uint64_t before) {
  if (state.thread_index() != 0) return;
  state.counters["allocs_per_call"] = benchmark::Counter(
      double(g_allocations.load() - before) / double(state.iterations() * state.threads()));
}

void BM_CachedQuery_CardSN(benchmark::State &state) {
  qvdevCardSN_t sn{};
  sn.version = 6;
  const uint64_t before = g_allocations.load();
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
  const uint64_t before = g_allocations.load();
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
  locateLibrary();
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
