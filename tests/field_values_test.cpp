// The field-value interface: every field's query, record field, width and type;
// the checks before any element; the per-call cache, proven by the requests that
// reach the driver; and the list bounds.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "field_values_fixture.h"

namespace field_values_test {
using namespace test_support;
namespace {

constexpr int OK = QVDEV_SUCCESS;
constexpr int INVALID = QVDEV_ERROR_INVALID_ARGUMENT;
constexpr int NS = QVDEV_ERROR_NOT_SUPPORTED;
constexpr uint64_t kHigh = 0x100000000;
// The slow driver of the cache tests; a queried element takes at least this long.
constexpr uint32_t kDelayUs = 2000;

int64_t nowMicros() {
  timeval now;
  gettimeofday(&now, nullptr);
  return int64_t{now.tv_sec} * 1000000 + now.tv_usec;
}

struct FieldCase {
  int dev;
  int32_t id;
  uint32_t index;
  int ret;
  uint32_t type;  // 1 and 4: a 32-bit value; 2, 3 and 6: 64 bits
  int64_t value;
};

// What each field reads on the fixture's devices (field_values_fixture.h).
const FieldCase kFields[] = {
    // The PXU-D30 has no ECC mode; its video cores are all decoders.
    {kFieldDevice, 0, 0, NS, 0, 0},
    {kFieldDevice, 1, 0, NS, 0, 0},
    {kFieldDevice, 2, 0, OK, 1, 1002},
    {kFieldDevice, 3, 0, OK, 1, 1003},
    {kFieldDevice, 4, 0, OK, 1, 1004},
    {kFieldDevice, 5, 0, OK, 1, 1005},
    {kFieldDevice, 6, 0, OK, 4, 1006},
    {kFieldDevice, 7, 0, OK, 4, 1007},
    {kFieldDevice, 8, 0, OK, 4, 8},
    {kFieldDevice, 9, kLinkPort, OK, 4, 1009},
    {kFieldDevice, 9, 9, QVDEV_ERROR_INVALID_LINK, 0, 0},
    {kFieldDevice, 10, 0, OK, 1, 10},
    {kFieldDevice, 11, 0, OK, 1, 11},
    {kFieldDevice, 12, 0, OK, 1, 1012},
    {kFieldDevice, 13, 0, OK, 1, 1013},
    {kFieldDevice, 14, 0, OK, 1, 1014},
    {kFieldDevice, 15, 0, OK, 1, 1015},
    {kFieldDevice, 16, 0, OK, 1, 1016},
    {kFieldDevice, 17, 0, OK, 4, 1017},
    {kFieldDevice, 18, 0, OK, 4, 1018},
    {kFieldDevice, 19, 0, OK, 4, kLowestCap},
    {kFieldDevice, 20, 0, OK, 4, 1020},
    {kFieldDevice, 21, 0, OK, 4, 1020},
    {kFieldDevice, 22, 0, OK, 6, 1022},
    {kFieldDevice, 23, 0, OK, 6, 1023},
    {kFieldDevice, 24, 0, OK, 6, 1024},
    {kFieldDevice, 25, 0, OK, 6, 1025},
    {kFieldDevice, 26, 0, OK, 1, 1026},
    {kFieldDevice, 27, 0, OK, 1, 1027},
    {kFieldDevice, 28, 0, OK, 4, 1028},
    {kFieldDevice, 29, 0, OK, 1, 1029},
    {kFieldDevice, 30, 0, OK, 1, -30},
    {kFieldDevice, 31, 0, OK, 1, 1031},
    {kFieldDevice, 32, 0, OK, 1, -32},
    {kFieldDevice, 33, 0, OK, 1, 1033},
    {kFieldDevice, 34, 0, OK, 4, -34},
    {kFieldDevice, 35, 0, OK, 4, 35},
    {kFieldDevice, 35, 19, OK, 4, -100},
    {kFieldDevice, 35, 20, INVALID, 0, 0},
    {kFieldDevice, 36, 7, OK, 4, -100},
    {kFieldDevice, 36, 8, INVALID, 0, 0},
    {kFieldDevice, 37, 0, OK, 4, 37},
    {kFieldDevice, 38, 0, OK, 4, 38},
    {kFieldDevice, 39, 0, OK, 4, 39},
    {kFieldDevice, 40, 0, OK, 4, 40},
    {kFieldDevice, 41, 0, OK, 4, -100},
    {kFieldDevice, 42, 0, OK, 4, -100},
    {kFieldDevice, 43, 0, OK, 4, -100},
    {kFieldDevice, 44, 0, OK, 4, 44},
    {kFieldDevice, 45, 79, OK, 4, 79},
    {kFieldDevice, 45, 80, INVALID, 0, 0},
    {kFieldDevice, 46, 0, OK, 4, 0},
    {kFieldDevice, 47, 0, INVALID, 0, 0},
    {kFieldDevice, 48, 0, OK, 4, 20},
    {kFieldDevice, 49, 3, OK, 4, 52},
    {kFieldDevice, 50, 0, OK, 4, kCodecCount},
    {kFieldDevice, 51, 3, OK, 4, 54},
    {kFieldDevice, 52, 0, OK, 4, kFv52},
    {kFieldDevice, 53, 0, OK, 4, kFv53},
    {kFieldDevice, 54, 0, OK, 3, 1054},
    {kFieldDevice, 55, 0, OK, 3, 1055},
    {kFieldDevice, 56, 0, OK, 2, kHigh + 56},
    {kFieldDevice, 57, 0, OK, 2, kHigh + 57},
    {kFieldDevice, 58, 0, OK, 2, kHigh + 58},
    {kFieldDevice, 59, 0, OK, 2, kHigh + 59},
    {kFieldDevice, 60, 0, OK, 2, kHigh + 60},
    {kFieldDevice, 61, 0, OK, 1, 1061},
    // Ids without a getter, and a negative one, which reads as a large one.
    {kFieldDevice, 62, 0, INVALID, 0, 0},
    {kFieldDevice, 199, 0, INVALID, 0, 0},
    {kFieldDevice, 200, 0, INVALID, 0, 0},
    {kFieldDevice, -1, 0, INVALID, 0, 0},
    // The PXU-D20 has an ECC mode, and its last two video cores encode.
    {kOtherDevice, 0, 0, OK, 1, 1001},
    {kOtherDevice, 1, 0, OK, 1, 1002},
    {kOtherDevice, 8, 0, OK, 4, 0},
    {kOtherDevice, 46, 0, OK, 4, 2},
    {kOtherDevice, 47, 1, OK, 4, 50 + 18 + 1},
    {kOtherDevice, 47, 2, INVALID, 0, 0},
    {kOtherDevice, 48, 0, OK, 4, 18},
    // The instance: every getter gets the instance handle; 52 and 53 read its own object.
    {kFieldInstance, 17, 0, OK, 4, 1017},
    {kFieldInstance, 6, 0, NS, 0, 0},
    {kFieldInstance, 51, 0, NS, 0, 0},
    {kFieldInstance, 52, 0, OK, 4, kFv52},
    {kFieldInstance, 53, 0, OK, 4, kFv53},
};

std::string describe(const qvdevFieldValue_t &e, int dev) {
  return "field " + std::to_string(e.fieldId) + "[" + std::to_string(e.index) + "] of handle " + std::to_string(dev);
}

class FieldValues : public FieldHost {
 protected:
  // One call of the elements; the function's own result must be 0.
  void read(int dev, std::vector<qvdevFieldValue_t> &elements) {
    ASSERT_EQ(qvdevDeviceGetFieldValues(dev, static_cast<int>(elements.size()), elements.data()), OK);
  }
  // Requests of `number` that one call of these fields sends.
  size_t sentFor(uint32_t number, int dev, std::vector<qvdevFieldValue_t> elements) {
    host.clear_log();
    read(dev, elements);
    return host.log_count(number);
  }
  // Requests that a direct temperature query sends.
  size_t temperatureRequests() {
    return sentBy(qvsim::kGetPowerInfo, [] {
      qvdevTemperatureInfo_t info{};
      info.version = 6;
      ASSERT_EQ(qvdevGetTemperatureInfo(&info, kFieldDevice), OK);
    });
  }
  // Requests of `number` that a direct call sends.
  template <typename Call>
  size_t sentBy(uint32_t number, Call call) {
    host.clear_log();
    call();
    return host.log_count(number);
  }
};

TEST_F(FieldValues, EveryFieldReadsItsQuerysField) {
  start();
  for (int dev : {kFieldDevice, kOtherDevice, kFieldInstance}) {
    std::vector<qvdevFieldValue_t> elements;
    std::vector<const FieldCase *> cases;
    for (const FieldCase &c : kFields) {
      if (c.dev != dev) continue;
      elements.push_back(element(c.id, c.index));
      cases.push_back(&c);
    }
    const int64_t before = nowMicros();
    read(dev, elements);
    const int64_t after = nowMicros();
    for (size_t i = 0; i < elements.size(); ++i) {
      const qvdevFieldValue_t &e = elements[i];
      const FieldCase &c = *cases[i];
      SCOPED_TRACE(describe(e, dev));
      EXPECT_EQ(e.fieldId, c.id);
      EXPECT_EQ(e.index, c.index);
      ASSERT_EQ(e.ret, c.ret);
      if (c.ret != OK) {
        EXPECT_TRUE(onlyRetWritten(e));
        continue;
      }
      EXPECT_EQ(e.valueType, c.type);
      if (c.type == 1 || c.type == 4) {
        EXPECT_EQ(e.value.i32, static_cast<int32_t>(c.value));
        uint32_t rest;
        std::memcpy(&rest, reinterpret_cast<const uint8_t *>(&e.value) + 4, sizeof(rest));
        EXPECT_EQ(rest, 0xABABABABu) << "a 32-bit value writes only its four bytes";
      } else {
        EXPECT_EQ(e.value.u64, static_cast<uint64_t>(c.value));
      }
      EXPECT_GE(e.latency, 0);
      EXPECT_GE(e.timestamp, before);
      EXPECT_LE(e.timestamp, after);
      EXPECT_EQ(std::memcmp(e.pad0, "\xAB\xAB\xAB\xAB", 4), 0);
      EXPECT_EQ(std::memcmp(e.pad1, "\xAB\xAB\xAB\xAB", 4), 0);
    }
  }
}

TEST_F(FieldValues, EveryQueryAsksInRecordVersionSix) {
  start();
  std::vector<qvdevFieldValue_t> elements;
  // Field 8 counts ports through probes of their own version.
  for (int32_t id = 0; id < 62; ++id) {
    if (id != 8) elements.push_back(element(id, id == 9 ? kLinkPort : 0));
  }
  host.clear_log();
  read(kOtherDevice, elements);
  ASSERT_FALSE(host.log().empty());
  for (const qvsim::LogEntry &entry : host.log()) {
    if (entry.has_head) {
      EXPECT_EQ(entry.version, 6) << "request " << std::hex << entry.number;
    }
  }
  const std::vector<qvsim::LogEntry> pages = sent(qvsim::kGetRetiredPages);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].sent_at<uint32_t>(16), 0u) << "field 10 asks for cause 0";
  EXPECT_EQ(pages[1].sent_at<uint32_t>(16), 1u) << "field 11 asks for cause 1";
}

