// The far end of a port over the length the driver filled and the record version,
// and the peer serial numbers of every port.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "link_fixture.h"

namespace link_test {
using namespace test_support;
namespace {

// Checks what the remote-info query and the peer serial-number query write about the far end of a
// port, down to the padding bytes. The remote-info query first tests that the port is enabled,
// then copies fields as far as the reply length and the record version allow. The serial-number
// query skips the enabled test, walks the ports from 0 to the card's port count and writes as it
// goes, so a failure leaves a partly filled record. Expected values are mostly read back from the
// simulated port.
class LinkRemote : public LinkTest {};

constexpr uint32_t kPort = 3;

struct RemoteCase {
  uint32_t filled;
  uint32_t version;
  bool remote_ext;
  enum { Untouched, Zero, FromDriver } extension;
};

// The lengths sit on both sides of two limits. At 95 remote_ext is still 0 and at 96 it arrives,
// in version 5 as well as 6. The extension needs all 360 bytes: 359 gives zeros in version 6. In
// versions 1 and 5 its bytes are not written at all, not even as zeros.
constexpr RemoteCase kRemotes[] = {
    {95, 6, false, RemoteCase::Zero},      {96, 6, true, RemoteCase::Zero},
    {359, 6, true, RemoteCase::Zero},      {360, 6, true, RemoteCase::FromDriver},
    {360, 5, true, RemoteCase::Untouched}, {359, 5, true, RemoteCase::Untouched},
    {95, 1, false, RemoteCase::Untouched},
};

TEST_F(LinkRemote, CopiesThePeerAndTheExtensionAsFarAsFilledForVersion6) {
  startWith(26);
  link().edit(0, kPort, [](qvsim::LinkPort &p) {
    // Sixteen different bytes, so a swapped byte or a dash in the wrong place changes the text.
    p.remote.uuid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  });
  const qvsim::LinkRemote want = link().port(0, kPort).remote;
  for (const RemoteCase &c : kRemotes) {
    SCOPED_TRACE("filled " + std::to_string(c.filled) + " version " + std::to_string(c.version));
    link().filled(0, qvsim::kGetLinkRemoteInfo, c.filled);
    host.clear_log();
    auto info = sentinelRecord<qvdevPXULinkRemoteInfo_t>(c.version);
    ASSERT_EQ(qvdevGetPXULinkRemoteInfo(&info, 0, kPort), QVDEV_SUCCESS);
    EXPECT_EQ(info.mc_sn, want.mc_sn);
    EXPECT_EQ(info.ba_sn, want.ba_sn);
    EXPECT_EQ(info.slot_id, want.slot_id);
    EXPECT_EQ(info.port_id, want.port_id);
    EXPECT_EQ(std::memcmp(info.dev_ip, want.dev_ip.data(), sizeof(info.dev_ip)), 0);
    EXPECT_STREQ(info.uuid, "00112233-4455-6677-8899-aabbccddeeff");
    // The text has 32 digits and 4 dashes; starting at byte 48, its 36 characters put the closing
    // zero at byte 84.
    EXPECT_EQ(reinterpret_cast<const char *>(&info)[84], '\0');
    EXPECT_EQ(info.dev_ip_version, want.dev_ip_version);
    EXPECT_EQ(info.is_ip_valid, want.is_ip_valid);
    EXPECT_EQ(info.type, want.type);
    EXPECT_EQ(info.remote_ext, c.remote_ext ? want.remote_ext : 0u);
    switch (c.extension) {
      case RemoteCase::Untouched: EXPECT_TRUE(untouchedBytes(info, 112, 374)); break;
      case RemoteCase::Zero: {
        const auto *bytes = reinterpret_cast<const uint8_t *>(&info);
        // Bytes 112 to 373 span ext_u32, ext_u16 and ext_bytes, so a single loop covers all three.
        for (size_t i = 112; i < 374; ++i) ASSERT_EQ(bytes[i], 0u) << "byte " << i;
        break;
      }
      case RemoteCase::FromDriver:
        EXPECT_EQ(info.ext_u32, want.ext_u32);
        EXPECT_EQ(info.ext_u16, want.ext_u16);
        EXPECT_EQ(std::memcmp(info.ext_bytes, want.ext_bytes.data(), sizeof(info.ext_bytes)), 0);
        break;
    }
    // These gaps keep the sentinel only if the query writes field by field; copying a whole
    // structure over the caller's record would overwrite them.
    for (auto [from, to] : {std::pair{4, 8}, std::pair{85, 88}, std::pair{100, 104}, std::pair{374, 376}}) {
      EXPECT_TRUE(untouchedBytes(info, from, to)) << "pad bytes " << from;
    }
    const auto asked = sent(qvsim::kGetLinkRemoteInfo);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].version, c.version);
    // The request offers the full 360 bytes even for version 1, so the version trims the copy, not
    // the request.
    EXPECT_EQ(asked[0].offered, 360u);
  }
}

TEST_F(LinkRemote, UuidTextIsLowerCaseInItsGroupsForAnyBytes) {
  startWith(26);
  // 0xAF has a letter in its low and high digit and its top bit set, so upper-case output or a
  // sign-extended byte would show.
  link().edit(0, kPort, [](qvsim::LinkPort &p) { p.remote.uuid.fill(0xAF); });
  qvdevPXULinkRemoteInfo_t info{};
  info.version = 5;
  ASSERT_EQ(qvdevGetPXULinkRemoteInfo(&info, 0, kPort), QVDEV_SUCCESS);
  EXPECT_STREQ(info.uuid, "afafafaf-afaf-afaf-afaf-afafafafafaf");
}

