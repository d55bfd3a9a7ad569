// Driver requests built by hand and sent bare on the library's own descriptor, and
// the interleaved timing of a library call beside its bare requests, for the
// benchmarks that report what the library adds to the driver's cost.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bench_support.h"
#include "card_model.h"
#include "qvsim.h"

namespace bare_requests {

inline constexpr uint32_t kFeatureCount = 53;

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

inline void head(uint8_t *record, uint16_t version, uint32_t offered, uint16_t handle) {
  put<uint16_t>(record, qvsim::kHeadVersion, version);
  put<uint32_t>(record, qvsim::kHeadOffered, offered);
  put<uint16_t>(record, qvsim::kHeadHandle, handle);
}

// The library's own descriptor of the control node: the simulated host serves
// descriptors at different costs, so the bare requests go through the same one.
inline int libraryControlDescriptor() {
  for (const qvsim::OpenDescriptor &open : qvsim::Host::active()->open_descriptors()) {
    if (open.node == qvsim::kControlNode) return open.fd;
  }
  return -1;
}

// The feature-support request, as the library's feature check sends it.
inline bool featureSupported(int fd, uint16_t version, uint16_t handle, size_t index) {
  alignas(8) uint8_t support[32 + kFeatureCount] = {};
  head(support, version, qvsim::kAttrFrameSize, handle);
  put<uint32_t>(support, 16, kFeatureCount);
  put<uint64_t>(support, 24, reinterpret_cast<uintptr_t>(support + 32));
  return ioctl(fd, qvsim::kGetSupportTable, support) == 0 && support[32 + index] == 1;
}

// Times `call` and `bare` in turn, swapping which goes first on every iteration (the
// second of two requests in a row is the dearer one); the run's time is the
// library's. Every kClearEvery rounds `tidy` empties the simulated host's logs, so that
// their growth lands on neither side. Both must answer true, or the run reports
// nothing.
template <class Call, class Bare, class Tidy>
void interleave(benchmark::State &state, Call call, Bare bare, Tidy tidy) {
  using bench_support::Clock;
  Clock::duration bare_total{};
  Clock::duration library_total{};
  uint64_t round = 0;
  const uint64_t before = library_allocations::count();
  for (auto _ : state) {
    if (++round % bench_support::kClearEvery == 0) tidy();
    const bool library_first = round % 2 == 0;
    Clock::time_point start = Clock::now();
    const bool first_ok = library_first ? call() : bare();
    Clock::time_point middle = Clock::now();
    const bool second_ok = library_first ? bare() : call();
    Clock::time_point end = Clock::now();
    if (!first_ok || !second_ok) {
      state.SkipWithError((library_first ? first_ok : second_ok) ? "the bare requests failed"
                                                                 : "the library's call failed");
      return;
    }
    const Clock::duration library = library_first ? middle - start : end - middle;
    bare_total += library_first ? end - middle : middle - start;
    library_total += library;
    state.SetIterationTime(std::chrono::duration<double>(library).count());
  }
  bench_support::reportAllocations(state, before);
  const double calls = double(state.iterations());
  const double bare_ns = bench_support::nsPerCall(bare_total, calls);
  const double library_ns = bench_support::nsPerCall(library_total, calls);
  state.counters["bare_ns"] = bare_ns;
  state.counters["library_ns"] = library_ns;
  state.counters["added_ns"] = library_ns - bare_ns;
  state.counters["ratio"] = library_ns / bare_ns;
}

}  // namespace bare_requests
