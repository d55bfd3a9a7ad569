// How the device memory of the simulated cards has been repaired, per driver
// handle: the retired pages of each cause (QUOR_GET_RETIRED_PAGES), the
// retired-pages status (nr 44), the remapped-row counters (nr 45), the
// retired-pages operation value (nr 46, selector 0 get, 1 set), the remapped
// rows and address swaps of QUOR_GET_ROW_REMAP_INFO (selector 0 and 1), and the
// repair words (nr 83).
//
// Retired pages go through the record's list address, at most as many as the
// room the request offers (the library offers 512); the count written back is
// the handle's reported count, which may exceed that room. A cause or selector
// the driver does not know is EINVAL, a handle of no card ENODEV, a length
// offered other than the request's size EINVAL; a handle given nothing answers
// zeros.
//
//   qvsim::RepairModel& repair = host.layer<qvsim::RepairModel>();
//   repair.pages(0, 1, {0x1000, 0x2000}).pages_reported(0, 1, 600);
//   repair.set(0, {.status = {1, 2}, .rows = {1, 2, 3, 4}, .repair = {0, 7,
//   0}}); repair.operation(0, 3);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kGetRetiredPages = request_number(Dir::write, 40, 'Z', 43);
inline constexpr std::uint32_t kGetRetiredPagesStatus = request_number(Dir::write, 24, 'Z', 44);
inline constexpr std::uint32_t kGetRemappedRows = request_number(Dir::write, 32, 'Z', 45);
inline constexpr std::uint32_t kCtrlRetiredPagesOp = request_number(Dir::write, 24, 'Z', 46);
inline constexpr std::uint32_t kGetRowRemapInfo = request_number(Dir::write, 40, 'Z', 82);
inline constexpr std::uint32_t kGetRepairStatus = request_number(Dir::write, 28, 'Z', 83);
static_assert(kGetRetiredPages == 0x40285A2B && kGetRetiredPagesStatus == 0x40185A2C);
static_assert(kGetRemappedRows == 0x40205A2D && kCtrlRetiredPagesOp == 0x40185A2E);
static_assert(kGetRowRemapInfo == 0x40285A52 && kGetRepairStatus == 0x401C5A53);

// Offsets: every body starts at 16.
inline constexpr std::size_t kPagesCause = 16;  // u32
inline constexpr std::size_t kPagesCount = 20;  // u32: room in, count out
inline constexpr std::size_t kPagesList = 24;   // u64 address
inline constexpr std::size_t kSelector = 16;    // u32 of nr 46 and nr 82
inline constexpr std::size_t kOperationValue = 20;
inline constexpr std::uint32_t kSelectorGet = 0;
inline constexpr std::uint32_t kSelectorSet = 1;
inline constexpr std::uint32_t kSelectorRemappedRows = 0;
inline constexpr std::uint32_t kSelectorAddressSwaps = 1;

struct RepairWords {
  std::array<std::uint32_t, 2> status{};
  std::array<std::uint32_t, 4> rows{};           // nr 45
  std::array<std::uint32_t, 5> remapped_rows{};  // nr 82, selector 0
  std::array<std::uint32_t, 5> address_swaps{};  // nr 82, selector 1
  std::array<std::uint32_t, 3> repair{};
};

struct RepairState;

class RepairModel : public Layer {
 public:
  explicit RepairModel(Host &host);
  ~RepairModel() override;

  // The retired pages of a cause (0 or 1); the count reported is their number
  // unless pages_reported gives another.
  RepairModel &pages(std::uint16_t handle, std::uint32_t cause, std::vector<std::uint64_t> addresses);
  RepairModel &pages_reported(std::uint16_t handle, std::uint32_t cause, std::uint32_t count);
  RepairModel &set(std::uint16_t handle, RepairWords words);
  // The retired-pages operation value, which selector 1 of nr 46 sets.
  RepairModel &operation(std::uint16_t handle, std::uint32_t value);
  std::uint32_t operation_of(std::uint16_t handle) const;

 private:
  std::shared_ptr<RepairState> state_;
};

}  // namespace qvsim
