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
inline constexpr ErrnoCode kPiProfile[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED}, {ENOENT, QVDEV_ERROR_NOT_FOUND}};
inline constexpr ErrnoCode kPiList[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED}, {EACCES, QVDEV_ERROR_NO_PERMISSION}};
inline constexpr ErrnoCode kPiInstance[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED}, {ENODEV, QVDEV_ERROR_NOT_FOUND}};
inline constexpr ErrnoCode kInstanceCreate[] = {
    {EPERM, QVDEV_ERROR_NOT_SUPPORTED},  {ENOENT, QVDEV_ERROR_NOT_FOUND}, {EBADF, QVDEV_ERROR_INVALID_ARGUMENT},
    {EACCES, QVDEV_ERROR_NO_PERMISSION}, {EEXIST, QVDEV_ERROR_DUPLICATE}, {ENOSPC, QVDEV_ERROR_INSUFFICIENT_SPACE}};
inline constexpr ErrnoCode kInstance[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED},
                                          {EACCES, QVDEV_ERROR_NO_PERMISSION},
                                          {EBUSY, QVDEV_ERROR_IN_USE},
                                          {ENODEV, QVDEV_ERROR_NOT_FOUND}};
inline constexpr ErrnoCode kPimModeRead[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED}};
inline constexpr ErrnoCode kPimModeSet[] = {{EACCES, QVDEV_ERROR_NO_PERMISSION}, {EBUSY, QVDEV_ERROR_IN_USE}};
inline constexpr ErrnoCode kSpxuMode[] = {
    {EPERM, QVDEV_ERROR_NOT_SUPPORTED}, {EACCES, QVDEV_ERROR_NO_PERMISSION}, {EBUSY, QVDEV_ERROR_IN_USE}};
inline constexpr ErrnoCode kSpxuProfileCreate[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED},
                                                   {EACCES, QVDEV_ERROR_NO_PERMISSION},
                                                   {EEXIST, QVDEV_ERROR_DUPLICATE},
                                                   {EINVAL, QVDEV_ERROR_INVALID_ARGUMENT},
                                                   {ENOSPC, QVDEV_ERROR_INSUFFICIENT_SPACE}};
inline constexpr ErrnoCode kSpxuProfileDestroy[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED},
                                                    {EACCES, QVDEV_ERROR_NO_PERMISSION},
                                                    {EBUSY, QVDEV_ERROR_IN_USE},
                                                    {EINVAL, QVDEV_ERROR_NOT_FOUND}};
inline constexpr ErrnoCode kSpxuCreate[] = {
    {EPERM, QVDEV_ERROR_NOT_SUPPORTED},  {EBADF, QVDEV_ERROR_INVALID_ARGUMENT},
    {EACCES, QVDEV_ERROR_NO_PERMISSION}, {EEXIST, QVDEV_ERROR_DUPLICATE},
    {EINVAL, QVDEV_ERROR_NOT_FOUND},     {ENOSPC, QVDEV_ERROR_INSUFFICIENT_SPACE}};
inline constexpr ErrnoCode kSpxuQuota[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED},
                                           {EACCES, QVDEV_ERROR_NO_PERMISSION},
                                           {ENODEV, QVDEV_ERROR_NOT_FOUND},
                                           {ENOSPC, QVDEV_ERROR_INSUFFICIENT_SPACE}};
inline constexpr ErrnoCode kSpxuRefused[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED}};
inline constexpr ErrnoCode kSpxuProfileInfo[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED}, {EINVAL, QVDEV_ERROR_NOT_FOUND}};
inline constexpr ErrnoCode kSpxuList[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED}, {EACCES, QVDEV_ERROR_NO_PERMISSION}};
inline constexpr ErrnoCode kSpxuInstance[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED}, {ENXIO, QVDEV_ERROR_NOT_FOUND}};
inline constexpr ErrnoCode kSpxuName[] = {{EPERM, QVDEV_ERROR_NOT_SUPPORTED}, {ESRCH, QVDEV_ERROR_NOT_FOUND}};
}  // namespace partition_errno_detail

