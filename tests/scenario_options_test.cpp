// The launcher's choice of demo host, as tests/scenario.cmake runs this program:
// run-with-sim.sh --cards 2 --unhealthy 1 --link-down-after 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "qvdev.h"
#include "support/await.h"
#include "versioned_record.h"

namespace {

using test_records::versioned;

// Checks through the qvdev library that a two-card demo host shows the faults it was started with.
// Each test runs in its own init and release of the library, and reads card 0 and card 1 through
// fresh records. A fault that is a stopped counter is proved by two readings with a sleep between
// them.
class DemoScenario : public testing::Test {
 protected:
  // A failed init is fatal here, so the test body is skipped, though TearDown still runs.
  void SetUp() override { ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS); }
  void TearDown() override { EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS); }
};

TEST_F(DemoScenario, TwoCardsTheSecondFailingItsHealthCheck) {
  qvdevDeviceCount_t count = versioned<qvdevDeviceCount_t>();
  ASSERT_EQ(qvdevGetDeviceCount(&count), QVDEV_SUCCESS);
  EXPECT_EQ(count.deviceCount, 2u);

  qvdevCardHealthState_t healthy = versioned<qvdevCardHealthState_t>();
  qvdevCardHealthState_t failing = versioned<qvdevCardHealthState_t>();
  ASSERT_EQ(qvdevGetCardHealthState(&healthy, 0), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevGetCardHealthState(&failing, 1), QVDEV_SUCCESS);
  EXPECT_EQ(healthy.healthCode, 0u);
  EXPECT_EQ(healthy.cardState, 0u);
  // Any nonzero code or state will do: the test fixes that the card is unhealthy, not the reason.
  EXPECT_NE(failing.healthCode, 0u);
  EXPECT_NE(failing.cardState, 0u);

  qvdevCardHeartbeatCount_t before = versioned<qvdevCardHeartbeatCount_t>();
  ASSERT_EQ(qvdevGetCardHeartbeatCount(&before, 1), QVDEV_SUCCESS);
  // A counter that advances at least once a second must move within 1.1 s, so equal readings mean
  // it stands still.
  usleep(1'100'000);
  qvdevCardHeartbeatCount_t after = versioned<qvdevCardHeartbeatCount_t>();
  ASSERT_EQ(qvdevGetCardHeartbeatCount(&after, 1), QVDEV_SUCCESS);
  EXPECT_EQ(after.heartbeatCount, before.heartbeatCount) << "its heartbeat has stopped";
  qvdevXidErrorV2_t xid = versioned<qvdevXidErrorV2_t>();
  ASSERT_EQ(qvdevGetXidErrorV2(&xid, 1), QVDEV_SUCCESS);
  EXPECT_GT(xid.xidCounter[QVDEV_XID_HEARTBEAT_ERROR], 0u);
}

// Port 0 of the PXU-B30 and of the PXU-D30 are the two ends of one link, which goes
// down one second after the start, on both ends, and stops counting.
TEST_F(DemoScenario, ALinkGoesDownOnBothEnds) {
  // A failed query counts as not down, so an error keeps the wait going and can't pass for a lost
  // link.
  const auto down = [](int dev) {
    qvdevPXULinkStatus_t status = versioned<qvdevPXULinkStatus_t>();
    return qvdevGetPXULinkStatus(&status, dev, 0) == QVDEV_SUCCESS && status.state != QVDEV_PXULINK_STATE_ENABLED;
  };
  // Both ends must be down in the same poll before the counters are read, or the first reading
  // could still grow.
  EXPECT_TRUE(test_support::awaitUntil([&] { return down(0) && down(1); })) << "the link never went down";
  for (int dev : {0, 1}) {
    SCOPED_TRACE(dev);
    qvdevPXULinkStatus_t status = versioned<qvdevPXULinkStatus_t>();
    ASSERT_EQ(qvdevGetPXULinkStatus(&status, dev, 0), QVDEV_SUCCESS);
    EXPECT_NE(status.state, QVDEV_PXULINK_STATE_ENABLED);
    qvdevPXULinkRemoteInfo_t remote = versioned<qvdevPXULinkRemoteInfo_t>();
    // With the link down there is no remote end to report, while status and counters still answer.
    EXPECT_EQ(qvdevGetPXULinkRemoteInfo(&remote, dev, 0), QVDEV_ERROR_NOT_SUPPORTED);
    qvdevPXULinkCounter_t first = versioned<qvdevPXULinkCounter_t>();
    ASSERT_EQ(qvdevGetPXULinkCounter(&first, dev, 0), QVDEV_SUCCESS);
    usleep(300'000);
    qvdevPXULinkCounter_t second = versioned<qvdevPXULinkCounter_t>();
    ASSERT_EQ(qvdevGetPXULinkCounter(&second, dev, 0), QVDEV_SUCCESS);
    EXPECT_EQ(second.cntr_rd_byte, first.cntr_rd_byte);
    // The other links stay up.
    ASSERT_EQ(qvdevGetPXULinkStatus(&status, dev, 1), QVDEV_SUCCESS);
    EXPECT_EQ(status.state, QVDEV_PXULINK_STATE_ENABLED);
  }
}

}  // namespace
