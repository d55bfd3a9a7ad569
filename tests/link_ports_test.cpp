// The port count by card type and by what the driver reports, and what the status,
// version, speed and capability queries copy from the driver's replies.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "link_fixture.h"

namespace link_test {
using namespace test_support;
namespace {

// Runs the port count and the status, version, speed and capability queries against simulated
// cards, checking both the answers and the requests that reached the driver. A test adds its
// cards, starts the library, edits a simulated port or plants a failure, then calls a query and
// compares the record with the planted values. The request log is a second witness, and records
// pre-filled with a sentinel pattern show which bytes a query left alone. A call that returns a
// count has no room for an error code, so its failures are read from the last-error cell.
class LinkPorts : public LinkTest {};

// ---- Port count -------------------------------------------------------------------

struct CountCase {
  uint32_t type;
  int count;
  size_t probes;    // status requests
  bool asks_ports;  // a port-IP request
};

// The row index doubles as the device handle, because the test adds one card per row in this
// order. Type 20 answers 6 without a request, types 23 and 24 probe four ports, and type 26 first
// asks the driver for its ports and then probes eight.
constexpr CountCase kCounts[] = {
    {20, 6, 0, false}, {21, 0, 0, false}, {22, 0, 0, false}, {23, 4, 4, false}, {24, 4, 4, false},
    {25, 0, 0, false}, {26, 8, 8, true},  {27, 0, 0, false}, {16, 0, 0, false},
};

TEST_F(LinkPorts, CountFollowsTheCardTypeAndCountsPortsThatAreDown) {
  for (const CountCase &c : kCounts) cards.add(qvsim::Card::type(c.type));
  start();
  for (int dev = 0; dev < static_cast<int>(std::size(kCounts)); ++dev) {
    // A port that is down still counts; only a status that cannot be read does not.
    link().edit(static_cast<uint16_t>(dev), 1, [](qvsim::LinkPort &p) { p.state = 0; });
  }
  for (int dev = 0; dev < static_cast<int>(std::size(kCounts)); ++dev) {
    const CountCase &c = kCounts[dev];
    SCOPED_TRACE("type " + std::to_string(c.type));
    // Drops the requests of the start and of the previous row, so the numbers below belong to this
    // one call.
    host.clear_log();
    EXPECT_EQ(qvdevGetPXULinkPortNumber(dev), c.count);
    EXPECT_EQ(sent(qvsim::kGetLinkStatus).size(), c.probes);
    EXPECT_EQ(sent(qvsim::kGetLinkPortIp).size(), c.asks_ports ? 1u : 0u);
    if (c.type == 20) {
      EXPECT_TRUE(host.log().empty()) << "a PXU-B30 asks nothing";
    }
    // The count takes no record from its caller, so the version 5 in its requests is its own
    // choice.
    for (const qvsim::LogEntry &probe : sent(qvsim::kGetLinkStatus)) EXPECT_EQ(probe.version, 5u);
    for (const qvsim::LogEntry &ask : sent(qvsim::kGetLinkPortIp)) {
      EXPECT_EQ(ask.version, 5u);
      EXPECT_EQ(ask.offered, 48u);
    }
  }
}

// One of four ports answers EBUSY, so the count falls to 3 instead of the call failing. The only
// trace is the last-error cell, where EBUSY arrives as QVDEV_ERROR_IN_USE.
TEST_F(LinkPorts, CountLeavesTheLastFailureOfItsProbes) {
  cards.add(qvsim::Card::type(23));
  start();
  link().fail_port(0, 2, qvsim::kGetLinkStatus, qvsim::Result::fail(EBUSY));
  // The test relies on a read resetting the cell, so that nothing left by the start can pass for
  // the probe's failure.
  qvdevGetLastError();
  EXPECT_EQ(qvdevGetPXULinkPortNumber(0), 3);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_IN_USE);
}

TEST_F(LinkPorts, PxuD30CountIsBoundedByItsPortsWhateverTheDriverReports) {
  cards.add(qvsim::Card::type(26));
  start();
  for (uint32_t reported : {10u, 0x7FFFFFFFu}) {
    SCOPED_TRACE(reported);
    link().reported_ports(0, reported);
    host.clear_log();
    qvdevGetLastError();
    // A report of 10 gives 8 ports and 8 probes, with the excess visible only as
    // QVDEV_ERROR_INVALID_LINK in the cell.
    EXPECT_EQ(qvdevGetPXULinkPortNumber(0), 8);
    EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_LINK);
    EXPECT_EQ(sent(qvsim::kGetLinkStatus).size(), 8u);
    // One port-IP request and eight probes make nine entries. The limit of 20 leaves some room,
    // yet a loop running to 0x7FFFFFFF would break it.
    EXPECT_LE(host.log().size(), 20u) << "bounded work for any reported count";
  }
  // Below the limit the driver's number decides: 3 gives 3, although all eight ports would answer
  // a probe.
  link().reported_ports(0, 3);
  EXPECT_EQ(qvdevGetPXULinkPortNumber(0), 3);
  link().reported_ports(0, 0);
  EXPECT_EQ(qvdevGetPXULinkPortNumber(0), 0);
  link().reported_ports(0, 0x80000000u);  // negative as the driver's signed count
  EXPECT_EQ(qvdevGetPXULinkPortNumber(0), 0);
}

