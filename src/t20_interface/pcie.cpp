// A device's PCIe link: the maximum link from the card data, the current link, the
// throughput counters in two record forms and the replay counter from the driver.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/last_error.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// Older drivers stop before the totals and the timestamp.
constexpr uint32_t kCountersTotalsFilled = sizeof(PcieCountersRequest);

// The driver's PCIe requests concern the device: an instance object is refused unsent.
constexpr RequestForm kCurrentPcieForm{.start = "get current PCI information",
                                       .end = "get current PCI information  ending",
                                       .feature = FEATURE_PCIE_LINK,
                                       .on_instance = OnInstance::Refused};
constexpr RequestForm kThroughputForm{.start = "get PCIe throughput",
                                      .end = "get PCIe throughput",
                                      .feature = FEATURE_PCIE_COUNTERS,
                                      .on_instance = OnInstance::Refused};
constexpr RequestForm kThroughputV2Form{.start = "get PCIe throughputV2",
                                        .shape = StartShape::BlankAfter,
                                        .end = "get PCIe throughputV2",
                                        .feature = FEATURE_PCIE_COUNTERS,
                                        .on_instance = OnInstance::Refused};
constexpr RequestForm kReplayCounterForm{
    .start = "get PCIe replay counter", .feature = FEATURE_PCIE_COUNTERS, .on_instance = OnInstance::Refused};
// The maximum link comes from the card data; the start text ends in a space of its own.
constexpr RequestForm kMaxPcieForm{.start = "get PCI information ", .on_instance = OnInstance::Refused};

constexpr char kSomModel[] = "PXU-B10-SOM";

// The model name text compared whole; the cached name may fill its 32 bytes unterminated.
bool modelIs(const char *name, const char *model) {
  constexpr size_t kNameField = sizeof(cardFixedInfo::model_name);
  const size_t length = std::strlen(model);
  return name != nullptr && strnlen(name, kNameField) == length && std::memcmp(name, model, length) == 0;
}

}  // namespace

int T20CardInfo::qvdevInternalGetPCIInfo(qvdevMaxPCIInfo_t *info, int dev) {
  Operation op(__func__, info->version, dev, kMaxPcieForm);
  op.startLine();
  // Both refusals reach the caller's last error even through the export that stores nothing.
  if (modelIs(qvdevGetCardNameStringByDevId(dev), kSomModel)) {
    return storedFailure(QVDEV_ERROR_NOT_SUPPORTED);
  }
  qvdevCardName_t type{};
  type.version = 5;
  qvdevGetCardName(&type, dev);
  if (cardCapabilities(type.cardName).edge) {
    return storedFailure(QVDEV_ERROR_NOT_SUPPORTED);
  }
  if (int code = op.gates()) return code;
  info->maxSpeed = max_speed;
  info->maxWidth = max_width;
  return op.finish();
}

int T20CardInfo::qvdevGetCurrentPCIInfo(qvdevCurrentPCIInfo_t *info, int dev) {
  Request<QUOR_GET_PCIE_LINK> req(__func__, info->version, dev, kCurrentPcieForm);
  if (int code = req.send()) return code;
  // Taken whatever length the driver reports filled.
  info->currentSpeed = req.record.cur_speed;
  info->currentWidth = req.record.cur_width;
  dumpFields(__func__, std::pair{"tmp.cur_speed", req.record.cur_speed},
             std::pair{"tmp.cur_width", req.record.cur_width});
  return req.finish();
}

int T20CardInfo::qvdevGetPCIethroughput(qvdevPCIethroughput_t *info, int dev) {
  Request<QUOR_GET_PCIE_COUNTERS> req(__func__, info->version, dev, kThroughputForm);
  if (int code = req.send()) return code;
  info->pcieRead = req.record.pcie_read;
  info->pcieWrite = req.record.pcie_write;
  dumpFields(__func__, std::pair{"tmp.pcie_read", req.record.pcie_read},
             std::pair{"tmp.pcie_write", req.record.pcie_write});
  return req.finish();
}

int T20CardInfo::qvdevGetPCIethroughputV2(qvdevPCIethroughputV2_t *info, int dev) {
  std::memset(info, 0, sizeof(*info));
  // The V2 record has no version word of its own.
  Request<QUOR_GET_PCIE_COUNTERS> req(__func__, kHeadVersion, dev, kThroughputV2Form);
  if (int code = req.send()) return code;
  const PcieCountersRequest &reply = req.record;
  info->pcieRead = reply.pcie_read;
  info->pcieWrite = reply.pcie_write;
  copy_if_filled(req.filled(), kCountersTotalsFilled, reply.pcie_total_read, info->pcieTotalRead);
  copy_if_filled(req.filled(), kCountersTotalsFilled, reply.pcie_total_write, info->pcieTotalWrite);
  copy_if_filled(req.filled(), kCountersTotalsFilled, reply.timestamp, info->timestamp);
  dumpFields(__func__, std::pair{"tmp.pcie_total_read", reply.pcie_total_read},
             std::pair{"tmp.pcie_total_write", reply.pcie_total_write}, std::pair{"tmp.timestamp", reply.timestamp});
  return req.finish();
}

int T20CardInfo::qvdevGetPcieReplayCounter(qvdevPcieReplayCounter_t *info, int dev) {
  Request<QUOR_GET_PCIE_COUNTERS> req(__func__, info->version, dev, kReplayCounterForm);
  if (int code = req.send()) return code;
  info->replayCounter = static_cast<uint32_t>(req.record.soft_retry_cnt);
  dumpFields(__func__, std::pair{"tmp.soft_retry_cnt", req.record.soft_retry_cnt});
  return req.finish();
}

}  // namespace qvdev