TEST_F(FieldValues, ChecksComeBeforeAnyElement) {
  qvdevFieldValue_t untouched = element(17);
  qvdevFieldValue_t e = untouched;
  EXPECT_EQ(qvdevDeviceGetFieldValues(kFieldDevice, 1, &e), QVDEV_ERROR_UNINITIALIZED);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_UNINITIALIZED);
  EXPECT_EQ(std::memcmp(&e, &untouched, sizeof(e)), 0);

  start();
  for (int count : {1, 0}) {
    EXPECT_EQ(qvdevDeviceGetFieldValues(kFieldDevice, count, nullptr), INVALID);
    EXPECT_EQ(qvdevGetLastError(), INVALID);
  }
  // The device count is 2; 0x105 has the low byte 5.
  const size_t before = discoveries();
  for (int dev : {-1, 2, 0x105}) {
    SCOPED_TRACE(dev);
    EXPECT_EQ(qvdevDeviceGetFieldValues(dev, 1, &e), QVDEV_ERROR_INVALID_DEVICE_ID);
    EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_DEVICE_ID);
  }
  EXPECT_EQ(discoveries(), before);
  // An instance handle that names no instance: one rediscovery, then 6.
  EXPECT_EQ(qvdevDeviceGetFieldValues(0x200, 1, &e), QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_EQ(discoveries(), before + 1);
  EXPECT_EQ(std::memcmp(&e, &untouched, sizeof(e)), 0);

  // A count of 0 or below fills nothing and asks nothing.
  host.clear_log();
  for (int count : {0, -1}) {
    EXPECT_EQ(qvdevDeviceGetFieldValues(kFieldDevice, count, &e), OK);
    EXPECT_EQ(std::memcmp(&e, &untouched, sizeof(e)), 0);
  }
  EXPECT_TRUE(host.log().empty());
}

