// The checks of the identity exports, one table of cases per kind of export: the
// result, the last error, the record left as it was, and the rediscoveries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/last_error.h"
#include "dispatch_fixture.h"
#include "qvdev.h"

namespace dispatch_test {
using namespace test_support;
namespace {

// Device 0 without instances, device 1 with instance 1 (handle 0x101).
class DispatchChecks : public LibraryTest {
 protected:
  // The library is not started here, so a test can look at the answers of a stopped library first
  // and must call start() itself. With these cards 0x101 is a known instance, while 0x100 names a
  // missing instance of an existing device.
  void SetUp() override {
    cards.add(qvsim::Card::type(20).serial(0x1111));
    cards.add(qvsim::Card::type(26).serial(0x2222).with_instances(1));
  }
};

// A caller's buffer: a recognisable pattern behind the version word.
struct Buffer {
  // The copy is taken after the version word is written, so a changed version shows up in
  // untouched() as well as a changed byte behind it.
  explicit Buffer(uint32_t version) {
    std::memset(bytes, 0xA5, sizeof(bytes));
    std::memcpy(bytes, &version, sizeof(version));
    std::memcpy(before, bytes, sizeof(bytes));
  }
  bool untouched() const { return std::memcmp(bytes, before, sizeof(bytes)) == 0; }
  // Callers cast this to many record types, so it is aligned for 8-byte members.
  alignas(8) unsigned char bytes[128];
  unsigned char before[128];
};

using Call = int (*)(void *record, int dev);

// Gives exports with different record types one common shape, so that a single loop can call them
// all.
struct Export {
  const char *name;
  Call call;
};

// The lambda captures nothing and so converts to the plain function pointer in Call. Its cast
// restores the record type the export expects; void works as a type too, for exports that take an
// untyped pointer.
#define EXPORT_OF(fn, type)                                                         \
  Export {                                                                          \
#fn, [](void *record, int dev) { return fn(static_cast<type *>(record), dev); } \
  }

// One call and its expected effects. A row often breaks several rules at once; the expected code
// then tells which check comes first.
struct Case {
  const char *what;
  // Selects the round of run() in which the row is used, before or after start().
  bool started;
  bool null_record;
  uint32_t version;
  int handle;
  int expected;
  // True if the expected code must also become the last error, false if the planted value must
  // survive.
  bool stored;
  // How many discoveries the call itself may set off; run() compares it with the growth of the
  // counter.
  size_t rediscoveries;
};

class DispatchTable : public DispatchChecks {
 protected:
  // Runs every case through every export of a kind: the cases of a stopped library
  // first, then the others once the library has started.
  void run(const std::vector<Export> &exports, const std::vector<Case> &cases) {
    // The order matters, as a stopped library can only be observed before start() is called.
    for (bool started : {false, true}) {
      if (started) start();
      for (const Export &e : exports) {
        for (const Case &c : cases) {
          if (c.started != started) continue;
          SCOPED_TRACE(std::string(e.name) + ": " + c.what);
          // A fresh buffer for each call keeps one export's writes from reaching the next.
          Buffer buffer(c.version);
          // A known value is planted so that "stored nothing" can be told from "stored the same
          // code as the call before".
          plantLastError();
          const size_t before = discoveries();
          EXPECT_EQ(e.call(c.null_record ? nullptr : buffer.bytes, c.handle), c.expected);
          EXPECT_EQ(lastError(), c.stored ? static_cast<uint32_t>(c.expected) : kPlanted);
          EXPECT_EQ(discoveries() - before, c.rediscoveries);
          // The refusals 3 to 6 must leave the whole buffer alone. The codes 0 and 10 come after
          // the checks have passed, so the pattern is not demanded there.
          if (c.expected != 0 && c.expected != 10) {
            EXPECT_TRUE(buffer.untouched());
          }
        }
      }
    }
  }
};

// Records with a version word, standard steps: 4, 5, 6 (with rediscovery), 3.
const std::vector<Export> kStandardExports = {
    EXPORT_OF(qvdevGetCardSN, qvdevCardSN_t),
    EXPORT_OF(qvdevInternalGetCardForm, qvdevCardForm_t),
    EXPORT_OF(qvdevGetCoreCount, qvdevCoreCount_t),
    EXPORT_OF(qvdevGetClusterCount, qvdevClusterCount_t),
    EXPORT_OF(qvdevGetCardName, qvdevCardName_t),
    EXPORT_OF(qvdevGetChipId, qvdevChipId_t),
    EXPORT_OF(qvdevInternalGetSecuremode, qvdevSecuremode_t),
    EXPORT_OF(qvdevGetPCIeFirmwareVersion, qvdevPCIeFirmwareVersion_t),
    EXPORT_OF(qvdevGetPCIeInfo, qvdevPCIeInfo_t),
    EXPORT_OF(qvdevGetDDRInfo, qvdevDDRInfo_t),
    EXPORT_OF(qvdevGetUUID, qvdevUUID_t),
    EXPORT_OF(qvdevGetCardPartNumber, qvdevCardPartNumber_t),
    // Memory, memory errors and repair: no case here reaches the operation, so the
    // larger records need no room behind their version word.
    EXPORT_OF(qvdevGetMemoryUsage, qvdevMemoryUsage_t),
    EXPORT_OF(qvdevGetArmOsMemoryUsage, qvdevArmOsMemoryUsage_t),
    EXPORT_OF(qvdevGetDeviceOsMemoryUsage, qvdevArmOsMemoryUsage_t),
    EXPORT_OF(qvdevGetFastAlloc, qvdevFastAlloc_t),
    EXPORT_OF(qvdevGetECCInfo, qvdevECCInfo_t),
    EXPORT_OF(qvdevGetECCInfoEx, qvdevECCInfoEx_t),
    EXPORT_OF(qvdevGetMemEccCounter, qvdevMemEccCounter_t),
    EXPORT_OF(qvdevGetParityError, qvdevParityError_t),
    EXPORT_OF(qvdevGetCRCInfo, qvdevCRCInfo_t),
    EXPORT_OF(qvdevSetEccMode, qvdevEccMode_t),
    EXPORT_OF(qvdevInternalSetEccMode, qvdevEccMode_t),
    EXPORT_OF(qvdevGetRetiredPages, qvdevRetiredPages_t),
    EXPORT_OF(qvdevGetRetiredPagesStatus, qvdevRetiredPagesStatus_t),
    EXPORT_OF(qvdevGetRetiredPagesOperation, qvdevRetiredPagesOperation_t),
    EXPORT_OF(qvdevGetRemappedRows, qvdevRemappedRows_t),
    EXPORT_OF(qvdevGetRemappedRowsV2, qvdevRemappedRowsV2_t),
    EXPORT_OF(qvdevGetRepairStatus, qvdevRepairStatus_t),
    EXPORT_OF(qvdevGetAddressSwaps, qvdevAddressSwaps_t),
    // Two records: the first one's version counts.
    Export{"qvdevGetEccMode",
           [](void *record, int dev) {
             // The second record is a throwaway with version 0, which the export accepts because
             // it reads the version of the first one alone.
             qvdevEccMode_t second{};
             return qvdevGetEccMode(static_cast<qvdevEccMode_t *>(record), &second, dev);
           }},
};

// The order shows in the rows with several faults. The first has a null record, version 0 and
// handle -1 and still answers 4. Handle 0x105 has low byte 5 with two devices and is refused at
// once, while 0x100 and 0x201 name existing devices with an unknown instance and cost one
// rediscovery before the 6.
TEST_F(DispatchTable, StandardExportsCheckInOrderAndStoreEveryFailure) {
  run(kStandardExports, {
                            {"before start", false, true, 0, -1, 4, true, 0},
                            {"null record before a bad handle", true, true, 1, 99, 5, true, 0},
                            {"negative handle", true, false, 1, -1, 6, true, 0},
                            {"handle equal to the count", true, false, 1, 2, 6, true, 0},
                            {"low byte beyond the devices", true, false, 1, 0x105, 6, true, 0},
                            {"unknown instance of device 0", true, false, 1, 0x100, 6, true, 1},
                            {"unknown instance even with a bad version", true, false, 7, 0x201, 6, true, 1},
                            {"version 0", true, false, 0, 0, 3, true, 0},
                            {"version 7", true, false, 7, 1, 3, true, 0},
                            {"version 7 on a known instance", true, false, 7, 0x101, 3, true, 0},
                        });
}

// Plain number pointers and a record without a version word.
const std::vector<Export> kUnversionedExports = {
    EXPORT_OF(qvdevGetSubBuildVersion, uint16_t),
    EXPORT_OF(qvdevInternalGetDieCount, uint8_t),
    EXPORT_OF(qvdevGetBAR4MemoryInfo, qvdevBAR4MemoryInfo_t),
    EXPORT_OF(qvdevGetMemoryUsageV2, qvdevMemoryUsageV2_t),
};

// The table covers the refusals; the loop after it shows that the first word is not taken for a
// version. run() has started the library by then.
TEST_F(DispatchTable, UnversionedExportsCheckNoVersion) {
  run(kUnversionedExports, {
                               {"before start", false, false, 0, 0, 4, true, 0},
                               {"null pointer", true, true, 0, 0, 5, true, 0},
                               {"negative handle", true, false, 0, -1, 6, true, 0},
                               {"unknown instance", true, false, 0, 0x300, 6, true, 1},
                           });
  // Whatever the first word holds, the export reaches its operation alike.
  for (const Export &e : kUnversionedExports) {
    SCOPED_TRACE(e.name);
    // The three first words 0, 1 and 0xFFFFFFFF would be judged differently by a version check.
    Buffer zero(0), one(1), high(0xFFFFFFFF);
    // The answer itself is left open, since it may differ between the exports. What counts is that
    // it is not the version refusal and is the same for the three buffers.
    const int answer = e.call(one.bytes, 0);
    EXPECT_NE(answer, QVDEV_ERROR_UNSUPPORTED_API_VERSION);
    EXPECT_EQ(e.call(zero.bytes, 0), answer);
    EXPECT_EQ(e.call(high.bytes, 0), answer);
  }
}

// Internal exports that answer 10 and store nothing.
const std::vector<Export> kSilentExports = {
    EXPORT_OF(qvdevInternalGetMode, void),        EXPORT_OF(qvdevInternalGetLocalMemory, void),
    EXPORT_OF(qvdevInternalSetLocalMemory, void), EXPORT_OF(qvdevInternalSetBandwidth, void),
    EXPORT_OF(qvdevInternalSetMode, void),
};

// The checks and the rediscovery are those of the standard exports, without the version test:
// versions 0, 1 and 9 alike end in 10. The last error keeps its planted value throughout.
TEST_F(DispatchTable, SilentInternalExportsOnlyReturn) {
  run(kSilentExports, {
                          {"before start", false, false, 1, 0, 4, false, 0},
                          {"null pointer", true, true, 1, 0, 5, false, 0},
                          {"negative handle", true, false, 1, -1, 6, false, 0},
                          {"unknown instance", true, false, 1, 0x100, 6, false, 1},
                          {"not supported", true, false, 1, 0, 10, false, 0},
                          {"no version test", true, false, 0, 1, 10, false, 0},
                          {"instance", true, false, 9, 0x101, 10, false, 0},
                      });
}

// Stands between the two kinds above: it tests the version, and 3 is the one code it stores. The
// refusals 4, 5 and 6 and the final 10 are returned without touching the last error.
TEST_F(DispatchTable, BandwidthInfoStoresOnlyTheVersionRefusal) {
  run({EXPORT_OF(qvdevInternalGetBandwidthInfo, void)}, {
                                                            {"before start", false, false, 1, 0, 4, false, 0},
                                                            {"null pointer", true, true, 1, 0, 5, false, 0},
                                                            {"negative handle", true, false, 1, -1, 6, false, 0},
                                                            {"version 9", true, false, 9, 0, 3, true, 0},
                                                            {"not supported", true, false, 1, 0, 10, false, 0},
                                                        });
}

TEST_F(DispatchChecks, EccModeTestsBothRecordsButOnlyTheFirstVersion) {
  start();
  qvdevEccMode_t first{}, second{};
  first.version = 7;
  second.version = 1;
  plantLastError();
  // The first record carries version 7 here, yet the answer is 5: both pointers are tested before
  // the version is read.
  EXPECT_EQ(qvdevGetEccMode(&first, nullptr, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  // With handle -1 as well, the 5 shows that the pointers are tested before the handle.
  EXPECT_EQ(qvdevGetEccMode(nullptr, &second, -1), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(lastError(), 5u);
  // The records change places so that the leading version is 1, and handle 2 equals the number of
  // devices.
  EXPECT_EQ(qvdevGetEccMode(&second, &first, 2), QVDEV_ERROR_INVALID_DEVICE_ID);
  second.version = 0;
  // The version 7 of the first record decides. The second's 0 is set already, so the last call can
  // show that correcting the first is enough.
  EXPECT_EQ(qvdevGetEccMode(&first, &second, 0), QVDEV_ERROR_UNSUPPORTED_API_VERSION);
  EXPECT_EQ(lastError(), 3u);
  first.version = 1;
  EXPECT_NE(qvdevGetEccMode(&first, &second, 0), QVDEV_ERROR_UNSUPPORTED_API_VERSION) << "the second's 0 is not read";
}

TEST_F(DispatchChecks, ComputeCapabilityTestsBothPointersInOrder) {
  start();
  // The value -1 serves as a mark: the checks at the end show that the refused calls wrote to
  // neither number.
  int major = -1, minor = -1;
  plantLastError();
  EXPECT_EQ(qvdevGetComputeCapability(&major, nullptr, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvdevGetComputeCapability(nullptr, &minor, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  // The pointers come before the handle: with both null and handle -1 the answer is 5, not 6.
  EXPECT_EQ(qvdevGetComputeCapability(nullptr, nullptr, -1), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(lastError(), 5u);
  EXPECT_EQ(qvdevGetComputeCapability(&major, &minor, 2), QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_EQ(lastError(), 6u);
  EXPECT_EQ(major, -1);
  EXPECT_EQ(minor, -1);
}

struct FrequencyCase {
  const char *what;
  bool null_count;
  bool null_list;
  uint32_t version;
  int handle;
  int expected;
  size_t rediscoveries;
};

// The order differs from the standard exports, which test the handle before the version. Here
// version 7 with handle -1 answers 3, where they would answer 6. Version 6 is accepted and goes
// through to the backend's 10.
TEST_F(DispatchChecks, SupportedIpuFrequencyTestsTheListFirstAndTheVersionBeforeTheHandle) {
  constexpr FrequencyCase kCases[] = {
      {"null list and count", true, true, 1, 0, 5, 0},
      {"null list", false, true, 7, -1, 5, 0},
      {"null count", true, false, 1, 0, 5, 0},
      {"version before the handle", false, false, 7, -1, 3, 0},
      {"version 0", false, false, 0, 0, 3, 0},
      {"handle after the version", false, false, 1, -1, 6, 0},
      {"unknown instance", false, false, 1, 0x100, 6, 1},
      {"the backend keeps the default", false, false, 6, 0, 10, 0},
  };
  uint32_t count = 4;
  qvdevSupportedIpuFrequency_t list[4] = {};
  plantLastError();
  EXPECT_EQ(qvdevGetSupportedIpuFrequency(&count, list, 0), QVDEV_ERROR_UNINITIALIZED);
  EXPECT_EQ(lastError(), 4u);
  start();
  for (const FrequencyCase &c : kCases) {
    SCOPED_TRACE(c.what);
    // The version is read from the first list element, so it is set anew for each row. The marks
    // 0xA5 in freq and 4 in count reveal any write by a refused call.
    list[0].version = c.version;
    list[0].freq = 0xA5;
    count = 4;
    plantLastError();
    const size_t before = discoveries();
    EXPECT_EQ(qvdevGetSupportedIpuFrequency(c.null_count ? nullptr : &count, c.null_list ? nullptr : list, c.handle),
              c.expected);
    // Holds for the 10 as well: unlike the silent internal exports, this one stores it.
    EXPECT_EQ(lastError(), static_cast<uint32_t>(c.expected));
    EXPECT_EQ(discoveries() - before, c.rediscoveries);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(list[0].freq, 0xA5u);
  }
}

TEST_F(DispatchChecks, EachMissingInstanceRediscoversAgain) {
  start();
  qvdevCardSN_t sn{};
  sn.version = 1;
  const size_t before = discoveries();
  const size_t card_infos = sent(qvsim::kGetCardInfo).size();
  // The same call is made twice on purpose. A failed lookup is not remembered, so the second miss
  // starts another discovery.
  EXPECT_EQ(qvdevGetCardSN(&sn, 0x100), QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_EQ(qvdevGetCardSN(&sn, 0x100), QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_EQ(discoveries() - before, 2u);
  // Every rediscovery builds every backend object anew.
  EXPECT_GE(sent(qvsim::kGetCardInfo).size() - card_infos, 2u * 3u);
  // The map that stands afterwards still answers.
  EXPECT_EQ(qvdevGetCardSN(&sn, 0x101), QVDEV_SUCCESS);
  // The serial comes from the instance's card: 0x101 has low byte 1, and card 1 was given 0x2222.
  EXPECT_EQ(sn.serialNumber, 0x2222u);
}

struct EdgeCase {
  uint32_t card_type;
  int expected;
};

// Starts from LibraryTest without the two cards of DispatchChecks, so that a position in kTypes is
// also the device handle.
class EdgeCheck : public LibraryTest {};

TEST_F(EdgeCheck, EdgeTypesAnswer1AndNothingElseDoes) {
  constexpr EdgeCase kTypes[] = {{17, 1}, {25, 1}, {29, 1}, {28, 1}, {32, 1}, {26, 0}, {20, 0}, {0, 0}, {16, 0}};
  for (const EdgeCase &c : kTypes) cards.add(qvsim::Card::type(c.card_type));
  // Device 0 is of type 17, an edge type, so the 0 comes from the library being stopped and not
  // from the card.
  EXPECT_EQ(qvdevInternalCheckIsEdge(0), 0) << "before start";
  start();
  plantLastError();
  for (int dev = 0; dev < static_cast<int>(std::size(kTypes)); ++dev) {
    EXPECT_EQ(qvdevInternalCheckIsEdge(dev), kTypes[dev].expected) << "type " << kTypes[dev].card_type;
  }
  const size_t before = discoveries();
  EXPECT_EQ(qvdevInternalCheckIsEdge(-1), 0);
  // The number of types is one past the last handle: nine cards have the handles 0 to 8.
  EXPECT_EQ(qvdevInternalCheckIsEdge(static_cast<int>(std::size(kTypes))), 0);
  // For the standard exports this handle would start a rediscovery, since device 0 exists and its
  // instance 1 does not. This check answers 0 straight away.
  EXPECT_EQ(qvdevInternalCheckIsEdge(0x100), 0);
  EXPECT_EQ(discoveries(), before) << "no rediscovery";
  // A 0 for a bad handle looks just like a 0 for a card of another type; the last error does not
  // tell them apart either.
  EXPECT_EQ(lastError(), kPlanted);
}

}  // namespace
}  // namespace dispatch_test
