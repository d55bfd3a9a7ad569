// The demo host stays consistent, as tests/scenario.cmake runs this program:
// run-with-sim.sh --cards 8 --unhealthy 6 --link-down-after 1 (and the DemoCards
// tests alone with every count of cards from 1 to 8). Its counters never go backward
// whatever the read rate, the two ends of a link count the same traffic, optical
// modules see light only on a link that is up, XID events come from the failing card
// alone, and each PXU-D30 is partitioned or not, never half of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qvdev.h"
#include "versioned_record.h"

namespace {

using test_records::versioned;

constexpr int OK = QVDEV_SUCCESS;
constexpr unsigned kCards = 8;
constexpr int kUnhealthy = 6;
// The link of the scenario, between port 0 of the first two cards, is down from 1 s.
constexpr int kScenarioEnds[2] = {0, 1};
constexpr uint32_t kD30Type = 26;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint32_t cardType(int dev) {
  qvdevCardName_t name = versioned<qvdevCardName_t>();
  EXPECT_EQ(qvdevGetCardName(&name, dev), OK);
  return name.cardName;
}

// ---- What a port shows ----

// A port's state and traffic as the driver counts them.
struct Traffic {
  uint32_t state = 0;
  uint64_t rd_byte = 0, rd_pkg = 0, wr_byte = 0, wr_pkg = 0;
  bool operator==(const Traffic &) const = default;
};

Traffic traffic(int dev, uint32_t port) {
  qvdevPXULinkStatus_t status = versioned<qvdevPXULinkStatus_t>();
  qvdevPXULinkCounter_t counter = versioned<qvdevPXULinkCounter_t>();
  EXPECT_EQ(qvdevGetPXULinkStatus(&status, dev, port), OK);
  EXPECT_EQ(qvdevGetPXULinkCounter(&counter, dev, port), OK);
  return {status.state, counter.cntr_rd_byte, counter.cntr_rd_pkg, counter.cntr_wr_byte, counter.cntr_wr_pkg};
}

// RoCE packets as the card's processor counts them; not every card type reports them.
struct Roce {
  int result = 0;
  uint64_t rx = 0, tx = 0;
};

Roce roce(int dev, uint32_t port) {
  qvdevPXULinkCounterExt_t ext{};
  const int result = qvdevGetPXULinkCounterExt(&ext, dev, port);
  return {result, ext.rxRocePkt, ext.txRocePkt};
}

qvdevOpticalInfo_t optics(int dev, uint32_t port) {
  qvdevOpticalInfo_t module{};
  EXPECT_EQ(qvdevGetOpticalInfo(&module, dev, port), OK);
  return module;
}

// The demo host moves its values every tenth of a second, so two values compared must
// come from one moment: `read` is taken again until `guard` answers the same before
// and after it. A try after one that spanned two moments begins as a moment begins,
// once the guard's answer has just moved (or has stood still for longer than a
// moment, as on a link that is down), so that a read as slow as a busy machine makes
// it still fits in one. A machine busy starting processes can make each round trip to
// a card take longer than a moment for minutes on end: only none within one moment
// for 15 minutes fails.
template <class Guard, class Read>
auto atOneMoment(Guard guard, Read read) {
  const auto start = std::chrono::steady_clock::now();
  for (bool spanned = false;; spanned = true) {
    auto before = guard();
    if (spanned) {
      const auto last = before;
      const auto looked = std::chrono::steady_clock::now();
      while (before == last && secondsSince(looked) < 0.15) before = guard();
    }
    auto value = read();
    if (guard() == before) return std::pair{before, value};
    if (secondsSince(start) > 900) {
      ADD_FAILURE() << "no read within one moment of the demo host in 15 minutes";
      return std::pair{before, value};
    }
  }
}

std::map<uint64_t, int> devicesBySerial() {
  std::map<uint64_t, int> by_serial;
  for (unsigned dev = 0; dev < kCards; ++dev) {
    qvdevCardSN_t sn = versioned<qvdevCardSN_t>();
    EXPECT_EQ(qvdevGetCardSN(&sn, int(dev)), OK);
    by_serial[sn.serialNumber] = int(dev);
  }
  return by_serial;
}

// What one end of every link that is up writes, the other reads; what one sends by
// RoCE, the other receives (where both cards' processors count it: the PXU-H20's do
// not). Returns the number of ends checked.
int expectEndsAgree() {
  const std::map<uint64_t, int> by_serial = devicesBySerial();
  int ends = 0;
  for (int dev = 0; dev < int(kCards); ++dev) {
    for (uint32_t port = 0; port < uint32_t(qvdevGetPXULinkPortNumber(dev)); ++port) {
      SCOPED_TRACE("device " + std::to_string(dev) + " port " + std::to_string(port));
      qvdevPXULinkRemoteInfo_t remote = versioned<qvdevPXULinkRemoteInfo_t>();
      if (traffic(dev, port).state != QVDEV_PXULINK_STATE_ENABLED) continue;
      if (qvdevGetPXULinkRemoteInfo(&remote, dev, port) != OK) {
        // The far end is unknown only while the link is down: the scenario's link went down just now.
        EXPECT_NE(traffic(dev, port).state, QVDEV_PXULINK_STATE_ENABLED);
        continue;
      }
      EXPECT_EQ(by_serial.count(remote.mc_sn), 1u);
      if (by_serial.count(remote.mc_sn) != 1) continue;
      const int peer = by_serial.at(remote.mc_sn);
      const auto near_end = [&] { return traffic(dev, port); };
      // Each comparison at a moment of its own: the driver's counters are read at
      // once, the processors' RoCE counts each take a round trip to a card.
      const auto [near, far] = atOneMoment(near_end, [&] { return traffic(peer, remote.port_id); });
      if (near.state != QVDEV_PXULINK_STATE_ENABLED) continue;  // as above
      EXPECT_EQ(far.state, QVDEV_PXULINK_STATE_ENABLED);
      EXPECT_GT(near.rd_byte, 0u);
      EXPECT_EQ(near.rd_byte, far.wr_byte);
      EXPECT_EQ(near.rd_pkg, far.wr_pkg);
      EXPECT_EQ(near.wr_byte, far.rd_byte);
      EXPECT_EQ(near.wr_pkg, far.rd_pkg);
      const auto [at, roces] = atOneMoment(near_end, [&] {
        return std::pair{roce(dev, port), roce(peer, remote.port_id)};
      });
      const auto &[near_roce, far_roce] = roces;
      if (at.state == QVDEV_PXULINK_STATE_ENABLED && near_roce.result == OK && far_roce.result == OK) {
        EXPECT_GT(near_roce.rx, 0u);
        EXPECT_EQ(near_roce.rx, far_roce.tx);
        EXPECT_EQ(near_roce.tx, far_roce.rx);
      }
      ++ends;
    }
  }
  return ends;
}

// A module on a port that is up receives light on every lane; on a port that is down
// or has no cable, no lane does: loss of signal and the low alarm of the received
// power. The QSFP-DD cages in use are those that hold a module.
void expectOpticsFollowTheirPorts() {
  for (int dev = 0; dev < int(kCards); ++dev) {
    const int ports = qvdevGetPXULinkPortNumber(dev);
    qvdevQsfpddStatus_t cages = versioned<qvdevQsfpddStatus_t>();
    const bool has_cages = qvdevGetQsfpddStatus(&cages, dev) == OK;
    EXPECT_EQ(has_cages, cardType(dev) == 20) << "the PXU-B30s report their cages";
    for (uint32_t port = 0; port < uint32_t(ports); ++port) {
      SCOPED_TRACE("device " + std::to_string(dev) + " port " + std::to_string(port));
      // What the module sees follows the port's state alone: the moment is the state's.
      const auto [state, module] =
          atOneMoment([&] { return traffic(dev, port).state; }, [&] { return optics(dev, port); });
      if (has_cages) {
        EXPECT_EQ(cages.status[port], module.present);
      }
      if (module.present == 0) {
        EXPECT_NE(state, QVDEV_PXULINK_STATE_ENABLED) << "no link without a module";
        continue;
      }
      ASSERT_EQ(module.lane_count, 8);
      if (state == QVDEV_PXULINK_STATE_ENABLED) {
        EXPECT_EQ(module.rx_los, 0u);
        for (int lane = 0; lane < module.lane_count; ++lane) {
          EXPECT_GT(module.rx_power[lane], module.rx_power_threshold[1]) << "lane " << lane << " above the low alarm";
          EXPECT_EQ(module.rx_power_flag[lane], QVDEV_OPTICAL_FLAG_NONE);
        }
      } else {
        EXPECT_EQ(module.rx_los, 0xFFu) << "every lane has lost its signal";
        for (int lane = 0; lane < module.lane_count; ++lane) {
          EXPECT_EQ(module.rx_power[lane], 0.0f) << "lane " << lane << " receives nothing";
          EXPECT_EQ(module.rx_power_flag[lane], QVDEV_OPTICAL_FLAG_LOW_ALARM);
        }
      }
    }
  }
}

// ---- Counters sampled twice ----

// The fields of the driver's link counters, each a counter that never goes back.
struct LinkField {
  const char *name;
  uint64_t qvdevPXULinkCounter_t::*field;
};
constexpr LinkField kLinkFields[] = {
    {"cntr_rd_byte", &qvdevPXULinkCounter_t::cntr_rd_byte}, {"cntr_rd_pkg", &qvdevPXULinkCounter_t::cntr_rd_pkg},
    {"cntr_wr_byte", &qvdevPXULinkCounter_t::cntr_wr_byte}, {"cntr_wr_pkg", &qvdevPXULinkCounter_t::cntr_wr_pkg},
    {"err_rpy", &qvdevPXULinkCounter_t::err_rpy},           {"err_ftl", &qvdevPXULinkCounter_t::err_ftl},
    {"err_ecc_dbe", &qvdevPXULinkCounter_t::err_ecc_dbe},   {"err_crc24", &qvdevPXULinkCounter_t::err_crc24},
    {"err_crc32", &qvdevPXULinkCounter_t::err_crc32},       {"err_corr", &qvdevPXULinkCounter_t::err_corr},
    {"err_uncorr", &qvdevPXULinkCounter_t::err_uncorr},
};

struct CardSample {
  // When the sample was begun and when it was done.
  std::chrono::steady_clock::time_point begun, done;
  uint32_t heartbeat = 0;
  qvdevPCIethroughputV2_t pcie{};
  qvdevECCInfo_t ecc{};
  int crc_result = 0;
  uint64_t crc = 0;
  std::vector<uint32_t> states;
  std::vector<qvdevPXULinkCounter_t> links;
  std::vector<Roce> roce;
};

CardSample sample(int dev) {
  CardSample s;
  s.begun = std::chrono::steady_clock::now();
  qvdevCardHeartbeatCount_t beats = versioned<qvdevCardHeartbeatCount_t>();
  EXPECT_EQ(qvdevGetCardHeartbeatCount(&beats, dev), OK);
  s.heartbeat = beats.heartbeatCount;
  EXPECT_EQ(qvdevGetPCIethroughputV2(&s.pcie, dev), OK);
  s.ecc = versioned<qvdevECCInfo_t>();
  EXPECT_EQ(qvdevGetECCInfo(&s.ecc, dev), OK);
  qvdevCRCInfo_t crc = versioned<qvdevCRCInfo_t>();
  s.crc_result = qvdevGetCRCInfo(&crc, dev);
  s.crc = crc.die2dieCrcErrors;
  for (uint32_t port = 0; port < uint32_t(qvdevGetPXULinkPortNumber(dev)); ++port) {
    qvdevPXULinkCounter_t counter = versioned<qvdevPXULinkCounter_t>();
    EXPECT_EQ(qvdevGetPXULinkCounter(&counter, dev, port), OK);
    s.links.push_back(counter);
    s.states.push_back(traffic(dev, port).state);
    s.roce.push_back(roce(dev, port));
  }
  s.done = std::chrono::steady_clock::now();
  return s;
}

class DemoScenario : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qvdevInit(0), OK) << "run this test under sim/run-with-sim.sh";
    qvdevDeviceCount_t count = versioned<qvdevDeviceCount_t>();
    ASSERT_EQ(qvdevGetDeviceCount(&count), OK);
    ASSERT_EQ(count.deviceCount, kCards) << "run with --cards 8 --unhealthy 6 --link-down-after 1";
  }
  void TearDown() override { EXPECT_EQ(qvdevRelease(), OK); }
};

