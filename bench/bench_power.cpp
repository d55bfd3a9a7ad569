// What the library adds to a power or temperature read: each call is timed beside the
// same two requests (the feature-support table, then the power-info request with the
// same list) sent bare to the simulated driver on the library's own descriptor,
// interleaved in one run, on a host of eight cards; it reports both, their difference
// and ratio, and the library's heap allocations per call.
#include <benchmark/benchmark.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <string>

#include "bench_support.h"
#include "card_model.h"
#include "model_power.h"
#include "qvdev.h"
#include "qvsim.h"

namespace {

using bench_support::get;
using bench_support::libraryControlDescriptor;
using bench_support::put;

constexpr int kDevice = 3;  // a type-26 card: a full temperature layout
constexpr uint16_t kVersion = 6;
constexpr int kFeaturePowerInfo = 1;

// The two requests of one read, as the library sends them, straight to the driver.
class BareRead {
 public:
  explicit BareRead(uint16_t handle, bool temperatures)
      : fd_(libraryControlDescriptor()), handle_(handle), temperatures_(temperatures) {}

  bool send() {
    if (!bench_support::bareFeatureCheck(fd_, handle_, kFeaturePowerInfo, kVersion)) return false;

    alignas(8) uint8_t power[qvsim::kPowerInfoSize] = {};
    int8_t values[20] = {};
    bench_support::head(power, kVersion, qvsim::kPowerInfoSize, handle_);
    if (temperatures_) {
      power[22] = sizeof(values);
      put<uint64_t>(power, 24, reinterpret_cast<uintptr_t>(values));
    }
    if (ioctl(fd_, qvsim::kGetPowerInfo, power) != 0) return false;
    benchmark::DoNotOptimize(values);
    return get<uint32_t>(power, qvsim::kHeadReturned) == qvsim::kPowerInfoSize && get<uint16_t>(power, 18) != 0;
  }

  bool opened() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  uint16_t handle_;
  bool temperatures_;
};

// The read beside its two bare requests, interleaved.
template <class Read>
void compare(benchmark::State &state, bool temperatures, Read read) {
  BareRead bare(static_cast<uint16_t>(kDevice), temperatures);
  qvsim::Host &host = *qvsim::Host::active();
  bench_support::interleaveWithSender(
      state, bare, read, [](BareRead &sender) { return sender.send(); },
      [&host] {
        host.clear_log();
        host.layer<qvsim::PowerModel>().clear_offers();
      });
}

void BM_PowerInfo(benchmark::State &state) {
  compare(state, false, [] {
    qvdevPowerInfo_t info{};
    info.version = kVersion;
    const bool ok = qvdevGetPowerInfo(&info, kDevice) == QVDEV_SUCCESS && info.power_usage != 0;
    benchmark::DoNotOptimize(info);
    return ok;
  });
}
BENCHMARK(BM_PowerInfo)->UseManualTime();

void BM_TemperatureInfo(benchmark::State &state) {
  compare(state, true, [] {
    qvdevTemperatureInfo_t info{};
    info.version = kVersion;
    const bool ok = qvdevGetTemperatureInfo(&info, kDevice) == QVDEV_SUCCESS && info.primary > 0;
    benchmark::DoNotOptimize(info);
    return ok;
  });
}
BENCHMARK(BM_TemperatureInfo)->UseManualTime();

// The comparison with bare requests on both sides: what the two call sites alone
// differ by, to be taken off the added cost of the reads above.
void BM_BareAgainstBare(benchmark::State &state) {
  BareRead other(static_cast<uint16_t>(kDevice), true);
  compare(state, true, [&other] { return other.send(); });
}
BENCHMARK(BM_BareAgainstBare)->UseManualTime();

// Eight cards in their slots, two of them partitioned, among other PCI functions.
void buildHost(qvsim::Host &host) {
  qvsim::Cards cards(host);
  const uint32_t kTypes[] = {20, 20, 26, 26, 30, 30, 31, 27};
  for (uint32_t i = 0; i < 8; ++i) {
    qvsim::Card card = qvsim::Card::type(kTypes[i]).serial(0x20240100 + i).bdf(0, 0x18 + 0x10 * i, 0, 0);
    card.slot(std::to_string(i + 1));
    if (i == 2 || i == 5) card.with_instances(2);
    cards.add(card);
  }
  for (const char *function : {"0000:00:00.0", "0000:00:14.0", "0000:00:1f.3", "0000:17:00.0", "0000:b3:00.0"}) {
    const std::string dir = std::string("/sys/bus/pci/devices/") + function;
    host.file(dir + "/vendor", "0x8086\n").file(dir + "/device", "0x2020\n").file(dir + "/class", "0x060000\n");
  }
  qvsim::PowerModel &power = host.layer<qvsim::PowerModel>();
  for (uint16_t handle = 0; handle < 8; ++handle) {
    power.reply(handle, {.max_power = 350,
                         .power_usage = 180,
                         .machine_power = 400,
                         .tdp = 350,
                         .instantaneous_power = 182,
                         .temperatures = {{48, 55, 61, 50, 52, 47, 44, 41}}});
  }
}

}  // namespace

int main(int argc, char **argv) {
  return bench_support::runBenchmarks(argc, argv, [](qvsim::Host &host) {
    buildHost(host);
    return true;
  });
}
