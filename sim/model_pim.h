// The PIM mode and the PIM mask of the simulated cards, per driver handle.
//
// QUOR_CTRL_PIM_MODE reads (operation 1) or sets (operation 2) the handle's mode and
// sets the valid flag at +24; a handle marked unhandled, or of a card without PIM
// (a card type not in kPimCardTypes: the PXU-B30, the PXU-H20), leaves the flag 0 and
// its mode as it was; a set that changes the mode of a card with live PI instances is
// EBUSY (kRefusals of model_partition.h). QUOR_GET_PIM_MASK answers the handle's three
// mask words. A handle of no card is ENODEV, a length offered other than the request's
// size or an unknown operation EINVAL; a handle given nothing has mode 0 and an empty
// mask, and an instance handle's mode and mask go when its instance leaves.
//
//   qvsim::PimModel& pim = host.layer<qvsim::PimModel>();
//   pim.mode(1, 1).mask(1, {0, 0x2, 0});
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kCtrlPimMode = request_number(Dir::both, 28, 'Z', 71);
inline constexpr std::uint32_t kGetPimMask = request_number(Dir::read, 40, 'Z', 67);
static_assert(kCtrlPimMode == 0xC01C5A47 && kGetPimMask == 0x80285A43);

// The card types that have a PIM mode.
inline constexpr std::uint32_t kPimCardTypes[] = {26, 27, 30, 31};
constexpr bool has_pim(std::uint32_t card_type) {
  for (std::uint32_t type : kPimCardTypes) {
    if (type == card_type) return true;
  }
  return false;
}

// Offsets of the mode record.
inline constexpr std::size_t kPimOperation = 16;  // 1 read, 2 set
inline constexpr std::size_t kPimMode = 20;
inline constexpr std::size_t kPimValid = 24;
// The mask record's three words.
inline constexpr std::size_t kPimMaskWords = 16;

using PimMask = std::array<std::uint64_t, 3>;

struct PimState;

class PimModel : public Layer {
 public:
  explicit PimModel(Host& host);
  ~PimModel() override;

  PimModel& mode(std::uint16_t handle, std::uint32_t mode);
  PimModel& unhandled(std::uint16_t handle, bool unhandled = true);
  PimModel& mask(std::uint16_t handle, PimMask words);

  std::uint32_t mode_of(std::uint16_t handle) const;

 private:
  std::shared_ptr<PimState> state_;
};

}  // namespace qvsim
