// Cost of a link-counter read from the card (endpoint, receive thread, remote call,
// destroy) on a host of sixteen cards, beside two references measured in the same run:
// the same steps done bare through the simulated host (the control node opened, the
// endpoint created, a receive thread on the endpoint's node and a stop eventfd, the
// call written, the answer handed back, the thread stopped, the endpoint destroyed),
// and a bare round trip of the same shape on plain kernel objects (a socket pair, a
// reader thread, the request, the answer handed back, the join and the close). The
// gap between the two references is the simulated host's own share, a figure to hold
// against a real host. Blocks of the three alternate, so all run under the same load.
// After the run no descriptor or thread may be left (the entries of /proc/self/fd and
// /proc/self/task before and after).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card_model.h"
#include "model_ncs.h"
#include "model_rpmsg.h"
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
  std::vector<uint32_t> node;           // each card's node number
  bool ready = false;
  Rig() {
    bench_host::addSixteenCards(cards);
    qvsim::NcsModel &ncs = host.layer<qvsim::NcsModel>();
    for (int i = 0; i < kCards; ++i) {
      const auto number = static_cast<unsigned>(cards.number_of(static_cast<size_t>(i)));
      node.push_back(number);
      first_counter.push_back(ncs.card(number).counters(kPort, 0)[0]);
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

// The steps of one counter read done bare through the simulated host, as the library
// takes them, with the answer's first counter checked.
bool bareStepsThroughTheSim(uint32_t node, int dev, uint64_t expected) {
  constexpr uint32_t kAny = 0xFFFFFFFF;
  constexpr uint32_t kNetworkServices = 0xCABCC2C;
  char path[40];
  std::snprintf(path, sizeof path, "/dev/quorvalen_ipcm%u", node);
  const int ctrl = open(path, O_RDWR | O_CLOEXEC);
  if (ctrl < 0) return false;
  std::array<uint8_t, 56> create{};
  std::snprintf(reinterpret_cast<char *>(create.data()), 32, "card-%d-%u-%d", dev, kPort, static_cast<int>(getpid()));
  const uint32_t fields[] = {kAny, kNetworkServices, kAny, kAny};  // source, destination, node, local
  std::memcpy(create.data() + 32, fields, sizeof fields);
  const bool created = ioctl(ctrl, qvsim::kRpmsgCreateFdAddr, create.data()) == 0;
  close(ctrl);
  int32_t fd = -1;
  uint32_t local = kAny;
  std::memcpy(&fd, create.data() + 40, sizeof fd);
  std::memcpy(&local, create.data() + 44, sizeof local);
  if (!created || fd < 0 || local == kAny) {
    if (created && fd >= 0) close(fd);
    return false;
  }
  const int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex mutex;
  std::condition_variable answered;
  std::array<uint8_t, qvsim::kRpmsgMaxFrame> answer{};
  ssize_t got = -1;
  std::thread receiver([&] {
    pollfd waits[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    while (poll(waits, 2, -1) > 0 && (waits[1].revents & POLLIN) == 0) {
      if ((waits[0].revents & POLLIN) == 0) continue;
      const ssize_t n = read(fd, answer.data(), answer.size());
      std::lock_guard lock(mutex);
      got = n;
      answered.notify_one();
    }
  });
  const uint32_t request[4] = {kPort, 0, 0, 0};
  const std::string call =
      qvsim::rpmsg_frame({.type = 3,
                          .flag = 1,
                          .name_hash = qvsim::rpmsg_name_hash("ncs_get_cnt_info_rpc"),
                          .src_addr = local,
                          .token = 1,
                          .payload = std::string(reinterpret_cast<const char *>(request), sizeof request)});
  bool fine = write(fd, call.data(), call.size()) == static_cast<ssize_t>(call.size());
  {
    std::unique_lock lock(mutex);
    fine = fine && answered.wait_for(lock, std::chrono::seconds(5), [&] { return got >= 0; });
  }
  const uint64_t one = 1;
  (void)!write(stop, &one, sizeof one);
  receiver.join();
  uint64_t first = 0;
  if (got == static_cast<ssize_t>(qvsim::kRpmsgHeader + kReplyBytes)) {
    std::memcpy(&first, answer.data() + qvsim::kRpmsgHeader, sizeof first);
  }
  fine = fine && first == expected;
  fine = ioctl(fd, qvsim::kRpmsgDestroy, nullptr) == 0 && fine;
  close(fd);
  close(stop);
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
  double library_s = 0, bare_s = 0, steps_s = 0;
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
      const auto steps_start = Clock::now();
      bare_s += std::chrono::duration<double>(steps_start - bare_start).count();
      for (int i = 0; i < kBlock; ++i) {
        const int card = i % kCards;
        if (!bareStepsThroughTheSim(rig.node[size_t(card)], card, rig.first_counter[size_t(card)])) {
          state.ResumeTiming();
          state.SkipWithError("the bare steps through the simulated host failed");
          return;
        }
      }
      steps_s += std::chrono::duration<double>(Clock::now() - steps_start).count();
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
  const double steps_us = steps_s * 1e6 / static_cast<double>(bare_calls);
  state.counters["library_us"] = library_us;
  state.counters["bare_round_trip_us"] = bare_us;
  state.counters["ratio_to_bare"] = library_us / bare_us;
  state.counters["bare_steps_us"] = steps_us;
  state.counters["ratio_to_bare_steps"] = library_us / steps_us;
  // What the simulated host adds to the bare steps over plain kernel objects.
  state.counters["sim_share_us"] = steps_us - bare_us;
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
