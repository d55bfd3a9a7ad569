// The PXU-Link ports of the simulated cards: what the driver answers about each
// port of a driver handle (status, version, speed, capability, counters and their
// reset, mode, RoCE controls, enabling, port IP entries and the far end).
//
// Every port starts with values of its own (counters, addresses and serials differ
// per handle, port and field), enabled and up; a test changes what it needs:
//
//   qvsim::LinkModel& link = host.layer<qvsim::LinkModel>();
//   link.edit(0, 2, [](qvsim::LinkPort& p) { p.state = 2; p.speed = -500; });
//   link.filled(0, qvsim::kGetLinkStatus, 24).reported_ports(1, 10);
//   link.fail_port(0, 3, qvsim::kGetLinkRemoteInfo, qvsim::Result::fail(EIO));
//
// Each port has an optical module; a test sets its image through CmisImage:
//
//   link.edit(0, 1, [](qvsim::LinkPort& p) {
//     p.optical.lane_count = 4;
//     p.optical.position("2:2").image.signed_byte(qvsim::cmis::kTemperature, -10);
//   });
//
// A handle of no card is ENODEV, a record offered at any other length than the
// request's is EINVAL, and a port that the card type does not have is EINVAL.
// Instance handles have ports of their own unless a request number refuses them.
// Every card brings the layer; the 64-bit id of the port-IP reply is the card's
// (Card::link_port_value).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kGetLinkVersion = request_number(Dir::read, 24, 'Z', 22);
inline constexpr std::uint32_t kGetLinkStatus = request_number(Dir::read, 32, 'Z', 23);
inline constexpr std::uint32_t kGetLinkSpeed = request_number(Dir::read, 28, 'Z', 24);
inline constexpr std::uint32_t kGetLinkCapability = request_number(Dir::read, 28, 'Z', 25);
inline constexpr std::uint32_t kGetLinkCounters = request_number(Dir::read, 176, 'Z', 26);
inline constexpr std::uint32_t kResetLinkCounters = request_number(Dir::read, 24, 'Z', 27);
inline constexpr std::uint32_t kGetLinkRemoteInfo = request_number(Dir::read, 360, 'Z', 28);
inline constexpr std::uint32_t kCtrlLinkPortMode = request_number(Dir::read, 32, 'Z', 47);
inline constexpr std::uint32_t kCtrlLinkRoce = request_number(Dir::read, 32, 'Z', 48);
inline constexpr std::uint32_t kSetLinkEnable = request_number(Dir::read, 24, 'Z', 88);
inline constexpr std::uint32_t kGetOpticalInfo = request_number(Dir::read, 800, 'Z', 86);
static_assert(kGetLinkStatus == 0x80205A17 && kGetLinkCounters == 0x80B05A1A && kGetLinkRemoteInfo == 0x81685A1C);
static_assert(kCtrlLinkPortMode == 0x80205A2F && kCtrlLinkRoce == 0x80205A30 && kSetLinkEnable == 0x80185A58);
static_assert(kGetOpticalInfo == 0x83205A56);

// The u64 slots of the counter reply, from +24 to the end (+112 among them).
inline constexpr std::size_t kLinkCounterSlots = 19;
inline constexpr std::size_t kLinkCountersFirst = 24;

struct LinkPortIp {
  std::uint32_t status = 0;  // 0: valid
  std::uint8_t ip_version = 4;
  std::array<std::uint8_t, 4> address{};  // least significant byte first, as the entry holds it
};

struct LinkRemote {
  std::uint64_t mc_sn = 0;
  std::uint64_t ba_sn = 0;
  std::uint32_t slot_id = 0;
  std::uint32_t port_id = 0;
  std::array<std::uint8_t, 16> dev_ip{};
  std::array<std::uint8_t, 16> uuid{};
  std::uint32_t dev_ip_version = 0;
  std::uint32_t is_ip_valid = 0;
  std::uint32_t type = 0;
  std::uint64_t remote_ext = 0;
  std::uint32_t ext_u32 = 0;
  std::uint16_t ext_u16 = 0;
  std::array<std::uint8_t, 256> ext_bytes{};
};

// A module's management memory as the driver copies it (768 bytes: the lower memory,
// upper pages 00h, 01h, 02h, an unread page and page 11h), written by place in the
// module's own encodings.
inline constexpr std::size_t kCmisImageSize = 768;

