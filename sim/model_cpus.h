// The host's processors: the configured CPU count that get_nprocs_conf gives, and
// the CPU binding of every thread, which pthread_setaffinity_np changes and
// pthread_getaffinity_np reads. Neither reaches the real call while the layer lives:
// the modelled host has CPUs the machine lacks.
//
// Every card brings the layer, with the machine's own count; a test that wants
// another count sets it before it adds PCI functions, whose "local_cpus" default to
// every configured CPU:
//
//   qvsim::CpuModel& cpus = host.layer<qvsim::CpuModel>();
//   cpus.configured(40).fail_bind(EINVAL);
//   pci.add(qvsim::PciFunction::at("0000:01:00.0").local_cpus(qvsim::local_cpus_text(40, {{32, 39}})));
//
// A thread that never bound itself is bound to every configured CPU. A bind to a
// set without a configured CPU is EINVAL, as the kernel answers it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qvsim.h"

namespace qvsim {

struct CpuState;

class CpuModel : public Layer {
 public:
  explicit CpuModel(Host& host);
  ~CpuModel() override;

  CpuModel& configured(int count);
  int configured() const;

  // The CPUs a thread is bound to, in increasing order.
  std::vector<int> bound(pthread_t thread) const;
  // The binds to come that fail with this error, leaving the binding as it was.
  CpuModel& fail_bind(int error, Occurrence when = Occurrence::next());
  // Bind calls seen so far, and the set size in bytes of the last one.
  std::size_t binds() const;
  std::size_t last_set_size() const;

 private:
  std::shared_ptr<CpuState> state_;
};

// A "local_cpus" line for a host of `count` CPUs with the CPUs of the inclusive
// ranges local: 8-digit words, the highest CPUs first, comma separated.
std::string local_cpus_text(int count, std::initializer_list<std::pair<int, int>> ranges);

}  // namespace qvsim
