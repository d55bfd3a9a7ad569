// The device configurations against simulated cards: what each export sends, a
// configuration's life from set to reset, the failure mapping, and the checks of
// the four exports.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/last_error.h"
#include "dispatch_fixture.h"
#include "model_configs.h"
#include "qvdev.h"

namespace configs_test {
using namespace test_support;
namespace {

// Calls the four configuration exports on a simulated card and checks the request each one sends,
// the code it returns and the last error it leaves. In the model a set value stays pending until
// an activate makes it the one that get reads, and a reset brings the default back. An id has to
// be defined in the model before set or get accepts it. Tests that look at the wire or at failures
// replace the model's answer with a hook or a planted fault.
constexpr uint64_t kAllOnes = ~uint64_t{0};

class Configs : public LibraryTest {
 protected:
  // Does not start the library: each test calls start() itself, because the export checks need
  // calls made before it.
  void SetUp() override { cards.add(qvsim::Card::type(20).serial(0x1111).with_instances(1)); }
  qvsim::ConfigModel &model() { return host.layer<qvsim::ConfigModel>(); }
};

// ---- The records on the wire -------------------------------------------------------

struct Sent {
  uint16_t version;
  uint32_t offered;
  uint16_t handle;
  uint32_t op;
  uint32_t id;
  uint64_t value;
};

// A table row. The call takes the handle as an argument, so that one row serves both the device
// and its instance.
struct WireCase {
  const char *what;
  int (*call)(int dev);
  Sent expected;  // head handle filled in per call
};

TEST_F(Configs, EachExportSendsItsOperationWithVersion6) {
  std::mutex mutex;
  std::vector<Sent> seen;
  host.on_request(qvsim::kControlNode, qvsim::kDeviceConfigs, [&](qvsim::Request &req) {
    std::lock_guard lock(mutex);
    // The request has to be recorded before the put below, which overwrites the same value field
    // with the reply.
    seen.push_back({req.version(), req.offered(), req.handle(), req.get<uint32_t>(qvsim::kConfigOp),
                    req.get<uint32_t>(qvsim::kConfigId), req.get<uint64_t>(qvsim::kConfigValue)});
    req.put<uint64_t>(qvsim::kConfigValue, 0x0102030405060708);
    return qvsim::Result::ok();
  });
  // Operations are numbered 0 set, 1 get, 2 activate, 3 reset. Fields an operation does not use go
  // out as all ones: the value for get, and both id and value for activate and reset. The id
  // 0xFFFFFFFE given to get lies one below that filler, so the two cannot be confused.
  const WireCase kCases[] = {
      {"set",
       [](int dev) { return qvdevDeviceSetConfigs(0xFEDCBA9876543210, 42, dev); },
       {6, 32, 0, 0, 42, 0xFEDCBA9876543210}},
      {"get",
       [](int dev) {
         uint64_t value = 0;
         return qvdevDeviceGetConfigs(&value, 0xFFFFFFFE, dev);
       },
       {6, 32, 0, 1, 0xFFFFFFFE, kAllOnes}},
      {"activate", [](int dev) { return qvdevDeviceActiveConfigs(dev); }, {6, 32, 0, 2, 0xFFFFFFFF, kAllOnes}},
      {"reset", [](int dev) { return qvdevDeviceResetConfigs(dev); }, {6, 32, 0, 3, 0xFFFFFFFF, kAllOnes}},
  };
  start();
  for (const WireCase &c : kCases) {
    for (int dev : {0, 0x100}) {
      SCOPED_TRACE(std::string(c.what) + " on handle " + std::to_string(dev));
      seen.clear();
      ASSERT_EQ(c.call(dev), QVDEV_SUCCESS);
      // One export call makes exactly one request, which also makes front() below valid.
      ASSERT_EQ(seen.size(), 1u);
      const Sent &s = seen.front();
      EXPECT_EQ(s.version, c.expected.version);
      EXPECT_EQ(s.offered, c.expected.offered);
      // Compared with dev and not with the row, whose handle stays 0 while the row runs on 0 and
      // 0x100.
      EXPECT_EQ(s.handle, dev) << "the object's driver handle, an instance's included";
      EXPECT_EQ(s.op, c.expected.op);
      EXPECT_EQ(s.id, c.expected.id);
      EXPECT_EQ(s.value, c.expected.value);
    }
  }
}

// The value is taken whatever length the driver reports filled.
TEST_F(Configs, GetTakesTheValueWithoutLookingAtTheLength) {
  host.on_request(qvsim::kControlNode, qvsim::kDeviceConfigs, [](qvsim::Request &req) {
    req.put<uint64_t>(qvsim::kConfigValue, 0xABCDEF0123456789);
    // Zero is the extreme case, a reply that claims to have filled nothing; a length check would
    // lose the value.
    req.set_returned(0);
    return qvsim::Result::ok();
  });
  start();
  uint64_t value = 0;
  ASSERT_EQ(qvdevDeviceGetConfigs(&value, 1, 0), QVDEV_SUCCESS);
  EXPECT_EQ(value, 0xABCDEF0123456789u);
}

// ---- A configuration's life ------------------------------------------------------------

TEST_F(Configs, SetTakesEffectOnActivateAndResetRestoresTheDefault) {
  // Two ids, of which only 7 is ever set: 8 shows that an activate leaves the others alone.
  model().define(0, 7, 100).define(0, 8, 5);
  start();
  uint64_t value = 0;
  ASSERT_EQ(qvdevDeviceSetConfigs(200, 7, 0), QVDEV_SUCCESS);
  // The driver already holds 200 while get still answers 100, so the set itself was accepted and
  // merely waits.
  EXPECT_EQ(model().pending(0, 7), 200u);
  ASSERT_EQ(qvdevDeviceGetConfigs(&value, 7, 0), QVDEV_SUCCESS);
  EXPECT_EQ(value, 100u) << "not active before the activate";

  ASSERT_EQ(qvdevDeviceActiveConfigs(0), QVDEV_SUCCESS);
  EXPECT_EQ(model().activations(0), 1u);
  ASSERT_EQ(qvdevDeviceGetConfigs(&value, 7, 0), QVDEV_SUCCESS);
  EXPECT_EQ(value, 200u);
  ASSERT_EQ(qvdevDeviceGetConfigs(&value, 8, 0), QVDEV_SUCCESS);
  EXPECT_EQ(value, 5u) << "a value never set keeps its default";

  ASSERT_EQ(qvdevDeviceResetConfigs(0), QVDEV_SUCCESS);
  EXPECT_EQ(model().resets(0), 1u);
  // The reset works at once, from 200 back to 100, with no further activate.
  ASSERT_EQ(qvdevDeviceGetConfigs(&value, 7, 0), QVDEV_SUCCESS);
  EXPECT_EQ(value, 100u);
}

TEST_F(Configs, UnknownIdGives5AndLeavesTheValue) {
  model().define(0, 7, 100);
  start();
  // Puts a known value in the cell first, so that the 5 read below must come from this get.
  plantLastError();
  uint64_t value = 0x5555;
  EXPECT_EQ(qvdevDeviceGetConfigs(&value, 9, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(value, 0x5555u);
  // Read before the set that follows, which fails with the same code and would hide a get that
  // stored nothing.
  EXPECT_EQ(lastError(), 5u);
  EXPECT_EQ(qvdevDeviceSetConfigs(1, 9, 0), QVDEV_ERROR_INVALID_ARGUMENT);
}

// ---- Failure mapping -------------------------------------------------------------------

struct FailureCase {
  const char *what;
  qvsim::Fault fault;
  int expected;
};

// Runs each of the nine faults through all four exports. Driver codes 3 and 12 give
// QVDEV_ERROR_NOT_SUPPORTED and the other tested ones QVDEV_ERROR_UNKNOWN, whereas the event
// requests count a positive code as success.
TEST_F(Configs, FailuresMapByErrnoAndPositiveDriverCodesFail) {
  model().define(0, 7, 100);
  const FailureCase kCases[] = {
      {"EINVAL", qvsim::Fault::error(EINVAL), QVDEV_ERROR_INVALID_ARGUMENT},
      {"EBUSY", qvsim::Fault::error(EBUSY), QVDEV_ERROR_IN_USE},
      {"EPERM", qvsim::Fault::error(EPERM), QVDEV_ERROR_NOT_SUPPORTED},
      {"EIO", qvsim::Fault::error(EIO), QVDEV_ERROR_UNKNOWN},
      {"driver code 3", qvsim::Fault::driver_code(3), QVDEV_ERROR_NOT_SUPPORTED},
      {"driver code 12", qvsim::Fault::driver_code(12), QVDEV_ERROR_NOT_SUPPORTED},
      {"driver code 1", qvsim::Fault::driver_code(1), QVDEV_ERROR_UNKNOWN},
      {"driver code 9", qvsim::Fault::driver_code(9), QVDEV_ERROR_UNKNOWN},
      {"driver code 13", qvsim::Fault::driver_code(13), QVDEV_ERROR_UNKNOWN},
  };
  using Call = int (*)(uint64_t * value);
  // All four share one signature, although only get uses the pointer. Set and get use id 7, which
  // the model defines, so their errors come from the fault and not from the id.
  const Call kCalls[] = {
      [](uint64_t *) { return qvdevDeviceSetConfigs(1, 7, 0); },
      [](uint64_t *value) { return qvdevDeviceGetConfigs(value, 7, 0); },
      [](uint64_t *) { return qvdevDeviceActiveConfigs(0); },
      [](uint64_t *) { return qvdevDeviceResetConfigs(0); },
  };
  start();
  for (const FailureCase &c : kCases) {
    for (size_t i = 0; i < std::size(kCalls); ++i) {
      SCOPED_TRACE(std::string(c.what) + ", export " + std::to_string(i));
      qvsim::Fault fault = c.fault;
      host.fault(qvsim::kControlNode, qvsim::kDeviceConfigs, fault.next());
      uint64_t value = 0x5555;
      plantLastError();
      EXPECT_EQ(kCalls[i](&value), c.expected);
      // For get this shows that a failed call leaves the caller's value alone; the other exports
      // never receive the pointer's use.
      EXPECT_EQ(value, 0x5555u);
      EXPECT_EQ(lastError(), static_cast<uint32_t>(c.expected));
    }
  }
  // Had one of the sets got through, the value 1 would be pending for id 7.
  EXPECT_EQ(model().pending(0, 7), std::nullopt) << "no failed request reached the driver";
}

// ---- The checks of the exports ---------------------------------------------------------

struct CheckCase {
  const char *what;
  // Selects the pass in which the row runs: before start() or after it.
  bool started;
  int (*call)();
  int expected;
};

TEST_F(Configs, ExportsCheckInitialisationHandleAndThePointerAfterTheHandle) {
  model().define(0, 3, 0);
  // Some rows break two rules at once to fix the order of the checks. Reset with -1 before the
  // start gives 4, so initialisation comes before the handle; get with a null pointer and handle
  // 99 gives 6, so the handle comes before the pointer. Handle 0x101 names device 1 in its low
  // byte, and only device 0 exists.
  const CheckCase kCases[] = {
      {"set before start", false, [] { return qvdevDeviceSetConfigs(1, 3, 0); }, 4},
      {"get before start", false, [] { return qvdevDeviceGetConfigs(nullptr, 3, 0); }, 4},
      {"activate before start", false, [] { return qvdevDeviceActiveConfigs(0); }, 4},
      {"reset before start", false, [] { return qvdevDeviceResetConfigs(-1); }, 4},
      {"get, null value after a good handle", true, [] { return qvdevDeviceGetConfigs(nullptr, 3, 0); }, 5},
      {"get, bad handle before the null value", true, [] { return qvdevDeviceGetConfigs(nullptr, 0, 99); }, 6},
      {"set, negative handle", true, [] { return qvdevDeviceSetConfigs(1, 3, -1); }, 6},
      {"set, handle equal to the count", true, [] { return qvdevDeviceSetConfigs(1, 3, 1); }, 6},
      {"activate, unknown instance", true, [] { return qvdevDeviceActiveConfigs(0x200); }, 6},
      {"reset, low byte beyond the devices", true, [] { return qvdevDeviceResetConfigs(0x101); }, 6},
      {"set reaches the driver", true, [] { return qvdevDeviceSetConfigs(1, 3, 0); }, 0},
  };
  // The unstarted pass has to come first, since nothing here stops the library again.
  for (bool started : {false, true}) {
    if (started) start();
    for (const CheckCase &c : kCases) {
      if (c.started != started) continue;
      SCOPED_TRACE(c.what);
      plantLastError();
      EXPECT_EQ(c.call(), c.expected);
      // A successful call leaves the last error as it was, so the planted value must still be
      // there.
      EXPECT_EQ(lastError(), c.expected != 0 ? static_cast<uint32_t>(c.expected) : kPlanted);
    }
  }
  // Confirms that the last row's set arrived in the model and did not merely return 0.
  EXPECT_EQ(model().pending(0, 3), 1u);
}

}  // namespace
}  // namespace configs_test
