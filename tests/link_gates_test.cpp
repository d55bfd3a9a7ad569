// The gates of every link operation that takes a port, in their order: the
// feature check, the instance refusal, the port check and the port-enabled test,
// each ending the call before the operation's request; then the request's failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "link_fixture.h"

namespace link_test {
using namespace test_support;
namespace {

// One operation and how it meets the gates. The call is a plain function pointer, so the lambdas
// in the table capture nothing and build their record afresh each time.
struct GateOp {
  const char *name;
  int (*call)(int dev, uint32_t port);  // with record version 6
  // Handed to the simulated card to switch this one feature off.
  size_t feature;
  // Serves twice: the failed-request case puts its fault on this number, and the test counts the
  // log entries that carry it.
  uint32_t number;
  bool instance_refused;
  bool port_enabled;  // runs the port-enabled test
  size_t requests;    // of its number when it passes
};

// Some rows share a request number, such as enable with disable and the get with the set of a
// mode. Their counts stay apart because the log is cleared before each call. A new operation needs
// its two flags set to match its gates, since the expected results are derived from them.
const GateOp kOps[] = {
    {"version",
     [](int d, uint32_t p) {
       auto r = v6<qvdevPXULinkVersion_t>();
       return qvdevGetPXULinkVersion(&r, d, p);
     },
     kFeatureLinkVersion, qvsim::kGetLinkVersion, true, false, 1},
    {"status",
     [](int d, uint32_t p) {
       auto r = v6<qvdevPXULinkStatus_t>();
       return qvdevGetPXULinkStatus(&r, d, p);
     },
     kFeatureLinkStatus, qvsim::kGetLinkStatus, true, false, 1},
    {"speed",
     [](int d, uint32_t p) {
       auto r = v6<qvdevPXULinkSpeedInfo_t>();
       return qvdevGetPXULinkSpeedInfo(&r, d, p);
     },
     kFeatureLinkSpeed, qvsim::kGetLinkSpeed, true, true, 1},
    {"capability",
     [](int d, uint32_t p) {
       auto r = v6<qvdevPXULinkCapability_t>();
       return qvdevGetPXULinkCapability(&r, d, p);
     },
     kFeatureLinkCapability, qvsim::kGetLinkCapability, true, false, 1},
    {"counters",
     [](int d, uint32_t p) {
       auto r = v6<qvdevPXULinkCounter_t>();
       return qvdevGetPXULinkCounter(&r, d, p);
     },
     kFeatureLinkCounters, qvsim::kGetLinkCounters, true, false, 1},
    {"counter reset",
     [](int d, uint32_t p) {
       auto r = v6<qvdevResetPXULinkCounter_t>();
       // Any selector from 0 to 15 would do; a larger one would end the call with an invalid
       // argument before the request.
       r.selector = 3;
       return qvdevResetPXULinkCounter(&r, d, p);
     },
     kFeatureLinkReset, qvsim::kResetLinkCounters, true, false, 1},
    {"get mode",
     [](int d, uint32_t p) {
       auto r = v6<qvdevPXULinkPortMode_t>();
       return qvdevGetPXULinkPortMode(&r, d, p);
     },
     kFeatureLinkMode, qvsim::kCtrlLinkPortMode, false, false, 1},
    {"set mode",
     [](int d, uint32_t p) {
       auto r = v6<qvdevPXULinkPortMode_t>();
       // A zeroed record asks for mode 0, which is refused as an invalid argument, so the row must
       // set a mode that is accepted.
       r.mode = 2;
       return qvdevSetPXULinkPortMode(&r, d, p);
     },
     kFeatureLinkMode, qvsim::kCtrlLinkPortMode, false, false, 2},
    {"get RoCE",
     [](int d, uint32_t p) {
       auto r = v6<qvdevPXULinkOverRoCECtrl_t>();
       return qvdevGetPXULinkOverRoCECtrl(&r, d, p);
     },
     kFeatureLinkRoce, qvsim::kCtrlLinkRoce, false, false, 1},
    {"set RoCE",
     [](int d, uint32_t p) {
       auto r = v6<qvdevPXULinkOverRoCECtrl_t>();
       return qvdevSetRoceCtrl(&r, d, p);
     },
     kFeatureLinkRoce, qvsim::kCtrlLinkRoce, false, false, 1},
    {"enable", [](int d, uint32_t p) { return qvdevEnablePXULink(d, p); }, kFeatureLinkEnable, qvsim::kSetLinkEnable,
     true, false, 1},
    {"disable", [](int d, uint32_t p) { return qvdevDisablePXULink(d, p); }, kFeatureLinkDisable, qvsim::kSetLinkEnable,
     true, false, 1},
    {"port IP",
     [](int d, uint32_t p) {
       auto r = v6<qvdevPXULinkPortIP_t>();
       return qvdevGetPXULinkPortIP(&r, d, p);
     },
     kFeatureLinkPortIp, qvsim::kGetLinkPortIp, true, false, 1},
    {"remote info",
     [](int d, uint32_t p) {
       auto r = v6<qvdevPXULinkRemoteInfo_t>();
       return qvdevGetPXULinkRemoteInfo(&r, d, p);
     },
     kFeatureLinkRemote, qvsim::kGetLinkRemoteInfo, true, true, 1},
    {"optical module",
     [](int d, uint32_t p) {
       // This record has no version word, so it is only zeroed and does not go through v6().
       qvdevOpticalInfo_t r{};
       return qvdevGetOpticalInfo(&r, d, p);
     },
     kFeatureLinkOptical, qvsim::kGetOpticalInfo, true, false, 1},
};

// The obstacle put in the call's way. None is the control case, which shows that the operation
// succeeds when nothing is changed.
enum class Gate { FeatureOff, Instance, BadPort, PortDown, FailedRequest, None };

struct GateCase {
  const char *what;
  Gate gate;
};

constexpr GateCase kGates[] = {{"feature off", Gate::FeatureOff},       {"instance handle", Gate::Instance},
                               {"port beyond the type", Gate::BadPort}, {"port down", Gate::PortDown},
                               {"failed request", Gate::FailedRequest}, {"nothing in the way", Gate::None}};

struct Expected {
  int result;
  size_t requests;  // of the operation's number
};

// Derives the outcome from the row's flags. With the port down, "speed" runs the port-enabled test
// and gives not supported with 0 requests, while "version" does not run it and succeeds with its 1
// request.
Expected expectedFor(const GateOp &op, Gate gate) {
  switch (gate) {
    case Gate::FeatureOff: return {QVDEV_ERROR_NOT_SUPPORTED, 0};
    case Gate::Instance: return op.instance_refused ? Expected{QVDEV_ERROR_NOT_SUPPORTED, 0} : Expected{0, op.requests};
    case Gate::BadPort: return {QVDEV_ERROR_INVALID_LINK, 0};
    case Gate::PortDown: return op.port_enabled ? Expected{QVDEV_ERROR_NOT_SUPPORTED, 0} : Expected{0, op.requests};
    // One request even for "set mode", which sends two when it passes: the first failure ends the
    // call.
    case Gate::FailedRequest: return {QVDEV_ERROR_UNKNOWN, 1};
    case Gate::None: return {QVDEV_SUCCESS, op.requests};
  }
  // Reached by no enumerator, as each case above returns.
  return {};
}

class LinkGates : public LinkTest {};

// One table over operations x gates: the result, the last error it leaves, and the
// requests of the operation's own number that reached the driver.
TEST_F(LinkGates, EachGateEndsTheCallBeforeTheRequestInItsOrder) {
  constexpr uint32_t kPort = 1;
  constexpr uint32_t kPortOfNoCard = 8;  // a PXU-D30 has ports 0 to 7
  // Type 26 is the PXU-D30; startWith also gives the card one instance, which the instance handle
  // names.
  startWith(26);
  for (const GateOp &op : kOps) {
    for (const GateCase &g : kGates) {
      SCOPED_TRACE(std::string(op.name) + ", " + g.what);
      int dev = 0;
      uint32_t port = kPort;
      // Each case puts exactly one obstacle in place, so the result can be traced to that gate.
      switch (g.gate) {
        case Gate::FeatureOff: cards.card(0).unsupported(op.feature); break;
        case Gate::Instance: dev = kInstanceOf0; break;
        case Gate::BadPort: port = kPortOfNoCard; break;
        case Gate::PortDown: link().edit(0, kPort, [](qvsim::LinkPort &p) { p.state = 0; }); break;
        // The fault is tied to the operation's own number, so the feature check and the port
        // status query still get their answers.
        case Gate::FailedRequest: host.fault(qvsim::kControlNode, op.number, qvsim::Fault::error(EIO).always()); break;
        case Gate::None: break;
      }
      qvdevGetLastError();
      // Without this the counts below would include the requests of earlier cases.
      host.clear_log();

      const Expected want = expectedFor(op, g.gate);
      EXPECT_EQ(op.call(dev, port), want.result);
      // Compared on success as well, so a call that passes must not leave an error behind.
      EXPECT_EQ(qvdevGetLastError(), want.result);
      EXPECT_EQ(sent(op.number).size(), want.requests);
      if (g.gate == Gate::FeatureOff) {
        EXPECT_EQ(sent(qvsim::kGetSupportTable).size(), 1u) << "one feature check, then nothing";
        EXPECT_EQ(host.log().size(), 1u);
      }

      // Puts back what a case may have changed, since all cases share one card and one port. The
      // enabled flag is restored along with the state because the enable and disable operations
      // act on this same port. A new gate that changes anything else needs its undo here, or the
      // cases after it start from the wrong state.
      cards.card(0).support(qvsim::SupportTable{});
      link().edit(0, kPort, [](qvsim::LinkPort &p) {
        p.state = 1;
        p.enabled = true;
      });
      host.clear_faults();
    }
  }
}

// The port check stores 11 itself, so even a caller of the operation that stores
// nothing would find it; a negative port read as unsigned is beyond every type.
TEST_F(LinkGates, PortCheckFollowsTheCardTypeTable) {
  struct TypeCase {
    uint32_t type;
    uint32_t ports;
  };
  // A type with 0 ports refuses port 0 as well.
  constexpr TypeCase kTypes[] = {{19, 0}, {20, 6}, {21, 0}, {22, 0}, {23, 4}, {24, 4}, {25, 0}, {26, 8}, {27, 0}};
  // The cards are added in table order, which lets the device number below double as the row
  // index.
  for (const TypeCase &t : kTypes) cards.add(qvsim::Card::type(t.type));
  start();
  for (int dev = 0; dev < static_cast<int>(std::size(kTypes)); ++dev) {
    const TypeCase &t = kTypes[dev];
    // The values surround each limit in the table: 3 and 4 for four ports, 5 and 6 for six, 7 and
    // 8 for eight.
    for (uint32_t port : {0u, 3u, 4u, 5u, 6u, 7u, 8u, 0xFFFFFFFFu}) {
      SCOPED_TRACE("type " + std::to_string(t.type) + " port " + std::to_string(port));
      host.clear_log();
      qvdevPXULinkCapability_t cap{};
      cap.version = 6;
      const int result = qvdevGetPXULinkCapability(&cap, dev, port);
      if (port < t.ports) {
        EXPECT_EQ(result, QVDEV_SUCCESS);
        EXPECT_EQ(sent(qvsim::kGetLinkCapability).size(), 1u);
      } else {
        EXPECT_EQ(result, QVDEV_ERROR_INVALID_LINK);
        EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_LINK);
        EXPECT_TRUE(sent(qvsim::kGetLinkCapability).empty());
      }
    }
  }
}

// The port-enabled test asks the status with the caller's own record version, and
// a failing status query leaves its own result for the caller's last error only
// until the operation stores 10 over it.
TEST_F(LinkGates, PortEnabledTestAsksTheStatusWithTheCallersVersion) {
  startWith(20);
  // Two versions are needed: with one alone, a fixed version in the status request could pass
  // unnoticed.
  for (uint32_t version : {3u, 6u}) {
    host.clear_log();
    qvdevPXULinkSpeedInfo_t speed{};
    speed.version = version;
    ASSERT_EQ(qvdevGetPXULinkSpeedInfo(&speed, 0, 2), QVDEV_SUCCESS);
    ASSERT_EQ(sent(qvsim::kGetLinkStatus).size(), 1u);
    EXPECT_EQ(sent(qvsim::kGetLinkStatus)[0].version, version);
    EXPECT_EQ(sent(qvsim::kGetLinkSpeed)[0].version, version);
  }
  // State 2 is refused like state 0, so the test is for state 1 and not for any nonzero value.
  for (uint32_t state : {0u, 2u}) {
    link().edit(0, 2, [state](qvsim::LinkPort &p) { p.state = state; });
    host.clear_log();
    qvdevPXULinkSpeedInfo_t speed{};
    speed.version = 6;
    EXPECT_EQ(qvdevGetPXULinkSpeedInfo(&speed, 0, 2), QVDEV_ERROR_NOT_SUPPORTED) << "state " << state;
    EXPECT_TRUE(sent(qvsim::kGetLinkSpeed).empty());
  }
  // The port is up again, so the refusal below can come only from the failing status query.
  link().edit(0, 2, [](qvsim::LinkPort &p) { p.state = 1; });
  link().fail_port(0, 2, qvsim::kGetLinkStatus, qvsim::Result::fail(EBUSY));
  qvdevPXULinkSpeedInfo_t speed{};
  speed.version = 6;
  // The query's EBUSY does not reach the caller: a status that can't be read counts as a port that
  // is not enabled.
  EXPECT_EQ(qvdevGetPXULinkSpeedInfo(&speed, 0, 2), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace link_test
