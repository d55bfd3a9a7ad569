// The container device parameters: the option text of a device and of an instance,
// the messaging node named by the device's node number, and the refusals that keep
// an unusual node path or a text beyond the record's capacity off the command line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "backend_fixture.h"
#include "common/state.h"
#include "discovery_fixture.h"
#include "dispatch_fixture.h"
#include "qvdev.h"
#include "record_sentinel.h"

namespace partition_test {
using namespace test_support;
namespace {

// Checks the text of --device options that qvdevGetDockerParam builds for a device or an instance.
// The first part runs through the library's entry point on simulated cards: text() makes the call,
// and RefusedNode feeds it a table of odd node names after checking which path discovery stored.
// The second part sets node paths directly on the published backend objects and calls the backend
// method, so it can try paths of chosen content and length. In both, the record starts full of a
// sentinel, which is how a refusal is shown to write nothing.
class ContainerParams : public LibraryTest {
 protected:
  // The text for a handle, or the result when the call fails.
  std::string text(int dev, int *result = nullptr) {
    qvdevDockerParam_t record = filledWith<qvdevDockerParam_t>(kSentinel, 1);
    const int code = qvdevGetDockerParam(&record, dev);
    if (result != nullptr) *result = code;
    if (code != QVDEV_SUCCESS) {
      EXPECT_TRUE(untouched(record, kSentinel)) << "a refusal writes nothing";
      return {};
    }
    // The length is bounded by the array, so a text that filled it without a terminating zero
    // would still be read within the record.
    return std::string(record.param, strnlen(record.param, sizeof(record.param)));
  }
};

TEST_F(ContainerParams, ADeviceNamesTheControlItsMessagingAndItsOwnNode) {
  cards.add(qvsim::Card::type(26));
  start();
  const std::string expected =
      "--device /dev/quorvalen_ctl  --device /dev/quorvalen_ipcm0  --device /dev/quorvalen_dev0";
  // 27 characters for the control node, 29 for the messaging node and 28 for the device's own,
  // with two blanks between neighbours: 27 + 2 + 29 + 2 + 28 = 88.
  // ATextBeyondTheRecordIsRefusedAndNothingIsWritten counts on this length.
  EXPECT_EQ(expected.size(), 88u);
  EXPECT_EQ(text(0), expected);
}

TEST_F(ContainerParams, AnInstanceNamesItsDeviceNodeBeforeItsOwn) {
  cards.add(qvsim::Card::type(26)).add(qvsim::Card::type(26)).add(qvsim::Card::type(26).with_instances(1));
  start();
  // Handle 0x102 is instance 1 on device 2: the id sits above the low eight bits, the device in
  // them.
  EXPECT_EQ(text(0x102),
            "--device /dev/quorvalen_ctl  --device /dev/quorvalen_ipcm2  --device /dev/quorvalen_dev2  --device " +
                qvsim::Cards::instance_node(2, 1));
}

TEST_F(ContainerParams, TheMessagingNodeCarriesTheNodeNumber) {
  // The card is the first one, handle 0, but its node has number 12, so a text built from the
  // handle would name ipcm0 and fail.
  cards.add(qvsim::Card::type(26).number(12));
  start();
  EXPECT_EQ(text(0), "--device /dev/quorvalen_ctl  --device /dev/quorvalen_ipcm12  --device /dev/quorvalen_dev12");
}

struct NodeCase {
  const char *what;
  qvsim::Card (*card)();
  int handle;
  const char *node_path;  // what discovery pairs the handle with
};

// The last number case is 2^31, one more than the largest 32-bit int. Each row's node_path is
// checked before the call, so a new row needs the path exactly as discovery stores it, or an empty
// string where it stores none.
const NodeCase kRefusedNodes[] = {
    {"no node", [] { return qvsim::Card::type(26).without_node().state(0); }, 0, ""},
    {"only a capability node", [] { return qvsim::Card::type(26).without_node().cap_node(); }, 0,
     "/dev/quorvalen-caps/cap_pxu0"},
    {"a blank", [] { return qvsim::Card::type(26).node_name("quorvalen_dev0 x"); }, 0, "/dev/quorvalen_dev0 x"},
    {"a separator", [] { return qvsim::Card::type(26).node_name("quorvalen_dev0;x"); }, 0, "/dev/quorvalen_dev0;x"},
    {"a substitution", [] { return qvsim::Card::type(26).node_name("quorvalen_dev0$(x)"); }, 0,
     "/dev/quorvalen_dev0$(x)"},
    {"a newline", [] { return qvsim::Card::type(26).node_name("quorvalen_dev0\nx"); }, 0, "/dev/quorvalen_dev0\nx"},
    {"letters after the number", [] { return qvsim::Card::type(26).node_name("quorvalen_dev12x"); }, 0,
     "/dev/quorvalen_dev12x"},
    {"a sign", [] { return qvsim::Card::type(26).node_name("quorvalen_dev-1"); }, 0, "/dev/quorvalen_dev-1"},
    {"a number beyond an int", [] { return qvsim::Card::type(26).node_name("quorvalen_dev2147483648"); }, 0,
     "/dev/quorvalen_dev2147483648"},
    {"an instance without a node",
     [] { return qvsim::Card::type(26).instance(qvsim::Instance::id(1).without_node()).state(0); }, 0x100, ""},
};

class RefusedNode : public ContainerParams, public testing::WithParamInterface<NodeCase> {};

TEST_P(RefusedNode, GivesAnInvalidDeviceAndWritesNothing) {
  cards.add(GetParam().card());
  start();
  {
    // The read section covers the use of the object pointer and ends with this block, before the
    // library call. The path check shows that the odd name reached the object unchanged, so the
    // refusal below is about this very path.
    qvdev::ReadSection section;
    const qvdev::cardFixedInfo *object = qvdev::backendFor(GetParam().handle);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->node_path, GetParam().node_path);
  }
  int result = 0;
  text(GetParam().handle, &result);
  EXPECT_EQ(result, QVDEV_ERROR_INVALID_DEVICE_ID);
}

INSTANTIATE_TEST_SUITE_P(ContainerParams, RefusedNode, testing::ValuesIn(kRefusedNodes),
                         [](const testing::TestParamInfo<NodeCase> &info) {
                           return discovery_test::caseName(info.param.what);
                         });

}  // namespace
}  // namespace partition_test

