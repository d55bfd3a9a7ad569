// Cost and heap allocations per call of the link-port queries, each beside the same
// requests it sends (the feature check included) sent bare to the simulated driver,
// interleaved in one run; the QSFP-DD status, which sends none, beside the serial
// number.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_support.h"
#include "model_link.h"
#include "qvdev.h"
#include "qvsim.h"
#include "realistic_host.h"

namespace {

constexpr int kPxuD30 = 1;  // the device the queries ask: eight ports
constexpr int kPxuB30 = 0;  // six ports, a QSFP-DD cage and module to each
constexpr uint32_t kPort = 3;

// One query per iteration, every result checked, beside the same requests it sends
// (the feature check included), replayed bare on the library's own descriptor of the
// control node and interleaved with it.
template <typename Query>
void measure(benchmark::State &state, Query query) {
  qvsim::Host &host = *qvsim::Host::active();
  auto call = [&] { return query() == QVDEV_SUCCESS; };
  bench_support::BareReplay bare(host, call);
  if (!bare.ready()) {
    state.SkipWithError("the query failed, or sent a request the replay cannot carry");
    return;
  }
  state.counters["requests"] = double(bare.requests());
  bench_support::interleaveWithBare(
      state, call, [&] { return bare.send(); }, [&] { host.clear_log(); });
}

template <typename Record>
Record v6() {
  Record record{};
  record.version = 6;
  return record;
}

void BM_LinkStatus(benchmark::State &state) {
  auto record = v6<qvdevPXULinkStatus_t>();
  measure(state, [&] { return qvdevGetPXULinkStatus(&record, kPxuD30, kPort); });
}
BENCHMARK(BM_LinkStatus)->UseManualTime();

void BM_LinkSpeed(benchmark::State &state) {
  auto record = v6<qvdevPXULinkSpeedInfo_t>();
  measure(state, [&] { return qvdevGetPXULinkSpeedInfo(&record, kPxuD30, kPort); });
}
BENCHMARK(BM_LinkSpeed)->UseManualTime();

void BM_LinkCounters(benchmark::State &state) {
  auto record = v6<qvdevPXULinkCounter_t>();
  measure(state, [&] { return qvdevGetPXULinkCounter(&record, kPxuD30, kPort); });
}
BENCHMARK(BM_LinkCounters)->UseManualTime();

void BM_LinkPortIp(benchmark::State &state) {
  auto record = v6<qvdevPXULinkPortIP_t>();
  measure(state, [&] { return qvdevGetPXULinkPortIP(&record, kPxuD30, kPort); });
}
BENCHMARK(BM_LinkPortIp)->UseManualTime();

void BM_LinkRemoteInfo(benchmark::State &state) {
  auto record = v6<qvdevPXULinkRemoteInfo_t>();
  measure(state, [&] { return qvdevGetPXULinkRemoteInfo(&record, kPxuD30, kPort); });
}
BENCHMARK(BM_LinkRemoteInfo)->UseManualTime();

void BM_LinkDevSN(benchmark::State &state) {
  auto record = v6<qvdevPXULinkDevSN_t>();
  measure(state, [&] { return qvdevGetPXULinkDevSN(&record, kPxuD30); });
}
BENCHMARK(BM_LinkDevSN)->UseManualTime();

// A count, not a result: eight usable ports is the only right answer here.
void BM_LinkPortCount(benchmark::State &state) {
  measure(state, [] { return qvdevGetPXULinkPortNumber(kPxuD30) == 8 ? QVDEV_SUCCESS : -1; });
}
BENCHMARK(BM_LinkPortCount)->UseManualTime();

// The optical module of a PXU-B30 port, decoded from the 800-byte module memory.
void BM_OpticalInfo(benchmark::State &state) {
  qvdevOpticalInfo_t record{};
  measure(state, [&] {
    const int result = qvdevGetOpticalInfo(&record, kPxuB30, kPort);
    return result == QVDEV_SUCCESS && record.present == 1 ? QVDEV_SUCCESS : -1;
  });
}
BENCHMARK(BM_OpticalInfo)->UseManualTime();

// No request: the cage bits from the card data, beside the serial number, which also
// answers from it.
void BM_QsfpddStatus(benchmark::State &state) {
  auto cages = v6<qvdevQsfpddStatus_t>();
  auto serial = v6<qvdevCardSN_t>();
  bench_support::interleaveWithBare(
      state, [&] { return qvdevGetQsfpddStatus(&cages, kPxuB30) == QVDEV_SUCCESS && cages.status[5] == 1; },
      [&] { return qvdevGetCardSN(&serial, kPxuB30) == QVDEV_SUCCESS; }, [] { qvsim::Host::active()->clear_log(); });
}
BENCHMARK(BM_QsfpddStatus)->UseManualTime();

}  // namespace

int main(int argc, char **argv) {
  return bench_support::runBenchmarks(argc, argv, [](qvsim::Host &host) {
    qvsim::Cards cards(host);
    bench_host::addSixteenCards(cards);
    cards.card(kPxuB30).qsfpdd_status(0x3F);  // a module in each of its six cages
    host.layer<qvsim::LinkModel>();
    return true;
  });
}
