// Versions and the device count against simulated cards: the library version, the
// lowest supported driver version per record version, the device count with its
// driver-version check, a device's cached versions and the versions the monitor
// service reports.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "dispatch_fixture.h"
#include "model_versions.h"
#include "model_vm.h"
#include "qvdev.h"

namespace versions_test {
using namespace test_support;
namespace {

// Calls the exported version and count functions and checks up to three things: the returned code,
// the last-error cell and which record fields were written. Records start out with 0xEE in every
// byte, so a field still equal to this constant was not written. Tests that need cards set up the
// simulated host, call start() and then query; faults are added after the start. A discarded
// qvdevGetLastError() before a call empties the cell, so that the next reading belongs to that
// call alone.
constexpr uint32_t kUntouched = 0xEEEEEEEE;

qvdevVersionInfo_t filledVersionInfo(uint32_t version) {
  qvdevVersionInfo_t info;
  // The fill has to come before the version is set, or it would overwrite it. Four 0xEE bytes make
  // each 32-bit field equal to kUntouched.
  std::memset(&info, 0xEE, sizeof(info));
  info.version = version;
  return info;
}

// The member order is the order of the brace lists in the tables: {0, 20, 4, 6, 0} reads as MCU
// 0.20 and driver 4.6.0.
struct Versions {
  uint32_t mcu_major, mcu_minor, driver_major, driver_minor, driver_build;
};

// Leaves out mcuBuild, because the calls differ there: the cached versions fill it, while the
// lowest version and the monitor reply do not. Tests check it on their own.
void expectVersions(const qvdevVersionInfo_t &info, const Versions &want) {
  EXPECT_EQ(info.mcuMajor, want.mcu_major);
  EXPECT_EQ(info.mcuMinor, want.mcu_minor);
  EXPECT_EQ(info.driverMajor, want.driver_major);
  EXPECT_EQ(info.driverMinor, want.driver_minor);
  EXPECT_EQ(info.driverBuild, want.driver_build);
}

// ---- Library version and the fixed lowest driver version --------------------------

TEST(LibVersion, AnyRecordVersionFrom1To6GetsTheLibraryVersionWithoutAStart) {
  // Goes one step past each end of the accepted range: 0 and 7 must give 3, both as the result and
  // in the cell, and leave the record as it was.
  for (uint32_t version = 0; version <= 7; ++version) {
    SCOPED_TRACE(version);
    qvdevLibVersion_t lib;
    std::memset(&lib, 0xEE, sizeof(lib));
    lib.version = version;
    qvdevGetLastError();
    const bool supported = version >= 1 && version <= 6;
    EXPECT_EQ(qvdevGetLibVersion(&lib), supported ? 0 : 3);
    EXPECT_EQ(qvdevGetLastError(), supported ? 0 : 3);
    if (supported) {
      EXPECT_EQ(lib.major, 3u);
      EXPECT_EQ(lib.minor, 12u);
      EXPECT_EQ(lib.patch, 4u);
    } else {
      EXPECT_EQ(lib.major, kUntouched);
    }
  }
  EXPECT_EQ(qvdevGetLibVersion(nullptr), 5);
  EXPECT_EQ(qvdevGetLastError(), 5);
}

TEST(LowestDriverVersion, RecordVersions1To4AnswerAFixedVersionWithoutAStart) {
  for (uint32_t version = 0; version <= 7; ++version) {
    // Versions 5 and 6 take their answer from the first device of a started library, so they have
    // tests of their own below.
    if (version == 5 || version == 6) continue;
    SCOPED_TRACE(version);
    qvdevVersionInfo_t info = filledVersionInfo(version);
    qvdevGetLastError();
    if (version >= 1 && version <= 4) {
      ASSERT_EQ(qvdevGetLowestSupportDriverVersion(&info), 0);
      expectVersions(info, {0, 20, 0, 2, 0});
      EXPECT_EQ(info.mcuBuild, kUntouched) << "the MCU build is not part of the answer";
      EXPECT_EQ(qvdevGetLastError(), 0);
    } else {
      EXPECT_EQ(qvdevGetLowestSupportDriverVersion(&info), 3);
      EXPECT_EQ(qvdevGetLastError(), 3);
      EXPECT_EQ(info.mcuMinor, kUntouched);
    }
  }
  EXPECT_EQ(qvdevGetLowestSupportDriverVersion(nullptr), 5);
  EXPECT_EQ(qvdevGetLastError(), 5);
}

TEST(LowestDriverVersion, RecordVersions5And6WithoutAStartWriteNothing) {
  for (uint32_t version : {5u, 6u}) {
    qvdevVersionInfo_t info = filledVersionInfo(version);
    // The result is 0 although nothing was filled in, so a caller cannot conclude from 0 alone
    // that the record holds an answer.
    EXPECT_EQ(qvdevGetLowestSupportDriverVersion(&info), 0);
    EXPECT_EQ(info.driverMajor, kUntouched);
  }
}

// ---- Lowest driver version by the first device ---------------------------------------

struct ByDeviceCase {
  // Also the source of the generated test name, so it must stay distinct once everything but
  // letters and digits is dropped.
  const char *name;
  uint32_t card_type;
  uint8_t vm_state;
  bool vf_node;  // a virtual-function node of the device opens: VM state 2
  Versions lowest;
};

// The expected answer goes by the VM state first and the card type second. Type 16 in state 1
// gives driver 0.2.0, but in state 0 it gives 4.6.0. The last row sets state 1 too, yet the opened
// node turns it into state 2, so the type decides again and the answer is back at 4.6.0.
const ByDeviceCase kByDevice[] = {
    {"VM state 1", 16, 1, false, {0, 0, 0, 2, 0}},
    {"type 16", 16, 0, false, {0, 1, 4, 6, 0}},
    {"type 17", 17, 0, false, {0, 1, 0, 2, 0}},
    {"type 18", 18, 0, false, {0, 1, 0, 2, 0}},
    {"type 26", 26, 0, false, {0, 20, 4, 6, 0}},
    {"VM state 3 goes by the type", 17, 3, false, {0, 1, 0, 2, 0}},
    {"a virtual-function node goes by the type", 16, 1, true, {0, 1, 4, 6, 0}},
};

class LowestByDevice : public LibraryTest, public testing::WithParamInterface<ByDeviceCase> {};

TEST_P(LowestByDevice, FirstDeviceDecides) {
  const ByDeviceCase &c = GetParam();
  cards.add(qvsim::Card::type(c.card_type));
  cards.add(qvsim::Card::type(26));  // never asked
  qvsim::VmModel &vm = host.layer<qvsim::VmModel>();
  vm.state(0, c.vm_state);
  // The second card gets the state whose answer, in the first row, differs from all the other
  // rows; a query that asked the wrong device would fail there.
  vm.state(1, 1);
  if (c.vf_node) vm.vf_node(0, 3);
  start();
  for (uint32_t version : {5u, 6u}) {
    SCOPED_TRACE(version);
    qvdevVersionInfo_t info = filledVersionInfo(version);
    ASSERT_EQ(qvdevGetLowestSupportDriverVersion(&info), 0);
    expectVersions(info, c.lowest);
    EXPECT_EQ(info.mcuBuild, kUntouched);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, LowestByDevice, testing::ValuesIn(kByDevice),
                         [](const testing::TestParamInfo<ByDeviceCase> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p; ++p) {
                             // Test names may not contain spaces or punctuation, so "VM state 1"
                             // becomes "VMstate1". The cast is needed because isalnum is undefined
                             // for negative char values.
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

class LowestFromDevices : public LibraryTest {};

TEST_F(LowestFromDevices, AFailedVmCheckIsTheAnswerAndNothingIsWritten) {
  // Driver number 4 differs from device index 0, so the logged handle shows which of the two was
  // sent.
  cards.add(qvsim::Card::type(26).number(4));
  start();
  // Set after start() so that the start itself is not disturbed; always() keeps the fault in place
  // however often the request is made.
  host.fault(qvsim::kControlNode, qvsim::kGetVmInfo, qvsim::Fault::error(EPERM).always());
  qvdevVersionInfo_t info = filledVersionInfo(6);
  const int result = qvdevGetLowestSupportDriverVersion(&info);
  EXPECT_NE(result, 0);
  // The exact code is left open; what counts is that the caller and the cell get the same one.
  EXPECT_EQ(qvdevGetLastError(), result);
  EXPECT_EQ(info.driverMajor, kUntouched);
  EXPECT_EQ(info.mcuMinor, kUntouched);
  // The VM check went to the first device with the caller's version.
  const std::vector<qvsim::LogEntry> asked = sent(qvsim::kGetVmInfo);
  // Has to be fatal, since back() on an empty vector is undefined.
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().handle, 4);
  EXPECT_EQ(asked.back().version, 6);
}

// ---- Device count ------------------------------------------------------------------------

class DeviceCount : public LibraryTest {};

TEST_F(DeviceCount, CountsDevicesNotInstances) {
  // One card with an instance and one without: counting instances as well would give 3 instead of
  // 2.
  cards.add(qvsim::Card::type(20).with_instances(1));
  cards.add(qvsim::Card::type(20));
  start();
  qvdevDeviceCount_t count{};
  count.version = 6;
  ASSERT_EQ(qvdevGetDeviceCount(&count), 0);
  EXPECT_EQ(count.deviceCount, 2u);
}

TEST_F(DeviceCount, ChecksStartPointerAndVersionFirst) {
  cards.add(qvsim::Card::type(20));
  qvdevDeviceCount_t count{};
  // Version 1 is valid, so the 4 below can only come from the missing start. The 77 then shows
  // that a refused call writes no count.
  count.version = 1;
  count.deviceCount = 77;
  EXPECT_EQ(qvdevGetDeviceCount(&count), 4);
  EXPECT_EQ(qvdevGetLastError(), 4);
  EXPECT_EQ(qvdevGetDeviceCount(nullptr), 4) << "the start is checked before the pointer";
  start();
  EXPECT_EQ(qvdevGetDeviceCount(nullptr), 5);
  EXPECT_EQ(qvdevGetLastError(), 5);
  // With library and pointer in order, the version check is the one left to fail, which puts the
  // order at start (4), pointer (5), version (3).
  for (uint32_t version : {0u, 7u}) {
    count.version = version;
    EXPECT_EQ(qvdevGetDeviceCount(&count), 3);
    EXPECT_EQ(qvdevGetLastError(), 3);
    EXPECT_EQ(count.deviceCount, 77u);
  }
}

struct CountCase {
  const char *name;
  // Chooses the version compared against: 1 to 4 use the fixed 0.2.0, 5 and 6 the lowest version
  // of the first device.
  uint32_t record_version;
  uint32_t card_type;
  Versions device;  // the first device's cached MCU and driver versions
  int result;
};

// Major, minor and build are compared in that order, and the first difference decides. Against
// 4.6.0 for type 26, 4.5.99 is too old because 5 < 6 settles it before the build is looked at,
// 5.0.0 passes on its major, and 3.99.99 fails on its major. The last row has MCU 0.0, below the
// fixed answer's 0.20, and still passes.
const CountCase kCountCases[] = {
    {"one build below", 6, 26, {0, 20, 4, 5, 99}, 2},
    {"exactly the lowest", 6, 26, {0, 20, 4, 6, 0}, 0},
    {"a newer major", 6, 26, {0, 20, 5, 0, 0}, 0},
    {"a newer build", 6, 26, {0, 20, 4, 6, 1}, 0},
    {"an older major with newer minor", 6, 26, {0, 20, 3, 99, 99}, 2},
    {"record version 1 and an old driver", 1, 26, {0, 20, 0, 1, 9}, 2},
    {"record version 1 and the lowest driver", 1, 26, {0, 20, 0, 2, 0}, 0},
    {"record version 5 and type 17", 5, 17, {0, 1, 0, 2, 0}, 0},
    {"the MCU version is not compared", 4, 26, {0, 0, 0, 2, 0}, 0},
};

class DeviceCountVersions : public LibraryTest, public testing::WithParamInterface<CountCase> {};

TEST_P(DeviceCountVersions, AnOlderDriverGives2AndStillTheCount) {
  const CountCase &c = GetParam();
  cards.add(qvsim::Card::type(c.card_type)
                .mcu_major_ver(static_cast<uint16_t>(c.device.mcu_major))
                .mcu_minor_ver(static_cast<uint16_t>(c.device.mcu_minor))
                .driver_major_ver(static_cast<uint16_t>(c.device.driver_major))
                .driver_minor_ver(static_cast<uint16_t>(c.device.driver_minor))
                .driver_build_ver(static_cast<uint16_t>(c.device.driver_build)));
  // Only the first device decides.
  cards.add(qvsim::Card::type(c.card_type).driver_major_ver(0).driver_minor_ver(0).driver_build_ver(0));
  // No state is set through the returned model, so the rows with record version 5 or 6 get their
  // lowest version from the card type.
  host.layer<qvsim::VmModel>();
  start();
  qvdevDeviceCount_t count{};
  count.version = c.record_version;
  qvdevGetLastError();
  EXPECT_EQ(qvdevGetDeviceCount(&count), c.result);
  // Result 2 comes with a usable answer: the count is written whether or not the driver is recent
  // enough.
  EXPECT_EQ(count.deviceCount, 2u);
  EXPECT_EQ(qvdevGetLastError(), c.result);
}

INSTANTIATE_TEST_SUITE_P(Versions, DeviceCountVersions, testing::ValuesIn(kCountCases),
                         [](const testing::TestParamInfo<CountCase> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

TEST_F(DeviceCount, WithoutALowestVersionEveryDriverIsRecentEnough) {
  // Driver 0.0.1 is older than every lowest version in the tables above, so it passes only against
  // an all-zero one.
  cards.add(qvsim::Card::type(26).driver_major_ver(0).driver_minor_ver(0).driver_build_ver(1));
  start();
  // The lowest version cannot be had: it stays zero, and its failure stays in the cell.
  host.fault(qvsim::kControlNode, qvsim::kGetVmInfo, qvsim::Fault::error(EPERM).always());
  qvdevDeviceCount_t count{};
  count.version = 6;
  qvdevGetLastError();
  EXPECT_EQ(qvdevGetDeviceCount(&count), 0);
  EXPECT_EQ(count.deviceCount, 1u);
  // Result and cell disagree here: the count succeeded, while the cell still holds the error of
  // the VM check made on the way. The cell alone does not tell whether the count failed.
  EXPECT_NE(qvdevGetLastError(), 0);
}

// ---- A device's cached versions ------------------------------------------------------------

class VersionInfo : public LibraryTest {};

TEST_F(VersionInfo, ReportsTheCardInfoVersions) {
  // The values differ from field to field, so two swapped fields would show. The build 0xFFFF has
  // its top bit set in 16 bits; sign extension would turn it into 0xFFFFFFFF.
  cards.add(qvsim::Card::type(20)
                .mcu_major_ver(7)
                .mcu_minor_ver(8)
                .mcu_build_ver(0xFFFF)
                .driver_major_ver(5)
                .driver_minor_ver(10)
                .driver_build_ver(24)
                .with_instances(1));
  start();
  // 0x100 is the card's first instance and must report the same versions as the card itself.
  for (int dev : {0, 0x100}) {
    SCOPED_TRACE(dev);
    qvdevVersionInfo_t info = filledVersionInfo(3);
    ASSERT_EQ(qvdevGetVersionInfo(&info, dev), 0);
    expectVersions(info, {7, 8, 5, 10, 24});
    EXPECT_EQ(info.mcuBuild, 0xFFFFu) << "widened, not sign-extended";
  }
  struct CheckCase {
    qvdevVersionInfo_t *info;
    uint32_t version;
    int dev;
    int result;
  };
  qvdevVersionInfo_t info = filledVersionInfo(1);
  // With one card that has one instance, the device numbers -1, 1 and 0x200 name nothing and give
  // 6. In the rows that give 3 the device is valid, so only the version can be the cause.
  const CheckCase checks[] = {
      {nullptr, 0, 0, 5}, {&info, 1, -1, 6}, {&info, 1, 1, 6}, {&info, 1, 0x200, 6}, {&info, 7, 0, 3}, {&info, 0, 0, 3},
  };
  for (const CheckCase &c : checks) {
    SCOPED_TRACE(c.result);
    // The rows share one record, so its version is set just before each call; the null row has
    // none to set.
    if (c.info != nullptr) c.info->version = c.version;
    EXPECT_EQ(qvdevGetVersionInfo(c.info, c.dev), c.result);
    EXPECT_EQ(qvdevGetLastError(), c.result);
    EXPECT_EQ(info.mcuMajor, kUntouched);
  }
}

// ---- Versions through the monitor ------------------------------------------------------------

class MonitorVersionQuery : public LibraryTest {
 protected:
  // A card with driver number 5 and handle 0; its monitor answers are set per test.
  void SetUp() override {
    cards.add(qvsim::Card::type(20).number(5));
    start();
  }
  // Built with the fixture object, so it is attached to the host before SetUp() starts the
  // library.
  qvsim::MonitorVersions versions{host};
};

TEST_F(MonitorVersionQuery, TheReplyFillsFirmwareAndDriverVersions) {
  versions.answer(5, {.fw_major = 1, .fw_minor = 2, .driver_major = 5, .driver_minor = 10, .driver_build = 24});
  for (uint32_t version : {1u, 2u, 5u}) {
    SCOPED_TRACE(version);
    qvdevVersionInfo_t info = filledVersionInfo(version);
    ASSERT_EQ(qvdevInternalGetVersionInfoInit(&info, 0), 0);
    expectVersions(info, {1, 2, 5, 10, 24});
    EXPECT_EQ(info.mcuBuild, kUntouched);
  }
  // The record version became the command number, the handle the driver's.
  const std::vector<qvsim::MonitorCommand> commands = versions.commands();
  // Has to be fatal because the lines below index into the list.
  ASSERT_EQ(commands.size(), 3u);
  // The trailing 5 is the card's driver number; the caller passed handle 0.
  EXPECT_EQ(commands[0].text, "qvdev 1 version 5");
  EXPECT_EQ(commands[2].text, "qvdev 5 version 5");
}

TEST_F(MonitorVersionQuery, PartOfAReplyFillsWhatItMatched) {
  struct ReplyCase {
    const char *reply;
    int result;
    uint32_t fields[5];  // MCU major, minor, driver major, minor, build
  };
  constexpr uint32_t U = kUntouched;
  // Any outcome but running out of text before the first number counts as success. "Version 3"
  // mismatches at once, fills nothing and still gives 0, whereas "Firmware: v" ends where a number
  // should come and gives 7. Result 0 therefore does not promise that all five fields are set.
  const ReplyCase replies[] = {
      {"Firmware: v1.2\nDriver: v5.10.24\n", 0, {1, 2, 5, 10, 24}},
      {"Firmware: v1.2\n", 0, {1, 2, U, U, U}},
      {"Firmware: v1.x", 0, {1, U, U, U, U}},
      {"Version 3", 0, {U, U, U, U, U}},
      {"", 7, {U, U, U, U, U}},
      {"Firmware: v", 7, {U, U, U, U, U}},
  };
  for (const ReplyCase &c : replies) {
    SCOPED_TRACE(c.reply);
    versions.answer_text(5, c.reply);
    qvdevVersionInfo_t info = filledVersionInfo(2);
    EXPECT_EQ(qvdevInternalGetVersionInfoInit(&info, 0), c.result);
    const uint32_t got[] = {info.mcuMajor, info.mcuMinor, info.driverMajor, info.driverMinor, info.driverBuild};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], c.fields[i]) << "field " << i;
  }
}

TEST_F(MonitorVersionQuery, FailuresAreReturnedAndNeverStored) {
  // The base answer is a good one, so the failures set below stand out by command number: 2 is
  // marked, 3 fails as a request and 4 returns a driver code. That code, 9, must reach the caller
  // unchanged, while the failed request becomes 7.
  versions.answer(5, {1, 2, 3, 4, 5});
  versions.mark_error(2, 5);
  versions.fail(3, 5, qvsim::Result::fail(EIO));
  versions.fail(4, 5, qvsim::Result::code(9));
  struct FailCase {
    const char *name;
    uint32_t version;
    int dev;
    int result;
    // Whether a command reaches the monitor: an unknown device or an unanswered number has to be
    // turned down before anything is sent.
    bool sent;
  };
  const FailCase failures[] = {
      {"marked by the monitor", 2, 0, 2, true},
      {"failed request", 3, 0, 7, true},
      {"driver code", 4, 0, 9, true},
      {"a number the monitor does not answer", 6, 0, 7, false},
      {"a device that the map does not hold", 2, 1, 6, false},
      {"an instance that the map does not hold", 2, 0x100, 6, false},
  };
  for (const FailCase &c : failures) {
    SCOPED_TRACE(c.name);
    // Cleared in each round, so the size checked below counts this call's commands only.
    host.monitor().clear_commands();
    // None of the results in the table is 5, so a failure that did get stored would replace the
    // seed and show.
    ASSERT_EQ(qvdevGetDeviceHandleByIndex(0, nullptr), 5);  // seeds the cell
    qvdevVersionInfo_t info = filledVersionInfo(c.version);
    EXPECT_EQ(qvdevInternalGetVersionInfoInit(&info, c.dev), c.result);
    EXPECT_EQ(info.mcuMajor, kUntouched);
    EXPECT_EQ(versions.commands().size(), c.sent ? 1u : 0u);
    EXPECT_EQ(qvdevGetLastError(), 5) << "nothing stored";
  }
  EXPECT_EQ(qvdevInternalGetVersionInfoInit(nullptr, 0), 5);
}

class MonitorVersionsUnstarted : public LibraryTest {};

TEST_F(MonitorVersionsUnstarted, FailWith7UntilTheStart) {
  cards.add(qvsim::Card::type(20));
  // The answers are in place before the first query, so the 7 can only come from the missing
  // start.
  qvsim::MonitorVersions(host).from_cards(cards);
  qvdevVersionInfo_t info = filledVersionInfo(2);
  qvdevGetLastError();
  EXPECT_EQ(qvdevInternalGetVersionInfoInit(&info, 0), 7);
  EXPECT_EQ(info.mcuMajor, kUntouched);
  EXPECT_EQ(qvdevGetLastError(), 0);
  start();
  // The record can be used again without a refill because the failed call left it as it was,
  // version included.
  ASSERT_EQ(qvdevInternalGetVersionInfoInit(&info, 0), 0);
  expectVersions(info, {1, 2, 6, 0, 0});
}

}  // namespace
}  // namespace versions_test