// Read as fast as a program can, the heartbeat grows with the wall clock, once a
// second (an instance's with its card's), and stands still on the failing card; no
// counter steps backward.
TEST_F(DemoScenario, CountersNeverGoBackwardWhateverTheReadRate) {
  constexpr int kInstance = 0x101;  // of the PXU-D30, device 1
  struct Read {
    uint32_t card0, instance, failing;
    uint64_t pcie_total, link_bytes;
  };
  const auto read = [] {
    qvdevCardHeartbeatCount_t a = versioned<qvdevCardHeartbeatCount_t>(), b = a, c = a;
    qvdevPCIethroughputV2_t pcie{};
    qvdevPXULinkCounter_t link = versioned<qvdevPXULinkCounter_t>();
    EXPECT_EQ(qvdevGetCardHeartbeatCount(&a, 0), OK);
    EXPECT_EQ(qvdevGetCardHeartbeatCount(&b, kInstance), OK);
    EXPECT_EQ(qvdevGetCardHeartbeatCount(&c, kUnhealthy), OK);
    EXPECT_EQ(qvdevGetPCIethroughputV2(&pcie, 0), OK);
    EXPECT_EQ(qvdevGetPXULinkCounter(&link, 0, 1), OK);
    return Read{a.heartbeatCount, b.heartbeatCount, c.heartbeatCount, pcie.pcieTotalRead, link.cntr_rd_byte};
  };
  qvdevCardHeartbeatCount_t card1 = versioned<qvdevCardHeartbeatCount_t>();
  ASSERT_EQ(qvdevGetCardHeartbeatCount(&card1, 1), OK);
  const auto start = std::chrono::steady_clock::now();
  const Read first = read();
  const auto first_read = std::chrono::steady_clock::now();
  EXPECT_LE(first.instance - card1.heartbeatCount, 1u) << "an instance beats with its card";
  Read last = first;
  // A count of reads however slow a busy machine makes them, over a few of the demo
  // host's moments after the first at least.
  constexpr long kReads = 4000;
  long reads = 0;
  while ((reads < kReads || secondsSince(first_read) < 0.6) && !testing::Test::HasFailure()) {
    const Read now = read();
    ++reads;
    EXPECT_GE(now.card0, last.card0) << "after " << reads << " reads";
    EXPECT_GE(now.instance, last.instance) << "after " << reads << " reads";
    EXPECT_EQ(now.failing, first.failing) << "the failing card's heartbeat has stopped";
    EXPECT_GE(now.pcie_total, last.pcie_total) << "after " << reads << " reads";
    EXPECT_GE(now.link_bytes, last.link_bytes) << "after " << reads << " reads";
    last = now;
  }
  const double elapsed = secondsSince(start);
  EXPECT_LE(double(last.card0 - first.card0), elapsed + 1) << reads << " reads in " << elapsed << " s";
  EXPECT_LE(double(last.instance - first.instance), elapsed + 1);
  EXPECT_GT(last.link_bytes, first.link_bytes) << "the traffic goes on";
}

