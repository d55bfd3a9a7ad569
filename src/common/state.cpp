// Library state and the epoch-based reclamation behind ReadSection.
#include "common/state.h"

#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "t20_interface/card_fixed_info.h"

namespace qvdev {

std::atomic<int> g_init_flag{0};
pthread_mutex_t g_init_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> g_ctl_fd{-1};
std::atomic<int> g_qvmon_fd{-1};
std::atomic<int> g_user_card_count{0};

namespace {

std::atomic<DeviceMap *> g_card_map{nullptr};

// Advanced by every retirement. A reader pins the epoch it entered at; what was
// retired at epoch T may be freed once every pinned epoch is at least T.
std::atomic<uint64_t> g_epoch{1};

// One per thread that ever read, on its own cache line so that readers never write
// a line that another thread writes. Slots are reused by later threads, never freed.
struct alignas(64) ReaderSlot {
  std::atomic<uint64_t> pinned{0};  // 0: not reading
  std::atomic<bool> owned{false};
  ReaderSlot *next = nullptr;
};

std::atomic<ReaderSlot *> g_slots{nullptr};

struct Retired {
  uint64_t epoch;
  DeviceMap *map;
  int fd;
};

std::mutex g_retire_mutex;
std::vector<Retired> g_retired;  // guarded by g_retire_mutex
std::atomic<size_t> g_retired_count{0};

ReaderSlot *acquireSlot() {
  for (ReaderSlot *slot = g_slots.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
    bool expected = false;
    if (slot->owned.compare_exchange_strong(expected, true)) return slot;
  }
  auto *slot = new ReaderSlot;
  slot->owned.store(true, std::memory_order_relaxed);
  slot->next = g_slots.load(std::memory_order_relaxed);
  while (!g_slots.compare_exchange_weak(slot->next, slot, std::memory_order_release, std::memory_order_relaxed)) {
  }
  return slot;
}

struct ThreadReader {
  ReaderSlot *slot = nullptr;
  int depth = 0;
  ~ThreadReader() {
    if (slot == nullptr) return;
    slot->pinned.store(0, std::memory_order_release);
    slot->owned.store(false, std::memory_order_release);
    slot = nullptr;
  }
};

thread_local ThreadReader t_reader;

void retire(DeviceMap *map, int fd) {
  {
    std::lock_guard<std::mutex> lock(g_retire_mutex);
    uint64_t epoch = g_epoch.fetch_add(1, std::memory_order_seq_cst) + 1;
    g_retired.push_back({epoch, map, fd});
    g_retired_count.store(g_retired.size(), std::memory_order_relaxed);
  }
  reclaimRetired();
}

}  // namespace

ReadSection::ReadSection() {
  ThreadReader &reader = t_reader;
  if (reader.depth++ > 0) return;
  if (reader.slot == nullptr) reader.slot = acquireSlot();
  // The pin must be visible before this thread loads any shared pointer; seq_cst
  // orders it against the writer's swap and its scan of the slots.
  reader.slot->pinned.store(g_epoch.load(std::memory_order_seq_cst), std::memory_order_seq_cst);
}

ReadSection::~ReadSection() {
  ThreadReader &reader = t_reader;
  if (--reader.depth > 0) return;
  if (reader.slot != nullptr) reader.slot->pinned.store(0, std::memory_order_release);
  if (g_retired_count.load(std::memory_order_relaxed) != 0) reclaimRetired();
}

DeviceMap *currentCardMap() { return g_card_map.load(std::memory_order_seq_cst); }

cardFixedInfo *backendFor(int handle) {
  DeviceMap *map = currentCardMap();
  if (map == nullptr) return nullptr;
  auto entry = map->find(handle);
  return entry == map->end() ? nullptr : entry->second.get();
}

void publishCardMap(std::unique_ptr<DeviceMap> fresh) {
  DeviceMap *old = g_card_map.exchange(fresh.release(), std::memory_order_seq_cst);
  if (old != nullptr) retire(old, -1);
}

void retireDescriptor(std::atomic<int> &fd) {
  int old = fd.exchange(-1, std::memory_order_seq_cst);
  if (old >= 0) retire(nullptr, old);
}

void reclaimRetired() {
  std::vector<Retired> ready;
  {
    std::lock_guard<std::mutex> lock(g_retire_mutex);
    if (g_retired.empty()) return;
    uint64_t oldest = UINT64_MAX;
    for (ReaderSlot *slot = g_slots.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
      uint64_t pinned = slot->pinned.load(std::memory_order_seq_cst);
      if (pinned != 0 && pinned < oldest) oldest = pinned;
    }
    std::erase_if(g_retired, [&](const Retired &entry) {
      if (entry.epoch > oldest) return false;
      ready.push_back(entry);
      return true;
    });
    g_retired_count.store(g_retired.size(), std::memory_order_relaxed);
  }
  // Freed outside the lock: destroying backend objects may take a while.
  for (const Retired &entry : ready) {
    delete entry.map;
    if (entry.fd >= 0) ::close(entry.fd);
  }
}

}  // namespace qvdev
