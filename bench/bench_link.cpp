// Cost and heap allocations per call of the link-port queries, against the bare
// status request that the simulated driver answers, measured in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "card_model.h"
#include "library_allocations.h"
#include "model_link.h"
#include "qvdev.h"
#include "qvsim.h"
#include "realistic_host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPxuD30 = 1;  // the device the queries ask: eight ports
constexpr uint32_t kPort = 3;
constexpr uint32_t kLinkStatusRequest = qvsim::kGetLinkStatus;
constexpr int kReferenceRounds = 2000;
constexpr uint64_t kClearEvery = 1024;  // the simulated driver's request log is emptied this often

int g_ctl = -1;  // the bench's own descriptor of the control node, for the bare request
qvsim::Host *g_host = nullptr;

// Nanoseconds of one bare status request through the simulated driver.
double bareRequestNs() {
  unsigned char record[32] = {};
  const uint32_t header[2] = {6, 32};
  std::memcpy(record, header, sizeof(header));
  const auto begin = Clock::now();
  for (int i = 0; i < kReferenceRounds; ++i) {
    std::memcpy(record + 16, &kPort, sizeof(kPort));
    if (ioctl(g_ctl, kLinkStatusRequest, record) != 0) return 0;
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / kReferenceRounds;
}

// Runs one query per iteration, refuses to report on a failure, and reports the
// library's allocations per call and the cost against a bare request.
template <typename Query>
void measure(benchmark::State &state, Query query) {
  // An empty request log at the start and a short one all along: no call pays for
  // the log of the ones before.
  g_host->clear_log();
  const uint64_t allocations = library_allocations::count();
  const auto begin = Clock::now();
  uint64_t calls = 0;
  for (auto _ : state) {
    if (++calls % kClearEvery == 0) g_host->clear_log();
    const int result = query();
    if (result != QVDEV_SUCCESS) {
      state.SkipWithError(("query failed with " + std::to_string(result)).c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  const double per_call =
      std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / static_cast<double>(state.iterations());
  const double reference = bareRequestNs();
  if (reference <= 0) {
    state.SkipWithError("the bare reference request failed");
    return;
  }
  state.counters["allocs_per_call"] =
      benchmark::Counter(double(library_allocations::count() - allocations) / double(state.iterations()));
  state.counters["bare_request_ns"] = reference;
  state.counters["x_bare_request"] = per_call / reference;
}

template <typename Record>
Record v6() {
  Record record{};
  record.version = 6;
  return record;
}

void BM_Reference_BareStatusRequest(benchmark::State &state) {
  measure(state, [] {
    unsigned char record[32] = {};
    const uint32_t header[2] = {6, 32};
    std::memcpy(record, header, sizeof(header));
    std::memcpy(record + 16, &kPort, sizeof(kPort));
    return ioctl(g_ctl, kLinkStatusRequest, record);
  });
}
BENCHMARK(BM_Reference_BareStatusRequest);

void BM_LinkStatus(benchmark::State &state) {
  auto record = v6<qvdevPXULinkStatus_t>();
  measure(state, [&] { return qvdevGetPXULinkStatus(&record, kPxuD30, kPort); });
}
BENCHMARK(BM_LinkStatus);

void BM_LinkSpeed(benchmark::State &state) {
  auto record = v6<qvdevPXULinkSpeedInfo_t>();
  measure(state, [&] { return qvdevGetPXULinkSpeedInfo(&record, kPxuD30, kPort); });
}
BENCHMARK(BM_LinkSpeed);

void BM_LinkCounters(benchmark::State &state) {
  auto record = v6<qvdevPXULinkCounter_t>();
  measure(state, [&] { return qvdevGetPXULinkCounter(&record, kPxuD30, kPort); });
}
BENCHMARK(BM_LinkCounters);

void BM_LinkPortIp(benchmark::State &state) {
  auto record = v6<qvdevPXULinkPortIP_t>();
  measure(state, [&] { return qvdevGetPXULinkPortIP(&record, kPxuD30, kPort); });
}
BENCHMARK(BM_LinkPortIp);

void BM_LinkRemoteInfo(benchmark::State &state) {
  auto record = v6<qvdevPXULinkRemoteInfo_t>();
  measure(state, [&] { return qvdevGetPXULinkRemoteInfo(&record, kPxuD30, kPort); });
}
BENCHMARK(BM_LinkRemoteInfo);

void BM_LinkDevSN(benchmark::State &state) {
  auto record = v6<qvdevPXULinkDevSN_t>();
  measure(state, [&] { return qvdevGetPXULinkDevSN(&record, kPxuD30); });
}
BENCHMARK(BM_LinkDevSN);

// A count, not a result: eight usable ports is the only right answer here.
void BM_LinkPortCount(benchmark::State &state) {
  measure(state, [] { return qvdevGetPXULinkPortNumber(kPxuD30) == 8 ? QVDEV_SUCCESS : -1; });
}
BENCHMARK(BM_LinkPortCount);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  library_allocations::locate(reinterpret_cast<void *>(&qvdevInit));
  qvsim::Host host;
  g_host = &host;
  qvsim::Cards cards(host);
  bench_host::addSixteenCards(cards);
  host.layer<qvsim::LinkModel>();
  g_ctl = open(qvsim::kControlNode, O_WRONLY);
  if (g_ctl < 0 || qvdevInit(0) != QVDEV_SUCCESS) return 1;
  benchmark::RunSpecifiedBenchmarks();
  qvdevRelease();
  close(g_ctl);
  benchmark::Shutdown();
  return 0;
}
