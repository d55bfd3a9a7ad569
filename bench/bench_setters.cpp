// What the library adds to the setters, the chassis read and the peak-performance
// read: each call is timed beside the same requests (the feature-support tables,
// then the operation's own requests with the same buffers) sent bare to the
// simulated driver on the library's own descriptor, interleaved in one run, on a
// host of sixteen cards; it reports both, their ratio, and the library's heap
// allocations per call.
#include <benchmark/benchmark.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "card_model.h"
#include "model_attributes.h"
#include "model_chassis.h"
#include "model_ecc.h"
#include "model_power.h"
#include "model_repair.h"
#include "model_setters.h"
#include "qvdev.h"
#include "qvsim.h"
#include "realistic_host.h"

namespace {

// Serves both as the device index passed to the library and, through head(), as the handle in the
// bare records, so both sides address the same card. buildHost configures its replies under this
// constant too.
constexpr int kMeasured = 1;  // a PXU-D30: its lists come in buffers
constexpr uint16_t kVersion = 6;
constexpr uint32_t kGetEccInfo = 0x40905A06;

using bench_support::get;
using bench_support::put;

// The offered size covers the record itself; buffers reached through pointers inside it announce
// their own sizes in separate fields.
void head(uint8_t *record, uint32_t offered) {
  bench_support::head(record, kVersion, offered, static_cast<uint16_t>(kMeasured));
}

// The requests of one call, as the library sends them, straight to the driver.
class Bare {
 public:
  // The descriptor belongs to the library, so this class has no destructor that closes it. It has
  // to be built after qvdevInit, which main calls before running the benchmarks.
  Bare() : fd_(bench_support::libraryControlDescriptor()) {}
  bool opened() const { return fd_ >= 0; }

  // The index picks the feature-support table of one operation. Callers put it first in an &&
  // chain, so a failed check stops the remaining requests from being sent.
  bool feature(size_t index) const {
    return bench_support::bareFeatureCheck(fd_, static_cast<uint16_t>(kMeasured), static_cast<int>(index), kVersion);
  }

  // Succeeds only if the driver fills both the record and the first list, which it reaches through
  // a pointer.
  bool chassis() const {
    alignas(8) uint8_t record[qvsim::kChassisInfoSize] = {};
    uint8_t list1[8 * 53] = {}, list2[8 * 53] = {}, list3[6 * 65] = {};
    char extended[12] = {};
    head(record, qvsim::kChassisInfoSize);
    // The three counts are entries, not bytes, and must match the arrays above: 8 of 53 bytes, 8
    // of 53 and 6 of 65. Raising a count without its array would offer the driver more room than
    // exists.
    record[60] = 8;
    record[273] = 8;
    record[376] = 6;
    put<uint32_t>(record, 508, sizeof(extended));
    put<uint64_t>(record, 512, reinterpret_cast<uintptr_t>(extended));
    put<uint64_t>(record, 520, reinterpret_cast<uintptr_t>(list1));
    put<uint64_t>(record, 528, reinterpret_cast<uintptr_t>(list2));
    put<uint64_t>(record, 536, reinterpret_cast<uintptr_t>(list3));
    // The buffers are locals, so the request has to complete before this function returns.
    const bool ok = feature(21) && ioctl(fd_, qvsim::kGetChassisInfo, record) == 0 && record[16] != 0;
    benchmark::DoNotOptimize(list1);
    // The list started zeroed, so a nonzero byte in its first entry shows that data arrived
    // through the pointer.
    return ok && list1[1] != 0;
  }

  // One buffer holds the request frame, the list header and the values. The header at 32 gives the
  // count 11 and a pointer to offset 48; eleven 8-byte values take 88 bytes, and 48 + 88 = 136,
  // the size of the record.
  bool peak() const {
    alignas(8) uint8_t record[136] = {};
    // Offers the frame size alone, not all 136 bytes, because the list is reached through the
    // payload pointer.
    head(record, qvsim::kAttrFrameSize);
    put<uint32_t>(record, qvsim::kAttrId, qvsim::kAttrMaxPerformance);
    put<uint64_t>(record, qvsim::kAttrPayload, reinterpret_cast<uintptr_t>(record + 32));
    put<uint64_t>(record, 32, 11);
    put<uint64_t>(record, 40, reinterpret_cast<uintptr_t>(record + 48));
    return feature(40) && ioctl(fd_, qvsim::kGetAttribute, record) == 0 && get<uint32_t>(record, 20) == 1 &&
           get<uint64_t>(record, 48) != 0;
  }

  bool computeMode() const {
    alignas(8) uint8_t record[32] = {};
    uint32_t mode = 1;
    head(record, sizeof(record));
    put<uint32_t>(record, qvsim::kAttrId, qvsim::kAttrComputeMode);
    // The payload is the address of the local mode, which stays valid for the whole ioctl.
    put<uint64_t>(record, qvsim::kAttrPayload, reinterpret_cast<uintptr_t>(&mode));
    return feature(41) && ioctl(fd_, qvsim::kSetAttribute, record) == 0 && get<uint32_t>(record, 20) == 1;
  }

