// Cost and heap allocations per call of the utilisation, codec and process queries,
// against the bare requests that each call sends through the simulated driver (its
// feature checks and its requests, with the same areas behind them), measured in the
// same run.
#include <benchmark/benchmark.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "model_memory.h"
#include "model_utilisation.h"
#include "qvdev.h"
#include "qvsim.h"
#include "realistic_host.h"

namespace {

constexpr int kDevice = 5;  // a PXU-D30 with two instances, among the sixteen cards
constexpr uint32_t kProcesses = 8;
constexpr uint32_t kRoom = 16;

// The library's descriptor of the control node, which the bare requests share.
int libraryCtl() {
  static const int ctl = bench_support::libraryControlDescriptor();
  return ctl;
}

// A field of a bare record: `value` of `width` bytes at `offset`; a value with kAt set
// is the address of that byte of the request's own buffer.
constexpr uint64_t kAt = 1ull << 63;
struct Field {
  size_t offset;
  uint64_t value;
  size_t width = 1;
};

// A request with the zeroed buffer of `size` bytes that the query builds for it.
struct BareRequest {
  uint32_t number;
  uint32_t offered;
  size_t size;
  std::vector<Field> body;
};

// What one call of a query sends, bare: its feature checks and its requests.
struct Bare {
  int feature_checks;
  std::vector<BareRequest> requests;
};

bool send(const BareRequest &request) {
  alignas(8) static thread_local uint8_t buffer[4096];
  std::memset(buffer, 0, request.size);
  bench_support::head(buffer, 6, request.offered, kDevice);
  for (const Field &field : request.body) {
    const uint64_t value = field.value & kAt ? reinterpret_cast<uintptr_t>(buffer + (field.value & ~kAt)) : field.value;
    std::memcpy(buffer + field.offset, &value, field.width);
  }
  return ioctl(libraryCtl(), request.number, buffer) >= 0;
}

// Nanoseconds of one call's bare requests, or 0 when one fails.
double bareNs(const Bare &bare) {
  return bench_support::referenceNs(*qvsim::Host::active(), [&] {
    for (int c = 0; c < bare.feature_checks; ++c) {
      if (!bench_support::bareFeatureCheck(libraryCtl(), kDevice)) return false;
    }
    for (const BareRequest &request : bare.requests) {
      if (!send(request)) return false;
    }
    return true;
  });
}

// Runs one query per iteration, refuses to report on a failure, and reports the
// library's allocations per call and per driver request and the cost against the
// call's bare requests.
template <typename Query>
void measure(benchmark::State &state, const Bare &bare, Query query) {
  bench_support::measureAgainst(
      state, *qvsim::Host::active(), query, [&] { return bareNs(bare); }, "bare_requests");
  if (state.counters.count("allocs_per_call") != 0) {
    state.counters["allocs_per_request"] = state.counters["allocs_per_call"].value / double(bare.requests.size());
  }
}

void BM_DeviceUtilization(benchmark::State &state) {
  qvdevDeviceUtilizationInfo_t info{};
  info.version = 6;
  measure(state, {1, {{qvsim::kGetCoreUtil, 40, 120, {{18, 80}, {24, kAt | 40, 8}}}}},
          [&] { return qvdevGetDeviceUtilizationInfo(&info, kDevice); });
  if (info.chip_util != 47) state.SkipWithError("the chip value was not read");
}
BENCHMARK(BM_DeviceUtilization);

void BM_TinyCoreUtilization(benchmark::State &state) {
  qvdevTinyCoreUtilization_t info{};
  info.version = 6;
  measure(state, {1, {{qvsim::kGetCoreUtil, 40, 130, {{18, 80}, {24, kAt | 40, 8}, {32, 10}}}}},
          [&] { return qvdevGetTinyCoreUtilization(&info, kDevice); });
  if (info.tinycore_num != 4 || info.tinycore_util[3] != 14) state.SkipWithError("the tiny cores were not read");
}
BENCHMARK(BM_TinyCoreUtilization);

void BM_DeviceCPUUtilization(benchmark::State &state) {
  qvdevDeviceCPUUtilization_t info{};
  info.version = 6;
  measure(state, {1, {{qvsim::kGetCpuUtil, 40, 120, {{18, 80}, {24, kAt | 40, 8}}}}},
          [&] { return qvdevGetDeviceCPUUtilization(&info, kDevice); });
  if (info.core_num != 8) state.SkipWithError("the CPU cores were not read");
}
BENCHMARK(BM_DeviceCPUUtilization);

void BM_DeviceCPUUtilizationV2(benchmark::State &state) {
  qvdevDeviceCPUUtilizationV2_t info{};
  info.version = 6;
  measure(state, {1, {{qvsim::kGetCpuUtil, 40, 2088, {{18, 32}, {24, kAt | 2100, 8}, {32, kAt | 40, 8}}}}},
          [&] { return qvdevGetDeviceCPUUtilizationV2(&info, kDevice); });
  if (info.core_detail[7][0] != 8) state.SkipWithError("the detail entries were not read");
}
BENCHMARK(BM_DeviceCPUUtilizationV2);

void BM_VideoCodecUtilization(benchmark::State &state) {
  qvdevVideoCodecUtilization_t info{};
  info.version = 6;
  measure(state, {1, {{qvsim::kGetCodecUtil, 32, 72, {{16, 20}, {17, 20}, {24, kAt | 32, 8}}}}},
          [&] { return qvdevGetVideoCodecUtilization(&info, kDevice); });
  if (info.decoder_count != 6) state.SkipWithError("the video cores were not split");
}
BENCHMARK(BM_VideoCodecUtilization);

void BM_ScalerUtilization(benchmark::State &state) {
  qvdevScalerUtilization_t info{};
  info.version = 6;
  measure(state, {1, {{qvsim::kGetCodecUtil, 32, 92, {{16, 20}, {17, 20}, {18, 20}, {24, kAt | 32, 8}}}}},
          [&] { return qvdevGetScalerUtilization(&info, kDevice); });
  if (info.count != 2) state.SkipWithError("the scalers were not read");
}
BENCHMARK(BM_ScalerUtilization);

void BM_CPUSamplingInterval(benchmark::State &state) {
  qvdevDeviceCPUSamplingInterval_t interval{6, 0};
  measure(state, {1, {{qvsim::kCtrlCpuSampling, 24, 24, {}}}},
          [&] { return qvdevGetDeviceCPUSamplingInterval(&interval, kDevice); });
  if (interval.timer == 0) state.SkipWithError("the interval was not read");
}
BENCHMARK(BM_CPUSamplingInterval);

// The process list has no feature check; its partition gates ask nothing of the
// driver while the partition queries are not built.
void BM_ProcessInfo(benchmark::State &state) {
  std::vector<qvdevProcessInfo_t> infos(kRoom);
  infos[0].version = 6;
  uint32_t count = 0;
  measure(state, {0, {{qvsim::kGetProcessInfo, 32, 32 + 24 * kRoom, {{16, kRoom, 4}, {24, kAt | 32, 8}}}}}, [&] {
    count = kRoom;
    return qvdevGetProcessInfo(&count, infos.data(), kDevice);
  });
  if (count != kProcesses) state.SkipWithError("the processes were not listed");
}
BENCHMARK(BM_ProcessInfo);

// Two feature checks, three process requests, then the memory usage with its own.
void BM_ProcessUtilization(benchmark::State &state) {
  std::vector<qvdevProcessUtilization_t> utils(kRoom);
  utils[0].version = 6;
  uint32_t count = 0;
  measure(state,
          {3,
           {{qvsim::kGetProcessUtil, 32, 32 + 16 * kRoom, {{20, kRoom, 4}, {24, kAt | 32, 8}}},
            {qvsim::kGetProcessUtilExt, 32, 32 + 24 * kProcesses, {{16, kProcesses, 4}, {24, kAt | 32, 8}}},
            {qvsim::kGetProcessInfo, 32, 32 + 24 * kProcesses, {{16, kProcesses, 4}, {24, kAt | 32, 8}}},
            {qvsim::kGetMemoryInfo,
             120,
             160,
             {{qvsim::kMemKind, 1}, {qvsim::kMemChannelCount, 4, 8}, {qvsim::kMemChannelList, kAt | 128, 8}}}}},
          [&] {
            count = kRoom;
            return qvdevGetProcessUtilization(&count, utils.data(), kDevice);
          });
  if (count != kProcesses || utils[7].mem_util != 3) state.SkipWithError("the processes were not matched");
}
BENCHMARK(BM_ProcessUtilization);

}  // namespace

