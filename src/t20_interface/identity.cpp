// What a device is: serial numbers, card type, counts, chip and PCIe identity, DDR
// data, secure mode and UUID, mostly answered from the card data of construction.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/state.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/frequency_request.h"
#include "t20_interface/link.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"
#include "t20_interface/uuid_text.h"

namespace qvdev {
namespace {

// Takes the reply of the compute capability query, which is handed this struct's address, so the
// order and width of the two fields are part of the exchange with the driver.
struct ComputeCapabilityPayload {
  uint32_t major;
  uint32_t minor;
};

// The die count is asked in this fixed version, because its caller passes a bare byte and no
// record that could carry one.
constexpr uint32_t kDieCountVersion = 5;

// The cached answers share their shape: start line, fill, end line, as the form
// (its texts alone) says. The lines are all the operation there is besides the fill,
// so while they are off nothing is built for them.
template <typename Record, typename Fill>
int answerFromCache(const char *name, const RequestForm &form, Record *info, int dev, Fill fill) {
  if (!request_detail::startLinesOn()) [[likely]] {
    fill(*info);
    return QVDEV_SUCCESS;
  }
  // The operation serves for its lines alone: gates() is not called, so a cached answer is given
  // without the checks that qvdevGetDDRInfo makes. The version is read from the caller's record,
  // which therefore has to be set before the call.
  Operation op(name, static_cast<int>(info->version), dev, form);
  op.startLine();
  fill(*info);
  return op.finish();
}

// The refusal of an instance object takes effect in gates(), so an operation with this form has to
// call it before it writes to the record.
constexpr RequestForm kDdrForm{.start = "get ddr bandwidth information", .on_instance = OnInstance::Refused};
constexpr RequestForm kComputeCapabilityForm{
    .start = "get compute capability", .shape = StartShape::DeviceIndented, .feature = FEATURE_GET_ATTRIBUTE};
constexpr RequestForm kBar4MemoryForm{
    .start = "get BAR4 memory information", .shape = StartShape::DeviceIndented, .feature = FEATURE_GET_ATTRIBUTE};
constexpr RequestForm kUuidForm{.start = "get uuid information"};
// It has no texts, as the query runs inside qvdevGetUUID, which has lines of its own. Any driver
// code other than 0 counts as a failure, positive ones included.
constexpr RequestForm kLinkPortIdForm{.on_failure = OnFailure::AnyNonZeroMapped};

}  // namespace

// The device handle is ignored: the value belongs to this object, and there is no record whose
// version could matter.
int T20CardInfo::qvdevGetSubBuildVersion(uint16_t *value, int) {
  *value = subbuild_ver;
  QVLOG(10, "qvdevGetSubBuildVersion") << "get subbuild version information " << subbuild_ver << "\n";
  return QVDEV_SUCCESS;
}

// Domain, bus, device and function are the numbers that make up the directory name of
// getCardProcDir, so a change to them here also moves that path.
int T20CardInfo::qvdevGetPCIeInfo(qvdevPCIeInfo_t *info, int dev) {
  return answerFromCache("qvdevGetPCIeInfo", {.start = "get PCIe information ", .end = "get PCIe information ending"},
                         info, dev, [this](qvdevPCIeInfo_t &out) {
                           out.subsystemId = subsystem_id;
                           out.deviceId = device_id;
                           out.vendorId = vendor_id;
                           out.subsystemVendorId = subsystem_vendor;
                           out.pciDomain = domain;
                           out.pciBus = bus;
                           out.pciDevice = device;
                           out.pciFunction = func;
                           out.physicalSlot = pci_slot_name;  // interned: outlives this object
                           out.slotId = slot_id;
                         });
}

// Treats ipu_core as the cores of one cluster: 4 cores in 8 clusters give 32. The braces widen
// ipu_cluster to an unsigned 32-bit value before the multiplication and would not compile for a
// type that could lose values.
int T20CardInfo::qvdevGetCoreCount(qvdevCoreCount_t *info, int dev) {
  return answerFromCache("qvdevGetCoreCount", {.start = "get core count information ", .end = "get core count ending"},
                         info, dev,
                         [this](qvdevCoreCount_t &out) { out.coreCount = ipu_core * uint32_t{ipu_cluster}; });
}

int T20CardInfo::qvdevGetClusterCount(qvdevClusterCount_t *info, int dev) {
  return answerFromCache("qvdevGetClusterCount", {.start = "get cluster count"}, info, dev,
                         [this](qvdevClusterCount_t &out) { out.clusterCount = ipu_cluster; });
}

int T20CardInfo::qvdevGetCardName(qvdevCardName_t *info, int dev) {
  return answerFromCache("qvdevGetCardName", {.start = "get card name"}, info, dev,
                         [this](qvdevCardName_t &out) { out.cardName = card_name; });
}

int T20CardInfo::qvdevGetCardSN(qvdevCardSN_t *info, int dev) {
  return answerFromCache("qvdevGetCardSN", {.start = "get card SN", .end = "get card SN"}, info, dev,
                         [this](qvdevCardSN_t &out) {
                           out.serialNumber = card_sn;
                           out.secondSerialNumber = second_sn;
                         });
}

int T20CardInfo::qvdevInternalGetCardForm(qvdevCardForm_t *info, int dev) {
  return answerFromCache("qvdevInternalGetCardForm", {.start = "get card SN", .end = "get card device type"}, info, dev,
                         [this](qvdevCardForm_t &out) { out.cardForm = card_form; });
}

int T20CardInfo::qvdevGetPCIeFirmwareVersion(qvdevPCIeFirmwareVersion_t *info, int dev) {
  return answerFromCache("qvdevGetPCIeFirmwareVersion", {.start = "get pciefirmware version information"}, info, dev,
                         [this](qvdevPCIeFirmwareVersion_t &out) {
                           // The major field takes everything above bit 27, cut to 16 bits.
                           out.firmwareMajor = static_cast<uint16_t>(pcie_fw_version >> 28);
                           // The cast drops the major bits that the shift leaves above bit 15, so
                           // the minor number is bits 12 to 27. For example, 0x10203004 gives
                           // major 1, minor 0x0203 and build 4.
                           out.firmwareMinor = static_cast<uint16_t>(pcie_fw_version >> 12);
                           out.firmwareBuild = static_cast<uint16_t>(pcie_fw_version & 0xFFF);
                         });
}

int T20CardInfo::qvdevGetChipId(qvdevChipId_t *info, int dev) {
  return answerFromCache("qvdevGetChipId", {.start = "get chip id information", .end = "get chip id ending"}, info, dev,
                         [this](qvdevChipId_t &out) { out.chipId = chip_id; });
}

int T20CardInfo::qvdevInternalGetSecuremode(qvdevSecuremode_t *info, int dev) {
  return answerFromCache("qvdevInternalGetSecuremode", {.start = "get securemode information"}, info, dev,
                         [this](qvdevSecuremode_t &out) {
                           // The copy below is sized by the destination; equal sizes keep it from
                           // reading past the stored data or leaving part of it out.
                           static_assert(sizeof(out.secureInfo) == sizeof(secure_info));
                           out.secureMode = secure_mode;
                           std::memcpy(out.secureInfo, secure_info, sizeof(out.secureInfo));
                         });
}

int T20CardInfo::qvdevGetDDRInfo(qvdevDDRInfo_t *info, int dev) {
  Operation op(__func__, static_cast<int>(info->version), dev, kDdrForm);
  // Unlike the answers made by answerFromCache, this one can be refused. A nonzero code is
  // returned as it is, and ddrInfo keeps what the caller had in it.
  if (int code = op.gates()) return code;
  info->ddrInfo[0] = ddr_value0;
  info->ddrInfo[1] = ddr_value1;
  info->ddrInfo[2] = ddr_value2;
  return op.finish();
}

// The die count comes from the driver's frequency record, not from the data held in this object,
// so this call can fail. The caller's byte is written only after the request succeeded.
int T20CardInfo::qvdevInternalGetDieCount(uint8_t *count, int dev) {
  Request<QUOR_GET_FREQUENCY_INFO, FrequencyInfoRequest> req(__func__, kDieCountVersion, dev);
  if (int code = req.send()) return code;
  *count = req.record.die_num;
  return QVDEV_SUCCESS;
}

int T20CardInfo::qvdevGetComputeCapability(int *major, int *minor, int dev) {
  // Zero-filled, so a part that the driver does not write reads as 0. It has to stay alive until
  // send() returns, because the request carries its address.
  ComputeCapabilityPayload payload{};
  // Neither attribute query has a record version.
  Request<QUOR_GET_ATTRIBUTE> req(__func__, kHeadVersion, dev, kComputeCapabilityForm);
  if (int code = req.send(attributeBody(QUOR_ATTR_COMPUTE_CAPABILITY, &payload))) return code;
  *major = static_cast<int>(payload.major);
  *minor = static_cast<int>(payload.minor);
  return req.finish();
}

int T20CardInfo::qvdevGetBAR4MemoryInfo(qvdevBAR4MemoryInfo_t *info, int dev) {
  uint64_t payload[3] = {};
  Request<QUOR_GET_ATTRIBUTE> req(__func__, kHeadVersion, dev, kBar4MemoryForm);
  // The driver's three values go to the local array first, so a failing query leaves the caller's
  // record untouched.
  if (int code = req.send(attributeBody(QUOR_ATTR_BAR4_MEMORY, payload))) return code;
  static_assert(sizeof(info->bar4MemoryInfo) == sizeof(payload));
  std::memcpy(info->bar4MemoryInfo, payload, sizeof(payload));
  return req.finish();
}

int T20CardInfo::qvdevGetUUID(qvdevUUID_t *info, int dev) {
  Operation op(__func__, static_cast<int>(info->version), dev, kUuidForm);
  op.startLine();
  qvdevVMcheck_t check{};
  check.version = info->version;
  // The check is made in the caller's version, and its result is used twice below: to choose the
  // source of the bytes and to decide whether the link port is asked. If it fails, nothing has
  // been written to the record yet.
  if (int code = qvdevInternalGetVMcheck(&check, dev); code != QVDEV_SUCCESS) return code;

  // A PXU-B20 seen from the host has no UUID of its own: its serial number stands in.
  uint8_t bytes[16] = {};
  // Only the first 7 characters are compared, so longer model names with this beginning match too.
  // A check result of 1 or 3, or an instance handle, leads to the stored UUID even on such a card.
  if (std::strncmp(model_name, "PXU-B20", 7) == 0 && check.vmcheck != 1 && check.vmcheck != 3 &&
      !isInstanceHandle(dev)) {
    // The lowest byte of the serial number goes first: 0x0102 gives 02, 01 and then zeros. Bytes 8
    // to 15 are not touched and stay 0 from the initialisation.
    for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(card_sn >> (8 * i));
  } else {
    static_assert(sizeof(bytes) == sizeof(uuid));
    std::memcpy(bytes, uuid, sizeof(bytes));
  }
  // The text is written before the port query, so it is already in the record when that query
  // fails and its code is returned.
  formatUuid(bytes, info->uuidString);

  if (check.vmcheck == 1) {
    // No request is sent in this case; the field is set to 0 so that it does not keep the caller's
    // old contents.
    info->linkPortValue = 0;
  } else {
    // The request goes out in its own fixed version, not in that of the UUID record. Only id64 is
    // read from the reply; the entry room is offered without passing a list.
    Request<QUOR_GET_LINK_PORT_IP> req(__func__, kLinkPortIpVersion, dev, kLinkPortIdForm);
    if (int code = req.send([](LinkPortIpRequest &r) { r.port_count = kLinkPortEntryRoom; })) return code;
    info->linkPortValue = req.record.id64;
  }
  return op.finish();
}

}  // namespace qvdev
