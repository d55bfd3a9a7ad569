// What the benchmarks of the library's queries share: a loop of checked calls that
// refuses to report on a failure, the simulated driver's request log kept short,
// the library's allocations per call, and the cost beside a reference measured in
// the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "library_allocations.h"
#include "qvdev.h"
#include "qvsim.h"

namespace bench_support {

using Clock = std::chrono::steady_clock;

// The simulated driver logs every request it serves; emptied this often, no call
// pays for the log of the ones before it.
constexpr uint64_t kClearEvery = 1024;
// Rounds of a reference timed after its benchmark's loop.
constexpr int kReferenceRounds = 2000;

inline double nsPerCall(Clock::duration spent, double calls) {
  return std::chrono::duration<double, std::nano>(spent).count() / calls;
}

// The library's allocations since `before`, per call, over every thread of the run.
inline void reportAllocations(benchmark::State &state, uint64_t before, int calls_per_iteration = 1) {
  if (state.thread_index() != 0) return;
  state.counters["allocs_per_call"] = benchmark::Counter(
      double(library_allocations::count() - before) / double(state.iterations() * calls_per_iteration * state.threads()));
}

// The reference's cost as "<name>_ns" and the call's cost against it as "x_<name>".
inline void reportAgainst(benchmark::State &state, double call_ns, double reference_ns, const std::string &name) {
  state.counters[name + "_ns"] = reference_ns;
  state.counters["x_" + name] = call_ns / reference_ns;
}

// Nanoseconds of one round of `reference` (false when it failed), or 0 on a failure.
template <class Reference>
double referenceNs(qvsim::Host &host, Reference reference) {
  const auto begin = Clock::now();
  for (int i = 0; i < kReferenceRounds; ++i) {
    if (i % kClearEvery == 0) host.clear_log();
    if (!reference()) return 0;
  }
  return nsPerCall(Clock::now() - begin, kReferenceRounds);
}

// Runs `query` (a result code) once per iteration and reports its allocations per call
// and its cost beside `reference_ns()` (0 when the reference failed) under `name`. On
// a failed call or reference it reports nothing but the failure.
template <class Query, class Reference>
void measureAgainst(benchmark::State &state, qvsim::Host &host, Query query, Reference reference_ns,
                    const std::string &name) {
  host.clear_log();
  const uint64_t allocations = library_allocations::count();
  uint64_t calls = 0;
  const auto begin = Clock::now();
  for (auto _ : state) {
    if (++calls % kClearEvery == 0) host.clear_log();
    const int result = query();
    if (result != QVDEV_SUCCESS) {
      state.SkipWithError(("query failed with " + std::to_string(result)).c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  const double per_call = nsPerCall(Clock::now() - begin, double(state.iterations()));
  reportAllocations(state, allocations);
  const double reference = reference_ns();
  if (reference <= 0) {
    state.SkipWithError("a bare reference request failed");
    return;
  }
  reportAgainst(state, per_call, reference, name);
}

}  // namespace bench_support
