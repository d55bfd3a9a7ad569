// A device's peak operations per cycle and core, the numbered attribute that the
// driver fills as a counted array of u64 values.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "common/ctl_wire.h"
#include "common/trace.h"
#include "qvdev.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

constexpr size_t kPeakValues = std::size(qvdevDeviceMaxPerformance_t{}.peak_value);
// The copy out of the reply is sized by the public array, so a length that differs from the wire
// count must stop the build.
static_assert(kPeakValues == kPeakValueCount);

// A name's position is the index of the value it labels in the trace, so the order must follow the
// enumerators.
constexpr const char *kPeakNames[kPeakValues] = {
    "QVDEV_PEAK_INT4_TENSOR_PER_CYCLE_PER_CORE",       "QVDEV_PEAK_INT8_TENSOR_PER_CYCLE_PER_CORE",
    "QVDEV_PEAK_INT16_TENSOR_PER_CYCLE_PER_CORE",      "QVDEV_PEAK_FP16_TENSOR_PER_CYCLE_PER_CORE",
    "QVDEV_PEAK_BF16_TENSOR_PER_CYCLE_PER_CORE",       "QVDEV_PEAK_FP32_TENSOR_PER_CYCLE_PER_CORE",
    "QVDEV_PEAK_FP16_VECTOR_PER_CYCLE_PER_CORE_SIMD",  "QVDEV_PEAK_BF16_VECTOR_PER_CYCLE_PER_CORE_SIMD",
    "QVDEV_PEAK_FP32_VECTOR_PER_CYCLE_PER_CORE_SIMD",  "QVDEV_PEAK_INT8_VECTOR_PER_CYCLE_PER_CORE_SIMD",
    "QVDEV_PEAK_INT16_VECTOR_PER_CYCLE_PER_CORE_SIMD",
};
// Checks the last position only; an exchange of two earlier names would still compile.
static_assert(QVDEV_PEAK_INT16_VECTOR_PER_CYCLE_PER_CORE_SIMD == kPeakValues - 1);

// The payload's count and every value under its enumerator's name, in one line.
template <size_t... I>
void dumpPeak(const DumpSite &site, const MaxPerformanceRequest &reply, std::index_sequence<I...>) {
  // The pack expands to one pair per index, after the count: index 0 pairs the INT4 tensor name
  // with values[0].
  dumpFields(site, std::pair{"count", reply.count}, std::pair{kPeakNames[I], reply.values[I]}...);
}

}  // namespace

int T20CardInfo::qvdevGetDeviceMaxPerformance(qvdevDeviceMaxPerformance_t *perf, int dev) {
  Request<QUOR_GET_ATTRIBUTE, MaxPerformanceRequest> req(
      __func__, static_cast<int>(perf->version), dev,
      {.start = "get device max performance", .feature = FEATURE_GET_ATTRIBUTE});
  if (int code = req.send([](MaxPerformanceRequest &r) {
        r.head.offered = sizeof(genericDriverRequest);
        r.attribute = QUOR_ATTR_MAX_PERFORMANCE;
        // Both addresses point back into the request's own record, payload at the count and
        // values_addr at the array, so the record must stay in place until the driver has
        // answered.
        r.payload = reinterpret_cast<uintptr_t>(&r.count);
        r.count = kPeakValues;
        r.values_addr = reinterpret_cast<uintptr_t>(r.values);
      })) {
    return code;
  }
  // A send that succeeds can still bring back a zero valid flag; the caller's record is then left
  // as it was.
  if (req.record.valid == 0) return QVDEV_ERROR_NOT_SUPPORTED;
  std::memcpy(perf->peak_value, req.record.values, sizeof(perf->peak_value));
  dumpPeak(__func__, req.record, std::make_index_sequence<kPeakValues>{});
  return req.finish();
}

}  // namespace qvdev
