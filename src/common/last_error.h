// The per-thread last-error cell that public functions leave their failures in.
#pragma once
#include <cstdint>

namespace qvdev {

// The calling thread's cell, allocated at its first use. Null only when that
// allocation failed; storeLastError and qvdevGetLastError then do nothing.
uint32_t *lastErrorCell();

inline void storeLastError(int code) {
  if (uint32_t *cell = lastErrorCell()) *cell = static_cast<uint32_t>(code);
}

// For a failure that the caller's cell keeps: `return storedFailure(code);`
inline int storedFailure(int code) {
  storeLastError(code);
  return code;
}

}  // namespace qvdev
