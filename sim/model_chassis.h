// The chassis data of the simulated cards (QUOR_GET_CHASSIS_INFO, 568 bytes), per
// driver handle.
//
// The driver fills both places of every list: the inline areas of the record (room
// for 4, 2 and 2 entries) with a reply's inline entries, and the buffers that the
// record points to (as many entries as the capacities offered) with its buffer
// entries, so a test sees which the library read. The count it reports for a list
// is the number of entries of the place the card type uses (the buffers on card
// types 26, 27, 30 and 31, else inline) unless the reply gives another, which may
// exceed both. The extended text goes to its buffer, at most the capacity offered,
// and its length is reported as given (default: its size). Texts are written
// without a terminator, cut to their field. A handle given nothing answers a record
// with valid bits 0. A handle of no card is ENODEV; a length offered other than 568
// EINVAL.
//
//   qvsim::ChassisModel& chassis = host.layer<qvsim::ChassisModel>();
//   chassis.reply(0, {.valid = 0x1F, .serial = 77, .text1 = "CHASSIS1",
//                     .list1 = {.buffer_entries = {{.fields = {"a", "b", "c", "d"}}}}});
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kGetChassisInfo = request_number(Dir::write, 568, 'Z', 35);
inline constexpr std::uint32_t kChassisInfoSize = 568;
static_assert(kGetChassisInfo == 0x42385A23);

struct ChassisEntry {
  std::uint8_t valid = 0x0F;  // bit n: field n + 1
  std::array<std::string, 4> fields{};
};

struct ChassisList {
  std::vector<ChassisEntry> inline_entries{};
  std::vector<ChassisEntry> buffer_entries{};
  std::optional<std::uint8_t> reported{};
};

struct ChassisReply {
  std::uint8_t valid = 0;  // 0x01 serial, 0x02 date, 0x04 first text, 0x08 second text, 0x10 address
  std::uint64_t serial = 0;
  std::uint32_t date = 0;
  std::string text1{};  // short form, 8 bytes
  std::string text2{};  // 16 bytes
  std::string extended{};
  std::optional<std::uint32_t> extended_length{};
  ChassisList list1{}, list2{}, list3{};
  std::uint8_t ip_version = 0;
  std::array<std::uint8_t, 16> ip{};
};

// What one request offered.
struct ChassisOffer {
  std::uint16_t version = 0;
  std::uint32_t offered = 0;
  std::uint16_t handle = 0;
  std::array<std::uint8_t, 3> capacities{};
  std::uint32_t extended_capacity = 0;
  bool addresses = false;  // all four buffer addresses were set
};

struct ChassisState;

class ChassisModel : public Layer {
 public:
  explicit ChassisModel(Host& host);
  ~ChassisModel() override;

  ChassisModel& reply(std::uint16_t handle, ChassisReply reply);
  std::vector<ChassisOffer> offers() const;
  void clear_offers();

 private:
  std::shared_ptr<ChassisState> state_;
};

}  // namespace qvsim
