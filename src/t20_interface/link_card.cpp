// The link counters and the port status that the card's processor keeps, fetched
// through its network services and copied from fixed places of each reply.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/card_types.h"
#include "common/trace.h"
#include "qvdev.h"
#include "qvdev_ncs/ncs_client.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/link.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// Reply sizes in bytes. The services get a buffer without its length, so none of these may be
// smaller than what the service writes. 72 bytes are nine 64-bit counters.
constexpr size_t kCounterReply = 72;
// 34 values of 64 bits, so the highest index that kPacketFields may use is 33.
constexpr size_t kPacketReply = 272;
// Three 32-bit words: the states of port, serdes and cable.
constexpr size_t kStatusReply = 12;

// These numbers are passed on as the kind argument of ncs_get_cnt_info, so they belong to the
// card's service and cannot be renumbered here.
enum CounterKind : int {
  kBasic = 0,
  kFlowCtrlSecondHalf = 1,
  kFlowCtrlFirstHalf = 2,
  kCongestion = 3,
  kError = 4,
  kEvent = 5,
  kTaskStats = 6
};

// The card keeps the counters of every port the port check allows; no record version.
constexpr RequestForm kCardPortForm{.shape = StartShape::PortInline, .port_gate = PortGate::Checked};
// Besides the port check, this form refuses instance objects and cards whose capabilities lack
// card_link_status, so gates() ends the operation before the card is asked.
constexpr RequestForm kStatusV2Form{.shape = StartShape::PortInline,
                                    .on_instance = OnInstance::Refused,
                                    .serves_card = cardHas<&CardCapabilities::card_link_status>,
                                    .port_gate = PortGate::Checked};

// The lines of these operations start with the operation's own name.
RequestForm namedForm(const char *operation, RequestForm form) {
  // The form is a copy, so the shared constant stays without a start text. The callers pass
  // __func__, whose storage is static and outlasts the form.
  form.start = operation;
  return form;
}

void traceFailure(const char *operation, int code) { QVLOG(10, operation) << operation << " failed: " << code; }

// Where each field of the packet-counter record lies in the card's 34 values.
struct PacketField {
  const char *name;
  // A byte offset into the caller's record, whereas reply_index counts 64-bit values: index 22
  // lies at byte 176 of the reply.
  size_t record_offset;
  size_t reply_index;
};
// One field name yields both the trace text and the offset, so the two cannot disagree.
#define QVDEV_PACKET_FIELD(field, index) \
  { #field, offsetof(qvdevPXULinkCounterExt_t, field), index }
constexpr PacketField kPacketFields[] = {
    QVDEV_PACKET_FIELD(rxPfcOkPkt, 22),
    QVDEV_PACKET_FIELD(rxPfc0Pkt, 23),
    QVDEV_PACKET_FIELD(rxPfc1Pkt, 24),
    QVDEV_PACKET_FIELD(rxPfc2Pkt, 25),
    QVDEV_PACKET_FIELD(rxPfc3Pkt, 26),
    QVDEV_PACKET_FIELD(rxPfc4Pkt, 27),
    QVDEV_PACKET_FIELD(rxPfc5Pkt, 28),
    QVDEV_PACKET_FIELD(rxPfc6Pkt, 29),
    QVDEV_PACKET_FIELD(rxPfc7Pkt, 30),
    QVDEV_PACKET_FIELD(txPfcOkPkt, 13),
    QVDEV_PACKET_FIELD(txPfc0Pkt, 14),
    QVDEV_PACKET_FIELD(txPfc1Pkt, 15),
    QVDEV_PACKET_FIELD(txPfc2Pkt, 16),
    QVDEV_PACKET_FIELD(txPfc3Pkt, 17),
    QVDEV_PACKET_FIELD(txPfc4Pkt, 18),
    QVDEV_PACKET_FIELD(txPfc5Pkt, 19),
    QVDEV_PACKET_FIELD(txPfc6Pkt, 20),
    QVDEV_PACKET_FIELD(txPfc7Pkt, 21),
    QVDEV_PACKET_FIELD(rxRocePkt, 31),
    QVDEV_PACKET_FIELD(txRocePkt, 32),
    QVDEV_PACKET_FIELD(roceVerificationErrPkt, 33),
};
#undef QVDEV_PACKET_FIELD
// 21 entries of 8 bytes make 168 bytes. A field added to the record without a table entry stops
// the build; the reply indices are not covered by this check.
static_assert(sizeof(kPacketFields) / sizeof(kPacketFields[0]) * sizeof(uint64_t) == sizeof(qvdevPXULinkCounterExt_t));

// Goes through the same table as the copy, so the trace lists the fields in table order. The level
// is tested first, which spares the whole walk when nothing would be shown.
void dumpPacketCounters(const char *operation, const qvdevPXULinkCounterExt_t &info) {
  if (!vlogEnabled(11)) return;
  LogMessage line(0, __FILE__, operation, __LINE__);
  std::ostream &out = line.prefix();
  for (const PacketField &field : kPacketFields) {
    uint64_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t *>(&info) + field.record_offset, sizeof value);
    traceItem(out, field.name, value);
  }
}

