// Trace lines on standard output, switched on per source module by QVDEV_VLOG_LEVEL.
//
//   if (vlogEnabled(11)) { ... }                            // the check alone
//   QVLOG(10, "createTree") << "config path: " << path;     // one line
//
// The start and end lines of an operation have one writer: an operation with a
// request form (t20_interface/request.h) writes them through its form, other code
// through traceStart:
//
//   const StartedTrace trace = traceStart("qvdevGetNodeByDevId", "get node by device id",
//                                         StartShape::Versioned, {.version = version, .device = dev});
//   ...
//   trace.end();  // "get node by device id ending"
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

// Each level of a module is unread until the module's first check reads
// QVDEV_VLOG_LEVEL, then on or off; a check of a level that is off is one load and
// one branch. Zero is unread, so the table needs no initialiser.
enum LevelState : uint8_t { kLevelUnread = 0, kLevelOff = 1, kLevelOn = 2 };

struct ModuleLevels {
  std::atomic<uint8_t> level[kTraceMaxLevel + 1];
};

extern ModuleLevels g_module_levels[kTraceModuleCount];

// Reads QVDEV_VLOG_LEVEL into the module's levels, once per process.
void parseModuleLevels(TraceModule module);

// Switches on the levels that a QVDEV_VLOG_LEVEL value names.
void parseLevelList(const char *value, bool (&on)[kTraceMaxLevel + 1]);

// The first check of a module: the parse, then the level.
bool enabledAfterParse(TraceModule module, int level);

inline bool enabledIn(TraceModule module, int level) {
  if (level < 0 || level > kTraceMaxLevel) return false;
  const uint8_t state = g_module_levels[static_cast<int>(module)].level[level].load(std::memory_order_acquire);
  if (state == kLevelOff) [[likely]]
    return false;
  return state == kLevelOn || enabledAfterParse(module, level);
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

// What the start line of an operation shows after "<text> starting". The first four
// are the shapes of the operations' lines; the others are the layouts that the lines
// of a few older operations have, kept as their readers know them.
enum class StartShape : uint8_t {
  Versioned,         // "\n     version=V\n    device ID=D"
  DeviceOnly,        // "\n    device ID=D"
  VersionOnly,       // "\n     version=V"
  None,              // the text alone
  DeviceIndented,    // "\n     device ID=D"
  DeviceAfterBlank,  // "\n\n    device ID=D"
  DeviceInline,      // "  device ID=D"
  PortInline,        // ", dev D port P"
  BlankAfter,        // an empty line
};

// The values that a shape may show. The version is wide enough to print any record
// version as the caller holds it, signed or not.
struct StartValues {
  int64_t version = 0;
  int device = 0;
  uint32_t port = 0;
};

// One more value of a start line, behind those of its shape: its lead ("\n    index=")
// and the value.
template <typename T>
struct StartExtra {
  const char *lead;
  const T &value;
};
template <typename T>
StartExtra(const char *, const T &) -> StartExtra<T>;

// A value traced in hexadecimal digits.
struct TraceHex {
  uint64_t value;
};
std::ostream &operator<<(std::ostream &out, TraceHex hex);

// The name of an operation in its trace lines and the place in the source that they
// name, taken where the operation names itself.
struct TraceSite {
  TraceSite(const char *operation, std::source_location place = std::source_location::current())
      : name(operation), site(place) {}
  const char *name;
  std::source_location site;
};

namespace trace_detail {

// "<text> starting" and the values of the shape.
void writeStart(std::ostream &out, const char *text, StartShape shape, const StartValues &values);

}  // namespace trace_detail

namespace {

// The end line of an operation whose start traceStart wrote.
class StartedTrace {
 public:
  StartedTrace(const char *name, const char *text) : name_(name), text_(text) {}

  // "<text> ending" at verbosity 10.
  void end(std::source_location site = std::source_location::current()) const {
    QVLOG_AT(10, name_, site) << text_ << " ending";
  }
  // An end line of another text, for an operation whose line has one.
  void end(const char *end_text, std::source_location site = std::source_location::current()) const {
    QVLOG_AT(10, name_, site) << end_text;
  }

 private:
  const char *name_;
  const char *text_;
};

// The start line of an operation at verbosity 10, for code without a request form
// (an Operation writes the line of its form): "<text> starting", the values of the
// shape, then the extras. The line names the place of the call.
template <typename... Extras>
[[maybe_unused]] StartedTrace traceStart(TraceSite op, const char *text, StartShape shape = StartShape::None,
                                         const StartValues &values = {}, const StartExtra<Extras> &...extras) {
  if (vlogEnabled(10)) {
    LogMessage line(0, op.site.file_name(), op.name, static_cast<int>(op.site.line()));
    std::ostream &out = line.prefix();
    trace_detail::writeStart(out, text, shape, values);
    ((out << extras.lead << extras.value), ...);
  }
  return {op.name, text};
}

}  // namespace
}  // namespace qvdev
