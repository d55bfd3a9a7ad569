// The backend object: card data taken by returned length, the card type refined by
// the model name, the card-info request itself, its traces, and the interned texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend_fixture.h"
#include "common/transport.h"
#include "core_child.h"
#include "t20_interface/t20_card_info.h"

namespace {

using qvdev::T20CardInfo;

// Builds T20CardInfo objects from simulated card replies and checks what construction keeps of
// them. A test describes its cards, adds them to the fixture, calls build() with a true_id, then
// compares the object's fields or the host's request log with the values it set. The slot name
// tests need no object: they lay out /sys/bus/pci/slots on the simulated host and call
// getPciSlotName, with and without a live PciSlotScope. The trace test runs a disabled test in
// child processes at several verbosities and searches their output. Cards must be added before the
// build() that asks for them.
class CardInfo : public backend_test::BackendTest {};

// A reply in which every field holds a value of its own.
qvsim::Card distinctCard() {
  // Distinct values make a field filled from its neighbour's place show up as a wrong number. Type
  // 5 with a PXU-D25 model name also tells whether refinement ran: card_name stays 5 without the
  // name and becomes 27 with it.
  return qvsim::Card::type(5)
      .number(0)
      .mcu_major_ver(0x1101)
      .mcu_minor_ver(0x1102)
      .mcu_build_ver(0x1103)
      .driver_major_ver(0x1201)
      .driver_minor_ver(0x1202)
      .driver_build_ver(0x1203)
      .bus_type(0x1301)
      .subsystem_id(0x14010001)
      .device_id(0x14020002)
      .vendor_id(0x1501)
      .subsystem_vendor(0x1502)
      .bdf(0x0003, 0x3b, 0x04, 0x05)
      .ipu_cluster(0x1601)
      .ipu_core(0x17010001)
      .max_speed(0x18010001)
      .max_width(0x18020002)
      .card_sn(0x1901020304050607)
      .model_name("PXU-D25 rev B")
      .second_sn(0x2001020304050607)
      .qsfpdd_status(0x21)
      .uuid("0123456789abcdef")
      .spare_word(0x2201)
      .slot_id(0x2301)
      .pcie_fw_version(0x2401020304050607)
      .chip_id(0x25)
      .secure_mode(0x26)
      .secure_info("secure-info-32-bytes-of-content!")
      .ddr_value0(0x27010001)
      .ddr_value1(0x27020002)
      .ddr_value2(0x27030003)
      .card_form(0x2801020304050607)
      .fv52_value(0x2901)
      .fv53_value(0x2902)
      .subbuild_ver(0x3001)
      .part_number("PN-0001")
      .chassis_text("chassis A");
}

// One row per integer field. The reader widens to uint64_t, so fields of different widths share
// one table and one comparison.
struct Member {
  const char *name;
  uint32_t threshold;  // smallest returned length that carries it
  uint64_t expected;
  uint64_t (*read)(const T20CardInfo &);
};

// Takes the field once and uses it both as text for the failure message and as the member access,
// so the two cannot drift apart. The lambda captures nothing, which lets it convert to the plain
// function pointer in Member.
#define QVDEV_MEMBER(field, threshold, value)                                                \
  Member {                                                                                   \
#field, threshold, value, [](const T20CardInfo &card) -> uint64_t { return card.field; } \
  }

// Threshold 0 marks fields expected even when the returned length is 0. The one bdf() call of
// distinctCard feeds four rows, domain to func. card_name has no row because its value depends on
// the model name too; the test checks it separately.
const Member kMembers[] = {
    QVDEV_MEMBER(mcu_major_ver, 0, 0x1101),
    QVDEV_MEMBER(mcu_minor_ver, 0, 0x1102),
    QVDEV_MEMBER(mcu_build_ver, 0, 0x1103),
    QVDEV_MEMBER(driver_major_ver, 0, 0x1201),
    QVDEV_MEMBER(driver_minor_ver, 0, 0x1202),
    QVDEV_MEMBER(driver_build_ver, 0, 0x1203),
    QVDEV_MEMBER(bus_type, 0, 0x1301),
    QVDEV_MEMBER(subsystem_id, 0, 0x14010001),
    QVDEV_MEMBER(device_id, 0, 0x14020002),
    QVDEV_MEMBER(vendor_id, 0, 0x1501),
    QVDEV_MEMBER(subsystem_vendor, 0, 0x1502),
    QVDEV_MEMBER(domain, 0, 0x0003),
    QVDEV_MEMBER(bus, 0, 0x3b),
    QVDEV_MEMBER(device, 0, 0x04),
    QVDEV_MEMBER(func, 0, 0x05),
    QVDEV_MEMBER(ipu_cluster, 0, 0x1601),
    QVDEV_MEMBER(ipu_core, 0, 0x17010001),
    QVDEV_MEMBER(max_speed, 0, 0x18010001),
    QVDEV_MEMBER(max_width, 0, 0x18020002),
    QVDEV_MEMBER(card_sn, 0, 0x1901020304050607),
    QVDEV_MEMBER(second_sn, 128, 0x2001020304050607),
    QVDEV_MEMBER(qsfpdd_status, 128, 0x21),
    QVDEV_MEMBER(spare_word, 152, 0x2201),
    QVDEV_MEMBER(slot_id, 152, 0x2301),
    QVDEV_MEMBER(pcie_fw_version, 160, 0x2401020304050607),
    QVDEV_MEMBER(chip_id, 168, 0x25),
    QVDEV_MEMBER(secure_mode, 200, 0x26),
    QVDEV_MEMBER(ddr_value0, 208, 0x27010001),
    QVDEV_MEMBER(ddr_value1, 208, 0x27020002),
    QVDEV_MEMBER(ddr_value2, 208, 0x27030003),
    QVDEV_MEMBER(card_form, 216, 0x2801020304050607),
    QVDEV_MEMBER(fv52_value, 224, 0x2901),
    QVDEV_MEMBER(fv53_value, 224, 0x2902),
    QVDEV_MEMBER(subbuild_ver, 232, 0x3001),
};
#undef QVDEV_MEMBER

// The counterpart of Member for texts and byte arrays, which are compared as strings instead of
// numbers.
struct Block {
  const char *name;
  uint32_t threshold;
  std::string expected;  // the bytes when taken (texts: up to the terminator)
  std::string (*read)(const T20CardInfo &);
};

// uuid and secure_info are read with an explicit size, since their 16 and 32 bytes fill the field
// and leave no terminator to stop at. The other three are read up to their NUL.
const Block kBlocks[] = {
    {"model_name", 120, "PXU-D25 rev B", [](const T20CardInfo &card) { return std::string(card.model_name); }},
    {"uuid", 152, "0123456789abcdef",
     [](const T20CardInfo &card) { return std::string(reinterpret_cast<const char *>(card.uuid), 16); }},
    {"secure_info", 200, "secure-info-32-bytes-of-content!",
     [](const T20CardInfo &card) { return std::string(reinterpret_cast<const char *>(card.secure_info), 32); }},
    {"part_number", 264, "PN-0001", [](const T20CardInfo &card) { return std::string(card.part_number); }},
    {"chassis_text", 264, "chassis A", [](const T20CardInfo &card) { return std::string(card.chassis_text); }},
};

// Every round configures the same full set of values and varies only the length, so a field that
// is zero was skipped by the length check and not merely absent from the card. At 231, for
// example, fv52_value (224) must be taken while subbuild_ver (232) must stay 0.
TEST_F(CardInfo, FieldsAreTakenOnlyWhenTheReturnedLengthReachesTheirThreshold) {
  // Pairs on both sides of a threshold catch an off-by-one: 119 and 120 for the model name, 263
  // and 264 for the last two texts. 128 hits a threshold exactly, and 296 is the full length the
  // request offers.
  const uint32_t kLengths[] = {0, 119, 120, 128, 231, 263, 264, 296};
  for (size_t i = 0; i < std::size(kLengths); ++i) {
    const uint32_t length = kLengths[i];
    SCOPED_TRACE("returned length " + std::to_string(length));
    // Each length gets a card number of its own, so build(i) cannot pick up the reply of an
    // earlier round.
    cards.add(distinctCard().number(static_cast<int>(i)).info_length(length));
    std::unique_ptr<T20CardInfo> card = build(static_cast<int>(i));
    ASSERT_NE(card, nullptr);
    for (const Member &member : kMembers) {
      EXPECT_EQ(member.read(*card), length >= member.threshold ? member.expected : 0) << member.name;
    }
    for (const Block &block : kBlocks) {
      // A skipped byte array reads back as 16 or 32 NULs, a skipped text as an empty string. The
      // else branch below therefore accepts either form.
      const std::string zero(block.expected.size(), '\0');
      const std::string got = block.read(*card);
      if (length >= block.threshold) {
        EXPECT_EQ(got, block.expected) << block.name;
      } else {
        EXPECT_TRUE(got.empty() || got == zero) << block.name << " holds " << got;
      }
    }
    // The model name refines the type only when it was taken.
    EXPECT_EQ(card->card_name, length >= 120 ? 27u : 5u);
  }
}

// One reported type and model name, the returned length that decides whether the name is taken,
// and the card_name that must result.
struct TypeCase {
  uint32_t reported;
  const char *model;
  uint32_t length;
  uint32_t expected;
};

// The outcome follows two rules. If the name was taken and begins with a known prefix, that prefix
// decides: type 0 with PXU-B30x gives 20. Otherwise the reported type stands, except that 28
// becomes 29. The comparison is exact from the first character, so a leading space or lower case
// leaves type 7 as it was.
TEST_F(CardInfo, CardTypeIsRefinedByModelNamePrefix) {
  const TypeCase kCases[] = {
      {28, "", 296, 29},             // the driver's old F10 code
      {28, "PXU-B10-SOM", 296, 29},  // no row: the reported type, 28 still read as 29
      {28, "PXU-B30", 296, 20},      // a row overrides even the old code
      {28, "PXU-B30", 119, 29},      // no model name below 120: no refinement
      {17, "PXU-B10-SOM", 296, 17},
      {0, "PXU-B20", 296, 1},
      {0, "PXU-B30x", 296, 20},
      {0, "PXU-H20", 296, 23},
      {0, "PXU-H10", 296, 24},
      {0, "PXU-D10", 296, 31},
      {0, "PXU-D20", 296, 30},
      {0, "PXU-D25 with more text", 296, 27},
      {0, "PXU-D30", 296, 26},
      {0, "PXV-F10", 296, 29},
      {0, "PXV-F20", 296, 32},
      {7, "PXU-D2", 296, 7},   // a shorter text is no prefix match
      {7, "pxu-d25", 296, 7},  // nor is another case
      {7, " PXU-D25", 296, 7},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const TypeCase &c = kCases[i];
    SCOPED_TRACE(std::string("model \"") + c.model + "\", length " + std::to_string(c.length));
    cards.add(qvsim::Card::type(c.reported).number(static_cast<int>(i)).model_name(c.model).info_length(c.length));
    std::unique_ptr<T20CardInfo> card = build(static_cast<int>(i));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->card_name, c.expected);
  }
}

