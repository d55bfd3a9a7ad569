// The host processes that use a device: the process list with the device memory
// each holds (QUOR_GET_PROCESS_INFO), and per process its utilisation
// (QUOR_GET_PROCESS_UTIL), three further values (QUOR_GET_PROCESS_UTIL_EXT) and
// its share of the device's physical memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "common/state.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/list_request.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

constexpr uint32_t kSriovOn = 1;
constexpr uint32_t kSpxuOn = 1;
constexpr uint32_t kThousandths = 1000;

// Whether the PIM mask hides an instance. The value 2 × instance id is the driver's
// way of naming the instance in mask words 2 and 3; a device (id 0) is never hidden.
bool hiddenByMask(const qvdevPimMask_t &mask, int handle) {
  const auto named = static_cast<uint64_t>(static_cast<int64_t>(instanceIdOf(handle)) * 2);
  return (mask.mask[1] & named) != 0 && (mask.mask[2] & named) == 0;
}

// A process's physical memory as a whole percentage of the device's, in single
// precision as drivers have always had it. A device that reports no memory gives 0,
// and a share beyond what the field holds saturates, where the conversion would be
// undefined.
uint32_t memoryPercent(uint64_t phy_memused, uint64_t phy_total) {
  if (phy_total == 0) return 0;
  const float percent = static_cast<float>(phy_memused >> 10) / static_cast<float>(phy_total) * 100.0f;
  constexpr float kBeyondField = 4294967296.0f;
  if (!(percent < kBeyondField)) return UINT32_MAX;
  return static_cast<uint32_t>(percent);
}

}  // namespace

namespace {

using InfoList = ListRequest<QUOR_GET_PROCESS_INFO, ProcessInfoEntry>;

}  // namespace

int T20CardInfo::qvdevGetProcessInfo(uint32_t *count, qvdevProcessInfo_t *infos, int dev) {
  const uint32_t version = infos[0].version;
  Operation op(__func__, static_cast<int>(version), dev, {.start = "get process info"});
  op.startLine();
  const uint32_t room = *count;
  if (room == 0) return QVDEV_ERROR_INVALID_ARGUMENT;

  // Asked as a caller would, in the head version: their failures stay in the caller's
  // last error, and any failure lets the list through.
  qvdevSRIOVMode_t sriov{kHeadVersion, 0};
  if (::qvdevGetSRIOVMode(&sriov, dev) == QVDEV_SUCCESS && sriov.mode == kSriovOn) {
    qvdevPimMask_t mask{};
    mask.version = kHeadVersion;
    if (::qvdevInternalGetPimMask(&mask, deviceOf(dev)) == QVDEV_SUCCESS && hiddenByMask(mask, dev)) {
      return QVDEV_ERROR_NOT_SUPPORTED;
    }
  }
  qvdevSPXUMode_t spxu{version, 0};
  if (qvdevGetSPXUMode(&spxu, dev) == QVDEV_SUCCESS && spxu.mode == kSpxuOn && !isInstanceHandle(dev)) {
    *count = 0;
    return QVDEV_SUCCESS;
  }

  InfoList req(__func__, static_cast<int>(version), dev, room);
  if (int code = req.send()) return code;
  const uint32_t reported = req.record().count;
  const uint32_t copied = std::min(room, reported);
  *count = reported;
  dumpFields(__func__, std::pair{"proc_num", reported});
  for (uint32_t i = 0; i < copied; ++i) {
    const ProcessInfoEntry &entry = req.entry(i);
    infos[i].pid = entry.pid;
    infos[i].phy_memused = entry.phy_memused;
    infos[i].virt_memused = entry.virt_memused;
    dumpFields(__func__, std::pair{"pid", entry.pid}, std::pair{"phy_memused", entry.phy_memused},
               std::pair{"virt_memused", entry.virt_memused});
  }
  op.finish();
  return room < reported ? QVDEV_ERROR_INSUFFICIENT_SPACE : QVDEV_SUCCESS;
}

int T20CardInfo::qvdevGetProcessUtilization(uint32_t *count, qvdevProcessUtilization_t *utils, int dev) {
  const uint32_t version = utils[0].version;
  const int v = static_cast<int>(version);
  Operation op(
      __func__, v, dev,
      {.start = "get process utilization", .feature = FEATURE_PROCESS_UTIL, .on_instance = OnInstance::Refused});
  op.startLine();
  const uint32_t room = *count;
  if (room == 0) return QVDEV_ERROR_INVALID_ARGUMENT;
  if (int code = op.checkFeature()) return code;
  // The further feature is asked between the first and the instance rule.
  if (!qvdevCheckDeviceSupport(FEATURE_PROCESS_UTIL_EXT, v, dev)) return QVDEV_ERROR_NOT_SUPPORTED;
  if (int code = op.gates()) return code;
  qvdevSRIOVMode_t sriov{version, 0};
  if (qvdevGetSRIOVMode(&sriov, dev) == QVDEV_SUCCESS && sriov.mode == kSriovOn) return QVDEV_ERROR_NOT_SUPPORTED;

  uint32_t reported = 0;
  uint32_t filled = 0;
  {
    ListRequest<QUOR_GET_PROCESS_UTIL, ProcessUtilEntry> req(__func__, v, dev, room);
    if (int code = req.send()) return code;
    reported = req.record().count;
    filled = std::min(room, reported);
    *count = reported;
    for (uint32_t i = 0; i < filled; ++i) {
      utils[i].pid = static_cast<uint32_t>(req.entry(i).pid);
      utils[i].util = static_cast<uint32_t>(req.entry(i).util / kThousandths);
    }
  }
  // The later requests are sized for the driver's count, and their answers are
  // matched by process id: a process may end or start between them.
  {
    ListRequest<QUOR_GET_PROCESS_UTIL_EXT, ProcessUtilExtEntry> req(__func__, v, dev, reported);
    if (int code = req.send()) return code;
    const uint32_t listed = std::min(req.record().count, reported);
    if (listed != 0) {
      for (uint32_t i = 0; i < filled; ++i) {
        uint32_t ext[3] = {};
        for (uint32_t j = 0; j < listed; ++j) {
          const ProcessUtilExtEntry &entry = req.entry(j);
          if (entry.pid != utils[i].pid) continue;
          for (size_t k = 0; k < 3; ++k) ext[k] = entry.values[k] / kThousandths;
        }
        std::copy(std::begin(ext), std::end(ext), utils[i].ext_util);
      }
    }
  }
  InfoList info(__func__, v, dev, reported);
  if (int code = info.send()) return code;
  qvdevMemoryUsage_t memory{};
  memory.version = version;
  if (int code = qvdevGetMemoryUsage(&memory, dev)) return code;
  const uint32_t listed = std::min(info.record().count, reported);
  if (listed != 0) {
    for (uint32_t i = 0; i < filled; ++i) {
      uint32_t share = 0;
      for (uint32_t j = 0; j < listed; ++j) {
        const ProcessInfoEntry &entry = info.entry(j);
        if (entry.pid == utils[i].pid) share = memoryPercent(entry.phy_memused, memory.physicalMemoryTotal);
      }
      utils[i].mem_util = share;
    }
  }
  op.finish();
  return room < reported ? QVDEV_ERROR_INSUFFICIENT_SPACE : QVDEV_SUCCESS;
}

}  // namespace qvdev