TEST_F(FieldValues, LastErrorIsThatOfTheLastFailedQuery) {
  start();
  struct ErrorCase {
    std::vector<int32_t> ids;
    uint32_t expected;
  };
  const ErrorCase kCases[] = {
      {{17, 22, 52}, kPlanted},  // every query succeeds
      {{62, 35}, kPlanted},      // an id without a getter is not a query's failure
      {{0, 17}, NS},             // the ECC-mode query failed, the power query after it succeeded
  };
  for (const ErrorCase &c : kCases) {
    plantLastError();
    std::vector<qvdevFieldValue_t> elements;
    for (int32_t id : c.ids) elements.push_back(element(id, id == 35 ? 20 : 0));
    read(kFieldDevice, elements);
    EXPECT_EQ(lastError(), c.expected) << "first field " << c.ids[0];
  }
}

// ---- The cache: one query per record within a call, proven by the driver's log ----

TEST_F(FieldValues, FieldsOfOneRecordShareOneQueryWithinACall) {
  start();
  const size_t direct = temperatureRequests();
  ASSERT_GE(direct, 1u);
  fault(qvsim::kGetPowerInfo, qvsim::Fault::delay(kDelayUs).always());

  std::vector<qvdevFieldValue_t> elements = {element(34), element(35, 3)};
  EXPECT_EQ(sentFor(qvsim::kGetPowerInfo, kFieldDevice, elements), direct);
  host.clear_log();
  read(kFieldDevice, elements);
  ASSERT_EQ(elements[0].ret, OK);
  ASSERT_EQ(elements[1].ret, OK);
  EXPECT_GE(elements[0].latency, kDelayUs);
  EXPECT_EQ(elements[1].latency, 0);
  EXPECT_EQ(elements[1].timestamp, elements[0].timestamp);
  // The next call asks again.
  std::vector<qvdevFieldValue_t> again = {element(34), element(35, 3)};
  host.clear_log();
  read(kFieldDevice, again);
  EXPECT_EQ(host.log_count(qvsim::kGetPowerInfo), direct);
  EXPECT_GE(again[0].latency, kDelayUs);
  EXPECT_GT(again[0].timestamp, elements[0].timestamp);
}