// A text of 32 characters leaves no room for a terminator in the reply. The object has to give up
// the last character for its NUL, or reading the field as a C string would run on into whatever
// follows.
TEST_F(CardInfo, TextsFillingTheWholeFieldAreCutTo31Characters) {
  const std::string full(32, 'M');
  // The texts go in as raw blocks to fill their fields to the last byte. The block at 88 is 32
  // long and so ends at 120, the model name's threshold.
  cards.add(qvsim::Card::type(20)
                .number(0)
                .info_block(88, full)
                .info_block(226, std::string(32, 'P'))
                .info_block(258, std::string(32, 'C')));
  std::unique_ptr<T20CardInfo> card = build(0);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(std::string(card->model_name), std::string(31, 'M'));
  EXPECT_EQ(std::string(card->part_number), std::string(31, 'P'));
  EXPECT_EQ(std::string(card->chassis_text), std::string(31, 'C'));
}

// The request carries a shortened handle while the object keeps the whole id: 0x10203 is sent as
// 0x0203, yet true_id must still read 0x10203 afterwards.
TEST_F(CardInfo, RequestCarriesVersion6TheFullLengthAndTheLow16BitsOfTheHandle) {
  cards.add(qvsim::Card::type(20).number(0));
  // 255 and 256 lie on either side of the instance border, and 0x10203 is the one id with bits
  // above the low 16.
  const int kTrueIds[] = {0, 255, 256, 0x10203};
  for (int true_id : kTrueIds) {
    // Without this the requests of earlier ids would still be in the log and the count of one
    // would fail from the second round on.
    host.clear_log();
    std::unique_ptr<T20CardInfo> card = build(true_id);
    const std::vector<qvsim::LogEntry> requests = sent(qvdev::QUOR_GET_CARD_INFO);
    ASSERT_EQ(requests.size(), 1u) << "true_id " << true_id;
    EXPECT_EQ(requests[0].version, 6);
    EXPECT_EQ(requests[0].offered, 296u);
    EXPECT_EQ(requests[0].handle, static_cast<uint16_t>(true_id & 0xFFFF));
    if (card == nullptr) continue;  // the model may not answer a handle without a card
    EXPECT_EQ(card->true_id, true_id);
    EXPECT_EQ(card->is_instance, true_id > 255) << "true_id " << true_id;
    EXPECT_TRUE(card->node_path.empty());
    for (const auto &counter : card->injectedXidCounters) EXPECT_EQ(counter.load(), 0u);
  }
}