TEST_F(DemoScenario, TwoSamplesASecondApartAgreeWithEachOtherAndWithTheWallClock) {
  std::vector<CardSample> first, second;
  EXPECT_GT(expectEndsAgree(), 0);
  expectOpticsFollowTheirPorts();
  for (unsigned dev = 0; dev < kCards; ++dev) first.push_back(sample(int(dev)));
  usleep(1'100'000);
  for (unsigned dev = 0; dev < kCards; ++dev) second.push_back(sample(int(dev)));
  EXPECT_GT(expectEndsAgree(), 0);
  expectOpticsFollowTheirPorts();

  for (unsigned dev = 0; dev < kCards; ++dev) {
    SCOPED_TRACE("device " + std::to_string(dev));
    const CardSample &a = first[dev], &b = second[dev];
    // The time between the reads of a card's two samples is at least `within` and at
    // most `around`, however long a busy machine made each sample take: what grows
    // with time grows at least as over the one and at most as over the other.
    const double within = std::chrono::duration<double>(b.begun - a.done).count();
    const double around = std::chrono::duration<double>(b.done - a.begun).count();
    const double beats = double(b.heartbeat) - double(a.heartbeat);
    if (int(dev) == kUnhealthy) {
      EXPECT_EQ(beats, 0.0) << "its heartbeat has stopped";
    } else {
      EXPECT_GE(beats, 1.0);
      EXPECT_LE(beats, around + 1) << "once a second";
    }
    EXPECT_GT(b.pcie.timestamp, a.pcie.timestamp);
    EXPECT_GT(b.pcie.pcieTotalRead, a.pcie.pcieTotalRead);
    EXPECT_GT(b.pcie.pcieTotalWrite, a.pcie.pcieTotalWrite);
    // Memory errors are rare: one corrected in a few minutes.
    EXPECT_GE(b.ecc.correctedErrors, a.ecc.correctedErrors);
    EXPECT_LE(b.ecc.correctedErrors, a.ecc.correctedErrors + 1);
    EXPECT_GE(b.ecc.uncorrectedErrors, a.ecc.uncorrectedErrors);
    EXPECT_EQ(b.crc_result, a.crc_result);
    EXPECT_EQ(a.crc_result == OK, cardType(int(dev)) == 23) << "the PXU-H20s count die-to-die CRC errors";
    if (a.crc_result == OK) {
      EXPECT_GE(b.crc, a.crc);
      EXPECT_LE(b.crc, a.crc + 1);
    }
    for (size_t port = 0; port < a.links.size(); ++port) {
      SCOPED_TRACE("port " + std::to_string(port));
      for (const LinkField &f : kLinkFields) EXPECT_GE(b.links[port].*f.field, a.links[port].*f.field) << f.name;
      if (a.roce[port].result == OK && b.roce[port].result == OK) {
        EXPECT_GE(b.roce[port].rx, a.roce[port].rx);
        EXPECT_GE(b.roce[port].tx, a.roce[port].tx);
      }
      const bool up = a.states[port] == QVDEV_PXULINK_STATE_ENABLED && b.states[port] == QVDEV_PXULINK_STATE_ENABLED;
      if (!up) continue;
      // A link that stayed up moves gigabytes a second and corrects about an error a
      // second; RoCE packets about a million a second.
      const double read_bytes = double(b.links[port].cntr_rd_byte - a.links[port].cntr_rd_byte);
      EXPECT_GT(read_bytes / within, 0.5e9);
      EXPECT_LT(read_bytes / around, 5e9);
      EXPECT_GE(b.links[port].err_corr, a.links[port].err_corr + 1);
      EXPECT_LE(double(b.links[port].err_corr - a.links[port].err_corr), around + 1);
      if (a.roce[port].result == OK) {
        EXPECT_GT(b.roce[port].rx, a.roce[port].rx + 300'000);
      }
    }
  }

  // The scenario's link is down on both ends by now; it stopped counting on both at
  // one moment, and its light went out (above).
  for (int dev : kScenarioEnds) {
    EXPECT_NE(second[size_t(dev)].states[0], QVDEV_PXULINK_STATE_ENABLED) << "device " << dev;
    const Traffic stopped = traffic(dev, 0);
    EXPECT_EQ(stopped.rd_byte, second[size_t(dev)].links[0].cntr_rd_byte) << "it has stopped counting";
  }
  const Traffic end0 = traffic(kScenarioEnds[0], 0), end1 = traffic(kScenarioEnds[1], 0);
  EXPECT_EQ(end0.rd_byte, end1.wr_byte);
  EXPECT_EQ(end0.wr_byte, end1.rd_byte);
}

// The failing card alone raises XID events: its standing heartbeat error to each
// registration, and it alone counts heartbeat errors.
TEST_F(DemoScenario, OnlyTheFailingCardRaisesXidEvents) {
  for (unsigned dev = 0; dev < kCards; ++dev) {
    SCOPED_TRACE(dev);
    qvdevCardHealthState_t health = versioned<qvdevCardHealthState_t>();
    ASSERT_EQ(qvdevGetCardHealthState(&health, int(dev)), OK);
    EXPECT_EQ(health.healthCode != 0, int(dev) == kUnhealthy);
    qvdevXidErrorV2_t xid = versioned<qvdevXidErrorV2_t>();
    ASSERT_EQ(qvdevGetXidErrorV2(&xid, int(dev)), OK);
    EXPECT_EQ(xid.xidCounter[QVDEV_XID_HEARTBEAT_ERROR] > 0, int(dev) == kUnhealthy);
  }
  void *events = nullptr;
  ASSERT_EQ(qvdevEventHandleCreate(&events), OK);
  for (unsigned dev = 0; dev < kCards; ++dev) {
    ASSERT_EQ(qvdevRegisterEvents(events, QVDEV_EVENT_TYPE_MASK_XID_ERROR, int(dev)), OK);
  }
  std::vector<uint32_t> raised_by;
  for (;;) {
    qvdevEventData_t event;
    const int result = qvdevEventWait(events, &event, 300);
    if (result == QVDEV_EVENT_WAIT_TIMEOUT) break;
    ASSERT_EQ(result, OK);
    raised_by.push_back(event.deviceHandle);
    EXPECT_EQ(event.data, uint64_t(QVDEV_XID_HEARTBEAT_ERROR));
    ASSERT_LT(raised_by.size(), 10u);
  }
  EXPECT_EQ(raised_by, std::vector<uint32_t>{uint32_t(kUnhealthy)});
  EXPECT_EQ(qvdevEventHandleDestroy(events), OK);
}

// ---- Every count of cards ----

class DemoCards : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qvdevInit(0), OK) << "run this test under sim/run-with-sim.sh"; }
  void TearDown() override { EXPECT_EQ(qvdevRelease(), OK); }
};