// The SR-IOV mode set.
inline constexpr ErrnoTable sriovModeErrnoCodes{partition_errno_detail::kSriovMode, QVDEV_ERROR_UNKNOWN};

// The PI profile, placement, remaining-capacity and maximum-count reads.
inline constexpr ErrnoTable piProfileErrnoCodes{partition_errno_detail::kPiProfile, QVDEV_ERROR_UNKNOWN};

// The list of every PI instance of a device.
inline constexpr ErrnoTable piListErrnoCodes{partition_errno_detail::kPiList, QVDEV_ERROR_UNKNOWN};

// The list of one PI instance, and the instance names.
inline constexpr ErrnoTable piInstanceErrnoCodes{partition_errno_detail::kPiInstance, QVDEV_ERROR_UNKNOWN};

// The four PI instance creations.
inline constexpr ErrnoTable instanceCreateErrnoCodes{partition_errno_detail::kInstanceCreate, QVDEV_ERROR_UNKNOWN};

// The destroys of PI and sPXU instances.
inline constexpr ErrnoTable instanceErrnoCodes{partition_errno_detail::kInstance, QVDEV_ERROR_UNKNOWN};

// The read and the set of the PIM mode.
inline constexpr ErrnoTable pimModeReadErrnoCodes{partition_errno_detail::kPimModeRead, QVDEV_ERROR_UNKNOWN};
inline constexpr ErrnoTable pimModeSetErrnoCodes{partition_errno_detail::kPimModeSet, QVDEV_ERROR_UNKNOWN};

// The replay of a saved partition configuration.
inline constexpr ErrnoTable vpxuRestoreErrnoCodes{partition_errno_detail::kVpxuRestore, QVDEV_ERROR_UNKNOWN};

// The sPXU mode set.
inline constexpr ErrnoTable spxuModeErrnoCodes{partition_errno_detail::kSpxuMode, QVDEV_ERROR_UNKNOWN};

// The sPXU profile create and destroy.
inline constexpr ErrnoTable spxuProfileCreateErrnoCodes{partition_errno_detail::kSpxuProfileCreate,
                                                        QVDEV_ERROR_UNKNOWN};
inline constexpr ErrnoTable spxuProfileDestroyErrnoCodes{partition_errno_detail::kSpxuProfileDestroy,
                                                         QVDEV_ERROR_UNKNOWN};

// Both sPXU instance creates, and both quota updates.
inline constexpr ErrnoTable spxuCreateErrnoCodes{partition_errno_detail::kSpxuCreate, QVDEV_ERROR_UNKNOWN};
inline constexpr ErrnoTable spxuQuotaErrnoCodes{partition_errno_detail::kSpxuQuota, QVDEV_ERROR_UNKNOWN};

// The sPXU mode read and the list of profile ids; one profile's read.
inline constexpr ErrnoTable spxuRefusedErrnoCodes{partition_errno_detail::kSpxuRefused, QVDEV_ERROR_UNKNOWN};
inline constexpr ErrnoTable spxuProfileInfoErrnoCodes{partition_errno_detail::kSpxuProfileInfo, QVDEV_ERROR_UNKNOWN};

// The list of every sPXU instance of a device, the list of one, and the instance names.
inline constexpr ErrnoTable spxuListErrnoCodes{partition_errno_detail::kSpxuList, QVDEV_ERROR_UNKNOWN};
inline constexpr ErrnoTable spxuInstanceErrnoCodes{partition_errno_detail::kSpxuInstance, QVDEV_ERROR_UNKNOWN};
inline constexpr ErrnoTable spxuNameErrnoCodes{partition_errno_detail::kSpxuName, QVDEV_ERROR_UNKNOWN};

}  // namespace qvdev
