// Cost, requests and heap allocations per call of the field-value interface, against
// the direct calls of the same queries in the same run: a batch of every field id,
// and one of every temperature and utilisation list entry, on a PXU-D30 among the
// sixteen cards of the shared host.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "library_allocations.h"
#include "model_ecc.h"
#include "model_memory.h"
#include "model_power.h"
#include "model_repair.h"
#include "model_utilisation.h"
#include "qvdev.h"
#include "qvsim.h"
#include "realistic_host.h"

namespace {

constexpr int kDevice = 5;  // a PXU-D30 with two instances, among the sixteen cards
constexpr uint32_t kVersion = 6;

struct Field {
  int32_t id;
  uint32_t index;
  int ret;  // what the element answers on this device
};

// Every field id. The PXU-D30 has no ECC mode (0, 1: 10) and its video cores are
// all decoders, so the batch asks 49 before 47, which then answers 5 from the cache
// without a query of its own.
std::vector<Field> everyField() {
  std::vector<Field> fields;
  for (int32_t id = 0; id < 62; ++id) {
    const int32_t asked = id == 47 ? 49 : id == 49 ? 47 : id;
    const int ret = asked <= 1 ? QVDEV_ERROR_NOT_SUPPORTED : asked == 47 ? QVDEV_ERROR_INVALID_ARGUMENT : QVDEV_SUCCESS;
    fields.push_back({asked, asked == 35 || asked == 45 ? 3u : 0u, ret});
  }
  return fields;
}

// Every entry of the temperature and utilisation records.
std::vector<Field> everyListEntry() {
  std::vector<Field> fields;
  const auto add = [&fields](int32_t id, uint32_t entries) {
    for (uint32_t i = 0; i < entries; ++i) fields.push_back({id, i, QVDEV_SUCCESS});
  };
  add(34, 1);
  add(35, 20);
  add(36, 8);
  for (int32_t id = 37; id <= 43; ++id) add(id, 1);
  add(44, 1);
  add(45, 80);
  return fields;
}

template <class Record>
Record versioned() {
  Record record;
  std::memset(&record, 0, sizeof(record));
  record.version = kVersion;
  return record;
}

template <class Record, int (*Query)(Record *, int)>
bool ask(int expected = QVDEV_SUCCESS) {
  Record record = versioned<Record>();
  return Query(&record, kDevice) == expected;
}

// The direct calls that a batch of every field makes: one per group, one per field
// without a group, the port count; 52 and 53 ask nothing.
bool everyFieldDirect() {
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    qvdevEccMode_t modes[2] = {versioned<qvdevEccMode_t>(), {}};
    ok &= qvdevGetEccMode(&modes[0], &modes[1], kDevice) == QVDEV_ERROR_NOT_SUPPORTED;
  }
  ok &= ask<qvdevMemEccCounter_t, qvdevGetMemEccCounter>();
  for (int i = 0; i < 2; ++i) ok &= ask<qvdevCurrentPCIInfo_t, qvdevGetCurrentPCIInfo>();
  ok &= qvdevGetPXULinkPortNumber(kDevice) > 0;
  qvdevPXULinkStatus_t status = versioned<qvdevPXULinkStatus_t>();
  ok &= qvdevGetPXULinkStatus(&status, kDevice, 0) == QVDEV_SUCCESS;
  for (uint32_t cause : {0u, 1u}) {
    qvdevRetiredPages_t pages = versioned<qvdevRetiredPages_t>();
    pages.cause = cause;
    ok &= qvdevGetRetiredPages(&pages, kDevice) == QVDEV_SUCCESS;
  }
  ok &= ask<qvdevRetiredPagesStatus_t, qvdevGetRetiredPagesStatus>();
  for (int i = 0; i < 4; ++i) ok &= ask<qvdevRemappedRows_t, qvdevGetRemappedRows>();
  for (int i = 0; i < 2; ++i) ok &= ask<qvdevPowerInfo_t, qvdevGetPowerInfo>();
  for (int i = 0; i < 2; ++i) {
    ok &= ask<qvdevPowerManagementLimitationRange_t, qvdevGetPowerManagementLimitationRange>();
  }
  ok &= ask<qvdevPowerManagementDefaultLimitation_t, qvdevGetPowerManagementDefaultLimitation>();
  qvdevMemoryUsageV2_t usage{};
  ok &= qvdevGetMemoryUsageV2(&usage, kDevice) == QVDEV_SUCCESS;
  for (int i = 0; i < 2; ++i) ok &= ask<qvdevDDRInfo_t, qvdevGetDDRInfo>();
  ok &= ask<qvdevComputeMode_t, qvdevGetComputeMode>();
  ok &= ask<qvdevPcieReplayCounter_t, qvdevGetPcieReplayCounter>();
  for (int i = 0; i < 4; ++i) ok &= ask<qvdevOverTemperatureInfo_t, qvdevGetOverTemperatureInfo>();
  ok &= ask<qvdevTemperatureInfo_t, qvdevGetTemperatureInfo>();
  ok &= ask<qvdevDeviceUtilizationInfo_t, qvdevGetDeviceUtilizationInfo>();
  // 46 and 48 each, and the group of 47 and 49.
  for (int i = 0; i < 3; ++i) ok &= ask<qvdevVideoCodecUtilization_t, qvdevGetVideoCodecUtilization>();
  // 50, and the group of 51.
  for (int i = 0; i < 2; ++i) ok &= ask<qvdevImageCodecUtilization_t, qvdevGetImageCodecUtilization>();
  return ok;
}

