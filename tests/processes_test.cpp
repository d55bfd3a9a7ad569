// The process list and process utilisation against simulated process tables: the
// counted-array convention, the three requests of the utilisation matched by process
// id, the memory share, what each failure leaves written, and the partition gates
// of the SR-IOV mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "model_memory.h"
#include "model_partition.h"
#include "model_pim.h"
#include "model_spxu.h"
#include "utilisation_fixture.h"

namespace utilisation_test {
using namespace test_support;
namespace {

// Memory figures in these tests are in KiB: 1 << 20 KiB is 1 GiB, so 16 * kGiBInKiB is 16777216.
// The total and the used memory share this unit, so a share is their plain ratio times 100.
constexpr uint64_t kGiBInKiB = 1 << 20;

// The totals given to device 0 here are the divisor of the mem_util values expected below. A test
// that needs another total calls memory().set again before start(), as the two tests on a zero and
// on a tiny total do.
class Processes : public UtilisationHost {
 protected:
  void SetUp() override {
    UtilisationHost::SetUp();
    // 16 GiB of device memory on device 0.
    memory().set(0, {.phy_total = 16 * kGiBInKiB});
  }
  qvsim::MemoryModel &memory() { return host.layer<qvsim::MemoryModel>(); }
  qvsim::PartitionModel &partitions() { return host.layer<qvsim::PartitionModel>(); }

  // Builds a caller's array in which whatever the library leaves alone can be recognised: all
  // bytes hold kSentinel, so an unwritten 32-bit field reads 0xABABABAB. Just the first element
  // gets a version, because the exports take the record version from there. n must be at least 1,
  // since list[0] is written without a check; that is why the test of capacity 0 still asks for
  // one element.
  template <typename Element>
  std::vector<Element> elements(size_t n, uint32_t version = 6) {
    std::vector<Element> list(n);
    std::memset(list.data(), kSentinel, n * sizeof(Element));
    list[0].version = version;
    return list;
  }