// Places of the CMIS memory that a test sets, as offsets into the image.
namespace cmis {
inline constexpr std::size_t kModuleFlags = 9;     // bits 0-3 temperature, 4-7 voltage
inline constexpr std::size_t kTemperature = 14;    // signed, degrees C
inline constexpr std::size_t kSupplyVoltage = 16;  // be16, 100 uV
inline constexpr std::size_t kIdentifier = 128;
inline constexpr std::size_t kVendorName = 129;  // 16 bytes, space padded
inline constexpr std::size_t kVendorOui = 145;
inline constexpr std::size_t kVendorPn = 148;
inline constexpr std::size_t kVendorSn = 166;
inline constexpr std::size_t kDateCode = 182;               // 8 bytes
inline constexpr std::size_t kWavelength = 266;             // be16, 0.05 nm
inline constexpr std::size_t kBiasScale = 288;              // bits 4-3
inline constexpr std::size_t kTemperatureThresholds = 384;  // signed, every second byte
inline constexpr std::size_t kVoltageThresholds = 392;      // be16 x 4
inline constexpr std::size_t kTxPowerThresholds = 432;
inline constexpr std::size_t kTxBiasThresholds = 440;
inline constexpr std::size_t kRxPowerThresholds = 448;
inline constexpr std::size_t kTxLos = 648;
inline constexpr std::size_t kTxPowerFlags = 651;  // four bytes: high/low alarm, high/low warning
inline constexpr std::size_t kTxBiasFlags = 655;
inline constexpr std::size_t kRxLos = 659;
inline constexpr std::size_t kRxPowerFlags = 661;
inline constexpr std::size_t kTxPower = 666;  // be16 per lane, 0.1 uW
inline constexpr std::size_t kTxBias = 682;   // be16 per lane, 2 uA at bias scale 0
inline constexpr std::size_t kRxPower = 698;
}  // namespace cmis

class CmisImage {
 public:
  CmisImage& byte(std::size_t at, std::uint8_t value);
  CmisImage& signed_byte(std::size_t at, std::int8_t value);
  CmisImage& be16(std::size_t at, std::uint16_t value);
  CmisImage& flag(std::size_t at, unsigned bit, bool on = true);
  // A text field as modules store it: the text, then spaces to the field's end.
  CmisImage& text(std::size_t at, std::string_view text, std::size_t field = 16);
  std::uint8_t at(std::size_t at) const { return at < bytes_.size() ? bytes_[at] : 0; }
  const std::array<std::uint8_t, kCmisImageSize>& bytes() const { return bytes_; }
  std::array<std::uint8_t, kCmisImageSize>& bytes() { return bytes_; }

  // A working 8-lane module with no flag set, its values differing per `seed`.
  static CmisImage plausible(std::uint32_t seed);

 private:
  std::array<std::uint8_t, kCmisImageSize> bytes_{};
};

// The module of a port as the optical request reports it.
struct OpticalModule {
  bool present = true;
  std::uint32_t lane_count = 8;
  std::array<char, 5> port_text{};  // raw: five bytes, a terminator only if they leave room
  CmisImage image;
  // Run on a copy of the image at every request: the values of a module at work.
  std::function<void(CmisImage&)> moves;

  // The position text, cut to five bytes and zero-padded.
  OpticalModule& position(std::string_view text);
};

// One port as the driver keeps it.
struct LinkPort {
  std::uint32_t state = 1;  // reported while enabled; a disabled port reports 0
  bool enabled = true;      // what the enable request changes
  std::uint32_t serdes_state = 1;
  std::uint32_t cable_state = 1;
  std::array<std::uint8_t, 3> version{1, 2, 3};
  std::int32_t speed = 100000;  // thousandths
  std::uint32_t speed_fmt = 1;
  std::uint32_t cap_p2p_tsf = 1;
  std::uint32_t cap_ilkn_fec = 1;
  std::array<std::uint64_t, kLinkCounterSlots> counters{};
  std::uint32_t driver_mode = 1;                // driver code
  std::uint32_t driver_capability = 3;          // driver code
  std::map<std::uint32_t, std::uint32_t> roce;  // by ctrl_id; an unset one reads ctrl_id * 100 + port
  LinkPortIp ip;
  LinkRemote remote;
  std::vector<std::uint32_t> resets;  // selectors of the reset requests, oldest first
  OpticalModule optical;
};

struct LinkState;

class LinkModel : public Layer {
 public:
  explicit LinkModel(Host& host);
  ~LinkModel() override;

  // Changes one port of a driver handle under the model's lock.
  LinkModel& edit(std::uint16_t handle, std::uint32_t port, const std::function<void(LinkPort&)>& change);
  // The port as it stands now.
  LinkPort port(std::uint16_t handle, std::uint32_t port) const;

  // The port count of the port-IP reply (default: the ports of the card type).
  LinkModel& reported_ports(std::uint16_t handle, std::uint32_t count);
  // The length filled that replies of one request number report (default: all).
  LinkModel& filled(std::uint16_t handle, std::uint32_t number, std::uint32_t length);
  // Requests of one number on one port answer this (an errno or a driver code).
  LinkModel& fail_port(std::uint16_t handle, std::uint32_t port, std::uint32_t number, Result result);
  // Requests of one number that carry an instance handle answer this.
  LinkModel& refuse_instances(std::uint32_t number, Result result);

 private:
  std::shared_ptr<LinkState> state_;
};

// The link ports of a demo card of this kind.
std::uint32_t demo_ports(DemoKind kind);

}  // namespace qvsim
