// The configuration of a link port: its mode, its RoCE controls, enabling and
// disabling it, and the IP address the driver reports for it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/link.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

enum : uint8_t { kGet = 0, kSet = 1 };

// The driver and the records number the modes differently; a code the table does
// not list reads as `otherwise`.
struct CodeMap {
  std::span<const uint32_t> known;
  uint32_t otherwise;
  uint32_t operator()(uint32_t driver_code) const {
    return driver_code < known.size() ? known[driver_code] : otherwise;
  }
};
constexpr uint32_t kModeCodes[] = {0, 2};
constexpr uint32_t kCapabilityCodes[] = {0, 2, 3};
constexpr CodeMap kModeOfDriver{kModeCodes, 3};
constexpr CodeMap kCapabilityOfDriver{kCapabilityCodes, 1};
constexpr uint32_t kBothModes = 1;

// The driver mode that a wanted record mode is set with; 0 for none.
constexpr uint32_t driverModeFor(uint32_t mode) {
  switch (mode) {
    case 2: return 1;
    case 3: return 2;
    default: return 0;
  }
}

constexpr uint8_t kIpv4 = 4;
constexpr uint8_t kIpv6 = 6;

// The configuration requests: the caller's version, the port check; an instance
// object is served unless the operation refuses it. Setters fail on a positive
// driver code too; readers only on -1.
constexpr RequestForm kGetModeForm{
    .start = "get PXULink port mode", .feature = FEATURE_LINK_PORT_MODE, .port_gate = PortGate::Checked};
constexpr RequestForm kSetModeForm{.start = "set PXULink port mode",
                                   .feature = FEATURE_LINK_PORT_MODE,
                                   .on_failure = OnFailure::AnyNonZeroMapped,
                                   .port_gate = PortGate::Checked};
constexpr RequestForm kGetRoceForm{
    .start = "get PXULink RoCE control", .feature = FEATURE_LINK_ROCE, .port_gate = PortGate::Checked};
constexpr RequestForm kSetRoceForm{.start = "set PXULink RoCE control",
                                   .feature = FEATURE_LINK_ROCE,
                                   .on_failure = OnFailure::AnyNonZeroMapped,
                                   .port_gate = PortGate::Checked};
constexpr RequestForm kEnableForm{.start = "enable PXULink",
                                  .feature = FEATURE_LINK_ENABLE,
                                  .on_failure = OnFailure::AnyNonZeroMapped,
                                  .on_instance = OnInstance::Refused,
                                  .port_gate = PortGate::Checked};
constexpr RequestForm kDisableForm{.start = "disable PXULink",
                                   .feature = FEATURE_LINK_DISABLE,
                                   .on_failure = OnFailure::AnyNonZeroMapped,
                                   .on_instance = OnInstance::Refused,
                                   .port_gate = PortGate::Checked};
constexpr RequestForm kPortIpForm{.start = "get PXULink port IP",
                                  .feature = FEATURE_LINK_PORT_IP,
                                  .on_instance = OnInstance::Refused,
                                  .port_gate = PortGate::Checked};

// The address text of a valid entry: dotted IPv4, empty for IPv6 (its layout in
// the entry is the driver's), "0" for any other version.
void formatEntryAddress(const LinkPortEntry &entry, char (&text)[sizeof(qvdevPXULinkPortIP_t::ip)]) {
  if (entry.ip_version == kIpv4) {
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", entry.ip_addr[3], entry.ip_addr[2], entry.ip_addr[1],
                  entry.ip_addr[0]);
  } else if (entry.ip_version == kIpv6) {
    text[0] = '\0';
  } else {
    std::snprintf(text, sizeof(text), "0");
  }
}

}  // namespace

namespace {

int setLinkEnable(const char *trace_name, int dev, uint32_t port, bool enable) {
  // The driver takes an enable or a disable in the head version, whatever asks for it.
  Request<QUOR_SET_LINK_ENABLE> req(trace_name, kHeadVersion, dev, port, enable ? kEnableForm : kDisableForm);
  if (int code = req.send([enable](LinkEnableRequest &r) { r.enable = enable ? 1 : 0; })) return code;
  return req.finish();
}

}  // namespace

