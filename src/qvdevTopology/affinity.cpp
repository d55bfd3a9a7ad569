// CPU affinity and NUMA nodes: the CPU mask of a function from sysfs "local_cpus",
// binding the calling thread to a device's CPUs or to all of them, the devices local
// to a CPU, and the NUMA node of a function from "numa_node".
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/sysinfo.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "common/state.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "qvdevTopology/topology_queries.h"
#include "qvdevTopology/topology_rules.h"
#include "qvdevTopology/topology_versions.h"

namespace qvdev {
namespace {

// A kernel mask word is 8 hexadecimal digits and a comma: the whole line of the
// widest mask the records hold, so that a long line is never cut (a cut line shifts
// every word).
constexpr size_t kLocalCpusRoom = kMaskWords * 9 + 1;
constexpr size_t kNumaRoom = 1024;

enum class LineStatus { Read, NoFile, NoLine };

// The first line of a sysfs file, without its end, read into `buffer` (at most
// room - 1 bytes) and terminated.
LineStatus readFirstLine(const char *path, char *buffer, size_t room, size_t *length) {
  const int fd = os_open(path, O_RDONLY | O_CLOEXEC, 0, 0);
  if (fd < 0) return LineStatus::NoFile;
  size_t got = 0;
  bool ended = false;
  while (!ended && got < room - 1) {
    const ssize_t n = os_read(fd, buffer + got, room - 1 - got);
    if (n <= 0) break;
    const char *end = static_cast<const char *>(std::memchr(buffer + got, '\n', static_cast<size_t>(n)));
    if (end != nullptr) {
      got = static_cast<size_t>(end - buffer);
      ended = true;
    } else {
      got += static_cast<size_t>(n);
    }
  }
  os_close(fd);
  if (got == 0 && !ended) return LineStatus::NoLine;
  buffer[got] = '\0';
  *length = got;
  return LineStatus::Read;
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%x": leading space, a sign, "0x", hexadecimal digits; false when no digit follows.
bool parseHex(const char *text, uint32_t *value) {
  while (isSpace(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hexDigit(text[2]) >= 0) text += 2;
  if (hexDigit(*text) < 0) return false;
  uint32_t result = 0;
  for (; hexDigit(*text) >= 0; ++text) result = result << 4 | static_cast<uint32_t>(hexDigit(*text));
  *value = negative ? 0u - result : result;
  return true;
}

// "%d", saturating where a plain conversion would overflow.
bool parseDecimal(const char *text, int32_t *value) {
  while (isSpace(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (*text < '0' || *text > '9') return false;
  int64_t result = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (result <= int64_t{INT32_MAX} + 1) result = result * 10 + (*text - '0');
  }
  if (negative) result = -result;
  *value = static_cast<int32_t>(result < INT32_MIN ? INT32_MIN : result > INT32_MAX ? INT32_MAX : result);
  return true;
}

void attributePath(char (&path)[128], uint32_t domain, uint32_t bus, uint32_t device, uint32_t function,
                   const char *file) {
  std::snprintf(path, sizeof path, "/sys/bus/pci/devices/%04x:%02x:%02x.%x/%s", domain, bus, device, function, file);
}

// A CPU set on the stack for up to kMaskWords * 32 CPUs, sized for n as the
// dynamically sized sets are.
class CpuSet {
 public:
  explicit CpuSet(uint32_t cpus) : size_(CPU_ALLOC_SIZE(cpus)) { std::memset(words_, 0, sizeof words_); }
  void add(uint32_t cpu) { CPU_SET_S(cpu, size_, set()); }
  // 7 when the bind fails; the binding is then unchanged.
  int bindCallingThread() {
    return pthread_setaffinity_np(pthread_self(), size_, set()) == 0 ? QVDEV_SUCCESS : QVDEV_ERROR_UNKNOWN;
  }

 private:
  cpu_set_t *set() { return reinterpret_cast<cpu_set_t *>(words_); }
  uint64_t words_[kMaskWords / 2];
  size_t size_;
};
static_assert(sizeof(uint64_t) * kMaskWords / 2 * 8 == kMaskWords * 32);

}  // namespace

int writeCpuCount(qvdevAffinity_t *affinity) {
  const int cpus = get_nprocs_conf();
  affinity->cpuCount = static_cast<uint32_t>(cpus);
  return cpus;
}

int readLocalCpus(qvdevAffinity_t *affinity, int cpus, uint32_t domain, uint32_t bus, uint32_t device,
                  uint32_t function) {
  const uint32_t words = maskWords(cpus);
  if (words > kMaskWords) return QVDEV_ERROR_UNKNOWN;
  char path[128];
  attributePath(path, domain, bus, device, function, "local_cpus");
  char line[kLocalCpusRoom];
  size_t length = 0;
  if (readFirstLine(path, line, sizeof line, &length) != LineStatus::Read) return QVDEV_ERROR_UNKNOWN;

  // Words in file order; one that is no number stays 0.
  uint32_t read[kMaskWords] = {};
  size_t count = 1;
  (void)parseHex(line, &read[0]);
  for (const char *at = line; count < kMaskWords;) {
    const char *comma = std::strchr(at, ',');
    if (comma == nullptr) break;
    at = comma + 1;
    (void)parseHex(at, &read[count++]);
  }
  // The last W words; a shorter line fills the last positions and zeroes the rest.
  for (uint32_t j = 0; j < words; ++j) {
    const int64_t from = static_cast<int64_t>(count) - words + j;
    affinity->cpuMask[j] = from >= 0 ? read[from] : 0;
  }
  return QVDEV_SUCCESS;
}

int qvdevGetDeviceAffinityV5(qvdevAffinity_t *affinity, int dev) {
  const StartedTrace trace = traceStart("qvdevGetDeviceAffinity", "get device affinity", StartShape::Versioned,
                                        {.version = affinity->version, .device = dev});
  if (!deviceHandleInRange(dev)) return QVDEV_ERROR_INVALID_DEVICE_ID;
  if (int code = edgeDeviceGate(dev); code != QVDEV_SUCCESS) return code;
  qvdevInternalTopologyInit();
  const int cpus = writeCpuCount(affinity);
  qvdevPCIeInfo_t pcie{};
  pcie.version = affinity->version;
  if (int code = qvdevGetPCIeInfo(&pcie, dev); code != QVDEV_SUCCESS) return code;
  const int code = readLocalCpus(affinity, cpus, pcie.pciDomain, pcie.pciBus, pcie.pciDevice, pcie.pciFunction);
  trace.end();
  return code;
}

int qvdevSetCurrentThreadAffinityV5(int version, int dev) {
  const StartedTrace trace = traceStart("qvdevSetCurrentThreadAffinity", "set current thread affinity",
                                        StartShape::Versioned, {.version = version, .device = dev});
  if (!deviceHandleInRange(dev)) return QVDEV_ERROR_INVALID_DEVICE_ID;
  qvdevInternalTopologyInit();
  qvdevAffinity_t affinity;
  affinity.version = static_cast<uint32_t>(version);
  if (int code = qvdevGetDeviceAffinity(&affinity, dev); code != QVDEV_SUCCESS) return code;
  CpuSet set(affinity.cpuCount);
  for (uint32_t cpu = 0; cpu < affinity.cpuCount; ++cpu) {
    if (cpuIsLocal(affinity, cpu)) set.add(cpu);
  }
  const int code = set.bindCallingThread();
  trace.end();
  return code;
}

int qvdevClearCurrentThreadAffinityV5(int version, int dev) {
  const StartedTrace trace = traceStart("qvdevClearCurrentThreadAffinity", "clear current thread affinity",
                                        StartShape::Versioned, {.version = version, .device = dev});
  if (!deviceHandleInRange(dev)) return QVDEV_ERROR_INVALID_DEVICE_ID;
  qvdevInternalTopologyInit();
  const int cpus = get_nprocs_conf();
  if (maskWords(cpus) > kMaskWords) return QVDEV_ERROR_UNKNOWN;
  CpuSet set(static_cast<uint32_t>(cpus));
  for (int cpu = 0; cpu < cpus; ++cpu) set.add(static_cast<uint32_t>(cpu));
  const int code = set.bindCallingThread();
  trace.end();
  return code;
}

int qvdevTopologyGetCpuRelatedDevicesV5(int version, int cpu, uint64_t *count, uint64_t *devices) {
  const StartedTrace trace = traceStart("qvdevTopologyGetCpuRelatedDevices", "get cpu related devices",
                                        StartShape::VersionOnly, {.version = version}, StartExtra{"\n    cpu=", cpu});
  if (*count == 0) return QVDEV_ERROR_INVALID_ARGUMENT;
  const int code = findDevices(version, count, devices, [version, cpu](int index, bool *local) -> int {
    qvdevAffinity_t affinity;
    affinity.version = static_cast<uint32_t>(version);
    if (int failed = qvdevGetDeviceAffinity(&affinity, index); failed != QVDEV_SUCCESS) return failed;
    *local = cpu >= 0 && cpuIsLocal(affinity, static_cast<uint32_t>(cpu));
    return QVDEV_SUCCESS;
  });
  trace.end();
  return code;
}

int qvdevGetNUMANodeIdByTopologyNodeV5(qvdevNUMANodeId_t *numa, qvdevTopologyNode_t *node) {
  const StartedTrace trace = traceStart("qvdevGetNUMANodeIdByTopologyNode", "get NUMA node by topology node",
                                        StartShape::VersionOnly, {.version = numa->version});
  if (node == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
  qvdevInternalTopologyInit();
  char path[128];
  attributePath(path, node->domain, node->bus, node->device, node->function, "numa_node");
  char line[kNumaRoom];
  size_t length = 0;
  switch (readFirstLine(path, line, sizeof line, &length)) {
    case LineStatus::NoFile: return QVDEV_ERROR_NOT_SUPPORTED;
    case LineStatus::NoLine: return QVDEV_ERROR_UNKNOWN;
    case LineStatus::Read: break;
  }
  // A text that is no number leaves the id as it was.
  (void)parseDecimal(line, &numa->numaNodeId);
  trace.end();
  return QVDEV_SUCCESS;
}

int qvdevGetNUMANodeIdByDevIdV5(qvdevNUMANodeId_t *numa, int dev) {
  const StartedTrace trace = traceStart("qvdevGetNUMANodeIdByDevId", "get NUMA node by device id",
                                        StartShape::Versioned, {.version = numa->version, .device = dev});
  qvdevInternalTopologyInit();
  qvdevTopologyNode_t *node = nullptr;
  if (int code = qvdevGetNodeByDevId(kHeadVersion, &node, dev); code != QVDEV_SUCCESS) return code;
  // The nested query is asked in the head version, and the caller's record says so after.
  numa->version = kHeadVersion;
  const int code = qvdevGetNUMANodeIdByTopologyNode(numa, node);
  trace.end();
  return code;
}

}  // namespace qvdev

using namespace qvdev;

extern "C" QVDEV_API int qvdevGetNodeAffinity(qvdevAffinity_t *affinity, qvdevTopologyNode_t *node) {
  if (affinity == nullptr || node == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
  try {
    traceStart("qvdevGetNodeAffinity", "get node affinity", StartShape::None, {},
               StartExtra{"\n     domain=", TraceHex{node->domain}}, StartExtra{" bus=", TraceHex{node->bus}},
               StartExtra{" device=", TraceHex{node->device}}, StartExtra{" function=", TraceHex{node->function}});
    const int cpus = writeCpuCount(affinity);
    return readLocalCpus(affinity, cpus, node->domain, node->bus, node->device, node->function);
  } catch (...) {
    return QVDEV_ERROR_UNKNOWN;
  }
}