  // The numbers of the process and memory requests sent, in order.
  std::vector<uint32_t> requestsSent() const {
    std::vector<uint32_t> numbers;
    for (const qvsim::LogEntry &entry : host.log()) {
      // Feature checks are left out so that the tests can compare the whole order of the remaining
      // requests. An empty result therefore still allows a feature check to have been sent; a test
      // that means nothing at all looks at host.log() itself.
      if (entry.number != qvsim::kGetSupportTable) numbers.push_back(entry.number);
    }
    return numbers;
  }
};

// The values sit just below whole thousands so that rounding would show: 2999 must give 2 and 999
// must give 0. Against the 16 GiB of device 0 the memory gives shares of 25, 50 and 0. Tests with
// a capacity of 2 rely on there being three entries, and on pid 200 being the second.
const std::vector<qvsim::Process> kThree = {
    {.pid = 100, .util = 2999, .ext = {{1500, 2999, 999}}, .phy_memused = 4 * kGiBInKiB, .virt_memused = 7},
    {.pid = 200, .util = 50000, .ext = {{1000, 2000, 3000}}, .phy_memused = 8 * kGiBInKiB, .virt_memused = 8},
    {.pid = 300, .util = 999, .ext = {{0, 0, 0}}, .phy_memused = 0, .virt_memused = 9},
};

// The buffers are real ones, so the refusal can come from the count of 0 alone. The log is cleared
// after start() and then checked unfiltered, which rules out even a feature check.
TEST_F(Processes, CapacityZeroGives5WithNothingSent) {
  start();
  host.clear_log();
  uint32_t count = 0;
  auto infos = elements<qvdevProcessInfo_t>(1);
  EXPECT_EQ(qvdevGetProcessInfo(&count, infos.data(), 0), QVDEV_ERROR_INVALID_ARGUMENT);
  auto utils = elements<qvdevProcessUtilization_t>(1);
  EXPECT_EQ(qvdevGetProcessUtilization(&count, utils.data(), 0), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(host.log().empty());
}

// The counted-array convention of both operations: the count out is the driver's.
struct CountCase {
  // The count passed in, and also the number of elements the test allocates.
  uint32_t capacity;
  std::optional<uint32_t> reported;  // in place of the three listed
  int code;
  // The count handed back: the driver's number even when it exceeds the capacity, so that a caller
  // can allocate again with it.
  uint32_t count;
  // Elements written, the smaller of the capacity and the driver's number: 2 for a capacity of 2
  // whether 3 or 40 are reported.
  uint32_t filled;
};
// Keep the row with a reported count last. The loops set that count when a row has one and do not
// take it back, so a row after it that expects the three listed processes could meet the 40.
const CountCase kCounts[] = {
    {4, std::nullopt, QVDEV_SUCCESS, 3, 3},
    {3, std::nullopt, QVDEV_SUCCESS, 3, 3},
    {2, std::nullopt, QVDEV_ERROR_INSUFFICIENT_SPACE, 3, 2},
    {1, std::nullopt, QVDEV_ERROR_INSUFFICIENT_SPACE, 3, 1},
    {2, 40, QVDEV_ERROR_INSUFFICIENT_SPACE, 40, 2},
};

// Runs the list export over kCounts and checks three things for each row: the code and count
// returned, which elements were filled, and the request as the driver received it.
TEST_F(Processes, ListFillsWhatBothAllowAndReportsTheDriversCount) {
  util().processes(0, kThree);
  start();
  for (const CountCase &c : kCounts) {
    SCOPED_TRACE(std::to_string(c.capacity) + " of " + std::to_string(c.reported.value_or(3)));
    if (c.reported) util().reported(0, qvsim::ProcessRequest::info, *c.reported);
    // Version 5 differs from the default of elements(), so finding 5 in the request below shows
    // that it was taken from the caller's first element.
    auto infos = elements<qvdevProcessInfo_t>(c.capacity, 5);
    uint32_t count = c.capacity;
    host.clear_log();
    EXPECT_EQ(qvdevGetProcessInfo(&count, infos.data(), 0), c.code);
    EXPECT_EQ(count, c.count);
    for (uint32_t i = 0; i < c.capacity; ++i) {
      SCOPED_TRACE(i);
      // The version is input alone: the first element keeps the caller's 5, and the later ones
      // keep the sentinel even where their other fields are filled.
      EXPECT_EQ(infos[i].version, i == 0 ? 5u : 0xABABABABu) << "never written";
      if (i < c.filled) {
        EXPECT_EQ(infos[i].pid, kThree[i].pid);
        EXPECT_EQ(infos[i].phy_memused, kThree[i].phy_memused);
        EXPECT_EQ(infos[i].virt_memused, kThree[i].virt_memused);
      } else {
        EXPECT_EQ(infos[i].pid, 0xABABABABu);
      }
    }
    const std::vector<qvsim::LogEntry> sent = host.log_of(qvsim::kGetProcessInfo);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].version, 5u);
    EXPECT_EQ(sent[0].offered, 32u);
    EXPECT_EQ(sent[0].sent_at<uint32_t>(16), c.capacity);
    // The partition gates' queries come first, with their own feature checks.
    const std::vector<qvsim::LogEntry> log = host.log();
    // Stops the test before the index log.size() - 2 below could wrap round on a shorter log.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back().number, qvsim::kGetProcessInfo);
    EXPECT_NE(log[log.size() - 2].number, qvsim::kGetSupportTable) << "the list has no feature check";
  }
}

// The first request offers the caller's capacity; its reply gives the driver's count, and the ext
// and info requests are then sized by that count. With a capacity of 2 and three processes, they
// ask for 3 although two elements are filled. Later entries are matched by process id, so a wanted
// one may stand beyond the caller's capacity.
TEST_F(Processes, UtilisationFillsWhatBothAllowAndSizesLaterRequestsForTheDriversCount) {
  util().processes(0, kThree);
  start();
  for (const CountCase &c : kCounts) {
    SCOPED_TRACE(std::to_string(c.capacity) + " of " + std::to_string(c.reported.value_or(3)));
    if (c.reported) util().reported(0, qvsim::ProcessRequest::util, *c.reported);
    auto utils = elements<qvdevProcessUtilization_t>(c.capacity, 4);
    uint32_t count = c.capacity;
    host.clear_log();
    EXPECT_EQ(qvdevGetProcessUtilization(&count, utils.data(), 0), c.code);
    EXPECT_EQ(count, c.count);
    for (uint32_t i = c.filled; i < c.capacity; ++i) EXPECT_EQ(utils[i].pid, 0xABABABABu) << i;
    for (uint32_t i = 0; i < c.filled; ++i) EXPECT_EQ(utils[i].pid, kThree[i].pid) << i;
    // The list is compared whole, so an added, missing or reordered request fails here. The same
    // five are sent when the space is insufficient: that result does not cut the sequence short.
    EXPECT_EQ(requestsSent(),
              (std::vector<uint32_t>{qvsim::kGetAttribute, qvsim::kGetProcessUtil, qvsim::kGetProcessUtilExt,
                                     qvsim::kGetProcessInfo, qvsim::kGetMemoryInfo}))
        << "the SR-IOV read first";
    const qvsim::LogEntry first = lastSent(qvsim::kGetProcessUtil);
    EXPECT_EQ(first.version, 4u);
    EXPECT_EQ(first.offered, 32u);
    EXPECT_EQ(first.sent_at<uint32_t>(20), c.capacity) << "its count at +20";
    EXPECT_EQ(first.sent_at<uint32_t>(16), 0u);
    EXPECT_EQ(lastSent(qvsim::kGetProcessUtilExt).sent_at<uint32_t>(16), c.count);
    EXPECT_EQ(lastSent(qvsim::kGetProcessInfo).sent_at<uint32_t>(16), c.count);
    // The memory request carries the caller's version too, 4 as in the first request.
    EXPECT_EQ(lastSent(qvsim::kGetMemoryInfo).version, 4u);
  }
}

// Utilisation is divided by 1000 and the fraction dropped: 2999 gives 2, and the ext values 1500,
// 2999 and 999 give 1, 2 and 0. The memory share is used memory times 100 over the total, 8 GiB of
// 16 giving 50.
TEST_F(Processes, UtilisationValuesAreThousandthsTruncatedAndTheMemoryShareIsAPercentage) {
  util().processes(0, kThree);
  start();
  auto utils = elements<qvdevProcessUtilization_t>(3);
  uint32_t count = 3;
  ASSERT_EQ(qvdevGetProcessUtilization(&count, utils.data(), 0), QVDEV_SUCCESS);
  EXPECT_EQ(utils[0].util, 2u) << "2999 thousandths";
  EXPECT_EQ(utils[1].util, 50u);
  EXPECT_EQ(utils[2].util, 0u);
  EXPECT_EQ(utils[0].ext_util[0], 1u);
  EXPECT_EQ(utils[0].ext_util[1], 2u);
  EXPECT_EQ(utils[0].ext_util[2], 0u);
  EXPECT_EQ(utils[1].ext_util[2], 3u);
  EXPECT_EQ(utils[0].mem_util, 25u) << "4 GiB of 16";
  EXPECT_EQ(utils[1].mem_util, 50u);
  EXPECT_EQ(utils[2].mem_util, 0u);
  EXPECT_EQ(utils[1].version, 0xABABABABu) << "never written";
}

// Which entries of the later replies an element takes: by process id, the last
// matching one, and nothing from an empty reply.
struct MatchCase {
  const char *what;
  // The request whose reply is replaced by `listed`; the others still answer from the ordinary
  // process table.
  qvsim::ProcessRequest request;
  std::vector<qvsim::Process> listed;
  // ext_util[0] and mem_util of the elements of pids 100 and 200; kKept: as the caller had it.
  uint32_t first;
  uint32_t second;
};
// Four sentinel bytes, as elements() leaves a 32-bit field that nobody writes.
constexpr uint32_t kKept = 0xABABABAB;

// An entry missing from a reply that has others gives 0, while an empty reply leaves the field as
// the caller had it. In the 64-bit row the listed pid has 100 in its low 32 bits, so a comparison
// cut to 32 bits would give pid 100 the value 9 instead of 0.
const MatchCase kMatches[] = {
    {"a pid missing from the ext reply", qvsim::ProcessRequest::util_ext, {{.pid = 200, .ext = {{7000, 0, 0}}}}, 0, 7},
    {"a pid listed twice: the second wins",
     qvsim::ProcessRequest::util_ext,
     {{.pid = 100, .ext = {{5000, 0, 0}}}, {.pid = 100, .ext = {{6000, 0, 0}}}},
     6,
     0},
    {"pids compared as 64-bit numbers",
     qvsim::ProcessRequest::util_ext,
     {{.pid = (1ull << 32) | 100, .ext = {{9000, 0, 0}}}},
     0,
     0},
    {"no ext entries", qvsim::ProcessRequest::util_ext, {}, kKept, kKept},
    {"a pid missing from the info reply",
     qvsim::ProcessRequest::info,
     {{.pid = 200, .phy_memused = 4 * kGiBInKiB}},
     0,
     25},
    {"no info entries", qvsim::ProcessRequest::info, {}, kKept, kKept},
};

TEST_F(Processes, LaterRepliesAreMatchedByProcessIdAndTheLastMatchWins) {
  start();
  for (const MatchCase &c : kMatches) {
    SCOPED_TRACE(c.what);
    util().processes(0, {{.pid = 100, .util = 1000}, {.pid = 200, .util = 2000}});
    util().view(0, c.request, c.listed);
    auto utils = elements<qvdevProcessUtilization_t>(2);
    uint32_t count = 2;
    ASSERT_EQ(qvdevGetProcessUtilization(&count, utils.data(), 0), QVDEV_SUCCESS);
    // Just the field fed by the replaced reply is compared: ext_util comes from the ext request,
    // mem_util from the info request.
    if (c.request == qvsim::ProcessRequest::util_ext) {
      EXPECT_EQ(utils[0].ext_util[0], c.first);
      EXPECT_EQ(utils[1].ext_util[0], c.second);
    } else {
      EXPECT_EQ(utils[0].mem_util, c.first);
      EXPECT_EQ(utils[1].mem_util, c.second);
    }
  }
}

// With a total of 0 the share cannot be computed by division. The call must still succeed and
// write 0 for both a large and a tiny use, rather than leave the sentinel.
TEST_F(Processes, ADeviceWithoutMemoryGivesAShareOfZero) {
  memory().set(0, {.phy_total = 0});
  util().processes(0, {{.pid = 100, .phy_memused = 4 * kGiBInKiB}, {.pid = 200, .phy_memused = 1}});
  start();
  auto utils = elements<qvdevProcessUtilization_t>(2);
  uint32_t count = 2;
  ASSERT_EQ(qvdevGetProcessUtilization(&count, utils.data(), 0), QVDEV_SUCCESS);
  EXPECT_EQ(utils[0].mem_util, 0u);
  EXPECT_EQ(utils[1].mem_util, 0u);
}

// The largest 64-bit use against 1024 KiB is a share of about 1.8e18 percent, far more than a
// 32-bit field holds, so the field must show its maximum.
TEST_F(Processes, AShareBeyondTheFieldSaturates) {
  memory().set(0, {.phy_total = 1024});  // 1 MiB
  util().processes(0, {{.pid = 100, .phy_memused = ~0ull}});
  start();
  auto utils = elements<qvdevProcessUtilization_t>(1);
  uint32_t count = 1;
  ASSERT_EQ(qvdevGetProcessUtilization(&count, utils.data(), 0), QVDEV_SUCCESS);
  EXPECT_EQ(utils[0].mem_util, 0xFFFFFFFFu);
}

// A failure after the first reply: its code, the count and what the earlier steps
// wrote stay.
struct LaterFailure {
  const char *what;
  uint32_t number;
  int error;
  int code;
  // Whether the ext values had been written before the failing request: true for the info and
  // memory requests, which come after it.
  bool ext_written;
};
// The rows follow the order in which the requests are sent. A denied memory request is reported as
// not supported, not as a missing permission.
const LaterFailure kLaterFailures[] = {
    {"ext request", qvsim::kGetProcessUtilExt, EIO, QVDEV_ERROR_UNKNOWN, false},
    {"info request", qvsim::kGetProcessInfo, EBUSY, QVDEV_ERROR_IN_USE, true},
    {"memory usage, denied", qvsim::kGetMemoryInfo, EACCES, QVDEV_ERROR_NOT_SUPPORTED, true},
    {"memory usage", qvsim::kGetMemoryInfo, EIO, QVDEV_ERROR_UNKNOWN, true},
};

// Two elements for three processes would give insufficient space by itself, but the code of the
// failing request takes its place. The count is already 3 by then. mem_util keeps the sentinel in
// all rows, because the share needs both the info reply and the memory total.
TEST_F(Processes, ALaterFailureLeavesTheCountAndWhatWasWritten) {
  util().processes(0, kThree);
  start();
  for (const LaterFailure &c : kLaterFailures) {
    SCOPED_TRACE(c.what);
    fault(c.number, qvsim::Fault::error(c.error));
    auto utils = elements<qvdevProcessUtilization_t>(2);
    uint32_t count = 2;
    EXPECT_EQ(qvdevGetProcessUtilization(&count, utils.data(), 0), c.code);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(utils[1].pid, 200u);
    EXPECT_EQ(utils[1].util, 50u);
    EXPECT_EQ(utils[1].ext_util[2], c.ext_written ? 3u : kKept);
    EXPECT_EQ(utils[1].mem_util, kKept);
    host.clear_faults();
  }
}

TEST_F(Processes, AFailedFirstRequestWritesNothing) {
  util().processes(0, kThree);
  start();
  for (uint32_t number : {qvsim::kGetProcessUtil, qvsim::kGetProcessInfo}) {
    fault(number, qvsim::Fault::error(ENXIO));
    uint32_t count = 2;
    auto utils = elements<qvdevProcessUtilization_t>(2);
    auto infos = elements<qvdevProcessInfo_t>(2);
    const int code = number == qvsim::kGetProcessUtil ? qvdevGetProcessUtilization(&count, utils.data(), 0)
                                                      : qvdevGetProcessInfo(&count, infos.data(), 0);
    EXPECT_EQ(code, QVDEV_ERROR_INVALID_DEVICE_ID);
    EXPECT_EQ(count, 2u);
    // One comparison covers both arrays, of which a round uses one. A written pid would clear
    // sentinel bits: 0xABABABAB & 100 is 0x20.
    EXPECT_EQ(utils[0].pid & infos[0].pid, 0xABABABABu);
    host.clear_faults();
  }
}

// Three reasons for the same answer: an instance, a device without support, and device 0, which
// lacks just the feature of the second request. The last shows that both features are checked
// before the first request goes out, as no count or element is written.
TEST_F(Processes, UtilisationIsRefusedForInstancesAndWithoutBothFeatures) {
  util().processes(0, kThree);
  cards.card(0).unsupported(39);  // the ext request alone
  start();
  host.clear_log();
  for (int dev : {kInstance, kUnsupported, 0}) {
    SCOPED_TRACE(dev);
    auto utils = elements<qvdevProcessUtilization_t>(2);
    uint32_t count = 2;
    EXPECT_EQ(qvdevGetProcessUtilization(&count, utils.data(), dev), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(utils[0].pid, 0xABABABABu);
  }
  EXPECT_TRUE(requestsSent().empty());
}

// In SR-IOV mode 1 the list asks the PIM mask of the device, which hides no
// instance here: the list goes through and nothing is left in the last error; the
// utilisation is refused. In mode 0 the mask is not asked.
TEST_F(Processes, GatesLetTheListThroughWhenTheMaskHidesNothing) {
  util().processes(0, kThree);
  util().processes(kInstance, {kThree[0]});
  start();
  for (uint32_t mode : {0u, 1u}) {
    SCOPED_TRACE(testing::Message() << "SR-IOV mode " << mode);
    partitions().sriov_mode(0, mode).sriov_mode(kInstance, mode);
    for (int dev : {0, kInstance}) {
      SCOPED_TRACE(dev);
      // Plants a known value so that a call that stores nothing can be told from one that stores
      // success.
      plantLastError();
      host.clear_log();
      auto infos = elements<qvdevProcessInfo_t>(4);
      uint32_t count = 4;
      EXPECT_EQ(qvdevGetProcessInfo(&count, infos.data(), dev), QVDEV_SUCCESS);
      EXPECT_EQ(count, dev == 0 ? 3u : 1u);
      EXPECT_EQ(lastError(), kPlanted);
      // A device asks its sPXU mode after the SR-IOV read (and the mask in mode 1); an
      // instance's sPXU mode is not asked of the driver.
      std::vector<uint32_t> expected{qvsim::kGetAttribute};
      if (mode == 1) expected.push_back(qvsim::kGetPimMask);
      if (dev == 0) expected.push_back(qvsim::kCtrlSpxuMode);
      expected.push_back(qvsim::kGetProcessInfo);
      EXPECT_EQ(requestsSent(), expected) << "the SR-IOV read, the mask in mode 1, the sPXU mode, then the list";
    }
    plantLastError();
    host.clear_log();
    auto utils = elements<qvdevProcessUtilization_t>(4);
    uint32_t count = 4;
    EXPECT_EQ(qvdevGetProcessUtilization(&count, utils.data(), 0),
              mode == 1 ? QVDEV_ERROR_NOT_SUPPORTED : QVDEV_SUCCESS);
    EXPECT_EQ(lastError(), mode == 1 ? static_cast<uint32_t>(QVDEV_ERROR_NOT_SUPPORTED) : kPlanted)
        << "its SR-IOV query is the backend's, which stores nothing; the export stores its own result";
    EXPECT_EQ(count, mode == 1 ? 4u : 3u);
    const std::vector<uint32_t> sent = requestsSent();
    // Must stop the test on an empty list, since front() has no element to return then.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), qvsim::kGetAttribute) << "the SR-IOV read first";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), qvsim::kGetProcessUtil), mode == 1 ? 0 : 1);
  }
}

}  // namespace
}  // namespace utilisation_test
