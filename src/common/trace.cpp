// The per-module verbosity parse and the trace record.
#include "common/trace.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace qvdev {
namespace trace_detail {

// Turns QVDEV_VLOG_LEVEL into a table of levels per module and writes the lines that pass it. A
// check that finds its level unread in g_module_levels comes to enabledAfterParse, which runs the
// module's one parse and looks again; later checks are answered by the header's inline load. For a
// level that is on, a LogMessage gathers prefix and text in its own buffer and its destructor
// prints them. The parse, the terminal test and the printing each put errno back.
ModuleLevels g_module_levels[kTraceModuleCount];

namespace {

pthread_once_t g_module_once[kTraceModuleCount] = {PTHREAD_ONCE_INIT, PTHREAD_ONCE_INIT, PTHREAD_ONCE_INIT,
                                                   PTHREAD_ONCE_INIT, PTHREAD_ONCE_INIT, PTHREAD_ONCE_INIT};

// pthread_once takes no argument, so one routine per module.
template <int Module>
void parseOnceRoutine() {
  bool on[kTraceMaxLevel + 1] = {};
  parseLevelList(std::getenv("QVDEV_VLOG_LEVEL"), on);
  // Stores off as well as on, so no level stays unread once the parse is done. A thread that still
  // meets an unread level meanwhile waits in pthread_once for this loop to end.
  for (int level = 0; level <= kTraceMaxLevel; ++level) {
    g_module_levels[Module].level[level].store(on[level] ? kLevelOn : kLevelOff, std::memory_order_release);
  }
}

// Indexed like g_module_once: a new module needs an entry in both, or pthread_once would be handed
// a null routine.
constexpr void (*kParseRoutines[kTraceModuleCount])() = {parseOnceRoutine<0>, parseOnceRoutine<1>, parseOnceRoutine<2>,
                                                         parseOnceRoutine<3>, parseOnceRoutine<4>, parseOnceRoutine<5>};

// strtol truncated to 32 bits, as a bound that is compared with 0..100 afterwards.
int boundOf(const std::string &piece) {
  // Keeps the low 32 bits: with a 64-bit long, "4294967301" becomes 5. Text without leading digits
  // gives 0, so the token "abc" switches on level 0.
  return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(std::strtol(piece.c_str(), nullptr, 10))));
}

}  // namespace

// Tokens add up and none switches a level off: "3,10-12" gives 3, 10, 11 and 12. A null value
// leaves `on` untouched.
void parseLevelList(const char *value, bool (&on)[kTraceMaxLevel + 1]) {
  if (value == nullptr) return;
  std::string_view rest(value);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view token = rest.substr(0, comma);
    // npos needs its own case: npos + 1 wraps to 0, which would bring the same text back and never
    // end the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);

    std::string first, last;
    bool any = false;
    while (!token.empty()) {
      size_t dash = token.find('-');
      std::string_view piece = token.substr(0, dash);
      token = dash == std::string_view::npos ? std::string_view() : token.substr(dash + 1);
      // Empty pieces are skipped, so "-5" means 5, not a negative level, and "1-3-7" spans 1 to 7.
      if (piece.empty()) continue;
      if (!any) first = piece;
      last = piece;
      any = true;
    }
    if (!any) continue;

    // Only 0..100 can be switched on, so the loop never walks a wider range.
    int from = std::max(boundOf(first), 0);
    // "90-250" runs from 90 to 100; "150" gives from 150 and to 100, hence no turn, as does a
    // reversed range.
    int to = std::min(boundOf(last), kTraceMaxLevel);
    for (int level = from; level <= to; ++level) on[level] = true;
  }
}

void parseModuleLevels(TraceModule module) {
  int index = static_cast<int>(module);
  if (index < 0 || index >= kTraceModuleCount) return;
  // Saved around the parse: a trace check must never disturb a caller's errno.
  int saved = errno;
  pthread_once(&g_module_once[index], kParseRoutines[index]);
  errno = saved;
}

// `level` indexes the table unchecked; enabledIn has already rejected values outside 0..100.
bool enabledAfterParse(TraceModule module, int level) {
  parseModuleLevels(module);
  return g_module_levels[static_cast<int>(module)].level[level].load(std::memory_order_acquire) == kLevelOn;
}

}  // namespace trace_detail

