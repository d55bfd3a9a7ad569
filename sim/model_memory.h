// The memory of the simulated cards as QUOR_GET_MEMORY_INFO reports it, per
// driver handle: device memory with its per-channel use (kind 1), the memory of
// the card processor's operating system (kind 0), the fast-allocation pool and
// two further amounts. Amounts are in KiB, as the driver gives them.
//
// The per-channel list goes through the record's list address, at most as many
// entries as the room the request offers in its channel count, and nothing
// through address 0; the count written back is the handle's reported count,
// which may exceed that room. A handle of no card is ENODEV, a length offered
// other than 120 EINVAL; a handle given nothing answers zeros, but an instance
// handle whose instance holds memory of its card (Instance::memory_kib, as the
// partition layers give every instance they make): that as its total, and its
// card's amounts in use in that proportion, from the instance's creation on.
//
//   qvsim::MemoryModel& memory = host.layer<qvsim::MemoryModel>();
//   memory.set(0, {.phy_total = 16 << 20, .phy_used = 1024, .channels = {100,
//   200}});
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kGetMemoryInfo = request_number(Dir::write, 120, 'Z', 3);
static_assert(kGetMemoryInfo == 0x40785A03);

// Offsets of the record.
inline constexpr std::size_t kMemPhyTotal = 16;
inline constexpr std::size_t kMemPhyUsed = 24;
inline constexpr std::size_t kMemVirtTotal = 32;
inline constexpr std::size_t kMemVirtUsed = 40;
inline constexpr std::size_t kMemChannelCount = 48;  // u64: room in, count out
inline constexpr std::size_t kMemChannelList = 56;   // u64 address of the list
inline constexpr std::size_t kMemOsTotal = 64;
inline constexpr std::size_t kMemOsFree = 72;
inline constexpr std::size_t kMemKind = 80;  // u8: 1 device memory, 0 the card processor's OS
inline constexpr std::size_t kMemFastAllocTotal = 88;
inline constexpr std::size_t kMemFastAllocFree = 96;
inline constexpr std::size_t kMemExt1 = 104;
inline constexpr std::size_t kMemExt2 = 112;
inline constexpr std::uint32_t kMemRecordSize = 120;

struct DeviceMemory {
  std::uint64_t phy_total = 0;
  std::uint64_t phy_used = 0;
  std::uint64_t virt_total = 0;
  std::uint64_t virt_used = 0;
  std::vector<std::uint64_t> channels{};         // used per channel
  std::optional<std::uint64_t> channel_count{};  // reported count; default: the list's size
  std::uint64_t os_total = 0;
  std::uint64_t os_free = 0;
  std::uint64_t fast_alloc_total = 0;
  std::uint64_t fast_alloc_free = 0;
  std::uint64_t ext_mem1 = 0;
  std::uint64_t ext_mem2 = 0;
};

struct MemoryState;

class MemoryModel : public Layer {
 public:
  explicit MemoryModel(Host &host);
  ~MemoryModel() override;

  MemoryModel &set(std::uint16_t handle, DeviceMemory memory);

 private:
  std::shared_ptr<MemoryState> state_;
};

// The device memory of a demo card of the kind, in KiB (card_memory_kib).
std::uint64_t demo_memory_kib(DemoKind kind);

}  // namespace qvsim
