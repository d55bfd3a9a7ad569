// The discovery fixture: opens the control node as the lifecycle does and reads
// back the published device map.
#include "discovery_fixture.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cctype>

#include "common/discovery.h"
#include "common/state.h"
#include "qvdev.h"
#include "t20_interface/card_fixed_info.h"

namespace discovery_test {

// Letters and digits are kept, and any other character is dropped and makes the next kept one
// upper case, so "it's 2 up" gives "ItS2Up". Texts that differ only in punctuation or spacing can
// give the same name.
std::string caseName(const char *text) {
  std::string name;
  bool upper = true;
  for (const char *at = text; *at != '\0'; ++at) {
    // The cctype calls are undefined for a negative char, hence the unsigned value.
    const auto c = static_cast<unsigned char>(*at);
    if (std::isalnum(c) == 0) {
      upper = true;
      continue;
    }
    name += static_cast<char>(upper ? std::toupper(c) : c);
    upper = false;
  }
  return name;
}

// These globals outlive a test, so each test starts from closed descriptors and a zero count.
void DiscoveryTest::SetUp() {
  qvdev::g_ctl_fd = -1;
  qvdev::g_qvmon_fd = -1;
  qvdev::g_user_card_count = 0;
}

void DiscoveryTest::TearDown() { releaseMap(); }

// The map and the count are cleared under one hold of the mutex; reclaiming waits until it is
// released.
void DiscoveryTest::releaseMap() {
  pthread_mutex_lock(&qvdev::g_init_mutex);
  qvdev::publishCardMap(nullptr);
  qvdev::g_user_card_count = 0;
  pthread_mutex_unlock(&qvdev::g_init_mutex);
  qvdev::reclaimRetired();
}

// A failed open is reported without stopping: discovery then runs with descriptor -1.
int DiscoveryTest::discover() {
  const int fd = ::open(qvsim::kControlNode, O_WRONLY);
  EXPECT_GE(fd, 0) << "the control node does not open";
  pthread_mutex_lock(&qvdev::g_init_mutex);
  qvdev::g_ctl_fd = fd;
  const int result = qvdev::discoverCardMap();
  // Reset before the unlock and the close, so no later holder of the mutex finds a closed
  // descriptor here.
  qvdev::g_ctl_fd = -1;
  pthread_mutex_unlock(&qvdev::g_init_mutex);
  if (fd >= 0) ::close(fd);
  return result;
}

int DiscoveryTest::discoverWithoutControlNode() {
  pthread_mutex_lock(&qvdev::g_init_mutex);
  qvdev::g_ctl_fd = -1;
  const int result = qvdev::discoverCardMap();
  pthread_mutex_unlock(&qvdev::g_init_mutex);
  return result;
}

std::vector<MapEntry> DiscoveryTest::published() const {
  std::vector<MapEntry> entries;
  // Entered before the map pointer is read and held until the return, while the entries copy what
  // they need, paths included.
  qvdev::ReadSection section;
  const qvdev::DeviceMap *map = qvdev::currentCardMap();
  if (map == nullptr) return entries;
  for (const auto &[key, object] : *map) entries.push_back({key, object->true_id, object->node_path});
  return entries;
}

int DiscoveryTest::userCardCount() const { return qvdev::g_user_card_count; }

size_t DiscoveryTest::sent(uint32_t number) const {
  size_t count = 0;
  // Each match adds 1, over the host's whole log, so one discovery's share is a difference of two
  // counts.
  for (const qvsim::LogEntry &entry : host.log()) count += entry.node == qvsim::kControlNode && entry.number == number;
  return count;
}

size_t DiscoveryTest::sent(uint32_t number, uint16_t handle) const {
  size_t count = 0;
  for (const qvsim::LogEntry &entry : host.log()) {
    count += entry.node == qvsim::kControlNode && entry.number == number && entry.handle == handle;
  }
  return count;
}

void DiscoveryTest::failDriverInfo() {
  host.fault(qvsim::kControlNode, qvsim::kGetDriverInfo, qvsim::Fault::error(EIO).always());
}

}  // namespace discovery_test