// Two kinds of failure are kept apart. Card 0 fails the call itself with EIO and yields a null
// pointer; card 1 completes the call with result code 3, and the object is built all the same.
TEST_F(CardInfo, FailedRequestBuildsNoObjectButADriverCodeDoes) {
  cards.add(qvsim::Card::type(20).number(0).info_fails(EIO));
  cards.add(qvsim::Card::type(20).number(1).card_sn(0x77).info_result(qvsim::Result::code(3)));
  EXPECT_EQ(build(0), nullptr);
  std::unique_ptr<T20CardInfo> card = build(1);
  ASSERT_NE(card, nullptr) << "only -1 fails the construction";
  EXPECT_EQ(card->true_id, 1);
}

// Covers both the lookup during construction and the lifetime of its result: pci_slot_name is a
// plain pointer to interned text that no card object owns.
TEST_F(CardInfo, SlotNameOfTheCardsAddressIsInternedAndOutlivesTheObject) {
  host.file("/sys/bus/pci/slots/7/address", "0000:3b:00\n");
  cards.add(qvsim::Card::type(20).number(0).bdf(0, 0x3b, 0, 3));  // the function plays no part
  cards.add(qvsim::Card::type(20).number(1).bdf(0, 0x3c, 0, 0));
  std::unique_ptr<T20CardInfo> first = build(0);
  std::unique_ptr<T20CardInfo> again = build(0);
  std::unique_ptr<T20CardInfo> other = build(1);
  ASSERT_TRUE(first && again && other);
  EXPECT_STREQ(first->pci_slot_name, "7");
  // On const char pointers EXPECT_EQ compares addresses, so this demands the same copy; the
  // EXPECT_STREQ checks around it compare characters.
  EXPECT_EQ(first->pci_slot_name, again->pci_slot_name) << "one copy of one text";
  EXPECT_STREQ(other->pci_slot_name, "Unknown");
  // Both objects that carried the pointer are destroyed before it is read again. Text stored
  // inside either of them would be gone by then.
  const char *kept = first->pci_slot_name;
  first.reset();
  again.reset();
  EXPECT_STREQ(kept, "7");
}

