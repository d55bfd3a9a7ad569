// The lookup by position refreshes the device map while other threads query the
// device's instances: no reader sees a freed object, and every answer is one that a
// map before or after the refresh gives.
#include <gtest/gtest.h>

#include "dispatch_fixture.h"
#include "qvdev.h"
#include "racing_threads.h"

namespace partition_test {
using namespace test_support;
namespace {

class InstanceLookupRace : public LibraryTest {};

TEST_F(InstanceLookupRace, InstanceQueriesSurviveRepeatedLookupsByPosition) {
  cards.add(qvsim::Card::type(26).with_instances(2));
  start();
  RacingThreads race(250);
  race.run(3, [&](int t) {
    const int instance = t % 2 == 0 ? 0x100 : 0x200;
    qvdevPCIeInfo_t pcie{};
    pcie.version = 6;
    race.check(qvdevGetPCIeInfo(&pcie, instance) == QVDEV_SUCCESS && pcie.pciBus == 1);
    int id = 0;
    race.check(qvdevGetPxuInstanceId(&id, instance) == QVDEV_SUCCESS && id == instance >> 8);
    int handle = -1;
    const int found = qvdevGetPxuInstanceById(&handle, 2, 0);
    race.check(found == QVDEV_SUCCESS && handle == 0x200);
  });
  race.run(1, [&] {
    int handle = -1;
    race.check(qvdevGetPxuInstanceByIndex(&handle, 1, 0) == QVDEV_SUCCESS && handle == 0x200);
    race.check(qvdevGetPxuInstanceByIndex(&handle, 2, 0) == QVDEV_ERROR_NOT_FOUND);
  });
  EXPECT_TRUE(race.join());
}

}  // namespace
}  // namespace partition_test
