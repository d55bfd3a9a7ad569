// How busy a device is: chip and accelerator-core utilisation and the tiny cores
// (QUOR_GET_CORE_UTIL), the device CPU as a whole and per core (QUOR_GET_CPU_UTIL),
// and the CPU sampling interval (QUOR_CTRL_CPU_SAMPLING). Values pass as the driver
// reports them, whatever length it says it filled.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "common/ctl_wire.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// The type matters as well as the value: std::min below compares this with the reported core count
// and needs both operands to have the same type.
constexpr uint8_t kCoreRoom = 80;
constexpr uint8_t kTinyCoreRoom = 10;
constexpr uint8_t kCpuCoreRoomV2 = 32;
// Details are packed without gaps, seven units to a core, and this is the stride by which the V2
// read finds each core's entry.
constexpr size_t kDetailEntry = 7;
constexpr size_t kDetailArea = 2048;
// Both bounds are allowed: 10 and 10000 pass, 9 and 10001 are refused.
constexpr uint32_t kIntervalMin = 10;
constexpr uint32_t kIntervalMax = 10000;

using CoreRequest = CoreUtilRequest<kCoreRoom>;
using TinyCoreRequest = CoreUtilRequest<kCoreRoom + kTinyCoreRoom>;

// The first form's value area; the V2 form takes the values straight into the
// caller's record and has its detail area here.
using CpuRequest = CpuUtilRequest<kCoreRoom>;
using CpuRequestV2 = CpuUtilRequest<kDetailArea>;
// The copy of the V2 details walks all 32 cores, which takes 32 * 7 = 224 of the 2048 units.
// Raising either factor past the area would make it read beyond the end.
static_assert(kCpuCoreRoomV2 * kDetailEntry <= kDetailArea);

// Reading and setting the interval use the same request; this word tells the driver which one is
// meant.
enum : uint32_t { kSamplingGet = 0, kSamplingSet = 1 };

// The driver writes the V2 values straight into this array with room for 32 offered, so the array
// must be exactly that many bytes long.
static_assert(sizeof(qvdevDeviceCPUUtilizationV2_t{}.core_util) == kCpuCoreRoomV2);

// Only the record goes in the head's length; the area behind it is the driver's to fill.
constexpr uint32_t kUtilRecord = 40;
// Both requests carry a value area behind the record, yet the length offered is that of the record
// alone. The check ties that length to the size registered for each request.
static_assert(requestSize(QUOR_GET_CORE_UTIL) == kUtilRecord && requestSize(QUOR_GET_CPU_UTIL) == kUtilRecord);
constexpr RequestForm kDeviceUtilForm{
    .start = "get device utilization", .feature = FEATURE_CORE_UTIL, .offered = kUtilRecord};
constexpr RequestForm kTinyCoreUtilForm{
    .start = "get tiny core utilization", .feature = FEATURE_CORE_UTIL, .offered = kUtilRecord};
constexpr RequestForm kCpuUtilForm{
    .start = "get device cpu utilization", .feature = FEATURE_CPU_UTIL, .offered = kUtilRecord};
constexpr RequestForm kCpuUtilV2Form{
    .start = "get device cpu utilization V2", .feature = FEATURE_CPU_UTIL, .offered = kUtilRecord};
constexpr RequestForm kGetSamplingForm{.start = "get device cpu sampling interval", .feature = FEATURE_CPU_SAMPLING};
constexpr RequestForm kSetSamplingForm{.start = "set device cpu sampling interval",
                                       .feature = FEATURE_CPU_SAMPLING,
                                       .on_failure = OnFailure::AnyNonZeroMapped};

// Built only when the dump is on: the reads make no allocation otherwise.
template <typename Values>
std::string joined(const Values &values, size_t count) {
  // The caller vouches that count does not exceed the values. A count of 0 gives an empty text,
  // and the values 3, 0, 7 give "3,0,7".
  std::string list;
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) list += ',';
    list += std::to_string(unsigned(values[i]));
  }
  return list;
}

}  // namespace

int T20CardInfo::qvdevGetDeviceUtilizationInfo(qvdevDeviceUtilizationInfo_t *util, int dev) {
  Request<QUOR_GET_CORE_UTIL, CoreRequest> req(__func__, util->version, dev, kDeviceUtilForm);
  // Asked before the clear below, so a device without the feature leaves the caller's record as it
  // was.
  if (int code = req.checkFeature()) return code;
  // If the send fails after this point, the caller finds zeros in the core values and its old chip
  // value.
  std::memset(util->core_util, 0, sizeof(util->core_util));
  const int code = req.send([](CoreRequest &r) {
    r.core_num = kCoreRoom;
    // The address points into the request's own record, so it is taken in this step, on the record
    // that is sent, and not on a copy.
    r.values = reinterpret_cast<uintptr_t>(r.area);
  });
  if (code != QVDEV_SUCCESS) return code;
  const CoreRequest &reply = req.record;
  util->chip_util = reply.chip_util;
  // Every value of the area, whatever count the driver gives: unwritten ones are 0.
  std::copy(std::begin(reply.area), std::end(reply.area), util->core_util);
  if (vlogEnabled(11)) {
    dumpFields(__func__, std::pair{"tmp.chip_util", reply.chip_util},
               std::pair{"tmp.core_num", unsigned(reply.core_num)},
               std::pair{"tmp.core_util", joined(reply.area, kCoreRoom)});
  }
  return req.finish();
}

