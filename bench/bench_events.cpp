// Wake-up latency of the event interface: from the simulated driver's signal of an
// event to the return of a qvdevEventWait blocked in another thread, beside the bare
// reference of the same run, an eventfd write to an epoll_wait and read in another
// thread. Eight cards, all registered on one handle, with the signal going to each
// in turn; the two measures alternate sample by sample in one waiter thread so they
// share the machine's state. Reports the median and the 99th percentile of both and their ratios, and
// the median of one bare wait request through the simulated host, which the
// library's path holds and the bare one does not.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "card_model.h"
#include "model_events.h"
#include "qvdev.h"
#include "qvsim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCards = 8;
constexpr uint64_t kMarker = 0xE7E7;

// The waiter thread and the main thread hand samples back and forth: the main thread
// stamps and signals, the waiter stamps on return. Spinning on the hand-back keeps
// its cost out of the measured interval.
struct Handoff {
  std::atomic<int64_t> returned_at{0};
  std::atomic<bool> failed{false};
};

int64_t now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

double percentile(std::vector<int64_t> samples, double fraction) {
  std::sort(samples.begin(), samples.end());
  const size_t at = std::min(samples.size() - 1, static_cast<size_t>(fraction * double(samples.size())));
  return double(samples[at]) / 1000.0;
}

// Waits until the waiter stamped a return after `since`; false on its failure.
bool awaitReturn(const Handoff &handoff, int64_t since, int64_t &returned) {
  for (;;) {
    if (handoff.failed.load()) return false;
    returned = handoff.returned_at.load(std::memory_order_acquire);
    if (returned >= since) return true;
  }
}

