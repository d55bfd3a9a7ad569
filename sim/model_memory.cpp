// The memory amounts of the simulated cards.
#include "model_memory.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "handle_store.h"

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

// What an instance that holds `own` KiB of its card answers: its own total, and its
// card's amounts in use in the proportion of the card's total it holds.
DeviceMemory shareOf(const DeviceMemory &card, std::uint64_t own) {
  const double part = card.phy_total != 0 ? static_cast<double>(own) / static_cast<double>(card.phy_total) : 0;
  const auto scaled = [part](std::uint64_t amount) {
    return static_cast<std::uint64_t>(part * static_cast<double>(amount));
  };
  DeviceMemory share{.phy_total = own,
                     .phy_used = scaled(card.phy_used),
                     .virt_total = scaled(card.virt_total),
                     .virt_used = scaled(card.virt_used)};
  for (std::uint64_t used : card.channels) share.channels.push_back(scaled(used));
  return share;
}

}  // namespace

struct MemoryState : HandleStore<DeviceMemory> {
  // A handle's memory as set; else, for an instance handle, its instance's share of
  // its card's, read at each request, so that an instance answers it from its
  // creation on and follows its card's use.
  DeviceMemory of(Cards &cards, std::uint16_t handle) const {
    {
      std::lock_guard lock(mutex);
      if (auto found = handles.find(handle); found != handles.end()) return found->second;
    }
    const std::optional<std::uint64_t> own = cards.instance_memory_kib(handle);
    return own ? shareOf(find_or_default(handle & 0xFF), *own) : DeviceMemory{};
  }

  Result answer(Cards &cards, Request &req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != kMemRecordSize) return Result::fail(EINVAL);
    const std::uint8_t kind = req.get<std::uint8_t>(kMemKind);
    if (kind != kKindOs && kind != kKindDevice) return Result::fail(EINVAL);
    const DeviceMemory memory = of(cards, req.handle());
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
  forget_left_handles(host, state_);
}

MemoryModel::~MemoryModel() = default;

MemoryModel &MemoryModel::set(std::uint16_t handle, DeviceMemory memory) {
  state_->set(handle, std::move(memory));
  return *this;
}

std::uint64_t demo_memory_kib(DemoKind kind) { return card_memory_kib(demo_card_type(kind)); }

namespace {

// The memory in use follows the card's load around what its processes hold
// (sim/model_utilisation.cpp), spread evenly over four channels. The instances answer
// their share of it (MemoryState::of), the demo's own and any made since.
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
  }
}

void populateDemoMemory(Host &host) { liveDemoMemory(host, DemoClock{}); }

const DemoRegistration kDemoMemory(populateDemoMemory, liveDemoMemory);

}  // namespace

}  // namespace qvsim
