// The per-version operation table, the version command to the monitor and the
// parse of its reply.
//
// versionOpsTable has one row per record version (1 to 6) of 48 entries. Each entry
// has its own function type, so a caller gets a typed pointer or null:
//
//   if (auto op = versionOp<kVersionOpLibVersion>(info->version)) return op(info);
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#include "common/qvmon.h"
#include "qvdev.h"
#include "qvdevTopology/topology_versions.h"

namespace qvdev {

inline constexpr size_t kVersionRows = 6;
inline constexpr size_t kVersionOpEntries = 48;

inline constexpr size_t kVersionOpLowestDriverVersion = 0;
inline constexpr size_t kVersionOpLibVersion = 4;

// The function type of each entry; entries that no row fills keep a plain one.
template <size_t Entry>
struct VersionOpSignature {
  using type = void (*)();
};
#define QVDEV_VERSION_OP(entry, signature) \
  template <>                              \
  struct VersionOpSignature<entry> {       \
    using type = signature;                \
  };
QVDEV_VERSION_OP(0, int (*)(qvdevVersionInfo_t *))
QVDEV_VERSION_OP(4, int (*)(qvdevLibVersion_t *))
// The topology's entries take the types of their version-5 operations.
#define QVDEV_TOPOLOGY_SIGNATURE(entry, name, types, departures) QVDEV_VERSION_OP(entry, decltype(&name##V5))
QVDEV_TOPOLOGY_VERSION_ENTRIES(QVDEV_TOPOLOGY_SIGNATURE)
#undef QVDEV_TOPOLOGY_SIGNATURE
#undef QVDEV_VERSION_OP

template <size_t Entry>
using VersionOpType = typename VersionOpSignature<Entry>::type;

template <size_t... Entry>
std::tuple<VersionOpType<Entry>...> versionOpsRowOf(std::index_sequence<Entry...>);

// One row: 48 typed entries, null where the row has no operation.
using VersionOpsRow = decltype(versionOpsRowOf(std::make_index_sequence<kVersionOpEntries>{}));

// Row r holds the operations of record version r + 1.
extern const VersionOpsRow versionOpsTable[kVersionRows];

// The entry of a record version, or null when the version is not 1 to 6 or the row
// has no operation there.
template <size_t Entry>
VersionOpType<Entry> versionOp(int64_t version) {
  static_assert(Entry < kVersionOpEntries);
  if (version < 1 || version > static_cast<int64_t>(kVersionRows)) return nullptr;
  return std::get<Entry>(versionOpsTable[version - 1]);
}

// Sends "qvdev <number> <text>" to the monitor, the text being `format` (one "%d"
// and no other conversion) formatted with the driver handle of `device`: the
// true_id of its backend object when the device map holds entries, the number
// itself when the map is empty or the library holds none. 6, and nothing sent, for
// a device that a non-empty map does not hold; 5 for a format of another shape.
// Otherwise as qvmon_dev_cmd, after zeroing the first 1024 bytes of `reply`.
int qvmon_dev_version_cmd(int number, const char *format, int device, char *reply,
                          size_t reply_capacity = kQvmonReplyBySize);

// Reads "Firmware: v%u.%u\nDriver: v%u.%u.%u\n" as scanf reads it into the MCU major
// and minor and the driver major, minor and build of `info`, stopping at the first
// mismatch. Returns the number of fields filled, or -1 when the text ran out before
// the first one (an empty reply).
int parseVersionReply(const char *reply, qvdevVersionInfo_t &info);

}  // namespace qvdev
