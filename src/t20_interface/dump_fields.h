// The verbosity-11 dump of named reply fields that the backend operations write
// before their end line.
#pragma once

#include <ostream>
#include <utility>

#include "common/trace.h"

namespace qvdev {
namespace {

// The operation's trace name and the place of the call, which the line shows.
struct DumpSite {
  DumpSite(const char *trace_name, const char *file = __builtin_FILE(), int line = __builtin_LINE())
      : trace_name(trace_name), file(file), line(line) {}
  const char *trace_name;
  const char *file;
  int line;
};

// One verbosity-11 line of named reply fields.
template <typename... Values>
void dumpFields(const DumpSite &site, const std::pair<const char *, Values> &...items) {
  if (!vlogEnabled(11)) return;
  LogMessage line(0, site.file, site.trace_name, site.line);
  std::ostream &out = line.prefix();
  (traceItem(out, items.first, items.second), ...);
}

}  // namespace
}  // namespace qvdev
