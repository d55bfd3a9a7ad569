// The link ports of a device: the port check and the port-enabled test that the
// link operations run, and each port's status, version, speed and capability.
#include <cstddef>
#include <cstdint>

#include "common/last_error.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/link.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// Older drivers stop before the serdes state, and before the cable state.
constexpr uint32_t kSerdesFilled = offsetof(LinkStatusRequest, cable_state);
// The cable state needs the whole record back, while the serdes state above needs only the bytes
// up to the start of cable_state.
constexpr uint32_t kCableFilled = sizeof(LinkStatusRequest);
// Handed to copy_if_filled as the cable state for a reply that stops short of it.
constexpr uint32_t kCableNotReported = 2;
constexpr int kEnabledState = 1;

// The port's read requests: the port check, and no instance object.
constexpr RequestForm kVersionForm{.start = "get PXULink version",
                                   .feature = FEATURE_LINK_VERSION,
                                   .on_instance = OnInstance::Refused,
                                   .port_gate = PortGate::Checked};
// The port is only range-checked here, not required to be enabled: checkPXULinkPortEnable gets its
// answer from this very status read, so an enabled gate would be circular.
constexpr RequestForm kStatusForm{.start = "get PXULink status",
                                  .feature = FEATURE_LINK_STATUS,
                                  .on_instance = OnInstance::Refused,
                                  .port_gate = PortGate::Checked};
// Alone among these forms, the speed also needs the port enabled, so a port that is in range but
// down is turned away before the request.
constexpr RequestForm kSpeedForm{.start = "get PXULink speed",
                                 .feature = FEATURE_LINK_SPEED,
                                 .on_instance = OnInstance::Refused,
                                 .port_gate = PortGate::CheckedEnabled};
constexpr RequestForm kCapabilityForm{.start = "get PXULink capability",
                                      .feature = FEATURE_LINK_CAPABILITY,
                                      .on_instance = OnInstance::Refused,
                                      .port_gate = PortGate::Checked};
// Any driver answer but 0 leaves the PXU-D30 without ports.
constexpr RequestForm kPortCountForm{.on_failure = OnFailure::AnyNonZeroMapped};

}  // namespace

// Ports count from 0: with link_ports at 4, ports 0 to 3 pass and 4 fails. A port of -1 cast to
// uint32_t by a caller becomes 0xFFFFFFFF and fails the same comparison.
int checkLinkPort(uint32_t card_type, uint32_t port) {
  if (port < static_cast<uint32_t>(cardCapabilities(card_type).link_ports)) return QVDEV_SUCCESS;
  return storedFailure(QVDEV_ERROR_INVALID_LINK);
}

// The card's own table answers first, and the driver is asked only for cards marked for it. A
// failed request yields 0, so a caller cannot tell it from a device without ports.
int candidateLinkPorts(int handle, uint32_t card_type) {
  const CardCapabilities &card = cardCapabilities(card_type);
  if (card.link_ports_probed) return card.link_ports;
  if (!card.link_ports_from_driver) return 0;
  Request<QUOR_GET_LINK_PORT_IP> req("qvdevGetPXULinkPortNumber", kLinkPortIpVersion, handle, kPortCountForm);
  // port_count travels both ways: the entry room goes in, and the driver's count is read back from
  // the same field.
  if (req.send([](LinkPortIpRequest &r) { r.port_count = kLinkPortEntryRoom; }) != QVDEV_SUCCESS) return 0;
  // Read as signed so that a reply with the top bit set, such as 0xFFFFFFFF, becomes -1 and ends
  // as 0 ports.
  const auto reported = static_cast<int32_t>(req.record.port_count);
  return reported > 0 ? reported : 0;
}

// False means either that the status read failed or that the port is in another state. The version
// must be one the status request accepts, since it is passed on as the record's version.
bool checkPXULinkPortEnable(int version, int handle, int port) {
  qvdevPXULinkStatus_t status{};
  status.version = static_cast<uint32_t>(version);
  return qvdevGetPXULinkStatus(&status, handle, static_cast<uint32_t>(port)) == QVDEV_SUCCESS &&
         status.state == kEnabledState;
}

// The caller sets info->version beforehand, as the request is built from it. A failed send returns
// before any field is written.
int T20CardInfo::qvdevGetPXULinkVersion(qvdevPXULinkVersion_t *info, int dev, uint32_t port) {
  Request<QUOR_GET_LINK_VERSION> req(__func__, info->version, dev, port, kVersionForm);
  if (int code = req.send()) return code;
  info->major = req.record.major;
  info->minor = req.record.minor;
  info->build = req.record.build;
  return req.finish();
}

int T20CardInfo::qvdevGetPXULinkStatus(qvdevPXULinkStatus_t *info, int dev, uint32_t port) {
  Request<QUOR_GET_LINK_STATUS> req(__func__, info->version, dev, port, kStatusForm);
  if (int code = req.send()) return code;
  const LinkStatusRequest &reply = req.record;
  info->state = reply.state;
  copy_if_filled(req.filled(), kSerdesFilled, reply.serdes_state, info->serdes_state);
  // The newer records carry the cable state.
  if (info->version >= kLowestRecordVersion) {
    // An older caller's record lacks this field, so storing it without the version test could
    // write outside that record.
    copy_if_filled(req.filled(), kCableFilled, reply.cable_state, info->cable_state, kCableNotReported);
  }
  // These are the raw reply values, so after a short reply they can differ from what the caller's
  // record received.
  dumpFields(__func__, std::pair{"tmp.state", reply.state}, std::pair{"tmp.serdes_state", reply.serdes_state},
             std::pair{"tmp.cable_state", reply.cable_state});
  return req.finish();
}

int T20CardInfo::qvdevGetPXULinkSpeedInfo(qvdevPXULinkSpeedInfo_t *info, int dev, uint32_t port) {
  Request<QUOR_GET_LINK_SPEED> req(__func__, info->version, dev, port, kSpeedForm);
  if (int code = req.send()) return code;
  // Dividing in floating point keeps the fraction: a reply of 53125 becomes 53.125. The trace
  // below shows the undivided number.
  info->speed = static_cast<float>(req.record.speed) / 1000.0f;
  info->speed_fmt = req.record.speed_fmt;
  dumpFields(__func__, std::pair{"tmp.speed_fmt", req.record.speed_fmt}, std::pair{"tmp.speed", req.record.speed});
  return req.finish();
}

int T20CardInfo::qvdevGetPXULinkCapability(qvdevPXULinkCapability_t *info, int dev, uint32_t port) {
  Request<QUOR_GET_LINK_CAPABILITY> req(__func__, info->version, dev, port, kCapabilityForm);
  if (int code = req.send()) return code;
  info->cap_p2p_tsf = req.record.cap_p2p_tsf;
  info->cap_ilkn_fec = req.record.cap_ilkn_fec;
  dumpFields(__func__, std::pair{"tmp.cap_p2p_tsf", req.record.cap_p2p_tsf},
             std::pair{"tmp.cap_ilkn_fec", req.record.cap_ilkn_fec});
  return req.finish();
}

}  // namespace qvdev
