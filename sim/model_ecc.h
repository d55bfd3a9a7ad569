// The memory errors of the simulated cards, per driver handle: the ECC counters
// and the two error-entry lists of QUOR_GET_ECC_INFO, the parity count of
// QUOR_GET_PARITY_ERROR, and the ECC mode of attribute 6 (get and set).
//
// Each list goes through its address in the record, at most as many entries as
// the room the request offers, and nothing through address 0; the count written
// back is the handle's reported count, which may exceed that room. A handle can
// be given a sequence of answers: each ECC request answers the first one and
// drops it while more follow, so a count can change between two requests. A
// handle of no card is ENODEV, a length offered other than the request's size
// EINVAL; a handle given nothing answers zeros (inline ECC supported).
//
// The ECC mode: a get writes three words, 0, the pending mode and the current
// mode; a set makes its word the pending mode; both set the valid flag unless
// the handle is marked as not serving the attribute.
//
//   qvsim::EccModel& ecc = host.layer<qvsim::EccModel>();
//   ecc.set(0, {.corrected = 3, .list1 = {{.kind = 0, .entry_class = 1, .count
//   = 2}}}); ecc.then(0, {.list1 = ..., .list1_count = 9}); ecc.parity(0,
//   7).mode(0, {.current = 1, .pending = 0});
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kGetEccInfo = request_number(Dir::write, 144, 'Z', 6);
inline constexpr std::uint32_t kGetParityError = request_number(Dir::write, 24, 'Z', 69);
inline constexpr std::uint32_t kAttrEccMode = 6;
static_assert(kGetEccInfo == 0x40905A06 && kGetParityError == 0x40185A45);

// Offsets of the ECC record.
inline constexpr std::size_t kEccSingleBit = 16;
inline constexpr std::size_t kEccMultiBit = 24;
inline constexpr std::size_t kEccSingleMulti = 32;
inline constexpr std::size_t kEccMultiMulti = 40;
inline constexpr std::size_t kEccCorrected = 48;
inline constexpr std::size_t kEccUncorrected = 56;
inline constexpr std::size_t kEccTotal = 64;
inline constexpr std::size_t kEccCrc = 72;
inline constexpr std::size_t kEccCrcOverflow = 80;
inline constexpr std::size_t kEccExtErr = 88;
inline constexpr std::size_t kEccInline = 96;       // u8
inline constexpr std::size_t kEccList1Count = 100;  // u32: room in, count out
inline constexpr std::size_t kEccList1Addr = 104;
inline constexpr std::size_t kEccExtCount1 = 112;
inline constexpr std::size_t kEccExtCount2 = 120;
inline constexpr std::size_t kEccList2Count = 128;
inline constexpr std::size_t kEccList2Addr = 136;
inline constexpr std::size_t kEccEntrySize = 24;
inline constexpr std::size_t kParityCount = 16;  // u64

struct EccEntry {
  std::uint32_t kind = 0;
  std::uint32_t entry_class = 0;
  std::uint64_t info = 0;
  std::uint64_t count = 0;
};

struct EccCounters {
  std::uint64_t single_bit = 0;
  std::uint64_t multi_bit = 0;
  std::uint64_t single_multi = 0;
  std::uint64_t multi_multi = 0;
  std::uint64_t corrected = 0;
  std::uint64_t uncorrected = 0;
  std::uint64_t total = 0;
  std::uint64_t crc = 0;
  std::uint64_t crc_overflow = 0;
  std::uint64_t ext_err = 0;
  std::uint8_t inline_ecc = 1;
  std::uint64_t ext_count1 = 0;
  std::uint64_t ext_count2 = 0;
  std::vector<EccEntry> list1{};
  std::vector<EccEntry> list2{};
  std::optional<std::uint32_t> list1_count{};  // reported counts; default: the lists' sizes
  std::optional<std::uint32_t> list2_count{};
};

struct EccMode {
  std::uint32_t current = 0;
  std::uint32_t pending = 0;
  bool served = true;  // false: the valid flag stays 0
};

struct EccState;

class EccModel : public Layer {
 public:
  explicit EccModel(Host &host);
  ~EccModel() override;

  // The handle's answer from now on, in place of any sequence.
  EccModel &set(std::uint16_t handle, EccCounters counters);
  // An answer for the request after those already given.
  EccModel &then(std::uint16_t handle, EccCounters counters);
  EccModel &parity(std::uint16_t handle, std::uint64_t count);
  EccModel &mode(std::uint16_t handle, EccMode mode);

  EccMode mode_of(std::uint16_t handle) const;

 private:
  std::shared_ptr<EccState> state_;
};

}  // namespace qvsim
