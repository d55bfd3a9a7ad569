// The identity queries against simulated cards: every cached field as the driver
// sent it, the fields a short card-info reply did not reach, and the queries that
// ask the driver.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch_fixture.h"
#include "model_attributes.h"
#include "qvdev.h"
#include "t20_interface/backend_slots.h"
#include "test_setup.h"

namespace dispatch_test {
using namespace test_support;
namespace {

// Runs the identity queries through the library's public calls against simulated cards, and
// compares the output records, the return codes and the requests that the simulated driver logged.
// Tests describe their cards and call start() before querying; a loop that changes a card calls
// stop() at its end, so that the next start() works from the new values. The DriverQueries and
// Uuid fixtures add request handlers for answers that are not part of the card-info reply. Many
// output records are filled with 0xEE first, which tells a byte the library left alone from one it
// set to zero.
constexpr uint32_t kFrequencyInfo = qvsim::request_number(qvsim::Dir::write, 20, 'Z', 10);
// The number packs four parts: 0x40145A0A has 1 in its top two bits for the write direction, then
// 0x14 for the size 20, 0x5A for 'Z' and 0x0A for 10.
static_assert(kFrequencyInfo == 0x40145A0A);

// The attribute handler of DriverQueries tells its two queries apart by these numbers and answers
// any other attribute with EINVAL.
constexpr uint32_t kAttrBar4 = 11;
constexpr uint32_t kAttrComputeCapability = 12;

constexpr char kUuid[] = "\x01\x23\x45\x67\x89\xab\xcd\xef\xfe\xdc\xba\x98\x76\x54\x32\x10";
constexpr char kSecureInfo[] = "0123456789abcdef0123456789ABCDEF";  // 32 bytes, no terminator used

// A card with every field of the card-info reply set.
qvsim::Card fullCard() {
  // The two serial numbers, the two vendor numbers and the four parts of the bus address all
  // differ, so a mixed-up field shows in the comparisons. The explicit lengths 32 and 16 leave out
  // the terminating zero that the character arrays carry. Changing a value here means changing the
  // literals that the tests expect.
  return qvsim::Card::type(28)
      .model_name("PXU-H20-LP")
      .serial(0x1122334455667788)
      .second_sn(0x99AABBCCDDEEFF01)
      .subsystem_id(0x51)
      .device_id(0x20)
      .vendor_id(0x1EE0)
      .subsystem_vendor(0x1EE1)
      .bdf(1, 0x3b, 2, 3)
      .ipu_cluster(6)
      .ipu_core(12)
      .slot_id(0x0102)
      .pcie_fw_version(0x12345678)
      .chip_id(0x42)
      .secure_mode(3)
      .secure_info(std::string_view(kSecureInfo, 32))
      .ddr_value0(1600)
      .ddr_value1(3200)
      .ddr_value2(6400)
      .card_form(0xF00DF00D12)
      .subbuild_ver(0x0203)
      .part_number("PN-0042-A")
      .uuid(std::string_view(kUuid, 16));
}

class Identity : public LibraryTest {};

TEST_F(Identity, CachedQueriesReportTheCardAsTheDriverSentIt) {
  // This text comes back as physicalSlot, while slotId comes from the card-info field 0x0102. The
  // two are separate values and are checked separately below.
  cards.add(fullCard().slot("7"));
  start();

  qvdevCardSN_t sn{};
  sn.version = 1;
  ASSERT_EQ(qvdevGetCardSN(&sn, 0), 0);
  EXPECT_EQ(sn.serialNumber, 0x1122334455667788u);
  EXPECT_EQ(sn.secondSerialNumber, 0x99AABBCCDDEEFF01u);

  qvdevCardName_t name{};
  name.version = 6;
  ASSERT_EQ(qvdevGetCardName(&name, 0), 0);
  // The card is of type 28, yet the result is 23 because of the model name PXU-H20-LP. Without a
  // model name the same type reports 29, as the short reply test shows.
  EXPECT_EQ(name.cardName, 23u) << "refined by the model name";

  qvdevCoreCount_t cores{};
  qvdevClusterCount_t clusters{};
  cores.version = clusters.version = 2;
  ASSERT_EQ(qvdevGetCoreCount(&cores, 0), 0);
  ASSERT_EQ(qvdevGetClusterCount(&clusters, 0), 0);
  // The core count is the product of two card fields: 12 per cluster times 6 clusters gives 72.
  EXPECT_EQ(cores.coreCount, 72u);
  EXPECT_EQ(clusters.clusterCount, 6u);

  qvdevChipId_t chip;
  // Filling the record before the call makes untouched bytes visible. The version has to be set
  // after the fill, or the library would read 0xEEEEEEEE as the version.
  std::memset(&chip, 0xEE, sizeof(chip));
  chip.version = 1;
  ASSERT_EQ(qvdevGetChipId(&chip, 0), 0);
  EXPECT_EQ(chip.chipId, 0x42);
  EXPECT_EQ(chip.pad0[0], 0xEE) << "bytes 5 to 7 are not written";

  qvdevSecuremode_t secure;
  std::memset(&secure, 0xEE, sizeof(secure));
  secure.version = 1;
  ASSERT_EQ(qvdevInternalGetSecuremode(&secure, 0), 0);
  EXPECT_EQ(secure.secureMode, 3);
  EXPECT_EQ(std::memcmp(secure.secureInfo, kSecureInfo, 32), 0);
  EXPECT_EQ(secure.pad0[0], 0xEE);

  qvdevCardForm_t form{};
  form.version = 1;
  ASSERT_EQ(qvdevInternalGetCardForm(&form, 0), 0);
  EXPECT_EQ(form.cardForm, 0xF00DF00D12u);

  qvdevDDRInfo_t ddr{};
  ddr.version = 1;
  ASSERT_EQ(qvdevGetDDRInfo(&ddr, 0), 0);
  EXPECT_EQ(ddr.ddrInfo[0], 1600u);
  EXPECT_EQ(ddr.ddrInfo[1], 3200u);
  EXPECT_EQ(ddr.ddrInfo[2], 6400u);

  uint16_t subbuild = 0;
  ASSERT_EQ(qvdevGetSubBuildVersion(&subbuild, 0), 0);
  EXPECT_EQ(subbuild, 0x0203);

  qvdevCardPartNumber_t part;
  std::memset(&part, 0xEE, sizeof(part));
  part.version = 1;
  ASSERT_EQ(qvdevGetCardPartNumber(&part, 0), 0);
  EXPECT_STREQ(part.partNumber, "PN-0042-A");
  // The text is only nine characters long, so a copy that stopped at its terminator would leave
  // 0xEE in the last byte.
  EXPECT_EQ(part.partNumber[31], '\0') << "all 32 bytes are copied";

  qvdevPCIeInfo_t pcie;
  std::memset(&pcie, 0xEE, sizeof(pcie));
  pcie.version = 3;
  ASSERT_EQ(qvdevGetPCIeInfo(&pcie, 0), 0);
  EXPECT_EQ(pcie.subsystemId, 0x51u);
  EXPECT_EQ(pcie.deviceId, 0x20u);
  EXPECT_EQ(pcie.vendorId, 0x1EE0);
  EXPECT_EQ(pcie.subsystemVendorId, 0x1EE1);
  EXPECT_EQ(pcie.pciDomain, 1u);
  EXPECT_EQ(pcie.pciBus, 0x3bu);
  EXPECT_EQ(pcie.pciDevice, 2u);
  EXPECT_EQ(pcie.pciFunction, 3u);
  EXPECT_EQ(pcie.slotId, 0x0102u);
  ASSERT_NE(pcie.physicalSlot, nullptr);
  EXPECT_STREQ(pcie.physicalSlot, "7");
  EXPECT_EQ(pcie.version, 3u) << "the version word is the caller's";
  EXPECT_EQ(pcie.pad0[0], 0xEE);
}

TEST_F(Identity, FirmwareVersionSplitsThePackedWord) {
  struct FirmwareCase {
    uint64_t packed;
    uint16_t major, minor, build;
  };
  // The major number is the word shifted right by 28, the minor is the 16 bits above bit 11, and
  // the build is the low 12 bits. For 0x12345678 that gives 0x1, 0x2345 and 0x678. The major is
  // cut to 16 bits, so the all-ones word gives 0xFFFF.
  constexpr FirmwareCase kCases[] = {
      {0x12345678, 0x1, 0x2345, 0x678},
      {0x10000000, 1, 0, 0},
      {0xF00000FFFull, 0xF0, 0, 0xFFF},  // bits above 31 go to the major number
      {0xFFFFFFFFFFFFFFFFull, 0xFFFF, 0xFFFF, 0xFFF},
  };
  // Cards are added in table order, so the device number doubles as the index into kCases in the
  // loop below.
  for (const FirmwareCase &c : kCases) cards.add(qvsim::Card::type(20).pcie_fw_version(c.packed));
  start();
  for (int dev = 0; dev < static_cast<int>(std::size(kCases)); ++dev) {
    SCOPED_TRACE(dev);
    qvdevPCIeFirmwareVersion_t fw;
    std::memset(&fw, 0xEE, sizeof(fw));
    fw.version = 1;
    ASSERT_EQ(qvdevGetPCIeFirmwareVersion(&fw, dev), 0);
    EXPECT_EQ(fw.firmwareMajor, kCases[dev].major);
    EXPECT_EQ(fw.firmwareMinor, kCases[dev].minor);
    EXPECT_EQ(fw.firmwareBuild, kCases[dev].build);
    EXPECT_EQ(fw.pad0[0], 0xEE);
  }
}

TEST_F(Identity, CoreCountWrapsIn32Bits) {
  // 0x80000001 times 4 is 0x200000004, which does not fit in 32 bits; the low word that remains is
  // 4.
  cards.add(qvsim::Card::type(20).ipu_core(0x80000001).ipu_cluster(4));
  start();
  qvdevCoreCount_t cores{};
  cores.version = 1;
  ASSERT_EQ(qvdevGetCoreCount(&cores, 0), 0);
  EXPECT_EQ(cores.coreCount, 4u);
}

// Which fields a card-info reply of a given returned length reaches.
struct FilledCase {
  uint32_t filled;
  bool model, second_sn, slot_id, firmware, chip, secure, ddr, form, subbuild, part;
};
// Each row marks the fields that are reported once the reply has that many bytes. Neighbouring
// lengths pin some limits exactly: the model name needs 120 bytes and is missing at 119, the slot
// number needs 152, the chip number 168 and the part number 264. Length 296 adds nothing over 264.
constexpr FilledCase kFilled[] = {
    {0, false, false, false, false, false, false, false, false, false, false},
    {119, false, false, false, false, false, false, false, false, false, false},
    {120, true, false, false, false, false, false, false, false, false, false},
    {151, true, true, false, false, false, false, false, false, false, false},
    {152, true, true, true, false, false, false, false, false, false, false},
    {167, true, true, true, true, false, false, false, false, false, false},
    {168, true, true, true, true, true, false, false, false, false, false},
    {207, true, true, true, true, true, true, false, false, false, false},
    {215, true, true, true, true, true, true, true, false, false, false},
    {231, true, true, true, true, true, true, true, true, false, false},
    {263, true, true, true, true, true, true, true, true, true, false},
    {264, true, true, true, true, true, true, true, true, true, true},
    {296, true, true, true, true, true, true, true, true, true, true},
};

TEST_F(Identity, ShortCardInfoReplyReportsZeroForWhatItDidNotReach) {
  cards.add(fullCard());
  for (const FilledCase &c : kFilled) {
    SCOPED_TRACE(c.filled);
    // The length has to be set before start(), because the queries below answer from the reply
    // read for this round. The stop() at the end of the loop lets the next length take effect.
    cards.card(0).info_length(c.filled);
    start();

    qvdevCardSN_t sn{};
    qvdevCardName_t name{};
    qvdevPCIeInfo_t pcie{};
    qvdevPCIeFirmwareVersion_t fw{};
    qvdevChipId_t chip{};
    qvdevSecuremode_t secure{};
    qvdevDDRInfo_t ddr{};
    qvdevCardForm_t form{};
    qvdevCardPartNumber_t part;
    // The part number and the sub-build number start out nonzero, so a zero found in them
    // afterwards was written by the query and is not left over from initialisation.
    std::memset(&part, 0xEE, sizeof(part));
    sn.version = name.version = pcie.version = fw.version = chip.version = secure.version = ddr.version = form.version =
        part.version = 1;
    uint16_t subbuild = 0xFFFF;
    ASSERT_EQ(qvdevGetCardSN(&sn, 0), 0);
    ASSERT_EQ(qvdevGetCardName(&name, 0), 0);
    ASSERT_EQ(qvdevGetPCIeInfo(&pcie, 0), 0);
    ASSERT_EQ(qvdevGetPCIeFirmwareVersion(&fw, 0), 0);
    ASSERT_EQ(qvdevGetChipId(&chip, 0), 0);
    ASSERT_EQ(qvdevInternalGetSecuremode(&secure, 0), 0);
    ASSERT_EQ(qvdevGetDDRInfo(&ddr, 0), 0);
    ASSERT_EQ(qvdevInternalGetCardForm(&form, 0), 0);
    ASSERT_EQ(qvdevGetSubBuildVersion(&subbuild, 0), 0);
    ASSERT_EQ(qvdevGetCardPartNumber(&part, 0), 0);

    EXPECT_EQ(sn.serialNumber, 0x1122334455667788u) << "always taken";
    EXPECT_EQ(pcie.pciBus, 0x3bu) << "always taken";
    EXPECT_EQ(name.cardName, c.model ? 23u : 29u) << "28 is stored as 29 when no model name refines it";
    EXPECT_EQ(sn.secondSerialNumber, c.second_sn ? 0x99AABBCCDDEEFF01u : 0u);
    EXPECT_EQ(pcie.slotId, c.slot_id ? 0x0102u : 0u);
    EXPECT_EQ(fw.firmwareMinor, c.firmware ? 0x2345 : 0);
    EXPECT_EQ(chip.chipId, c.chip ? 0x42 : 0);
    EXPECT_EQ(secure.secureMode, c.secure ? 3 : 0);
    // The character '0' is the first byte of kSecureInfo and has the code 48, so it differs from
    // the plain 0 expected of a reply that ended too early.
    EXPECT_EQ(secure.secureInfo[0], c.secure ? '0' : 0);
    EXPECT_EQ(ddr.ddrInfo[2], c.ddr ? 6400u : 0u);
    EXPECT_EQ(form.cardForm, c.form ? 0xF00DF00D12u : 0u);
    EXPECT_EQ(subbuild, c.subbuild ? 0x0203 : 0);
    EXPECT_STREQ(part.partNumber, c.part ? "PN-0042-A" : "");
    EXPECT_EQ(part.partNumber[31], '\0') << "the zero bytes of a short reply are copied too";
    stop();
  }
}

TEST_F(Identity, PhysicalSlotOutlivesARediscovery) {
  cards.add(qvsim::Card::type(20).slot("slot-a"));
  cards.add(qvsim::Card::type(20));
  start();
  qvdevPCIeInfo_t with_slot{}, without_slot{};
  with_slot.version = without_slot.version = 1;
  ASSERT_EQ(qvdevGetPCIeInfo(&with_slot, 0), 0);
  ASSERT_EQ(qvdevGetPCIeInfo(&without_slot, 1), 0);
  // The second card was given no slot text, and the query still returns a readable string instead
  // of a null pointer.
  EXPECT_STREQ(without_slot.physicalSlot, "Unknown");

  // A rediscovery destroys the object that handed the text out; the text stays.
  qvdevCardSN_t sn{};
  sn.version = 1;
  // Card 0 has no instances here, so 0x100 names no device. The lookup fails, and on the way it
  // causes the rediscovery this test needs.
  ASSERT_EQ(qvdevGetCardSN(&sn, 0x100), QVDEV_ERROR_INVALID_DEVICE_ID);
  stop();
  // Both pointers are read after stop() as well, so the text has to outlive the running library
  // and not just one set of device objects.
  EXPECT_STREQ(with_slot.physicalSlot, "slot-a");
  EXPECT_STREQ(without_slot.physicalSlot, "Unknown");
}

TEST_F(Identity, DdrInfoIsNotAnsweredForAnInstance) {
  cards.add(fullCard().with_instances(1));
  start();
  qvdevDDRInfo_t ddr;
  std::memset(&ddr, 0xEE, sizeof(ddr));
  ddr.version = 1;
  // The same card answers for device 0 further down, so the refusal depends on the instance number
  // and not on the card. The fill pattern shows that the refused call wrote nothing.
  EXPECT_EQ(qvdevGetDDRInfo(&ddr, 0x100), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(ddr.ddrInfo[0], 0xEEEEEEEEu);
  EXPECT_EQ(qvdevGetLastError(), 10);
  ASSERT_EQ(qvdevGetDDRInfo(&ddr, 0), 0);
  EXPECT_EQ(ddr.ddrInfo[0], 1600u);
}

// ---- Queries that ask the driver ---------------------------------------------

class DriverQueries : public LibraryTest {
 protected:
  void SetUp() override {
    cards.add(qvsim::Card::type(20).number(3));
    host.on_request(qvsim::kControlNode, kFrequencyInfo, [](qvsim::Request &req) {
      // The die count is the single byte at offset 26 of the reply, and the 5 put here is what the
      // query has to return.
      req.put<uint8_t>(26, 5);
      req.set_returned(req.offered());
      return qvsim::Result::ok();
    });
    host.on_request(
        qvsim::kControlNode, qvsim::kGetAttribute,
        [](qvsim::Request &req) {
          if (req.attribute() == kAttrComputeCapability) {
            // The compute capability payload is two 32-bit words, major at offset 0 and minor at
            // offset 4. The BAR4 payload is three 64-bit words at offsets 0, 8 and 16, holding
            // 0x1000, 0x2000 and 0x3000.
            qvsim::Bytes payload = req.attribute_payload(8);
            payload.put<uint32_t>(0, 7);
            payload.put<uint32_t>(4, 2);
          } else if (req.attribute() == kAttrBar4) {
            qvsim::Bytes payload = req.attribute_payload(24);
            for (size_t i = 0; i < 3; ++i) payload.put<uint64_t>(8 * i, 0x1000 * (i + 1));
          } else {
            return qvsim::Result::fail(EINVAL);
          }
          // The reply counts as an answer only with its valid flag set;
          // AttributeFailuresLeaveTheOutputs shows that a cleared flag turns into error 10.
          req.set_valid();
          return qvsim::Result::ok();
        },
        qvsim::Shape::attribute_frame());
    start();
  }
};

TEST_F(DriverQueries, DieCountAsksTheFrequencyRequestWithItsOwnHead) {
  uint8_t dies = 0;
  ASSERT_EQ(qvdevInternalGetDieCount(&dies, 0), 0);
  EXPECT_EQ(dies, 5);
  const auto requests = sent(kFrequencyInfo);
  ASSERT_EQ(requests.size(), 1u);
  // This request goes out with version 5 and 64 bytes offered, unlike the attribute requests,
  // which carry version 6 and 32 bytes.
  EXPECT_EQ(requests[0].version, 5);
  EXPECT_EQ(requests[0].offered, 64u);
  EXPECT_EQ(requests[0].handle, 3) << "the driver's handle of the device";
  EXPECT_TRUE(sent(qvsim::kGetSupportTable).empty()) << "no feature check";
}

TEST_F(DriverQueries, DieCountFailuresLeaveTheByte) {
  struct FailureCase {
    qvsim::Fault fault;
    int expected;
  };
  // EOPNOTSUPP and EPERM both become 10, and ENOENT becomes 7. The byte keeps its 0xEE in each
  // case, so a caller can tell that nothing was stored.
  const FailureCase kCases[] = {
      {qvsim::Fault::error(EOPNOTSUPP), 10},
      {qvsim::Fault::error(EPERM), 10},
      {qvsim::Fault::error(ENOENT), 7},
  };
  for (const FailureCase &c : kCases) {
    host.fault(qvsim::kControlNode, kFrequencyInfo, c.fault);
    uint8_t dies = 0xEE;
    EXPECT_EQ(qvdevInternalGetDieCount(&dies, 0), c.expected);
    EXPECT_EQ(dies, 0xEE);
    EXPECT_EQ(qvdevGetLastError(), c.expected);
  }
  // A positive driver code is no failure here: the byte is whatever the record held.
  host.fault(qvsim::kControlNode, kFrequencyInfo, qvsim::Fault::driver_code(4));
  uint8_t dies = 0xEE;
  EXPECT_EQ(qvdevInternalGetDieCount(&dies, 0), 0);
  // The handler's 5 does not arrive, but the call succeeds and the 0xEE is overwritten with 0.
  EXPECT_EQ(dies, 0);
}

TEST_F(DriverQueries, ComputeCapabilityAndBar4ComeFromTheirAttributes) {
  int major = -1, minor = -1;
  ASSERT_EQ(qvdevGetComputeCapability(&major, &minor, 0), 0);
  EXPECT_EQ(major, 7);
  EXPECT_EQ(minor, 2);
  qvdevBAR4MemoryInfo_t bar4{};
  ASSERT_EQ(qvdevGetBAR4MemoryInfo(&bar4, 0), 0);
  EXPECT_EQ(bar4.bar4MemoryInfo[0], 0x1000u);
  EXPECT_EQ(bar4.bar4MemoryInfo[1], 0x2000u);
  EXPECT_EQ(bar4.bar4MemoryInfo[2], 0x3000u);
  for (const qvsim::LogEntry &entry : sent(qvsim::kGetAttribute)) {
    EXPECT_EQ(entry.version, 6) << "neither query has a record version";
    EXPECT_EQ(entry.offered, 32u);
    EXPECT_EQ(entry.handle, 3);
  }
  for (const qvsim::LogEntry &entry : sent(qvsim::kGetSupportTable)) EXPECT_EQ(entry.version, 6);
  // Two queries lead to two support table requests, so the feature check is made again for each
  // query.
  EXPECT_EQ(sent(qvsim::kGetSupportTable).size(), 2u);
}

TEST_F(DriverQueries, AttributeFailuresLeaveTheOutputs) {
  struct FailureCase {
    const char *what;
    bool unsupported;
    std::optional<qvsim::Fault> fault;
    int expected;
    size_t attribute_requests;
  };
  // Each fault is armed for two requests because a round makes two queries, one for the compute
  // capability and one for BAR4. An unsupported feature stops both before any attribute request,
  // hence the count 0 in the first row.
  const FailureCase kCases[] = {
      {"feature not supported", true, std::nullopt, 10, 0},
      {"valid flag left 0", false, qvsim::Fault::valid_cleared().times(2), 10, 2},
      {"EINVAL", false, qvsim::Fault::error(EINVAL).times(2), 5, 2},
      {"EIO", false, qvsim::Fault::error(EIO).times(2), 7, 2},
  };
  for (const FailureCase &c : kCases) {
    SCOPED_TRACE(c.what);
    host.clear_faults();
    // The table is set in every round, so the unsupported mark of the first case does not carry
    // over to the others.
    cards.card(0).support(c.unsupported ? qvsim::SupportTable().unsupported(kFeatureGetAttribute)
                                        : qvsim::SupportTable());
    if (c.fault) host.fault(qvsim::kControlNode, qvsim::kGetAttribute, *c.fault);
    // Clearing the log here makes the request count at the end of the round cover this case alone.
    host.clear_log();
    int major = -1, minor = -1;
    qvdevBAR4MemoryInfo_t bar4;
    std::memset(&bar4, 0xEE, sizeof(bar4));
    EXPECT_EQ(qvdevGetComputeCapability(&major, &minor, 0), c.expected);
    EXPECT_EQ(qvdevGetBAR4MemoryInfo(&bar4, 0), c.expected);
    EXPECT_EQ(qvdevGetLastError(), c.expected);
    EXPECT_EQ(major, -1);
    EXPECT_EQ(minor, -1);
    EXPECT_EQ(bar4.bar4MemoryInfo[0], 0xEEEEEEEEEEEEEEEEu);
    EXPECT_EQ(sent(qvsim::kGetAttribute).size(), c.attribute_requests);
  }
}

// ---- UUID ----------------------------------------------------------------------

constexpr bool kVmCheckBuilt = qvdev::kBackendSlots[19].t20 == qvdev::SlotT20::OWN;

// Supplies the two driver replies a UUID query uses besides the card-info reply, and a record
// prefilled with 0xEE. The handlers capture their value by copy, so calling vmState() again
// registers a new reply for the next round.
class Uuid : public LibraryTest {
 protected:
  // The VM state that the driver's VM-info reply reports (byte 16).
  void vmState(uint8_t state) {
    host.on_request(qvsim::kControlNode, qvsim::kGetVmInfo, [state](qvsim::Request &req) {
      req.put<uint8_t>(16, state);
      req.set_returned(20);
      return qvsim::Result::ok();
    });
  }
  void linkPortValue(uint64_t value) {
    host.on_request(qvsim::kControlNode, qvsim::kGetLinkPortIp, [value](qvsim::Request &req) {
      req.put<uint64_t>(24, value);
      req.put<uint32_t>(32, 2);
      req.set_returned(48);
      return qvsim::Result::ok();
    });
  }
  static qvdevUUID_t record() {
    qvdevUUID_t uuid;
    std::memset(&uuid, 0xEE, sizeof(uuid));
    uuid.version = 1;
    return uuid;
  }
};

TEST_F(Uuid, FailedVmCheckLeavesTheRecord) {
  cards.add(fullCard());
  start();
  host.fault(qvsim::kControlNode, qvsim::kGetVmInfo, qvsim::Fault::error(EIO).always());
  qvdevUUID_t uuid = record();
  const int result = qvdevGetUUID(&uuid, 0);
  // No particular code is expected, only a failure that the last error repeats. The VM check comes
  // before both the text and the link port request, so the record stays as it was and no such
  // request is sent.
  EXPECT_NE(result, 0);
  EXPECT_EQ(qvdevGetLastError(), result);
  EXPECT_EQ(uuid.uuidString[0], '\xEE');
  EXPECT_EQ(uuid.linkPortValue, 0xEEEEEEEEEEEEEEEEu);
  EXPECT_TRUE(sent(qvsim::kGetLinkPortIp).empty());
}

// One row of the UUID table. The flag instance sends the query to 0x100 instead of device 0;
// link_request says whether the link port request is expected, and without it linkPortValue must
// be 0.
struct UuidCase {
  const char *what;
  const char *model;
  uint8_t vm_state;
  bool instance;
  const char *text;
  bool link_request;
};

TEST_F(Uuid, TextComesFromTheUuidOrTheSerialOfAB20) {
  if (!kVmCheckBuilt) GTEST_SKIP() << "the VM check of the partitioning subsystem is not built yet";
  // The serial replaces the UUID only for a model name starting with PXU-B20, on the card itself,
  // in VM state 0 or 2. Its bytes are printed lowest first: 0x1122334455667788 gives
  // 88776655-4433-2211, and the remaining eight bytes are zero. VM state 1 also suppresses the
  // link port request, while state 3 does not.
  const UuidCase kCases[] = {
      {"any card", "PXU-H20", 0, false, "01234567-89ab-cdef-fedc-ba9876543210", true},
      {"B20 on the host", "PXU-B20", 0, false, "88776655-4433-2211-0000-000000000000", true},
      {"B20 with more to its name", "PXU-B20-X", 2, false, "88776655-4433-2211-0000-000000000000", true},
      {"B20 in a VM", "PXU-B20", 1, false, "01234567-89ab-cdef-fedc-ba9876543210", false},
      {"B20 in VM state 3", "PXU-B20", 3, false, "01234567-89ab-cdef-fedc-ba9876543210", true},
      {"B20 through an instance", "PXU-B20", 0, true, "01234567-89ab-cdef-fedc-ba9876543210", true},
  };
  cards.add(fullCard().with_instances(1));
  linkPortValue(0xABCDEF);
  for (const UuidCase &c : kCases) {
    SCOPED_TRACE(c.what);
    cards.card(0).model_name(c.model);
    vmState(c.vm_state);
    start();
    // Cleared after start(), so the counts below cover only the UUID query.
    host.clear_log();
    qvdevUUID_t uuid = record();
    ASSERT_EQ(qvdevGetUUID(&uuid, c.instance ? 0x100 : 0), 0);
    EXPECT_STREQ(uuid.uuidString, c.text);
    EXPECT_EQ(uuid.pad0[0], 0xEE);
    EXPECT_EQ(uuid.linkPortValue, c.link_request ? 0xABCDEFu : 0u);
    EXPECT_EQ(sent(qvsim::kGetLinkPortIp).size(), c.link_request ? 1u : 0u);
    for (const qvsim::LogEntry &entry : sent(qvsim::kGetLinkPortIp)) {
      EXPECT_EQ(entry.version, 5);
      EXPECT_EQ(entry.offered, 48u);
    }
    stop();
  }
}

TEST_F(Uuid, ShortReplyGivesTheZeroUuid) {
  if (!kVmCheckBuilt) GTEST_SKIP() << "the VM check of the partitioning subsystem is not built yet";
  // At 151 bytes the model name and second serial number have arrived but the UUID has not. The
  // query still succeeds and prints sixteen zero bytes.
  cards.add(fullCard().info_length(151));
  vmState(0);
  linkPortValue(1);
  start();
  qvdevUUID_t uuid = record();
  ASSERT_EQ(qvdevGetUUID(&uuid, 0), 0);
  EXPECT_STREQ(uuid.uuidString, "00000000-0000-0000-0000-000000000000");
}

TEST_F(Uuid, DriverCodeOfTheLinkRequestFailsAfterTheText) {
  if (!kVmCheckBuilt) GTEST_SKIP() << "the VM check of the partitioning subsystem is not built yet";
  cards.add(fullCard());
  vmState(0);
  linkPortValue(1);
  host.fault(qvsim::kControlNode, qvsim::kGetLinkPortIp, qvsim::Fault::driver_code(4));
  start();
  qvdevUUID_t uuid = record();
  EXPECT_EQ(qvdevGetUUID(&uuid, 0), QVDEV_ERROR_NOT_SUPPORTED);
  // The text is written before the link port request is made, so it is complete although the call
  // fails. Only linkPortValue keeps its fill, and a caller cannot take a failure to mean an
  // untouched record.
  EXPECT_STREQ(uuid.uuidString, "01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_EQ(uuid.linkPortValue, 0xEEEEEEEEEEEEEEEEu);
}

}  // namespace
}  // namespace dispatch_test