TEST_F(LinkRemote, PortNotEnabledAsksNoRemoteInfo) {
  startWith(20);
  link().edit(0, kPort, [](qvsim::LinkPort &p) { p.enabled = false; });
  auto info = sentinelRecord<qvdevPXULinkRemoteInfo_t>(6);
  EXPECT_EQ(qvdevGetPXULinkRemoteInfo(&info, 0, kPort), QVDEV_ERROR_NOT_SUPPORTED);
  // The status query that tests the port comes first, and its answer must stop the call before any
  // remote request.
  EXPECT_TRUE(sent(qvsim::kGetLinkRemoteInfo).empty());
  EXPECT_TRUE(untouchedBytes(info, 4, sizeof(info)));
}

TEST_F(LinkRemote, FailedRequestWritesNothing) {
  startWith(20);
  host.fault(qvsim::kControlNode, qvsim::kGetLinkRemoteInfo, qvsim::Fault::error(EEXIST));
  auto info = sentinelRecord<qvdevPXULinkRemoteInfo_t>(6);
  EXPECT_EQ(qvdevGetPXULinkRemoteInfo(&info, 0, kPort), QVDEV_ERROR_DUPLICATE);
  EXPECT_TRUE(untouchedBytes(info, 4, sizeof(info)));
}

// ---- Peer serial numbers ---------------------------------------------------------------

TEST_F(LinkRemote, SerialNumbersOfEveryPortEnabledOrNot) {
  startWith(20);
  // Port 2 is disabled but must still be asked, which is why six requests are expected below.
  link().edit(0, 2, [](qvsim::LinkPort &p) { p.enabled = false; });
  auto sn = sentinelRecord<qvdevPXULinkDevSN_t>(6);
  ASSERT_EQ(qvdevGetPXULinkDevSN(&sn, 0), QVDEV_SUCCESS);
  for (uint32_t p = 0; p < 6; ++p) {
    EXPECT_EQ(sn.mc_sn[p], link().port(0, p).remote.mc_sn) << p;
    EXPECT_EQ(sn.ba_sn[p], link().port(0, p).remote.ba_sn) << p;
  }
  // mc_sn starts at byte 8 and ba_sn at byte 72, eight entries of eight bytes each. Six ports fill
  // mc_sn up to byte 56, so entries 6 and 7 keep the sentinel.
  EXPECT_TRUE(untouchedBytes(sn, 8 + 6 * 8, 72)) << "mc_sn of ports the card does not have";
  EXPECT_TRUE(untouchedBytes(sn, 72 + 6 * 8, sizeof(sn)));
  const auto asked = sent(qvsim::kGetLinkRemoteInfo);
  ASSERT_EQ(asked.size(), 6u);
  for (const qvsim::LogEntry &entry : asked) EXPECT_EQ(entry.version, 6u);
}

TEST_F(LinkRemote, SerialNumbersStopAtTheFirstFailingPort) {
  startWith(20);
  link().fail_port(0, 3, qvsim::kGetLinkRemoteInfo, qvsim::Result::fail(EBUSY));
  auto sn = sentinelRecord<qvdevPXULinkDevSN_t>(6);
  EXPECT_EQ(qvdevGetPXULinkDevSN(&sn, 0), QVDEV_ERROR_IN_USE);
  for (uint32_t p = 0; p < 3; ++p) EXPECT_EQ(sn.mc_sn[p], link().port(0, p).remote.mc_sn) << p;
  // The failing port's own entries are zeroed, not left as they were. Ports 0 to 2 keep their
  // numbers and ports 4 to 7 the sentinel, so an error does not mean an unchanged record.
  EXPECT_EQ(sn.mc_sn[3], 0u);
  EXPECT_EQ(sn.ba_sn[3], 0u);
  EXPECT_TRUE(untouchedBytes(sn, 8 + 4 * 8, 72));
  EXPECT_TRUE(untouchedBytes(sn, 72 + 4 * 8, sizeof(sn)));
}

TEST_F(LinkRemote, SerialNumbersOfACardWithoutPortsWriteNothing) {
  startWith(21);
  auto sn = sentinelRecord<qvdevPXULinkDevSN_t>(6);
  // A port count of 0 is a success with nothing to ask, whereas an instance of the card is
  // refused.
  EXPECT_EQ(qvdevGetPXULinkDevSN(&sn, 0), QVDEV_SUCCESS);
  EXPECT_TRUE(untouchedBytes(sn, 4, sizeof(sn)));
  EXPECT_TRUE(sent(qvsim::kGetLinkRemoteInfo).empty());
  EXPECT_EQ(qvdevGetPXULinkDevSN(&sn, kInstanceOf0), QVDEV_ERROR_NOT_SUPPORTED);
}

// The count's probes may leave their failure as the last error while the serial
// numbers succeed.
TEST_F(LinkRemote, SerialNumbersOfAPxuD30FollowItsPortCount) {
  startWith(26);
  link().reported_ports(0, 10);
  auto sn = sentinelRecord<qvdevPXULinkDevSN_t>(6);
  qvdevGetLastError();
  EXPECT_EQ(qvdevGetPXULinkDevSN(&sn, 0), QVDEV_SUCCESS);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_LINK);
  // The ten reported ports are cut to eight, the length of both arrays; a walk over ten would
  // write past them.
  EXPECT_EQ(sent(qvsim::kGetLinkRemoteInfo).size(), 8u);
  EXPECT_EQ(sn.ba_sn[7], link().port(0, 7).remote.ba_sn);
}

}  // namespace
}  // namespace link_test
