// A device's clocks: the IPU and DDR clocks with their range and the supported
// frequency list, the clock range alone, the applications clock, and the
// frequency lock.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "common/trace.h"
#include "qvdev.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/frequency_request.h"
#include "t20_interface/power_info_request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

constexpr size_t kFrequencyRoom = 20;
static_assert(std::size(qvdevFrequencyInfo_t{}.freq_list) == kFrequencyRoom);

// The fixed head version of the unlock, whose callers give none.
constexpr int kUnlockVersion = 5;

enum LockOp : uint8_t { kLockStatus = 0, kUnlock = 1 };

// Types whose clocks the driver does not report are refused, unless a developer asks
// anyway: looked up on every call, only its presence counts.
bool servesClocks(uint32_t card_type) {
  return cardCapabilities(card_type).reports_clocks || std::getenv("QVDEV_DEBUG_SKIP_FREQUENCY_CHECK") != nullptr;
}

// The driver takes the whole 64-byte record, more than the number says.
using FrequencyInfo = Request<QUOR_GET_FREQUENCY_INFO, FrequencyInfoRequest>;

// The clock reads concern the device: an instance object is refused unsent.
constexpr RequestForm kFrequencyInfoForm{.start = "get frequency information",
                                         .feature = FEATURE_FREQUENCY_INFO,
                                         .on_instance = OnInstance::Refused,
                                         .serves_card = servesClocks};
constexpr RequestForm kFrequencyRangeForm{.start = "get frequency range",
                                          .feature = FEATURE_FREQUENCY_INFO,
                                          .on_instance = OnInstance::Refused,
                                          .serves_card = cardHas<&CardCapabilities::reports_clocks>};
constexpr RequestForm kApplicationsClockForm{.start = "get applications clock",
                                             .feature = FEATURE_FREQUENCY_INFO,
                                             .on_instance = OnInstance::Refused,
                                             .serves_card = cardHas<&CardCapabilities::applications_clock>};
constexpr RequestForm kLockStatusForm{.start = "get frequency lock status", .feature = FEATURE_FREQUENCY_LOCK};
constexpr RequestForm kUnlockForm{.start = "unlock frequency", .feature = FEATURE_FREQUENCY_LOCK};
// The frequency list of the power-info request, asked under its own feature.
constexpr RequestForm kFrequencyListForm{.feature = FEATURE_POWER_INFO};

auto rangeFlag(uint16_t flag) {
  return [flag](FrequencyInfoRequest &r) { r.range_flag = flag; };
}

// The valid entries of the power-info frequency list, packed into the record.
int readFrequencyList(qvdevFrequencyInfo_t *info, int dev) {
  PowerInfo req("qvdevGetFrequencyInfo", static_cast<int>(info->version), dev, kFrequencyListForm);
  // Without the feature the list is left as the caller had it.
  if (req.checkFeature() != QVDEV_SUCCESS) return QVDEV_SUCCESS;
  uint16_t entries[kFrequencyRoom] = {};
  if (int code = req.send([&entries](PowerInfoRequest &r) {
        r.frequency_num = kFrequencyRoom;
        r.frequency_list = listAddress(entries);
      })) {
    return code;
  }
  if (req.filled() < kPowerFilledInstantaneous) return QVDEV_SUCCESS;
  const size_t reported = std::min<size_t>(req.record.frequency_num, kFrequencyRoom);
  uint16_t copied = 0;
  for (size_t j = 0; j < reported; ++j) {
    if ((req.record.frequency_valid_mask >> j & 1u) != 0) info->freq_list[copied++] = entries[j];
  }
  info->freq_count = copied;
  return QVDEV_SUCCESS;
}

}  // namespace

int T20CardInfo::qvdevGetFrequencyInfo(qvdevFrequencyInfo_t *info, int dev) {
  const int version = static_cast<int>(info->version);
  FrequencyInfo req(__func__, version, dev, kFrequencyInfoForm);
  if (int code = req.send(rangeFlag(1))) return code;
  const FrequencyInfoRequest &reply = req.record;
  info->ipu_freq = reply.ipu_freq;
  info->ddr_freq = reply.ddr_freq;
  copy_if_filled(req.filled(), kFrequencyFilledFlags, reply.ipu_overtemp_dfs_flag, info->ipu_overtemp_dfs_flag);
  copy_if_filled(req.filled(), kFrequencyFilledFlags, reply.ipu_fast_dfs_flag, info->ipu_fast_dfs_flag);
  // Taken whatever length the driver reports filled.
  info->aux_freq = reply.aux_freq;
  info->min_ipu_freq = reply.min_ipu_freq;
  info->max_ipu_freq = reply.max_ipu_freq;
  dumpFields(__func__, std::pair{"ipu_freq", reply.ipu_freq}, std::pair{"ddr_freq", reply.ddr_freq},
             std::pair{"ipu_overtemp_dfs_flag", reply.ipu_overtemp_dfs_flag},
             std::pair{"ipu_fast_dfs_flag", reply.ipu_fast_dfs_flag});
  if (cardCapabilities(card_name).power_extensions) {
    // A failure here is returned with the clocks already written.
    if (int code = readFrequencyList(info, dev)) return code;
  }
  return req.finish();
}

int T20CardInfo::qvdevInternalGetPXUFrequencyRange(qvdevPXUFrequencyRange_t *range, int dev) {
  const int version = static_cast<int>(range->version);
  FrequencyInfo req(__func__, version, dev, kFrequencyRangeForm);
  if (int code = req.send(rangeFlag(1))) return code;
  if (req.filled() < kFrequencyFilledRange) return QVDEV_ERROR_NOT_SUPPORTED;
  range->min_ipu_freq = req.record.min_ipu_freq;
  range->max_ipu_freq = req.record.max_ipu_freq;
  return req.finish();
}

int T20CardInfo::qvdevGetApplicationsClock(uint32_t clockType, uint32_t *clock, int dev) {
  // The caller gives no record version.
  FrequencyInfo req(__func__, kHeadVersion, dev, kApplicationsClockForm);
  if (int code = req.send(rangeFlag(0))) return code;
  // The clock type is tested only once the driver has answered.
  if (clockType != 0) return QVDEV_ERROR_INVALID_ARGUMENT;
  *clock = req.record.applications_clock;
  return req.finish();
}

int T20CardInfo::qvdevGetPXUFrequencyStatus(qvdevPXUFrequencyStatus_t *status, int dev) {
  Request<QUOR_CTRL_FREQUENCY_LOCK> req(__func__, status->version, dev, kLockStatusForm);
  if (int code = req.send([](FrequencyLockRequest &r) { r.op = kLockStatus; })) return code;
  status->lock_status = req.record.lock_status;
  return req.finish();
}

int T20CardInfo::qvdevUnlockPXUFrequency(int dev) {
  Request<QUOR_CTRL_FREQUENCY_LOCK> req(__func__, kUnlockVersion, dev, kUnlockForm);
  if (int code = req.send([](FrequencyLockRequest &r) { r.op = kUnlock; })) return code;
  return req.finish();
}

}  // namespace qvdev
