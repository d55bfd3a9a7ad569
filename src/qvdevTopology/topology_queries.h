// What the affinity, relationship, nearest-device and peer-to-peer queries share:
// the CPU mask of a function, bounded ancestor walks, and the counted device lists
// that the caller's capacity bounds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvdev.h"

namespace qvdev {

inline constexpr size_t kMaskWords = QVDEV_AFFINITY_MASK_WORDS;

// Mask words for n CPUs: ceil(n / 32); 0 for n of 0 or below.
constexpr uint32_t maskWords(int cpus) { return cpus > 0 ? (static_cast<uint32_t>(cpus) + 31) / 32 : 0; }

// The one mapping of CPUs to mask words: the first word holds the highest CPUs.
inline bool cpuIsLocal(const qvdevAffinity_t &affinity, uint32_t cpu) {
  const uint32_t words = maskWords(static_cast<int>(affinity.cpuCount));
  if (cpu >= affinity.cpuCount || words > kMaskWords) return false;
  return (affinity.cpuMask[words - 1 - cpu / 32] >> (cpu % 32) & 1u) != 0;
}

// The mask of the function at the address from its "local_cpus", for a host of
// `cpus` configured CPUs: 7 when it cannot be read or more than kMaskWords words
// would be needed (nothing is written then). Reads into the stack only.
int readLocalCpus(qvdevAffinity_t *affinity, int cpus, uint32_t domain, uint32_t bus, uint32_t device,
                  uint32_t function);
// Writes the configured CPU count into the record (before anything else can fail)
// and returns it.
int writeCpuCount(qvdevAffinity_t *affinity);

// Ancestors above a node, nearest first, for as deep as any tree the library
// builds; a caller's node whose links loop ends there instead of hanging.
inline constexpr int kMaxAncestors = 256;
template <typename Visit>
qvdevTopologyNode_t *firstAncestor(const qvdevTopologyNode_t *node, Visit visit) {
  int depth = 0;
  for (qvdevTopologyNode_t *up = node->parent; up != nullptr && depth < kMaxAncestors; up = up->parent, ++depth) {
    if (visit(up)) return up;
  }
  return nullptr;
}

// The device indices a query found, copied while they fit the caller's capacity.
class CountedDevices {
 public:
  CountedDevices(uint64_t *count, uint64_t *devices) : count_(count), devices_(devices), capacity_(*count) {}
  void add(uint32_t index) {
    if (found_ < capacity_) devices_[found_] = index;
    ++found_;
  }
  // *count becomes the number found; 9 when they did not all fit.
  int finish() const {
    *count_ = found_;
    return found_ > capacity_ ? QVDEV_ERROR_INSUFFICIENT_SPACE : QVDEV_SUCCESS;
  }

 private:
  uint64_t *count_;
  uint64_t *devices_;
  uint64_t capacity_;
  uint64_t found_ = 0;
};

// The steps of a counted query over the device indices: the topology on first use,
// the device count in the caller's version, then test(index, &matches) for each
// index in increasing order; a failing test ends the query with its result.
template <typename Test>
int findDevices(int version, uint64_t *count, uint64_t *devices, Test test) {
  qvdevInternalTopologyInit();
  qvdevDeviceCount_t total{};
  total.version = static_cast<uint32_t>(version);
  if (int code = qvdevGetDeviceCount(&total); code != QVDEV_SUCCESS) return code;
  CountedDevices found(count, devices);
  for (uint32_t index = 0; index < total.deviceCount; ++index) {
    bool matches = false;
    if (int code = test(static_cast<int>(index), &matches); code != QVDEV_SUCCESS) return code;
    if (matches) found.add(index);
  }
  return found.finish();
}

}  // namespace qvdev
