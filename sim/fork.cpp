// The simulated host across fork(): a process that forks while other threads are
// inside the model gets a child whose model is consistent and unlocked.
//
// Every handler runs inside a ServingCall. The prepare handler closes the gate, waits
// (boundedly) until no thread serves a call, then takes the locks that the layers' own
// threads take outside any call, the model's mutex and the host files' lock; parent and
// child release them all, the child after a lock's own handler has let go of what is
// the parent's alone (the events layer's copy of the parent's registrations). A serving
// thread writes only its own slot, so calls from many threads share no written cache
// line.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "common/thread_slots.h"
#include "host_state.h"

namespace qvsim {
namespace {

struct alignas(64) GateSlot {
  std::atomic<int> serving{0};
  std::atomic<bool> owned{false};
  GateSlot* next = nullptr;
};

constinit qvdev::ThreadSlots<GateSlot> g_gate_slots;
constinit std::atomic<bool> g_forking{false};

// The calling thread's slot, handed back when the thread ends.
struct ThreadGate {
  GateSlot* slot = nullptr;
  int depth = 0;
  ~ThreadGate() {
    if (slot != nullptr) slot->owned.store(false, std::memory_order_release);
  }
};
thread_local ThreadGate t_gate;

// A handler that never returns (one that blocks for good) must not stop every fork.
constexpr auto kDrainBound = std::chrono::seconds(5);

struct HeldLock {
  std::weak_ptr<void> owner;
  std::mutex* lock = nullptr;
  std::condition_variable* waits_on = nullptr;
  void (*in_child)(void* owner) = nullptr;
};

// The locks of hold_across_fork(). Their mutex is taken only to change the list and by
// the fork, which holds it from its prepare handler on, so that a layer made meanwhile
// waits until the child has its locks free. `taken` keeps the owners of the locks the
// fork holds alive until it lets them go.
struct HeldLocks {
  std::mutex mutex;
  std::vector<HeldLock> locks;
  std::vector<std::pair<std::shared_ptr<void>, const HeldLock*>> taken;
};

HeldLocks& held_locks() {
  static HeldLocks* held = new HeldLocks;  // outlives every static destructor
  return *held;
}

void take_held_locks() {
  HeldLocks& held = held_locks();
  held.mutex.lock();
  held.taken.reserve(held.locks.size());
  for (const HeldLock& entry : held.locks) {
    if (std::shared_ptr<void> owner = entry.owner.lock()) {
      entry.lock->lock();
      held.taken.emplace_back(std::move(owner), &entry);
    }
  }
}

void release_held_locks(bool in_child) {
  HeldLocks& held = held_locks();
  for (auto it = held.taken.rbegin(); it != held.taken.rend(); ++it) {
    const HeldLock& entry = *it->second;
    // Its waiters are the parent's threads: the child's copy would wait for them.
    if (in_child && entry.waits_on != nullptr) new (entry.waits_on) std::condition_variable;
    if (in_child && entry.in_child != nullptr) entry.in_child(it->first.get());
    entry.lock->unlock();
  }
  // Keeps its storage: the child of a process whose other threads allocate must not
  // free. An owner that went meanwhile goes here, with its threads joined.
  held.taken.clear();
  held.mutex.unlock();
}

void prepare() {
  g_forking.store(true, std::memory_order_seq_cst);
  const auto deadline = std::chrono::steady_clock::now() + kDrainBound;
  g_gate_slots.forEach([&deadline](const GateSlot& slot) {
    if (&slot == t_gate.slot) return;
    while (slot.serving.load(std::memory_order_seq_cst) != 0 && std::chrono::steady_clock::now() < deadline) {
      sched_yield();
    }
  });
  take_held_locks();
  model_mutex().lock();
  file_fds_mutex().lock();
  demo_prepare_fork();
}

void release(bool in_child) {
  demo_after_fork(in_child);
  file_fds_mutex().unlock();
  model_mutex().unlock();
  release_held_locks(in_child);
  g_forking.store(false, std::memory_order_seq_cst);
}

void parent() { release(false); }

void child() {
  g_gate_slots.forEach([](GateSlot& slot) {
    if (&slot == t_gate.slot) return;
    slot.serving.store(0, std::memory_order_relaxed);
    slot.owned.store(false, std::memory_order_relaxed);
  });
  release(true);
}

// At load, so that these handlers run after those of the library, which registers at
// its first start: the library's prepare may wait for a thread that still needs the
// model.
[[maybe_unused]] const int g_registered = pthread_atfork(prepare, parent, child);

}  // namespace

void hold_across_fork(const std::shared_ptr<void>& owner, std::mutex& lock, std::condition_variable* waits_on,
                      void (*in_child)(void* owner)) {
  HeldLocks& held = held_locks();
  std::lock_guard guard(held.mutex);
  std::erase_if(held.locks, [](const HeldLock& entry) { return entry.owner.expired(); });
  held.locks.push_back({owner, &lock, waits_on, in_child});
}

ServingCall::ServingCall() {
  ThreadGate& gate = t_gate;
  if (gate.depth++ > 0) return;
  if (gate.slot == nullptr) gate.slot = g_gate_slots.acquire();
  for (;;) {
    gate.slot->serving.store(1, std::memory_order_seq_cst);
    if (!g_forking.load(std::memory_order_seq_cst)) return;
    gate.slot->serving.store(0, std::memory_order_seq_cst);
    while (g_forking.load(std::memory_order_acquire)) sched_yield();
  }
}

ServingCall::~ServingCall() {
  ThreadGate& gate = t_gate;
  if (--gate.depth == 0) gate.slot->serving.store(0, std::memory_order_release);
}

}  // namespace qvsim
