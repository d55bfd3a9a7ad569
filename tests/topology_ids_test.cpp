// The PCI ID database reader: sections, first-wins tables, the vendor flush, fixed
// columns read within the line, and what a second load may change. The tables are
// process-wide and never emptied, so every test uses ids of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "model_pci_tree.h"
#include "qvdevTopology/pci_ids.h"
#include "qvdevTopology/topology_tree.h"
#include "qvsim.h"

namespace {

using qvdev::loadPciIds;
using qvdev::pciDeviceName;
using qvdev::pciSubclassName;
using qvdev::pciSubsystemName;
using qvdev::pciVendorName;

void load(qvsim::Host &host, const std::string &text) {
  host.file(qvsim::kPciIdsFile, text);
  loadPciIds();
}

TEST(PciIds, NamesKeepTheirLineEndAndSubsystemKeysAreTheNineCharacters) {
  qvsim::Host host;
  load(host, qvsim::PciIds()
                 .comment("a comment")
                 .line("")
                 .vendor(0x1234, "Acme")
                 .device(0x5678, "Widget")
                 .subsystem(0xabcd, 0x0001, "Board")
                 .vendor(0x1235, "Last Vendor")
                 .device(0x0001, "Last Device")
                 .subsystem(0x1235, 0x0002, "Last Board")
                 .class_(0x06, "Bridge")
                 .subclass(0x04, "PCI bridge")
                 .prog_if(0x01, "Subtractive decode")
                 .text());
  EXPECT_EQ(pciVendorName(0x1234).text, "Acme\n");
  EXPECT_EQ(pciDeviceName(0x1234, 0x5678).text, "Widget\n");
  EXPECT_EQ(pciSubsystemName(0x1234, 0x5678, "abcd 0001").text, "Board\n");
  EXPECT_FALSE(pciSubsystemName(0x1234, 0x5678, "abcd 0002").found);
  // The vendor current when the class section began is flushed at the end of the file.
  EXPECT_EQ(pciDeviceName(0x1235, 0x0001).text, "Last Device\n");
  EXPECT_EQ(pciSubsystemName(0x1235, 0x0001, "1235 0002").text, "Last Board\n");
  EXPECT_STREQ(pciSubclassName(0x0604), "PCI bridge");
  // The programming-interface line adds nothing.
  EXPECT_EQ(pciSubclassName(0x0601), nullptr);
  EXPECT_FALSE(pciVendorName(0x0001).found);
}

TEST(PciIds, TheFirstListingOfEveryKeyWins) {
  qvsim::Host host;
  load(host, qvsim::PciIds()
                 .vendor(0x2001, "First")
                 .device(0x0001, "Device A")
                 .subsystem(0x2001, 0x0001, "Sub A")
                 .device(0x0001, "Device A again")
                 .subsystem(0x2001, 0x0001, "Sub A again")
                 .subsystem(0x2001, 0x0009, "Only in the second table")
                 .device(0x0002, "Device B")
                 .vendor(0x2002, "Other")
                 .vendor(0x2001, "Second")
                 .device(0x0003, "Only in the second listing")
                 .class_(0x07, "Communication")
                 .subclass(0x00, "Serial")
                 .subclass(0x00, "Serial again")
                 .text());
  EXPECT_EQ(pciVendorName(0x2001).text, "First\n");
  EXPECT_EQ(pciDeviceName(0x2001, 0x0001).text, "Device A\n");
  EXPECT_EQ(pciSubsystemName(0x2001, 0x0001, "2001 0001").text, "Sub A\n");
  EXPECT_FALSE(pciSubsystemName(0x2001, 0x0001, "2001 0009").found);
  EXPECT_EQ(pciDeviceName(0x2001, 0x0002).text, "Device B\n");
  EXPECT_FALSE(pciDeviceName(0x2001, 0x0003).found);
  EXPECT_TRUE(pciVendorName(0x2002).found);
  EXPECT_STREQ(pciSubclassName(0x0700), "Serial");
}

TEST(PciIds, FieldsAreReadWithinTheirLine) {
  qvsim::Host host;
  std::string long_name(1500, 'x');
  load(host, std::string("3001  Short\n") +
                 "\t00\n"    // a device line ending inside its id
                 "\t\tab\n"  // a subsystem line shorter than its key
                 "3002  " +
                 long_name + "\n" +
                 "3003\n"             // a vendor line without a name
                 "30A4  Uppercase\n"  // a digit that counts -1
                 "C 08  System\n"
                 "\t05\n"  // a subclass without a name
                 "\t\n"    // too short for anything
                 "#\n"
                 "\n"
                 "\t06  SD Host");  // the last line without its end
  EXPECT_EQ(pciDeviceName(0x3001, qvdev::hexField("\t00\n", 1, 4)).text, "");
  EXPECT_EQ(pciSubsystemName(0x3001, qvdev::hexField("\t00\n", 1, 4), "ab\n").text, "");
  // 1023 characters make one piece; the rest of the line is a line of its own.
  EXPECT_EQ(pciVendorName(0x3002).text, std::string(1023 - 6, 'x'));
  EXPECT_EQ(pciVendorName(0x3003).text, "");
  EXPECT_EQ(pciVendorName(0x3000 - 16 + 4).text, "Uppercase\n");
  EXPECT_STREQ(pciSubclassName(0x0805), "");
  EXPECT_STREQ(pciSubclassName(0x0806), "SD Hos");
}

TEST(PciIds, AMissingFileChangesNothingAndASecondLoadAddsOnlyNewKeys) {
  qvsim::Host host;
  loadPciIds();
  EXPECT_FALSE(pciVendorName(0x4001).found);
  load(host, qvsim::PciIds().vendor(0x4001, "Old").class_(0x09, "Input").subclass(0x00, "Keyboard").text());
  const char *keyboard = pciSubclassName(0x0900);
  load(host, qvsim::PciIds()
                 .vendor(0x4001, "New")
                 .vendor(0x4002, "Added")
                 .class_(0x09, "Input")
                 .subclass(0x00, "Keyboard renamed")
                 .subclass(0x01, "Pen")
                 .text());
  host.remove(qvsim::kPciIdsFile);
  loadPciIds();
  EXPECT_EQ(pciVendorName(0x4001).text, "Old\n");
  EXPECT_EQ(pciVendorName(0x4002).text, "Added\n");
  EXPECT_EQ(pciSubclassName(0x0900), keyboard) << "a class name stays where the tree points";
  EXPECT_STREQ(pciSubclassName(0x0901), "Pen");
}

TEST(PciIds, HexFieldsCountOtherCharactersMinusOne) {
  struct Case {
    const char *text;
    size_t first, digits;
    int32_t value;
  };
  const Case cases[] = {{"0x00ab\n", 2, 4, 0x00ab}, {"0x00AB\n", 2, 4, -17}, {"0x1", 2, 4, 4096 - 256 - 16 - 1},
                        {"", 0, 4, -4369},          {"ffff", 0, 4, 0xffff},  {"\t0a", 1, 2, 10}};
  for (const Case &c : cases) EXPECT_EQ(qvdev::hexField(c.text, c.first, c.digits), c.value) << c.text;
}

}  // namespace

namespace {

TEST(TopologyHelpers, TheRecordTypeIsItsFirstWordAndThePrefixTheDirectoryAboveTheProgram) {
  qvdevTopologyNode_t root{};
  root.type = 1;
  EXPECT_EQ(qvdev::recordType(&root), 1u);
  char self[4096];
  const ssize_t got = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(got, 0);
  std::string path(self, size_t(got));
  path.erase(path.rfind('/'));
  path.erase(path.rfind('/'));
  EXPECT_EQ(qvdev::programPrefix(), path);
}

}  // namespace
