// Interned texts: one copy per distinct text for the life of the process.
#pragma once

#include <string_view>

namespace qvdev {

// The process-lifetime copy of a text; equal texts give the same pointer. Callers
// hand such pointers to users, who may keep them across a rediscovery, so nothing
// interned is ever freed. Thread-safe; throws std::bad_alloc when memory runs out.
const char *internText(std::string_view text);

// The pool's mutex, for the fork handlers (fork.h).
void lockInternPool();
void unlockInternPool();

}  // namespace qvdev
