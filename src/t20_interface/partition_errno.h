// The errno tables of the partition operations: how a refused driver request of
// partitioning becomes a result code. Every errno outside a table's rows gives its
// otherwise.
#pragma once

#include <cerrno>

#include "common/transport.h"
#include "qvdev.h"

namespace qvdev {

namespace partition_errno_detail {
inline constexpr ErrnoCode kSriovMode[] = {{EBUSY, QVDEV_ERROR_IN_USE},
                                           {EPERM, QVDEV_ERROR_NOT_SUPPORTED},
                                           {EOPNOTSUPP, QVDEV_ERROR_NOT_SUPPORTED},
                                           {EACCES, QVDEV_ERROR_NO_PERMISSION}};
inline constexpr ErrnoCode kVpxuRestore[] = {{EACCES, QVDEV_ERROR_NO_PERMISSION}};
}  // namespace partition_errno_detail

// The SR-IOV mode set.
inline constexpr ErrnoTable sriovModeErrnoCodes{partition_errno_detail::kSriovMode, QVDEV_ERROR_UNKNOWN};

// The replay of a saved partition configuration.
inline constexpr ErrnoTable vpxuRestoreErrnoCodes{partition_errno_detail::kVpxuRestore, QVDEV_ERROR_UNKNOWN};

}  // namespace qvdev
