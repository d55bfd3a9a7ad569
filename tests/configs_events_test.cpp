// The driver side of the event interface, called on the backend objects: what the
// register, wait, unregister, release and inject requests carry, what a wait writes
// into the event record, and how their failures map.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/state.h"
#include "dispatch_fixture.h"
#include "model_events.h"
#include "qvdev.h"
#include "t20_interface/card_fixed_info.h"

namespace configs_test {
using namespace test_support;
namespace {

// Drives the backend's event calls against a simulated driver and checks both directions: the
// request records that reach the control node, and the result code or event record that comes
// back. The fixture offers one card with one instance, and each test fetches the object of its
// handle through backend(). From there a test hooks the request to read its fields, plants a fault
// in place of the answer, or lets the event model keep registrations and queued events. When the
// model itself answers, an event must be queued or injected before a wait can succeed.
constexpr int kFd = 41;  // the requests only carry the number

class DriverEvents : public LibraryTest {
 protected:
  void SetUp() override {
    // Two handles resolve with this card: 0 for the device and 0x100 for its instance, which has
    // the instance number 1 in the second byte and the device 0 in the low byte.
    cards.add(qvsim::Card::type(20).serial(0x1111).with_instances(1));
    events = &host.layer<qvsim::EventModel>();
    start();
    // Must follow start(), so that the log a test reads through sent() holds its own requests and
    // none from the start.
    host.clear_log();
  }

  // The backend object of a handle; the test runs in one thread, so no rediscovery
  // can retire it under the call.
  static qvdev::cardFixedInfo &backend(int dev) {
    // The section covers the lookup alone and ends at the return, before the caller uses the
    // reference.
    qvdev::ReadSection section;
    qvdev::cardFixedInfo *found = qvdev::backendFor(dev);
    EXPECT_NE(found, nullptr);
    return *found;
  }

  // Fills each byte with 0xA5, so that a field the call left alone can be told from one it set to
  // zero.
  static qvdevEventData_t patterned() {
    qvdevEventData_t event;
    std::memset(&event, 0xA5, sizeof(event));
    return event;
  }

