// What the simulated host itself costs a program: a served open, read and close of a
// sysfs file (by path, and relative to a directory descriptor, as the topology build
// opens them) and a served directory listing, each beside the same calls on the same
// plain file or directory of /dev/shm, where the host keeps its tree, interleaved in one
// run. The plain calls are made as system calls of their own, so that no interposer
// of the host sees them: they cost what the kernel costs. The target is 1.5x.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "qvsim.h"

namespace {

constexpr int kFunctions = 64;
constexpr char kDevices[] = "/sys/bus/pci/devices";
constexpr char kDevice[] = "/sys/bus/pci/devices/0000:3b:00.0";
constexpr char kVendor[] = "0x1ee0\n";

bool readAndClose(int fd) {
  if (fd < 0) return false;
  char buffer[64];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return got == ssize_t(sizeof kVendor - 1);
}

// The same, straight to the kernel.
bool plainOpenReadClose(int dir, const char *path) {
  const long fd = syscall(SYS_openat, dir, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[64];
  const long got = syscall(SYS_read, fd, buffer, sizeof buffer);
  syscall(SYS_close, fd);
  return got == long(sizeof kVendor - 1);
}

bool list(const char *path) {
  DIR *dir = ::opendir(path);
  if (dir == nullptr) return false;
  int entries = 0;
  while (::readdir(dir) != nullptr) ++entries;
  ::closedir(dir);
  return entries == kFunctions + 2;
}

// What opendir, readdir and closedir ask of the kernel: the open, the entries in
// batches, the close.
bool plainList(const char *path) {
  const long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char batch[32768];
  int entries = 0;
  long got;
  while ((got = syscall(SYS_getdents64, fd, batch, sizeof batch)) > 0) {
    for (long at = 0; at < got; at += reinterpret_cast<const dirent64 *>(batch + at)->d_reclen) ++entries;
  }
  syscall(SYS_close, fd);
  return got == 0 && entries == kFunctions + 2;
}

void tidy() { qvsim::Host::active()->clear_log(); }

// "library_ns" is the served calls' cost, "bare_ns" that of the plain ones.
void BM_OpenReadClose(benchmark::State &state) {
  const std::string served = std::string(kDevice) + "/vendor";
  const std::string plain = qvsim::Host::active()->host_path(served);
  bench_support::interleaveWithBare(
      state, [&] { return readAndClose(::open(served.c_str(), O_RDONLY | O_CLOEXEC)); },
      [&] { return plainOpenReadClose(AT_FDCWD, plain.c_str()); }, tidy);
}
BENCHMARK(BM_OpenReadClose)->UseManualTime();

void BM_RelativeOpenReadClose(benchmark::State &state) {
  const int served = ::open(kDevice, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int plain = int(syscall(SYS_openat, AT_FDCWD, qvsim::Host::active()->host_path(kDevice).c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (served < 0 || plain < 0) {
    state.SkipWithError("cannot open the directories");
  } else {
    bench_support::interleaveWithBare(
        state, [&] { return readAndClose(::openat(served, "vendor", O_RDONLY | O_CLOEXEC)); },
        [&] { return plainOpenReadClose(plain, "vendor"); }, tidy);
  }
  if (served >= 0) ::close(served);
  if (plain >= 0) syscall(SYS_close, plain);
}
BENCHMARK(BM_RelativeOpenReadClose)->UseManualTime();

void BM_Listing(benchmark::State &state) {
  const std::string plain = qvsim::Host::active()->host_path(kDevices);
  bench_support::interleaveWithBare(
      state, [&] { return list(kDevices); }, [&] { return plainList(plain.c_str()); }, tidy);
}
BENCHMARK(BM_Listing)->UseManualTime();

}  // namespace

int main(int argc, char **argv) {
  // A real host's sysfs lives in memory, and so does the host's tree here.
  if (std::getenv("TMPDIR") == nullptr) setenv("TMPDIR", "/dev/shm", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qvsim::Host host;
  for (int i = 0; i < kFunctions; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "0000:%02x:00.0", 0x20 + i);
    host.file(std::string(kDevices) + "/" + name + "/vendor", kVendor);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