// ---- The slot name scan ------------------------------------------------------------------

struct SlotEntry {
  const char *name;
  const char *address;  // null: the entry has no address file
};

struct SlotCase {
  const char *what;
  bool directory;
  std::vector<SlotEntry> entries;  // in directory order
  uint32_t domain, bus, device;
  const char *expected;
};

class SlotName : public backend_test::BackendTest {};

TEST_F(SlotName, ScanMatchesTheExactAddressLineAndTheLastMatchWins) {
  // Named here because the table stores only its c_str(); a temporary string would leave that
  // pointer dangling.
  const std::string kLong(2000, '0');
  const SlotCase kCases[] = {
      {"no directory", false, {}, 0, 0x3b, 0, "Unknown"},
      {"empty directory", true, {}, 0, 0x3b, 0, "Unknown"},
      {"plain match", true, {{"7", "0000:3b:00\n"}}, 0, 0x3b, 0, "7"},
      {"every part in hexadecimal", true, {{"slot12", "000a:05:1f\n"}}, 10, 5, 31, "slot12"},
      {"no newline", true, {{"7", "0000:3b:00"}}, 0, 0x3b, 0, "Unknown"},
      {"upper case", true, {{"7", "0000:3B:00\n"}}, 0, 0x3b, 0, "Unknown"},
      {"function appended", true, {{"7", "0000:3b:00.0\n"}}, 0, 0x3b, 0, "Unknown"},
      {"other address", true, {{"7", "0000:3c:00\n"}}, 0, 0x3b, 0, "Unknown"},
      {"dot entries skipped", true, {{".hidden", "0000:3b:00\n"}}, 0, 0x3b, 0, "Unknown"},
      {"only the first line", true, {{"7", "junk\n0000:3b:00\n"}}, 0, 0x3b, 0, "Unknown"},
      {"overlong line", true, {{"7", kLong.c_str()}}, 0, 0x3b, 0, "Unknown"},
      {"entry without address file skipped", true, {{"1", nullptr}, {"2", "0000:3b:00\n"}}, 0, 0x3b, 0, "2"},
      {"last match wins", true, {{"3", "0000:3b:00\n"}, {"12", "0000:3b:00\n"}}, 0, 0x3b, 0, "12"},
      // Names of their own: the order is the directory's, neither by text nor by number.
      {"last match wins, other order", true, {{"21", "0000:3b:00\n"}, {"4", "0000:3b:00\n"}}, 0, 0x3b, 0, "4"},
      {"match then mismatch", true, {{"3", "0000:3b:00\n"}, {"4", "0000:3c:00\n"}}, 0, 0x3b, 0, "3"},
  };
  const std::string kSlots = "/sys/bus/pci/slots";
  for (const SlotCase &c : kCases) {
    SCOPED_TRACE(c.what);
    // Clears the entries of the previous case, which could otherwise match in this one.
    if (host.exists(kSlots)) host.remove(kSlots);
    // Needed for the empty directory case, which has no entries whose creation would bring the
    // directory into being.
    if (c.directory) host.dir(kSlots);
    for (const SlotEntry &entry : c.entries) {
      const std::string dir = kSlots + "/" + entry.name;
      host.dir(dir);
      if (entry.address != nullptr) host.file(dir + "/address", entry.address);
    }
    // Asked before the scope below exists, so this answer comes from a direct scan and the second
    // one from the scope's table.
    EXPECT_EQ(qvdev::getPciSlotName(c.domain, c.bus, c.device), c.expected);
    // A discovery's table of the whole directory keeps the same rules.
    qvdev::PciSlotScope discovery;
    EXPECT_EQ(qvdev::getPciSlotName(c.domain, c.bus, c.device), c.expected) << "from the table";
  }
}

