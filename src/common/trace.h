// Trace lines on standard output, switched on per source module by QVDEV_VLOG_LEVEL.
//
//   if (vlogEnabled(11)) { ... }                        // the check alone
//   QVLOG(10, "qvdevGetCardSN") << "get card sn starting\n     version=" << v;
//
// The module of a check is the directory under src/ of the translation unit that
// makes it, found at compile time; every check of a module shares one parse.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace qvdev {

enum class TraceModule : int { t20_interface, qvdev, qvdevSet, qvdevTopology, qvdev_ncs, common };
inline constexpr int kTraceModuleCount = 6;
inline constexpr int kTraceMaxLevel = 100;

// The module of a source path: the directory right under the last "src/" segment
// when it is one of the traced modules, otherwise common.
constexpr TraceModule traceModuleOf(std::string_view path) {
  constexpr std::string_view kNames[] = {"t20_interface", "qvdev", "qvdevSet", "qvdevTopology", "qvdev_ncs"};
  TraceModule found = TraceModule::common;
  for (size_t at = 0; at + 4 <= path.size(); ++at) {
    if ((at != 0 && path[at - 1] != '/') || path.substr(at, 4) != "src/") continue;
    std::string_view rest = path.substr(at + 4);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      found = TraceModule::common;
      continue;
    }
    std::string_view dir = rest.substr(0, slash);
    found = TraceModule::common;
    for (int i = 0; i < kTraceModuleCount - 1; ++i) {
      if (dir == kNames[i]) found = static_cast<TraceModule>(i);
    }
  }
  return found;
}

namespace trace_detail {

struct ModuleLevels {
  std::atomic<bool> parsed{false};
  bool on[kTraceMaxLevel + 1] = {};
};

extern ModuleLevels g_module_levels[kTraceModuleCount];

// Reads QVDEV_VLOG_LEVEL into the module's levels, once per process.
void parseModuleLevels(TraceModule module);

// Switches on the levels that a QVDEV_VLOG_LEVEL value names.
void parseLevelList(const char *value, bool (&on)[kTraceMaxLevel + 1]);

inline bool enabledIn(TraceModule module, int level) {
  ModuleLevels &state = g_module_levels[static_cast<int>(module)];
  if (!state.parsed.load(std::memory_order_acquire)) parseModuleLevels(module);
  return level >= 0 && level <= kTraceMaxLevel && state.on[level];
}

}  // namespace trace_detail

// Internal linkage on purpose: each translation unit keeps the module of its own
// main file (__BASE_FILE__), so a header-inline caller still counts for its unit.
// (An inline function of a header shared by two modules would then have two
// definitions; trace from source files, or from headers of one module only.)
namespace {
constexpr TraceModule kThisTraceModule = traceModuleOf(__BASE_FILE__);

[[maybe_unused]] inline bool vlogEnabled(int level) { return trace_detail::enabledIn(kThisTraceModule, level); }
}  // namespace

// One trace line: prefixed, filled through stream(), printed when destroyed.
class LogMessage {
 public:
  LogMessage(int severity, const char *file, const char *function, int line);
  ~LogMessage();
  LogMessage(const LogMessage &) = delete;
  LogMessage &operator=(const LogMessage &) = delete;

  // Writes the line prefix; returns the stream for the message.
  std::ostream &prefix();
  std::ostream &stream() { return text_; }
  std::string text() const { return text_.str(); }
  const char *function() const { return function_; }

 private:
  int severity_;
  const char *file_;
  const char *function_;
  int line_;
  std::ostringstream text_;
};

// Whether standard output is a terminal; asked anew on every call.
bool traceToTerminal();

// One field dump item: "[ name : value ] ", the value coloured on a terminal.
// Byte-sized integers print as numbers, not characters.
template <typename T>
void traceItem(std::ostream &out, const char *name, const T &value) {
  const bool colour = traceToTerminal();
  out << "[ " << name << " : " << (colour ? "\033[1m\033[90m" : "");
  if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
    if constexpr (std::is_signed_v<T>) {
      out << static_cast<int>(value);
    } else {
      out << static_cast<unsigned>(value);
    }
  } else {
    out << value;
  }
  out << (colour ? "\033[0m" : "") << " ] ";
}

}  // namespace qvdev

// Builds and prints a severity-0 line when the level is on; builds nothing otherwise.
#define QVLOG(level, function)        \
  if (!::qvdev::vlogEnabled(level)) { \
  } else                              \
    ::qvdev::LogMessage(0, __FILE__, (function), __LINE__).prefix()

// The same, with the line's place in the source given: a helper's line names the
// operation that called it.
#define QVLOG_AT(level, function, site) \
  if (!::qvdev::vlogEnabled(level)) {   \
  } else                                \
    ::qvdev::LogMessage(0, (site).file_name(), (function), static_cast<int>((site).line())).prefix()

namespace qvdev {
namespace {

// The start line of an operation at verbosity 10: "<text> starting", then the record
// version and the handle, each on a line of its own. The version prints in the type
// the caller holds it in.
template <typename Version>
[[maybe_unused]] void traceStart(const char *name, const char *text, Version version, int device,
                                 std::source_location site = std::source_location::current()) {
  QVLOG_AT(10, name, site) << text << " starting\n     version=" << version << "\n    device ID=" << device;
}

// The start line of an operation whose caller gives no record version.
[[maybe_unused]] inline void traceStart(const char *name, const char *text, int device,
                                        std::source_location site = std::source_location::current()) {
  QVLOG_AT(10, name, site) << text << " starting\n     device ID=" << device;
}

}  // namespace
}  // namespace qvdev
