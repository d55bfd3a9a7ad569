// Heap allocations made by libqvdev.so itself, for benchmarks to report per call.
// Include it in one source file of a benchmark program: it defines that program's
// malloc, calloc and operator new. Allocations of the simulated driver are its own
// bookkeeping, not the library's cost, and are not counted.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void __libc_free(void *block);

namespace library_allocations {

inline std::atomic<uint64_t> g_count{0};
inline uintptr_t g_begin = 0;
inline uintptr_t g_end = 0;

inline int findLibrary(dl_phdr_info *info, size_t, void *base) {
  if (info->dlpi_addr != reinterpret_cast<uintptr_t>(base)) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || !(header.p_flags & PF_X)) continue;
    g_begin = info->dlpi_addr + header.p_vaddr;
    g_end = g_begin + header.p_memsz;
  }
  return 1;
}

// Finds the library's code by one of its functions; call it before measuring.
inline void locate(void *library_function) {
  Dl_info info{};
  if (dladdr(library_function, &info) != 0) dl_iterate_phdr(findLibrary, info.dli_fbase);
}

inline void countFrom(void *caller) {
  const auto at = reinterpret_cast<uintptr_t>(caller);
  if (at >= g_begin && at < g_end) g_count.fetch_add(1, std::memory_order_relaxed);
}

inline uint64_t count() { return g_count.load(std::memory_order_relaxed); }

}  // namespace library_allocations

extern "C" void *malloc(size_t size) {
  library_allocations::countFrom(__builtin_return_address(0));
  return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size) {
  library_allocations::countFrom(__builtin_return_address(0));
  return __libc_calloc(count, size);
}

// Inlined containers of the library call operator new from the library's own code.
void *operator new(size_t size) {
  library_allocations::countFrom(__builtin_return_address(0));
  if (void *block = __libc_malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void *block) noexcept { __libc_free(block); }
void operator delete(void *block, size_t) noexcept { __libc_free(block); }
