// Port mode and its mapping, RoCE controls, enabling and disabling, the port IP
// entries, and which operations fail on a positive driver code.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "link_fixture.h"

namespace link_test {
using namespace test_support;
namespace {

// Drives the exported link calls against a simulated card and checks the caller's record, the
// modelled port and the requests that reached the driver. A test starts the library with
// startWith, changes a port through link().edit or plants a failure with host.fault, makes the
// call, and reads the host's log through sent(). The rows of a table share one running library, so
// a test sets again whatever an earlier row changed and clears the log before counting.
class LinkControl : public LinkTest {};

// ---- Mode ---------------------------------------------------------------------------

struct ModeMap {
  uint32_t driver_mode;
  uint32_t mode;
  uint32_t driver_capability;
  uint32_t capability;
};

// Codes 0, 1 and 2 become 0, 2 and 3 for both fields. Beyond them the two differ: a mode such as 5
// or 0xFFFFFFFF reads as 3, but a capability such as 7 reads as 1. Driver capability 3, both
// modes, also reaches the caller as 1.
constexpr ModeMap kModeMaps[] = {{0, 0, 0, 0}, {1, 2, 1, 2}, {2, 3, 2, 3}, {5, 3, 3, 1}, {0xFFFFFFFF, 3, 7, 1}};

TEST_F(LinkControl, GetModeMapsTheDriverCodes) {
  startWith(26);
  for (const ModeMap &m : kModeMaps) {
    link().edit(0, 6, [&m](qvsim::LinkPort &p) {
      p.driver_mode = m.driver_mode;
      p.driver_capability = m.driver_capability;
    });
    auto mode = sentinelRecord<qvdevPXULinkPortMode_t>(6);
    ASSERT_EQ(qvdevGetPXULinkPortMode(&mode, 0, 6), QVDEV_SUCCESS);
    EXPECT_EQ(mode.mode, m.mode) << "driver mode " << m.driver_mode;
    EXPECT_EQ(mode.capability, m.capability) << "driver capability " << m.driver_capability;
  }
}

struct SetModeCase {
  uint32_t driver_capability;
  uint32_t wanted;
  int result;
  uint32_t driver_mode_sent;  // 0: no set request
};

// The wanted mode is 2 or 3 and the driver code sent is one less. With capability 1 only mode 2
// passes, so wanting 3 is refused although it is a real mode; capability 3 lets both through.
constexpr SetModeCase kSetModes[] = {
    {3, 2, QVDEV_SUCCESS, 1},  // both modes
    {3, 3, QVDEV_SUCCESS, 2},
    {1, 2, QVDEV_SUCCESS, 1},  // only mode 2
    {1, 3, QVDEV_ERROR_INVALID_ARGUMENT, 0},
    {2, 3, QVDEV_SUCCESS, 2},  // only mode 3
    {2, 2, QVDEV_ERROR_INVALID_ARGUMENT, 0},
    {0, 0, QVDEV_ERROR_INVALID_ARGUMENT, 0},  // no mode: 0 matches, then is no mode to set
    {3, 0, QVDEV_ERROR_INVALID_ARGUMENT, 0},
    {3, 1, QVDEV_ERROR_INVALID_ARGUMENT, 0},
    {3, 4, QVDEV_ERROR_INVALID_ARGUMENT, 0},
};

TEST_F(LinkControl, SetModeHonoursTheCapabilityAndSendsTheDriverCode) {
  startWith(20);
  for (const SetModeCase &c : kSetModes) {
    SCOPED_TRACE("capability " + std::to_string(c.driver_capability) + " wanted " + std::to_string(c.wanted));
    link().edit(0, 0, [&c](qvsim::LinkPort &p) {
      p.driver_capability = c.driver_capability;
      // Back to 0, so that the mode an earlier row set cannot be taken for this row's.
      p.driver_mode = 0;
    });
    host.clear_log();
    auto mode = sentinelRecord<qvdevPXULinkPortMode_t>(6);
    mode.mode = c.wanted;
    const qvdevPXULinkPortMode_t before = mode;
    EXPECT_EQ(qvdevSetPXULinkPortMode(&mode, 0, 0), c.result);
    EXPECT_EQ(std::memcmp(&mode, &before, sizeof(mode)), 0) << "the caller's record is only read";
    // Query and set share one request number. The query goes out even for a mode that is then
    // refused, so 1 means refused after the query and 2 means the set followed.
    EXPECT_EQ(sent(qvsim::kCtrlLinkPortMode).size(), c.driver_mode_sent != 0 ? 2u : 1u);
    EXPECT_EQ(link().port(0, 0).driver_mode, c.driver_mode_sent);
  }
}

// The current mode is asked once: its failure ends the set with its own result.
TEST_F(LinkControl, SetModeEndsWithTheResultOfAFailingQuery) {
  startWith(20);
  host.fault(qvsim::kControlNode, qvsim::kCtrlLinkPortMode, qvsim::Fault::error(EBUSY));
  auto mode = sentinelRecord<qvdevPXULinkPortMode_t>(6);
  mode.mode = 2;
  host.clear_log();
  EXPECT_EQ(qvdevSetPXULinkPortMode(&mode, 0, 1), QVDEV_ERROR_IN_USE);
  EXPECT_EQ(host.log().size(), 3u) << "its feature check, the query's feature check, the query";
  EXPECT_EQ(sent(qvsim::kCtrlLinkPortMode).size(), 1u);
}

// Mode and RoCE have no instance test: the request carries the instance's driver
// handle, and the driver decides.
TEST_F(LinkControl, ModeAndRoceOfAnInstanceReachTheDriver) {
  startWith(26);
  qvdevPXULinkPortMode_t mode{};
  mode.version = 6;
  EXPECT_EQ(qvdevGetPXULinkPortMode(&mode, kInstanceOf0, 2), QVDEV_SUCCESS);
  ASSERT_EQ(sent(qvsim::kCtrlLinkPortMode).size(), 1u);
  EXPECT_EQ(sent(qvsim::kCtrlLinkPortMode)[0].handle, kInstanceOf0);

  link().refuse_instances(qvsim::kCtrlLinkRoce, qvsim::Result::fail(EPERM));
  qvdevPXULinkOverRoCECtrl_t roce{};
  roce.version = 6;
  EXPECT_EQ(qvdevGetPXULinkOverRoCECtrl(&roce, kInstanceOf0, 2), QVDEV_ERROR_NOT_SUPPORTED);
  // The one logged request shows that the refusal is the driver's EPERM, mapped to NOT_SUPPORTED,
  // and not a check made before sending.
  EXPECT_EQ(sent(qvsim::kCtrlLinkRoce).size(), 1u);
}

// ---- RoCE -----------------------------------------------------------------------------

TEST_F(LinkControl, RoceGetReadsTheValueOfTheControlAndSetWritesIt) {
  startWith(26);
  qvdevPXULinkOverRoCECtrl_t roce{};
  roce.version = 6;
  roce.ctrl_id = 4;
  roce.ctrl_value = 0;
  ASSERT_EQ(qvdevGetPXULinkOverRoCECtrl(&roce, 0, 3), QVDEV_SUCCESS);
  EXPECT_EQ(roce.ctrl_value, 403u);
  EXPECT_EQ(roce.ctrl_id, 4u);

  roce.ctrl_value = 77;
  roce.version = 9;  // the set tests no version: it goes to the feature check and the head
  ASSERT_EQ(qvdevSetRoceCtrl(&roce, 0, 3), QVDEV_SUCCESS);
  EXPECT_EQ(link().port(0, 3).roce.at(4), 77u);
  EXPECT_EQ(sent(qvsim::kCtrlLinkRoce).back().version, 9u);
  roce.version = 6;
  // Wiped, so that the 77 read next must come from the port and not from the caller's own record.
  roce.ctrl_value = 0;
  ASSERT_EQ(qvdevGetPXULinkOverRoCECtrl(&roce, 0, 3), QVDEV_SUCCESS);
  EXPECT_EQ(roce.ctrl_value, 77u);
}

// ---- Enable and disable ---------------------------------------------------------------------

TEST_F(LinkControl, EnableAndDisableChangeThePortInHeadVersion6) {
  startWith(23);
  EXPECT_EQ(qvdevDisablePXULink(0, 3), QVDEV_SUCCESS);
  EXPECT_FALSE(link().port(0, 3).enabled);
  qvdevPXULinkStatus_t status{};
  status.version = 6;
  ASSERT_EQ(qvdevGetPXULinkStatus(&status, 0, 3), QVDEV_SUCCESS);
  EXPECT_EQ(status.state, 0u);
  EXPECT_EQ(qvdevEnablePXULink(0, 3), QVDEV_SUCCESS);
  EXPECT_TRUE(link().port(0, 3).enabled);
  // Neither call takes a record, so the head version is the library's own choice: 6 for both
  // requests, with 24 bytes offered.
  for (const qvsim::LogEntry &entry : sent(qvsim::kSetLinkEnable)) {
    EXPECT_EQ(entry.version, 6u);
    EXPECT_EQ(entry.offered, 24u);
  }
  EXPECT_EQ(qvdevDisablePXULink(0, 99), QVDEV_ERROR_INVALID_LINK);
}

// ---- Positive driver codes ------------------------------------------------------------------

struct CodeCase {
  const char *name;
  int (*call)();
  uint32_t number;
  bool setter;
};

// Setting the mode is not in the table, because it sends two requests with one number, and a fault
// on that number would hit the query first. The end of the test below handles it apart.
const CodeCase kCodes[] = {
    {"status",
     [] {
       auto r = v6<qvdevPXULinkStatus_t>();
       return qvdevGetPXULinkStatus(&r, 0, 1);
     },
     qvsim::kGetLinkStatus, false},
    {"version",
     [] {
       auto r = v6<qvdevPXULinkVersion_t>();
       return qvdevGetPXULinkVersion(&r, 0, 1);
     },
     qvsim::kGetLinkVersion, false},
    {"counters",
     [] {
       auto r = v6<qvdevPXULinkCounter_t>();
       return qvdevGetPXULinkCounter(&r, 0, 1);
     },
     qvsim::kGetLinkCounters, false},
    {"get mode",
     [] {
       auto r = v6<qvdevPXULinkPortMode_t>();
       return qvdevGetPXULinkPortMode(&r, 0, 1);
     },
     qvsim::kCtrlLinkPortMode, false},
    {"get RoCE",
     [] {
       auto r = v6<qvdevPXULinkOverRoCECtrl_t>();
       return qvdevGetPXULinkOverRoCECtrl(&r, 0, 1);
     },
     qvsim::kCtrlLinkRoce, false},
    {"port IP",
     [] {
       auto r = v6<qvdevPXULinkPortIP_t>();
       return qvdevGetPXULinkPortIP(&r, 0, 1);
     },
     qvsim::kGetLinkPortIp, false},
    {"remote info",
     [] {
       auto r = v6<qvdevPXULinkRemoteInfo_t>();
       return qvdevGetPXULinkRemoteInfo(&r, 0, 1);
     },
     qvsim::kGetLinkRemoteInfo, false},
    {"set RoCE",
     [] {
       auto r = v6<qvdevPXULinkOverRoCECtrl_t>();
       return qvdevSetRoceCtrl(&r, 0, 1);
     },
     qvsim::kCtrlLinkRoce, true},
    {"enable", [] { return qvdevEnablePXULink(0, 1); }, qvsim::kSetLinkEnable, true},
    {"disable", [] { return qvdevDisablePXULink(0, 1); }, qvsim::kSetLinkEnable, true},
    {"reset",
     [] {
       auto r = v6<qvdevResetPXULinkCounter_t>();
       return qvdevResetPXULinkCounter(&r, 0, 1);
     },
     qvsim::kResetLinkCounters, true},
};

TEST_F(LinkControl, APositiveDriverCodePassesAReaderAndFailsASetter) {
  startWith(26);
  for (const CodeCase &c : kCodes) {
    for (int code : {3, 1}) {
      SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(code));
      host.fault(qvsim::kControlNode, c.number, qvsim::Fault::driver_code(code));
      // Code 3 has a result of its own and code 1 falls to the general error, so the pair shows
      // that a setter maps the code.
      const int mapped = code == 3 ? QVDEV_ERROR_NOT_SUPPORTED : QVDEV_ERROR_UNKNOWN;
      EXPECT_EQ(c.call(), c.setter ? mapped : QVDEV_SUCCESS);
      // Some rows share a request number, such as enable and disable, so a leftover fault could
      // answer the wrong call.
      host.clear_faults();
    }
  }
  // The set of a mode: the query passes a positive code, the set request fails on it.
  host.fault(qvsim::kControlNode, qvsim::kCtrlLinkPortMode, qvsim::Fault::driver_code(12).nth(2));
  auto mode = v6<qvdevPXULinkPortMode_t>();
  mode.mode = 3;
  // The fault is set for the second request with this number: the query goes through, mode 3 is
  // accepted, and the set request gets code 12, which maps to NOT_SUPPORTED as 3 does.
  EXPECT_EQ(qvdevSetPXULinkPortMode(&mode, 0, 1), QVDEV_ERROR_NOT_SUPPORTED);
}

// ---- Port IP ------------------------------------------------------------------------------

struct IpCase {
  const char *what;
  uint32_t status;
  uint8_t ip_version;
  uint32_t reported;  // the driver's port count
  uint8_t want_version;
  const char *want_text;
};

constexpr uint32_t kIpPort = 2;

// Port 2 is read throughout. A driver count of 2 covers ports 0 and 1, so the port has no entry,
// while a count of 3 just takes it in. A count of 200 does not disturb the look-up. IP version 7
// is passed on as it is, with the text "0".
constexpr IpCase kIps[] = {
    {"IPv4", 0, 4, 8, 4, "10.1.2.3"},
    {"IPv6 has no text", 0, 6, 8, 6, ""},
    {"another version", 0, 7, 8, 7, "0"},
    {"an entry not valid", 1, 4, 8, 0, ""},
    {"a port past the driver's count", 0, 4, kIpPort, 0, ""},
    {"the port is the last the driver counts", 0, 4, kIpPort + 1, 4, "10.1.2.3"},
    {"a count above the list", 0, 4, 200, 4, "10.1.2.3"},
};

TEST_F(LinkControl, PortIpGivesTheEntryOfThePort) {
  startWith(26);
  for (const IpCase &c : kIps) {
    SCOPED_TRACE(c.what);
    link().reported_ports(0, c.reported);
    link().edit(0, kIpPort, [&c](qvsim::LinkPort &p) {
      p.ip.status = c.status;
      p.ip.ip_version = c.ip_version;
      // Stored last part first: the text is written from index 3 down to 0, giving 10.1.2.3.
      p.ip.address = {3, 2, 1, 10};
    });
    host.clear_log();
    auto ip = sentinelRecord<qvdevPXULinkPortIP_t>(6);
    // Success even where the port has no valid entry, so a caller has to tell that case by
    // ip_version 0.
    ASSERT_EQ(qvdevGetPXULinkPortIP(&ip, 0, kIpPort), QVDEV_SUCCESS);
    EXPECT_EQ(ip.ip_version, c.want_version);
    EXPECT_STREQ(ip.ip, c.want_text);
    const size_t used = std::strlen(c.want_text);
    for (size_t i = used; i < sizeof(ip.ip); ++i) EXPECT_EQ(ip.ip[i], '\0') << "byte " << i;
    EXPECT_TRUE(untouchedBytes(ip, 45, 48));
    const auto asked = sent(qvsim::kGetLinkPortIp);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].version, 5u) << "whatever the record version";
    EXPECT_EQ(asked[0].offered, 48u);
  }
}

