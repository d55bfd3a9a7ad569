// Versions and the device count: the library version, the lowest driver version
// the library supports per record version, the per-version operation table, the
// device count with its driver-version check, and the versions that the monitor
// service reports.
#include "qvdev/versions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>

#include "common/card_types.h"
#include "common/last_error.h"
#include "common/state.h"
#include "common/trace.h"
#include "qvdev.h"
#include "qvdev/library_version.h"
#include "t20_interface/card_fixed_info.h"

namespace qvdev {
namespace {

// Entry 4 of every row.
int libVersion(qvdevLibVersion_t *version) {
  uint32_t *parts[] = {&version->major, &version->minor, &version->patch};
  const char *at = kLibraryVersion;
  for (uint32_t *part : parts) {
    char *end = nullptr;
    *part = static_cast<uint32_t>(std::strtol(at, &end, 10));
    at = *end == '.' ? end + 1 : end;
  }
  return QVDEV_SUCCESS;
}

void writeLowest(qvdevVersionInfo_t *info, uint32_t mcu_major, uint32_t mcu_minor, uint32_t driver_major,
                 uint32_t driver_minor, uint32_t driver_build) {
  // The MCU build is never part of the answer.
  info->mcuMajor = mcu_major;
  info->mcuMinor = mcu_minor;
  info->driverMajor = driver_major;
  info->driverMinor = driver_minor;
  info->driverBuild = driver_build;
}

// Entry 0 of record versions 1 to 4.
int lowestDriverVersionFixed(qvdevVersionInfo_t *info) {
  writeLowest(info, 0, 20, 0, 2, 0);
  return QVDEV_SUCCESS;
}

// The device with the smallest handle of the current map, or the end.
DeviceMap::const_iterator firstDevice(const DeviceMap &map) { return map.lower_bound(0); }

// Entry 0 of record versions 5 and 6: by the first device's VM state and card type.
int lowestDriverVersionByDevice(qvdevVersionInfo_t *info) {
  ReadSection section;
  const DeviceMap *map = currentCardMap();
  if (map == nullptr) return QVDEV_SUCCESS;
  auto first = firstDevice(*map);
  if (first == map->end()) return QVDEV_SUCCESS;
  const int key = first->first;
  const uint32_t card_type = first->second->card_name;

  qvdevVMcheck_t check{};
  check.version = info->version;
  if (int code = qvdevInternalGetVMcheck(&check, key); code != QVDEV_SUCCESS) return code;

  if (check.vmcheck == 1) {
    writeLowest(info, 0, 0, 0, 2, 0);
  } else {
    const LowestVersions &lowest = cardCapabilities(card_type).lowest;
    writeLowest(info, lowest.mcu_major, lowest.mcu_minor, lowest.driver_major, lowest.driver_minor,
                lowest.driver_build);
  }
  return QVDEV_SUCCESS;
}

constexpr VersionOpsRow makeRow(int version) {
  VersionOpsRow row{};
  std::get<kVersionOpLibVersion>(row) = &libVersion;
  if (version < 5) {
    std::get<kVersionOpLowestDriverVersion>(row) = &lowestDriverVersionFixed;
    return row;
  }
  std::get<kVersionOpLowestDriverVersion>(row) = &lowestDriverVersionByDevice;
#define QVDEV_TOPOLOGY_FILL(entry, name, types, departures) std::get<entry>(row) = &name##V5;
  QVDEV_TOPOLOGY_VERSION_ENTRIES(QVDEV_TOPOLOGY_FILL)
#undef QVDEV_TOPOLOGY_FILL
  return row;
}

// The driver version of a device is too old when it sorts below the lowest one.
bool olderThan(const qvdevVersionInfo_t &device, const qvdevVersionInfo_t &lowest) {
  if (device.driverMajor != lowest.driverMajor) return device.driverMajor < lowest.driverMajor;
  if (device.driverMinor != lowest.driverMinor) return device.driverMinor < lowest.driverMinor;
  return device.driverBuild < lowest.driverBuild;
}

// The one conversion of the format: exactly one "%d" and no other '%'.
bool formatTakesOneInt(std::string_view format) {
  size_t at = format.find('%');
  return at != std::string_view::npos && at + 1 < format.size() && format[at + 1] == 'd' &&
         format.find('%', at + 2) == std::string_view::npos;
}

// ---- The version reply, read as scanf reads "Firmware: v%u.%u\nDriver: v%u.%u.%u\n" ----

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

enum class Scan { Matched, Mismatch, InputEnd };

// "%u": leading white space, an optional sign, decimal digits. A value past the
// range of unsigned long saturates and a minus sign negates, as strtoul does; the
// field takes the low 32 bits.
Scan scanUnsigned(const char *&at, uint32_t &value) {
  while (isSpace(*at)) ++at;
  if (*at == '\0') return Scan::InputEnd;
  const char *p = at;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!isDigit(*p)) return Scan::Mismatch;
  unsigned long long magnitude = 0;
  constexpr unsigned long long kMax = static_cast<unsigned long>(-1);
  bool saturated = false;
  for (; isDigit(*p); ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (saturated || magnitude > (kMax - digit) / 10) {
      saturated = true;
    } else {
      magnitude = magnitude * 10 + digit;
    }
  }
  unsigned long result = saturated ? static_cast<unsigned long>(kMax) : static_cast<unsigned long>(magnitude);
  if (negative && !saturated) result = 0UL - result;
  value = static_cast<uint32_t>(result);
  at = p;
  return Scan::Matched;
}

}  // namespace