namespace {

struct Severity {
  const char *label;
  const char *colour;
};

// Indexed by severity. 2 and 3 print alike, but 3 also ends the process in ~LogMessage.
constexpr Severity kSeverities[] = {
    {"INFO", "\033[1m\033[32m"},  {"WARNING", "\033[1m\033[33m"}, {"ERROR", "\033[1m\033[91m"},
    {"ERROR", "\033[1m\033[91m"}, {"FATAL", "\033[1m\033[91m"},
};
constexpr Severity kUnknownSeverity = {"UNKNOWN", ""};

const Severity &severityOf(int severity) {
  constexpr int count = sizeof(kSeverities) / sizeof(kSeverities[0]);
  return severity >= 0 && severity < count ? kSeverities[severity] : kUnknownSeverity;
}

const char *baseName(const char *file) {
  if (file == nullptr) return "";
  const char *slash = std::strrchr(file, '/');
  return slash == nullptr ? file : slash + 1;
}

}  // namespace

bool traceToTerminal() {
  int saved = errno;  // isatty sets ENOTTY on a file or pipe
  bool terminal = isatty(STDOUT_FILENO) == 1;
  errno = saved;
  return terminal;
}

LogMessage::LogMessage(int severity, const char *file, const char *function, int line)
    : severity_(severity), file_(file), function_(function), line_(line) {}

// Appends to the message's own buffer, so it belongs before the text, once per line: "[INFO 4242
// state.cpp:30] ", with the kernel's thread id.
std::ostream &LogMessage::prefix() {
  const bool colour = traceToTerminal();
  const Severity &severity = severityOf(severity_);
  text_ << (colour ? severity.colour : "") << "[" << severity.label << " " << static_cast<long>(syscall(SYS_gettid))
        << " " << baseName(file_) << ":" << line_ << "]" << (colour ? "\033[0m" : "") << " ";
  return text_;
}

namespace {

// The leads of the values that a start shape shows, null for a value it leaves out;
// `tail` closes the line.
struct ShapeLayout {
  const char *version;
  const char *device;
  const char *port;
  const char *tail;
};

// Rows follow the order of StartShape, whose value is the index. The assertion below catches a
// missing row, not two swapped ones.
constexpr ShapeLayout kShapeLayouts[] = {
    {"\n     version=", "\n    device ID=", nullptr, nullptr},  // Versioned
    {nullptr, "\n    device ID=", nullptr, nullptr},            // DeviceOnly
    {"\n     version=", nullptr, nullptr, nullptr},             // VersionOnly
    {nullptr, nullptr, nullptr, nullptr},                       // None
    {nullptr, "\n     device ID=", nullptr, nullptr},           // DeviceIndented
    {nullptr, "\n\n    device ID=", nullptr, nullptr},          // DeviceAfterBlank
    {nullptr, "  device ID=", nullptr, nullptr},                // DeviceInline
    {nullptr, ", dev ", " port ", nullptr},                     // PortInline
    {nullptr, nullptr, nullptr, "\n"},                          // BlankAfter
};
static_assert(std::size(kShapeLayouts) == static_cast<size_t>(StartShape::BlankAfter) + 1);

}  // namespace

// DeviceInline with text "get node" and device 3 gives "get node starting  device ID=3". The final
// newline comes from ~LogMessage, so the tail of BlankAfter yields an empty line.
void trace_detail::writeStart(std::ostream &out, const char *text, StartShape shape, const StartValues &values) {
  const ShapeLayout &layout = kShapeLayouts[static_cast<size_t>(shape)];
  out << text << " starting";
  if (layout.version != nullptr) out << layout.version << values.version;
  if (layout.device != nullptr) out << layout.device << values.device;
  if (layout.port != nullptr) out << layout.port << values.port;
  if (layout.tail != nullptr) out << layout.tail;
}

// Restores the flags so that later numbers on the stream stay decimal; 255 prints as "ff", without
// 0x.
std::ostream &operator<<(std::ostream &out, TraceHex hex) {
  const std::ios_base::fmtflags saved = out.flags();
  out << std::hex << hex.value;
  out.flags(saved);
  return out;
}

// An exception leaving a destructor would terminate the program, hence the catch-all.
LogMessage::~LogMessage() {
  int saved = errno;
  try {
    std::string line = text_.str();
    std::printf("%s\n", line.c_str());
  } catch (...) {
    // Out of memory while tracing: the line is lost, the caller is not.
  }
  if (severity_ == 3) std::exit(-1);
  if (severity_ == 4) std::abort();
  errno = saved;
}

}  // namespace qvdev
