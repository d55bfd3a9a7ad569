// The simulated host across fork(): a process that forks while other threads are
// inside the model gets a child whose model is consistent and unlocked.
//
// Every handler runs inside a ServingCall. The prepare handler closes the gate, waits
// (boundedly) until no thread serves a call, then takes the model's mutex; parent and
// child release both. A serving thread writes only its own slot, so calls from many
// threads share no written cache line.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>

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

void prepare() {
  g_forking.store(true, std::memory_order_seq_cst);
  const auto deadline = std::chrono::steady_clock::now() + kDrainBound;
  g_gate_slots.forEach([&deadline](const GateSlot& slot) {
    if (&slot == t_gate.slot) return;
    while (slot.serving.load(std::memory_order_seq_cst) != 0 && std::chrono::steady_clock::now() < deadline) {
      sched_yield();
    }
  });
  model_mutex().lock();
  demo_prepare_fork();
}

void release(bool in_child) {
  demo_after_fork(in_child);
  model_mutex().unlock();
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
