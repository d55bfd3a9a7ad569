// The core, tiny-core and device-CPU readers and the CPU sampling interval against
// simulated cards: what each offers, where it takes its values whatever counts the
// driver reports, what a failure leaves in the record, and the interval's bounds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "utilisation_fixture.h"

namespace utilisation_test {
using namespace test_support;
namespace {

class Utilisation : public UtilisationHost {};

// The driver reports two cores, yet the third value, 100, is taken too, and 230 is passed on
// although it is above 100 percent. The record starts full of kSentinel, so the zeros in slots 3
// to 79 are written by the call.
TEST_F(Utilisation, CoreReaderTakesAllEightyValuesUnclampedAndOffersTheRecordAlone) {
  start();
  util().cores(0, {.chip_util = 0x1234, .cores = {5, 230, 100}, .core_num = 2});
  auto info = filledWith<qvdevDeviceUtilizationInfo_t>(kSentinel, 4);
  ASSERT_EQ(qvdevGetDeviceUtilizationInfo(&info, 0), QVDEV_SUCCESS);
  EXPECT_EQ(info.chip_util, 0x1234u);
  EXPECT_EQ(info.core_util[0], 5u);
  EXPECT_EQ(info.core_util[1], 230u) << "no clamp";
  EXPECT_EQ(info.core_util[2], 100u) << "taken whatever count the driver reports";
  for (size_t i = 3; i < 80; ++i) EXPECT_EQ(info.core_util[i], 0u) << i;
  const qvsim::LogEntry sent = lastSent(qvsim::kGetCoreUtil);
  EXPECT_EQ(sent.version, 4u);
  EXPECT_EQ(sent.offered, 40u);
  EXPECT_EQ(sent.sent_at<uint8_t>(18), 80u);
  EXPECT_EQ(sent.sent_at<uint8_t>(32), 0u) << "no tiny cores asked";
  EXPECT_NE(sent.sent_at<uint64_t>(24), 0u);
}

// Where the tiny-core values are found: right after the cores that the driver
// reports, within the 90-byte area.
struct TinyCase {
  const char *what;
  size_t cores_written;
  // Without a value the model reports as many as it wrote; a value lets the reported count and the
  // written bytes disagree.
  std::optional<uint8_t> core_num;
  size_t tiny_written;
  std::optional<uint8_t> tinycore_num;
  bool values_found;  // the tiny-core values land where the reader takes them
  uint32_t count;
};

// The area has room for 80 cores and 10 tiny cores. With 60 cores the tiny values lie at bytes 60
// to 69. A report of 200 counts as 80, so bytes 80 to 89 are read, the last ten of the area. In
// the last row the tiny values are written from byte 8 on but 60 cores are reported, so the reader
// finds zeros at 60 to 69 while the count of 10 stays. Twelve reported tiny cores are passed on as
// 12 although the record holds ten values.
const TinyCase kTinyCases[] = {
    {"eight cores, four tiny", 8, std::nullopt, 4, std::nullopt, true, 4},
    {"sixty cores: bytes 60 to 69", 60, std::nullopt, 10, std::nullopt, true, 10},
    {"twelve tiny cores reported, ten written", 60, std::nullopt, 12, 12, true, 12},
    {"reported beyond the room of 80", 80, 200, 10, std::nullopt, true, 10},
    {"more cores reported than written", 8, 60, 10, std::nullopt, false, 10},
};

TEST_F(Utilisation, TinyCoresAreTakenAfterTheReportedCoresAndTheirCountIsKept) {
  start();
  for (const TinyCase &c : kTinyCases) {
    SCOPED_TRACE(c.what);
    // Values from 101 up cannot be mistaken for the cores' 7, so reading at a wrong offset fails
    // the comparison.
    const std::vector<uint8_t> tiny = ramp(c.tiny_written, 101);
    util().cores(0, {.cores = std::vector<uint8_t>(c.cores_written, 7),
                     .core_num = c.core_num,
                     .tiny_cores = tiny,
                     .tinycore_num = c.tinycore_num});
    // A reported count of 12 against ten slots is where a copy could run past the record; the
    // guard bytes would show it.
    Guarded<qvdevTinyCoreUtilization_t> buffer(kSentinel, 6);
    ASSERT_EQ(qvdevGetTinyCoreUtilization(&buffer.record, 0), QVDEV_SUCCESS);
    EXPECT_TRUE(buffer.guardsHold(kSentinel));
    EXPECT_EQ(buffer.record.tinycore_num, c.count);
    for (size_t i = 0; i < 10; ++i) {
      // tiny can be shorter than the ten slots, so its size is checked before indexing; slots
      // beyond it must be zero.
      const uint32_t expected = c.values_found && i < tiny.size() ? tiny[i] : 0;
      EXPECT_EQ(buffer.record.tinycore_util[i], expected) << i;
    }
    const qvsim::LogEntry sent = lastSent(qvsim::kGetCoreUtil);
    EXPECT_EQ(sent.sent_at<uint8_t>(18), 80u);
    EXPECT_EQ(sent.sent_at<uint8_t>(32), 10u);
  }
}

TEST_F(Utilisation, CpuReaderCopiesTheReplyAndEveryValueOfTheArea) {
  start();
  // core_num is 2, but the 250 in slot 2 is expected too: the count does not limit the copy.
  util().cpu(0, {.chip_util = 300, .cores = {10, 20, 250}, .core_num = 2});
  auto info = filledWith<qvdevDeviceCPUUtilization_t>(kSentinel, 6);
  ASSERT_EQ(qvdevGetDeviceCPUUtilization(&info, 0), QVDEV_SUCCESS);
  EXPECT_EQ(info.chip_util, 300u);
  EXPECT_EQ(info.core_num, 2u);
  EXPECT_EQ(info.core_util[2], 250u);
  EXPECT_EQ(info.core_util[79], 0u);
  EXPECT_EQ(info.pad0, kSentinel) << "padding is not written";
  const qvsim::LogEntry sent = lastSent(qvsim::kGetCpuUtil);
  EXPECT_EQ(sent.offered, 40u);
  EXPECT_EQ(sent.sent_at<uint8_t>(18), 80u);
  EXPECT_EQ(sent.sent_at<uint64_t>(32), 0u) << "no detail area";
}

TEST_F(Utilisation, CpuV2LeavesEverySlotTheDriverDidNotWriteZero) {
  start();
  std::vector<qvsim::CpuDetail> details;
  // Bytes 0 and 6 differ from core to core, so swapped or shifted rows are noticed. Core 2 gets 3,
  // 2, 3, 4, 5, 6, 0x72, and the remaining 57 of its 64 bytes must be zero.
  for (uint8_t i = 0; i < 5; ++i) details.push_back({uint8_t(i + 1), 2, 3, 4, 5, 6, uint8_t(0x70 + i)});
  util().cpu(0, {.chip_util = 55, .cores = {11, 12, 13, 14, 15}, .details = details});
  auto info = filledWith<qvdevDeviceCPUUtilizationV2_t>(kSentinel, 5);
  ASSERT_EQ(qvdevGetDeviceCPUUtilizationV2(&info, 0), QVDEV_SUCCESS);
  EXPECT_EQ(info.version, 5u);
  EXPECT_EQ(info.chip_util, 55u);
  EXPECT_EQ(info.core_num, 5u);
  for (size_t i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(info.core_util[i], i < 5 ? 11 + i : 0u);
    for (size_t b = 0; b < 64; ++b) {
      const uint8_t expected = i < 5 && b < 7 ? details[i][b] : 0;
      EXPECT_EQ(info.core_detail[i][b], expected) << b;
    }
  }
  // Here the padding is cleared, where qvdevGetDeviceCPUUtilization leaves it as it was.
  EXPECT_EQ(info.pad0, 0u);
  const qvsim::LogEntry sent = lastSent(qvsim::kGetCpuUtil);
  EXPECT_EQ(sent.sent_at<uint8_t>(18), 32u);
  EXPECT_NE(sent.sent_at<uint64_t>(32), 0u);
}

// What a failed request leaves of each reader's record.
enum class Left { CoresZeroed, TinyValuesZeroed, Untouched, ZeroButVersion };

struct Reader {
  const char *name;
  uint32_t number;
  int (*read)(void *buffer, int dev);  // on a buffer filled with kSentinel behind version 6
  size_t size;
  Left after_failure;
};

// Gives the exports one signature, so that a table can hold them. Export is a template argument,
// which makes each instance an ordinary function that fits Reader::read. The cast is only valid on
// a buffer of at least sizeof(Record) bytes; the size in the same table row provides it.
template <typename Record, int (*Export)(Record *, int)>
int readInto(void *buffer, int dev) {
  return Export(static_cast<Record *>(buffer), dev);
}

const Reader kReaders[] = {
    {"core", qvsim::kGetCoreUtil, readInto<qvdevDeviceUtilizationInfo_t, qvdevGetDeviceUtilizationInfo>,
     sizeof(qvdevDeviceUtilizationInfo_t), Left::CoresZeroed},
    {"tiny core", qvsim::kGetCoreUtil, readInto<qvdevTinyCoreUtilization_t, qvdevGetTinyCoreUtilization>,
     sizeof(qvdevTinyCoreUtilization_t), Left::TinyValuesZeroed},
    {"cpu", qvsim::kGetCpuUtil, readInto<qvdevDeviceCPUUtilization_t, qvdevGetDeviceCPUUtilization>,
     sizeof(qvdevDeviceCPUUtilization_t), Left::Untouched},
    {"cpu V2", qvsim::kGetCpuUtil, readInto<qvdevDeviceCPUUtilizationV2_t, qvdevGetDeviceCPUUtilizationV2>,
     sizeof(qvdevDeviceCPUUtilizationV2_t), Left::ZeroButVersion},
    {"interval", qvsim::kCtrlCpuSampling, readInto<qvdevDeviceCPUSamplingInterval_t, qvdevGetDeviceCPUSamplingInterval>,
     sizeof(qvdevDeviceCPUSamplingInterval_t), Left::Untouched},
};

// The bytes behind the version word that a failure leaves as the caller had them.
bool keptByFailure(Left left, size_t at) {
  switch (left) {
    // The offset counts from the start of the record: what lies ahead of the value array is kept,
    // and everything from the array to the end is zero.
    case Left::CoresZeroed: return at < offsetof(qvdevDeviceUtilizationInfo_t, core_util);
    case Left::TinyValuesZeroed: return at < offsetof(qvdevTinyCoreUtilization_t, tinycore_util);
    case Left::Untouched: return true;
    case Left::ZeroButVersion: return false;
  }
  return true;
}

TEST_F(Utilisation, FailedRequestsMapTheirErrnoAndLeaveTheRecordAsDocumented) {
  start();
  struct ErrnoCase {
    int error;
    int code;
  };
  for (const ErrnoCase e : {ErrnoCase{EIO, QVDEV_ERROR_UNKNOWN}, ErrnoCase{EPERM, QVDEV_ERROR_NOT_SUPPORTED}}) {
    for (const Reader &r : kReaders) {
      SCOPED_TRACE(std::string(r.name) + " errno " + std::to_string(e.error));
      std::vector<uint8_t> buffer(r.size, kSentinel);
      // The version word takes the first four bytes, so the byte check below starts behind it;
      // buffer[0] is its low byte on a little-endian machine.
      const uint32_t version = 6;
      std::memcpy(buffer.data(), &version, sizeof(version));
      fault(r.number, qvsim::Fault::error(e.error));
      EXPECT_EQ(r.read(buffer.data(), 0), e.code);
      EXPECT_EQ(buffer[0], 6u);
      for (size_t at = sizeof(version); at < r.size; ++at) {
        EXPECT_EQ(buffer[at], keptByFailure(r.after_failure, at) ? kSentinel : 0) << at;
      }
      // The next reader may send the same request number, as core and tiny core do, so the fault
      // must not outlive its pass.
      host.clear_faults();
    }
  }
}

TEST_F(Utilisation, WithoutTheFeatureNothingIsSentAndTheRecordIsUntouched) {
  start();
  host.clear_log();
  for (const Reader &r : kReaders) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> buffer(r.size, kSentinel);
    const uint32_t version = 6;
    std::memcpy(buffer.data(), &version, sizeof(version));
    EXPECT_EQ(r.read(buffer.data(), kUnsupported), QVDEV_ERROR_NOT_SUPPORTED);
    for (size_t at = sizeof(version); at < r.size; ++at) ASSERT_EQ(buffer[at], kSentinel) << at;
  }
  EXPECT_EQ(host.log_count(qvsim::kGetCoreUtil) + host.log_count(qvsim::kGetCpuUtil) +
                host.log_count(qvsim::kCtrlCpuSampling),
            0u);
}

TEST_F(Utilisation, ReadersTakeAPositiveDriverResultAsSuccess) {
  start();
  // The same code 5 that makes the interval's set fail with QVDEV_ERROR_UNKNOWN further down
  // counts as success for its get.
  fault(qvsim::kCtrlCpuSampling, qvsim::Fault::driver_code(5));
  auto interval = filledWith<qvdevDeviceCPUSamplingInterval_t>(0, 6);
  EXPECT_EQ(qvdevGetDeviceCPUSamplingInterval(&interval, 0), QVDEV_SUCCESS);
}

struct IntervalCase {
  uint32_t timer;
  int code;
};
// Both bounds are inclusive, each tested with its neighbour outside: 9 and 10, 10000 and 10001.
constexpr IntervalCase kIntervals[] = {{0, QVDEV_ERROR_INVALID_ARGUMENT},
                                       {9, QVDEV_ERROR_INVALID_ARGUMENT},
                                       {10, QVDEV_SUCCESS},
                                       {10000, QVDEV_SUCCESS},
                                       {10001, QVDEV_ERROR_INVALID_ARGUMENT},
                                       {0xFFFFFFFF, QVDEV_ERROR_INVALID_ARGUMENT}};

TEST_F(Utilisation, IntervalSetTakesTenToTenThousandAndOnlyWithTheFeature) {
  start();
  for (const IntervalCase &c : kIntervals) {
    SCOPED_TRACE(c.timer);
    for (int dev : {0, kUnsupported}) {
      // Cleared in each pass, so the count of one sent request, or none, belongs to this call.
      host.clear_log();
      qvdevDeviceCPUSamplingInterval_t interval{6, c.timer};
      // The feature is decided ahead of the range: a timer of 9 on kUnsupported gives
      // QVDEV_ERROR_NOT_SUPPORTED, not QVDEV_ERROR_INVALID_ARGUMENT.
      const int expected = dev == kUnsupported ? QVDEV_ERROR_NOT_SUPPORTED : c.code;
      EXPECT_EQ(qvdevSetDeviceCPUSamplingInterval(&interval, dev), expected) << "device " << dev;
      const std::vector<qvsim::LogEntry> sent = host.log_of(qvsim::kCtrlCpuSampling);
      ASSERT_EQ(sent.size(), expected == QVDEV_SUCCESS ? 1u : 0u);
      if (!sent.empty()) {
        EXPECT_EQ(sent[0].offered, 24u);
        EXPECT_EQ(sent[0].sent_at<uint32_t>(16), 1u) << "op set";
        EXPECT_EQ(sent[0].sent_at<uint32_t>(20), c.timer);
      }
    }
  }
}

TEST_F(Utilisation, ASetIntervalIsWhatAGetAnswers) {
  start();
  qvdevDeviceCPUSamplingInterval_t interval{6, 250};
  ASSERT_EQ(qvdevSetDeviceCPUSamplingInterval(&interval, 0), QVDEV_SUCCESS);
  // Looked up in the model first, so a get that merely echoed a value kept by the library could
  // not hide a set that never arrived.
  EXPECT_EQ(util().sampling_interval_of(0), 250u);
  qvdevDeviceCPUSamplingInterval_t read{6, 0};
  ASSERT_EQ(qvdevGetDeviceCPUSamplingInterval(&read, 0), QVDEV_SUCCESS);
  EXPECT_EQ(read.timer, 250u);
  EXPECT_EQ(lastSent(qvsim::kCtrlCpuSampling).sent_at<uint32_t>(16), 0u) << "op get";
}

// A set passes the raw result on: positive driver codes fail too.
struct SetResultCase {
  int driver_code;
  int code;
};
constexpr SetResultCase kSetResults[] = {
    {3, QVDEV_ERROR_NOT_SUPPORTED}, {12, QVDEV_ERROR_NOT_SUPPORTED}, {5, QVDEV_ERROR_UNKNOWN}};

TEST_F(Utilisation, IntervalSetFailsOnAPositiveDriverResult) {
  start();
  for (const SetResultCase &c : kSetResults) {
    SCOPED_TRACE(c.driver_code);
    fault(qvsim::kCtrlCpuSampling, qvsim::Fault::driver_code(c.driver_code));
    // 100 is inside the allowed range, so the failure comes from the driver's result.
    qvdevDeviceCPUSamplingInterval_t interval{6, 100};
    EXPECT_EQ(qvdevSetDeviceCPUSamplingInterval(&interval, 0), c.code);
  }
}

}  // namespace
}  // namespace utilisation_test
