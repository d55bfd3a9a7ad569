// Cost and heap allocations per call of the memory, ECC and retired-pages queries,
// against the bare requests that each call sends through the simulated driver (its
// feature check and its request), measured in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "card_model.h"
#include "model_ecc.h"
#include "model_memory.h"
#include "model_repair.h"
#include "qvdev.h"
#include "qvsim.h"
#include "realistic_host.h"

namespace {

constexpr int kDevice = 5;  // a PXU-D30 with two instances, among sixteen cards

qvsim::Host *g_host = nullptr;
int g_ctl = -1;  // the benchmark's own descriptor of the control node, for the bare requests

// One bare request with a zeroed record of its size and the head of device kDevice.
bool bareRequest(uint32_t number, uint32_t offered, const std::vector<std::pair<size_t, uint64_t>> &body) {
  alignas(8) uint8_t record[256] = {};
  bench_support::head(record, 6, offered, kDevice);
  for (const auto &[offset, value] : body) bench_support::put<uint64_t>(record, offset, value);
  return ioctl(g_ctl, number, record) >= 0;
}

// What one call of a query sends, bare: its feature checks and its requests.
struct Bare {
  int feature_checks;
  uint32_t number;
  uint32_t offered;
  std::vector<std::pair<size_t, uint64_t>> body;
  int requests = 1;
};

// Nanoseconds of one call's bare requests, or 0 when one fails.
double bareNs(const Bare &bare) {
  alignas(8) uint64_t list[512] = {};
  std::vector<std::pair<size_t, uint64_t>> body = bare.body;
  for (auto &[offset, value] : body) {
    if (value == UINT64_MAX) value = reinterpret_cast<uintptr_t>(list);  // a list address
  }
  return bench_support::referenceNs(*g_host, [&] {
    for (int c = 0; c < bare.feature_checks; ++c) {
      if (!bench_support::bareFeatureCheck(g_ctl, kDevice)) return false;
    }
    for (int r = 0; r < bare.requests; ++r) {
      if (!bareRequest(bare.number, bare.offered, body)) return false;
    }
    return true;
  });
}

// Runs one query per iteration, refuses to report on a failure, and reports the
// library's allocations per call and the cost against the call's bare requests.
template <typename Query>
void measure(benchmark::State &state, const Bare &bare, Query query) {
  bench_support::measureAgainst(
      state, *g_host, query, [&] { return bareNs(bare); }, "bare_requests");
}

constexpr uint64_t kListAddress = UINT64_MAX;

void BM_MemoryUsage(benchmark::State &state) {
  qvdevMemoryUsage_t info{};
  info.version = 6;
  measure(state,
          {1,
           qvsim::kGetMemoryInfo,
           120,
           {{qvsim::kMemKind, 1}, {qvsim::kMemChannelCount, 4}, {qvsim::kMemChannelList, kListAddress}}},
          [&] { return qvdevGetMemoryUsage(&info, kDevice); });
  if (info.channelNumber != 4) state.SkipWithError("the channels were not read");
}
BENCHMARK(BM_MemoryUsage);

void BM_MemoryUsageV2(benchmark::State &state) {
  qvdevMemoryUsageV2_t info{};
  measure(state, {1, qvsim::kGetMemoryInfo, 120, {{qvsim::kMemKind, 1}}},
          [&] { return qvdevGetMemoryUsageV2(&info, kDevice); });
}
BENCHMARK(BM_MemoryUsageV2);

void BM_EccInfo(benchmark::State &state) {
  qvdevECCInfo_t info{};
  info.version = 6;
  measure(state, {1, qvsim::kGetEccInfo, 144, {}}, [&] { return qvdevGetECCInfo(&info, kDevice); });
}
BENCHMARK(BM_EccInfo);

void BM_RetiredPages(benchmark::State &state) {
  qvdevRetiredPages_t info{};
  info.version = 6;
  info.cause = 1;
  measure(state,
          {1,
           qvsim::kGetRetiredPages,
           40,
           {{qvsim::kPagesCause, 1}, {qvsim::kPagesCount, 512}, {qvsim::kPagesList, kListAddress}}},
          [&] { return qvdevGetRetiredPages(&info, kDevice); });
  if (info.pageCount != 64) state.SkipWithError("the pages were not read");
}
BENCHMARK(BM_RetiredPages);

// Two passes of the extended query, each with its own feature check, after the
// call's own: the two entry arrays are the call's allocations.
void BM_MemEccCounter(benchmark::State &state) {
  qvdevMemEccCounter_t info{};
  info.version = 6;
  measure(state,
          {3,
           qvsim::kGetEccInfo,
           144,
           {{qvsim::kEccList1Count, 8}, {qvsim::kEccList1Addr, kListAddress}, {qvsim::kEccList2Count, 4}},
           2},
          [&] { return qvdevGetMemEccCounter(&info, kDevice); });
  if (info.entryList1Sum0 != 8) state.SkipWithError("the entries were not summed");
}
BENCHMARK(BM_MemEccCounter);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  library_allocations::locate(reinterpret_cast<void *>(&qvdevInit));
  qvsim::Host host;
  g_host = &host;
  qvsim::Cards cards(host);
  bench_host::addSixteenCards(cards);
  constexpr uint64_t kGiB = 1 << 20;
  host.layer<qvsim::MemoryModel>().set(kDevice, {.phy_total = 32 * kGiB,
                                                 .phy_used = 6 * kGiB,
                                                 .virt_total = 64 * kGiB,
                                                 .virt_used = 8 * kGiB,
                                                 .channels = {1572864, 1572864, 1572864, 1572864},
                                                 .ext_mem1 = 4 * kGiB,
                                                 .ext_mem2 = 2 * kGiB});
  qvsim::EccCounters counters{.single_bit = 9, .corrected = 9, .total = 9};
  for (int i = 0; i < 8; ++i) counters.list1.push_back({.kind = 0, .entry_class = 1, .count = 1});
  for (int i = 0; i < 4; ++i) counters.list2.push_back({.kind = 1, .entry_class = 2, .count = 2});
  host.layer<qvsim::EccModel>().set(kDevice, counters);
  std::vector<uint64_t> pages(64);
  for (size_t i = 0; i < pages.size(); ++i) pages[i] = 0x4000'0000 + i * 0x1000;
  host.layer<qvsim::RepairModel>().pages(kDevice, 1, pages);
  g_ctl = open(qvsim::kControlNode, O_WRONLY);
  if (g_ctl < 0 || qvdevInit(0) != QVDEV_SUCCESS) return 1;
  benchmark::RunSpecifiedBenchmarks();
  qvdevRelease();
  close(g_ctl);
  benchmark::Shutdown();
  return 0;
}
