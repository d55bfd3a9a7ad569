// The decode of an optical module's management memory (the CMIS layout of QSFP-DD
// modules) into identity texts, module values and per-lane values with their alarm
// states and thresholds.
#include "qvdev_ncs/optical_module.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qvdev {
namespace {

// Places in the module image that the decode reads.
enum ImageOffset : size_t {
  kModuleFlags = 9,     // bits 0-3 temperature, 4-7 supply voltage
  kTemperature = 14,    // signed byte, degrees C
  kSupplyVoltage = 16,  // be16, 100 uV
  kIdentifier = 128,
  kVendorName = 129,
  kVendorOui = 145,
  kVendorPn = 148,
  kVendorSn = 166,
  kDateCode = 182,
  kWavelength = 266,             // be16, 0.05 nm
  kBiasScale = 288,              // bits 4-3
  kTemperatureThresholds = 384,  // four signed bytes, every second byte
  kVoltageThresholds = 392,
  kTxPowerThresholds = 432,
  kTxBiasThresholds = 440,
  kRxPowerThresholds = 448,
  kTxLos = 648,
  kTxPowerFlags = 651,  // four bytes: high alarm, low alarm, high warning, low warning
  kTxBiasFlags = 655,
  kRxLos = 659,
  kRxPowerFlags = 661,
  kTxPower = 666,  // be16 per lane, 0.1 uW
  kTxBias = 682,   // be16 per lane, 2 uA
  kRxPower = 698,
};
static_assert(kRxPower + 2 * 8 <= kModuleImageSize);

constexpr size_t kTextField = 16;
constexpr size_t kLanes = 8;
constexpr uint32_t kFourLanes = 4;
constexpr double kVoltageUnit = 0.0001;
constexpr double kPowerUnitMw = 0.0001;
constexpr double kBiasUnitMa = 0.002;
constexpr double kWavelengthUnit = 0.05;

// The dBm of each raw power value met so far (0: not yet known). A raw value always
// gives the same float, and its logarithm costs more than the rest of the decode; a
// module's powers change little from one read to the next. Lock-free, so that no
// thread waits on another and a fork finds nothing held.
constexpr size_t kRawPowers = 1 << 16;
std::atomic<uint32_t> g_dbm_of_raw[kRawPowers];  // the float's bits

float dbmOf(unsigned raw) {
  // A raw 0 is no power, not minus infinity.
  if (raw == 0) return 0.0f;
  const uint32_t known = g_dbm_of_raw[raw].load(std::memory_order_relaxed);
  if (known != 0) return std::bit_cast<float>(known);
  const float dbm = static_cast<float>(10.0 * std::log10(raw * kPowerUnitMw));
  g_dbm_of_raw[raw].store(std::bit_cast<uint32_t>(dbm), std::memory_order_relaxed);
  return dbm;
}

struct Image {
  const uint8_t *m;
  unsigned be16(size_t k) const { return static_cast<unsigned>(m[k]) << 8 | m[k + 1]; }
  int signedByte(size_t k) const { return static_cast<int8_t>(m[k]); }
  float power(size_t k) const { return dbmOf(be16(k)); }
};

// The alarm code of four flags (bit 0 high alarm, 1 low alarm, 2 high warning, 3 low
// warning): the lowest set wins.
constexpr uint32_t codeOfFlags(unsigned flags) {
  if (flags & 1) return QVDEV_OPTICAL_FLAG_HIGH_ALARM;
  if (flags & 2) return QVDEV_OPTICAL_FLAG_LOW_ALARM;
  if (flags & 4) return QVDEV_OPTICAL_FLAG_HIGH_WARNING;
  if (flags & 8) return QVDEV_OPTICAL_FLAG_LOW_WARNING;
  return QVDEV_OPTICAL_FLAG_NONE;
}

// Bit `lane` of the four flag bytes from `at`, in their order.
uint32_t laneCode(const Image &image, size_t at, size_t lane) {
  const unsigned flags = ((image.m[at] >> lane) & 1u) | ((image.m[at + 1] >> lane) & 1u) << 1 |
                         ((image.m[at + 2] >> lane) & 1u) << 2 | ((image.m[at + 3] >> lane) & 1u) << 3;
  return codeOfFlags(flags);
}

// A decimal number as an unsigned conversion reads it (blanks, a sign, digits), kept
// to its low 8 bits; `end` is where the number stopped.
uint8_t lowByteOf(const char *text, const char **end) {
  char *stop = nullptr;
  const unsigned long value = std::strtoul(text, &stop, 10);
  *end = stop;
  return static_cast<uint8_t>(value);
}

// The module's position: the port text copied with a terminator, as the five bytes
// need not hold one.
void readPosition(const OpticalInfoRequest &reply, qvdevOpticalInfo_t &info) {
  char text[sizeof reply.port_text + 1] = {};
  std::memcpy(text, reply.port_text, sizeof reply.port_text);
  const char *end = text;
  info.module_index = lowByteOf(text, &end);
  if (reply.lane_count == kFourLanes && end != text && *end == ':') {
    info.lane_group = lowByteOf(end + 1, &end);
  }
}

}  // namespace

