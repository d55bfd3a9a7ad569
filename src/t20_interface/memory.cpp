// A device's memory from QUOR_GET_MEMORY_INFO: device memory with its per-channel
// use, the compact V2 form of it, the memory of the card processor's operating
// system and the fast-allocation pool.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "common/ctl_wire.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// The per-channel list offered to the driver, beside its record.
constexpr size_t kChannelRoom = 4;
using ChannelList = uint64_t[kChannelRoom];

// A driver that stops after the channel count writes no count of its own.
constexpr uint32_t kFilledWithoutChannels = 48;
// The further amounts as drivers have filled them: the first once the reply reaches
// past its offset, the second only with the whole record.
constexpr uint32_t kExtMem1Filled = offsetof(MemoryInfoRequest, ext_mem1) + 1;
constexpr uint32_t kExtMem2Filled = sizeof(MemoryInfoRequest);

// The device-memory queries name a denied request themselves.
constexpr ErrnoCode kUsageErrnos[] = {{EACCES, QVDEV_ERROR_NOT_SUPPORTED}};
constexpr ErrnoTable kUsageErrnoTable{kUsageErrnos, QVDEV_ERROR_UNKNOWN};

constexpr RequestForm kUsageForm{.start = "get memory usage information",
                                 .end = "get memory usage  ending",
                                 .feature = FEATURE_MEMORY_INFO,
                                 .on_failure = OnFailure::InlineErrnoTable,
                                 .errno_table = &kUsageErrnoTable};
constexpr RequestForm kUsageV2Form{.start = "get memory usage informationV2",
                                   .shape = StartShape::DeviceInline,
                                   .end = "get memory usage  ending",
                                   .feature = FEATURE_MEMORY_INFO,
                                   .on_failure = OnFailure::InlineErrnoTable,
                                   .errno_table = &kUsageErrnoTable};
constexpr RequestForm kArmOsForm{.start = "get arm os memory usage information",
                                 .end = "get arm os memory usage ending",
                                 .feature = FEATURE_MEMORY_INFO,
                                 .on_instance = OnInstance::Refused};
constexpr RequestForm kFastAllocForm{
    .start = "get Fast Alloc", .feature = FEATURE_MEMORY_INFO, .on_instance = OnInstance::RefusedFirst};

// KiB to MiB through double, as the driver's amounts have always been converted:
// totals rounded down, used amounts up (1 KiB used is 1 MiB, 0 stays 0).
constexpr double kMiBPerKiB = 1.0 / 1024;
uint64_t mibDown(uint64_t kib) { return static_cast<uint64_t>(static_cast<double>(kib) * kMiBPerKiB); }
uint64_t mibUp(uint64_t kib) { return static_cast<uint64_t>(std::ceil(static_cast<double>(kib) * kMiBPerKiB)); }
uint64_t mibDownIfFilled(uint32_t filled, uint32_t threshold, uint64_t kib) {
  return filled >= threshold ? mibDown(kib) : 0;
}

// The body of a request of one kind, offering the channel list when there is one.
auto memoryBody(MemKind kind, ChannelList *list) {
  return [kind, list](MemoryInfoRequest &r) {
    r.mem_kind = kind;
    if (list != nullptr) {
      r.chl_num = kChannelRoom;
      r.each_chl = reinterpret_cast<uintptr_t>(*list);
    }
  };
}

}  // namespace

int T20CardInfo::qvdevGetMemoryUsage(qvdevMemoryUsage_t *info, int dev) {
  Request<QUOR_GET_MEMORY_INFO> req(__func__, info->version, dev, kUsageForm);
  ChannelList list = {};
  if (int code = req.send(memoryBody(MEM_KIND_DEVICE, &list))) return code;
  const MemoryInfoRequest &reply = req.record;
  const uint64_t channels = req.filled() == kFilledWithoutChannels ? 0 : reply.chl_num;
  info->physicalMemoryTotal = mibDown(reply.phy_total);
  info->physicalMemoryUsed = mibUp(reply.phy_used);
  info->virtualMemoryTotal = mibDown(reply.virt_total);
  info->virtualMemoryUsed = mibUp(reply.virt_used);
  info->channelNumber = channels;
  // Only the room offered was filled: a larger count converts no more than it.
  const size_t converted = static_cast<size_t>(std::min<uint64_t>(channels, kChannelRoom));
  for (size_t i = 0; i < converted; ++i) info->channelMemoryUsed[i] = mibUp(list[i]);
  info->extMemory1 = mibDownIfFilled(req.filled(), kExtMem1Filled, reply.ext_mem1);
  if (vlogEnabled(11)) {
    std::string each;
    for (size_t i = 0; i < converted; ++i) each += (i == 0 ? "" : ", ") + std::to_string(info->channelMemoryUsed[i]);
    dumpFields(__func__, std::pair{"info->phy_total", reply.phy_total}, std::pair{"info->phy_used", reply.phy_used},
               std::pair{"info->virt_total", reply.virt_total}, std::pair{"info->virt_used", reply.virt_used},
               std::pair{"info->chl_num", reply.chl_num}, std::pair{"info->each_chl", each});
  }
  return req.finish();
}

int T20CardInfo::qvdevGetMemoryUsageV2(qvdevMemoryUsageV2_t *info, int dev) {
  // The V2 record has no version word of its own.
  Request<QUOR_GET_MEMORY_INFO> req(__func__, kHeadVersion, dev, kUsageV2Form);
  if (int code = req.send(memoryBody(MEM_KIND_DEVICE, nullptr))) return code;
  const MemoryInfoRequest &reply = req.record;
  info->physicalMemoryTotal = mibDown(reply.phy_total);
  info->physicalMemoryUsed = mibUp(reply.phy_used);
  info->extMemory2 = mibDownIfFilled(req.filled(), kExtMem2Filled, reply.ext_mem2);
  info->virtualMemoryTotal = mibDown(reply.virt_total);
  info->virtualMemoryUsed = mibUp(reply.virt_used);
  info->extMemory1 = mibDownIfFilled(req.filled(), kExtMem1Filled, reply.ext_mem1);
  return req.finish();
}

int T20CardInfo::qvdevGetArmOsMemoryUsage(qvdevArmOsMemoryUsage_t *info, int dev) {
  Request<QUOR_GET_MEMORY_INFO> req(__func__, info->version, dev, kArmOsForm);
  ChannelList list = {};
  if (int code = req.send(memoryBody(MEM_KIND_OS, &list))) return code;
  info->osMemoryTotal = mibDown(req.record.arm_os_total);
  info->osMemoryUsed = mibUp(req.record.arm_os_total - req.record.arm_os_free);
  return req.finish();
}

int T20CardInfo::qvdevGetFastAlloc(qvdevFastAlloc_t *info, int dev) {
  Request<QUOR_GET_MEMORY_INFO> req(__func__, info->version, dev, kFastAllocForm);
  ChannelList list = {};
  if (int code = req.send(memoryBody(MEM_KIND_DEVICE, &list))) return code;
  info->fastAllocTotal = static_cast<uint32_t>(req.record.fast_alloc_total);
  info->fastAllocUsed = static_cast<uint32_t>(req.record.fast_alloc_total - req.record.fast_alloc_free);
  return req.finish();
}

}  // namespace qvdev
