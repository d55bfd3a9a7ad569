// The memory amounts of the simulated cards.
#include "model_memory.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr std::uint8_t kKindOs = 0;
constexpr std::uint8_t kKindDevice = 1;

void answerDevice(Request &req, const DeviceMemory &m) {
  req.put<std::uint64_t>(kMemPhyTotal, m.phy_total);
  req.put<std::uint64_t>(kMemPhyUsed, m.phy_used);
  req.put<std::uint64_t>(kMemVirtTotal, m.virt_total);
  req.put<std::uint64_t>(kMemVirtUsed, m.virt_used);
  req.put<std::uint64_t>(kMemFastAllocTotal, m.fast_alloc_total);
  req.put<std::uint64_t>(kMemFastAllocFree, m.fast_alloc_free);
  req.put<std::uint64_t>(kMemExt1, m.ext_mem1);
  req.put<std::uint64_t>(kMemExt2, m.ext_mem2);
  // The list's room is what the request offers; its address may be 0 (no list).
  const std::uint64_t room = req.get<std::uint64_t>(kMemChannelCount);
  const std::size_t fits = static_cast<std::size_t>(std::min<std::uint64_t>(room, m.channels.size()));
  Bytes list = req.payload(kMemChannelList, fits * sizeof(std::uint64_t));
  for (std::size_t i = 0; i < fits && list.fits(i * sizeof(std::uint64_t), sizeof(std::uint64_t)); ++i) {
    list.put<std::uint64_t>(i * sizeof(std::uint64_t), m.channels[i]);
  }
  req.put<std::uint64_t>(kMemChannelCount, m.channel_count.value_or(m.channels.size()));
}

}  // namespace

struct MemoryState {
  mutable std::mutex mutex;
  std::map<std::uint16_t, DeviceMemory> handles;

  Result answer(Cards &cards, Request &req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != kMemRecordSize) return Result::fail(EINVAL);
    const std::uint8_t kind = req.get<std::uint8_t>(kMemKind);
    if (kind != kKindOs && kind != kKindDevice) return Result::fail(EINVAL);
    DeviceMemory memory;
    {
      Lock lock(mutex);
      if (auto found = handles.find(req.handle()); found != handles.end()) memory = found->second;
    }
    if (kind == kKindDevice) {
      answerDevice(req, memory);
    } else {
      req.put<std::uint64_t>(kMemOsTotal, memory.os_total);
      req.put<std::uint64_t>(kMemOsFree, memory.os_free);
    }
    req.set_returned(kMemRecordSize);
    return Result::ok();
  }
};

MemoryModel::MemoryModel(Host &host) : state_(std::make_shared<MemoryState>()) {
  serve_requests(host, state_, {{kGetMemoryInfo, &MemoryState::answer}});
}

MemoryModel::~MemoryModel() = default;

MemoryModel &MemoryModel::set(std::uint16_t handle, DeviceMemory memory) {
  Lock lock(state_->mutex);
  state_->handles[handle] = std::move(memory);
  return *this;
}

namespace {

// The demo cards: a device memory of 16 GiB on four channels, and the instances
// of the second card with a share of it each.
void populateDemoMemory(Host &host) {
  MemoryModel &memory = host.layer<MemoryModel>();
  constexpr std::uint64_t kGiB = 1 << 20;
  memory.set(0, {.phy_total = 16 * kGiB,
                 .phy_used = 3 * kGiB + 512,
                 .virt_total = 32 * kGiB,
                 .virt_used = 4 * kGiB,
                 .channels = {786560, 786432, 786432, 786432},
                 .os_total = 4 * kGiB,
                 .os_free = 3 * kGiB,
                 .fast_alloc_total = 256 * 1024,
                 .fast_alloc_free = 200 * 1024,
                 .ext_mem1 = 2 * kGiB,
                 .ext_mem2 = kGiB});
  memory.set(1, {.phy_total = 32 * kGiB,
                 .phy_used = 6 * kGiB,
                 .virt_total = 64 * kGiB,
                 .virt_used = 8 * kGiB,
                 .channels = {1572864, 1572864, 1572864, 1572864},
                 .os_total = 4 * kGiB,
                 .os_free = 2 * kGiB,
                 .fast_alloc_total = 512 * 1024,
                 .fast_alloc_free = 384 * 1024,
                 .ext_mem1 = 4 * kGiB,
                 .ext_mem2 = 2 * kGiB});
  for (std::uint16_t instance : {0x101, 0x201}) {
    memory.set(instance, {.phy_total = 16 * kGiB,
                          .phy_used = 3 * kGiB,
                          .virt_total = 32 * kGiB,
                          .virt_used = 4 * kGiB,
                          .channels = {786432, 786432, 786432, 786432}});
  }
}

const DemoRegistration kDemoMemory(populateDemoMemory);

}  // namespace

}  // namespace qvsim
