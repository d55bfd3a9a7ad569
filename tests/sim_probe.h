// Calls made from inside a separate shared library (tests/sim_probe.cpp).
#pragma once

#include <sys/stat.h>

#include <cstddef>

extern "C" {
// Wrappers that make libc calls from another library; results follow the wrapped call, with -1 for
// failure, except that probe_first_line returns a length, 0 on failure.
int probe_open(const char* path, int flags);
int probe_ioctl(int fd, unsigned long number, void* record);
int probe_stat(const char* path, struct stat* st);
std::size_t probe_first_line(const char* path, char* out, std::size_t size);
long probe_read(int fd, std::size_t n);
int probe_realpath(const char* path, char* out);
int probe_list(const char* path, char* out, std::size_t size);
}