// Changes the directory while a scope is live, so that a stored answer (7) and a fresh one (9)
// differ for the same address.
TEST_F(SlotName, AScopeScansTheDirectoryOnceAndTheNextScopeAfresh) {
  const std::string kSlots = "/sys/bus/pci/slots";
  host.file(kSlots + "/7/address", "0000:3b:00\n");
  host.file(kSlots + "/8/address", "0000:5e:00\n");
  {
    qvdev::PciSlotScope discovery;
    EXPECT_EQ(qvdev::getPciSlotName(0, 0x3b, 0), "7");
    // Moves the address from slot 7 to slot 9 after the outer scope has taken its table.
    host.remove(kSlots + "/7");
    host.file(kSlots + "/9/address", "0000:3b:00\n");
    EXPECT_EQ(qvdev::getPciSlotName(0, 0x3b, 0), "7") << "answered from the scan of the first call";
    EXPECT_EQ(qvdev::getPciSlotName(0, 0x5e, 0), "8");
    {
      qvdev::PciSlotScope nested;
      EXPECT_EQ(qvdev::getPciSlotName(0, 0x3b, 0), "9") << "a scope of its own scans afresh";
    }
    // The end of the nested scope must bring back the outer table; neither dropping it nor keeping
    // the nested one would give 7.
    EXPECT_EQ(qvdev::getPciSlotName(0, 0x3b, 0), "7") << "the outer scope's table again";
  }
  EXPECT_EQ(qvdev::getPciSlotName(0, 0x3b, 0), "9") << "outside a scope every call scans";
}

