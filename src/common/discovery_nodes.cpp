// What discovery asks of a node itself: its file type and the PCI address it
// reports, and the driver's card count on the control node.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "common/ctl_wire.h"
#include "common/discovery.h"
#include "common/discovery_internal.h"
#include "common/trace.h"

namespace qvdev {

// Nothing is cached between calls here: the file type and the PCI address are asked of the path
// each time, while the card count goes through the shared g_ctl_fd, which must be open beforehand.
// The file-type check answers true for a node to reject, so a failed stat counts the same as a
// wrong type. The address query shows failure only by zeroed outputs.
bool checkDeviceFileType(const std::string &path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return true;
  return checkDeviceFileType(path, info);
}

bool checkDeviceFileType(const std::string &path, const struct stat &info) {
  const char *kind = nullptr;
  switch (info.st_mode & S_IFMT) {
    case S_IFIFO: kind = "FIFO"; break;
    case S_IFCHR: kind = "character device"; break;
    case S_IFDIR: kind = "directory"; break;
    case S_IFBLK: kind = "block device"; break;
    case S_IFREG: kind = "regular file"; break;
    case S_IFSOCK: kind = "socket"; break;
    default: break;
  }
  if (kind != nullptr) {
    QVLOG(10, "checkDeviceFileType") << path << " is a " << kind;
  } else {
    QVLOG(10, "checkDeviceFileType") << path << "'s type is unknown";
  }
  return !S_ISCHR(info.st_mode);
}

int getNodeBdf(const std::string &path, int &bus, int &device, int &function) {
  // Cleared first because a failed open or request still returns 0, leaving the caller with 0:0.0.
  bus = device = function = 0;
  const int fd = os_open(path.c_str(), O_RDONLY, 0, 0);
  if (fd < 0) return 0;
  NodePciReply reply{};
  NodePciRequest request;
  request.reply = reinterpret_cast<uintptr_t>(&reply);
  if (os_ioctl(fd, QUOR_GET_NODE_PCI_INFO, &request) != -1) {
    bus = static_cast<int>(reply.bus);
    // devfn keeps the function in its low three bits and the device above them: 0x1A gives device
    // 3, function 2.
    device = static_cast<int>(reply.devfn >> 3 & 0x1F);
    function = static_cast<int>(reply.devfn & 0x7);
  }
  os_close(fd);
  return 0;
}

int queryNodeBdf(const std::string &path, int &bus, int &device, int &function) {
  return getNodeBdf(path, bus, device, function);
}

int queryCardCount(uint16_t version, void *record) {
  // The version must occupy the record's first two bytes before the request is sent.
  std::memcpy(record, &version, sizeof(version));
  if (g_ctl_fd < 0) return QVDEV_ERROR_UNKNOWN;
  if (os_ioctl(g_ctl_fd, QUOR_GET_CARD_COUNT, record) == -1) return QVDEV_ERROR_UNKNOWN;
  return QVDEV_SUCCESS;
}

}  // namespace qvdev
