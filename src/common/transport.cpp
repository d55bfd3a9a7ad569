// The system-call wrappers of the driver transport and checkioctlbyerrno.
#include "common/transport.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/trace.h"
#include "qvdev.h"

namespace qvdev {

int os_open(const char *path, int access, int extra, mode_t mode) {
  return ::open(path, access | extra | O_CLOEXEC, mode);
}

int os_close(int fd) { return ::close(fd) == 0 ? 0 : -1; }

int os_ioctl(int fd, unsigned long request, void *record) { return ::ioctl(fd, request, record); }

ssize_t os_read(int fd, void *buffer, size_t count) { return ::read(fd, buffer, count); }

ssize_t os_write(int fd, const void *buffer, size_t count) { return ::write(fd, buffer, count); }

int os_errno() { return errno; }

void initFeatureSupportRequest(featureSupportRequest &req, uint32_t version, int true_id) {
  std::memset(&req, 0, sizeof(req));
  // The offered length is the 32-byte frame alone, not the 85 bytes of the whole record; count and
  // table_address describe the table instead.
  req.head = requestHead(version, sizeof(genericDriverRequest), true_id);
  req.count = kFeatureCount;
  // The address is that of this very record, so a copy would still send the driver to the
  // original's table; the record must stay in place until the request returns.
  req.table_address = reinterpret_cast<uintptr_t>(&req.table[0]);
}

namespace {

constexpr ErrnoCode kErrnoCodes[] = {
    {EPERM, QVDEV_ERROR_NOT_SUPPORTED},      {ENXIO, QVDEV_ERROR_INVALID_DEVICE_ID},
    {EACCES, QVDEV_ERROR_NO_PERMISSION},     {EBUSY, QVDEV_ERROR_IN_USE},
    {EEXIST, QVDEV_ERROR_DUPLICATE},         {EINVAL, QVDEV_ERROR_INVALID_ARGUMENT},
    {EOPNOTSUPP, QVDEV_ERROR_NOT_SUPPORTED},
};
constexpr ErrnoTable kRequestErrnos{kErrnoCodes, QVDEV_ERROR_UNKNOWN};

// Driver codes 1 to 12; the rest mean a failure the library cannot name.
constexpr bool kDriverCodeUnsupported[13] = {false, false, false, true,  true,  false, true,
                                             false, false, false, false, false, true};

// Result 0 wins over whatever errno holds, and errno counts only for -1: -1 with EBUSY gives
// QVDEV_ERROR_IN_USE, while 3 gives QVDEV_ERROR_NOT_SUPPORTED under any errno.
int codeOf(int result, int error) {
  if (result == 0) return QVDEV_SUCCESS;
  if (result == -1) return codeOfErrno(kRequestErrnos, error);
  // The driver code is itself the index, so the bounds keep it inside the 13 entries; 13 or -2
  // falls through to QVDEV_ERROR_UNKNOWN.
  if (result >= 1 && result <= 12)
    return kDriverCodeUnsupported[result] ? QVDEV_ERROR_NOT_SUPPORTED : QVDEV_ERROR_UNKNOWN;
  return QVDEV_ERROR_UNKNOWN;
}

}  // namespace

// Rows are searched in order and the first match wins, so an errno listed twice would give its
// first code.
int codeOfErrno(const ErrnoTable &table, int error) {
  for (const ErrnoCode &row : table.rows) {
    if (row.error == error) return row.code;
  }
  return table.otherwise;
}

int checkioctlbyerrno(int result) {
  // Taken first: writing the trace line may change errno.
  const int error = errno;
  QVLOG(11, "checkioctlbyerrno") << "ioctl: " << result << "errno: " << error;
  const int code = codeOf(result, error);
  errno = 0;
  return code;
}

}  // namespace qvdev