int T20CardInfo::qvdevGetPXULinkPortMode(qvdevPXULinkPortMode_t *info, int dev, uint32_t port) {
  Request<QUOR_CTRL_LINK_PORT_MODE> req(__func__, info->version, dev, port, kGetModeForm);
  if (int code = req.send([](LinkPortModeRequest &r) { r.op = kGet; })) return code;
  info->mode = kModeOfDriver(req.record.mode);
  info->capability = kCapabilityOfDriver(req.record.capability);
  return req.finish();
}

int T20CardInfo::qvdevSetPXULinkPortMode(qvdevPXULinkPortMode_t *info, int dev, uint32_t port) {
  Request<QUOR_CTRL_LINK_PORT_MODE> req(__func__, info->version, dev, port, kSetModeForm);
  if (int code = req.gates()) return code;
  // Asked once: a failing query ends the set with its own result.
  qvdevPXULinkPortMode_t current{};
  current.version = info->version;
  current.mode = info->mode;
  if (int code = qvdevGetPXULinkPortMode(&current, dev, port)) return code;
  const uint32_t wanted = info->mode;
  if (wanted != current.capability && current.capability != kBothModes) return QVDEV_ERROR_INVALID_ARGUMENT;
  const uint32_t driver_mode = driverModeFor(wanted);
  if (driver_mode == 0) return QVDEV_ERROR_INVALID_ARGUMENT;
  if (int code = req.send([driver_mode](LinkPortModeRequest &r) {
        r.op = kSet;
        r.mode = driver_mode;
      })) {
    return code;
  }
  return req.finish();
}

int T20CardInfo::qvdevGetPXULinkOverRoCECtrl(qvdevPXULinkOverRoCECtrl_t *info, int dev, uint32_t port) {
  Request<QUOR_CTRL_LINK_ROCE> req(__func__, info->version, dev, port, kGetRoceForm);
  const uint32_t ctrl_id = info->ctrl_id;
  if (int code = req.send([ctrl_id](LinkRoceRequest &r) {
        r.op = kGet;
        r.ctrl_id = ctrl_id;
      })) {
    return code;
  }
  info->ctrl_value = req.record.ctrl_value;
  return req.finish();
}

int T20CardInfo::qvdevSetRoceCtrl(qvdevPXULinkOverRoCECtrl_t *info, int dev, uint32_t port) {
  Request<QUOR_CTRL_LINK_ROCE> req(__func__, info->version, dev, port, kSetRoceForm);
  const uint32_t ctrl_id = info->ctrl_id;
  const uint32_t ctrl_value = info->ctrl_value;
  if (int code = req.send([ctrl_id, ctrl_value](LinkRoceRequest &r) {
        r.op = kSet;
        r.ctrl_id = ctrl_id;
        r.ctrl_value = ctrl_value;
      })) {
    return code;
  }
  return req.finish();
}

int T20CardInfo::qvdevEnablePXULink(int dev, uint32_t port) { return setLinkEnable(__func__, dev, port, true); }

int T20CardInfo::qvdevDisablePXULink(int dev, uint32_t port) { return setLinkEnable(__func__, dev, port, false); }

int T20CardInfo::qvdevGetPXULinkPortIP(qvdevPXULinkPortIP_t *info, int dev, uint32_t port) {
  // The entries the request points at; the driver is offered the 48-byte request alone.
  LinkPortEntry entries[kLinkPortEntryRoom] = {};
  Request<QUOR_GET_LINK_PORT_IP> req(__func__, kLinkPortIpVersion, dev, port, kPortIpForm);
  if (int code = req.send([info, &entries](LinkPortIpRequest &r) {
        std::memset(info->ip, 0, sizeof(info->ip));
        r.port_count = kLinkPortEntryRoom;
        r.port_list = reinterpret_cast<uintptr_t>(entries);
      })) {
    return code;
  }
  info->ip_version = 0;
  // The port check keeps the port inside the list; the driver's count may end it sooner.
  const uint32_t listed = std::min(req.record.port_count, kLinkPortEntryRoom);
  if (port < listed && entries[port].status == 0) {
    const LinkPortEntry &entry = entries[port];
    info->ip_version = entry.ip_version;
    char text[sizeof(info->ip)] = {};
    formatEntryAddress(entry, text);
    std::memcpy(info->ip, text, std::strlen(text) + 1);
  }
  return req.finish();
}

}  // namespace qvdev
