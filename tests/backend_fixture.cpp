// The backend test fixture.
#include "backend_fixture.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "common/state.h"

namespace backend_test {

// A failed open ends SetUp at the assertion, before the store, so g_ctl_fd takes no negative
// descriptor from here.
void BackendTest::SetUp() {
  const int fd = ::open(qvsim::kControlNode, O_WRONLY);
  ASSERT_GE(fd, 0) << "control node of the simulated host";
  qvdev::g_ctl_fd.store(fd);
}

void BackendTest::TearDown() {
  // The map goes before the descriptor, so no published object outlives the open control node.
  unpublish();
  const int fd = qvdev::g_ctl_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

std::unique_ptr<qvdev::T20CardInfo> BackendTest::build(int true_id) { return qvdev::T20CardInfo::create(true_id); }

void BackendTest::publish(const std::vector<std::pair<int, int>> &entries) {
  auto map = std::make_unique<qvdev::DeviceMap>();
  for (const auto &[handle, true_id] : entries) {
    std::unique_ptr<qvdev::T20CardInfo> backend = build(true_id);
    // The assertion returns from publish at once, before the new map is handed over, so a failed
    // build leaves the earlier map in place.
    ASSERT_NE(backend, nullptr) << "true_id " << true_id;
    (*map)[handle] = std::move(backend);
  }
  pthread_mutex_lock(&qvdev::g_init_mutex);
  qvdev::publishCardMap(std::move(map));
  pthread_mutex_unlock(&qvdev::g_init_mutex);
}

void BackendTest::unpublish() {
  pthread_mutex_lock(&qvdev::g_init_mutex);
  qvdev::publishCardMap(nullptr);
  pthread_mutex_unlock(&qvdev::g_init_mutex);
  // Reclaiming follows the unlock, once the null map has replaced the published one.
  qvdev::reclaimRetired();
}

std::vector<qvsim::LogEntry> BackendTest::sent(uint32_t number) const { return host.log_of(number); }

}  // namespace backend_test