TEST_F(FieldValues, AnIndexOutOfBoundsLeavesTheGroupToQueryAgain) {
  start();
  const size_t direct = temperatureRequests();
  fault(qvsim::kGetPowerInfo, qvsim::Fault::delay(kDelayUs).always());
  std::vector<qvdevFieldValue_t> elements = {element(35, 20), element(34), element(35, 21)};
  host.clear_log();
  read(kFieldDevice, elements);
  EXPECT_EQ(host.log_count(qvsim::kGetPowerInfo), 2 * direct) << "the bound is tested after the query";
  EXPECT_EQ(elements[0].ret, INVALID);
  EXPECT_TRUE(onlyRetWritten(elements[0]));
  ASSERT_EQ(elements[1].ret, OK);
  EXPECT_GE(elements[1].latency, kDelayUs);
  // On the cached path the bound is tested before the value is read.
  EXPECT_EQ(elements[2].ret, INVALID);
  EXPECT_TRUE(onlyRetWritten(elements[2]));
}

TEST_F(FieldValues, AFailedQueryLeavesTheGroupToQueryAgain) {
  cards.card(kFieldDevice).unsupported(2);  // the memory-info feature
  start();
  std::vector<qvdevFieldValue_t> elements = {element(22), element(23)};
  plantLastError();
  EXPECT_EQ(sentFor(qvsim::kGetSupportTable, kFieldDevice, elements), 2u) << "each element asks the feature";
  EXPECT_EQ(lastError(), static_cast<uint32_t>(NS));
  host.clear_log();
  read(kFieldDevice, elements);
  for (const qvdevFieldValue_t &e : elements) {
    EXPECT_EQ(e.ret, NS);
    EXPECT_TRUE(onlyRetWritten(e));
  }
}

