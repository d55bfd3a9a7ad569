// Cost of a link-counter read from the card (endpoint, receive thread, remote call,
// destroy) on a host of sixteen cards, beside a bare round trip of the same shape
// measured in the same run: a socket pair, a reader thread, the request, the answer
// handed back, the join and the close. Blocks of the two alternate, so both run under
// the same load. After the run no descriptor or thread may be left (the entries of
// /proc/self/fd and /proc/self/task before and after).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "card_model.h"
#include "model_ncs.h"
#include "qvdev.h"
#include "qvsim.h"
#include "realistic_host.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCards = 16;
constexpr uint32_t kPort = 1;
constexpr int kBlock = 100;
constexpr size_t kRequestBytes = 16;
constexpr size_t kReplyBytes = 72;

size_t entriesOf(const char *directory) {
  DIR *dir = opendir(directory);
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (dirent *entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

struct Rig {
  qvsim::Host host;
  qvsim::Cards cards{host};
  std::vector<uint64_t> first_counter;  // what each card answers for kPort, kind 0
  bool ready = false;
  Rig() {
    bench_host::addSixteenCards(cards);
    qvsim::NcsModel &ncs = host.layer<qvsim::NcsModel>();
    for (int i = 0; i < kCards; ++i) {
      first_counter.push_back(ncs.card(static_cast<unsigned>(cards.number_of(static_cast<size_t>(i)))).counters(kPort, 0)[0]);
    }
    host.monitor();
    ready = qvdevInit(0) == QVDEV_SUCCESS;
  }
  ~Rig() {
    if (ready) qvdevRelease();
  }
};

// The bare round trip: what a per-call endpoint with its own receive thread costs at
// the least.
bool bareRoundTrip() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  std::thread reader([card = pair[1]] {
    std::array<uint8_t, kRequestBytes> request{};
    if (read(card, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return;
    std::array<uint8_t, kReplyBytes> answer{};
    std::memcpy(answer.data(), request.data(), sizeof(uint32_t));
    (void)!write(card, answer.data(), answer.size());
  });
  std::array<uint8_t, kRequestBytes> request{};
  request[0] = kPort;
  std::array<uint8_t, kReplyBytes> reply{};
  bool fine = write(pair[0], request.data(), request.size()) == static_cast<ssize_t>(request.size()) &&
              read(pair[0], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size()) && reply[0] == kPort;
  reader.join();
  close(pair[0]);
  close(pair[1]);
  return fine;
}

void BM_BasicCounterFromTheCard(benchmark::State &state) {
  Rig rig;
  if (!rig.ready) {
    state.SkipWithError("library did not start");
    return;
  }
  const size_t fds = entriesOf("/proc/self/fd");
  const size_t tasks = entriesOf("/proc/self/task");
  double library_s = 0, bare_s = 0;
  int64_t bare_calls = 0;
  int dev = 0;
  int in_block = 0;
  for (auto _ : state) {
    qvdevPXULinkBasicCounter_t counters{};
    auto start = Clock::now();
    const int result = qvdevGetPXULinkBasicCounter(&counters, dev, kPort);
    library_s += std::chrono::duration<double>(Clock::now() - start).count();
    if (result != QVDEV_SUCCESS || counters.counter[0] != rig.first_counter[static_cast<size_t>(dev)]) {
      state.SkipWithError("a counter read failed");
      return;
    }
    dev = (dev + 1) % kCards;
    if (++in_block == kBlock) {
      in_block = 0;
      state.PauseTiming();
      auto bare_start = Clock::now();
      for (int i = 0; i < kBlock; ++i) {
        if (!bareRoundTrip()) {
          state.ResumeTiming();
          state.SkipWithError("the bare round trip failed");
          return;
        }
      }
      bare_s += std::chrono::duration<double>(Clock::now() - bare_start).count();
      bare_calls += kBlock;
      state.ResumeTiming();
    }
  }
  if (entriesOf("/proc/self/fd") != fds || entriesOf("/proc/self/task") != tasks) {
    state.SkipWithError("the calls left a descriptor or a thread behind");
    return;
  }
  if (bare_calls == 0) {
    state.SkipWithError("no bare round trip was measured");
    return;
  }
  const double library_us = library_s * 1e6 / static_cast<double>(state.iterations());
  const double bare_us = bare_s * 1e6 / static_cast<double>(bare_calls);
  state.counters["library_us"] = library_us;
  state.counters["bare_round_trip_us"] = bare_us;
  state.counters["ratio_to_bare"] = library_us / bare_us;
}

BENCHMARK(BM_BasicCounterFromTheCard)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  // A real host's sysfs lives in memory: the simulated driver's endpoint entries go to a
  // memory file system too, unless the caller chose a place for them.
  if (std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
