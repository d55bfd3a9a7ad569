// The driver records of the sPXU operations besides their requests (common/ctl_wire.h):
// the payloads of the sPXU attribute (7) and the instance-name attribute (8), and the
// driver's instance entry.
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

// The head version of the profile and instance requests.
inline constexpr int kSpxuHeadVersion = 6;

// The operations of QUOR_CTRL_SPXU_MODE.
inline constexpr uint32_t kSpxuModeGet = 1;
inline constexpr uint32_t kSpxuModeSet = 2;

// The set payload of attribute 7.
enum class SpxuSetOperation : uint32_t { create = 0, destroy = 1, quota = 2 };
struct spxuSetPayload {
  uint32_t family;
  uint32_t zero4;
  uint32_t operation;
  uint32_t instance_id;  // create: the new id out; destroy by handle: in
  uint32_t profile_id;
  uint32_t name_length;  // with the terminating zero
  uint64_t name;
  uint32_t entry_size;
  uint32_t zero36;
  uint64_t entry;  // address of a spxuInstanceEntry (quota update)
};
static_assert(sizeof(spxuSetPayload) == 48);
static_assert(offsetof(spxuSetPayload, name) == 24 && offsetof(spxuSetPayload, entry) == 40);

// The get payload of attribute 7.
enum class SpxuSelection : uint32_t { all = 0, one = 1 };
struct spxuListPayload {
  uint32_t family;
  uint32_t zero4;
  uint32_t selection;
  uint32_t instance_id;
  uint32_t count;  // capacity in entries in, number of instances out
  uint32_t zero20;
  uint64_t entries;
};
static_assert(sizeof(spxuListPayload) == 32);

// The driver's record of one sPXU instance, in lists and quota updates alike.
struct spxuInstanceEntry {
  uint32_t profile_id;
  uint32_t instance_id;
  uint8_t uuid[16];
  uint32_t values[4];  // entry offsets 24, 28, 32 and 36
  uint8_t data[64];
  uint64_t quota64;
  uint64_t value;
  uint8_t unused120[8];
  uint64_t quota;  // a percentage of the device
  uint64_t util;   // thousandths of a percent
  uint8_t unused144[80];
};
static_assert(sizeof(spxuInstanceEntry) == 224);
static_assert(offsetof(spxuInstanceEntry, data) == 40 && offsetof(spxuInstanceEntry, quota64) == 104);
static_assert(offsetof(spxuInstanceEntry, quota) == 128 && offsetof(spxuInstanceEntry, util) == 136);

// The get payload of attribute 8: the name of one instance of a family.
struct spxuNamePayload {
  uint8_t zero0[8];
  uint32_t family;
  uint32_t zero12;
  uint32_t instance_id;
  uint32_t capacity;
  uint64_t name;
};
static_assert(sizeof(spxuNamePayload) == 32);
inline constexpr uint32_t kInstanceNameCapacity = 128;

// The quota and the utilisation of an instance entry as its record shows them:
// inside a container, shares of the container's own quota.
void spxuQuotaView(uint64_t quota, uint64_t util, bool in_container, uint32_t &quota_out, uint32_t &util_out);

}  // namespace qvdev