void copyPrintableField(char *to, const uint8_t *from) {
  size_t length = 0;
  while (length < kTextField - 1 && from[length] >= 0x20 && from[length] < 0x7F) ++length;
  while (length > 0 && from[length - 1] == ' ') --length;
  std::memcpy(to, from, length);
  std::memset(to + length, 0, kTextField - length);
}

void decodeOpticalModule(const OpticalInfoRequest &reply, qvdevOpticalInfo_t &info) {
  info.present = reply.present;
  info.lane_count = static_cast<int32_t>(reply.lane_count);
  readPosition(reply, info);
  if (reply.present == 0) return;

  const Image image{reply.module_image};
  const unsigned scale_bits = (image.m[kBiasScale] >> 3) & 3;
  const double bias_unit = kBiasUnitMa * static_cast<double>(1u << (scale_bits % 3));

  copyPrintableField(info.vendor_name, image.m + kVendorName);
  copyPrintableField(info.vendor_pn, image.m + kVendorPn);
  copyPrintableField(info.vendor_sn, image.m + kVendorSn);
  std::memcpy(info.vendor_oui, image.m + kVendorOui, sizeof info.vendor_oui);
  info.identifier = image.m[kIdentifier];
  std::memcpy(info.date_code, image.m + kDateCode, sizeof info.date_code);
  info.wavelength = static_cast<float>(image.be16(kWavelength) * kWavelengthUnit);

  info.module_temperature = static_cast<float>(image.signedByte(kTemperature));
  info.temperature_flag = codeOfFlags(image.m[kModuleFlags] & 0x0Fu);
  info.supply_voltage = static_cast<float>(image.be16(kSupplyVoltage) * kVoltageUnit);
  info.voltage_flag = codeOfFlags(image.m[kModuleFlags] >> 4);
  for (size_t t = 0; t < 4; ++t) {
    info.temperature_threshold[t] = static_cast<float>(image.signedByte(kTemperatureThresholds + 2 * t));
    info.voltage_threshold[t] = static_cast<float>(image.be16(kVoltageThresholds + 2 * t) * kVoltageUnit);
    info.tx_power_threshold[t] = image.power(kTxPowerThresholds + 2 * t);
    info.tx_bias_threshold[t] = static_cast<float>(image.be16(kTxBiasThresholds + 2 * t) * bias_unit);
    info.rx_power_threshold[t] = image.power(kRxPowerThresholds + 2 * t);
  }

  // A 4-lane port is one half of its module: group 1 the low four lanes, group 2 on
  // the high four; group 0 is the whole module.
  const unsigned group = info.lane_group;
  const size_t first = group >= 2 ? 4 * size_t{group} - 4 : 0;
  const uint8_t tx_los = image.m[kTxLos];
  const uint8_t rx_los = image.m[kRxLos];
  if (group == 0) {
    info.tx_los = tx_los;
    info.rx_los = rx_los;
  } else if (group == 1) {
    info.tx_los = tx_los & 0x0F;
    info.rx_los = rx_los & 0x0F;
  } else {
    info.tx_los = tx_los >> 4;
    info.rx_los = rx_los >> 4;
  }
  for (size_t i = 0; i < reply.lane_count && i < kLanes && first + i < kLanes; ++i) {
    const size_t lane = first + i;
    info.tx_power[i] = image.power(kTxPower + 2 * lane);
    info.tx_power_flag[i] = laneCode(image, kTxPowerFlags, lane);
    info.tx_bias[i] = static_cast<float>(image.be16(kTxBias + 2 * lane) * bias_unit);
    info.tx_bias_flag[i] = laneCode(image, kTxBiasFlags, lane);
    info.rx_power[i] = image.power(kRxPower + 2 * lane);
    info.rx_power_flag[i] = laneCode(image, kRxPowerFlags, lane);
  }
}

}  // namespace qvdev
