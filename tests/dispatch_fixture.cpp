// The library test fixture.
#include "dispatch_fixture.h"

#include "qvdev.h"

namespace dispatch_test {

void LibraryTest::start() {
  host.monitor();
  // A failed ASSERT leaves start() here, so started_ stays false and TearDown() does not release a
  // library that never came up.
  ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS) << "start on the simulated cards";
  started_ = true;
}

void LibraryTest::stop() {
  if (!started_) return;
  // Cleared before the release, so TearDown() does nothing after a test that has called stop()
  // itself.
  started_ = false;
  EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS);
}

void LibraryTest::TearDown() { stop(); }

size_t LibraryTest::discoveries() const { return host.log_count(qvsim::kGetDriverInfo); }

std::vector<qvsim::LogEntry> LibraryTest::sent(uint32_t number) const { return host.log_of(number); }

}  // namespace dispatch_test