  // Sets the limit, then reads the power info back and requires 250 there. The read must follow
  // the set, and it makes this three requests per call, counting the feature table.
  bool powerLimit() const {
    alignas(8) uint8_t set[32] = {};
    head(set, sizeof(set));
    put<uint32_t>(set, 16, 1);
    put<uint32_t>(set, 20, 250);
    alignas(8) uint8_t power[qvsim::kPowerInfoSize] = {};
    head(power, qvsim::kPowerInfoSize);
    return feature(12) && ioctl(fd_, qvsim::kSetPowerLimit, set) == 0 && ioctl(fd_, qvsim::kGetPowerInfo, power) == 0 &&
           get<uint16_t>(power, 16) == 250;
  }

  // Carries the same values as BM_InternalSetFrequency, 1200 with flag 1. Success is judged by the
  // ioctl result alone, with no read back.
  bool frequency() const {
    alignas(8) uint8_t record[qvsim::kSetFrequencyArea] = {};
    head(record, sizeof(record));
    put<uint32_t>(record, 16, 1200);
    put<uint32_t>(record, 20, 1);
    return feature(13) && ioctl(fd_, qvsim::kSetFrequency, record) == 0;
  }

  // Two feature tables and the ECC query come before the operation. The operation is sent only
  // when byte 96 of the ECC reply is 1, so a card that answers otherwise makes the call fail.
  bool retiredPagesOperation() const {
    alignas(8) uint8_t ecc[144] = {};
    head(ecc, sizeof(ecc));
    alignas(8) uint8_t op[24] = {};
    head(op, sizeof(op));
    put<uint32_t>(op, 16, 1);
    put<uint32_t>(op, 20, 2);
    return feature(32) && feature(5) && ioctl(fd_, kGetEccInfo, ecc) == 0 && ecc[96] == 1 &&
           ioctl(fd_, qvsim::kCtrlRetiredPagesOp, op) == 0;
  }