namespace backend_test {
namespace {

using test_support::kSentinel;

// Objects whose node paths a test sets directly: paths that no directory of the
// simulated host can hold.
class ContainerPaths : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    cards.add(qvsim::Card::type(26).with_instances(1));
    // Handle 0 is the card and 0x100 its instance 1; these are the two objects whose paths the
    // tests overwrite through setNodePath.
    publish({{0, 0}, {0x100, 0x100}});
  }

  static void setNodePath(int handle, std::string path) { qvdev::backendFor(handle)->node_path = std::move(path); }

  // A record with a guard behind it, both filled with the sentinel.
  struct Guarded {
    qvdevDockerParam_t record;
    uint8_t guard[64];
  };

  static int call(Guarded &guarded, int handle) {
    std::memset(&guarded, kSentinel, sizeof(guarded));
    guarded.record.version = 1;
    return qvdev::backendFor(handle)->qvdevGetDockerParam(&guarded.record, handle);
  }

  static bool untouched(const Guarded &guarded) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&guarded);
    // The scan starts behind the first four bytes because call() puts the version there after the
    // fill. It runs on through the guard, so a write past the record counts as a change too.
    for (size_t i = sizeof(uint32_t); i < sizeof(guarded); ++i) {
      if (bytes[i] != kSentinel) return false;
    }
    return true;
  }
};

TEST_F(ContainerPaths, AnInstancePathMustBeAPlainAbsolutePath) {
  struct PathCase {
    const char *what;
    std::string path;
    int code;
  };
  // Some rows mark where a rule ends: ".." as a whole path component is refused while "cap..1"
  // passes, and a component that starts with dashes is refused while the dash inside
  // "quorvalen-caps" passes.
  const PathCase kCases[] = {
      {"plain", "/dev/quorvalen-caps/cap_pxu0_pi1", QVDEV_SUCCESS},
      {"empty", "", QVDEV_ERROR_INVALID_DEVICE_ID},
      {"relative", "dev/cap_pxu0_pi1", QVDEV_ERROR_INVALID_DEVICE_ID},
      {"the root alone", "/", QVDEV_ERROR_INVALID_DEVICE_ID},
      {"a blank", "/dev/cap pxu", QVDEV_ERROR_INVALID_DEVICE_ID},
      {"a separator", "/dev/cap;reboot", QVDEV_ERROR_INVALID_DEVICE_ID},
      {"a substitution", "/dev/cap$(id)", QVDEV_ERROR_INVALID_DEVICE_ID},
      {"a quote", "/dev/cap'x", QVDEV_ERROR_INVALID_DEVICE_ID},
      {"a newline", "/dev/cap\nx", QVDEV_ERROR_INVALID_DEVICE_ID},
      {"a climb", "/dev/../etc/shadow", QVDEV_ERROR_INVALID_DEVICE_ID},
      {"an option", "/dev/quorvalen-caps/--privileged", QVDEV_ERROR_INVALID_DEVICE_ID},
      {"dots inside a name", "/dev/quorvalen-caps/cap..1", QVDEV_SUCCESS},
  };
  for (const PathCase &c : kCases) {
    SCOPED_TRACE(c.what);
    setNodePath(0, "/dev/quorvalen_dev0");
    setNodePath(0x100, c.path);
    Guarded guarded;
    ASSERT_EQ(call(guarded, 0x100), c.code);
    if (c.code != QVDEV_SUCCESS) {
      EXPECT_TRUE(untouched(guarded));
    } else {
      EXPECT_EQ(std::string(guarded.record.param),
                "--device /dev/quorvalen_ctl  --device /dev/quorvalen_ipcm0  --device /dev/quorvalen_dev0  --device " +
                    c.path);
    }
  }
}

TEST_F(ContainerPaths, ATextBeyondTheRecordIsRefusedAndNothingIsWritten) {
  setNodePath(0, "/dev/quorvalen_dev0");
  // 88 characters for the device, 11 for the option: 511 in all fit with the zero.
  const std::string prefix = "/dev/quorvalen-caps/";
  // This gives 412 characters: the 20 of the prefix and 392 times 'p'. With 412 the text is 88 +
  // 11 + 412 = 511 characters and its zero makes 512; with 413 it would need 513.
  const size_t fitting = 511 - 88 - 11;
  for (size_t length : {fitting, fitting + 1}) {
    SCOPED_TRACE(length);
    setNodePath(0x100, prefix + std::string(length - prefix.size(), 'p'));
    Guarded guarded;
    const int result = call(guarded, 0x100);
    if (length == fitting) {
      ASSERT_EQ(result, QVDEV_SUCCESS);
      EXPECT_EQ(std::strlen(guarded.record.param), 511u);
      for (uint8_t byte : guarded.guard) ASSERT_EQ(byte, kSentinel);
    } else {
      EXPECT_EQ(result, QVDEV_ERROR_INSUFFICIENT_SPACE);
      EXPECT_TRUE(untouched(guarded));
    }
  }
}

}  // namespace
}  // namespace backend_test
