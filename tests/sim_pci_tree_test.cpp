// What the simulated host's PCI tree gives a reader: listings in the order asked for,
// through opendir and fdopendir alike, the host's own "/sys/devices", faults on
// directory opens, links that resolve inside the host, and the database writer.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "model_pci_tree.h"
#include "qvsim.h"

namespace {

// Reads the simulated PCI tree through ordinary directory calls and host.read_file, and checks the
// text produced by the database writer. names() collects entries in listing order, leaving out
// those that begin with a dot; it closes the DIR it is given, so opendir can be nested in the
// call, and a null DIR yields an empty list. The tree tests take a PciTree from the host, add
// functions to it, then read paths below "/sys".
std::vector<std::string> names(DIR *dir) {
  std::vector<std::string> out;
  if (dir == nullptr) return out;
  while (const dirent *e = readdir(dir)) {
    if (e->d_name[0] != '.') out.emplace_back(e->d_name);
  }
  closedir(dir);
  return out;
}

TEST(SimPciTree, ListingsFollowTheOrderAskedForThroughEitherOpen) {
  qvsim::Host host;
  qvsim::PciTree &pci = host.layer<qvsim::PciTree>();
  // Deliberately unsorted, so that the orders differ: created is 3, 1, 2, reversed is 2, 1, 3 and
  // sorted is 1, 2, 3.
  const std::vector<std::string> created = {"0000:00:03.0", "0000:00:01.0", "0000:00:02.0"};
  for (const std::string &a : created) pci.add(qvsim::PciFunction::at(a).clutter(0));
  EXPECT_EQ(names(opendir("/sys/bus/pci/devices")), created);
  host.listing_order(qvsim::ListingOrder::reversed);
  const std::vector<std::string> reversed(created.rbegin(), created.rend());
  EXPECT_EQ(names(opendir("/sys/bus/pci/devices")), reversed);
  const int fd = open("/sys/bus/pci/devices", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // fdopendir takes over fd and names() closes the stream, so fd must not be closed again here.
  EXPECT_EQ(names(fdopendir(fd)), reversed);
  host.listing_order(qvsim::ListingOrder::shuffled, 3);
  std::vector<std::string> shuffled = names(opendir("/sys/bus/pci/devices"));
  EXPECT_EQ(names(opendir("/sys/bus/pci/devices")), shuffled) << "one seed, one order";
  // The shuffled order itself is not pinned down. Sorting comes after the repeat check and shows
  // only that no entry was lost or doubled.
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, (std::vector<std::string>{"0000:00:01.0", "0000:00:02.0", "0000:00:03.0"}));
  EXPECT_EQ(names(opendir("/sys/devices")), std::vector<std::string>{"pci0000:00"});
}

TEST(SimPciTree, FunctionsNestBelowTheirParentsAndLinksResolveInsideTheHost) {
  qvsim::Host host;
  qvsim::PciTree &pci = host.layer<qvsim::PciTree>();
  pci.add(qvsim::PciFunction::at("0000:00:01.0").bridge(0, 1, 1));
  // The second argument names the parent, which places this function's directory inside the
  // bridge's.
  pci.add(qvsim::PciFunction::at("0000:01:00.0").ids(0x1234, 0x5678), "0000:00:01.0");
  EXPECT_EQ(pci.dir_of("0000:01:00.0"), "/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0");
  // The path goes through the flat bus listing and has to resolve into the nested directory shown
  // by dir_of().
  EXPECT_EQ(host.read_file("/sys/bus/pci/devices/0000:01:00.0/vendor"), "0x1234\n");
  EXPECT_EQ(host.read_file("/sys/bus/pci/devices/0000:00:01.0/class"), "0x060400\n");
  const std::vector<std::string> below = names(opendir("/sys/bus/pci/devices/0000:00:01.0"));
  EXPECT_NE(std::find(below.begin(), below.end(), "0000:01:00.0"), below.end());
  host.fault_open("/sys/bus/pci/devices/0000:00:01.0", EACCES);
  errno = 0;
  // The fault was set for opens of the path, and opendir must meet it too.
  EXPECT_EQ(opendir("/sys/bus/pci/devices/0000:00:01.0"), nullptr);
  EXPECT_EQ(errno, EACCES);
  DIR *again = opendir("/sys/bus/pci/devices/0000:00:01.0");
  EXPECT_NE(again, nullptr) << "the fault hit once";
  if (again != nullptr) closedir(again);
}

TEST(SimPciTree, TheDatabaseWriterUsesThePublishedLineFormat) {
  const std::string text = qvsim::PciIds()
                               .comment("c")
                               .vendor(0x1234, "Acme")
                               .device(0x5678, "Widget")
                               .subsystem(0xabcd, 0x0001, "Board")
                               .class_(0x06, "Bridge")
                               .subclass(0x04, "PCI bridge")
                               .prog_if(0x01, "Subtractive")
                               .text();
  // Tabs carry the nesting: a device has one, its subsystem two, and the same holds for subclass
  // and programming interface below a "C" line. Two spaces separate an id from its name.
  EXPECT_EQ(text,
            "# c\n1234  Acme\n\t5678  Widget\n\t\tabcd 0001  Board\nC 06  Bridge\n\t04  PCI bridge\n"
            "\t\t01  Subtractive\n");
}

}  // namespace