constinit const VersionOpsRow versionOpsTable[kVersionRows] = {makeRow(1), makeRow(2), makeRow(3),
                                                               makeRow(4), makeRow(5), makeRow(6)};

int parseVersionReply(const char *reply, qvdevVersionInfo_t &info) {
  // Literal pieces between the five numbers; white space in them matches any run
  // of white space, none included.
  static constexpr std::string_view kBefore[] = {"Firmware: v", ".", "\nDriver: v", ".", "."};
  uint32_t *fields[] = {&info.mcuMajor, &info.mcuMinor, &info.driverMajor, &info.driverMinor, &info.driverBuild};
  const char *at = reply;
  int filled = 0;
  auto stop = [&filled](Scan how) { return how == Scan::InputEnd && filled == 0 ? -1 : filled; };
  for (size_t i = 0; i < std::size(fields); ++i) {
    for (char expected : kBefore[i]) {
      if (isSpace(expected)) {
        while (isSpace(*at)) ++at;
        continue;
      }
      if (*at == '\0') return stop(Scan::InputEnd);
      if (*at != expected) return stop(Scan::Mismatch);
      ++at;
    }
    uint32_t value = 0;
    Scan how = scanUnsigned(at, value);
    if (how != Scan::Matched) return stop(how);
    *fields[i] = value;
    ++filled;
  }
  return filled;
}

int qvmon_dev_version_cmd(int number, const char *format, int device, char *reply, size_t reply_capacity) {
  if (reply != nullptr) std::memset(reply, 0, std::min(kQvmonShortReply, reply_capacity));
  // A format that could not fit a command is refused before anything reads it whole.
  const size_t format_length = format == nullptr ? kQvmonTextSize : strnlen(format, kQvmonTextSize);
  if (format_length >= kQvmonTextSize || !formatTakesOneInt(std::string_view(format, format_length))) {
    return QVDEV_ERROR_INVALID_ARGUMENT;
  }
  int driver_handle = device;
  {
    ReadSection section;
    const DeviceMap *map = currentCardMap();
    if (map != nullptr && !map->empty()) {
      auto entry = map->find(device);
      // Without an object there is no driver handle to name: nothing is sent.
      if (entry == map->end()) return QVDEV_ERROR_INVALID_DEVICE_ID;
      driver_handle = entry->second->true_id;
    }
  }
  char text[kQvmonTextSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof(text), format, driver_handle);
#pragma GCC diagnostic pop
  return qvmon_dev_cmd(number, text, reply, reply_capacity);
}

}  // namespace qvdev

using namespace qvdev;