// ---- Traces, in a process of their own (the verbosity is parsed once) ---------------

TEST_F(CardInfo, DISABLED_ChildBuildsOneCardAndFailsAnother) {
  // The disabled prefix keeps this out of ordinary runs; the trace test below starts it by name.
  // One construction succeeds and one fails, so a single run yields both result lines.
  cards.add(distinctCard());
  cards.add(qvsim::Card::type(20).number(1).info_fails(EIO));
  EXPECT_NE(build(0), nullptr);
  EXPECT_EQ(build(1), nullptr);
}

// Runs the same child with no verbosity, 10 and 11. The exit code is checked each time, so missing
// trace text cannot be mistaken for a child that failed.
TEST(CardInfoTrace, ConstructionTracesTheResultAt10AndTheReplyAt11) {
  const core_test::ChildRun quiet = core_test::runChildTest("CardInfo.DISABLED_ChildBuildsOneCardAndFailsAnother", "");
  EXPECT_EQ(quiet.exit_code, 0) << quiet.output;
  EXPECT_EQ(quiet.output.find("Get cardinfo"), std::string::npos);

  const core_test::ChildRun ten = core_test::runChildTest("CardInfo.DISABLED_ChildBuildsOneCardAndFailsAnother", "10");
  EXPECT_EQ(ten.exit_code, 0) << ten.output;
  EXPECT_NE(ten.output.find("Get cardinfo return 0\n"), std::string::npos) << ten.output;
  EXPECT_NE(ten.output.find("Get cardinfo return -1\n"), std::string::npos) << ten.output;
  EXPECT_EQ(ten.output.find("tmp."), std::string::npos) << "no dump at 10";

  const core_test::ChildRun eleven =
      core_test::runChildTest("CardInfo.DISABLED_ChildBuildsOneCardAndFailsAnother", "11");
  EXPECT_EQ(eleven.exit_code, 0) << eleven.output;
  // Values are in decimal, so 0x1101 appears as 4353 and bus 0x3b as 59. card_name is 5, the
  // reported type, although the finished object would hold 27: the dump shows the reply before the
  // model name refines it.
  const std::string dump =
      "[ tmp.mcu_major_ver : 4353 ] [ tmp.mcu_minor_ver : 4354 ] [ tmp.mcu_build_ver : 4355 ] "
      "[ tmp.driver_major_ver : 4609 ] [ tmp.driver_minor_ver : 4610 ] [ tmp.driver_build_ver : 4611 ] "
      "[ tmp.bus_type : 4865 ] [ tmp.subsystem_id : 335609857 ] [ tmp.device_id : 335675394 ] "
      "[ tmp.vendor_id : 5377 ] [ tmp.subsystem_vendor : 5378 ] [ tmp.domain : 3 ] [ tmp.bus : 59 ] "
      "[ tmp.device : 4 ] [ tmp.func : 5 ] [ tmp.ipu_cluster : 5633 ] [ tmp.ipu_core : 385941505 ] "
      "[ tmp.max_speed : 402718721 ] [ tmp.max_width : 402784258 ] [ tmp.card_name : 5 ] "
      "[ tmp.card_sn : 1801723537900504583 ] \n";
  EXPECT_NE(eleven.output.find(dump), std::string::npos) << eleven.output;
  // One dump: the failed construction writes none.
  EXPECT_EQ(eleven.output.find("tmp.mcu_major_ver"), eleven.output.rfind("tmp.mcu_major_ver"));
}

}  // namespace
