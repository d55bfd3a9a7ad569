// The PCIe queries against simulated cards: the maximum link from the card data with
// its refusals, the current link and the counters from the driver, the fields a
// short reply does not reach, and the failure mapping.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "model_pcie.h"
#include "qvdev.h"
#include "record_sentinel.h"
#include "test_setup.h"

namespace pcie_test {
using namespace test_support;
namespace {

// Runs the PCIe exports against simulated cards and compares four things: the result code, the
// record's bytes, the stored last error and the requests logged by the host. A test adds its cards
// and model values, calls start() and only then queries; a card's device index is its position in
// the order of adding. Records are mostly filled with a marker byte beforehand, and some tests
// plant a last error, so that an unexpected write, or a missing one, shows. The kWire table serves
// both the request test and the failure test.
class Pcie : public LibraryTest {
 protected:
  // Some tests call this before start() and drop the result, for the sake of the call itself; the
  // maximum-link tests, whose answers come without the driver, do not call it.
  qvsim::PcieModel &pcie() { return host.layer<qvsim::PcieModel>(); }
};

// ---- The maximum link --------------------------------------------------------------

struct MaxCase {
  const char *what;
  uint32_t type;
  const char *model;  // null: no model name
  bool served;
};

// A row's position is its device index, since the test adds one card per row in this order. The
// type 16 rows show that the model name is compared as a whole: PXU-B10-SOM2 and PXU-B10-SO are
// served, and only PXU-B10-SOM itself is refused. PXV-F10 is refused although type 16 is served
// under other names.
constexpr MaxCase kMaxCases[] = {
    {"a PXU-B30", 20, "PXU-B30", true},
    {"a PXU-B10 of type 16", 16, "PXU-B10", true},
    {"a longer name than the SOM's", 16, "PXU-B10-SOM2", true},
    {"a shorter name than the SOM's", 16, "PXU-B10-SO", true},
    {"type 24", 24, nullptr, true},
    {"the SOM", 16, "PXU-B10-SOM", false},
    {"edge type 17", 17, nullptr, false},
    {"edge type 25", 25, nullptr, false},
    {"edge type 29 by its model name", 16, "PXV-F10", false},
    {"edge type 32", 32, nullptr, false},
};

TEST_F(Pcie, MaximumLinkComesFromTheCardDataOrIsRefusedWithTheLastErrorStored) {
  for (const MaxCase &c : kMaxCases) {
    // Refused cards get the same speed 5 and width 8 as served ones, so a refusal cannot come from
    // missing link data.
    qvsim::Card card = qvsim::Card::type(c.type).max_speed(5).max_width(8);
    if (c.model != nullptr) card.model_name(c.model);
    cards.add(card);
  }
  start();
  using Export = int (*)(qvdevMaxPCIInfo_t *, int);
  const struct {
    const char *name;
    Export call;
  } kExports[] = {{"qvdevGetMaxPCIInfo", qvdevGetMaxPCIInfo}, {"qvdevInternalGetPCIInfo", qvdevInternalGetPCIInfo}};
  for (int dev = 0; dev < static_cast<int>(std::size(kMaxCases)); ++dev) {
    const MaxCase &c = kMaxCases[dev];
    for (const auto &e : kExports) {
      SCOPED_TRACE(std::string(c.what) + " through " + e.name);
      // Planted again before each call, because a refused call replaces the planted value with its
      // own error.
      plantLastError();
      // Taken right before the call, so requests logged by start() or by earlier rows do not enter
      // the comparison.
      const size_t requests = host.log().size();
      auto info = filledWith<qvdevMaxPCIInfo_t>(kSentinel, 1);
      if (c.served) {
        ASSERT_EQ(e.call(&info, dev), QVDEV_SUCCESS);
        EXPECT_EQ(info.maxSpeed, 5u);
        EXPECT_EQ(info.maxWidth, 8u);
        EXPECT_EQ(qvdevGetLastError(), kPlanted);
      } else {
        EXPECT_EQ(e.call(&info, dev), QVDEV_ERROR_NOT_SUPPORTED);
        EXPECT_TRUE(untouched(info, kSentinel));
        EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NOT_SUPPORTED) << "stored by the operation itself";
      }
      EXPECT_EQ(host.log().size(), requests) << "answered without the driver";
    }
  }
}

// An instance is refused without the operation storing anything; only the export
// that stores its operation's result leaves the 10 behind.
TEST_F(Pcie, MaximumLinkOfAnInstanceIsRefusedAndOnlyTheStoringExportKeepsIt) {
  // Handle 0x100 is the instance on card 0; the instance on card 1 is 0x101 further down, so the
  // low digits carry the card's index.
  cards.add(qvsim::Card::type(20).with_instances(1));
  start();
  qvdevMaxPCIInfo_t info{};
  info.version = 1;
  plantLastError();
  EXPECT_EQ(qvdevInternalGetPCIInfo(&info, 0x100), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qvdevGetLastError(), kPlanted);
  // A fresh plant keeps the second half independent of what the first export did to the last
  // error.
  plantLastError();
  EXPECT_EQ(qvdevGetMaxPCIInfo(&info, 0x100), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NOT_SUPPORTED);
}

struct CheckCase {
  const char *what;
  int (*call)(qvdevMaxPCIInfo_t *, int);
  // When true the call gets a null pointer, and the row's version has no effect.
  bool null_record;
  uint32_t version;
  int dev;
  int expected;
  // True if the export must leave its result as the last error. Otherwise the planted value has to
  // survive: handle -1 returns the invalid device error here without storing it.
  bool stored;
};

// The two exports differ in the version check. qvdevGetMaxPCIInfo refuses versions 0 and 7 and
// stores that error, while the internal export accepts version 0 and succeeds.
constexpr CheckCase kMaxChecks[] = {
    {"max: handle -1", qvdevGetMaxPCIInfo, false, 1, -1, QVDEV_ERROR_INVALID_DEVICE_ID, false},
    {"max: no record", qvdevGetMaxPCIInfo, true, 1, 0, QVDEV_ERROR_INVALID_ARGUMENT, false},
    {"max: version 0", qvdevGetMaxPCIInfo, false, 0, 0, QVDEV_ERROR_UNSUPPORTED_API_VERSION, true},
    {"max: version 7", qvdevGetMaxPCIInfo, false, 7, 0, QVDEV_ERROR_UNSUPPORTED_API_VERSION, true},
    {"internal: handle -1", qvdevInternalGetPCIInfo, false, 1, -1, QVDEV_ERROR_INVALID_DEVICE_ID, false},
    {"internal: no record", qvdevInternalGetPCIInfo, true, 1, 0, QVDEV_ERROR_INVALID_ARGUMENT, false},
    {"internal: version 0 reaches the operation", qvdevInternalGetPCIInfo, false, 0, 0, QVDEV_SUCCESS, false},
};

TEST_F(Pcie, MaximumLinkExportsStoreOnlyWhatTheirRowsSay) {
  cards.add(qvsim::Card::type(20).max_speed(4).max_width(16));
  start();
  for (const CheckCase &c : kMaxChecks) {
    SCOPED_TRACE(c.what);
    plantLastError();
    qvdevMaxPCIInfo_t info{};
    info.version = c.version;
    EXPECT_EQ(c.call(c.null_record ? nullptr : &info, c.dev), c.expected);
    EXPECT_EQ(qvdevGetLastError(), c.stored ? c.expected : kPlanted);
  }
  // Comes after the loop because the rows need a running library; from here on the same valid call
  // must report the uninitialized state.
  stop();
  qvdevMaxPCIInfo_t info{};
  info.version = 1;
  EXPECT_EQ(qvdevGetMaxPCIInfo(&info, 0), QVDEV_ERROR_UNINITIALIZED);
}

// ---- The driver's link and counters ------------------------------------------------------

TEST_F(Pcie, DriverQueriesReportTheLinkAndTheCounters) {
  cards.add(qvsim::Card::type(20));
  pcie().link(0, {.speed = 3, .width = 8});
  // The replay count is 2^32 + 7, wider than the record's field, so the expected result is its low
  // half, 7. The other values all differ, so two swapped fields would be noticed.
  pcie().counters(0, {.read = 0x1111,
                      .write = 0x2222,
                      .replays = 0x100000007,
                      .total_read = 0x3333,
                      .total_write = 0x4444,
                      .timestamp = 0x5555});
  start();

  auto link = filledWith<qvdevCurrentPCIInfo_t>(kSentinel, 2);
  ASSERT_EQ(qvdevGetCurrentPCIInfo(&link, 0), QVDEV_SUCCESS);
  EXPECT_EQ(link.currentSpeed, 3u);
  EXPECT_EQ(link.currentWidth, 8u);

  auto throughput = filledWith<qvdevPCIethroughput_t>(kSentinel, 2);
  ASSERT_EQ(qvdevGetPCIethroughput(&throughput, 0), QVDEV_SUCCESS);
  EXPECT_EQ(throughput.pcieRead, 0x1111u);
  EXPECT_EQ(throughput.pcieWrite, 0x2222u);
  for (uint8_t pad : throughput.pad0) EXPECT_EQ(pad, kSentinel) << "the four bytes after the version stay";

  auto replays = filledWith<qvdevPcieReplayCounter_t>(kSentinel, 2);
  ASSERT_EQ(qvdevGetPcieReplayCounter(&replays, 0), QVDEV_SUCCESS);
  EXPECT_EQ(replays.replayCounter, 7u) << "the low 32 bits of the driver's count";

  qvdevPCIethroughputV2_t v2;
  // This record has no version word to preserve, so all of it is filled with 0xFF. The reserved
  // bytes must then come back 0, which shows that the call writes them and does not just skip
  // them.
  std::memset(&v2, 0xFF, sizeof(v2));
  ASSERT_EQ(qvdevGetPCIethroughputV2(&v2, 0), QVDEV_SUCCESS);
  EXPECT_EQ(v2.pcieRead, 0x1111u);
  EXPECT_EQ(v2.pcieWrite, 0x2222u);
  EXPECT_EQ(v2.pcieTotalRead, 0x3333u);
  EXPECT_EQ(v2.pcieTotalWrite, 0x4444u);
  EXPECT_EQ(v2.timestamp, 0x5555u);
  for (uint8_t byte : v2.reserved) EXPECT_EQ(byte, 0);
}

struct WireCase {
  const char *what;
  // Takes the version as a plain argument, so that exports with and without a version word fit
  // into one table.
  int (*call)(int dev, uint32_t version);
  uint32_t number;
  size_t feature;
  bool head_is_callers;  // else always 6
};

// Adapter to the table's signature: the version is dropped because the record has nowhere to hold
// it. The record is local, so a caller sees only the result code.
int throughputV2(int dev, uint32_t) {
  qvdevPCIethroughputV2_t record{};
  return qvdevGetPCIethroughputV2(&record, dev);
}

const WireCase kWire[] = {
    {"current link", versioned<qvdevCurrentPCIInfo_t, qvdevGetCurrentPCIInfo>, qvsim::kGetPcieLink, kFeaturePcieLink,
     true},
    {"throughput", versioned<qvdevPCIethroughput_t, qvdevGetPCIethroughput>, qvsim::kGetPcieCounters,
     kFeaturePcieCounters, true},
    {"replay counter", versioned<qvdevPcieReplayCounter_t, qvdevGetPcieReplayCounter>, qvsim::kGetPcieCounters,
     kFeaturePcieCounters, true},
    {"throughput V2", throughputV2, qvsim::kGetPcieCounters, kFeaturePcieCounters, false},
};

TEST_F(Pcie, EachQueryChecksItsFeatureAndSendsItsRequestInTheRecordVersion) {
  cards.add(qvsim::Card::type(20));
  cards.add(qvsim::Card::type(20));
  pcie();
  start();
  for (const WireCase &c : kWire) {
    SCOPED_TRACE(c.what);
    // Drops what start() and the previous row logged, since the log is matched from the feature
    // check onwards.
    host.clear_log();
    // Version 3 differs from the fixed 6 of the V2 request, so a query using the wrong source for
    // its head would fail. Device 1 is queried rather than 0, the value a forgotten index would
    // most likely have.
    ASSERT_EQ(c.call(1, 3), QVDEV_SUCCESS);
    EXPECT_TRUE(featureCheckThen(host.log(), c.number, c.head_is_callers ? 3 : 6, 1));
  }
}

// Without the feature, or for an instance, nothing but the feature check is sent.
TEST_F(Pcie, UnsupportedFeaturesAndInstancesAnswer10WithoutARequest) {
  cards.add(qvsim::Card::type(20).unsupported(kFeaturePcieLink).unsupported(kFeaturePcieCounters));
  cards.add(qvsim::Card::type(20).with_instances(1));
  // Entries beyond the count the driver reports do not count, whatever they hold.
  cards.add(qvsim::Card::type(20).support(qvsim::SupportTable().reported_count(kFeaturePcieCounters)));
  pcie();
  start();
  const struct {
    const char *what;
    int dev;
    // Only the short table serves the link. Its reported count equals the index of the counters
    // feature, and a count of N covers indexes 0 to N-1, so the counters entry falls just outside
    // while the link entry still counts.
    bool link_refused;
  } kDevices[] = {{"no PCIe features", 0, true}, {"an instance", 0x101, true}, {"a short table", 2, false}};
  for (const auto &d : kDevices) {
    SCOPED_TRACE(d.what);
    // The request counts at the end of the loop body are per device, so each device starts with an
    // empty log.
    host.clear_log();
    auto link = filledWith<qvdevCurrentPCIInfo_t>(kSentinel, 1);
    EXPECT_EQ(qvdevGetCurrentPCIInfo(&link, d.dev), d.link_refused ? QVDEV_ERROR_NOT_SUPPORTED : QVDEV_SUCCESS);
    if (d.link_refused) {
      EXPECT_TRUE(untouched(link, kSentinel));
    }
    auto throughput = filledWith<qvdevPCIethroughput_t>(kSentinel, 1);
    EXPECT_EQ(qvdevGetPCIethroughput(&throughput, d.dev), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(untouched(throughput, kSentinel));
    auto replays = filledWith<qvdevPcieReplayCounter_t>(kSentinel, 1);
    EXPECT_EQ(qvdevGetPcieReplayCounter(&replays, d.dev), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(untouched(replays, kSentinel));
    qvdevPCIethroughputV2_t v2;
    std::memset(&v2, 0xFF, sizeof(v2));
    EXPECT_EQ(qvdevGetPCIethroughputV2(&v2, d.dev), QVDEV_ERROR_NOT_SUPPORTED);
    // A refused V2 call still clears its record, unlike the three versioned queries above, whose
    // records must keep every byte.
    const qvdevPCIethroughputV2_t zero{};
    EXPECT_EQ(std::memcmp(&v2, &zero, sizeof(v2)), 0) << "zeroed before the feature check";
    EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NOT_SUPPORTED);

    EXPECT_EQ(host.log_count(qvsim::kGetPcieCounters), 0u);
    EXPECT_EQ(host.log_count(qvsim::kGetPcieLink), d.link_refused ? 0u : 1u);
    // One check for each of the four exports called, on an instance as well; no answer is
    // remembered from one call to the next.
    EXPECT_EQ(host.log_count(qvsim::kGetSupportTable), 4u);
  }
}

// ---- Short replies ---------------------------------------------------------------------

struct ShortCase {
  uint32_t returned;
  // Whether the reply is long enough for the two totals and the timestamp to be passed on;
  // otherwise they must read 0.
  bool totals;
};

// The limit lies between 63 and 64 bytes. Lengths 0 and 40 are well below it, and 200 shows that a
// larger value is accepted too.
constexpr ShortCase kShort[] = {{0, false}, {40, false}, {63, false}, {64, true}, {200, true}};

TEST_F(Pcie, OnlyTheV2ThroughputLooksAtTheLengthReturned) {
  cards.add(qvsim::Card::type(20));
  pcie().link(0, {.speed = 2, .width = 4});
  pcie().counters(0, {.read = 10, .write = 20, .replays = 30, .total_read = 40, .total_write = 50, .timestamp = 60});
  start();
  for (const ShortCase &c : kShort) {
    SCOPED_TRACE("returned " + std::to_string(c.returned));
    // Three times, because the V2 throughput, the plain throughput and the replay counter each
    // send one counters request below; the link query has a request number of its own and needs
    // one. A changed number of calls would let a fault spill into the next length.
    host.fault(qvsim::kControlNode, qvsim::kGetPcieCounters, qvsim::Fault::returned_length(c.returned).times(3));
    host.fault(qvsim::kControlNode, qvsim::kGetPcieLink, qvsim::Fault::returned_length(c.returned));

    qvdevPCIethroughputV2_t v2;
    std::memset(&v2, 0xFF, sizeof(v2));
    ASSERT_EQ(qvdevGetPCIethroughputV2(&v2, 0), QVDEV_SUCCESS);
    // Read and write are expected even for a returned length of 0; the length decides only about
    // the totals and the timestamp.
    EXPECT_EQ(v2.pcieRead, 10u);
    EXPECT_EQ(v2.pcieWrite, 20u);
    EXPECT_EQ(v2.pcieTotalRead, c.totals ? 40u : 0u);
    EXPECT_EQ(v2.pcieTotalWrite, c.totals ? 50u : 0u);
    EXPECT_EQ(v2.timestamp, c.totals ? 60u : 0u);
    for (uint8_t byte : v2.reserved) EXPECT_EQ(byte, 0);

    qvdevPCIethroughput_t throughput{};
    throughput.version = 1;
    ASSERT_EQ(qvdevGetPCIethroughput(&throughput, 0), QVDEV_SUCCESS);
    EXPECT_EQ(throughput.pcieRead, 10u);
    EXPECT_EQ(throughput.pcieWrite, 20u);
    qvdevPcieReplayCounter_t replays{};
    replays.version = 1;
    ASSERT_EQ(qvdevGetPcieReplayCounter(&replays, 0), QVDEV_SUCCESS);
    EXPECT_EQ(replays.replayCounter, 30u);
    qvdevCurrentPCIInfo_t link{};
    link.version = 1;
    ASSERT_EQ(qvdevGetCurrentPCIInfo(&link, 0), QVDEV_SUCCESS);
    EXPECT_EQ(link.currentSpeed, 2u);
    EXPECT_EQ(link.currentWidth, 4u);
  }
}

TEST_F(Pcie, EachCounterReadIsAFreshSample) {
  cards.add(qvsim::Card::type(20));
  pcie().counters(0, {.read = 100, .write = 200, .replays = 1, .timestamp = 1000});
  // Sets how far the counters move between samples; each step differs from the starting values.
  pcie().traffic(0, {.read = 5, .write = 7, .replays = 1, .timestamp = 10});
  start();
  qvdevPCIethroughput_t first{};
  qvdevPCIethroughput_t second{};
  first.version = second.version = 1;
  ASSERT_EQ(qvdevGetPCIethroughput(&first, 0), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevGetPCIethroughput(&second, 0), QVDEV_SUCCESS);
  // Only the difference is compared, so it does not matter whether the model steps before or after
  // a reply. A cached sample would give 0 here instead of 5.
  EXPECT_EQ(second.pcieRead - first.pcieRead, 5u);
  EXPECT_EQ(second.pcieWrite - first.pcieWrite, 7u);
  EXPECT_EQ(host.log_count(qvsim::kGetPcieCounters), 2u);
}

// ---- Failures -------------------------------------------------------------------------

struct FailureCase {
  const char *what;
  qvsim::Fault fault;
  int expected;
};

const FailureCase kFailures[] = {
    {"EACCES", qvsim::Fault::error(EACCES), QVDEV_ERROR_NO_PERMISSION},
    {"EOPNOTSUPP", qvsim::Fault::error(EOPNOTSUPP), QVDEV_ERROR_NOT_SUPPORTED},
    {"EIO", qvsim::Fault::error(EIO), QVDEV_ERROR_UNKNOWN},
    {"EBUSY", qvsim::Fault::error(EBUSY), QVDEV_ERROR_IN_USE},
    // Only -1 fails: a positive driver code is a reply like any other.
    {"driver code 4", qvsim::Fault::driver_code(4), QVDEV_SUCCESS},
};

TEST_F(Pcie, FailedRequestsMapTheirErrnoAndLeaveTheRecord) {
  cards.add(qvsim::Card::type(20));
  pcie().counters(0, {.read = 1, .write = 2});
  start();
  for (const FailureCase &c : kFailures) {
    for (const WireCase &w : kWire) {
      SCOPED_TRACE(std::string(w.what) + ": " + c.what);
      // Queued anew for each call, because three of the four rows share the counters request and
      // would otherwise compete for one fault.
      host.fault(qvsim::kControlNode, w.number, c.fault);
      EXPECT_EQ(w.call(0, 1), c.expected);
      // A success is not compared with the last error, which may still hold the code of an earlier
      // failed row.
      if (c.expected != QVDEV_SUCCESS) {
        EXPECT_EQ(qvdevGetLastError(), c.expected);
      }
    }
  }
  // Records untouched on failure: the versioned ones keep every byte.
  host.fault(qvsim::kControlNode, qvsim::kGetPcieCounters, qvsim::Fault::error(EIO));
  auto throughput = filledWith<qvdevPCIethroughput_t>(kSentinel, 1);
  EXPECT_EQ(qvdevGetPCIethroughput(&throughput, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_TRUE(untouched(throughput, kSentinel));
}

TEST_F(Pcie, DriverQueryExportsRunTheStandardChecks) {
  cards.add(qvsim::Card::type(20));
  pcie();
  start();
  const struct {
    const char *what;
    int (*call)(int dev, uint32_t version);
    // False for the V2 record, which has no version word: a version of 7 goes nowhere and the call
    // succeeds.
    bool versioned;
  } kExports[] = {{"current link", versioned<qvdevCurrentPCIInfo_t, qvdevGetCurrentPCIInfo>, true},
                  {"throughput", versioned<qvdevPCIethroughput_t, qvdevGetPCIethroughput>, true},
                  {"replay counter", versioned<qvdevPcieReplayCounter_t, qvdevGetPcieReplayCounter>, true},
                  {"throughput V2", throughputV2, false}};
  for (const auto &e : kExports) {
    SCOPED_TRACE(e.what);
    EXPECT_EQ(e.call(-1, 1), QVDEV_ERROR_INVALID_DEVICE_ID);
    // With a single card, index 1 is the first one past the end.
    EXPECT_EQ(e.call(1, 1), QVDEV_ERROR_INVALID_DEVICE_ID);
    EXPECT_EQ(e.call(0, 7), e.versioned ? QVDEV_ERROR_UNSUPPORTED_API_VERSION : QVDEV_SUCCESS);
    // The order of the three calls matters. The V2 call before this succeeds and leaves the last
    // error alone, so what remains is the invalid device error of the call for device 1. Unlike
    // the maximum-link exports, these queries do store that error.
    EXPECT_EQ(qvdevGetLastError(), e.versioned ? QVDEV_ERROR_UNSUPPORTED_API_VERSION : QVDEV_ERROR_INVALID_DEVICE_ID);
  }
  EXPECT_EQ(qvdevGetCurrentPCIInfo(nullptr, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvdevGetPCIethroughput(nullptr, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvdevGetPCIethroughputV2(nullptr, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvdevGetPcieReplayCounter(nullptr, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace pcie_test
