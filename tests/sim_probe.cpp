// A test-only shared library that makes the libc calls the way qvdev's own code
// does, from a separate object compiled with fortification, so that the tests see
// the interposition hold for calls from another library and for the _chk forms.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sim_probe.h"

extern "C" {

int probe_open(const char* path, int flags) { return open(path, flags); }

int probe_ioctl(int fd, unsigned long number, void* record) { return ioctl(fd, number, record); }

int probe_stat(const char* path, struct stat* st) { return stat(path, st); }

// The first line of a file through a stream; empty when it does not open.
std::size_t probe_first_line(const char* path, char* out, std::size_t size) {
  out[0] = '\0';
  FILE* fp = fopen(path, "r");
  if (!fp) return 0;
  if (!fgets(out, int(size), fp)) out[0] = '\0';
  fclose(fp);
  return std::string(out).size();
}

// Reads through a buffer whose size the compiler knows but the count it does not:
// the fortified read.
long probe_read(int fd, std::size_t n) {
  char buf[256];
  if (n > sizeof buf) n = sizeof buf;
  return read(fd, buf, n);
}

int probe_realpath(const char* path, char* out) {
  char resolved[PATH_MAX];
  if (!realpath(path, resolved)) return -1;
  snprintf(out, PATH_MAX, "%s", resolved);
  return 0;
}

// Names of a directory in listing order, joined by spaces.
int probe_list(const char* path, char* out, std::size_t size) {
  DIR* dir = opendir(path);
  if (!dir) return -1;
  std::string names;
  while (struct dirent* e = readdir(dir)) {
    if (!names.empty()) names += ' ';
    names += e->d_name;
  }
  closedir(dir);
  snprintf(out, size, "%s", names.c_str());
  return 0;
}

}  // extern "C"
