// The memory amounts of the simulated cards.
#include "model_memory.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "handle_store.h"
#include "model_partition.h"
#include "model_spxu.h"

namespace qvsim {

namespace {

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

struct MemoryState : HandleStore<DeviceMemory> {
  Result answer(Cards &cards, Request &req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != kMemRecordSize) return Result::fail(EINVAL);
    const std::uint8_t kind = req.get<std::uint8_t>(kMemKind);
    if (kind != kKindOs && kind != kKindDevice) return Result::fail(EINVAL);
    const DeviceMemory memory = find_or_default(req.handle());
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
  state_->set(handle, std::move(memory));
  return *this;
}

// The demo cards by kind, in KiB as the driver gives them.
std::uint64_t demo_memory_kib(DemoKind kind) {
  constexpr std::uint64_t kGiB = 1 << 20;
  switch (kind) {
    case DemoKind::pxu_b30: return 16 * kGiB;
    case DemoKind::pxu_d30: return 32 * kGiB;
    case DemoKind::pxu_h20: return 24 * kGiB;
    case DemoKind::pxu_d20: return 8 * kGiB;
  }
  return 16 * kGiB;
}

namespace {

// The memory in use follows the card's load around what its processes hold
// (sim/model_utilisation.cpp), spread evenly over four channels. A PI instance holds
// its profile's memory and an sPXU instance its quota's share of the card's, of which
// each uses as much in proportion as its card, the demo's own and any made since.
void liveDemoMemory(Host &host, const DemoClock &clock) {
  MemoryModel &memory = host.layer<MemoryModel>();
  constexpr std::uint64_t kGiB = 1 << 20;
  for (const DemoCard &card : demo_scenario().cards) {
    const std::uint64_t total = demo_memory_kib(card.kind);
    const auto used = static_cast<std::uint64_t>(total * (0.1 + 0.3 * clock.load(card.handle)));
    const std::uint64_t channel = used / 4;
    memory.set(card.handle, {.phy_total = total,
                             .phy_used = used,
                             .virt_total = 2 * total,
                             .virt_used = used + used / 3,
                             .channels = {channel, channel, channel, used - 3 * channel},
                             .os_total = 4 * kGiB,
                             .os_free = static_cast<std::uint64_t>(kGiB * clock.level(2.5, 0.3, 61, 0.1 * card.handle)),
                             .fast_alloc_total = 256 * 1024,
                             .fast_alloc_free = 200 * 1024,
                             .ext_mem1 = total / 8,
                             .ext_mem2 = total / 16});
    const auto instance = [&](std::uint32_t instance_id, std::uint64_t own) {
      const auto in_use = static_cast<std::uint64_t>(own * (0.1 + 0.3 * clock.load(card.handle)));
      const std::uint64_t part = in_use / 4;
      memory.set(static_cast<std::uint16_t>((instance_id & 0xFF) << 8 | card.handle),
                 {.phy_total = own,
                  .phy_used = in_use,
                  .virt_total = 2 * own,
                  .virt_used = in_use + in_use / 3,
                  .channels = {part, part, part, in_use - 3 * part}});
    };
    const PartitionModel &partitions = host.layer<PartitionModel>();
    const std::vector<PiProfile> profiles = partitions.profiles(card.handle);
    for (const PiInstance &inst : partitions.instances(card.handle)) {
      auto profile = std::find_if(profiles.begin(), profiles.end(),
                                  [&inst](const PiProfile &p) { return p.id == inst.profile_id; });
      if (profile != profiles.end()) instance(inst.instance_id, pi_memory_kib(*profile));
    }
    for (const SpxuInstance &inst : host.layer<SpxuModel>().instances(card.handle)) {
      instance(inst.id, total * std::min<std::uint64_t>(inst.quota, 100) / 100);
    }
  }
}

void populateDemoMemory(Host &host) { liveDemoMemory(host, DemoClock{}); }

const DemoRegistration kDemoMemory(populateDemoMemory, liveDemoMemory);

}  // namespace

}  // namespace qvsim