TEST_F(LinkPorts, PxuD30CountIsZeroWhenThePortRequestFails) {
  cards.add(qvsim::Card::type(26));
  start();
  // A failing system call and a nonzero driver code must both end the count before the first
  // probe.
  for (const qvsim::Fault &fault : {qvsim::Fault::error(EIO), qvsim::Fault::driver_code(1)}) {
    host.fault(qvsim::kControlNode, qvsim::kGetLinkPortIp, fault);
    host.clear_log();
    EXPECT_EQ(qvdevGetPXULinkPortNumber(0), 0);
    EXPECT_TRUE(sent(qvsim::kGetLinkStatus).empty());
  }
}

TEST_F(LinkPorts, CountOfAnInstanceIsZeroButForAPxuB30) {
  cards.add(qvsim::Card::type(20).with_instances(1));
  cards.add(qvsim::Card::type(26).with_instances(1));
  start();
  // 0x100 is instance 1 of device 0 and 0x101 is instance 1 of device 1. Type 20 answers from the
  // card type alone, so its instance gets 6 as well.
  EXPECT_EQ(qvdevGetPXULinkPortNumber(1 << 8 | 0), 6);
  qvdevGetLastError();
  EXPECT_EQ(qvdevGetPXULinkPortNumber(1 << 8 | 1), 0);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NOT_SUPPORTED);
}

TEST_F(LinkPorts, CountIsZeroWithoutALibraryOrAHandle) {
  cards.add(qvsim::Card::type(20));
  EXPECT_EQ(qvdevGetPXULinkPortNumber(0), 0);
  start();
  // Handle 0 is the sole valid one here. 5 << 8 is 0x500, instance 5 of a device that has no
  // instances.
  for (int dev : {-1, 1, 255, 0x7FFFFF00, 5 << 8}) {
    qvdevGetLastError();
    EXPECT_EQ(qvdevGetPXULinkPortNumber(dev), 0) << dev;
    EXPECT_EQ(qvdevGetLastError(), 0) << "stores nothing itself";
  }
}

// ---- Status -----------------------------------------------------------------------

struct StatusCase {
  uint32_t filled;
  uint32_t version;
  bool serdes;  // from the driver, else 0
  int cable;    // -1: from the driver; -2: not written; else the value
};

// The driver's length decides what is copied: 24 bytes stop short of serdes_state, which then
// reads 0; 28 include it but not cable_state, which reads 2 in version 6; 32 bring both. Versions
// 1 and 5 leave cable_state alone even at 32. The state itself arrives in each row, even with 0
// bytes filled.
constexpr StatusCase kStatus[] = {
    {24, 6, false, 2},  {28, 6, true, 2},  {32, 6, true, -1}, {32, 5, true, -2},
    {24, 5, false, -2}, {32, 1, true, -2}, {0, 6, false, 2},
};

TEST_F(LinkPorts, StatusCopiesAsFarAsTheDriverFilledAndCableStateFromVersion6) {
  startWith(26);
  link().edit(0, 3, [](qvsim::LinkPort &p) {
    p.state = 7;
    p.serdes_state = 8;
    p.cable_state = 9;
  });
  for (const StatusCase &c : kStatus) {
    SCOPED_TRACE("filled " + std::to_string(c.filled) + " version " + std::to_string(c.version));
    link().filled(0, qvsim::kGetLinkStatus, c.filled);
    auto status = sentinelRecord<qvdevPXULinkStatus_t>(c.version);
    ASSERT_EQ(qvdevGetPXULinkStatus(&status, 0, 3), QVDEV_SUCCESS);
    EXPECT_EQ(status.state, 7u);
    EXPECT_EQ(status.serdes_state, c.serdes ? 8u : 0u);
    if (c.cable == -2) {
      // Bytes 12 to 15 are cable_state, behind the version, state and serdes_state of four bytes
      // each.
      EXPECT_TRUE(untouchedBytes(status, 12, 16));
    } else {
      EXPECT_EQ(status.cable_state, c.cable == -1 ? 9u : static_cast<uint32_t>(c.cable));
    }
  }
}

