// The constants of the sPXU operations; their requests, the payloads of the sPXU
// attribute (7) and the instance-name attribute (8) and the driver's instance entry
// are in common/ctl_wire.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ctl_wire.h"
#include "common/transport.h"

namespace qvdev {

// The family word the driver gives sPXU profiles and the sPXU attribute.
inline constexpr uint32_t kSpxuFamily = 2;
// The family of the instance-name payload: the attribute id of sPXU instances.
inline constexpr uint32_t kSpxuNameFamily = QUOR_ATTR_SPXU;
inline constexpr uint32_t kSpxuProfileNameCapacity = 64;
// The record holds this many ids, the driver may report more.
inline constexpr uint32_t kSpxuProfileIdCapacity = 128;
// A profile id above this names no profile of an instance.
inline constexpr uint32_t kSpxuHighestProfileId = 127;

// The operations of QUOR_CTRL_SPXU_MODE.
inline constexpr uint32_t kSpxuModeGet = 1;
inline constexpr uint32_t kSpxuModeSet = 2;

// Room of an instance name read through attribute 8.
inline constexpr uint32_t kInstanceNameCapacity = 128;

// The quota and the utilisation of an instance entry as its record shows them:
// inside a container, shares of the container's own quota.
void spxuQuotaView(uint64_t quota, uint64_t util, bool in_container, uint32_t &quota_out, uint32_t &util_out);

}  // namespace qvdev
