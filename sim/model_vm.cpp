// The VM state, the VM-info answers and the virtual-function nodes of the
// simulated cards.
#include "model_vm.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "handle_store.h"

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr std::size_t kVmState = 16;
constexpr std::size_t kVmBitmap = 17;
constexpr std::uint32_t kVmInfoSize = 20;

}  // namespace

struct VmState {
  mutable std::mutex mutex;
  std::map<std::uint16_t, std::uint8_t> codes;
  std::vector<std::string> probes;

  void forget(std::uint16_t handle) {
    Lock lock(mutex);
    forget_handle(handle, codes);
  }
};

VmModel::VmModel(Host& host) : host_(&host), state_(std::make_shared<VmState>()) {
  Cards cards(host);
  std::shared_ptr<VmState> state = state_;
  host.on_request(kControlNode, kGetVmInfo, [state, cards](Request& req) mutable {
    // Under the card model's lock: its instances may come and go meanwhile.
    const std::optional<std::uint8_t> bitmap = cards.vfs_of(req.handle());
    if (!bitmap) return Result::fail(ENODEV);
    std::uint8_t code = 0;
    {
      Lock lock(state->mutex);
      auto found = state->codes.find(req.handle());
      if (found != state->codes.end()) code = found->second;
    }
    req.put<std::uint8_t>(kVmState, code);
    req.put<std::uint8_t>(kVmBitmap, *bitmap);
    req.set_returned(kVmInfoSize);
    return Result::ok();
  });
  forget_left_handles(host, state_);
}

VmModel::~VmModel() = default;

VmModel& VmModel::state(std::uint16_t handle, std::uint8_t code) {
  Lock lock(state_->mutex);
  state_->codes[handle] = code;
  return *this;
}

std::string VmModel::vf_node_path(int handle, int k) {
  char path[64];
  std::snprintf(path, sizeof(path), "/dev/quorvalen_dev%dvf%d", handle, k);
  return path;
}

VmModel& VmModel::vf_node(int handle, int k, int open_error) {
  std::shared_ptr<VmState> state = state_;
  const std::string path = vf_node_path(handle, k);
  // Refused in the open handler, not by deny_open, so that the try is logged.
  host_->node(path).mode(0600).on_open([host = host_, state, path, open_error](const OpenEvent&) {
    {
      Lock lock(state->mutex);
      keep_recent(*host, state->probes, path);
    }
    return open_error != 0 ? Result::fail(open_error) : Result::ok();
  });
  return *this;
}

std::vector<std::string> VmModel::probes() const {
  Lock lock(state_->mutex);
  return state_->probes;
}

void VmModel::clear_probes() {
  Lock lock(state_->mutex);
  state_->probes.clear();
}

namespace {
// Every card runs on the host itself (VM state 0).
const CardDefaultsRegistration kVmDefaults([](Host& host, std::size_t) { host.layer<VmModel>(); });
}  // namespace

}  // namespace qvsim
