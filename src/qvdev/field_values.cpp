// The field-value interface: many single values of one device in one call, each
// taken through the public query a caller would make, with a per-thread cache
// through which the fields of one record share one query within a call.
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/transport.h"
#include "qvdev/dispatch.h"

namespace qvdev {
namespace {

constexpr uint32_t kFieldSlots = 200;
// The codec lists hold 20 entries whatever count the driver reports.
constexpr uint32_t kCodecListRoom = 20;

int64_t wallMicros() {
  timeval now;
  gettimeofday(&now, nullptr);
  return int64_t{now.tv_sec} * 1000000 + now.tv_usec;
}

// ---- The queries behind the fields ----

// A public query on a record area: called exactly as a caller would, so its checks
// run and its failures reach the thread's last error. `index` is the port of the
// link-status query and ignored by the others.
using Query = int (*)(void *record, int dev, uint32_t index);

template <typename Record, int (*Export)(Record *, int)>
int ask(void *record, int dev, uint32_t) {
  return Export(static_cast<Record *>(record), dev);
}

// Both ECC-mode records in one area: the current one, then the pending one.
int askEccModes(void *records, int dev, uint32_t) {
  auto *modes = static_cast<qvdevEccMode_t *>(records);
  return qvdevGetEccMode(&modes[0], &modes[1], dev);
}

int askLinkStatus(void *record, int dev, uint32_t port) {
  return qvdevGetPXULinkStatus(static_cast<qvdevPXULinkStatus_t *>(record), dev, port);
}

// The memory-usage group is an area larger than the public record; the query
// writes its first bytes, the rest stays zero.
constexpr size_t kMemoryUsageArea = 176;
static_assert(sizeof(qvdevMemoryUsageV2_t) <= kMemoryUsageArea);

struct Source {
  Query query;
  uint16_t size;   // bytes of the record area
  bool versioned;  // the area begins with a version word
};

constexpr Source kEccModes{askEccModes, 2 * sizeof(qvdevEccMode_t), true};
constexpr Source kMemEcc{ask<qvdevMemEccCounter_t, qvdevGetMemEccCounter>, sizeof(qvdevMemEccCounter_t), true};
constexpr Source kPcieLink{ask<qvdevCurrentPCIInfo_t, qvdevGetCurrentPCIInfo>, sizeof(qvdevCurrentPCIInfo_t), true};
constexpr Source kLinkStatus{askLinkStatus, sizeof(qvdevPXULinkStatus_t), true};
constexpr Source kRetiredPages{ask<qvdevRetiredPages_t, qvdevGetRetiredPages>, sizeof(qvdevRetiredPages_t), true};
constexpr Source kRetiredStatus{ask<qvdevRetiredPagesStatus_t, qvdevGetRetiredPagesStatus>,
                                sizeof(qvdevRetiredPagesStatus_t), true};
constexpr Source kRemappedRows{ask<qvdevRemappedRows_t, qvdevGetRemappedRows>, sizeof(qvdevRemappedRows_t), true};
constexpr Source kPower{ask<qvdevPowerInfo_t, qvdevGetPowerInfo>, sizeof(qvdevPowerInfo_t), true};
constexpr Source kPowerRange{ask<qvdevPowerManagementLimitationRange_t, qvdevGetPowerManagementLimitationRange>,
                             sizeof(qvdevPowerManagementLimitationRange_t), true};
constexpr Source kPowerDefault{ask<qvdevPowerManagementDefaultLimitation_t, qvdevGetPowerManagementDefaultLimitation>,
                               sizeof(qvdevPowerManagementDefaultLimitation_t), true};
constexpr Source kMemoryUsage{ask<qvdevMemoryUsageV2_t, qvdevGetMemoryUsageV2>, kMemoryUsageArea, false};
constexpr Source kDdr{ask<qvdevDDRInfo_t, qvdevGetDDRInfo>, sizeof(qvdevDDRInfo_t), true};
constexpr Source kComputeMode{ask<qvdevComputeMode_t, qvdevGetComputeMode>, sizeof(qvdevComputeMode_t), true};
constexpr Source kReplays{ask<qvdevPcieReplayCounter_t, qvdevGetPcieReplayCounter>, sizeof(qvdevPcieReplayCounter_t),
                          true};
constexpr Source kOverTemperature{ask<qvdevOverTemperatureInfo_t, qvdevGetOverTemperatureInfo>,
                                  sizeof(qvdevOverTemperatureInfo_t), true};
constexpr Source kTemperature{ask<qvdevTemperatureInfo_t, qvdevGetTemperatureInfo>, sizeof(qvdevTemperatureInfo_t),
                              true};
constexpr Source kUtilisation{ask<qvdevDeviceUtilizationInfo_t, qvdevGetDeviceUtilizationInfo>,
                              sizeof(qvdevDeviceUtilizationInfo_t), true};
constexpr Source kVideoCodec{ask<qvdevVideoCodecUtilization_t, qvdevGetVideoCodecUtilization>,
                             sizeof(qvdevVideoCodecUtilization_t), true};
constexpr Source kImageCodec{ask<qvdevImageCodecUtilization_t, qvdevGetImageCodecUtilization>,
                             sizeof(qvdevImageCodecUtilization_t), true};

// The largest record a field without a group reads into, on the stack.
constexpr size_t kOwnRecordRoom = sizeof(qvdevRetiredPages_t);

// ---- The per-thread cache ----

enum class Group : uint8_t { ImageCodec, VideoCodec, Utilisation, Temperature, MemoryUsage, MemoryEcc, None };
constexpr size_t kGroupCount = static_cast<size_t>(Group::None);

struct GroupState {
  uint8_t valid;    // 1: the record holds this call's answer
  int64_t fetched;  // the timestamp of the element whose query filled the record
};

struct FieldValueCache {
  qvdevImageCodecUtilization_t image_codec;
  qvdevVideoCodecUtilization_t video_codec;
  qvdevDeviceUtilizationInfo_t utilisation;
  qvdevTemperatureInfo_t temperature;
  alignas(8) unsigned char memory_usage[kMemoryUsageArea];
  qvdevMemEccCounter_t memory_ecc;
  GroupState state[kGroupCount];
};

// Not initial-exec like the read-section record: its 1.2 KB would eat the static
// TLS surplus that libraries loaded later need. Zero at thread start, and zero
// again at the end of every call that passed its checks.
constinit thread_local FieldValueCache t_fieldValueCache{};

struct GroupRow {
  Source source;
  size_t at;        // of the record in FieldValueCache
  bool zero_first;  // zero-filled before each query; the others keep what they held
};

// Indexed by Group.
constexpr GroupRow kGroups[kGroupCount] = {
    {kImageCodec, offsetof(FieldValueCache, image_codec), false},
    {kVideoCodec, offsetof(FieldValueCache, video_codec), false},
    {kUtilisation, offsetof(FieldValueCache, utilisation), false},
    {kTemperature, offsetof(FieldValueCache, temperature), false},
    {kMemoryUsage, offsetof(FieldValueCache, memory_usage), true},
    {kMemEcc, offsetof(FieldValueCache, memory_ecc), true},
};

// ---- The rows of the fields ----

enum class Kind : uint8_t { Query, PortCount, CachedCardValue };
enum class Width : uint8_t { U32, S16, U16, U64 };  // S16 and U16 are widened to 32 bits
// List: the entry [index] of a list of `limit` entries at `offset`. CodecList: as
// List, bounded by min(the u32 count at `count_at`, the list's 20 entries).
enum class Bound : uint8_t { None, List, CodecList };

// The fields that a cached read needs come first.
struct FieldRow {
  uint32_t id;
  Kind kind = Kind::Query;
  Group group = Group::None;
  Bound bound = Bound::None;
  Width width = Width::U32;
  uint16_t offset = 0;
  uint16_t limit = 0;
  uint16_t count_at = 0;
  uint16_t record_at = 0;  // of the group's record in FieldValueCache
  uint32_t type = 0;
  uint16_t preset_at = 0;  // 0: no preset (the version word is never one)
  uint32_t preset = 0;
  Source source{};
  uint16_t cardFixedInfo::*cached = nullptr;
};

constexpr FieldRow plain(uint32_t id, const Source &source, uint16_t offset, uint32_t type, Width width = Width::U32) {
  FieldRow row{id};
  row.source = source;
  row.offset = offset;
  row.type = type;
  row.width = width;
  return row;
}

constexpr FieldRow grouped(uint32_t id, Group group, uint16_t offset, uint32_t type, Width width = Width::U32) {
  const GroupRow &cached = kGroups[static_cast<size_t>(group)];
  FieldRow row = plain(id, cached.source, offset, type, width);
  row.group = group;
  row.record_at = static_cast<uint16_t>(cached.at);
  return row;
}

constexpr FieldRow listed(uint32_t id, Group group, uint16_t offset, uint16_t limit) {
  FieldRow row = grouped(id, group, offset, QVDEV_FIELD_TYPE_READING32);
  row.bound = Bound::List;
  row.limit = limit;
  return row;
}

constexpr FieldRow codecListed(uint32_t id, Group group, uint16_t count_at, uint16_t offset) {
  FieldRow row = listed(id, group, offset, kCodecListRoom);
  row.bound = Bound::CodecList;
  row.count_at = count_at;
  return row;
}

constexpr FieldRow retiredPages(uint32_t id, uint32_t cause) {
  FieldRow row = plain(id, kRetiredPages, offsetof(qvdevRetiredPages_t, pageCount), QVDEV_FIELD_TYPE_HEALTH32);
  row.preset_at = offsetof(qvdevRetiredPages_t, cause);
  row.preset = cause;
  return row;
}

constexpr FieldRow portCount(uint32_t id) {
  FieldRow row{id};
  row.kind = Kind::PortCount;
  row.type = QVDEV_FIELD_TYPE_READING32;
  return row;
}

constexpr FieldRow cachedCardValue(uint32_t id, uint16_t cardFixedInfo::*member) {
  FieldRow row{id};
  row.kind = Kind::CachedCardValue;
  row.type = QVDEV_FIELD_TYPE_READING32;
  row.cached = member;
  return row;
}

using Temp = qvdevTemperatureInfo_t;
using Video = qvdevVideoCodecUtilization_t;
using Image = qvdevImageCodecUtilization_t;
using Ecc = qvdevMemEccCounter_t;
using Usage = qvdevMemoryUsageV2_t;
using Power = qvdevPowerInfo_t;
using Range = qvdevPowerManagementLimitationRange_t;
using OverTemp = qvdevOverTemperatureInfo_t;
using Rows = qvdevRemappedRows_t;
using PcieLink = qvdevCurrentPCIInfo_t;
using RetiredStatus = qvdevRetiredPagesStatus_t;
constexpr uint32_t kHealth32 = QVDEV_FIELD_TYPE_HEALTH32;
constexpr uint32_t kReading32 = QVDEV_FIELD_TYPE_READING32;
constexpr uint32_t kMemory64 = QVDEV_FIELD_TYPE_MEMORY64;
constexpr uint32_t kExtMemory64 = QVDEV_FIELD_TYPE_EXT_MEMORY64;
constexpr uint32_t kEccCounter64 = QVDEV_FIELD_TYPE_ECC_COUNTER64;
constexpr uint16_t kPendingMode = sizeof(qvdevEccMode_t) + offsetof(qvdevEccMode_t, mode);
constexpr uint16_t kOther = offsetof(Temp, other);

constexpr FieldRow kFieldRows[] = {
    plain(QVDEV_FI_ECC_MODE_CURRENT, kEccModes, offsetof(qvdevEccMode_t, mode), kHealth32),
    plain(QVDEV_FI_ECC_MODE_PENDING, kEccModes, kPendingMode, kHealth32),
    grouped(QVDEV_FI_MEM_ECC_LIST1_SUM0, Group::MemoryEcc, offsetof(Ecc, entryList1Sum0), kHealth32),
    grouped(QVDEV_FI_MEM_ECC_LIST1_SUM1, Group::MemoryEcc, offsetof(Ecc, entryList1Sum1), kHealth32),
    grouped(QVDEV_FI_MEM_ECC_CORRECTED, Group::MemoryEcc, offsetof(Ecc, correctedErrors), kHealth32),
    grouped(QVDEV_FI_MEM_ECC_UNCORRECTED, Group::MemoryEcc, offsetof(Ecc, uncorrectedErrors), kHealth32),
    plain(QVDEV_FI_PCIE_LINK_SPEED, kPcieLink, offsetof(PcieLink, currentSpeed), kReading32),
    plain(QVDEV_FI_PCIE_LINK_WIDTH, kPcieLink, offsetof(PcieLink, currentWidth), kReading32),
    portCount(QVDEV_FI_PXULINK_PORT_COUNT),
    plain(QVDEV_FI_PXULINK_PORT_STATE, kLinkStatus, offsetof(qvdevPXULinkStatus_t, state), kReading32),
    retiredPages(QVDEV_FI_RETIRED_PAGES_CAUSE0, 0),
    retiredPages(QVDEV_FI_RETIRED_PAGES_CAUSE1, 1),
    plain(QVDEV_FI_RETIRED_PAGES_STATUS, kRetiredStatus, offsetof(RetiredStatus, status), kHealth32),
    plain(QVDEV_FI_REMAPPED_ROWS_0, kRemappedRows, offsetof(Rows, rowCounters) + 0, kHealth32),
    plain(QVDEV_FI_REMAPPED_ROWS_1, kRemappedRows, offsetof(Rows, rowCounters) + 4, kHealth32),
    plain(QVDEV_FI_REMAPPED_ROWS_2, kRemappedRows, offsetof(Rows, rowCounters) + 8, kHealth32),
    plain(QVDEV_FI_REMAPPED_ROWS_3, kRemappedRows, offsetof(Rows, rowCounters) + 12, kHealth32),
    plain(QVDEV_FI_POWER_USAGE, kPower, offsetof(Power, power_usage), kReading32),
    plain(QVDEV_FI_MAX_POWER, kPower, offsetof(Power, max_power), kReading32),
    plain(QVDEV_FI_MIN_POWER_CAP, kPowerRange, offsetof(Range, min_power_cap), kReading32, Width::U16),
    plain(QVDEV_FI_MAX_POWER_CAP, kPowerRange, offsetof(Range, tdp), kReading32, Width::U16),
    plain(QVDEV_FI_DEFAULT_POWER_CAP, kPowerDefault, offsetof(qvdevPowerManagementDefaultLimitation_t, tdp), kReading32,
          Width::U16),
    grouped(QVDEV_FI_PHYSICAL_MEMORY_TOTAL, Group::MemoryUsage, offsetof(Usage, physicalMemoryTotal), kMemory64,
            Width::U64),
    grouped(QVDEV_FI_PHYSICAL_MEMORY_USED, Group::MemoryUsage, offsetof(Usage, physicalMemoryUsed), kMemory64,
            Width::U64),
    grouped(QVDEV_FI_VIRTUAL_MEMORY_TOTAL, Group::MemoryUsage, offsetof(Usage, virtualMemoryTotal), kMemory64,
            Width::U64),
    grouped(QVDEV_FI_VIRTUAL_MEMORY_USED, Group::MemoryUsage, offsetof(Usage, virtualMemoryUsed), kMemory64,
            Width::U64),
    plain(QVDEV_FI_DDR_INFO_0, kDdr, offsetof(qvdevDDRInfo_t, ddrInfo) + 0, kHealth32),
    plain(QVDEV_FI_DDR_INFO_1, kDdr, offsetof(qvdevDDRInfo_t, ddrInfo) + 4, kHealth32),
    plain(QVDEV_FI_COMPUTE_MODE, kComputeMode, offsetof(qvdevComputeMode_t, mode), kReading32),
    plain(QVDEV_FI_PCIE_REPLAY_COUNTER, kReplays, offsetof(qvdevPcieReplayCounter_t, replayCounter), kHealth32),
    plain(QVDEV_FI_OVER_TEMP_POWEROFF_TEMP, kOverTemperature, offsetof(OverTemp, over_temp_poweroff_temp), kHealth32,
          Width::S16),
    plain(QVDEV_FI_OVER_TEMP_POWEROFF_TIMES, kOverTemperature, offsetof(OverTemp, over_temp_poweroff_times), kHealth32),
    plain(QVDEV_FI_OVER_TEMP_UNDERCLOCK_TEMP, kOverTemperature, offsetof(OverTemp, over_temp_underclock_temp),
          kHealth32, Width::S16),
    plain(QVDEV_FI_OVER_TEMP_UNDERCLOCK_TIMES, kOverTemperature, offsetof(OverTemp, over_temp_underclock_times),
          kHealth32),
    grouped(QVDEV_FI_TEMPERATURE_PRIMARY, Group::Temperature, offsetof(Temp, primary), kReading32),
    listed(QVDEV_FI_TEMPERATURE_GROUP, Group::Temperature, offsetof(Temp, group), 20),
    listed(QVDEV_FI_TEMPERATURE_MEMORY_DIE, Group::Temperature, offsetof(Temp, memory_die), 8),
    grouped(QVDEV_FI_TEMPERATURE_OTHER_0, Group::Temperature, kOther + 0, kReading32),
    grouped(QVDEV_FI_TEMPERATURE_OTHER_1, Group::Temperature, kOther + 4, kReading32),
    grouped(QVDEV_FI_TEMPERATURE_OTHER_2, Group::Temperature, kOther + 8, kReading32),
    grouped(QVDEV_FI_TEMPERATURE_OTHER_3, Group::Temperature, kOther + 12, kReading32),
    grouped(QVDEV_FI_TEMPERATURE_OTHER_4, Group::Temperature, kOther + 16, kReading32),
    grouped(QVDEV_FI_TEMPERATURE_OTHER_5, Group::Temperature, kOther + 20, kReading32),
    grouped(QVDEV_FI_TEMPERATURE_OTHER_6, Group::Temperature, kOther + 24, kReading32),
    grouped(QVDEV_FI_CHIP_UTIL, Group::Utilisation, offsetof(qvdevDeviceUtilizationInfo_t, chip_util), kReading32),
    listed(QVDEV_FI_CORE_UTIL, Group::Utilisation, offsetof(qvdevDeviceUtilizationInfo_t, core_util), 80),
    // The counts come from a record and query of their own, not from the group.
    plain(QVDEV_FI_VIDEO_ENCODER_COUNT, kVideoCodec, offsetof(Video, encoder_count), kReading32),
    codecListed(QVDEV_FI_VIDEO_ENCODER_UTIL, Group::VideoCodec, offsetof(Video, encoder_count),
                offsetof(Video, encoder_util)),
    plain(QVDEV_FI_VIDEO_DECODER_COUNT, kVideoCodec, offsetof(Video, decoder_count), kReading32),
    codecListed(QVDEV_FI_VIDEO_DECODER_UTIL, Group::VideoCodec, offsetof(Video, decoder_count),
                offsetof(Video, decoder_util)),
    plain(QVDEV_FI_IMAGE_CODEC_COUNT, kImageCodec, offsetof(Image, count), kReading32),
    codecListed(QVDEV_FI_IMAGE_CODEC_UTIL, Group::ImageCodec, offsetof(Image, count), offsetof(Image, codec_util)),
    cachedCardValue(QVDEV_FI_CARD_INFO_WORD_220, &cardFixedInfo::fv52_value),
    cachedCardValue(QVDEV_FI_CARD_INFO_WORD_222, &cardFixedInfo::fv53_value),
    grouped(QVDEV_FI_EXT_MEMORY_2, Group::MemoryUsage, offsetof(Usage, extMemory2), kExtMemory64, Width::U64),
    grouped(QVDEV_FI_EXT_MEMORY_1, Group::MemoryUsage, offsetof(Usage, extMemory1), kExtMemory64, Width::U64),
    grouped(QVDEV_FI_MEM_ECC_EXT_COUNTER1, Group::MemoryEcc, offsetof(Ecc, extCounter1), kEccCounter64, Width::U64),
    grouped(QVDEV_FI_MEM_ECC_EXT_COUNTER2, Group::MemoryEcc, offsetof(Ecc, extCounter2), kEccCounter64, Width::U64),
    grouped(QVDEV_FI_MEM_ECC_LIST2_SUM0, Group::MemoryEcc, offsetof(Ecc, entryList2Sum0), kEccCounter64, Width::U64),
    grouped(QVDEV_FI_MEM_ECC_LIST2_SUM1, Group::MemoryEcc, offsetof(Ecc, entryList2Sum1), kEccCounter64, Width::U64),
    grouped(QVDEV_FI_MEM_ECC_LIST2_SUM2, Group::MemoryEcc, offsetof(Ecc, entryList2Sum2), kEccCounter64, Width::U64),
    grouped(QVDEV_FI_MEM_ECC_LIST1_SUM2, Group::MemoryEcc, offsetof(Ecc, entryList1Sum2), kHealth32),
};

constexpr bool rowsFitTheirRecords() {
  uint32_t id = 0;
  for (const FieldRow &row : kFieldRows) {
    if (row.id != id++) return false;
    if (row.kind != Kind::Query) continue;
    const size_t width = row.width == Width::U64 ? 8 : row.width == Width::U32 ? 4 : 2;
    const size_t entries = row.bound == Bound::None ? 1 : row.limit;
    if (row.offset + (entries - 1) * 4 + width > row.source.size || row.source.size > kOwnRecordRoom) return false;
    if (row.bound == Bound::CodecList && row.count_at + sizeof(uint32_t) > row.source.size) return false;
  }
  return true;
}
static_assert(std::size(kFieldRows) == QVDEV_FI_COUNT && rowsFitTheirRecords(), "a row reads outside its record");

// The load-time table: there before any call, never written.
constexpr std::array<const FieldRow *, kFieldSlots> makeFieldValueGetters() {
  std::array<const FieldRow *, kFieldSlots> table{};
  for (const FieldRow &row : kFieldRows) table[row.id] = &row;
  return table;
}
constinit const std::array<const FieldRow *, kFieldSlots> fieldValueGetters = makeFieldValueGetters();

// ---- The getters ----

uint32_t wordAt(const unsigned char *record, size_t at) {
  uint32_t word;
  std::memcpy(&word, record + at, sizeof(word));
  return word;
}

[[gnu::always_inline]] inline bool inBounds(const FieldRow &row, const unsigned char *record, uint32_t index) {
  switch (row.bound) {
    case Bound::None: return true;
    case Bound::List: return index < row.limit;
    case Bound::CodecList: return index < std::min(wordAt(record, row.count_at), kCodecListRoom);
  }
  return false;
}

template <typename Narrow, typename Wide>
void putWidened(qvdevFieldValue_t &element, const unsigned char *at) {
  Narrow narrow;
  std::memcpy(&narrow, at, sizeof(narrow));
  const Wide wide = narrow;
  std::memcpy(&element.value, &wide, sizeof(wide));
}

// For the 32-bit types only the first four bytes of `value` are written.
[[gnu::always_inline]] inline void putValue(qvdevFieldValue_t &element, const FieldRow &row,
                                            const unsigned char *record) {
  const unsigned char *at = record + row.offset + (row.bound == Bound::None ? 0 : size_t{element.index} * 4);
  switch (row.width) {
    case Width::U32: std::memcpy(&element.value, at, sizeof(uint32_t)); break;
    case Width::U64: std::memcpy(&element.value, at, sizeof(uint64_t)); break;
    case Width::S16: putWidened<int16_t, int32_t>(element, at); break;
    case Width::U16: putWidened<uint16_t, uint32_t>(element, at); break;
  }
  element.valueType = row.type;
}

// The fields are queried in the head version.
void putVersion(unsigned char *record) {
  const uint32_t version = kHeadVersion;
  std::memcpy(record, &version, sizeof(version));
}

void prepare(unsigned char *record, size_t size, bool versioned) {
  std::memset(record, 0, size);
  if (versioned) putVersion(record);
}

int ownRecordField(const FieldRow &row, int dev, qvdevFieldValue_t &element) {
  alignas(8) unsigned char own[kOwnRecordRoom];
  prepare(own, row.source.size, row.source.versioned);
  if (row.preset_at != 0) std::memcpy(own + row.preset_at, &row.preset, sizeof(row.preset));
  const int64_t start = wallMicros();
  if (int code = row.source.query(own, dev, element.index)) return code;
  const int64_t end = wallMicros();
  putValue(element, row, own);
  element.timestamp = end;
  element.latency = end - start;
  return QVDEV_SUCCESS;
}

// A group that this call has already filled: the hot path of a batch.
[[gnu::always_inline]] inline int cachedField(const FieldRow &row, qvdevFieldValue_t &element,
                                              const FieldValueCache &cache) {
  const unsigned char *record = reinterpret_cast<const unsigned char *>(&cache) + row.record_at;
  if (!inBounds(row, record, element.index)) return QVDEV_ERROR_INVALID_ARGUMENT;
  putValue(element, row, record);
  element.latency = 0;
  element.timestamp = cache.state[size_t(row.group)].fetched;
  return QVDEV_SUCCESS;
}

[[gnu::noinline]] int queriedField(const FieldRow &row, int dev, qvdevFieldValue_t &element, FieldValueCache &cache) {
  const GroupRow &group = kGroups[static_cast<size_t>(row.group)];
  GroupState &state = cache.state[static_cast<size_t>(row.group)];
  unsigned char *record = reinterpret_cast<unsigned char *>(&cache) + group.at;
  const int64_t start = wallMicros();
  if (group.zero_first) {
    prepare(record, group.source.size, group.source.versioned);
  } else {
    putVersion(record);
  }
  if (int code = group.source.query(record, dev, element.index)) return code;
  // Out of bounds leaves the group invalid: the next element of it queries again.
  if (!inBounds(row, record, element.index)) return QVDEV_ERROR_INVALID_ARGUMENT;
  putValue(element, row, record);
  state.valid = 1;
  const int64_t end = wallMicros();
  element.timestamp = end;
  element.latency = end - start;
  state.fetched = end;
  return QVDEV_SUCCESS;
}

// Never fails: a device whose ports cannot be counted has 0.
int portCountField(int dev, qvdevFieldValue_t &element) {
  const int64_t start = wallMicros();
  const int32_t ports = qvdevGetPXULinkPortNumber(dev);
  const int64_t end = wallMicros();
  std::memcpy(&element.value, &ports, sizeof(ports));
  element.valueType = QVDEV_FIELD_TYPE_READING32;
  element.timestamp = end;
  element.latency = end - start;
  return QVDEV_SUCCESS;
}

// Read inside the export's read section, which keeps the object alive. The lookup
// never inserts; a rediscovery since the checks may have dropped the instance.
int cachedCardField(const FieldRow &row, int dev, qvdevFieldValue_t &element) {
  const int64_t now = wallMicros();
  const cardFixedInfo *backend = backendFor(dev);
  if (backend == nullptr) return QVDEV_ERROR_INVALID_DEVICE_ID;
  const uint32_t wide = backend->*row.cached;
  std::memcpy(&element.value, &wide, sizeof(wide));
  element.valueType = row.type;
  element.latency = 0;
  element.timestamp = now;
  return QVDEV_SUCCESS;
}

int fieldValue(const FieldRow &row, int dev, qvdevFieldValue_t &element, FieldValueCache &cache) {
  switch (row.kind) {
    case Kind::PortCount: return portCountField(dev, element);
    case Kind::CachedCardValue: return cachedCardField(row, dev, element);
    case Kind::Query:
      if (row.group == Group::None) return ownRecordField(row, dev, element);
      return cache.state[size_t(row.group)].valid ? cachedField(row, element, cache)
                                                  : queriedField(row, dev, element, cache);
  }
  return QVDEV_ERROR_UNKNOWN;
}

// Every element in order, none stopping the others. Kept apart from its caller,
// which takes the cache's address once: the compiler would otherwise ask for the
// thread-local address again around every query.
__attribute__((noipa)) void fillElements(int dev, int count, qvdevFieldValue_t *values, FieldValueCache &cache) {
  for (int i = 0; i < count; ++i) {
    qvdevFieldValue_t &element = values[i];
    // A negative id reads as a large one.
    const uint32_t id = static_cast<uint32_t>(element.fieldId);
    const FieldRow *row = id < kFieldSlots ? fieldValueGetters[id] : nullptr;
    element.ret = row == nullptr ? QVDEV_ERROR_INVALID_ARGUMENT : fieldValue(*row, dev, element, cache);
  }
}

// After the checks; no element result is stored here (the queries store their own).
int getFieldValues(int dev, int count, qvdevFieldValue_t *values) {
  FieldValueCache &cache = t_fieldValueCache;
  fillElements(dev, count, values, cache);
  // The whole cache, not only the flags: the groups that get only a version word
  // before their query must find zeros behind a short reply of the next call.
  std::memset(&cache, 0, sizeof(cache));
  return QVDEV_SUCCESS;
}

}  // namespace
}  // namespace qvdev

using namespace qvdev::dispatch::words;

// The handle comes first; an element's first word is its field id, not a version.
QVDEV_CHECKED(qvdevDeviceGetFieldValues, (int, int, qvdevFieldValue_t *), handle_in_arg(1) | no_version_check,
              qvdev::getFieldValues)
