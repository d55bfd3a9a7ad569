// The power-limit setter, which queries or sets the limit and reads back the one in
// force, and the default setter, which undoes a frequency lock.
#include <cstddef>
#include <cstdint>

#include "common/trace.h"
#include "qvdev.h"
#include "t20_interface/power_info_request.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// A chip of this id has no power limit to set.
constexpr uint8_t kChipWithoutPowerLimit = 1;

constexpr RequestForm kSetPowerForm{
    .start = "set power limit", .feature = FEATURE_SET_POWER_LIMIT, .on_failure = OnFailure::AnyNonZeroMapped};
// The limit in force, whatever the driver filled; a failure here comes after the
// limit was already set, and is reported as unknown.
constexpr RequestForm kReadBackForm{.on_failure = OnFailure::AnyFailureUnknown};
// Type 31 is served as the other types of its family are by the frequency lock.
constexpr RequestForm kSetDefaultForm{.start = "set default", .serves_card = cardHas<&CardCapabilities::pxu_d_family>};

}  // namespace

int T20CardInfo::qvdevInternalSetPower(qvdevSetPower_t *power, int dev) {
  const uint32_t version = power->version;
  Request<QUOR_SET_POWER_LIMIT> set(__func__, version, dev, kSetPowerForm);
  if (int code = set.checkFeature()) return code;
  qvdevChipId_t chip{};
  chip.version = power->version;
  if (int code = qvdevGetChipId(&chip, dev)) return code;
  if (chip.chipId == kChipWithoutPowerLimit) return QVDEV_ERROR_NOT_SUPPORTED;

  const qvdevSetPower_t asked = *power;
  if (int code = set.send([&asked](SetPowerLimitRequest &r) {
        r.op = asked.op;
        r.limit = asked.limit;
        r.option = asked.option;
        r.second_limit = static_cast<uint16_t>(asked.second_limit);
      })) {
    return code;
  }
  power->reply = set.record.reply;

  PowerInfo read_back(__func__, version, dev, kReadBackForm);
  if (int code = read_back.send()) return code;
  power->second_limit = 0;
  power->min_power_cap = read_back.record.min_power_cap;
  power->min_power_cap_decimal = read_back.record.min_power_cap_decimal;
  power->limit = read_back.record.max_power;
  return set.finish();
}

int T20CardInfo::qvdevInternalSetDefault(qvdevSetDefault_t *setting, int dev) {
  Operation op(__func__, setting->version, dev, kSetDefaultForm);
  if (int code = op.gates()) return code;
  const int code = qvdevUnlockPXUFrequency(dev);
  op.finish();
  return code;
}

}  // namespace qvdev
