// What the simulated driver tells about a card's make-up beyond its card-info reply:
// the die count (byte 26 of QUOR_GET_FREQUENCY_INFO, which the frequency layer of
// model_power.h answers), the BAR4 memory (attribute 11: three u64) and the compute
// capability (attribute 12: major and minor, two u32), per driver handle.
//
// A handle of a card that was given nothing has one die, BAR4 memory of 256 MiB at
// offset 0 with 256 MiB usable, and compute capability 3.0. A handle of no card is
// ENODEV.
//
//   qvsim::IdentityModel& identity = host.layer<qvsim::IdentityModel>();
//   identity.dies(0, 2).compute_capability(0, 3, 1).bar4(0, {1 << 28, 0, 1 << 27});
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "card_model.h"
#include "model_power.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kAttrBar4Memory = 11;
inline constexpr std::uint32_t kAttrComputeCapability = 12;

struct CardMakeUp {
  std::array<std::uint64_t, 3> bar4{256u << 20, 0, 256u << 20};
  std::uint32_t capability_major = 3;
  std::uint32_t capability_minor = 0;
};

struct IdentityState;

class IdentityModel : public Layer {
 public:
  explicit IdentityModel(Host& host);
  ~IdentityModel() override;

  IdentityModel& dies(std::uint16_t handle, std::uint8_t count);
  IdentityModel& bar4(std::uint16_t handle, std::array<std::uint64_t, 3> values);
  IdentityModel& compute_capability(std::uint16_t handle, std::uint32_t major, std::uint32_t minor);

 private:
  Host* host_;
  std::shared_ptr<IdentityState> state_;
};

}  // namespace qvsim
