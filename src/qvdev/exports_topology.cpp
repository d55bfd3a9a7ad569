// The versioned topology exports: the checks of the dispatch rows, then the
// operation that the per-version table holds for the caller's version.
#include <cstring>

#include "common/trace.h"
#include "qvdev/dispatch.h"
#include "qvdev/versions.h"

namespace qvdev {
namespace {

template <typename T>
int64_t versionOf(T first) {
  if constexpr (std::is_pointer_v<T>) {
    uint32_t version;
    std::memcpy(&version, first, sizeof version);
    return version;
  } else {
    return first;
  }
}

// The body of a row: the entry of the version's row, 3 when it is empty.
template <size_t Entry>
struct Versioned {
  const char *name;
  template <typename First, typename... Rest>
  int operator()(First first, Rest... rest) const {
    auto operation = versionOp<Entry>(versionOf(first));
    if (operation == nullptr) {
      QVLOG(10, name) << "unsupported version " << versionOf(first);
      return QVDEV_ERROR_UNSUPPORTED_API_VERSION;
    }
    return operation(first, rest...);
  }
};

}  // namespace
}  // namespace qvdev

// export(types) traces its start, checks as `departures` say, then runs the operation
// of versionOpsTable entry `entry` for the caller's version.
#define QVDEV_TOPOLOGY_ROW(entry, name, types, departures)                                                         \
  extern "C" QVDEV_API int name(QVDEV_DISPATCH_PARAMS(types)) {                                                    \
    ::qvdev::traceStart(#name, #name);                                                                             \
    return ::qvdev::dispatch::checked<(departures)>(::qvdev::Versioned<entry>{#name}, QVDEV_DISPATCH_ARGS(types)); \
  }

using namespace qvdev::dispatch::words;

QVDEV_TOPOLOGY_VERSION_ENTRIES(QVDEV_TOPOLOGY_ROW)