void BM_WakeLatency(benchmark::State &state) {
  qvsim::Host host;
  qvsim::Cards cards(host);
  host.monitor();
  for (int i = 0; i < kCards; ++i) cards.add(qvsim::Card::type(20).serial(0x1000 + i).driver_minor_ver(1));
  qvsim::EventModel &events = host.layer<qvsim::EventModel>();
  if (qvdevInit(0) != QVDEV_SUCCESS) {
    state.SkipWithError("qvdevInit failed");
    return;
  }
  void *handle = nullptr;
  bool ready = qvdevEventHandleCreate(&handle) == QVDEV_SUCCESS;
  for (int dev = 0; ready && dev < kCards; ++dev) ready = qvdevRegisterEvents(handle, 1, dev) == QVDEV_SUCCESS;

  // The reference: as many eventfds in one epoll set.
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<int> bare(kCards, -1);
  for (int i = 0; i < kCards; ++i) {
    bare[i] = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event watched{};
    watched.events = EPOLLIN | EPOLLET;
    watched.data.u32 = static_cast<uint32_t>(i);
    ready = ready && bare[i] >= 0 && ::epoll_ctl(epoll, EPOLL_CTL_ADD, bare[i], &watched) == 0;
  }
  if (!ready) {
    state.SkipWithError("event setup failed");
    return;
  }

  // One waiter serves both, in turn, so that both measures wake the same thread on
  // the same core with the same caches.
  Handoff library_side;
  Handoff bare_side;
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    while (!stop.load()) {
      qvdevEventData_t event;
      const int result = qvdevEventWait(handle, &event, 200);
      if (result == 17) continue;  // time-out: look at stop again
      const int64_t library_at = now();
      if (result != QVDEV_SUCCESS || event.data != kMarker) {
        library_side.failed.store(true);
        return;
      }
      library_side.returned_at.store(library_at, std::memory_order_release);
      int reported = 0;
      epoll_event ready[kCards];
      while (!stop.load() && (reported = ::epoll_wait(epoll, ready, kCards, 200)) == 0) {
      }
      if (stop.load()) return;
      uint64_t count = 0;
      const bool read_one = reported == 1 && ::read(bare[ready[0].data.u32], &count, sizeof(count)) == sizeof(count);
      const int64_t bare_at = now();
      if (!read_one || count != 1) {
        bare_side.failed.store(true);
        return;
      }
      bare_side.returned_at.store(bare_at, std::memory_order_release);
    }
  });
  // Time for the waiter to block again before the next signal.
  auto settle = [] {
    const int64_t until = now() + 50000;
    while (now() < until) {
    }
  };

  std::vector<int64_t> library_ns;
  std::vector<int64_t> bare_ns;
  int turn = 0;
  for (auto _ : state) {
    const int card = turn++ % kCards;
    int64_t returned = 0;
    settle();
    const int64_t signalled = now();
    events.raise(static_cast<uint16_t>(card), 1, kMarker);
    if (!awaitReturn(library_side, signalled, returned)) {
      state.SkipWithError("qvdevEventWait failed or gave another event");
      break;
    }
    library_ns.push_back(returned - signalled);

    const uint64_t one = 1;
    settle();
    const int64_t written = now();
    if (::write(bare[card], &one, sizeof(one)) != sizeof(one) || !awaitReturn(bare_side, written, returned)) {
      state.SkipWithError("the bare eventfd wake failed");
      break;
    }
    bare_ns.push_back(returned - written);
  }
  stop.store(true);
  waiter.join();
  qvdevEventHandleDestroy(handle);
  for (int fd : bare) ::close(fd);
  ::close(epoll);
  if (library_ns.empty() || library_ns.size() != bare_ns.size()) {
    qvdevRelease();
    return;
  }

  // One wait request as the library sends it, straight to the simulated driver,
  // each finding an event queued (for a handle and number no registration uses).
  std::vector<int64_t> request_ns;
  const int control = ::open("/dev/quorvalen_ctl", O_RDWR | O_CLOEXEC);
  constexpr uint16_t kSpareHandle = 0x7F;
  constexpr uint32_t kSpareFd = 0x7FFF;
  for (int i = 0; control >= 0 && i < 4000; ++i) {
    events.queue(kSpareHandle, kSpareFd, kMarker, 0);
    uint8_t record[64] = {};
    uint64_t reply[2] = {};
    const uint32_t offered = sizeof(record);
    const uint32_t op = qvsim::kEventWait;
    const uint32_t flag = 1;
    const uint64_t address = reinterpret_cast<uintptr_t>(reply);
    std::memcpy(record + 4, &offered, sizeof(offered));
    std::memcpy(record + 12, &kSpareHandle, sizeof(kSpareHandle));
    std::memcpy(record + qvsim::kEventOp, &op, sizeof(op));
    std::memcpy(record + qvsim::kEventFd, &kSpareFd, sizeof(kSpareFd));
    std::memcpy(record + qvsim::kEventWaitFlag, &flag, sizeof(flag));
    std::memcpy(record + qvsim::kEventReplyAddress, &address, sizeof(address));
    const int64_t sent = now();
    const int result = ::ioctl(control, qvsim::kDeviceEvent, record);
    request_ns.push_back(now() - sent);
    if (result != 0 || reply[0] != kMarker) {
      state.SkipWithError("the bare wait request did not reach the simulated driver");
      break;
    }
  }
  if (control >= 0) ::close(control);
  qvdevRelease();

  const double library_median = percentile(library_ns, 0.5);
  const double library_p99 = percentile(library_ns, 0.99);
  const double bare_median = percentile(bare_ns, 0.5);
  const double bare_p99 = percentile(bare_ns, 0.99);
  state.counters["lib_median_us"] = library_median;
  state.counters["lib_p99_us"] = library_p99;
  state.counters["bare_median_us"] = bare_median;
  state.counters["bare_p99_us"] = bare_p99;
  state.counters["ratio_median"] = library_median / bare_median;
  state.counters["ratio_p99"] = library_p99 / bare_p99;
  if (!request_ns.empty()) {
    const double request_median = percentile(request_ns, 0.5);
    state.counters["request_median_us"] = request_median;
    // What the library adds besides the driver request it has to make.
    state.counters["ratio_median_less_request"] = (library_median - request_median) / bare_median;
  }
}
BENCHMARK(BM_WakeLatency)->Iterations(4000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