int T20CardInfo::qvdevGetTinyCoreUtilization(qvdevTinyCoreUtilization_t *util, int dev) {
  Request<QUOR_GET_CORE_UTIL, TinyCoreRequest> req(__func__, util->version, dev, kTinyCoreUtilForm);
  if (int code = req.checkFeature()) return code;
  std::memset(util->tinycore_util, 0, sizeof(util->tinycore_util));
  const int code = req.send([](TinyCoreRequest &r) {
    // Both rooms are offered, 80 and 10, and the area holds their sum of 90 because cores and tiny
    // cores share one list.
    r.core_num = kCoreRoom;
    r.tinycore_num = kTinyCoreRoom;
    r.values = reinterpret_cast<uintptr_t>(r.area);
  });
  if (code != QVDEV_SUCCESS) return code;
  const TinyCoreRequest &reply = req.record;
  util->tinycore_num = reply.tinycore_num;
  // The tiny cores follow the cores the driver reports; a count beyond the room of
  // 80 would put them past the area.
  const size_t first = std::min(reply.core_num, kCoreRoom);
  // Ten entries are copied whatever tiny-core count was reported; the count handed over above
  // tells the caller how many the driver speaks of.
  std::copy_n(reply.area + first, kTinyCoreRoom, util->tinycore_util);
  if (vlogEnabled(11)) {
    dumpFields(__func__, std::pair{"tmp.chip_util", reply.chip_util},
               std::pair{"tmp.core_num", unsigned(reply.core_num)},
               std::pair{"tmp.tinycore_num", unsigned(reply.tinycore_num)},
               std::pair{"tmp.tinycore_util", joined(reply.area + first, kTinyCoreRoom)});
  }
  return req.finish();
}

int T20CardInfo::qvdevGetDeviceCPUUtilization(qvdevDeviceCPUUtilization_t *util, int dev) {
  Request<QUOR_GET_CPU_UTIL, CpuRequest> req(__func__, util->version, dev, kCpuUtilForm);
  // Nothing is cleared beforehand, so a failed request leaves the caller's record untouched,
  // unlike the V2 form below.
  const int code = req.send([](CpuRequest &r) {
    r.core_num = kCoreRoom;
    r.values = reinterpret_cast<uintptr_t>(r.area);
  });
  if (code != QVDEV_SUCCESS) return code;
  const CpuRequest &reply = req.record;
  util->core_num = reply.core_num;
  util->chip_util = reply.chip_util;
  // The length comes from the caller's array, which therefore must not outgrow the 80-entry area
  // it is filled from.
  std::memcpy(util->core_util, reply.area, sizeof(util->core_util));
  if (vlogEnabled(11)) {
    dumpFields(__func__, std::pair{"tmp.chip_util", reply.chip_util},
               std::pair{"tmp.core_num", unsigned(reply.core_num)},
               std::pair{"tmp.core_util", joined(reply.area, kCoreRoom)});
  }
  return req.finish();
}

int T20CardInfo::qvdevGetDeviceCPUUtilizationV2(qvdevDeviceCPUUtilizationV2_t *util, int dev) {
  Request<QUOR_GET_CPU_UTIL, CpuRequestV2> req(__func__, util->version, dev, kCpuUtilV2Form);
  if (int code = req.checkFeature()) return code;
  // The clear below covers the whole record, version included, so the version is set aside here
  // and put back after it.
  const uint32_t version = util->version;
  // This must stay ahead of the send: the driver fills the core values in this very record, and a
  // later clear would erase them. A failed send leaves the record cleared.
  std::memset(util, 0, sizeof(*util));
  util->version = version;
  const int code = req.send([util](CpuRequestV2 &r) {
    r.core_num = kCpuCoreRoomV2;
    // Only the core values go directly to the caller. The details go to the request's own area
    // first and are copied out below.
    r.values = reinterpret_cast<uintptr_t>(util->core_util);
    r.details = reinterpret_cast<uintptr_t>(r.area);
  });
  if (code != QVDEV_SUCCESS) return code;
  util->core_num = req.record.core_num;
  util->chip_util = req.record.chip_util;
  for (size_t i = 0; i < kCpuCoreRoomV2; ++i) {
    // Core 3, for example, is read from offset 21 and core 31 from offset 217. All 32 entries are
    // copied, whatever core count the driver reported.
    std::memcpy(util->core_detail[i], req.record.area + kDetailEntry * i, kDetailEntry);
  }
  return req.finish();
}

int T20CardInfo::qvdevGetDeviceCPUSamplingInterval(qvdevDeviceCPUSamplingInterval_t *interval, int dev) {
  Request<QUOR_CTRL_CPU_SAMPLING> req(__func__, interval->version, dev, kGetSamplingForm);
  if (int code = req.send([](CpuSamplingRequest &r) { r.op = kSamplingGet; })) return code;
  interval->timer = req.record.timer;
  dumpFields(__func__, std::pair{"tmp.timer", req.record.timer});
  return req.finish();
}

int T20CardInfo::qvdevSetDeviceCPUSamplingInterval(qvdevDeviceCPUSamplingInterval_t *interval, int dev) {
  Request<QUOR_CTRL_CPU_SAMPLING> req(__func__, interval->version, dev, kSetSamplingForm);
  // The feature is asked before the range is checked, so a device without it reports that even
  // when the interval is also out of range.
  if (int code = req.checkFeature()) return code;
  // Read once, so the value that passes the range check is the one that is sent.
  const uint32_t timer = interval->timer;
  // An interval out of range is refused here and never reaches the driver.
  if (timer < kIntervalMin || timer > kIntervalMax) return QVDEV_ERROR_INVALID_ARGUMENT;
  const int code = req.send([timer](CpuSamplingRequest &r) {
    r.op = kSamplingSet;
    r.timer = timer;
  });
  if (code != QVDEV_SUCCESS) return code;
  return req.finish();
}

}  // namespace qvdev