// One kind of counters: the port check, the call into a zero-filled reply, and the
// record's leading counters from the reply's leading values.
template <typename Record>
int readCounters(const char *operation, Record *info, int dev, uint32_t port, int kind, bool traces_failure) {
  // The record must consist of whole 64-bit values and fit in the reply, or the copy at the end
  // would read past the buffer.
  static_assert(sizeof(Record) % sizeof(uint64_t) == 0 && sizeof(Record) <= kCounterReply);
  if (int code = Operation(operation, 0, dev, port, namedForm(operation, kCardPortForm)).gates()) return code;
  uint8_t reply[kCounterReply] = {};
  // A nonzero code goes back unchanged and the record stays as it was. The trace line is optional:
  // the basic and congestion counters ask for it, the error, event and task counters do not.
  if (int code = ncs_get_cnt_info(dev, static_cast<int>(port), kind, reply)) {
    if (traces_failure) traceFailure(operation, code);
    return code;
  }
  // The size of the record decides how much is taken: one of 24 bytes gets the first three of the
  // nine counters, and the rest is dropped.
  std::memcpy(info, reply, sizeof(Record));
  return QVDEV_SUCCESS;
}

}  // namespace

int T20CardInfo::qvdevGetPXULinkBasicCounter(qvdevPXULinkBasicCounter_t *info, int dev, uint32_t port) {
  return readCounters(__func__, info, dev, port, kBasic, true);
}

int T20CardInfo::qvdevGetPXULinkCongestionCtrlCounter(qvdevPXULinkCongestionCtrlCounter_t *info, int dev,
                                                      uint32_t port) {
  return readCounters(__func__, info, dev, port, kCongestion, true);
}

int T20CardInfo::qvdevGetPXULinkErrorCounter(qvdevPXULinkErrorCounter_t *info, int dev, uint32_t port) {
  return readCounters(__func__, info, dev, port, kError, false);
}

int T20CardInfo::qvdevGetPXULinkEventCounter(qvdevPXULinkEventCounter_t *info, int dev, uint32_t port) {
  return readCounters(__func__, info, dev, port, kEvent, false);
}

int T20CardInfo::qvdevGetPXULinkTaskStatsCounter(qvdevPXULinkTaskStatsCounter_t *info, int dev, uint32_t port) {
  return readCounters(__func__, info, dev, port, kTaskStats, false);
}

// Two calls share one reply buffer, zero-filled once: kind 1 fills the second half,
// then kind 2 the first. A failing second call leaves the second half written.
int T20CardInfo::qvdevGetPXULinkFlowCtrlCounter(qvdevPXULinkFlowCtrlCounter_t *info, int dev, uint32_t port) {
  // Each array takes one complete reply, so both have to hold exactly nine counters, 144 bytes
  // together.
  static_assert(sizeof(info->kind1Counter) == kCounterReply && sizeof(info->kind2Counter) == kCounterReply);
  if (int code = Operation(__func__, 0, dev, port, namedForm(__func__, kCardPortForm)).gates()) return code;
  uint8_t reply[kCounterReply] = {};
  if (int code = ncs_get_cnt_info(dev, static_cast<int>(port), kFlowCtrlSecondHalf, reply)) return code;
  std::memcpy(info->kind1Counter, reply, kCounterReply);
  if (int code = ncs_get_cnt_info(dev, static_cast<int>(port), kFlowCtrlFirstHalf, reply)) return code;
  std::memcpy(info->kind2Counter, reply, kCounterReply);
  return QVDEV_SUCCESS;
}

int T20CardInfo::qvdevGetPXULinkCounterExt(qvdevPXULinkCounterExt_t *info, int dev, uint32_t port) {
  if (int code = Operation(__func__, 0, dev, port, namedForm(__func__, kCardPortForm)).gates()) return code;
  uint64_t reply[kPacketReply / sizeof(uint64_t)] = {};
  // On failure the code is traced and returned before the loop, so the record is either filled in
  // every listed field or not touched.
  if (int code = ncs_get_pkt_info(dev, static_cast<int>(port), reply)) {
    traceFailure(__func__, code);
    return code;
  }
  // Picks 21 of the 34 values; those at indices 0 to 12 have no field in the record and are left
  // behind.
  for (const PacketField &field : kPacketFields) {
    std::memcpy(reinterpret_cast<uint8_t *>(info) + field.record_offset, &reply[field.reply_index], sizeof(uint64_t));
  }
  dumpPacketCounters(__func__, *info);
  return QVDEV_SUCCESS;
}

int T20CardInfo::qvdevGetPXULinkStatusV2(qvdevPXULinkStatusV2_t *info, int dev, uint32_t port) {
  // The operation is kept in a variable, unlike in the counter calls, because finish() is needed
  // after the card has answered.
  Operation op(__func__, 0, dev, port, namedForm(__func__, kStatusV2Form));
  if (int code = op.gates()) return code;
  uint32_t reply[kStatusReply / sizeof(uint32_t)] = {};
  // The reply buffer is the first argument here, but the last one in the two counter services.
  const int code = ncs_get_link_status(reply, dev, static_cast<int>(port));
  // The record, the field trace and the end of the operation belong to success alone; a failure
  // skips them and its code is returned below.
  if (code == QVDEV_SUCCESS) {
    info->portState = reply[0];
    info->serdesState = reply[1];
    info->cableState = reply[2];
    dumpFields(__func__, std::pair{"portState", info->portState}, std::pair{"serdesState", info->serdesState},
               std::pair{"cableState", info->cableState});
    op.finish();
  }
  return code;
}

}  // namespace qvdev
