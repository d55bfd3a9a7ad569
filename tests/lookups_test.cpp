// Handle lookups against simulated cards: what each lookup finds and misses, the
// texts it accepts, the instance handles of a device, the model name by handle, and
// lookups that run after a rediscovery replaced the device map.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch_fixture.h"
#include "model_vm.h"
#include "qvdev.h"

namespace versions_test {
using namespace test_support;
namespace {

// Checks the calls that turn an index, serial number, PCI address, slot, UUID or node name into a
// device handle, and those that list instances or give a model name. They answer from a map built
// at discovery, so a change in the simulated driver stays invisible until a rediscovery rebuilds
// that map. In a handle the low byte is the device and the bits above it the instance. Tests
// preset outputs to -77, which no lookup here returns, to tell an unwritten output from a written
// one, and they read the last-error cell apart from the result.
constexpr int kUnset = -77;

// Raw bytes as the card reports them. The literal carries an extra closing zero, so the fixture
// passes a length of 16 along with it.
constexpr char kUuidA[] = "\x01\x23\x45\x67\x89\xab\xcd\xef\xfe\xdc\xba\x98\x76\x54\x32\x10";
constexpr char kUuidB[] = "\xa0\xa1\xa2\xa3\xb0\xb1\xc0\xc1\xd0\xd1\xe0\xe1\xe2\xe3\xe4\xe5";
// The same bytes as lower-case text in groups of 8, 4, 4, 4 and 12 digits, the form the UUID
// lookup compares.
constexpr char kUuidTextA[] = "01234567-89ab-cdef-fedc-ba9876543210";
constexpr char kUuidTextB[] = "a0a1a2a3-b0b1-c0c1-d0d1-e0e1e2e3e4e5";

// Three cards with handles 0, 1 and 2; the second and third have driver numbers of
// their own (5 and 9). The first has instances 1 and 2 (handles 0x100 and 0x200).
class Lookups : public LibraryTest {
 protected:
  // Adds the cards but leaves start() to each test, because one test needs the calls to run before
  // any start.
  void SetUp() override {
    cards.add(qvsim::Card::type(20)
                  .number(0)
                  .model_name("PXU-H20-LP")
                  .serial(0x89ABCDEF)
                  .bdf(0, 0x3b, 0, 0)
                  .slot_id(7)
                  .uuid(std::string_view(kUuidA, 16))
                  .with_instances(2));
    cards.add(qvsim::Card::type(26)
                  .number(5)
                  .model_name("PXU-D30")
                  .serial(0x1122334455667788)
                  .bdf(0x12, 0xa4, 0x1f, 7)
                  .slot_id(9)
                  .uuid(std::string_view(kUuidB, 16)));
    // No model name is given, so ModelNameByHandle expects an empty text for handle 2.
    cards.add(qvsim::Card::type(20).number(9).serial(0xABC).bdf(0, 0x5e, 0, 0).slot_id(11));
    // The UUID query asks the VM state of instances too, and reads the link-port value.
    host.layer<qvsim::VmModel>();
    // Answers with success and the full offered length, so that the UUID query gets through. The
    // UUID tests later put a fault on this same request to make one device unreadable.
    host.on_request(qvsim::kControlNode, qvsim::kGetLinkPortIp, [](qvsim::Request &req) {
      req.set_returned(req.offered());
      return qvsim::Result::ok();
    });
  }
};

// A lookup that writes one handle: its call, and the expected result and handle.
struct FindCase {
  const char *name;
  // Takes just the output pointer, so rows with different functions and arguments fit one table.
  std::function<int(int *)> call;
  int result;
  int handle;   // kUnset: the output is not written
  bool stored;  // whether a failure reaches the last-error cell
};

// Not found is 14. The misses of the serial lookup stay out of the last-error cell, while those by
// index, PCI address, slot and UUID reach it. Serials and PCI addresses match in either case, a
// UUID in lower case alone. Padding counts: 0x89ABCDEF is found as twelve digits but not as eight.
// Slot 0x10007 cut to 16 bits would be 7 and wrongly find the first card.
const FindCase kFindCases[] = {
    {"index 0", [](int *h) { return qvdevGetDeviceHandleByIndex(0, h); }, 0, 0, false},
    {"index 2", [](int *h) { return qvdevGetDeviceHandleByIndex(2, h); }, 0, 2, false},
    {"index past the devices", [](int *h) { return qvdevGetDeviceHandleByIndex(3, h); }, 14, kUnset, true},
    {"negative index", [](int *h) { return qvdevGetDeviceHandleByIndex(-1, h); }, 14, kUnset, true},

    {"serial of twelve digits", [](int *h) { return qvdevGetDeviceHandleBySerial("000089ABCDEF", h); }, 0, 0, false},
    {"serial in lower case", [](int *h) { return qvdevGetDeviceHandleBySerial("000089abcdef", h); }, 0, 0, false},
    {"serial of sixteen digits", [](int *h) { return qvdevGetDeviceHandleBySerial("1122334455667788", h); }, 0, 1,
     false},
    {"serial without its padding", [](int *h) { return qvdevGetDeviceHandleBySerial("89ABCDEF", h); }, 14, kUnset,
     false},
    {"serial with a prefix", [](int *h) { return qvdevGetDeviceHandleBySerial("0x000089ABCDEF", h); }, 14, kUnset,
     false},
    {"serial with a trailing blank", [](int *h) { return qvdevGetDeviceHandleBySerial("000089ABCDEF ", h); }, 14,
     kUnset, false},
    {"empty serial", [](int *h) { return qvdevGetDeviceHandleBySerial("", h); }, 14, kUnset, false},

    {"pci address", [](int *h) { return qvdevGetDeviceHandleByPciBusId("0000:3b:00.0", h); }, 0, 0, false},
    {"pci address in upper case", [](int *h) { return qvdevGetDeviceHandleByPciBusId("0012:A4:1F.7", h); }, 0, 1,
     false},
    {"pci address without domain", [](int *h) { return qvdevGetDeviceHandleByPciBusId("3b:00.0", h); }, 14, kUnset,
     true},
    {"pci address with more", [](int *h) { return qvdevGetDeviceHandleByPciBusId("0000:3b:00.00", h); }, 14, kUnset,
     true},
    {"pci address of no card", [](int *h) { return qvdevGetDeviceHandleByPciBusId("0000:3c:00.0", h); }, 14, kUnset,
     true},

    {"slot of the first card", [](int *h) { return qvdevGetDevIDBySlotId(7, h); }, 0, 0, false},
    {"slot of the third card", [](int *h) { return qvdevGetDevIDBySlotId(11, h); }, 0, 2, false},
    {"slot beyond 16 bits", [](int *h) { return qvdevGetDevIDBySlotId(0x10007, h); }, 14, kUnset, true},
    {"slot of no card", [](int *h) { return qvdevGetDevIDBySlotId(8, h); }, 14, kUnset, true},

    {"uuid", [](int *h) { return qvdevGetDeviceHandleByUUID(kUuidTextB, h); }, 0, 1, false},
    {"uuid in upper case", [](int *h) { return qvdevGetDeviceHandleByUUID("A0A1A2A3-B0B1-C0C1-D0D1-E0E1E2E3E4E5", h); },
     14, kUnset, true},
    {"uuid cut short", [](int *h) { return qvdevGetDeviceHandleByUUID("a0a1a2a3-b0b1-c0c1-d0d1", h); }, 14, kUnset,
     true},
};

TEST_F(Lookups, FindTheFirstMatchingEntryOrAnswerNotFound) {
  start();
  for (const FindCase &c : kFindCases) {
    SCOPED_TRACE(c.name);
    // Seed the cell with another failure, so that a 14 left out of it shows.
    ASSERT_EQ(qvdevGetDeviceHandleByIndex(0, nullptr), 5);
    int handle = kUnset;
    EXPECT_EQ(c.call(&handle), c.result);
    EXPECT_EQ(handle, c.handle);
    // The cell changes only for a stored failure. After a success it still holds the seeded 5, so
    // a lookup that cleared the cell would fail here as well.
    const int expected_cell = c.result != 0 && c.stored ? c.result : 5;
    EXPECT_EQ(qvdevGetLastError(), expected_cell);
  }
}

TEST_F(Lookups, InstancesShareTheirDeviceDataButTheDeviceComesFirst) {
  start();
  // The instances' card data is the card's own; the walk meets the device first.
  int handle = kUnset;
  // Handles 0x100 and 0x200 carry the same serial and slot but sort after 0. An answer taken from
  // the far end of the map would be 0x200.
  ASSERT_EQ(qvdevGetDeviceHandleBySerial("000089ABCDEF", &handle), 0);
  EXPECT_EQ(handle, 0);
  ASSERT_EQ(qvdevGetDevIDBySlotId(7, &handle), 0);
  EXPECT_EQ(handle, 0);
}

TEST_F(Lookups, NodeNameGivesTheHandleAndTheDriverId) {
  start();
  struct NodeCase {
    std::string name;
    int result;
    int handle;
    int driver_id;
  };
  // Driver numbers and handles differ here, so swapped outputs show: node 5 belongs to handle 1.
  // Node 1 belongs to no card, although handle 1 exists. The whole path must match, so a trailing
  // slash or a missing directory is a miss.
  const NodeCase node_cases[] = {
      {qvsim::Cards::device_node(5), 0, 1, 5},
      {qvsim::Cards::instance_node(0, 2), 0, 0x200, 0x200},
      {qvsim::Cards::device_node(1), 6, -1, -1},
      {qvsim::Cards::device_node(5) + "/", 6, -1, -1},
      {"quorvalen_dev5", 6, -1, -1},
  };
  for (const NodeCase &c : node_cases) {
    SCOPED_TRACE(c.name);
    int handle = kUnset;
    int driver_id = kUnset;
    qvdevGetLastError();
    EXPECT_EQ(qvdevGetDeviceNoByNodeName(c.name.c_str(), &handle, &driver_id), c.result);
    // On a miss this lookup writes -1 to both outputs and answers 6, whereas the single-handle
    // lookups leave their output alone and answer 14.
    EXPECT_EQ(handle, c.handle);
    EXPECT_EQ(driver_id, c.driver_id);
    EXPECT_EQ(qvdevGetLastError(), c.result);
  }
}

TEST_F(Lookups, UuidLookupPassesOverDevicesWhoseUuidCannotBeRead) {
  start();
  // The first device's UUID query fails: the lookup goes on, and that failure is
  // what the cell holds afterwards.
  host.fault(qvsim::kControlNode, qvsim::kGetLinkPortIp, qvsim::Fault::error(EIO).handle(0));
  int handle = kUnset;
  qvdevGetLastError();
  ASSERT_EQ(qvdevGetDeviceHandleByUUID(kUuidTextB, &handle), 0);
  EXPECT_EQ(handle, 1);
  // The call succeeded and the cell is still nonzero, so a caller must judge by the result and not
  // by the cell.
  EXPECT_NE(qvdevGetLastError(), 0);

  host.fault(qvsim::kControlNode, qvsim::kGetLinkPortIp, qvsim::Fault::error(EIO).handle(0));
  handle = kUnset;
  // Now the text belongs to the unreadable device itself. Device 0 is passed over and the next
  // entry with that UUID is its instance 1, so the answer is 0x100 rather than not found.
  EXPECT_EQ(qvdevGetDeviceHandleByUUID(kUuidTextA, &handle), 0) << "the instances carry the same UUID";
  EXPECT_EQ(handle, 0x100);
}

TEST_F(Lookups, NullArgumentsAnswer5AndWriteNothing) {
  start();
  // Where one pointer is valid, the lambda returns -1 if that output was written. The single
  // comparison with 5 below thus checks the result and the untouched output together.
  const std::function<int()> calls[] = {
      [] { return qvdevGetDeviceHandleByIndex(0, nullptr); },
      [] { return qvdevGetDeviceHandleBySerial(nullptr, nullptr); },
      [] {
        int h = kUnset;
        int r = qvdevGetDeviceHandleBySerial(nullptr, &h);
        return h == kUnset ? r : -1;
      },
      [] { return qvdevGetDeviceHandleBySerial("000089ABCDEF", nullptr); },
      [] {
        int h = kUnset;
        int r = qvdevGetDeviceHandleByPciBusId(nullptr, &h);
        return h == kUnset ? r : -1;
      },
      [] { return qvdevGetDeviceHandleByPciBusId("0000:3b:00.0", nullptr); },
      [] { return qvdevGetDevIDBySlotId(7, nullptr); },
      [] {
        int h = kUnset;
        int r = qvdevGetDeviceHandleByUUID(nullptr, &h);
        return h == kUnset ? r : -1;
      },
      [] { return qvdevGetDeviceHandleByUUID(kUuidTextA, nullptr); },
      [] {
        int h = kUnset, d = kUnset;
        int r = qvdevGetDeviceNoByNodeName(nullptr, &h, &d);
        return h == kUnset && d == kUnset ? r : -1;
      },
      [] {
        int d = kUnset;
        int r = qvdevGetDeviceNoByNodeName("/dev/quorvalen_dev0", nullptr, &d);
        return d == kUnset ? r : -1;
      },
      [] {
        int h = kUnset;
        int r = qvdevGetDeviceNoByNodeName("/dev/quorvalen_dev0", &h, nullptr);
        return h == kUnset ? r : -1;
      },
      [] { return qvdevInternalGetInstanceHandle(nullptr, 0); },
  };
  int i = 0;
  for (const auto &call : calls) {
    SCOPED_TRACE(i++);
    qvdevGetLastError();
    EXPECT_EQ(call(), 5);
    // The serial lookup stores this failure too, although its not-found answer stays out of the
    // cell.
    EXPECT_EQ(qvdevGetLastError(), 5);
  }
}

TEST_F(Lookups, EveryLookupNeedsAStartedLibrary) {
  // The instance call appends to this list, so the lone 42 at the end shows that both refused
  // calls left it alone.
  std::vector<int> handles{42};
  const std::function<int()> calls[] = {
      [] {
        int h;
        return qvdevGetDeviceHandleByIndex(0, &h);
      },
      [] {
        int h;
        return qvdevGetDeviceHandleBySerial("000089ABCDEF", &h);
      },
      [] {
        int h;
        return qvdevGetDeviceHandleByPciBusId("0000:3b:00.0", &h);
      },
      [] {
        int h;
        return qvdevGetDevIDBySlotId(7, &h);
      },
      [] {
        int h;
        return qvdevGetDeviceHandleByUUID(kUuidTextA, &h);
      },
      [] {
        int h, d;
        return qvdevGetDeviceNoByNodeName("/dev/quorvalen_dev0", &h, &d);
      },
      [&handles] { return qvdevInternalGetInstanceHandle(&handles, 0); },
  };
  // The start and stop at the end of the first round put the second round after a release. The
  // calls must then answer 4 again, not from the map of the finished run.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "before the start" : "after the release");
    int i = 0;
    for (const auto &call : calls) {
      SCOPED_TRACE(i++);
      qvdevGetLastError();
      EXPECT_EQ(call(), 4);
      EXPECT_EQ(qvdevGetLastError(), 4);
    }
    // This call returns text and has no result code for the 4, so it answers with the word NULL,
    // not with a null pointer.
    EXPECT_STREQ(qvdevGetCardNameStringByDevId(0), "NULL");
    start();
    stop();
  }
  EXPECT_EQ(handles, std::vector<int>{42});
}

TEST_F(Lookups, InstanceHandlesAreAppendedInKeyOrder) {
  start();
  struct ListCase {
    int handle;
    int result;
    std::vector<int> appended;
  };
  // 0x103 is instance 1 of device 3, and only devices 0 to 2 exist. An existing device without
  // instances is a success that appends nothing, which differs from the 6 for a missing one.
  const ListCase list_cases[] = {
      {0, 0, {0x100, 0x200}},
      {1, 0, {}},
      {0x100, 0, {}},  // an instance has no instances of its own
      {-1, 6, {}},
      {3, 6, {}},
      {0x103, 6, {}},  // low byte 3 is no device
  };
  for (const ListCase &c : list_cases) {
    SCOPED_TRACE(c.handle);
    // Two elements are put in beforehand, so clearing the list or inserting at the front would
    // show.
    std::vector<int> handles{-5, 7};
    qvdevGetLastError();
    EXPECT_EQ(qvdevInternalGetInstanceHandle(&handles, c.handle), c.result);
    std::vector<int> expected{-5, 7};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(handles, expected) << "the caller's elements stay in front";
    EXPECT_EQ(qvdevGetLastError(), c.result);
  }
}

TEST_F(Lookups, AMissingInstanceHandleRediscoversOnceThenAnswers6) {
  start();
  // Taken after start(), so the discovery made by the start itself is not counted.
  const size_t before = discoveries();
  std::vector<int> handles;
  // 0x300 names instance 3 of device 0, which has two. The device part is valid, so the call looks
  // again before giving up; more than one new discovery would fail the next check.
  EXPECT_EQ(qvdevInternalGetInstanceHandle(&handles, 0x300), 6);
  EXPECT_EQ(discoveries(), before + 1);
  EXPECT_EQ(qvdevGetLastError(), 6);
  EXPECT_TRUE(handles.empty());
  // A device handle gets no lookup of its own.
  EXPECT_EQ(qvdevInternalGetInstanceHandle(&handles, 2), 0);
  EXPECT_EQ(discoveries(), before + 1);
}

TEST_F(Lookups, AnInstanceThatAppearsIsFoundAfterTheRediscovery) {
  // The card has two instances but reports one, which keeps 0x200 out of the first map.
  cards.card(0).reported_sub_count(1);
  start();
  std::vector<int> handles;
  ASSERT_EQ(qvdevInternalGetInstanceHandle(&handles, 0), 0);
  EXPECT_EQ(handles, std::vector<int>{0x100});

  // The driver now reports the second instance: asking for it rebuilds the map.
  cards.card(0).reported_sub_count(2);
  // Emptied so that the next check can tell an append for 0x200 from the handle already listed.
  handles.clear();
  // Success with an empty list is right here: 0x200 exists after the rebuild, and an instance has
  // none of its own. The list for device 0 then shows the new handle.
  EXPECT_EQ(qvdevInternalGetInstanceHandle(&handles, 0x200), 0);
  EXPECT_TRUE(handles.empty());
  EXPECT_EQ(qvdevInternalGetInstanceHandle(&handles, 0), 0);
  EXPECT_EQ(handles, (std::vector<int>{0x100, 0x200}));
}

TEST_F(Lookups, LookupsAnswerFromTheMapThatARediscoveryLeft) {
  start();
  int handle = kUnset;
  ASSERT_EQ(qvdevGetDeviceHandleBySerial("001122334455", &handle), 14);

  // The driver now reports other data; the next rediscovery brings it in.
  cards.card(1).serial(0x001122334455).slot_id(21);
  // A new name for card 0 shows later that the rebuild refreshes the other cards too, not just the
  // one whose serial is looked up.
  cards.card(0).model_name("PXU-D20");
  ASSERT_EQ(qvdevGetDeviceHandleBySerial("001122334455", &handle), 14) << "the map is built at discovery";
  qvdevCardSN_t sn{};
  sn.version = 1;
  // 0x900 is instance 9 of device 0 and exists neither before nor after. The query fails with 6,
  // yet the map it rebuilt on the way stays in use.
  ASSERT_EQ(qvdevGetCardSN(&sn, 0x900), 6) << "a missing instance rebuilds the map";

  EXPECT_EQ(qvdevGetDeviceHandleBySerial("001122334455", &handle), 0);
  EXPECT_EQ(handle, 1);
  // Slot 9 was the card's old slot. It must be gone, so the rebuild replaces old data instead of
  // adding to it.
  EXPECT_EQ(qvdevGetDevIDBySlotId(9, &handle), 14);
  EXPECT_EQ(qvdevGetDevIDBySlotId(21, &handle), 0);
  EXPECT_EQ(handle, 1);
  EXPECT_STREQ(qvdevGetCardNameStringByDevId(0), "PXU-D20");
  int driver_id = kUnset;
  // The third card did not change, and its driver number 9 must still lead to handle 2 in the new
  // map.
  EXPECT_EQ(qvdevGetDeviceNoByNodeName(qvsim::Cards::device_node(9).c_str(), &handle, &driver_id), 0);
  EXPECT_EQ(handle, 2);
  EXPECT_EQ(driver_id, 9);
}

TEST_F(Lookups, ModelNameByHandle) {
  start();
  struct NameCase {
    int handle;
    const char *name;
  };
  // An instance gives the name of its device. The empty text for handle 2 is a real answer from a
  // card without a name; the word NULL stands for a handle that is not there.
  const NameCase name_cases[] = {
      {0, "PXU-H20-LP"}, {1, "PXU-D30"},  {2, ""},         {0x200, "PXU-H20-LP"}, {-1, "NULL"},
      {3, "NULL"},       {0x103, "NULL"}, {0x900, "NULL"},  // passes the range check, but no such instance exists
  };
  // A missing instance makes the instance list and the card serial query rediscover; here the
  // number of discoveries must stay the same.
  const size_t before = discoveries();
  for (const NameCase &c : name_cases) {
    SCOPED_TRACE(c.handle);
    qvdevGetLastError();
    EXPECT_STREQ(qvdevGetCardNameStringByDevId(c.handle), c.name);
    EXPECT_EQ(qvdevGetLastError(), 0) << "stores nothing";
  }
  EXPECT_EQ(discoveries(), before) << "no rediscovery for a missing instance";
  // On two character pointers this compares addresses, not text, so both calls must return the
  // same storage.
  EXPECT_EQ(qvdevGetCardNameStringByDevId(0), qvdevGetCardNameStringByDevId(0)) << "points into the object";

  // The missing handle left no entry behind: every walk still sees only the real ones.
  std::vector<int> handles;
  ASSERT_EQ(qvdevInternalGetInstanceHandle(&handles, 0), 0);
  EXPECT_EQ(handles, (std::vector<int>{0x100, 0x200}));
  int handle = kUnset;
  EXPECT_EQ(qvdevGetDeviceHandleBySerial("FFFFFFFFFFFF", &handle), 14);
  qvdevDeviceCount_t count{};
  count.version = 1;
  ASSERT_EQ(qvdevGetDeviceCount(&count), 0);
  // The three cards alone are counted; the two instances of the first are not.
  EXPECT_EQ(count.deviceCount, 3u);
}

// Under the bus-address rule, the instances of virtual functions share the node of
// their device: the node-name lookup answers with the last of them.
class BusAddressLookups : public LibraryTest {};

TEST_F(BusAddressLookups, NodeNameSharedByEntriesGivesTheLargestKey) {
  // The mask 0x05 has bits 0 and 2 set. The higher one comes out as instance 3, so the largest key
  // of this card is 0x300.
  cards.add(qvsim::Card::type(20).vfs(0x05));
  cards.add(qvsim::Card::type(20));
  // Must be in place before start(), where the map is built, and must last, so that no repeated
  // request succeeds.
  host.fault(qvsim::kControlNode, qvsim::kGetDriverInfo, qvsim::Fault::error(EIO).always());
  start();
  int handle = kUnset;
  int driver_id = kUnset;
  ASSERT_EQ(qvdevGetDeviceNoByNodeName(qvsim::Cards::device_node(0).c_str(), &handle, &driver_id), 0);
  // Device 0 has this node name too, but a later match replaces an earlier one. The serial and
  // slot lookups go the other way and keep the first match.
  EXPECT_EQ(handle, 0x300);
  EXPECT_EQ(driver_id, 0x300);
  // The second card has no instances, so nothing shares its node and the device itself is the
  // answer.
  ASSERT_EQ(qvdevGetDeviceNoByNodeName(qvsim::Cards::device_node(1).c_str(), &handle, &driver_id), 0);
  EXPECT_EQ(handle, 1);
  EXPECT_EQ(driver_id, 1);
}

}  // namespace
}  // namespace versions_test
