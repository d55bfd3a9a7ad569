// A list of per-thread slots that threads take and hand back. Slots are reused by
// later threads and never freed, so a scan may walk the list at any time without a
// lock. Slot has `std::atomic<bool> owned` and `Slot *next`.
#pragma once

#include <atomic>

namespace qvdev {

template <typename Slot>
class ThreadSlots {
 public:
  // A free slot, taken for the caller, or a new one.
  Slot *acquire() {
    for (Slot *slot = head_.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
      bool expected = false;
      if (slot->owned.compare_exchange_strong(expected, true)) return slot;
    }
    auto *slot = new Slot;
    slot->owned.store(true, std::memory_order_relaxed);
    slot->next = head_.load(std::memory_order_relaxed);
    while (!head_.compare_exchange_weak(slot->next, slot, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return slot;
  }

  template <typename Each>
  void forEach(Each each) const {
    for (Slot *slot = head_.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) each(*slot);
  }

 private:
  std::atomic<Slot *> head_{nullptr};
};

}  // namespace qvdev