extern "C" {

QVDEV_API int qvdevGetLibVersion(qvdevLibVersion_t *version) {
  try {
    if (version == nullptr) return storedFailure(QVDEV_ERROR_INVALID_ARGUMENT);
    auto op = versionOp<kVersionOpLibVersion>(version->version);
    if (op == nullptr) return storedFailure(QVDEV_ERROR_UNSUPPORTED_API_VERSION);
    int code = op(version);
    return code == QVDEV_SUCCESS ? code : storedFailure(code);
  } catch (...) {
    return storedFailure(QVDEV_ERROR_UNKNOWN);
  }
}

QVDEV_API int qvdevGetLowestSupportDriverVersion(qvdevVersionInfo_t *info) {
  try {
    if (info == nullptr) return storedFailure(QVDEV_ERROR_INVALID_ARGUMENT);
    const StartedTrace trace = traceStart("qvdevGetLowestSupportDriverVersion", "get lowest support driver",
                                          StartShape::VersionOnly, {.version = info->version});
    auto op = versionOp<kVersionOpLowestDriverVersion>(info->version);
    if (op == nullptr) {
      trace.end("get lowest support driver  ending");
      return storedFailure(QVDEV_ERROR_UNSUPPORTED_API_VERSION);
    }
    int code = op(info);
    return code == QVDEV_SUCCESS ? code : storedFailure(code);
  } catch (const std::bad_alloc &) {
    return storedFailure(QVDEV_ERROR_MALLOC);
  } catch (...) {
    return storedFailure(QVDEV_ERROR_UNKNOWN);
  }
}

QVDEV_API int qvdevGetDeviceCount(qvdevDeviceCount_t *count) {
  try {
    ReadSection section;
    if (g_init_flag.load(std::memory_order_acquire) == 0) return storedFailure(QVDEV_ERROR_UNINITIALIZED);
    if (count == nullptr) return storedFailure(QVDEV_ERROR_INVALID_ARGUMENT);
    if (count->version < 1 || count->version > kVersionRows) return storedFailure(QVDEV_ERROR_UNSUPPORTED_API_VERSION);

    // A failure leaves the lowest version all zero, so that no device is too old.
    qvdevVersionInfo_t lowest{};
    lowest.version = count->version;
    (void)qvdevGetLowestSupportDriverVersion(&lowest);

    const DeviceMap *map = currentCardMap();
    const auto first = map != nullptr ? firstDevice(*map) : DeviceMap::const_iterator{};
    if (map == nullptr || first == map->end()) {
      count->deviceCount = 0;
      return QVDEV_SUCCESS;
    }
    qvdevVersionInfo_t device{};
    device.version = count->version;
    if (int code = first->second->qvdevGetVersionInfo(&device, first->first); code != QVDEV_SUCCESS) {
      return storedFailure(code);
    }

    uint32_t physical = 0;
    for (auto entry = first; entry != map->end() && !isInstanceHandle(entry->first); ++entry) ++physical;
    count->deviceCount = physical;
    return olderThan(device, lowest) ? storedFailure(QVDEV_ERROR_LOW_DRIVER_VERSION) : QVDEV_SUCCESS;
  } catch (const std::bad_alloc &) {
    return storedFailure(QVDEV_ERROR_MALLOC);
  } catch (...) {
    return storedFailure(QVDEV_ERROR_UNKNOWN);
  }
}

QVDEV_API int qvdevInternalGetVersionInfoInit(qvdevVersionInfo_t *info, int dev) {
  try {
    if (info == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
    std::unique_ptr<char[]> reply(new (std::nothrow) char[kQvmonLongReply]());
    if (!reply) return QVDEV_ERROR_MALLOC;
    // The record version names the command number.
    int code = qvmon_dev_version_cmd(static_cast<int>(info->version), "version %d", dev, reply.get(), kQvmonLongReply);
    if (code != QVDEV_SUCCESS) return code;
    reply[kQvmonLongReply - 1] = '\0';
    return parseVersionReply(reply.get(), *info) < 0 ? QVDEV_ERROR_UNKNOWN : QVDEV_SUCCESS;
  } catch (...) {
    return QVDEV_ERROR_UNKNOWN;
  }
}

}  // extern "C"