// A PXU-D30 in SR-IOV mode 1 lists its instances, and the device map holds the same
// ones; in mode 0 it has none in either.
TEST_F(DemoCards, EachPxuD30IsPartitionedOrNotAsAWhole) {
  qvdevDeviceCount_t count = versioned<qvdevDeviceCount_t>();
  ASSERT_EQ(qvdevGetDeviceCount(&count), OK);
  if (const char *cards = std::getenv("QVSIM_DEMO_CARDS")) {
    EXPECT_EQ(count.deviceCount, uint32_t(std::atoi(cards)));
  }
  int d30s = 0;
  for (int dev = 0; dev < int(count.deviceCount); ++dev) {
    if (cardType(dev) != kD30Type) continue;
    SCOPED_TRACE("device " + std::to_string(dev));
    ++d30s;
    std::vector<int> mapped;
    for (int index = 0;; ++index) {
      int handle = -1;
      const int result = qvdevGetPxuInstanceByIndex(&handle, index, dev);
      if (result == QVDEV_ERROR_NOT_FOUND) break;
      ASSERT_EQ(result, OK);
      mapped.push_back(handle);
      ASSERT_LT(mapped.size(), 8u);
    }
    qvdevSRIOVMode_t mode = versioned<qvdevSRIOVMode_t>();
    ASSERT_EQ(qvdevGetSRIOVMode(&mode, dev), OK);
    std::vector<qvdevPxuInstanceInfo_t> infos(8);
    infos[0].version = QVDEV_RECORD_VERSION;
    int listed = int(infos.size());
    const int result = qvdevGetAllPxuInstanceInfo(&listed, infos.data(), dev);
    if (mode.mode == 0) {
      EXPECT_EQ(result, QVDEV_ERROR_NOT_SUPPORTED);
      EXPECT_EQ(listed, 0);
      EXPECT_EQ(mapped, std::vector<int>{}) << "no instances in mode 0";
      continue;
    }
    EXPECT_EQ(mode.mode, 1u);
    ASSERT_EQ(result, OK);
    ASSERT_EQ(size_t(listed), mapped.size());
    EXPECT_GT(listed, 0);
    for (int i = 0; i < listed; ++i) {
      EXPECT_EQ(int(infos[size_t(i)].instanceId) << 8 | dev, mapped[size_t(i)]) << "instance " << i;
    }
  }
  EXPECT_EQ(d30s, (int(count.deviceCount) + 2) / 4) << "every fourth card, from the second";
}

}  // namespace
