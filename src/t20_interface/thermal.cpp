// A device's thermal and electrical sensors from the power-info request:
// temperatures in two record forms, fans, voltages, currents and the number of
// memory dies.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "common/trace.h"
#include "qvdev.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/power_info_request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// Markers of a value the device did not report.
constexpr int32_t kNoTemperature = -100;
constexpr uint16_t kNoVoltage = 0xFFFF;
constexpr int32_t kNoCurrent = -1;
// What a reader takes as the largest of an empty range of temperatures.
constexpr int32_t kEmptyRangeMaximum = -128;

constexpr size_t kTemperatureRoom = 20;
constexpr size_t kFanRoom = 28;
constexpr size_t kVoltageRoom = 4;
constexpr size_t kCurrentRoom = 3;
constexpr size_t kMemoryDieRoom = 8;
// A memory-die reply of more values is asked again with room for all it reported.
constexpr size_t kTemperatureCountMax = 255;
// The first values of a memory-die reply are not dies.
constexpr uint32_t kNonDieTemperatures = 4;

enum class Scope : uint32_t { Machine = 0, Device = 1 };

constexpr RequestForm kTemperatureForm{.start = "get temperature information", .feature = FEATURE_POWER_INFO};
constexpr RequestForm kDeviceTemperatureForm{.start = "get device temperature", .feature = FEATURE_POWER_INFO};
constexpr RequestForm kFanSpeedForm{.start = "get fan speed", .feature = FEATURE_POWER_INFO};
// Their callers give no record version: the start line shows the handle alone, and an
// instance is refused before the feature check.
constexpr RequestForm kVoltageForm{.start = "get voltage information",
                                   .shape = StartShape::DeviceIndented,
                                   .feature = FEATURE_POWER_INFO,
                                   .on_instance = OnInstance::RefusedFirst};
constexpr RequestForm kCurrentForm{.start = "get current information",
                                   .shape = StartShape::DeviceIndented,
                                   .feature = FEATURE_POWER_INFO,
                                   .on_instance = OnInstance::RefusedFirst};

constexpr RequestForm kMemoryDieForm{.start = "get memory die count",
                                     .serves_card = cardHas<&CardCapabilities::memory_dies>};

int32_t largestOf(const int8_t *values, int from, int to) {
  int32_t largest = kEmptyRangeMaximum;
  for (int i = from; i < to; ++i) largest = std::max<int32_t>(largest, values[i]);
  return largest;
}

// Spreads the reported values t[0..c) over the record as the card type lays them out.
template <typename Record>
void spreadTemperatures(Record *info, uint32_t card_type, const int8_t *t, int c, Scope scope) {
  const TemperatureLayout layout = cardCapabilities(card_type).temperatures;
  if (layout == TemperatureLayout::PxuB30) {
    info->primary = t[0];
    const int dies = c - static_cast<int>(kNonDieTemperatures);
    if (dies >= 1) {
      const int32_t warmest = largestOf(t, 1, dies);
      std::fill_n(info->memory_die, std::min<int>(dies, std::size(info->memory_die)), warmest);
    }
    // The last three values, as far as they exist; the device's own record has one.
    const int others = scope == Scope::Machine ? 3 : 1;
    for (int k = 0; k < others; ++k) {
      const int at = c - 3 + k;
      if (at >= 0) info->other[k] = t[at];
    }
    return;
  }
  if (layout == TemperatureLayout::Newer) {
    info->other[0] = t[0];
    info->primary = t[1];
    info->other[3] = t[2];
    // A value of 0 or below stands for a sensor that is not there.
    if (c >= 4 && t[3] > 0) info->other[1] = t[3];
    if (c >= 5 && t[4] > 0) info->other[2] = t[4];
    if (c >= 6 && t[5] > 0) info->group[0] = t[5];
    return;
  }
  info->primary = t[0];
  if (c >= 2) {
    std::fill_n(info->group, c, largestOf(t, 1, c));
  } else if (c == 1) {
    info->group[0] = kEmptyRangeMaximum;
  }
}

template <typename Record>
void presetTemperatures(Record *info) {
  info->primary = kNoTemperature;
  std::fill_n(info->group, std::size(info->group), kNoTemperature);
  std::fill_n(info->memory_die, std::size(info->memory_die), kNoTemperature);
  std::fill_n(info->other, std::size(info->other), kNoTemperature);
}

template <typename Record>
int readTemperatures(const T20CardInfo &card, Record *info, int dev, Scope scope, const char *trace_name,
                     const RequestForm &form) {
  static_assert(std::size(decltype(info->group){}) == kTemperatureRoom);
  const int version = static_cast<int>(info->version);
  PowerInfo req(trace_name, version, dev, form);
  if (int code = req.checkFeature()) return code;
  // Preset after the feature check: a driver without the feature leaves the record alone.
  presetTemperatures(info);
  int8_t values[kTemperatureRoom] = {};
  if (int code = req.send([&values, scope](PowerInfoRequest &r) {
        r.temperature_num = kTemperatureRoom;
        r.temperature_list = listAddress(values);
        r.device_scope = static_cast<uint32_t>(scope);
      })) {
    return code;
  }
  const int reported = std::min<int>(req.record.temperature_num, kTemperatureRoom);
  spreadTemperatures(info, card.card_name, values, reported, scope);
  dumpFields(trace_name, std::pair{"temperature_num", req.record.temperature_num});
  return req.finish();
}