 private:
  int fd_ = -1;
};

// The call beside its bare requests on the measured card.
template <class Call, class BareCall>
void compare(benchmark::State &state, Call call, BareCall bare_call) {
  Bare bare;
  // Dereferenced without a check: main constructs the host before the benchmarks run.
  qvsim::Host &host = *qvsim::Host::active();
  // The callback drops what the host and its models recorded about earlier requests, so that these
  // records do not pile up over a long run.
  bench_support::interleaveWithSender(state, bare, call, bare_call, [&host] {
    host.clear_log();
    host.layer<qvsim::PowerModel>().clear_offers();
    host.layer<qvsim::SetterModel>().clear_requests();
    host.layer<qvsim::ChassisModel>().clear_offers();
  });
}

void BM_ChassisInfo(benchmark::State &state) {
  compare(
      state,
      [] {
        // Zeroed on each call, so the checks below cannot pass on results left by the previous
        // one.
        qvdevChassisInfo_t info{};
        info.version = kVersion;
        const bool ok =
            qvdevGetChassisInfo(&info, kMeasured) == QVDEV_SUCCESS && info.list1_num == 2 && info.ip_addr[0] != '\0';
        benchmark::DoNotOptimize(info);
        return ok;
      },
      [](const Bare &bare) { return bare.chassis(); });
}
// Manual time is needed because an iteration holds library calls and bare requests together; the
// loop's own clock would add the two up.
BENCHMARK(BM_ChassisInfo)->UseManualTime();

void BM_ChassisInfoV2(benchmark::State &state) {
  compare(
      state,
      [] {
        qvdevChassisInfoV2_t info{};
        info.version = kVersion;
        // The 'R' is the start of "RACK-7 U1", the text buildHost gives this card.
        const bool ok = qvdevGetChassisInfoV2(&info, kMeasured) == QVDEV_SUCCESS && info.list1_num == 2 &&
                        info.card_ext_text[0] == 'R';
        benchmark::DoNotOptimize(info);
        return ok;
      },
      [](const Bare &bare) { return bare.chassis(); });
}
BENCHMARK(BM_ChassisInfoV2)->UseManualTime();

void BM_MaxPerformance(benchmark::State &state) {
  compare(
      state,
      [] {
        qvdevDeviceMaxPerformance_t perf{};
        perf.version = kVersion;
        // Index 10 is the last of the eleven peaks set in buildHost, 256, so the check reaches the
        // end of the list, while the bare side looks at the first value.
        const bool ok = qvdevGetDeviceMaxPerformance(&perf, kMeasured) == QVDEV_SUCCESS && perf.peak_value[10] == 256;
        benchmark::DoNotOptimize(perf);
        return ok;
      },
      [](const Bare &bare) { return bare.peak(); });
}
BENCHMARK(BM_MaxPerformance)->UseManualTime();

void BM_SetComputeMode(benchmark::State &state) {
  compare(
      state,
      [] {
        // Mode 1 is also what the bare request sends, so the alternating sides keep setting the
        // same state.
        qvdevComputeMode_t mode{.version = kVersion, .mode = 1};
        return qvdevSetComputeMode(&mode, kMeasured) == QVDEV_SUCCESS;
      },
      [](const Bare &bare) { return bare.computeMode(); });
}
BENCHMARK(BM_SetComputeMode)->UseManualTime();

void BM_InternalSetPower(benchmark::State &state) {
  compare(
      state,
      [] {
        qvdevSetPower_t power{};
        power.version = kVersion;
        power.op = 1;
        power.limit = 250;
        return qvdevInternalSetPower(&power, kMeasured) == QVDEV_SUCCESS && power.limit == 250;
      },
      [](const Bare &bare) { return bare.powerLimit(); });
}
BENCHMARK(BM_InternalSetPower)->UseManualTime();

// The management set is a query and a set, each with its own checks.
void BM_SetPowerManagementLimitation(benchmark::State &state) {
  // The bare side runs the whole power sequence twice, six requests in all; the second run starts
  // only if the first succeeded.
  compare(
      state,
      [] {
        qvdevPowerManagementLimitation_t limit{.version = kVersion, .limit = 250, .second_limit = 0};
        return qvdevSetPowerManagementLimitation(&limit, kMeasured) == QVDEV_SUCCESS;
      },
      [](const Bare &bare) { return bare.powerLimit() && bare.powerLimit(); });
}
BENCHMARK(BM_SetPowerManagementLimitation)->UseManualTime();

void BM_InternalSetFrequency(benchmark::State &state) {
  compare(
      state,
      [] {
        qvdevSetFrequency_t freq{.version = kVersion, .freq = 1200, .freq_flag = 1};
        return qvdevInternalSetFrequency(&freq, kMeasured) == QVDEV_SUCCESS;
      },
      [](const Bare &bare) { return bare.frequency(); });
}
BENCHMARK(BM_InternalSetFrequency)->UseManualTime();

void BM_InternalSetRetiredPagesOperation(benchmark::State &state) {
  compare(
      state,
      [] {
        // Operation 2 matches the value the bare request puts at offset 20.
        qvdevRetiredPagesOperation_t op{.version = kVersion, .operation = 2};
        return qvdevInternalSetRetiredPagesOperation(&op, kMeasured) == QVDEV_SUCCESS;
      },
      [](const Bare &bare) { return bare.retiredPagesOperation(); });
}
BENCHMARK(BM_InternalSetRetiredPagesOperation)->UseManualTime();

qvsim::ChassisEntry slotEntry(std::string name) { return {0x0F, {std::move(name), "PXU-D30", "SLOT", "OK"}}; }

// The shared host of sixteen cards; the measured card has its own text and a full
// chassis description.
void buildHost(qvsim::Host &host) {
  qvsim::Cards cards(host);
  bench_host::addSixteenCards(cards);
  // Must follow addSixteenCards, since it changes a card that is already there.
  cards.card(kMeasured).chassis_text("RACK-7 U1");
  host.layer<qvsim::EccModel>();
  host.layer<qvsim::RepairModel>();
  // The limit of 250 used by the power setters lies between this cap of 100 and the maximum of
  // 300.
  host.layer<qvsim::PowerModel>().reply(kMeasured, {.max_power = 300, .power_usage = 150, .min_power_cap = 100});
  host.layer<qvsim::SetterModel>().peak(kMeasured, {4096, 2048, 1024, 1024, 1024, 256, 512, 512, 256, 1024, 256});
  // Two entries, which is why the chassis benchmarks expect list1_num to be 2. The same list
  // serves all three lists of the reply.
  const qvsim::ChassisList list{.buffer_entries = {slotEntry("SLOT-1"), slotEntry("SLOT-2")}};
  host.layer<qvsim::ChassisModel>().reply(
      kMeasured, {.valid = 0x1F,
                  .serial = 0x77,
                  .date = 1767225600,
                  .text1 = "QVCH-4U",
                  .text2 = "QUORVALEN RACK 4",
                  .extended = "QVCH-4U-R2",
                  .list1 = list,
                  .list2 = list,
                  .list3 = list,
                  .ip_version = 6,
                  .ip = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1b, 0x21, 0xff, 0xfe, 0, 0x0a, 1}});
}

}  // namespace

// The order matters: the simulated host is built before qvdevInit so that the library starts on
// it, and qvdevRelease runs while the host, a local, still exists.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // The address of a library function tells the allocation counter which module to watch.
  library_allocations::locate(reinterpret_cast<void *>(&qvdevInit));
  qvsim::Host host;
  buildHost(host);
  if (qvdevInit(0) != QVDEV_SUCCESS) return 1;
  benchmark::RunSpecifiedBenchmarks();
  qvdevRelease();
  benchmark::Shutdown();
  return 0;
}
