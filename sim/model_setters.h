// What the simulated driver keeps of the settings that the library changes, per
// driver handle, so that every set is seen by its read: the power limit
// (QUOR_SET_POWER_LIMIT, op 1 sets, op 0 queries), the clock (QUOR_SET_FREQUENCY),
// the compute mode (attribute 3, get and set) and the peak-performance values
// (attribute 2).
//
// A set power limit becomes the max_power that the power layer reports; a set clock
// becomes its ipu_freq. The power-limit reply value is settable. Each power-limit
// and frequency request is recorded as sent. The peak-performance payload is a
// count and the address of a u64 array: the model writes as many of the handle's
// values as the count allows (a handle given fewer writes fewer). A handle of no
// card is ENODEV; a power-limit record offered at any other length than 32, or a
// frequency area at any other than 120, EINVAL. Values of a handle fall back to
// those of its device (the low byte).
//
//   qvsim::SetterModel& setters = host.layer<qvsim::SetterModel>();
//   setters.power_limit_reply(0, 7).compute_mode(0, 2).peak(0, {1, 2, 3});
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kSetPowerLimit = request_number(Dir::write, 32, 'Z', 15);
inline constexpr std::uint32_t kSetFrequency = request_number(Dir::write, 24, 'Z', 16);
inline constexpr std::uint32_t kAttrMaxPerformance = 2;
inline constexpr std::uint32_t kAttrComputeMode = 3;
inline constexpr std::uint32_t kSetFrequencyArea = 120;
static_assert(kSetPowerLimit == 0x40205A0F && kSetFrequency == 0x40185A10);

// One power-limit request as the library sent it.
struct PowerLimitSent {
  std::uint16_t version = 0;
  std::uint16_t handle = 0;
  std::uint32_t op = 0;
  std::uint32_t limit = 0;
  std::uint32_t option = 0;
  std::uint16_t second_limit = 0;
  bool operator==(const PowerLimitSent&) const = default;
};

// What the last set (op 1) of a handle left.
struct PowerLimitSet {
  std::uint32_t limit = 0;
  std::uint32_t option = 0;
  std::uint16_t second_limit = 0;
  bool operator==(const PowerLimitSet&) const = default;
};

// One frequency request as the library sent it.
struct FrequencySent {
  std::uint16_t version = 0;
  std::uint32_t offered = 0;
  std::uint16_t handle = 0;
  std::uint32_t freq = 0;
  std::uint32_t flag = 0;
  bool operator==(const FrequencySent&) const = default;
};

struct SetterState;

class SetterModel : public Layer {
 public:
  explicit SetterModel(Host& host);
  ~SetterModel() override;

  SetterModel& power_limit_reply(std::uint16_t handle, std::uint16_t reply);
  PowerLimitSet power_limit_of(std::uint16_t handle) const;
  std::vector<PowerLimitSent> power_limit_requests() const;
  std::vector<FrequencySent> frequency_requests() const;
  void clear_requests();

  SetterModel& compute_mode(std::uint16_t handle, std::uint32_t mode);
  std::uint32_t compute_mode_of(std::uint16_t handle) const;
  // The peak values in their order; at most 11 are asked for.
  SetterModel& peak(std::uint16_t handle, std::vector<std::uint64_t> values);

 private:
  std::shared_ptr<SetterState> state_;
};

}  // namespace qvsim