// The fan values the driver reported, in its order; built only for the dump.
std::string joinedFans(const int32_t *values, size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) list += ", ";
    list += std::to_string(values[i]);
  }
  return list;
}

}  // namespace

int T20CardInfo::qvdevGetTemperatureInfo(qvdevTemperatureInfo_t *info, int dev) {
  return readTemperatures(*this, info, dev, Scope::Machine, __func__, kTemperatureForm);
}

int T20CardInfo::qvdevGetDeviceTemperature(qvdevDeviceTemperature_t *info, int dev) {
  return readTemperatures(*this, info, dev, Scope::Device, __func__, kDeviceTemperatureForm);
}

int T20CardInfo::qvdevGetFanSpeedInfo(qvdevFanSpeedInfo_t *info, int dev) {
  static_assert(std::size(decltype(info->fan_speeds){}) == kFanRoom);
  int16_t values[kFanRoom] = {};
  PowerInfo req(__func__, static_cast<int>(info->version), dev, kFanSpeedForm);
  if (int code = req.send([&values](PowerInfoRequest &r) {
        r.fan_num = kFanRoom;
        r.fan_list = listAddress(values);
      })) {
    return code;
  }
  info->fan_speed = req.record.fan_speed;
  info->fan_count = 0;
  std::fill_n(info->fan_speeds, kFanRoom, 0);
  const size_t reported = std::min<size_t>(req.record.fan_num, kFanRoom);
  for (size_t i = 0; i < reported; ++i) {
    info->fan_speeds[i] = values[i];
    if (values[i] != 0) ++info->fan_count;
  }
  if (vlogEnabled(11)) {
    dumpFields(__func__, std::pair{"fan_speed", req.record.fan_speed}, std::pair{"fan_num", req.record.fan_num},
               std::pair{"fan_speeds", joinedFans(info->fan_speeds, reported)});
  }
  return req.finish();
}

int T20CardInfo::qvdevGetVoltageInfo(qvdevVoltageInfo_t *info, int dev) {
  std::fill_n(info->voltage, std::size(info->voltage), kNoVoltage);
  uint16_t values[kVoltageRoom] = {};
  // The record has no version word: it is asked in the head version.
  PowerInfo req(__func__, kHeadVersion, dev, kVoltageForm);
  if (int code = req.send([&values](PowerInfoRequest &r) {
        r.voltage_num = kVoltageRoom;
        r.voltage_list = listAddress(values);
      })) {
    return code;
  }
  if (req.filled() < kPowerFilledVoltages) return QVDEV_ERROR_NOT_SUPPORTED;
  // The record reports tenths; a product past 16 bits keeps its low bits.
  const uint16_t reported = req.record.voltage_num;
  if (reported >= 2) {
    info->voltage[0] = static_cast<uint16_t>(values[0] * 10);
    info->voltage[1] = static_cast<uint16_t>(values[1] * 10);
  }
  if (reported >= 3) info->voltage[3] = static_cast<uint16_t>(values[2] * 10);
  dumpFields(__func__, std::pair{"voltage_num", reported});
  return req.finish();
}

int T20CardInfo::qvdevGetCurrentInfo(qvdevCurrentInfo_t *info, int dev) {
  info->ipuCoreCurrent = kNoCurrent;
  info->socCurrent = kNoCurrent;
  info->hbmCurrent = kNoCurrent;
  std::fill_n(info->reserved, std::size(info->reserved), kNoCurrent);
  int32_t values[kCurrentRoom] = {kNoCurrent, kNoCurrent, kNoCurrent};
  PowerInfo req(__func__, kHeadVersion, dev, kCurrentForm);
  if (int code = req.send([&values](PowerInfoRequest &r) {
        r.current_num = kCurrentRoom;
        r.current_list = listAddress(values);
      })) {
    return code;
  }
  if (req.filled() < kPowerFilledCurrents) return QVDEV_ERROR_NOT_SUPPORTED;
  if (req.record.current_num >= kCurrentRoom) {
    info->ipuCoreCurrent = values[0];
    info->socCurrent = values[1];
    info->hbmCurrent = values[2];
  }
  dumpFields(__func__, std::pair{"current_num", req.record.current_num}, std::pair{"ipuCoreCurrent", values[0]},
             std::pair{"socCurrent", values[1]}, std::pair{"hbmCurrent", values[2]});
  return req.finish();
}

int T20CardInfo::qvdevGetMemoryDieCount(qvdevMemoryDieCount_t *count, int dev) {
  PowerInfo req(__func__, static_cast<int>(count->version), dev, kMemoryDieForm);
  if (int code = req.gates()) return code;
  // Room for every value a one-byte count can report; the first request offers 8.
  int8_t values[kTemperatureCountMax] = {};
  uint8_t offered = kMemoryDieRoom;
  auto offer = [&values, &offered](PowerInfoRequest &r) {
    r.temperature_num = offered;
    r.temperature_list = listAddress(values);
  };
  if (int code = req.send(offer)) return code;
  uint8_t reported = req.record.temperature_num;
  if (reported > kMemoryDieRoom) {
    offered = reported;
    if (int code = req.send(offer)) return code;
    reported = req.record.temperature_num;
  }
  // Fewer values than the non-die ones mean no dies, not a wrapped count.
  count->die_count = reported < kNonDieTemperatures ? 0u : reported - kNonDieTemperatures;
  dumpFields(__func__, std::pair{"temperature_num", reported});
  return req.finish();
}

}  // namespace qvdev
