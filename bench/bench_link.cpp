// Cost and heap allocations per call of the link-port queries, against the bare
// status request that the simulated driver answers, measured in the same run.
#include <benchmark/benchmark.h>
#include <sys/ioctl.h>

#include <cstdint>

#include "bench_support.h"
#include "model_link.h"
#include "qvdev.h"
#include "qvsim.h"
#include "realistic_host.h"

namespace {

constexpr int kPxuD30 = 1;  // the device the queries ask: eight ports
constexpr uint32_t kPort = 3;

// The bare status request of the port, through the library's own descriptor of the
// control node; its result code.
int bareStatusRequest() {
  static const int ctl = bench_support::libraryControlDescriptor();
  alignas(8) uint8_t record[32] = {};
  bench_support::head(record, 6, sizeof(record), 0);
  bench_support::put<uint32_t>(record, 16, kPort);
  return ioctl(ctl, qvsim::kGetLinkStatus, record);
}

// One query per iteration, every result checked, against the bare status request.
template <typename Query>
void measure(benchmark::State &state, Query query) {
  qvsim::Host &host = *qvsim::Host::active();
  bench_support::measureAgainst(
      state, host, query, [&] { return bench_support::referenceNs(host, [] { return bareStatusRequest() == 0; }); },
      "bare_request");
}

template <typename Record>
Record v6() {
  Record record{};
  record.version = 6;
  return record;
}

void BM_Reference_BareStatusRequest(benchmark::State &state) { measure(state, bareStatusRequest); }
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
  return bench_support::runBenchmarks(argc, argv, [](qvsim::Host &host) {
    qvsim::Cards cards(host);
    bench_host::addSixteenCards(cards);
    host.layer<qvsim::LinkModel>();
    return true;
  });
}
