// Arrays on the C heap that free themselves on every path out: the entry lists a
// driver fills, sized by a caller's count, and byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace qvdev {

struct FreeDeleter {
  void operator()(void *block) const { std::free(block); }
};

template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

// `count` zeroed elements; null when there is nothing to hold or no memory. calloc
// refuses a count whose size would wrap.
template <typename T>
HeapArray<T> zeroedArray(size_t count) {
  return HeapArray<T>(count == 0 ? nullptr : static_cast<T *>(std::calloc(count, sizeof(T))));
}

// `size` bytes as malloc leaves them, for a buffer that is written before it is read;
// null when there is no memory.
inline HeapArray<uint8_t> uninitialisedBytes(size_t size) {
  return HeapArray<uint8_t>(static_cast<uint8_t *>(std::malloc(size)));
}

}  // namespace qvdev