TEST_F(LinkPorts, StatusHeadCarriesTheVersionThePortAndTheDriverHandle) {
  cards.add(qvsim::Card::type(20).number(4));
  start();
  qvdevPXULinkStatus_t status{};
  status.version = 3;
  ASSERT_EQ(qvdevGetPXULinkStatus(&status, 0, 5), QVDEV_SUCCESS);
  const auto asked = sent(qvsim::kGetLinkStatus);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].version, 3u);
  EXPECT_EQ(asked[0].offered, 32u);
  // The caller's handle 0 must go out as 4, the card's driver number; sending the handle itself
  // would address another card.
  EXPECT_EQ(asked[0].handle, 4u);
}

TEST_F(LinkPorts, StatusFailureWritesNothing) {
  startWith(20);
  host.fault(qvsim::kControlNode, qvsim::kGetLinkStatus, qvsim::Fault::error(ENXIO));
  auto status = sentinelRecord<qvdevPXULinkStatus_t>(6);
  EXPECT_EQ(qvdevGetPXULinkStatus(&status, 0, 0), QVDEV_ERROR_INVALID_DEVICE_ID);
  // The check starts at byte 4 because the caller's own version fills the first four.
  EXPECT_TRUE(untouchedBytes(status, 4, sizeof(status)));
}

// ---- Version, speed, capability -----------------------------------------------------

TEST_F(LinkPorts, VersionBytesWidenToWords) {
  startWith(24);
  // 0xFE has its top bit set, so a signed byte on the way would widen to 0xFFFFFFFE.
  link().edit(0, 3, [](qvsim::LinkPort &p) { p.version = {0xFE, 0, 7}; });
  auto version = sentinelRecord<qvdevPXULinkVersion_t>(6);
  ASSERT_EQ(qvdevGetPXULinkVersion(&version, 0, 3), QVDEV_SUCCESS);
  EXPECT_EQ(version.major, 0xFEu);
  EXPECT_EQ(version.minor, 0u);
  EXPECT_EQ(version.build, 7u);
}

TEST_F(LinkPorts, SpeedIsTheSignedValueInThousandths) {
  startWith(20);
  struct SpeedCase {
    int32_t raw;
    float speed;
  };
  // The raw number is divided by 1000: 112500 becomes 112.5. Read as unsigned, -500 would come out
  // near 4294966.8 instead of -0.5.
  constexpr SpeedCase kSpeeds[] = {{250, 0.25f}, {-500, -0.5f}, {0, 0.0f}, {112500, 112.5f}};
  for (const SpeedCase &c : kSpeeds) {
    link().edit(0, 4, [&c](qvsim::LinkPort &p) {
      p.speed = c.raw;
      p.speed_fmt = 0xF00D;
    });
    auto speed = sentinelRecord<qvdevPXULinkSpeedInfo_t>(5);
    ASSERT_EQ(qvdevGetPXULinkSpeedInfo(&speed, 0, 4), QVDEV_SUCCESS);
    EXPECT_FLOAT_EQ(speed.speed, c.speed) << c.raw;
    EXPECT_EQ(speed.speed_fmt, 0xF00Du);
  }
}

TEST_F(LinkPorts, CapabilityWordsComeWhateverTheDriverFilled) {
  startWith(26);
  link().edit(0, 7, [](qvsim::LinkPort &p) {
    p.cap_p2p_tsf = 0x11;
    p.cap_ilkn_fec = 0x22;
  });
  // Unlike the status query, this one does not trim by the reply length, so both words must arrive
  // even at 0.
  link().filled(0, qvsim::kGetLinkCapability, 0);
  auto cap = sentinelRecord<qvdevPXULinkCapability_t>(6);
  ASSERT_EQ(qvdevGetPXULinkCapability(&cap, 0, 7), QVDEV_SUCCESS);
  EXPECT_EQ(cap.cap_p2p_tsf, 0x11u);
  EXPECT_EQ(cap.cap_ilkn_fec, 0x22u);
}

}  // namespace
}  // namespace link_test
