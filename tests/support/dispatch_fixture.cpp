// The library test fixture.
#include "dispatch_fixture.h"

#include "qvdev.h"

namespace test_support {

// Runs the library on a simulated host for one test and checks the requests that its driver log
// holds. start() initialises the library and stop() releases it; TearDown() calls stop(), so a
// test that ends early still releases. started_ ties them together: a release is tried only after
// an init that succeeded.
void LibraryTest::start() {
  host.monitor();
  ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS) << "start on the simulated cards";
  started_ = true;
}

void LibraryTest::stop() {
  if (!started_) return;
  // Cleared before the release, so the stop() in TearDown() does nothing after an explicit one,
  // even when that release failed.
  started_ = false;
  EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS);
}

void LibraryTest::TearDown() { stop(); }

size_t LibraryTest::discoveries() const { return host.log_count(qvsim::kGetDriverInfo); }

std::vector<qvsim::LogEntry> LibraryTest::sent(uint32_t number) const { return host.log_of(number); }

testing::AssertionResult featureCheckThen(const std::vector<qvsim::LogEntry> &log, uint32_t number, uint16_t version,
                                          uint16_t handle) {
  // The size is tested first because the lines below index entries 0 and 1.
  if (log.size() != 2) return testing::AssertionFailure() << log.size() << " requests, not 2";
  if (log[0].number != qvsim::kGetSupportTable) return testing::AssertionFailure() << "no feature check first";
  if (log[1].number != number) return testing::AssertionFailure() << "another request after the feature check";
  for (const qvsim::LogEntry &entry : log) {
    if (entry.version != version) return testing::AssertionFailure() << "a request in version " << entry.version;
  }
  if (log[1].offered != qvsim::request_size(number)) {
    return testing::AssertionFailure() << "the request offers " << log[1].offered << " bytes";
  }
  if (log[1].handle != handle) return testing::AssertionFailure() << "the request names handle " << log[1].handle;
  return testing::AssertionSuccess();
}

}  // namespace test_support