bool everyListEntryDirect() {
  return ask<qvdevTemperatureInfo_t, qvdevGetTemperatureInfo>() &&
         ask<qvdevDeviceUtilizationInfo_t, qvdevGetDeviceUtilizationInfo>();
}

// One batch of `fields` read and checked.
bool readBatch(const std::vector<Field> &fields, std::vector<qvdevFieldValue_t> &elements) {
  for (size_t i = 0; i < fields.size(); ++i) {
    elements[i].fieldId = fields[i].id;
    elements[i].index = fields[i].index;
  }
  if (qvdevDeviceGetFieldValues(kDevice, static_cast<int>(elements.size()), elements.data()) != QVDEV_SUCCESS) {
    return false;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (elements[i].ret != fields[i].ret) return false;
  }
  return true;
}

// Requests that reach the simulated driver during one call of `round`.
size_t requestsOf(qvsim::Host &host, const std::function<bool()> &round) {
  host.clear_log();
  round();
  return host.log().size();
}

// Times a batch and the direct calls of its queries in turn, checks both, and
// reports the cost of each, their ratio, the allocations of each per call and the
// requests of each per call.
void measureBatch(benchmark::State &state, const std::vector<Field> &fields, bool (*direct)()) {
  qvsim::Host &host = *qvsim::Host::active();
  std::vector<qvdevFieldValue_t> elements(fields.size());
  const auto batch = [&] { return readBatch(fields, elements); };
  const size_t batch_requests = requestsOf(host, batch);
  const size_t direct_requests = requestsOf(host, direct);
  using bench_support::Clock;
  Clock::duration batch_total{}, direct_total{};
  uint64_t batch_allocations = 0, direct_allocations = 0;
  uint64_t round = 0;
  for (auto _ : state) {
    if (++round % bench_support::kClearEvery == 0) host.clear_log();
    bool batch_ok = false, direct_ok = false;
    const auto [batch_time, direct_time] = bench_support::inTurn(
        round,
        [&] {
          const uint64_t before = library_allocations::count();
          batch_ok = batch();
          batch_allocations += library_allocations::count() - before;
        },
        [&] {
          const uint64_t before = library_allocations::count();
          direct_ok = direct();
          direct_allocations += library_allocations::count() - before;
        });
    if (!batch_ok || !direct_ok) {
      state.SkipWithError(batch_ok ? "a direct query failed" : "the batch failed or an element answered otherwise");
      return;
    }
    batch_total += batch_time;
    direct_total += direct_time;
    state.SetIterationTime(std::chrono::duration<double>(batch_time).count());
  }
  const double calls = double(state.iterations());
  const double batch_ns = bench_support::nsPerCall(batch_total, calls);
  const double direct_ns = bench_support::nsPerCall(direct_total, calls);
  state.counters["elements"] = double(fields.size());
  state.counters["requests_per_batch"] = double(batch_requests);
  state.counters["requests_direct"] = double(direct_requests);
  state.counters["allocs_per_batch"] = double(batch_allocations) / calls;
  state.counters["allocs_direct"] = double(direct_allocations) / calls;
  state.counters["batch_ns"] = batch_ns;
  state.counters["direct_ns"] = direct_ns;
  state.counters["x_direct"] = batch_ns / direct_ns;
}

void BM_EveryField(benchmark::State &state) { measureBatch(state, everyField(), everyFieldDirect); }
BENCHMARK(BM_EveryField)->UseManualTime();

void BM_EveryListEntry(benchmark::State &state) { measureBatch(state, everyListEntry(), everyListEntryDirect); }
BENCHMARK(BM_EveryListEntry)->UseManualTime();

}  // namespace

int main(int argc, char **argv) {
  return bench_support::runBenchmarks(argc, argv, [](qvsim::Host &host) {
    qvsim::Cards cards(host);
    bench_host::addSixteenCards(cards);
    constexpr uint64_t kGiB = 1 << 20;
    host.layer<qvsim::MemoryModel>().set(kDevice, {.phy_total = 32 * kGiB, .phy_used = kGiB, .ext_mem1 = kGiB});
    host.layer<qvsim::EccModel>().set(kDevice, {.corrected = 3, .list1 = {{.kind = 1, .count = 2}}});
    host.layer<qvsim::RepairModel>().pages(kDevice, 1, {0x1000, 0x2000});
    host.layer<qvsim::PowerModel>().reply(
        kDevice, {.max_power = 300, .power_usage = 120, .tdp = 350, .temperatures = {{45, 50, 61, 40, 41, 42}}});
    std::vector<uint8_t> cores(64);
    for (size_t i = 0; i < cores.size(); ++i) cores[i] = static_cast<uint8_t>(i);
    host.layer<qvsim::UtilisationModel>().cores(kDevice, {.chip_util = 47, .cores = cores});
    host.layer<qvsim::UtilisationModel>().codecs(kDevice, {.video = {10, 20, 30, 40}, .image = {5, 6}});
    return true;
  });
}