TEST_F(LinkControl, PortIpFailureLeavesAnEmptyTextAndTheVersion) {
  startWith(26);
  host.fault(qvsim::kControlNode, qvsim::kGetLinkPortIp, qvsim::Fault::error(EINVAL));
  auto ip = sentinelRecord<qvdevPXULinkPortIP_t>(6);
  EXPECT_EQ(qvdevGetPXULinkPortIP(&ip, 0, kIpPort), QVDEV_ERROR_INVALID_ARGUMENT);
  // The text is emptied although the request failed, but the version keeps what the caller had, so
  // after a failure it says nothing about the port.
  EXPECT_EQ(ip.ip_version, kSentinel);
  for (char byte : ip.ip) EXPECT_EQ(byte, '\0');
}

// Each port reads its own entry of the list.
TEST_F(LinkControl, PortIpOfEveryPortOfTheList) {
  startWith(26);
  for (uint32_t port = 0; port < 8; ++port) {
    qvdevPXULinkPortIP_t ip{};
    ip.version = 5;
    ASSERT_EQ(qvdevGetPXULinkPortIP(&ip, 0, port), QVDEV_SUCCESS);
    EXPECT_EQ(std::string(ip.ip), "10.0." + std::to_string(port) + ".1");
  }
}

}  // namespace
}  // namespace link_test
