// Cost of the messaging paths against simulated cards (eight cards, each with its
// rpmsg class entries), measured against a bare request on a card's messaging node
// in the same run. Every run also checks that its calls left no descriptor, thread,
// endpoint or pending call behind.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "card_model.h"
#include "ipcm/ipcm_api/ipcm.h"
#include "model_rpmsg.h"
#include "qvdev.h"
#include "qvsim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kCards = 8;

struct Rig {
  qvsim::Host host;
  qvsim::RpmsgModel &rpmsg = host.layer<qvsim::RpmsgModel>();
  bool ready = false;
  Rig() {
    for (unsigned n = 0; n < kCards; ++n) {
      host.add_card(qvsim::Card::type(20).serial(0x1000 + n));
      qvsim::RpmsgPeer client = rpmsg.card(n).peer(qvsim::kRpmsgClientAddr);
      client.procedure("echo", [](std::string_view args) { return qvsim::RpcReply{0, std::string(args)}; });
      client.command([](const std::string &) { return qvsim::CommandReply{{"ok\n"}, 0}; });
    }
    ready = qvdevInit(0) == QVDEV_SUCCESS;
  }
  ~Rig() {
    if (ready) qvdevRelease();
  }
};

// Microseconds of one bare request on a messaging control node.
double bareRequestUs() {
  constexpr int kRounds = 2000;
  int fd = open("/dev/quorvalen_ipcm0", O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  char name[32];
  auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    if (ioctl(fd, qvsim::kRpmsgGetName, name) != 0) {
      close(fd);
      return 0;
    }
  }
  double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRounds;
  close(fd);
  return us;
}

// Runs one call per iteration; reports its cost against the bare request.
template <class Call, class Setup = bool (*)(), class Teardown = void (*)()>
void measure(
    benchmark::State &state, Call call, Setup setup = [] { return true; }, Teardown teardown = [] {}) {
  Rig rig;
  if (!rig.ready) {
    state.SkipWithError("library did not start");
    return;
  }
  const int threads = qvsim::process_threads();
  const std::size_t open = rig.host.open_count();  // the library's own nodes
  unsigned n = 0;
  if (!setup()) {
    state.SkipWithError("setup failed");
    return;
  }
  auto start = Clock::now();
  for (auto _ : state) {
    if (!call(n++ % kCards)) {
      teardown();
      state.SkipWithError("a call failed");
      return;
    }
  }
  double call_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / double(state.iterations());
  teardown();
  if (rig.host.open_count() != open || qvsim::process_threads() != threads || ipcm::ipcm_endpoint_count() != 0 ||
      ipcm::ipcm_pending_calls() != 0) {
    state.SkipWithError("calls left a descriptor, thread, endpoint or pending call behind");
    return;
  }
  double bare_us = bareRequestUs();
  if (bare_us <= 0) {
    state.SkipWithError("the bare request failed");
    return;
  }
  state.counters["bare_request_us"] = bare_us;
  state.counters["ratio_to_bare"] = call_us / bare_us;
}

void BM_ExecCommand(benchmark::State &state) {
  measure(state, [](unsigned card) { return ipcm_exec_cmd(card, "true", nullptr) == 0; });
}

void BM_ClientRemoteCall(benchmark::State &state) {
  measure(state, [](unsigned card) {
    char out[8];
    std::int32_t out_len = 0;
    return ipcm::ipcm_client_rpc_call(card, "echo", "abcd", 4, out, &out_len, sizeof out) == 0 && out_len == 4;
  });
}

// A call on an endpoint kept open: the request and the receive thread alone.
void BM_RemoteCallOnOpenEndpoint(benchmark::State &state) {
  ipcm::IpcmHandle endpoint = 0;
  measure(
      state,
      [&endpoint](unsigned) {
        char out[8];
        std::int32_t out_len = 0;
        return ipcm::ipcm_rpc_call(endpoint, "echo", "abcd", 4, out, &out_len, sizeof out) == 0 && out_len == 4;
      },
      [&endpoint] { return (endpoint = ipcm::ipcm_open_client_endpoint(0)) != 0; },
      [&endpoint] { ipcm::ipcm_destroy_endpoint(endpoint); });
}

BENCHMARK(BM_ExecCommand)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientRemoteCall)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoteCallOnOpenEndpoint)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
