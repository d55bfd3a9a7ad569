// Starting and stopping the library: the reference count, the two nodes, discovery
// and the messaging library's reference.
#include <fcntl.h>

#include <cstdlib>

#include "common/discovery.h"
#include "common/last_error.h"
#include "common/qvmon.h"
#include "common/state.h"
#include "common/trace.h"
#include "common/transport.h"
#include "ipcm/ipcm_api/ipcm.h"
#include "qvdev.h"
#include "qvdev/events.h"
#include "qvdev/fork.h"
#include "qvdevTopology/topology_tree.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

bool isOpen(const std::atomic<int> &fd) { return fd.load() >= 0; }

// Both node descriptors go; readers still in flight keep theirs until they return.
void closeNodes() {
  retireDescriptor(g_qvmon_fd);
  retireDescriptor(g_ctl_fd);
}

// What the last release frees whatever became of its requests.
void freeLibraryState() {
  if (g_topology_built == 1) {
    g_topology_built = 0;
    releaseTopologyTree();
  }
  closeNodes();
  publishCardMap(nullptr);
}

// Tells the driver that the edge devices of the map are no longer in use; -1 when a
// request fails.
int releaseEdgeDevices() {
  ReadSection section;
  DeviceMap *map = currentCardMap();
  return map == nullptr ? 0 : setEdgeInUse(*map, 0);
}

// The first start, under g_init_mutex: nodes, registration, discovery.
int startLibrary() {
  qvdevSpxuEnableMaybeSleep();
  g_qvmon_fd.store(os_open("/dev/qvmon_dev", O_WRONLY, 0, 0));
  g_ctl_fd.store(os_open("/dev/quorvalen_ctl", O_WRONLY, 0, 0));
  if (!isOpen(g_qvmon_fd) && !isOpen(g_ctl_fd)) return QVDEV_ERROR_NO_DRIVER;
  if (isOpen(g_qvmon_fd)) {
    if (int result = qvmon_dev_cmd(5, "register device", nullptr); result != 0) {
      closeNodes();
      return result;
    }
  }
  g_init_flag.store(1);
  if (int result = discoverCardMap(); result != 0) {
    g_init_flag.store(0);
    publishCardMap(nullptr);
    closeNodes();
    return result;
  }
  ipcm::ipcm_lib_init();
  return 0;
}

// A failed edge request at the last release: 7, and not stored.
constexpr int kEdgeReleaseFailed = -1;

// The last release, under g_init_mutex. Whatever fails, nothing is left behind but
// the messaging endpoints still open, whose handles end before `left`: the caller
// destroys them once it has let go of the lock.
int stopLibrary(ipcm::IpcmHandle *left) {
  *left = ipcm::ipcm_lib_drop_user();
  if (isOpen(g_qvmon_fd)) {
    if (int result = qvmon_dev_cmd(5, "release device", nullptr); result != 0) {
      freeLibraryState();
      return result;
    }
  }
  const int edge_result = releaseEdgeDevices();
  freeLibraryState();
  return edge_result == -1 ? kEdgeReleaseFailed : 0;
}

}  // namespace
}  // namespace qvdev

using namespace qvdev;

extern "C" {

void qvdevSpxuEnableMaybeSleep(void) {
  const char *enable = std::getenv("QUORVALEN_SPLIT_ENABLE");
  if (enable == nullptr || std::strtol(enable, nullptr, 10) != 1) return;
  int fd = os_open("/dev/quorvalen-split", O_RDONLY, 0, 0);
  if (fd < 0) {
    QVLOG(10, "qvdevSpxuEnableMaybeSleep") << "unable to open /dev/quorvalen-split";
    return;
  }
  unsigned char answer[4] = {};
  ssize_t got = os_read(fd, answer, sizeof(answer));
  if (got >= 1 && answer[0] == 1) {
    QVLOG(10, "qvdevSpxuEnableMaybeSleep") << "enable spxu success";
  } else {
    QVLOG(10, "qvdevSpxuEnableMaybeSleep") << "enable spxu failure";
  }
  os_close(fd);
}

int qvdevInit(int reserved) {
  const StartedTrace trace = traceStart("qvdevInit", "init", StartShape::None, {}, StartExtra{":reserved=", reserved});
  registerForkHandlers();
  int result = 0;
  bool first = false;
  {
    InitLock lock;
    if (g_init_flag.load() != 0) {
      g_init_flag.fetch_add(1);
    } else {
      first = true;
      result = startLibrary();
    }
  }
  if (result != 0) {
    storeLastError(result);
    return result;
  }
  if (first) {
    trace.end();
  } else {
    QVLOG(10, "qvdevInit") << "qvdev init, init flag = " << g_init_flag.load();
  }
  return 0;
}

int qvdevRelease(void) {
  const StartedTrace trace = traceStart("qvdevRelease", "release");
  int result = 0;
  bool last = false;
  ipcm::IpcmHandle left = 0;
  {
    InitLock lock;
    if (g_init_flag.load() != 0 && g_init_flag.fetch_sub(1) == 1) {
      last = true;
      result = stopLibrary(&left);
    }
  }
  if (last) {
    // Waiters blocked on event handles return 4, as a wait started now would; first,
    // as one of them may be a callback on a receive thread that is joined below.
    wakeEventWaiters();
    // The receive threads of the endpoints are joined without the lock: a callback on
    // one of them may be waiting for it, in card_init, a start, a release or a
    // rediscovery.
    ipcm::ipcm_destroy_left_endpoints(left);
  }
  if (result == kEdgeReleaseFailed) return QVDEV_ERROR_UNKNOWN;  // not stored
  if (result != 0) {
    storeLastError(result);
    return result;
  }
  if (last) {
    trace.end();
  } else {
    QVLOG(10, "qvdevRelease") << "qvdev release, init flag = " << g_init_flag.load();
  }
  return 0;
}

}  // extern "C"