TEST_F(FieldValues, MemoryErrorFieldsShareOneQuery) {
  start();
  const size_t direct = sentBy(qvsim::kGetEccInfo, [] {
    qvdevMemEccCounter_t info{};
    info.version = 6;
    ASSERT_EQ(qvdevGetMemEccCounter(&info, kFieldDevice), OK);
  });
  ASSERT_GE(direct, 1u);
  std::vector<qvdevFieldValue_t> elements = {element(2), element(5), element(56), element(61)};
  host.clear_log();
  read(kFieldDevice, elements);
  EXPECT_EQ(host.log_count(qvsim::kGetEccInfo), direct);
  for (size_t i = 0; i < elements.size(); ++i) {
    SCOPED_TRACE(elements[i].fieldId);
    ASSERT_EQ(elements[i].ret, OK);
    EXPECT_EQ(elements[i].timestamp, elements[0].timestamp);
    if (i > 0) {
      EXPECT_EQ(elements[i].latency, 0);
    }
  }
}

// The video query leaves the split counts as they were for a card type that splits
// only 6 or 12 cores: a later call must find zeros there, not the last call's count.
TEST_F(FieldValues, TheNextCallFindsNothingOfTheLastOne) {
  cards.add(qvsim::Card::type(23));
  start();
  const int h20 = 2;
  const uint16_t handle = cards.handles_of(2)[0];
  host.layer<qvsim::UtilisationModel>().codecs(handle, {.video = countingFrom(60, 6)});
  std::vector<qvdevFieldValue_t> six = {element(49, 4)};
  read(h20, six);
  ASSERT_EQ(six[0].ret, OK);
  EXPECT_EQ(six[0].value.i32, 64);
  host.layer<qvsim::UtilisationModel>().codecs(handle, {.video = countingFrom(60, 7)});
  std::vector<qvdevFieldValue_t> seven = {element(49, 4)};
  read(h20, seven);
  EXPECT_EQ(seven[0].ret, INVALID) << "seven cores are not split: no decoder count";
}

// ---- Bounds of the codec lists ----

// Counts of 25 above the 20 entries each list holds: the bound is the smaller.
TEST_F(FieldValues, CodecListsEndAtTheirTwentiethEntry) {
  start();
  struct BoundCase {
    int32_t id;
    uint32_t index;
    int ret;
    int32_t value;
  };
  const BoundCase kBounds[] = {
      {50, 0, OK, kCodecCount}, {51, 19, OK, 51 + 19}, {51, 20, INVALID, 0},  {51, 24, INVALID, 0},
      {51, 255, INVALID, 0},    {48, 0, OK, 20},       {49, 19, OK, 49 + 19}, {49, 20, INVALID, 0},
      {49, 24, INVALID, 0},     {49, 255, INVALID, 0},
  };
  // Each index as the first element of its group (the query path), then after one
  // that filled the group (the cached path).
  for (bool cached : {false, true}) {
    for (const BoundCase &c : kBounds) {
      SCOPED_TRACE(std::to_string(c.id) + "[" + std::to_string(c.index) + "]" + (cached ? " cached" : ""));
      std::vector<qvdevFieldValue_t> elements;
      if (cached) elements.push_back(element(c.id == 50 || c.id == 51 ? 51 : 49, 0));
      elements.push_back(element(c.id, c.index));
      read(kFieldDevice, elements);
      const qvdevFieldValue_t &e = elements.back();
      ASSERT_EQ(e.ret, c.ret);
      if (c.ret == OK) {
        EXPECT_EQ(e.value.i32, c.value);
      } else {
        EXPECT_TRUE(onlyRetWritten(e));
      }
    }
  }
}

}  // namespace
}  // namespace field_values_test
