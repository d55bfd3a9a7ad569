// What the benchmarks of the library's queries share: a loop of checked calls that
// refuses to report on a failure, the simulated driver's request log kept short,
// the library's allocations per call, and the cost beside a reference measured in
// the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
  state.counters["allocs_per_call"] =
      benchmark::Counter(double(library_allocations::count() - before) /
                         double(state.iterations() * calls_per_iteration * state.threads()));
}

// The reference's cost as "<name>_ns" and the call's cost against it as "x_<name>",
// averaged over the threads of a run that has several.
inline void reportAgainst(benchmark::State &state, double call_ns, double reference_ns, const std::string &name) {
  state.counters[name + "_ns"] = benchmark::Counter(reference_ns, benchmark::Counter::kAvgThreads);
  state.counters["x_" + name] = benchmark::Counter(call_ns / reference_ns, benchmark::Counter::kAvgThreads);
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

// The driver requests that one call sends, as the simulated driver logged them, sent
// again bare on the library's own descriptor of the control node: each as a record of
// its own length holding the bytes the library sent, where every word that held an
// address of this process (a list or table the request points at) points at a buffer
// of the replay's own instead. Each must give the result it gave the library, or the
// run reports nothing but the failure.
class BareReplay {
 public:
  // Room behind each pointer of a request: more than any list a query offers.
  static constexpr size_t kPointedRoom = 64 * 1024;

  template <class Call>
  BareReplay(qvsim::Host &host, Call call) : fd_(libraryControlDescriptor()) {
    const std::vector<std::pair<uintptr_t, uintptr_t>> mapped = mappings();
    auto isAddress = [&mapped](uint64_t word) {
      for (const auto &[low, high] : mapped) {
        if (word >= low && word < high) return true;
      }
      return false;
    };
    host.clear_log();
    bool called = call();
    for (const qvsim::LogEntry &entry : host.log()) {
      if (entry.node != qvsim::kControlNode) called = false;
      Replayed r{entry.number, entry.result, {}, {}, {}, {}};
      r.record.resize(std::max<size_t>(entry.offered, qvsim::request_size(entry.number)));
      std::memcpy(r.record.data(), entry.sent.data(), std::min(r.record.size(), entry.sent.size()));
      for (size_t at = 0; at + sizeof(uint64_t) <= std::min(r.record.size(), entry.sent.size()); at += 8) {
        uint64_t word;
        std::memcpy(&word, r.record.data() + at, sizeof word);
        if (!isAddress(word)) continue;
        r.pointers.push_back(at);
        r.pointed.emplace_back(kPointedRoom);
      }
      r.scratch.resize(r.record.size());
      requests_.push_back(std::move(r));
    }
    host.clear_log();
    ready_ = called && fd_ >= 0 && !requests_.empty();
  }

  bool ready() const { return ready_; }
  size_t requests() const { return requests_.size(); }

  bool send() {
    for (Replayed &r : requests_) {
      std::memcpy(r.scratch.data(), r.record.data(), r.record.size());
      for (size_t i = 0; i < r.pointers.size(); ++i) {
        const uint64_t address = reinterpret_cast<uintptr_t>(r.pointed[i].data());
        std::memcpy(r.scratch.data() + r.pointers[i], &address, sizeof address);
      }
      if (ioctl(fd_, r.number, r.scratch.data()) != r.result) return false;
    }
    return true;
  }

 private:
  struct Replayed {
    uint32_t number;
    int result;
    std::vector<uint8_t> record;   // as the library sent it
    std::vector<uint8_t> scratch;  // the copy each replay sends
    std::vector<size_t> pointers;  // offsets of the words that held addresses
    std::vector<std::vector<uint8_t>> pointed;
  };

  // The address ranges mapped in this process.
  static std::vector<std::pair<uintptr_t, uintptr_t>> mappings() {
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    FILE *maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return ranges;
    unsigned long low, high;
    char rest[512];
    while (std::fscanf(maps, "%lx-%lx", &low, &high) == 2) {
      ranges.emplace_back(low, high);
      if (std::fgets(rest, sizeof rest, maps) == nullptr) break;
    }
    std::fclose(maps);
    return ranges;
  }

  int fd_;
  bool ready_ = false;
  std::vector<Replayed> requests_;
};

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
    const auto [library, bare_time] = inTurn(
        round, [&] { library_ok = call(); }, [&] { bare_ok = bare(); });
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

// The same, with the bare requests sent through `sender`, a sender on the library's own
// descriptor of the control node; nothing is timed when the library holds none.
template <class Sender, class Call, class BareCall, class Tidy>
void interleaveWithSender(benchmark::State &state, Sender &sender, Call call, BareCall bare_call, Tidy tidy) {
  if (!sender.opened()) {
    state.SkipWithError("the library holds no descriptor of the control node");
    return;
  }
  interleaveWithBare(
      state, call, [&] { return bare_call(sender); }, tidy);
}

// The main of a benchmark program: the library's code located for the allocation
// count, a host built by `build` (false: it could not be), the library started on
// it, the benchmarks run and the library released. 1 when a flag is not known (a flag
// mistyped would otherwise run every benchmark at its full time) or the start failed.
template <class Build>
int runBenchmarks(int argc, char **argv, Build build) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  library_allocations::locate(reinterpret_cast<void *>(&qvdevInit));
  qvsim::Host host;
  if (!build(host) || qvdevInit(0) != QVDEV_SUCCESS) return 1;
  benchmark::RunSpecifiedBenchmarks();
  qvdevRelease();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_support
