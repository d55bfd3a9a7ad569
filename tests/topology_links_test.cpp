// The lowest link capability up a device's path, the pairs of cabled link ports,
// the connect type, and the peer-to-peer path with its ACS states.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <vector>

#include "topology_queries_fixture.h"

namespace topology_queries_test {
namespace {

using qvsim::PciFunction;

// ---- Lowest link ----------------------------------------------------------------------

struct Chain {
  // Link bytes from the card upwards. In the row 3, 2, 0 the answer is 2, because a zero above the
  // card is passed over; in 0, 2, 1 it is 0, because a zero on the card itself is the answer.
  uint8_t card, parent, root_port;
  uint32_t lowest;
};

// The raw byte is compared whole: 0x23 (speed 3, width 2) is below 0x41.
constexpr Chain kChains[] = {
    {3, 2, 0, 2},
    {0, 2, 1, 0},
    {0x44, 0x43, 0x42, 0x42},
    {0x42, 0x44, 0x43, 0x42},
    {0x23, 0x41, 0, 0x23},
    {0x41, 0x23, 0x44, 0x23},
    {0x44, 0, 0, 0x44},
};

class LowestLink : public HostTest {};

TEST_F(LowestLink, TheLowestNonZeroByteUpThePathCountsAndTheDeviceOwnZeroStays) {
  int bus = 1;
  for (const Chain &c : kChains) {
    char port[16], mid[16], end[16];
    // The third row (bus 3) gets port 00:03.0, middle 06:00.0 and end 07:00.0, so no two chains
    // share an address. Cards are added in table order, so the device index is also the row index,
    // which the loop over dev relies on.
    std::snprintf(port, sizeof port, "0000:00:%02x.0", bus);
    std::snprintf(mid, sizeof mid, "0000:%02x:00.0", bus * 2);
    std::snprintf(end, sizeof end, "0000:%02x:00.0", bus * 2 + 1);
    ++bus;
    // A 0 in the table means express() is not called at all, not that it is called with a zero
    // byte.
    auto link = [](PciFunction f, uint8_t value) { return value != 0 ? f.express(value) : f; };
    bridge(link(PciFunction::at(port).bridge(0, 0, 0), c.root_port));
    bridge(link(PciFunction::at(mid).bridge(0, 0, 0), c.parent), port);
    card(link(PciFunction::at(end), c.card), mid);
  }
  start();
  // Drops the requests of the start, so that the version check below sees only what the queries
  // sent.
  host.clear_log();
  for (size_t dev = 0; dev < std::size(kChains); ++dev) {
    SCOPED_TRACE(dev);
    for (uint32_t version : {5u, 6u}) {
      qvdevLowestLinkSpeed_t record{version, 0xEE};
      ASSERT_EQ(qvdevGetLowestLinkSpeed(&record, int(dev)), QVDEV_SUCCESS);
      EXPECT_EQ(record.lowestLinkSpeed, kChains[dev].lowest);
      EXPECT_EQ(record.version, version);
    }
  }
  // Whatever the nested queries send goes in version 5, whatever the record's.
  for (const qvsim::LogEntry &entry : host.log()) {
    // Entries without a head have no version to compare.
    if (entry.has_head) {
      EXPECT_NE(entry.version, 6) << std::hex << entry.number;
    }
  }
}

// ---- Port pairs ------------------------------------------------------------------------

constexpr int kPortOf0 = 1, kPortOf1 = 3;
// The map's packing of a link end: key(0, 1) is 1 and key(1, 3) is 19. It is reversible only while
// the port stays below 16.
constexpr int key(int handle, int port) { return handle << 4 | port; }

class Pairs : public HostTest {
 protected:
  // Two PXU-B30 cards with six ports each; port 1 of the first is cabled to port 3
  // of the second.
  void SetUp() override {
    bridge("0000:00:01.0");
    card(PciFunction::at("0000:01:00.0"), "0000:00:01.0");
    card(PciFunction::at("0000:01:00.1"), "0000:00:01.0");
    cable(0, kPortOf0, 1, kPortOf1);
  }
  // Writes both ends, since each port reports only its own remote. A test can then change one end
  // and leave the other direction intact.
  void cable(int a, int port_a, int b, int port_b) {
    link().edit(uint16_t(a), uint32_t(port_a), [&](qvsim::LinkPort &p) {
      p.remote.uuid = uuidOf(b);
      p.remote.port_id = uint32_t(port_b);
    });
    link().edit(uint16_t(b), uint32_t(port_b), [&](qvsim::LinkPort &p) {
      p.remote.uuid = uuidOf(a);
      p.remote.port_id = uint32_t(port_a);
    });
  }
  // The remote-information requests, as (driver handle, port).
  std::vector<std::pair<int, int>> asked() const {
    // Keeps the order of the log, so comparing the result also checks the order of the walk. The
    // expectations inside run for every request, whichever test asks.
    std::vector<std::pair<int, int>> ports;
    for (const qvsim::LogEntry &entry : sent(qvsim::kGetLinkRemoteInfo)) {
      EXPECT_EQ(entry.version, 6);
      EXPECT_EQ(entry.offered, 360u);
      ports.emplace_back(entry.handle, int(entry.sent_at<uint32_t>(0x54)));
    }
    return ports;
  }
  // Ports 0 to 5 of each handle, one handle after the other: handles 0 and 1 give twelve entries.
  static std::vector<std::pair<int, int>> everyPort(std::initializer_list<int> handles) {
    std::vector<std::pair<int, int>> ports;
    for (int h : handles) {
      for (int p = 0; p < 6; ++p) ports.emplace_back(h, p);
    }
    return ports;
  }
  // As plain numbers: 1 maps to 19 and 19 maps to 1.
  const std::map<int, int> kCabled = {{key(0, kPortOf0), key(1, kPortOf1)}, {key(1, kPortOf1), key(0, kPortOf0)}};
};

TEST_F(Pairs, ACabledPairMapsBothWaysAndASecondCallChangesNothing) {
  start();
  host.clear_log();
  std::map<int, int> pairs;
  ASSERT_EQ(qvdevInternalGetPXULinkPair(&pairs), QVDEV_SUCCESS);
  EXPECT_EQ(pairs, kCabled);
  // Has to come before the second call, whose requests would be appended to the same log.
  EXPECT_EQ(asked(), everyPort({0, 1}));
  ASSERT_EQ(qvdevInternalGetPXULinkPair(&pairs), QVDEV_SUCCESS);
  EXPECT_EQ(pairs, kCabled);
  // A key already there keeps its value.
  std::map<int, int> kept = {{key(0, kPortOf0), 12345}};
  ASSERT_EQ(qvdevInternalGetPXULinkPair(&kept), QVDEV_SUCCESS);
  EXPECT_EQ(kept, (std::map<int, int>{{key(0, kPortOf0), 12345}, {key(1, kPortOf1), key(0, kPortOf0)}}));
}

TEST_F(Pairs, InactivePortsAreNotAskedAndLargePortIdsPairNothing) {
  start();
  link().edit(0, 4, [](qvsim::LinkPort &p) { p.enabled = false; });
  // A port id of 16 would land in the handle bits of its value.
  link().edit(1, kPortOf1, [](qvsim::LinkPort &p) { p.remote.port_id = 16; });
  host.clear_log();
  std::map<int, int> pairs;
  ASSERT_EQ(qvdevInternalGetPXULinkPair(&pairs), QVDEV_SUCCESS);
  // Each direction comes from the answer of its own end. Card 1's port would give 0 << 4 | 16 =
  // 16, which reads as handle 1, port 0, so that entry is left out while card 0's stays.
  EXPECT_EQ(pairs, (std::map<int, int>{{key(0, kPortOf0), key(1, kPortOf1)}}));
  std::vector<std::pair<int, int>> expected = everyPort({0, 1});
  // Element 4 is handle 0, port 4, the port disabled above.
  expected.erase(expected.begin() + 4);
  EXPECT_EQ(asked(), expected);
}

// In states 1 and 3 device 0 is not asked about its ports, so its own key is missing, yet card 1's
// port still finds it by UUID and maps to it. State 2 comes last, so the full map also shows that
// the earlier skips leave nothing behind.
TEST_F(Pairs, PassedThroughDevicesAddNoPairsButStayPeers) {
  start();
  for (uint8_t state : {1, 3, 2}) {
    SCOPED_TRACE(int(state));
    vm().state(0, state);
    host.clear_log();
    std::map<int, int> pairs;
    ASSERT_EQ(qvdevInternalGetPXULinkPair(&pairs), QVDEV_SUCCESS);
    if (state == 2) {
      EXPECT_EQ(pairs, kCabled);
    } else {
      EXPECT_EQ(pairs, (std::map<int, int>{{key(1, kPortOf1), key(0, kPortOf0)}}));
      EXPECT_EQ(asked(), everyPort({1}));
    }
  }
}

TEST_F(Pairs, ADeviceWithoutPortsOrAFailedRequestEndsTheWalkKeepingWhatWasAdded) {
  // This card has no link ports and comes last in handle order, so both pairs are already in the
  // map when the walk stops at it.
  card(PciFunction::at("0000:01:00.2"), "0000:00:01.0", 21);
  start();
  std::map<int, int> pairs;
  EXPECT_EQ(qvdevInternalGetPXULinkPair(&pairs), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(pairs, kCabled);
  // The failing port is the second cabled end: card 0 has been walked by then, so its direction is
  // kept and the reverse one is never added.
  link().fail_port(1, kPortOf1, qvsim::kGetLinkRemoteInfo, qvsim::Result::fail(EIO));
  // Entries from the first call would otherwise stay, as the query only adds to the map.
  pairs.clear();
  qvdevGetLastError();
  EXPECT_EQ(qvdevInternalGetPXULinkPair(&pairs), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(pairs, (std::map<int, int>{{key(0, kPortOf0), key(1, kPortOf1)}}));
  // Nothing of its own in the last-error cell.
  EXPECT_EQ(qvdevGetLastError(), QVDEV_SUCCESS);
}

TEST_F(Pairs, TheFirstPeerInHandleOrderWinsAndWithoutAMapNothingIsVisited) {
  // A third card with the second card's UUID comes later in handle order.
  const std::array<uint8_t, 16> twin = uuidOf(1);
  // Added directly, because card() would give it a UUID of its own.
  cards.add(qvsim::Card::type(20)
                .bdf(0, 1, 0, 3)
                .uuid(std::string_view(reinterpret_cast<const char *>(twin.data()), twin.size())));
  std::map<int, int> pairs;
  // Before the start there are no devices to walk, which counts as success with an empty map; a
  // null map is refused even then.
  EXPECT_EQ(qvdevInternalGetPXULinkPair(&pairs), QVDEV_SUCCESS);
  EXPECT_TRUE(pairs.empty());
  EXPECT_EQ(qvdevInternalGetPXULinkPair(nullptr), QVDEV_ERROR_INVALID_ARGUMENT);
  start();
  ASSERT_EQ(qvdevInternalGetPXULinkPair(&pairs), QVDEV_SUCCESS);
  // The twin at handle 2 would have given key(2, 3) = 35 instead of 19.
  EXPECT_EQ(pairs.at(key(0, kPortOf0)), key(1, kPortOf1));
}

TEST_F(Pairs, InstanceHandlesAreVisitedInHandleOrderAfterTheDevices) {
  cards.add(qvsim::Card::type(20).bdf(0, 1, 0, 2).with_instances(1));
  start();
  host.clear_log();
  std::map<int, int> pairs;
  // An instance's link status is refused with 10: the walk ends there, the devices'
  // pairs kept.
  const int code = qvdevInternalGetPXULinkPair(&pairs);
  EXPECT_EQ(pairs, kCabled);
  EXPECT_EQ(code, QVDEV_ERROR_NOT_SUPPORTED);
  // The VM state of a handle is asked before its links, so the last such request names the handle
  // at which the walk stopped.
  const std::vector<qvsim::LogEntry> vm = sent(qvsim::kGetVmInfo);
  ASSERT_FALSE(vm.empty());
  EXPECT_EQ(vm.back().handle, 0x102);
}

// ---- Connect type -------------------------------------------------------------------------

TEST_F(Pairs, TheConnectTypeIsTheFirstPortOfTypeOne) {
  card(PciFunction::at("0000:01:00.2"), "0000:00:01.0", 21);
  // Reset to -1 before the calls that should succeed, so that a written 0 can be told from an
  // untouched value.
  int connected = -1;
  // Not started: no ports to ask.
  EXPECT_EQ(qvdevInternalCheckPXULinkConnectType(&connected, 0), QVDEV_SUCCESS);
  EXPECT_EQ(connected, 0);
  start();
  // Gives all twelve ports a type other than 1, so that only the ports edited next can match.
  for (uint16_t h : {0, 1}) {
    for (uint32_t p = 0; p < 6; ++p) link().edit(h, p, [](qvsim::LinkPort &port) { port.remote.type = 2; });
  }
  link().edit(0, 2, [](qvsim::LinkPort &p) { p.remote.type = 1; });
  link().edit(0, 4, [](qvsim::LinkPort &p) { p.remote.type = 1; });
  host.clear_log();
  connected = -1;
  EXPECT_EQ(qvdevInternalCheckPXULinkConnectType(&connected, 0), QVDEV_SUCCESS);
  EXPECT_EQ(connected, 1);
  // Ports 0, 1 and 2 are asked; the match on port 2 ends the loop, so port 4 is not reached.
  EXPECT_EQ(sent(qvsim::kGetLinkRemoteInfo).size(), 3u);
  connected = -1;
  EXPECT_EQ(qvdevInternalCheckPXULinkConnectType(&connected, 1), QVDEV_SUCCESS);
  EXPECT_EQ(connected, 0);
  connected = -1;
  EXPECT_EQ(qvdevInternalCheckPXULinkConnectType(&connected, 2), QVDEV_SUCCESS);  // no ports
  EXPECT_EQ(connected, 0);
  // A disabled port ends the call with the remote query's 10.
  link().edit(1, 0, [](qvsim::LinkPort &p) { p.enabled = false; });
  EXPECT_EQ(qvdevInternalCheckPXULinkConnectType(&connected, 1), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(qvdevInternalCheckPXULinkConnectType(nullptr, 0), QVDEV_ERROR_INVALID_ARGUMENT);
}

// ---- Peer-to-peer path --------------------------------------------------------------------

struct PathCase {
  const char *what;
  // Control bytes for card 0, for the downstream port above it and for the switch's upstream port,
  // which is the common function of cards 0 and 1.
  uint8_t acs_card, acs_down, acs_up;  // 0: no ACS capability
  // 0: a shared switch function was found and its address is in the record; 1: a redirect below it
  // blocks the path; 2: the cards share no function below the root. The same handle twice gives 3,
  // tested separately.
  int result;
};

class Path : public HostTest, public testing::WithParamInterface<PathCase> {
 protected:
  // A switch with the cards on two downstream ports, and two cards below two root ports.
  void SetUp() override {
    const PathCase &c = GetParam();
    auto acs = [](PciFunction f, uint8_t control) { return control != 0 ? f.acs(control) : f; };
    bridge("0000:00:01.0");
    bridge(acs(PciFunction::at("0000:01:00.0").bridge(0, 0, 0), c.acs_up), "0000:00:01.0");
    bridge(acs(PciFunction::at("0000:02:00.0").bridge(0, 0, 0), c.acs_down), "0000:01:00.0");
    bridge("0000:02:01.0", "0000:01:00.0");
    card(acs(PciFunction::at("0000:03:00.0"), c.acs_card), "0000:02:00.0");
    card(PciFunction::at("0000:04:00.0"), "0000:02:01.0");
    bridge("0000:00:02.0");
    bridge("0000:00:03.0");
    card(PciFunction::at("0000:05:00.0"), "0000:00:02.0");
    card(PciFunction::at("0000:06:00.0"), "0000:00:03.0");
  }
};

TEST_P(Path, TheSwitchPathHoldsUnlessARedirectLiesBelowTheCommonFunction) {
  start();
  // Only card 0's side carries ACS below the common function, so swapping the handles puts the
  // redirect on the second path as well as on the first.
  for (auto [a, b] : {std::pair{0, 1}, std::pair{1, 0}}) {
    qvdevCheckDeviceP2P_t record;
    // The filler shows which fields the call writes.
    std::memset(&record, 0xAB, sizeof record);
    int result = -1;
    ASSERT_EQ(qvdevInternalCheckDeviceP2P(&record, &result, a, b), QVDEV_SUCCESS);
    EXPECT_EQ(result, GetParam().result);
    if (result == 0) {
      // The version is neither checked nor filled in: the call succeeds with the filler there and
      // leaves it.
      EXPECT_EQ(record.version, 0xABABABABu);
      EXPECT_EQ(qvsim::pci_address(record.domain, record.bus, record.device, record.function), "0000:01:00.0");
    } else {
      EXPECT_EQ(record.domain, 0xABABABABu);
    }
  }
  qvdevCheckDeviceP2P_t record{};
  int result = -1;
  // Cards 2 and 3 sit below different root ports, so only the virtual root is above both. Cards 0
  // and 2 give the same 2 in every case, including those with a redirect on card 0's side.
  ASSERT_EQ(qvdevInternalCheckDeviceP2P(&record, &result, 2, 3), QVDEV_SUCCESS);
  EXPECT_EQ(result, 2);
  ASSERT_EQ(qvdevInternalCheckDeviceP2P(&record, &result, 0, 2), QVDEV_SUCCESS);
  EXPECT_EQ(result, 2);
}

// 0x1D and 0x11 differ in 0x0C, the request and completion redirect bits of the ACS control
// register. The other enabled bits do not block the path, as the 0x11 case shows.
INSTANTIATE_TEST_SUITE_P(P2P, Path,
                         testing::Values(PathCase{"NoAcs", 0, 0, 0, 0}, PathCase{"RedirectOnADownPort", 0, 0x1D, 0, 1},
                                         PathCase{"NoRedirectOnADownPort", 0, 0x11, 0, 0},
                                         PathCase{"RedirectOnTheDeviceItself", 0x1D, 0, 0, 1},
                                         PathCase{"RedirectOnTheCommonFunctionIsNotTested", 0, 0, 0x1D, 0}),
                         [](const testing::TestParamInfo<PathCase> &info) { return std::string(info.param.what); });

class P2P : public HostTest {};

TEST_F(P2P, TheSameHandleGivesThreeFirstAndFailedLookUpsWriteNothing) {
  int result = -1;
  qvdevCheckDeviceP2P_t record{};
  // Equal handles are answered before anything else is looked at: the library is not started, no
  // card exists, and the next call even passes a null record.
  EXPECT_EQ(qvdevInternalCheckDeviceP2P(&record, &result, 1, 1), QVDEV_SUCCESS);
  EXPECT_EQ(result, 3);
  EXPECT_EQ(qvdevInternalCheckDeviceP2P(nullptr, &result, 1, 1), QVDEV_SUCCESS);
  // With different handles the pointers are checked before the library state, hence this code and
  // not the uninitialized one.
  EXPECT_EQ(qvdevInternalCheckDeviceP2P(&record, nullptr, 1, 2), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvdevInternalCheckDeviceP2P(nullptr, &result, 1, 2), QVDEV_ERROR_INVALID_ARGUMENT);
  result = -1;
  EXPECT_EQ(qvdevInternalCheckDeviceP2P(&record, &result, 0, 1), QVDEV_ERROR_UNINITIALIZED);
  bridge("0000:00:01.0");
  card(PciFunction::at("0000:01:00.0"), "0000:00:01.0");
  start();
  EXPECT_EQ(qvdevInternalCheckDeviceP2P(&record, &result, 0, 5), QVDEV_ERROR_INVALID_DEVICE_ID);
  // Covers both failed look-ups, as result was last set before the first of them.
  EXPECT_EQ(result, -1);
}

}  // namespace
}  // namespace topology_queries_test
