// Cost of device discovery on simulated hosts of growing size: time and driver
// requests per published device, for the unique-id rule (the usual path) and for
// the bus-address rule that drivers without a device list fall back to. Every card
// sits in a slot with its "/sys/bus/pci/slots" entry, as on a real server.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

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

// Runs card_init on the library that qvdevInit started, checking each result, with
// the host's request log off so that it neither grows nor costs.
void runDiscovery(benchmark::State &state, qvsim::Host &host) {
  host.log_requests(false);
  for (auto _ : state) {
    if (card_init() != QVDEV_SUCCESS) {
      state.SkipWithError("card_init failed");
      break;
    }
  }
  host.log_requests(true);
}

// A host of cards of type 20, each in a slot of its own; instances per card.
void addCards(qvsim::Cards &cards, int count, int instances) {
  for (int i = 0; i < count; ++i) {
    cards.add(qvsim::Card::type(20).with_instances(instances).slot("slot" + std::to_string(i)));
  }
}

// One discovery on a started library, checked: its result, and that it sent only the
// requests the rule names. The entries it published, or nothing after a failure.
std::optional<int64_t> checkedDiscovery(benchmark::State &state, qvsim::Host &host, int cards_on_host, int instances) {
  host.clear_log();
  const int result = card_init();
  const auto requests = static_cast<int64_t>(host.log().size());
  const int64_t devices = std::min(cards_on_host, kListedCards);
  if (result != QVDEV_SUCCESS) {
    state.SkipWithError("card_init failed");
    return std::nullopt;
  }
  if (requests != expectedUniqueIdRequests(devices, instances)) {
    state.SkipWithError("discovery sent requests beyond those it should");
    return std::nullopt;
  }
  qvdevDeviceCount_t count{};
  count.version = 6;
  if (qvdevGetDeviceCount(&count) != QVDEV_SUCCESS || count.deviceCount != devices) {
    state.SkipWithError("discovery published another device count");
    return std::nullopt;
  }
  return devices * (1 + instances);
}

constexpr int kReferenceCards = 4;

// Seconds per published entry of discoveries on a host of 4 cards, measured apart
// from the benchmark's own host (one host is active at a time).
std::optional<double> perEntryOnFourCards(benchmark::State &state, int instances) {
  constexpr int kCards = kReferenceCards;
  constexpr int kRuns = 500;
  qvsim::Host host;
  qvsim::Cards cards(host);
  addCards(cards, kCards, instances);
  if (qvdevInit(0) != QVDEV_SUCCESS) {
    state.SkipWithError("qvdevInit failed");
    return std::nullopt;
  }
  std::optional<int64_t> entries = checkedDiscovery(state, host, kCards, instances);
  std::optional<double> per_entry;
  if (entries) {
    host.log_requests(false);
    const auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (int i = 0; i < kRuns; ++i) failed += card_init() != QVDEV_SUCCESS;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    host.log_requests(true);
    if (failed == 0)
      per_entry = took.count() / (kRuns * static_cast<double>(*entries));
    else
      state.SkipWithError("card_init failed on the host of 4 cards");
  }
  qvdevRelease();
  return per_entry;
}

void BM_UniqueIdRule(benchmark::State &state) {
  const int cards_on_host = static_cast<int>(state.range(0));
  const int instances = static_cast<int>(state.range(1));
  const std::optional<double> four_cards = perEntryOnFourCards(state, instances);
  if (!four_cards) return;
  qvsim::Host host;
  qvsim::Cards cards(host);
  addCards(cards, cards_on_host, instances);
  if (qvdevInit(0) != QVDEV_SUCCESS) {
    state.SkipWithError("qvdevInit failed");
    return;
  }
  if (const std::optional<int64_t> entries = checkedDiscovery(state, host, cards_on_host, instances)) {
    const auto requests = static_cast<int64_t>(host.log().size());
    const auto start = std::chrono::steady_clock::now();
    runDiscovery(state, host);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    report(state, *entries, requests);
    // The cost per entry here over that on a host of 4 cards; and per card on the
    // host, since beyond the 128 cards that the driver lists, cards add nodes and slot
    // entries to scan but no entries.
    const double per_entry = took.count() / (static_cast<double>(state.iterations()) * static_cast<double>(*entries));
    state.counters["vs_4_cards"] = per_entry / *four_cards;
    const double per_card = per_entry * static_cast<double>(*entries) / cards_on_host;
    state.counters["per_card_vs_4_cards"] = per_card / (*four_cards * (1 + instances));
  }
  qvdevRelease();
}

// Every probed id is tried on every node: the rule's cost grows with the square of
// the devices, so it runs on smaller hosts.
void BM_BusAddressRule(benchmark::State &state) {
  const int cards_on_host = static_cast<int>(state.range(0));
  qvsim::Host host;
  qvsim::Cards cards(host);
  addCards(cards, cards_on_host, 0);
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
    ->ArgsProduct({{1, 4, 16, 64, 128, 256}, {0, 2}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BusAddressRule)->ArgNames({"cards"})->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