  // Borrowed from the host and set anew in SetUp; the fixture does not own it.
  qvsim::EventModel *events = nullptr;
};

// One request as the hook saw it. The last two members are conclusions from the raw bytes: whether
// the 64-bit word at 56 is non-zero, and whether the words that no operation uses are all zero.
struct EventWire {
  uint16_t version;
  uint32_t offered;
  uint16_t handle;
  uint32_t op;
  uint32_t fd;
  uint32_t type;
  uint32_t wait_flag;
  bool reply_area;
  bool zero_elsewhere;
};

TEST_F(DriverEvents, RequestsCarryVersion0AndOnlyTheirOwnFields) {
  std::mutex mutex;
  std::vector<EventWire> seen;
  host.on_request(qvsim::kControlNode, qvsim::kDeviceEvent, [&](qvsim::Request &req) {
    const qvsim::Bytes &r = req.record();
    bool zero = true;
    // The fields read below lie at 16, 20, 24, 36 and 56. These six words are the rest of bytes 16
    // to 63 of the 64-byte record, so a stray value in any of them shows.
    for (size_t at : {28u, 32u, 40u, 44u, 48u, 52u}) zero = zero && r.get<uint32_t>(at) == 0;
    std::lock_guard lock(mutex);
    seen.push_back({req.version(), req.offered(), req.handle(), r.get<uint32_t>(16), r.get<uint32_t>(20),
                    r.get<uint32_t>(24), r.get<uint32_t>(36), r.get<uint64_t>(56) != 0, zero});
    // The hook's answer stands in for the model's, which is why the wait succeeds although no
    // event was queued.
    return qvsim::Result::ok();
  });
  qvdevEventData_t event = patterned();
  for (int dev : {0, 0x100}) {
    SCOPED_TRACE(dev);
    seen.clear();
    qvdev::cardFixedInfo &card = backend(dev);
    ASSERT_EQ(card.qvdevRegisterDeviceEvent(5, dev, kFd), QVDEV_SUCCESS);
    ASSERT_EQ(card.qvdevWaitDeviceEvent(&event, dev, kFd), QVDEV_SUCCESS);
    ASSERT_EQ(card.qvdevUnregisterDeviceEvent(dev, kFd), QVDEV_SUCCESS);
    ASSERT_EQ(card.qvdevReleaseDeviceEvent(dev, kFd), QVDEV_SUCCESS);
    // Rows follow the order of the calls, so the operations run 1 register, 2 wait, 3 unregister,
    // 4 release. Only the register row has the type, 5, and only the wait row has the flag and a
    // non-zero word at 56.
    const EventWire kExpected[] = {
        {0, 64, static_cast<uint16_t>(dev), 1, kFd, 5, 0, false, true},
        {0, 64, static_cast<uint16_t>(dev), 2, kFd, 0, 1, true, true},
        {0, 64, static_cast<uint16_t>(dev), 3, kFd, 0, 0, false, true},
        {0, 64, static_cast<uint16_t>(dev), 4, kFd, 0, 0, false, true},
    };
    // Has to stop the test on a mismatch, because the loop takes its bound from seen and indexes
    // kExpected with it.
    ASSERT_EQ(seen.size(), std::size(kExpected));
    for (size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(seen[i].version, kExpected[i].version);
      EXPECT_EQ(seen[i].offered, kExpected[i].offered);
      EXPECT_EQ(seen[i].handle, kExpected[i].handle);
      EXPECT_EQ(seen[i].op, kExpected[i].op);
      EXPECT_EQ(seen[i].fd, kExpected[i].fd);
      EXPECT_EQ(seen[i].type, kExpected[i].type);
      EXPECT_EQ(seen[i].wait_flag, kExpected[i].wait_flag);
      EXPECT_EQ(seen[i].reply_area, kExpected[i].reply_area);
      EXPECT_TRUE(seen[i].zero_elsewhere);
    }
  }
}

TEST_F(DriverEvents, ARegistrationTheDriverAlreadyHoldsGives16) {
  qvdev::cardFixedInfo &card = backend(0);
  ASSERT_EQ(card.qvdevRegisterDeviceEvent(0, 0, kFd), QVDEV_SUCCESS);
  EXPECT_EQ(card.qvdevRegisterDeviceEvent(0, 0, kFd), QVDEV_ERROR_DUPLICATE);
  // The refused second call added no entry.
  ASSERT_EQ(events->registrations().size(), 1u);
  EXPECT_EQ(events->registrations()[0].type, 0u);
  ASSERT_EQ(card.qvdevUnregisterDeviceEvent(0, kFd), QVDEV_SUCCESS);
  EXPECT_TRUE(events->registrations().empty());
  // The same type and descriptor are accepted again, so the refusal above depended on the entry
  // that was still held.
  EXPECT_EQ(card.qvdevRegisterDeviceEvent(0, 0, kFd), QVDEV_SUCCESS);
}

TEST_F(DriverEvents, WaitFillsHandleAndBothWordsAndNothingElse) {
  qvdev::cardFixedInfo &card = backend(0x100);
  ASSERT_EQ(card.qvdevRegisterDeviceEvent(0, 0x100, kFd), QVDEV_SUCCESS);
  // The two words differ in every byte, so swapped or cut halves would show in the record.
  events->queue(0x100, kFd, 0x1122334455667788, 0x99AABBCCDDEEFF00);
  qvdevEventData_t event = patterned();
  const qvdevEventData_t before = event;
  ASSERT_EQ(card.qvdevWaitDeviceEvent(&event, 0x100, kFd), QVDEV_SUCCESS);
  EXPECT_EQ(event.deviceHandle, 0x100u);
  EXPECT_EQ(event.data, 0x1122334455667788u);
  EXPECT_EQ(event.auxData, 0x99AABBCCDDEEFF00u);
  EXPECT_EQ(event.type, before.type) << "the event interface sets the type";
  EXPECT_EQ(event.reserved0, before.reserved0);
  EXPECT_EQ(std::memcmp(event.reserved1, before.reserved1, sizeof(event.reserved1)), 0);
  // A successful wait consumes the event.
  EXPECT_EQ(events->queued(0x100, kFd), 0u);
}

TEST_F(DriverEvents, WaitAnsweredWithADriverCodeSucceedsWithZeroWords) {
  qvdev::cardFixedInfo &card = backend(0);
  // A positive driver code does not fail the wait. The record starts as 0xA5 bytes, so the three
  // zeros expected below prove that the call wrote those fields.
  host.fault(qvsim::kControlNode, qvsim::kDeviceEvent, qvsim::Fault::driver_code(3));
  qvdevEventData_t event = patterned();
  ASSERT_EQ(card.qvdevWaitDeviceEvent(&event, 0, kFd), QVDEV_SUCCESS);
  EXPECT_EQ(event.data, 0u);
  EXPECT_EQ(event.auxData, 0u);
  EXPECT_EQ(event.deviceHandle, 0u);
}

TEST_F(DriverEvents, FailedWaitLeavesTheRecord) {
  qvdev::cardFixedInfo &card = backend(0);
  qvdevEventData_t event = patterned();
  const qvdevEventData_t before = event;
  // Nothing queued: the model refuses the wait.
  EXPECT_EQ(card.qvdevWaitDeviceEvent(&event, 0, kFd), QVDEV_ERROR_UNKNOWN);
  // Covers the whole record, deviceHandle included: the call may write only after the request has
  // succeeded.
  EXPECT_EQ(std::memcmp(&event, &before, sizeof(event)), 0);
}

struct EventFailure {
  const char *what;
  qvsim::Fault fault;
  int expected;
};

TEST_F(DriverEvents, OnlyMinusOneFailsAndItMapsByErrno) {
  const EventFailure kCases[] = {
      {"EEXIST", qvsim::Fault::error(EEXIST), QVDEV_ERROR_DUPLICATE},
      {"EINVAL", qvsim::Fault::error(EINVAL), QVDEV_ERROR_INVALID_ARGUMENT},
      {"ENXIO", qvsim::Fault::error(ENXIO), QVDEV_ERROR_INVALID_DEVICE_ID},
      {"ENOMEM", qvsim::Fault::error(ENOMEM), QVDEV_ERROR_UNKNOWN},
      {"driver code 4", qvsim::Fault::driver_code(4), QVDEV_SUCCESS},
      {"driver code 13", qvsim::Fault::driver_code(13), QVDEV_SUCCESS},
  };
  using Call = int (*)(qvdev::cardFixedInfo &);
  // The lambdas capture nothing, which lets them convert to the plain function pointer Call.
  const std::pair<const char *, Call> kCalls[] = {
      {"register", [](qvdev::cardFixedInfo &c) { return c.qvdevRegisterDeviceEvent(0, 0, kFd); }},
      {"release", [](qvdev::cardFixedInfo &c) { return c.qvdevReleaseDeviceEvent(0, kFd); }},
      {"unregister", [](qvdev::cardFixedInfo &c) { return c.qvdevUnregisterDeviceEvent(0, kFd); }},
      {"inject", [](qvdev::cardFixedInfo &c) { return c.qvdevInjectEventError(1, 0); }},
      {"wait",
       [](qvdev::cardFixedInfo &c) {
         qvdevEventData_t event{};
         return c.qvdevWaitDeviceEvent(&event, 0, kFd);
       }},
  };
  qvdev::cardFixedInfo &card = backend(0);
  for (const EventFailure &c : kCases) {
    for (const auto &[name, call] : kCalls) {
      SCOPED_TRACE(std::string(c.what) + ", " + name);
      qvsim::Fault fault = c.fault;
      // Both request kinds get the fault, since the table mixes them: inject sends
      // kInjectEventError and the other four send kDeviceEvent. One of the two is therefore left
      // over after each call, and clear_faults() must drop it before the next round.
      host.fault(qvsim::kControlNode, qvsim::kDeviceEvent, fault.next());
      host.fault(qvsim::kControlNode, qvsim::kInjectEventError, qvsim::Fault(c.fault).next());
      EXPECT_EQ(call(card), c.expected);
      host.clear_faults();
    }
  }
  EXPECT_TRUE(events->registrations().empty()) << "no faulted request reached the driver";
}

TEST_F(DriverEvents, InjectPassesTheWholeValueAndTheDriverSignalsTheRegistrations) {
  // A real descriptor is needed here because the driver signals it. Being non-blocking, it makes a
  // missing signal fail the read instead of hanging the test.
  const int fd = ::eventfd(0, EFD_NONBLOCK);
  ASSERT_GE(fd, 0);
  qvdev::cardFixedInfo &card = backend(0);
  ASSERT_EQ(card.qvdevRegisterDeviceEvent(0, 0, fd), QVDEV_SUCCESS);
  // The upper 32 bits are set too, so a value cut to 32 bits would not pass.
  ASSERT_EQ(card.qvdevInjectEventError(0xF00DBEEF00C0FFEE, 0), QVDEV_SUCCESS);
  EXPECT_EQ(events->injected(0), std::vector<uint64_t>{0xF00DBEEF00C0FFEE});
  const std::vector<qvsim::LogEntry> sent = this->sent(qvsim::kInjectEventError);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].version, 0);
  EXPECT_EQ(sent[0].offered, 24u);
  EXPECT_EQ(sent[0].handle, 0);

  eventfd_t signalled = 0;
  EXPECT_EQ(::eventfd_read(fd, &signalled), 0);
  // The counter holds 1 after a single signal. It only tells that something happened; the injected
  // value itself comes from the wait below.
  EXPECT_EQ(signalled, 1u);
  qvdevEventData_t event{};
  ASSERT_EQ(card.qvdevWaitDeviceEvent(&event, 0, fd), QVDEV_SUCCESS);
  EXPECT_EQ(event.data, 0xF00DBEEF00C0FFEEu);
  ::close(fd);
}

}  // namespace
}  // namespace configs_test
