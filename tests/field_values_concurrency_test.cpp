// The field-value interface from several threads at once: each thread's cache is its
// own, so two threads reading two devices each see their own device's values, also
// while another thread keeps rediscovering.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "field_values_fixture.h"
#include "racing_threads.h"

namespace field_values_test {
using namespace test_support;
namespace {

class FieldValuesConcurrency : public FieldHost {};

// Fields of four cache groups and of none; device 1 answers each one higher.
struct Expected {
  int32_t id;
  uint32_t index;
  int64_t device0;
};
constexpr Expected kRead[] = {{17, 0, 1017}, {22, 0, 1022}, {34, 0, -34},
                              {35, 0, 35},   {2, 0, 1002},  {56, 0, 0x100000000 + 56},
                              {44, 0, 44},   {45, 7, 7}};

bool holdsItsOwnValues(int dev) {
  std::vector<qvdevFieldValue_t> elements;
  for (const Expected &e : kRead) elements.push_back(element(e.id, e.index));
  if (qvdevDeviceGetFieldValues(dev, static_cast<int>(elements.size()), elements.data()) != QVDEV_SUCCESS) return false;
  for (size_t i = 0; i < elements.size(); ++i) {
    const qvdevFieldValue_t &e = elements[i];
    const int64_t wanted = kRead[i].device0 + (kRead[i].id == 34 ? -dev : dev);
    const int64_t got = e.valueType == 2 || e.valueType == 6 ? static_cast<int64_t>(e.value.u64) : e.value.i32;
    if (e.ret != QVDEV_SUCCESS || got != wanted) return false;
  }
  return true;
}

TEST_F(FieldValuesConcurrency, ThreadsReadingTwoDevicesEachSeeTheirOwn) {
  start();
  RacingThreads race(1000);
  std::atomic<uint64_t> calls{0};
  race.run(2, [&](int dev) {
    race.check(holdsItsOwnValues(dev));
    calls.fetch_add(1);
  });
  EXPECT_TRUE(race.join());
  EXPECT_GT(calls.load(), 0u);
}

TEST_F(FieldValuesConcurrency, CachedCardValuesOfAnInstanceSurviveRediscoveries) {
  start();
  RacingThreads race(350);
  std::atomic<uint64_t> calls{0};
  race.run(2, [&] {
    qvdevFieldValue_t elements[] = {element(52), element(53)};
    const int result = qvdevDeviceGetFieldValues(kFieldInstance, 2, elements);
    // The instance is in every map a rediscovery builds; 6 would mean one was seen
    // without it, and only then may an element say so.
    race.check(result == QVDEV_SUCCESS || result == QVDEV_ERROR_INVALID_DEVICE_ID);
    if (result == QVDEV_SUCCESS) {
      for (const qvdevFieldValue_t &e : elements) {
        const uint32_t wanted = e.fieldId == 52 ? kFv52 : kFv53;
        race.check((e.ret == QVDEV_SUCCESS && e.value.u32 == wanted) || e.ret == QVDEV_ERROR_INVALID_DEVICE_ID);
      }
    }
    calls.fetch_add(1);
  });
  // An instance handle that no device has: each call rediscovers the devices.
  race.run(1, [&] {
    qvdevCardSN_t sn{};
    sn.version = 6;
    race.check(qvdevGetCardSN(&sn, 0x300) == QVDEV_ERROR_INVALID_DEVICE_ID);
  });
  race.run(1, [&] { race.check(holdsItsOwnValues(kOtherDevice)); });
  EXPECT_TRUE(race.join());
  EXPECT_GT(calls.load(), 0u);
}

}  // namespace
}  // namespace field_values_test
