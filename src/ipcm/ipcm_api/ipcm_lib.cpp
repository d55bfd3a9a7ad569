// The messaging library's user count and endpoint list, the creation of endpoints on
// a card's rpmsg control node with their fall-backs, their destruction, and the
// diagnostics printer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "ipcm/ipcm_api/ipcm.h"

namespace ipcm {
namespace {

// Request numbers of the rpmsg driver (type 0xB5).
constexpr std::uint32_t rpmsgRequest(std::uint32_t dir, std::uint32_t size, std::uint8_t nr) {
  return dir << 30 | size << 16 | 0xB5u << 8 | nr;
}
constexpr std::uint32_t kWrite = 1, kRead = 2, kBoth = 3;
constexpr std::uint32_t QV_RPMSG_CREATE_EPT_FD_ADDR_IOCTL = rpmsgRequest(kBoth, 48, 1);
constexpr std::uint32_t QV_RPMSG_CREATE_EPT_FD_IOCTL = rpmsgRequest(kBoth, 44, 1);
constexpr std::uint32_t QV_RPMSG_CREATE_EPT_EXT_IOCTL = rpmsgRequest(kWrite, 56, 1);
constexpr std::uint32_t RPMSG_CREATE_EPT_IOCTL = rpmsgRequest(kWrite, 40, 1);
constexpr std::uint32_t RPMSG_DESTROY_EPT_IOCTL = rpmsgRequest(0, 0, 2);
constexpr std::uint32_t QV_RPMSG_GET_NAME_IOCTL = rpmsgRequest(kRead, 32, 5);
static_assert(QV_RPMSG_CREATE_EPT_FD_ADDR_IOCTL == 0xC030B501 && QV_RPMSG_CREATE_EPT_FD_IOCTL == 0xC02CB501);
static_assert(QV_RPMSG_CREATE_EPT_EXT_IOCTL == 0x4038B501 && RPMSG_CREATE_EPT_IOCTL == 0x4028B501);
static_assert(RPMSG_DESTROY_EPT_IOCTL == 0xB502 && QV_RPMSG_GET_NAME_IOCTL == 0x8020B505);

// The creation requests: name[32], u32 src, u32 dst, then what each hands back.
constexpr std::size_t kEptName = 0, kEptSrc = 32, kEptDst = 36, kEptFd = 40, kEptLocal = 44;
struct CreateRequest {
  std::uint32_t number;
  std::size_t size;
  bool gives_fd;
  bool gives_local;
};
constexpr CreateRequest kCreateFdAddr{QV_RPMSG_CREATE_EPT_FD_ADDR_IOCTL, 48, true, true};
constexpr CreateRequest kCreateFd{QV_RPMSG_CREATE_EPT_FD_IOCTL, 44, true, false};
constexpr CreateRequest kCreateExt{QV_RPMSG_CREATE_EPT_EXT_IOCTL, 56, false, false};
constexpr CreateRequest kCreateLinux{RPMSG_CREATE_EPT_IOCTL, 40, false, false};

constexpr const char *kClassDir = "/sys/class/qv_rpmsg";
constexpr const char *kNodeDir = "/dev/quorvalen";
constexpr int kNodeOpenTries = 100;
constexpr useconds_t kNodeRetrySleepUs = 200000;
// An attribute read gets room for a 32-byte name and its newline, so that a name
// filling the field is read whole and compared, never cut into a shorter match.
constexpr std::size_t kNameAttrSize = 64;

pthread_mutex_t ipcm_lib_mutex = PTHREAD_MUTEX_INITIALIZER;
int ipcm_lib_refcount = 0;

// The endpoint list in creation order (handles only grow). Changed with both
// ipcm_lib_mutex and list_mutex held; lookups by senders take only list_mutex, since
// a creation may hold ipcm_lib_mutex through seconds of retries.
std::mutex &list_mutex() {
  static auto *m = new std::mutex;
  return *m;
}
std::map<IpcmHandle, EndpointRef> &ipcm_endpoint_list() {
  static auto *list = new std::map<IpcmHandle, EndpointRef>;
  return *list;
}
std::atomic<IpcmHandle> next_handle{1};

// With ipcm_lib_mutex held.
EndpointRef listed(IpcmHandle handle) {
  std::lock_guard lock(list_mutex());
  auto found = ipcm_endpoint_list().find(handle);
  return found == ipcm_endpoint_list().end() ? nullptr : found->second;
}

bool indexTaken(std::uint32_t index) {
  std::lock_guard lock(list_mutex());
  for (const auto &[handle, endpoint] : ipcm_endpoint_list())
    if (endpoint->has_rpmsg_idx && endpoint->rpmsg_idx == index) return true;
  return false;
}

bool exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// "rpmsg" followed by digits only.
bool parseIndex(const char *entry, std::uint32_t *index) {
  if (std::strncmp(entry, "rpmsg", 5) != 0) return false;
  const char *digits = entry + 5;
  if (*digits < '0' || *digits > '9') return false;
  char *end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(digits, &end, 10);
  if (errno != 0 || *end != '\0' || value > UINT32_MAX) return false;
  *index = static_cast<std::uint32_t>(value);
  return true;
}

bool isDirectory(const char *dir, const struct dirent *entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  char path[PATH_MAX];
  int n = std::snprintf(path, sizeof path, "%s/%s", dir, entry->d_name);
  struct stat st;
  return n > 0 && static_cast<std::size_t>(n) < sizeof path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Sends one creation request; 0 with what it handed back, or the request's result.
int sendCreate(int ctrl, const CreateRequest &request, const char *name, std::uint32_t src, std::uint32_t dst,
               UniqueFd *fd, long long *local) {
  std::uint8_t record[56] = {};
  std::memcpy(record + kEptName, name, std::strlen(name) + 1);
  msg_put<std::uint32_t>(record, kEptSrc, src);
  msg_put<std::uint32_t>(record, kEptDst, dst);
  if (request.gives_fd) msg_put<std::int32_t>(record, kEptFd, -1);
  if (request.gives_local) msg_put<std::uint32_t>(record, kEptLocal, RPMSG_ADDR_ANY);
  int result = ioctl(ctrl, request.number, record);
  if (result < 0) return result;
  if (request.gives_fd) {
    int handed = msg_get<std::int32_t>(record, kEptFd);
    if (handed >= 0) fd->reset(handed);
  }
  if (request.gives_local) {
    std::uint32_t address = msg_get<std::uint32_t>(record, kEptLocal);
    if (address != RPMSG_ADDR_ANY) *local = address;
  }
  return 0;
}

int _rpmsg_char_create_eptdev(std::uint32_t ipcm_id, const char *name, std::uint32_t addr, bool port, UniqueFd *fd,
                              long long *local) {
  UniqueFd ctrl(ipcm_open_ctrl(ipcm_id));
  if (ctrl.get() < 0) {
    int saved = errno;
    ipcm_log("%s: could not open ipcm id %d: %s\n", "_rpmsg_char_create_eptdev", static_cast<int>(ipcm_id),
             std::strerror(saved));
    return -1;
  }
  const std::uint32_t src = port ? addr : RPMSG_ADDR_ANY;
  const std::uint32_t dst = port ? RPMSG_ADDR_ANY : addr;
  if (sendCreate(ctrl.get(), kCreateFdAddr, name, src, dst, fd, local) == 0) return 0;
  if (sendCreate(ctrl.get(), kCreateFd, name, src, dst, fd, local) == 0) return 0;
  const CreateRequest &plain = exists(kNodeDir) ? kCreateExt : kCreateLinux;
  int result = sendCreate(ctrl.get(), plain, name, src, dst, fd, local);
  if (result < 0) ipcm_log("%s: ctrl_fd ioctl: %s\n", "_rpmsg_char_create_eptdev", std::strerror(errno));
  return result;
}

// Finds the endpoint device of this name that no listed endpoint holds yet.
int _rpmsg_char_get_rpmsg_id(IpcmEndpoint &endpoint, const char *name) {
  char device[IPCM_NAME_SIZE] = {};
  {
    UniqueFd ctrl(ipcm_open_ctrl(endpoint.ipcm_id));
    if (ctrl.get() < 0) {
      ipcm_log("%s: could not open id %d: %s\n", "_rpmsg_char_get_rpmsg_id", static_cast<int>(endpoint.ipcm_id),
               std::strerror(errno));
      return -1;
    }
    if (ioctl(ctrl.get(), QV_RPMSG_GET_NAME_IOCTL, device) < 0) {
      int saved = errno;
      ipcm_log("%s: ctrl_fd ioctl: %s\n", "_rpmsg_char_get_rpmsg_id", std::strerror(saved));
      return -saved;
    }
  }
  device[sizeof device - 1] = '\0';
  std::unique_ptr<char, decltype(&std::free)> dir(ipcm_class_realpath(kClassDir, device), &std::free);
  if (!dir) return -2;
  DIR *listing = opendir(dir.get());
  if (listing == nullptr) return -errno;
  int result = -1;
  while (struct dirent *entry = readdir(listing)) {
    std::uint32_t index;
    if (!parseIndex(entry->d_name, &index) || !isDirectory(dir.get(), entry)) continue;
    char path[PATH_MAX];
    int n = std::snprintf(path, sizeof path, "%s/%s/name", dir.get(), entry->d_name);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) continue;
    char attr[kNameAttrSize];
    if (ipcm_read_attr(path, attr, sizeof attr) < 0) continue;
    if (std::strcmp(attr, name) != 0 || indexTaken(index)) continue;
    endpoint.rpmsg_idx = index;
    endpoint.has_rpmsg_idx = true;
    result = 0;
    break;
  }
  closedir(listing);
  return result;
}

long long _rpmsg_char_get_local_endpt(std::uint32_t index) {
  char entry[32];
  std::snprintf(entry, sizeof entry, "rpmsg%u", index);
  std::unique_ptr<char, decltype(&std::free)> dir(ipcm_class_realpath(kClassDir, entry), &std::free);
  if (!dir) {
    ipcm_log("%s: rpmsg%u realpath failed\n", "_rpmsg_char_get_local_endpt", index);
    return -2;
  }
  char path[PATH_MAX];
  int n = std::snprintf(path, sizeof path, "%s/src", dir.get());
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return -2;
  return ipcm_read_attr_number(path);
}

int _rpmsg_char_destroy_eptdev(int fd) {
  int result = ioctl(fd, RPMSG_DESTROY_EPT_IOCTL, nullptr);
  if (result != 0) ipcm_log("%s: could not destroy endpt %d\n", "_rpmsg_char_destroy_eptdev", fd);
  return result;
}

// Opens the endpoint device node of an index, in the two families the drivers use.
UniqueFd openEndpointNode(std::uint32_t index, int open_flags) {
  const int flags = O_RDWR | O_CLOEXEC | open_flags;
  char path[IPCM_NAME_SIZE];
  if (exists(kNodeDir)) {
    std::snprintf(path, sizeof path, "/dev/quorvalen/rpmsg%u", index);
    for (int attempt = 0; attempt < kNodeOpenTries; ++attempt) {
      UniqueFd fd(open(path, flags));
      if (fd.get() >= 0) return fd;
      if (errno == ENOENT) break;
      usleep(kNodeRetrySleepUs);
    }
    ipcm_log("failed to open eptdev %s, %s\n", path, std::strerror(errno));
  }
  std::snprintf(path, sizeof path, "/dev/rpmsg%u", index);
  for (int attempt = 0; attempt < kNodeOpenTries; ++attempt) {
    UniqueFd fd(open(path, flags));
    if (fd.get() >= 0) return fd;
    usleep(kNodeRetrySleepUs);
  }
  ipcm_log("failed to open eptdev %s, %s\n", path, std::strerror(errno));
  return UniqueFd();
}

// Steps of a creation after the refusals, with ipcm_lib_mutex held.
EndpointRef createLocked(std::uint32_t ipcm_id, std::uint32_t addr, const char *name, int open_flags, bool port) {
  EndpointRef endpoint(new (std::nothrow) IpcmEndpoint);
  if (!endpoint) {
    ipcm_log("%s: failed to allocate memory\n", "_rpmsg_char_endpt_alloc");
    return nullptr;
  }
  endpoint->ipcm_id = ipcm_id;
  UniqueFd fd;
  long long local = -1;
  if (_rpmsg_char_create_eptdev(ipcm_id, name, addr, port, &fd, &local) != 0) return nullptr;
  if (fd.get() < 0 || local < 0) {
    if (_rpmsg_char_get_rpmsg_id(*endpoint, name) != 0) return nullptr;
    if (fd.get() >= 0) {
      local = _rpmsg_char_get_local_endpt(endpoint->rpmsg_idx);
      if (local < 0) return nullptr;
    } else {
      fd = openEndpointNode(endpoint->rpmsg_idx, open_flags);
      if (fd.get() < 0) return nullptr;
      long long read_local = _rpmsg_char_get_local_endpt(endpoint->rpmsg_idx);
      if (read_local < 0) {
        _rpmsg_char_destroy_eptdev(fd.get());
        return nullptr;
      }
      if (local < 0) local = read_local;
    }
  }
  endpoint->fd = std::move(fd);
  endpoint->local_addr = static_cast<std::uint32_t>(local);
  endpoint->handle = next_handle.fetch_add(1);
  if (ipcm_start_rx_thread(*endpoint) != 0) {
    ipcm_log("%s failed with %d\n", "ipcm_create_endpoint", -11);
    _rpmsg_char_destroy_eptdev(endpoint->fd.get());
    return nullptr;
  }
  std::lock_guard lock(list_mutex());
  ipcm_endpoint_list().emplace(endpoint->handle, endpoint);
  return endpoint;
}

}  // namespace

void ipcm_log(const char *format, ...) {
  if (std::getenv("QVMON_IPCM_LOG") == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::putchar('\n');
}

int ipcm_lib_init() {
  pthread_mutex_lock(&ipcm_lib_mutex);
  // The first user does not empty the endpoint list. It starts empty, and what is
  // still listed here is alive: endpoints the last exit is still destroying in
  // another thread, or one that was closed from its own receive thread and refused.
  // Forgetting them would leave their receive threads running, unjoined, on records
  // nobody holds any more, and their endpoints open on the card.
  int result = ipcm_lib_refcount++ == 0 ? 0 : 1;
  pthread_mutex_unlock(&ipcm_lib_mutex);
  return result;
}

int ipcm_lib_users() {
  pthread_mutex_lock(&ipcm_lib_mutex);
  int users = ipcm_lib_refcount;
  pthread_mutex_unlock(&ipcm_lib_mutex);
  return users;
}

std::size_t ipcm_endpoint_count() {
  std::lock_guard lock(list_mutex());
  return ipcm_endpoint_list().size();
}

EndpointRef ipcm_lookup(IpcmHandle handle) {
  if (handle == 0) return nullptr;
  std::lock_guard lock(list_mutex());
  auto found = ipcm_endpoint_list().find(handle);
  return found == ipcm_endpoint_list().end() ? nullptr : found->second;
}

int ipcm_open_ctrl(std::uint32_t ipcm_id) {
  char path[IPCM_NAME_SIZE];
  std::snprintf(path, sizeof path, "/dev/quorvalen_ipcm%d", static_cast<int>(ipcm_id));
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    int saved = errno;
    ipcm_log("[%s] initial to open arm ipcm failed.", path);
    errno = saved;
  }
  return fd;
}

int ipcm_read_attr(const char *path, char *buf, std::size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  long n = read(fd, buf, size);
  close(fd);
  if (n <= 0 || static_cast<std::size_t>(n) >= size) return -5;
  buf[n - 1] = '\0';
  return static_cast<int>(n);
}

long long ipcm_read_attr_number(const char *path) {
  char buf[32];
  int n = ipcm_read_attr(path, buf, sizeof buf);
  if (n < 0) return n;
  char *end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(buf, &end, 0);
  if (end == buf || errno != 0 || value > UINT32_MAX) return -5;
  return static_cast<long long>(value);
}

char *ipcm_class_realpath(const char *class_dir, const char *entry) {
  char joined[512];
  int n = std::snprintf(joined, sizeof joined, "%s/%s", class_dir, entry);
  if (n < 0 || n > 255) return nullptr;
  char link[256];
  long length = readlink(joined, link, sizeof link);
  // A link text that fills the buffer may have been cut.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof link || n + length > 511) return nullptr;
  link[length] = '\0';
  char target[512];
  std::snprintf(target, sizeof target, "%s/%s", class_dir, link);
  return realpath(target, nullptr);
}

IpcmHandle ipcm_create_endpoint(std::uint32_t ipcm_id, std::uint32_t addr, const char *name, int open_flags,
                                bool port) {
  pthread_mutex_lock(&ipcm_lib_mutex);
  EndpointRef endpoint;
  if (ipcm_lib_refcount == 0) {
    ipcm_log("%s cannot be invoked without initialization\n", "ipcm_create_endpoint");
  } else if (addr == RPMSG_ADDR_ANY) {
    ipcm_log("%s: endpt_addr cannot be RPMSG_ADDR_ANY\n", "ipcm_create_endpoint");
  } else if (name == nullptr || strnlen(name, IPCM_NAME_SIZE) >= IPCM_NAME_SIZE) {
    ipcm_log("%s: invalid eptdev_name\n", "ipcm_create_endpoint");
  } else {
    endpoint = createLocked(ipcm_id, addr, name, open_flags, port);
  }
  pthread_mutex_unlock(&ipcm_lib_mutex);
  return endpoint ? endpoint->handle : 0;
}

int ipcm_destroy_endpoint(IpcmHandle handle) {
  if (handle == 0) return -22;
  pthread_mutex_lock(&ipcm_lib_mutex);
  EndpointRef endpoint = listed(handle);
  if (!endpoint || endpoint->destroying) {
    ipcm_log("%s: invalid handle passed in rcdev = %p\n", "ipcm_destroy_endpoint",
             reinterpret_cast<void *>(static_cast<std::uintptr_t>(handle)));
    pthread_mutex_unlock(&ipcm_lib_mutex);
    return -2;
  }
  if (ipcm_on_rx_thread(*endpoint)) {
    pthread_mutex_unlock(&ipcm_lib_mutex);
    ipcm_log("%s: ept[%d] cannot be destroyed from its own receive thread\n", "ipcm_destroy_endpoint",
             static_cast<int>(endpoint->local_addr));
    return -35;
  }
  // The thread may be inside a callback that calls into the library: it is joined
  // without the mutex, while the mark keeps other destroyers off this endpoint.
  endpoint->destroying = true;
  endpoint->closing = true;
  pthread_mutex_unlock(&ipcm_lib_mutex);
  ipcm_stop_rx_thread(*endpoint);
  pthread_mutex_lock(&ipcm_lib_mutex);
  int result = _rpmsg_char_destroy_eptdev(endpoint->fd.get());
  // A refused destroy ends the endpoint on the host all the same: nothing on the card
  // needs the host to keep its node open, and a listed record would hold its
  // descriptors until the process ends. They close with the record's last user.
  {
    std::lock_guard lock(list_mutex());
    ipcm_endpoint_list().erase(handle);
  }
  pthread_mutex_unlock(&ipcm_lib_mutex);
  return result;
}

IpcmHandle ipcm_lib_drop_user() {
  pthread_mutex_lock(&ipcm_lib_mutex);
  if (ipcm_lib_refcount == 0) {
    ipcm_log("%s: library not initialized previously\n", "ipcm_lib_exit");
    pthread_mutex_unlock(&ipcm_lib_mutex);
    return 0;
  }
  // A creation holds the mutex throughout: every endpoint made so far is listed, and
  // every later one gets this handle or a higher one.
  const IpcmHandle end = --ipcm_lib_refcount == 0 ? next_handle.load() : 0;
  pthread_mutex_unlock(&ipcm_lib_mutex);
  return end;
}

void ipcm_destroy_left_endpoints(IpcmHandle end) {
  const bool on_receive_thread = ipcm_on_any_rx_thread();
  // One endpoint at a time in handle order, each destruction taking the mutex itself;
  // an endpoint that stays listed (one destroyed from its own receive thread, one left
  // to its owner) is passed, so the walk ends.
  IpcmHandle passed = 0;
  bool logged = false;
  while (true) {
    EndpointRef next;
    {
      pthread_mutex_lock(&ipcm_lib_mutex);
      std::lock_guard lock(list_mutex());
      auto found = ipcm_endpoint_list().upper_bound(passed);
      if (found != ipcm_endpoint_list().end() && found->first < end) next = found->second;
      pthread_mutex_unlock(&ipcm_lib_mutex);
    }
    if (!next) break;
    if (!logged) ipcm_log("Application did not close some rpmsg_char devices\n");
    logged = true;
    passed = next->handle;
    if (on_receive_thread && !ipcm_on_rx_thread(*next)) {
      ipcm_wake_rx_thread(*next);
      continue;
    }
    int result = ipcm_destroy_endpoint(next->handle);
    if (result != 0)
      ipcm_log("ipcm_destroy_endpoint failed during cleanup, rcdev = %d, ret = %d\n",
               static_cast<int>(next->local_addr), result);
  }
}

int ipcm_lib_exit() {
  ipcm_destroy_left_endpoints(ipcm_lib_drop_user());
  return 0;
}

IpcmHandle ipcm_open_client_endpoint(std::uint32_t ipcm_id) {
  char name[IPCM_NAME_SIZE];
  std::snprintf(name, sizeof name, "ipcm-client-%d", static_cast<int>(getpid()));
  IpcmHandle handle = ipcm_create_endpoint(ipcm_id, IPCM_CLIENT_DST_ADDR, name, 0, false);
  if (handle == 0) std::perror("Can't create an endpoint device");
  return handle;
}

IpcmHandle ipcm_create_port(const char *name, std::uint32_t ipcm_id, std::uint32_t addr, bool port) {
  IpcmHandle handle = ipcm_create_endpoint(ipcm_id, addr, name, 0, port);
  if (handle == 0) std::perror("Can't create port");
  return handle;
}

int ipcm_destroy_port(IpcmHandle handle) {
  int result = ipcm_destroy_endpoint(handle);
  if (result < 0) std::perror("Can't delete the endpoint device\n");
  return result;
}

void ipcm_fork_lock() {
  pthread_mutex_lock(&ipcm_lib_mutex);
  list_mutex().lock();
  ipcm_rx_fork_lock();
}

void ipcm_fork_child() {
  // A destroy request from the child would end the parent's endpoint, and a join
  // would wait for a thread the child does not have: the child closes its copies of
  // the descriptors and keeps the records, whose mutexes a parent thread may hold.
  // A child of a process without endpoints allocates nothing here.
  static std::vector<EndpointRef> *orphans = nullptr;
  for (auto &[handle, endpoint] : ipcm_endpoint_list()) {
    endpoint->fd.reset();
    endpoint->stop_event.reset();
    if (orphans == nullptr) orphans = new std::vector<EndpointRef>;
    orphans->push_back(endpoint);
  }
  ipcm_endpoint_list().clear();
  ipcm_rx_fork_child();
}

void ipcm_fork_unlock() {
  ipcm_rx_fork_unlock();
  list_mutex().unlock();
  pthread_mutex_unlock(&ipcm_lib_mutex);
}

}  // namespace ipcm
