// The VM side of the simulated cards: the VM state that the driver's VM-info reply
// carries (byte 16) per driver handle, VM-info answers for instance handles, and
// the virtual-function nodes "/dev/quorvalen_dev<handle>vf<k>" with a log of the
// opens tried on them.
//
// Made on first use, it takes over the VM-info request of the card model: a device
// handle is answered with its card's virtual-function bit map (byte 17), as
// discovery expects; an instance or virtual-function handle of a card with the
// bit map of its device; a handle of no card is ENODEV.
//
//   qvsim::VmModel& vm = host.layer<qvsim::VmModel>();
//   vm.state(0, 3);
//   vm.vf_node(0, 1, EACCES).vf_node(0, 2);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

struct VmState;

class VmModel : public Layer {
 public:
  explicit VmModel(Host& host);
  ~VmModel() override;

  // The VM state the driver reports for a driver handle (0 unless set).
  VmModel& state(std::uint16_t handle, std::uint8_t code);

  // Virtual-function node k of a device handle; an open_error makes its opens fail.
  VmModel& vf_node(int handle, int k, int open_error = 0);
  static std::string vf_node_path(int handle, int k);

  // Paths of the virtual-function nodes whose open was tried, oldest first.
  std::vector<std::string> probes() const;
  void clear_probes();

 private:
  Host* host_;
  std::shared_ptr<VmState> state_;
};

}  // namespace qvsim
