// The library test fixture.
#include "dispatch_fixture.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "common/last_error.h"
#include "common/state.h"
#include "t20_interface/card_fixed_info.h"
#include "qvdev.h"

namespace dispatch_test {

void LibraryTest::start() {
  const int fd = ::open(qvsim::kControlNode, O_WRONLY);
  ASSERT_GE(fd, 0) << "control node of the simulated host";
  qvdev::g_ctl_fd.store(fd);
  pthread_mutex_lock(&qvdev::g_init_mutex);
  const int result = card_init();
  qvdev::g_init_flag = 1;
  pthread_mutex_unlock(&qvdev::g_init_mutex);
  started_ = true;
  ASSERT_EQ(result, 0) << "discovery of the simulated cards";
}

void LibraryTest::stop() {
  if (!started_) return;
  started_ = false;
  pthread_mutex_lock(&qvdev::g_init_mutex);
  qvdev::g_init_flag = 0;
  qvdev::publishCardMap(nullptr);
  qvdev::g_user_card_count = 0;
  qvdev::retireDescriptor(qvdev::g_ctl_fd);
  pthread_mutex_unlock(&qvdev::g_init_mutex);
  qvdev::reclaimRetired();
}

void LibraryTest::TearDown() { stop(); }

uint32_t LibraryTest::lastError() { return *qvdev::lastErrorCell(); }

void LibraryTest::plantLastError(uint32_t code) { qvdev::storeLastError(static_cast<int>(code)); }

size_t LibraryTest::discoveries() const { return host.log_count(qvsim::kGetDriverInfo); }

std::vector<qvsim::LogEntry> LibraryTest::sent(uint32_t number) const {
  std::vector<qvsim::LogEntry> matching;
  for (const qvsim::LogEntry &entry : host.log()) {
    if (entry.number == number) matching.push_back(entry);
  }
  return matching;
}

}  // namespace dispatch_test