int main(int argc, char **argv) {
  return bench_support::runBenchmarks(argc, argv, [](qvsim::Host &host) {
    qvsim::Cards cards(host);
    bench_host::addSixteenCards(cards);
    constexpr uint64_t kGiB = 1 << 20;
    host.layer<qvsim::MemoryModel>().set(kDevice, {.phy_total = 32 * kGiB, .channels = {1, 2, 3, 4}});
    qvsim::UtilisationModel &util = host.layer<qvsim::UtilisationModel>();
    std::vector<uint8_t> cores(64);
    for (size_t i = 0; i < cores.size(); ++i) cores[i] = static_cast<uint8_t>(i);
    util.cores(kDevice, {.chip_util = 47, .cores = cores, .tiny_cores = {11, 12, 13, 14}});
    std::vector<qvsim::CpuDetail> details;
    for (uint8_t i = 0; i < 8; ++i) details.push_back({uint8_t(i + 1), 2, 3, 4, 5, 6, 7});
    util.cpu(kDevice, {.chip_util = 30, .cores = {1, 2, 3, 4, 5, 6, 7, 8}, .details = details});
    util.codecs(kDevice, {.video = {30, 31, 32, 33, 34, 35}, .image = {20, 21}, .scaler = {10, 11}});
    std::vector<qvsim::Process> table;
    for (uint32_t i = 0; i < kProcesses; ++i) {
      table.push_back({.pid = 7000 + i, .util = 12345, .ext = {{1000, 2000, 3000}}, .phy_memused = kGiB});
    }
    util.processes(kDevice, table);
    return true;
  });
}
