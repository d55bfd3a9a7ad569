// What the benchmarks of the library's queries share: a loop of checked calls that
// refuses to report on a failure, the simulated driver's request log kept short,
// the library's allocations per call, and the cost beside a reference measured in
// the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "card_model.h"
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

// Times `first` and `second` in one round, swapping which goes first from round to
// round, so that neither always meets the warmer caches or is always the second of
// two requests in a row; the two times in the order of the arguments.
template <class First, class Second>
std::pair<Clock::duration, Clock::duration> inTurn(uint64_t round, First first, Second second) {
  const bool first_leads = round % 2 == 0;
  const Clock::time_point start = Clock::now();
  if (first_leads) {
    first();
  } else {
    second();
  }
  const Clock::time_point middle = Clock::now();
  if (first_leads) {
    second();
  } else {
    first();
  }
  const Clock::time_point end = Clock::now();
  return first_leads ? std::pair{middle - start, end - middle} : std::pair{end - middle, middle - start};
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

// ---- Bare requests, as a program would send them to the simulated driver ----------

template <class T>
void put(uint8_t *record, size_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof(value));
}

template <class T>
T get(const uint8_t *record, size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof(value));
  return value;
}

// The head of a driver request: the record version, the length offered, the handle.
inline void head(uint8_t *record, uint16_t version, uint32_t offered, uint16_t handle) {
  put<uint16_t>(record, qvsim::kHeadVersion, version);
  put<uint32_t>(record, qvsim::kHeadOffered, offered);
  put<uint16_t>(record, qvsim::kHeadHandle, handle);
}

// The library's own descriptor of the control node: the simulated host serves
// descriptors at different costs, so bare requests that go through the same one
// compare fairly. -1 when the library holds none.
inline int libraryControlDescriptor() {
  for (const qvsim::OpenDescriptor &open : qvsim::Host::active()->open_descriptors()) {
    if (open.node == qvsim::kControlNode) return open.fd;
  }
  return -1;
}

// The feature check that every driver query sends first: the support table behind
// its frame. True when the request succeeded and, given a feature, the table marks
// that feature supported.
inline bool bareFeatureCheck(int fd, uint16_t handle, int feature = -1, uint16_t version = 6) {
  alignas(8) uint8_t support[qvsim::kAttrFrameSize + qvsim::kSupportEntries] = {};
  head(support, version, qvsim::kAttrFrameSize, handle);
  put<uint32_t>(support, 16, qvsim::kSupportEntries);
  put<uint64_t>(support, 24, reinterpret_cast<uintptr_t>(support + qvsim::kAttrFrameSize));
  if (ioctl(fd, qvsim::kGetSupportTable, support) != 0) return false;
  return feature < 0 || support[qvsim::kAttrFrameSize + size_t(feature)] == 1;
}

// ---- A call beside its bare requests, interleaved ------------------------------------

// Times `call` and `bare` in turn, swapping which goes first on every iteration (the
// second of two requests in a row is the dearer one); the run's time is the
// library's. Every kClearEvery rounds `tidy` empties the simulated host's logs, so
// that their growth lands on neither side. Both must answer true, or the run reports
// nothing but the failure. Reports both costs, their difference and their ratio.
template <class Call, class Bare, class Tidy>
void interleaveWithBare(benchmark::State &state, Call call, Bare bare, Tidy tidy) {
  Clock::duration bare_total{};
  Clock::duration library_total{};
  uint64_t round = 0;
  const uint64_t before = library_allocations::count();
  for (auto _ : state) {
    if (++round % kClearEvery == 0) tidy();
    bool library_ok = false, bare_ok = false;
    const auto [library, bare_time] = inTurn(round, [&] { library_ok = call(); }, [&] { bare_ok = bare(); });
    if (!library_ok || !bare_ok) {
      state.SkipWithError(library_ok ? "the bare requests failed" : "the library's call failed");
      return;
    }
    bare_total += bare_time;
    library_total += library;
    state.SetIterationTime(std::chrono::duration<double>(library).count());
  }
  reportAllocations(state, before);
  const double calls = double(state.iterations());
  const double bare_ns = nsPerCall(bare_total, calls);
  const double library_ns = nsPerCall(library_total, calls);
  state.counters["bare_ns"] = bare_ns;
  state.counters["library_ns"] = library_ns;
  state.counters["added_ns"] = library_ns - bare_ns;
  state.counters["ratio"] = library_ns / bare_ns;
}

// The main of a benchmark program: the library's code located for the allocation
// count, a host built by `build` (false: it could not be), the library started on
// it, the benchmarks run and the library released. 1 when the start failed.
template <class Build>
int runBenchmarks(int argc, char **argv, Build build) {
  benchmark::Initialize(&argc, argv);
  library_allocations::locate(reinterpret_cast<void *>(&qvdevInit));
  qvsim::Host host;
  if (!build(host) || qvdevInit(0) != QVDEV_SUCCESS) return 1;
  benchmark::RunSpecifiedBenchmarks();
  qvdevRelease();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_support
