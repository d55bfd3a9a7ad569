// The utilisation, codec and process queries from many threads at once, one device
// shared by all, while another thread keeps rediscovering: every answer is whole.
#include <gtest/gtest.h>

#include <atomic>

#include "model_memory.h"
#include "racing_threads.h"
#include "utilisation_fixture.h"

namespace utilisation_test {
using namespace test_support;
namespace {

class UtilisationConcurrency : public UtilisationHost {};

// Each thread fills records of its own and compares them with constants set before start(), so an
// answer mixed from two states shows up as a wrong number. The threads only report through
// race.check(); the verdict falls at race.join().
TEST_F(UtilisationConcurrency, QueriesOfOneDeviceFromManyThreadsGetWholeAnswers) {
  util().cores(0, {.chip_util = 42, .cores = {10, 20, 30}});
  util().cpu(0, {.chip_util = 9, .cores = {3, 4}, .details = {{{1, 2, 3, 4, 5, 6, 7}}}});
  util().codecs(2, {.video = {10, 20, 30, 40, 50, 60}});
  util().processes(0, {{.pid = 100, .util = 5000, .ext = {{1000, 0, 0}}, .phy_memused = 1 << 20},
                       {.pid = 200, .util = 7000, .phy_memused = 2 << 20}});
  host.layer<qvsim::MemoryModel>().set(0, {.phy_total = 4 << 20});
  start();

  RacingThreads race(250);
  std::atomic<uint64_t> calls{0};
  auto check = [&](bool ok) { race.check(ok); };
  race.run(4, [&] {
    qvdevDeviceUtilizationInfo_t cores{};
    cores.version = 6;
    check(qvdevGetDeviceUtilizationInfo(&cores, 0) == QVDEV_SUCCESS && cores.chip_util == 42 &&
          cores.core_util[2] == 30 && cores.core_util[3] == 0);
    qvdevDeviceCPUUtilizationV2_t cpu{};
    cpu.version = 6;
    // Seven detail bytes are given for core 0, the last one being 7; core 1 has a load but no
    // details, so its row stays zero.
    check(qvdevGetDeviceCPUUtilizationV2(&cpu, 0) == QVDEV_SUCCESS && cpu.core_num == 2 && cpu.core_detail[0][6] == 7 &&
          cpu.core_detail[1][0] == 0);
    qvdevVideoCodecUtilization_t video{};
    video.version = 6;
    check(qvdevGetVideoCodecUtilization(&video, 2) == QVDEV_SUCCESS && video.decoder_count == 6 &&
          video.decoder_util[5] == 60);
    qvdevProcessUtilization_t utils[4] = {};
    utils[0].version = 6;
    uint32_t count = 4;
    // The model's 7000 comes out as 7 and its 1000 as 1, a division by 1000; 2 << 20 used of 4 <<
    // 20 is 50 percent.
    check(qvdevGetProcessUtilization(&count, utils, 0) == QVDEV_SUCCESS && count == 2 && utils[1].pid == 200 &&
          utils[1].util == 7 && utils[0].ext_util[0] == 1 && utils[1].mem_util == 50);
    calls.fetch_add(4);
  });
  // An instance handle that no device has: each call rediscovers the devices.
  race.run(1, [&] {
    qvdevTinyCoreUtilization_t tiny{};
    tiny.version = 6;
    check(qvdevGetTinyCoreUtilization(&tiny, 0x300) == QVDEV_ERROR_INVALID_DEVICE_ID);
  });
  EXPECT_TRUE(race.join());
  // Without this the test would also pass if no thread had finished a round of its four queries.
  EXPECT_GT(calls.load(), 0u);
}

}  // namespace
}  // namespace utilisation_test
