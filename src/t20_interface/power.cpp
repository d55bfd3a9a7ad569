// A device's power: the power values in two record forms, the device's own power
// and the power-cap range, all from the power-info request.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/trace.h"
#include "qvdev.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/power_info_request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// Reads a device's power values, all through the power-info request, and copies the reply into the
// caller's record. Two entry points share readPowerInfo and differ in form, record type and the
// scope word placed in the request; the V2 and cap-range readers build their requests themselves.
// A send that returns a non-zero code ends the reader before it writes an output field. After a
// good send, values from the later blocks of the record depend on the length the driver filled,
// and the trace dump shows the reply rather than the caller's record.
enum class Scope : uint32_t { Machine = 0, Device = 1 };

// The power-info readers, asked with the record version that also goes into the head.
constexpr RequestForm kPowerInfoForm{.start = "get power information", .feature = FEATURE_POWER_INFO};
constexpr RequestForm kDevicePowerForm{.start = "get device power", .feature = FEATURE_POWER_INFO};
constexpr RequestForm kPowerInfoV2Form{.start = "get power information V2", .feature = FEATURE_POWER_INFO};
// An instance handle is refused once the feature check has passed, with nothing sent. The other
// forms here keep the default, so an instance is served with its own true_id in the head.
constexpr RequestForm kPowerCapRangeForm{
    .start = "get power cap range", .feature = FEATURE_POWER_INFO, .on_instance = OnInstance::Refused};

// The two record forms of the same layout; the device's own power has no machine value.
template <typename Record>
int readPowerInfo(Record *info, int dev, Scope scope, const char *trace_name, const RequestForm &form) {
  // The caller sets info->version before the call: it feeds the start line, the feature check and
  // the head.
  PowerInfo req(trace_name, static_cast<int>(info->version), dev, form);
  // The scope is written from the body callback because send() zeroes the record first; a value
  // stored in req.record before send() would be lost.
  if (int code = req.send([scope](PowerInfoRequest &r) { r.device_scope = static_cast<uint32_t>(scope); })) {
    return code;
  }
  const PowerInfoRequest &reply = req.record;
  const bool machine = scope == Scope::Machine;
  info->power_usage = reply.power_usage;
  info->max_power = reply.max_power;
  info->power_usage_decimal = reply.power_usage_decimal;
  // Written in both scopes, so a device reading gives 0 here instead of leaving what the caller's
  // record held.
  info->machine_power = machine ? reply.machine_power : 0u;
  // Each threshold is the end of a block. With 56 bytes filled, the tests against 40 and 56 pass,
  // so max_power_decimal and tdp are copied; the test against 112 fails and both instantaneous
  // fields become 0.
  copy_if_filled(req.filled(), kPowerFilledMaxPowerDecimal, reply.max_power_decimal, info->max_power_decimal);
  copy_if_filled(req.filled(), kPowerFilledCapRange, reply.tdp, info->tdp);
  copy_if_filled(req.filled(), kPowerFilledInstantaneous, reply.instantaneous_power, info->instantaneous_power);
  copy_if_filled(req.filled(), kPowerFilledInstantaneous, reply.instantaneous_power_decimal,
                 info->instantaneous_power_decimal);
  if (machine) {
    dumpFields(trace_name, std::pair{"power_usage", reply.power_usage}, std::pair{"max_power", reply.max_power},
               std::pair{"power_usage_decimal", reply.power_usage_decimal},
               std::pair{"machine_power", reply.machine_power}, std::pair{"max_power_decimal", reply.max_power_decimal},
               std::pair{"tdp", reply.tdp}, std::pair{"instantaneous_power", reply.instantaneous_power});
  } else {
    // The device's own values have no machine value to show.
    dumpFields(trace_name, std::pair{"power_usage", reply.power_usage}, std::pair{"max_power", reply.max_power},
               std::pair{"power_usage_decimal", reply.power_usage_decimal},
               std::pair{"max_power_decimal", reply.max_power_decimal}, std::pair{"tdp", reply.tdp},
               std::pair{"instantaneous_power", reply.instantaneous_power});
  }
  return req.finish();
}

}  // namespace

int T20CardInfo::qvdevGetPowerInfo(qvdevPowerInfo_t *info, int dev) {
  return readPowerInfo(info, dev, Scope::Machine, __func__, kPowerInfoForm);
}

int T20CardInfo::qvdevGetDevicePower(qvdevDevicePower_t *info, int dev) {
  return readPowerInfo(info, dev, Scope::Device, __func__, kDevicePowerForm);
}

int T20CardInfo::qvdevGetPowerInfoV2(qvdevPowerInfoV2_t *info, int dev) {
  // The V2 record has no version word of its own.
  PowerInfo req(__func__, kHeadVersion, dev, kPowerInfoV2Form);
  // Sent without a body, so the scope word stays 0, which equals Scope::Machine; that is why
  // machine_power is copied below without a condition.
  if (int code = req.send()) return code;
  const PowerInfoRequest &reply = req.record;
  info->power_usage = reply.power_usage;
  info->max_power = reply.max_power;
  info->machine_power = reply.machine_power;
  copy_if_filled(req.filled(), kPowerFilledCapRange, reply.tdp, info->tdp);
  copy_if_filled(req.filled(), kPowerFilledInstantaneous, reply.instantaneous_power, info->instantaneous_power);
  // This field needs 160 bytes. A reply of 112 bytes still gives tdp and instantaneous_power, but
  // maxpower becomes 0.
  copy_if_filled(req.filled(), kPowerFilledMaxpower, reply.maxpower, info->maxpower);
  dumpFields(__func__, std::pair{"power_usage", reply.power_usage}, std::pair{"max_power", reply.max_power},
             std::pair{"machine_power", reply.machine_power}, std::pair{"tdp", reply.tdp},
             std::pair{"instantaneous_power", reply.instantaneous_power}, std::pair{"maxpower", reply.maxpower});
  return req.finish();
}

int T20CardInfo::qvdevInternalGetPowerCapRange(qvdevPowerManagementLimitationRange_t *range, int dev) {
  PowerInfo req(__func__, static_cast<int>(range->version), dev, kPowerCapRangeForm);
  if (int code = req.send()) return code;
  // An older driver stops before the range: nothing of it is reported.
  if (req.filled() < kPowerFilledCapRange) return QVDEV_ERROR_NOT_SUPPORTED;
  const PowerInfoRequest &reply = req.record;
  // The length test above covers these fields together, so they need no test of their own; when it
  // fails, the caller's range is left untouched.
  range->min_power_cap = reply.min_power_cap;
  range->min_power_cap_decimal = reply.min_power_cap_decimal;
  range->tdp = reply.tdp;
  range->max_power_cap_decimal = reply.max_power_cap_decimal;
  dumpFields(__func__, std::pair{"min_power_cap", reply.min_power_cap},
             std::pair{"min_power_cap_decimal", reply.min_power_cap_decimal}, std::pair{"tdp", reply.tdp},
             std::pair{"max_power_cap_decimal", reply.max_power_cap_decimal});
  return req.finish();
}

}  // namespace qvdev
