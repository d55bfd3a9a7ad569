// What slows a newer card down: its over-temperature counters, its throttle
// reasons and its adjust-frequency value, from the power-info request.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/trace.h"
#include "qvdev.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/power_info_request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// One constant serves as the local buffer's size, the count offered to the driver and the length
// of the copy, so the three cannot drift apart.
constexpr size_t kPerfLimitRoom = 6;
// The copy fills the caller's array entry by entry up to this room. A shorter array would be
// overrun and a longer one left partly unset, so a change of the record stops the build here.
static_assert(std::size(qvdevPerformanceThrottleReason_t{}.value) == kPerfLimitRoom);

// The newer cards' power values; an instance object is refused unsent.
constexpr RequestForm kOverTemperatureForm{.start = "get over temperature information",
                                           .feature = FEATURE_POWER_INFO,
                                           .on_instance = OnInstance::Refused,
                                           .serves_card = cardHas<&CardCapabilities::power_extensions>};
// The gates are the same as for the over-temperature form; only the start text differs.
constexpr RequestForm kThrottleReasonForm{.start = "get performance throttle reason",
                                          .feature = FEATURE_POWER_INFO,
                                          .on_instance = OnInstance::Refused,
                                          .serves_card = cardHas<&CardCapabilities::power_extensions>};
// Its feature is the clocks' one; the power-info feature is asked after the other gates.
constexpr RequestForm kAdjustFrequencyForm{.start = "get adjust frequency information",
                                           .feature = FEATURE_FREQUENCY_INFO,
                                           .on_instance = OnInstance::Refused,
                                           .serves_card = cardHas<&CardCapabilities::reports_clocks>};

}  // namespace

// These values sit in the request record itself, so the send needs no step that offers a list and
// its room.
int T20CardInfo::qvdevGetOverTemperatureInfo(qvdevOverTemperatureInfo_t *info, int dev) {
  const int version = static_cast<int>(info->version);
  PowerInfo req(__func__, version, dev, kOverTemperatureForm);
  if (int code = req.send()) return code;
  // A driver may answer with success and still have filled less of the record. The fields are
  // copied only if the filled length reaches them; otherwise the caller's record stays unchanged.
  if (req.filled() < kPowerFilledOverTemperature) return QVDEV_ERROR_NOT_SUPPORTED;
  const PowerInfoRequest &reply = req.record;
  info->over_temp_poweroff_times = reply.over_temp_poweroff_times;
  info->over_temp_underclock_times = reply.over_temp_underclock_times;
  info->over_temp_poweroff_temp = reply.over_temp_poweroff_temp;
  info->over_temp_underclock_temp = reply.over_temp_underclock_temp;
  dumpFields(__func__, std::pair{"over_temp_poweroff_times", reply.over_temp_poweroff_times},
             std::pair{"over_temp_underclock_times", reply.over_temp_underclock_times},
             std::pair{"over_temp_poweroff_temp", reply.over_temp_poweroff_temp},
             std::pair{"over_temp_underclock_temp", reply.over_temp_underclock_temp});
  return req.finish();
}

int T20CardInfo::qvdevGetPerformanceThrottleReason(qvdevPerformanceThrottleReason_t *reason, int dev) {
  const int version = static_cast<int>(reason->version);
  PowerInfo req(__func__, version, dev, kThrottleReasonForm);
  // The driver writes into this local array and not into the caller's record, so a failed request
  // or a reply that is too short leaves the caller's reasons as they were.
  uint8_t values[kPerfLimitRoom] = {};
  if (int code = req.send([&values](PowerInfoRequest &r) {
        r.perf_limit_num = kPerfLimitRoom;
        r.perf_limit_list = listAddress(values);
      })) {
    return code;
  }
  // The bar is the same filled length that the over-temperature values need. It is checked before
  // the copy, so the zeros above are not handed out as reasons when the reply is too short.
  if (req.filled() < kPowerFilledOverTemperature) return QVDEV_ERROR_NOT_SUPPORTED;
  // All six whatever count the driver gives: entries it did not write are 0.
  for (size_t i = 0; i < kPerfLimitRoom; ++i) reason->value[i] = values[i];
  // The count the driver gives is used only in this dump. The reason constants index the local
  // array, so each must stay below the room of six.
  dumpFields(__func__, std::pair{"perf_limit_num", req.record.perf_limit_num},
             std::pair{"QVDEV_PERF_LIMIT_TDP", values[QVDEV_PERF_LIMIT_TDP]},
             std::pair{"QVDEV_PERF_LIMIT_POWER_CAPPING", values[QVDEV_PERF_LIMIT_POWER_CAPPING]},
             std::pair{"QVDEV_PERF_LIMIT_FREQ_LIMIT", values[QVDEV_PERF_LIMIT_FREQ_LIMIT]},
             std::pair{"QVDEV_PERF_LIMIT_FREQ_LOCK", values[QVDEV_PERF_LIMIT_FREQ_LOCK]},
             std::pair{"QVDEV_PERF_LIMIT_POWER_BRAKE", values[QVDEV_PERF_LIMIT_POWER_BRAKE]},
             std::pair{"QVDEV_PERF_LIMIT_OVERTEMP_UNDERCLOCKING", values[QVDEV_PERF_LIMIT_OVERTEMP_UNDERCLOCKING]});
  return req.finish();
}

int T20CardInfo::qvdevGetAdjustFrequencyInfo(qvdevAdjustFrequencyInfo_t *info, int dev) {
  // The version is read through this pointer on the next line, so null has to be turned away
  // first.
  if (info == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
  const int version = static_cast<int>(info->version);
  PowerInfo req(__func__, version, dev, kAdjustFrequencyForm);
  // The gates run apart from the send so that a second feature can be asked between them. A form
  // names a single feature, and this request depends on two.
  if (int code = req.gates()) return code;
  if (!qvdevCheckDeviceSupport(FEATURE_POWER_INFO, version, dev)) return QVDEV_ERROR_NOT_SUPPORTED;
  if (int code = req.send()) return code;
  // The other types are known only after the driver answered.
  if (!cardCapabilities(card_name).power_extensions) return QVDEV_ERROR_NOT_SUPPORTED;
  // An older driver stops before the value: the caller's bytes stay.
  if (req.filled() >= kPowerFilledAdjustFrequency) {
    // The length is that of the caller's array, so the field in the reply must be at least as
    // large.
    std::memcpy(info->adjust_frequency, req.record.adjust_frequency, sizeof(info->adjust_frequency));
  }
  // Success is also returned when the copy was skipped. The code alone does not tell a caller
  // whether the value was written; a value preset before the call would show it.
  return QVDEV_SUCCESS;
}

}  // namespace qvdev
