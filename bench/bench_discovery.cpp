// Cost of device discovery on simulated hosts of growing size: time and driver
// requests per published device, for the unique-id rule (the usual path) and for
// the bus-address rule that drivers without a device list fall back to.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>

#include "card_model.h"
#include "qvdev.h"
#include "qvsim.h"

namespace {

// The driver's device list holds 128 unique ids; further cards are not listed.
constexpr int kListedCards = 128;

// What the unique-id rule asks for: the driver info, one device info per device and
// per instance, and a card info per construction (four per device, three per
// instance); edge requests only for edge card types, which these hosts lack.
int64_t expectedUniqueIdRequests(int64_t devices, int64_t instances_per_device) {
  return 1 + devices * (1 + instances_per_device) + 4 * devices + 3 * devices * instances_per_device;
}

void report(benchmark::State &state, int64_t entries, int64_t requests) {
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["requests_per_entry"] = static_cast<double>(requests) / static_cast<double>(entries);
  state.counters["time_per_entry"] = benchmark::Counter(static_cast<double>(state.iterations() * entries),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs card_init on the library that qvdevInit started, and clears the host's request
// log between runs so that it does not grow with the iterations.
void runDiscovery(benchmark::State &state, qvsim::Host &host) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(card_init());
    state.PauseTiming();
    host.clear_log();
    state.ResumeTiming();
  }
}

void BM_UniqueIdRule(benchmark::State &state) {
  const int cards_on_host = static_cast<int>(state.range(0));
  const int instances = static_cast<int>(state.range(1));
  qvsim::Host host;
  qvsim::Cards cards(host);
  for (int i = 0; i < cards_on_host; ++i) cards.add(qvsim::Card::type(20).with_instances(instances));
  if (qvdevInit(0) != QVDEV_SUCCESS) {
    state.SkipWithError("qvdevInit failed");
    return;
  }
  host.clear_log();
  const int result = card_init();
  const auto requests = static_cast<int64_t>(host.log().size());
  const int64_t devices = std::min(cards_on_host, kListedCards);
  const int64_t entries = devices * (1 + instances);
  if (result != QVDEV_SUCCESS) {
    state.SkipWithError("card_init failed");
  } else if (requests != expectedUniqueIdRequests(devices, instances)) {
    state.SkipWithError("discovery sent requests beyond those it should");
  } else {
    runDiscovery(state, host);
    report(state, entries, requests);
  }
  qvdevRelease();
}

// Every probed id is tried on every node: the rule's cost grows with the square of
// the devices, so it runs on smaller hosts.
void BM_BusAddressRule(benchmark::State &state) {
  const int cards_on_host = static_cast<int>(state.range(0));
  qvsim::Host host;
  qvsim::Cards cards(host);
  for (int i = 0; i < cards_on_host; ++i) cards.add(qvsim::Card::type(20));
  host.fault(qvsim::kControlNode, qvsim::kGetDriverInfo, qvsim::Fault::error(EIO).always());
  if (qvdevInit(0) != QVDEV_SUCCESS) {
    state.SkipWithError("qvdevInit failed");
    return;
  }
  host.clear_log();
  const int result = card_init();
  const auto requests = static_cast<int64_t>(host.log().size());
  if (result != QVDEV_SUCCESS) {
    state.SkipWithError("card_init failed");
  } else {
    runDiscovery(state, host);
    report(state, cards_on_host, requests);
  }
  qvdevRelease();
}

BENCHMARK(BM_UniqueIdRule)
    ->ArgNames({"cards", "instances"})
    ->ArgsProduct({{1, 16, 64, 256}, {0, 2}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BusAddressRule)->ArgNames({"cards"})->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
