// The far end of a link port: the peer's serial numbers, slot and port, address,
// UUID and connect type, and the peer serial numbers of every port of a device.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/link.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"
#include "t20_interface/uuid_text.h"

namespace qvdev {
namespace {

// The extension block, as one run of bytes in both records.
constexpr size_t kExtensionBytes =
    offsetof(LinkRemoteInfoRequest, unused358) - offsetof(LinkRemoteInfoRequest, ext_u32);
static_assert(offsetof(qvdevPXULinkRemoteInfo_t, pad3) - offsetof(qvdevPXULinkRemoteInfo_t, ext_u32) ==
              kExtensionBytes);
static_assert(offsetof(qvdevPXULinkRemoteInfo_t, ext_u16) - offsetof(qvdevPXULinkRemoteInfo_t, ext_u32) ==
              offsetof(LinkRemoteInfoRequest, ext_u16) - offsetof(LinkRemoteInfoRequest, ext_u32));

// Older drivers stop before the further value, or before the extension.
constexpr uint32_t kRemoteExtFilled = offsetof(LinkRemoteInfoRequest, ext_u32);
constexpr uint32_t kExtensionFilled = sizeof(LinkRemoteInfoRequest);
// Record versions above this one carry the extension.
constexpr uint32_t kExtensionAfterVersion = 5;
constexpr size_t kDevSnPorts = std::size(qvdevPXULinkDevSN_t{}.mc_sn);

constexpr RequestForm kRemoteInfoForm{.start = "get PXULink remote info",
                                      .feature = FEATURE_LINK_REMOTE_INFO,
                                      .on_instance = OnInstance::Refused,
                                      .port_gate = PortGate::CheckedEnabled};
// Asked once for the device; each port's request then goes without gates.
constexpr RequestForm kDevSnForm{.start = "get PXULink device serial numbers",
                                 .feature = FEATURE_LINK_REMOTE_INFO,
                                 .on_instance = OnInstance::Refused};

// Raw bytes go into a trace line as hexadecimal digits: a zero byte would end the line.
struct HexBytes {
  char text[33];
};

HexBytes hexOf(const uint8_t (&bytes)[16]) {
  constexpr char kDigits[] = "0123456789abcdef";
  HexBytes hex{};
  for (size_t i = 0; i < sizeof(bytes); ++i) {
    hex.text[2 * i] = kDigits[bytes[i] >> 4];
    hex.text[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return hex;
}

}  // namespace

int T20CardInfo::qvdevGetPXULinkRemoteInfo(qvdevPXULinkRemoteInfo_t *info, int dev, uint32_t port) {
  Request<QUOR_GET_LINK_REMOTE_INFO> req(__func__, info->version, dev, port, kRemoteInfoForm);
  if (int code = req.send()) return code;
  const LinkRemoteInfoRequest &reply = req.record;
  info->mc_sn = reply.mc_sn;
  info->ba_sn = reply.ba_sn;
  info->slot_id = reply.slot_id;
  info->port_id = reply.port_id;
  std::memcpy(info->dev_ip, reply.dev_ip, sizeof(info->dev_ip));
  if (info->version > kExtensionAfterVersion) {
    if (req.filled() >= kExtensionFilled) {
      std::memcpy(&info->ext_u32, &reply.ext_u32, kExtensionBytes);
    } else {
      std::memset(&info->ext_u32, 0, kExtensionBytes);
    }
  }
  formatUuid(reply.uuid, info->uuid);
  info->dev_ip_version = reply.dev_ip_version;
  info->is_ip_valid = reply.is_ip_valid;
  info->type = reply.type;
  copy_if_filled(req.filled(), kRemoteExtFilled, reply.remote_ext, info->remote_ext);
  const HexBytes dev_ip = hexOf(reply.dev_ip);
  const HexBytes uuid_bytes = hexOf(reply.uuid);
  dumpFields(__func__, std::pair{"tmp.mc_sn", reply.mc_sn}, std::pair{"tmp.ba_sn", reply.ba_sn},
             std::pair{"tmp.slot_id", reply.slot_id}, std::pair{"tmp.port_id", reply.port_id},
             std::pair{"dev_ip_str", std::string_view(dev_ip.text)},
             std::pair{"uuid_str", std::string_view(uuid_bytes.text)},
             std::pair{"tmp.dev_ip_version", reply.dev_ip_version}, std::pair{"tmp.is_ip_valid", reply.is_ip_valid},
             std::pair{"tmp.type", reply.type});
  return req.finish();
}

int T20CardInfo::qvdevGetPXULinkDevSN(qvdevPXULinkDevSN_t *info, int dev) {
  Operation op(__func__, static_cast<int>(info->version), dev, kDevSnForm);
  if (int code = op.gates()) return code;
  const int counted = qvdevGetPXULinkPortNumber(dev);
  // The count never passes the ports that the record holds; the bound keeps it so.
  const size_t ports = counted <= 0 ? 0 : std::min(static_cast<size_t>(counted), kDevSnPorts);
  for (size_t p = 0; p < ports; ++p) {
    info->mc_sn[p] = 0;
    info->ba_sn[p] = 0;
    Request<QUOR_GET_LINK_REMOTE_INFO> req(__func__, info->version, dev, static_cast<uint32_t>(p), {});
    if (int code = req.send()) return code;
    info->mc_sn[p] = req.record.mc_sn;
    info->ba_sn[p] = req.record.ba_sn;
    dumpFields(__func__, std::pair{"tmp.mc_sn", req.record.mc_sn}, std::pair{"tmp.ba_sn", req.record.ba_sn});
  }
  return op.finish();
}

}  // namespace qvdev
