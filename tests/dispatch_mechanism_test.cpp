// The dispatch mechanism on its own: every departure word, over a device map of
// stand-in backend objects, checked for its result, its check order, the call of
// the body and the last-error cell.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "common/last_error.h"
#include "common/state.h"
#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

// Rows as the export files write them: a slot that the stand-in answers with 10,
// and an alias of it.
QVDEV_DISPATCH_TO(mechanismGetCardSN, qvdevGetCardSN, none)
QVDEV_ALIAS(mechanismAliasOfGetCardSN, mechanismGetCardSN, (qvdevCardSN_t *, int))

namespace {

using qvdev::dispatch::checked;

// A backend whose pure slots answer 10; the mechanism never looks further.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STAND_IN_DTOR(name, ret, params)
// The kind column of the slot list picks one of three macros by token pasting in STAND_IN_SLOT.
// PURE overrides the slot, which the class needs to be instantiable; DTOR and DEFAULT expand to
// nothing, so the base's own version stays.
#define STAND_IN_PURE(name, ret, params) \
  ret name params override { return QVDEV_ERROR_NOT_SUPPORTED; }
#define STAND_IN_DEFAULT(name, ret, params)
#define STAND_IN_SLOT(slot, name, kind, t20, ret, params) STAND_IN_##kind(name, ret, params)
class StandIn : public qvdev::cardFixedInfo {
 public:
  // The ids the tests pass (10, 11, 0x10A) differ from the map handles (0, 1, 0x100), so a
  // recorded true_id shows which object was reached.
  explicit StandIn(int id) { true_id = id; }
  QVDEV_BACKEND_SLOTS(STAND_IN_SLOT)
};
#pragma GCC diagnostic pop

// Not among the result codes these tests expect, so finding it in the cell afterwards proves that
// nothing was stored.
constexpr uint32_t kNoError = 99;

struct Record {
  uint32_t version;
  uint32_t payload;
};

// What the body saw.
struct Seen {
  int calls = 0;
  int true_id = -1;
  int handle = -1;
};

// One call of a row and what it must give.
struct Case {
  const char *what;
  bool initialised;
  bool null_record;
  uint32_t version;
  int handle;
  // What the body returns if it runs. A row that expects a refusal must keep this different from
  // expected, because expectCases() takes equality as the sign that the body ran.
  int operation_result;
  int expected;
  bool stored;
};

class DispatchMechanism : public testing::Test {
 protected:
  // Two devices and one instance of device 0; device 1 has no map entry when
  // `hole` is set, so its handle passes the range test but finds no object.
  void publish(bool hole = false) {
    auto map = std::make_unique<qvdev::DeviceMap>();
    // Keys are handles: the low byte is the device, the bits above it the instance. 0x100
    // therefore is an instance of device 0 with an object of its own.
    map->emplace(0, std::make_unique<StandIn>(10));
    if (!hole) map->emplace(1, std::make_unique<StandIn>(11));
    map->emplace(0x100, std::make_unique<StandIn>(0x10A));
    pthread_mutex_lock(&qvdev::g_init_mutex);
    qvdev::publishCardMap(std::move(map));
    pthread_mutex_unlock(&qvdev::g_init_mutex);
    // Counts devices, not map entries: the map can hold three entries, but the range test must
    // refuse a low byte of 2 or more.
    qvdev::g_user_card_count = 2;
    // Raised last here and cleared first in TearDown(), so the flag is set only while a map and a
    // count are in place.
    qvdev::g_init_flag = 1;
  }
  void SetUp() override {
    publish();
    *qvdev::lastErrorCell() = kNoError;
  }
  void TearDown() override {
    qvdev::g_init_flag = 0;
    qvdev::g_user_card_count = 0;
    pthread_mutex_lock(&qvdev::g_init_mutex);
    qvdev::publishCardMap(nullptr);
    pthread_mutex_unlock(&qvdev::g_init_mutex);
  }
  static uint32_t lastError() { return *qvdev::lastErrorCell(); }

  // A body that records the object and handle it was called with.
  std::function<int(qvdev::cardFixedInfo &, Record *, int)> body(int result) {
    return [this, result](qvdev::cardFixedInfo &backend, Record *, int dev) {
      ++seen.calls;
      seen.true_id = backend.true_id;
      seen.handle = dev;
      return result;
    };
  }

  // Runs each case through a row with departures D: result, store, and whether the
  // body ran (exactly when the result is the body's).
  template <qvdev::dispatch::Departures D>
  void expectCases(std::initializer_list<Case> cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      qvdev::g_init_flag = c.initialised ? 1 : 0;
      *qvdev::lastErrorCell() = kNoError;
      seen = Seen{};
      Record record{c.version, 0};
      const int result = checked<D>(body(c.operation_result), c.null_record ? nullptr : &record, c.handle);
      EXPECT_EQ(result, c.expected);
      EXPECT_EQ(lastError(), c.stored ? static_cast<uint32_t>(c.expected) : kNoError);
      // Refused rows have operation_result 0 and a non-zero expected, so they must show no call. A
      // row with 10 and 10, or with 0 and 0, must show one.
      EXPECT_EQ(seen.calls, c.expected == c.operation_result ? 1 : 0);
    }
    qvdev::g_init_flag = 1;
  }

  Seen seen;
};

TEST_F(DispatchMechanism, StandardStepsInOrderAndEveryFailureStored) {
  // The early rows break several rules at once, so the code returned shows which check comes
  // first: state 4, pointer 5, handle 6, version 3. With two devices, handle 2 and 0x105 (low byte
  // 5) are out of range. A success stores nothing, while a failure of the operation is stored like
  // a refusal.
  expectCases<none>({
      {"uninitialised before all", false, true, 0, -1, 0, 4, true},
      {"pointer before handle", true, true, 0, -1, 0, 5, true},
      {"negative handle", true, false, 0, -1, 0, 6, true},
      {"handle equal to the count", true, false, 1, 2, 0, 6, true},
      {"low byte out of range", true, false, 1, 0x105, 0, 6, true},
      {"handle before version", true, false, 0, 2, 0, 6, true},
      {"version 0", true, false, 0, 0, 0, 3, true},
      {"version 7", true, false, 7, 0, 0, 3, true},
      {"version 1", true, false, 1, 0, 0, 0, false},
      {"version 6", true, false, 6, 1, 0, 0, false},
      {"instance in the map", true, false, 6, 0x100, 0, 0, false},
      {"operation failure", true, false, 6, 0, 10, 10, true},
  });
}

TEST_F(DispatchMechanism, OperationRunsOnTheObjectOfTheHandle) {
  Record record{1, 0};
  EXPECT_EQ(checked<none>(body(0), &record, 0x100), 0);
  EXPECT_EQ(seen.true_id, 0x10A);
  EXPECT_EQ(seen.handle, 0x100);
  EXPECT_EQ(checked<none>(body(0), &record, 1), 0);
  EXPECT_EQ(seen.true_id, 11);
}

TEST_F(DispatchMechanism, HandleWithoutMapEntryIsInvalidAndAddsNothing) {
  publish(/*hole=*/true);
  Record record{1, 0};
  // Handle 1 is below the count of 2, so the refusal comes from the lookup; it gives the same 6 as
  // a handle out of range.
  EXPECT_EQ(checked<none>(body(0), &record, 1), 6);
  EXPECT_EQ(lastError(), 6u);
  EXPECT_EQ(seen.calls, 0);
  qvdev::ReadSection section;
  // A lookup with operator[] would have inserted an empty entry for handle 1.
  EXPECT_EQ(qvdev::currentCardMap()->count(1), 0u);
}

TEST_F(DispatchMechanism, NoVersionCheckPassesAnyFirstWord) {
  expectCases<no_version_check>({
      {"version 0", true, false, 0, 0, 0, 0, false},
      {"any word", true, false, 0xFFFFFFFF, 1, 0, 0, false},
      {"pointer still tested", true, true, 1, 0, 0, 5, true},
  });
}

TEST_F(DispatchMechanism, VersionBeforeHandle) {
  // Version 7 with handle -1 gives 3 here; in the standard order the handle would be refused first
  // with 6.
  expectCases<version_before_handle>({
      {"pointer first", true, true, 9, -1, 0, 5, true},
      {"version before a bad handle", true, false, 7, -1, 0, 3, true},
      {"then the handle", true, false, 1, -1, 0, 6, true},
  });
}

TEST_F(DispatchMechanism, HandleFirst) {
  // The handle test moves ahead of the pointer test, but the state test stays in front: the same
  // null pointer and handle -1 give 4 without initialisation and 6 with it.
  expectCases<handle_first>({
      {"uninitialised still first", false, true, 0, -1, 0, 4, true},
      {"handle before a null pointer", true, true, 0, -1, 0, 6, true},
      {"then the pointer", true, true, 0, 0, 0, 5, true},
      {"then the version", true, false, 0, 0, 0, 3, true},
  });
}

TEST_F(DispatchMechanism, NoLastErrorStoreLeavesTheCellForEveryResult) {
  expectCases<no_last_error_store>({
      {"4", false, false, 1, 0, 0, 4, false},
      {"5", true, true, 1, 0, 0, 5, false},
      {"6", true, false, 1, -1, 0, 6, false},
      {"3", true, false, 9, 0, 0, 3, false},
      {"operation", true, false, 1, 0, 10, 10, false},
  });
}

TEST_F(DispatchMechanism, StoresOnlyTheVersionRefusal) {
  expectCases<stores_only_version_refusal>({
      {"4 returned", false, false, 1, 0, 0, 4, false},
      {"5 returned", true, true, 1, 0, 0, 5, false},
      {"6 returned", true, false, 1, -1, 0, 6, false},
      {"3 stored", true, false, 9, 0, 0, 3, true},
      {"operation returned", true, false, 1, 0, 10, 10, false},
  });
}

TEST_F(DispatchMechanism, StoresTheVersionRefusalAndTheResult) {
  // Differs from stores_only_version_refusal in the last row: the body's 10 is stored along with
  // the version refusal, while 4, 5 and 6 are still only returned.
  expectCases<stores_version_refusal_and_result>({
      {"4 returned", false, false, 1, 0, 0, 4, false},
      {"5 returned", true, true, 1, 0, 0, 5, false},
      {"6 returned", true, false, 1, -1, 0, 6, false},
      {"3 stored", true, false, 0, 0, 0, 3, true},
      {"operation stored", true, false, 1, 0, 10, 10, true},
  });
}

TEST_F(DispatchMechanism, LowByteAddressesTheOwningDevice) {
  // The handle is cut to its low byte before the range test and the lookup: -1 becomes 255 and
  // 0x0302 becomes 2, both outside two devices, while 0x0300 becomes 0 and passes without a map
  // entry of its own.
  expectCases<low_byte | no_version_check>({
      {"-1 is low byte 255", true, false, 1, -1, 0, 6, true},
      {"low byte out of range", true, false, 1, 0x0302, 0, 6, true},
      {"unknown instance of device 0", true, false, 1, 0x0300, 0, 0, false},
  });
  // The whole instance handle reaches the operation, which runs on device 0's object.
  Record record{1, 0};
  EXPECT_EQ(checked<low_byte | no_version_check>(body(0), &record, 0x0300), 0);
  EXPECT_EQ(seen.true_id, 10);
  EXPECT_EQ(seen.handle, 0x0300);
  qvdev::ReadSection section;
  EXPECT_EQ(qvdev::currentCardMap()->size(), 3u);
}

TEST_F(DispatchMechanism, PointersAreTestedInTheListedOrderOnly) {
  // pointers(2, 1) with the version in the second argument: the second pointer is
  // tested first and carries the version; the third pointer is passed on untested.
  auto probe = [this](qvdev::cardFixedInfo &, uint32_t *count, Record *, const char *name, int dev) {
    ++seen.calls;
    seen.handle = dev;
    return (count == nullptr ? 100 : 0) + (name == nullptr ? 1 : 0);
  };
  constexpr auto D = pointers(2, 1) | version_in_arg(2) | version_before_handle;
  uint32_t count = 0;
  Record list{7, 0};
  EXPECT_EQ(checked<D>(probe, &count, static_cast<Record *>(nullptr), "x", 0), 5);
  // Here list carries the bad version 7 and the result is still 5, so both listed pointers are
  // tested before the version.
  EXPECT_EQ(checked<D>(probe, static_cast<uint32_t *>(nullptr), &list, "x", 0), 5);
  EXPECT_EQ(checked<D>(probe, &count, &list, "x", -1), 3);
  list.version = 6;
  EXPECT_EQ(checked<D>(probe, &count, &list, static_cast<const char *>(nullptr), 1), 1);
  EXPECT_EQ(seen.handle, 1);
}

TEST_F(DispatchMechanism, NoPointerCheckTakesValuesOnly) {
  auto probe = [this](qvdev::cardFixedInfo &backend, uint64_t value, uint32_t id, int dev) {
    ++seen.calls;
    seen.true_id = backend.true_id;
    return value == 5 && id == 7 && dev == 1 ? 0 : 1;
  };
  // The values are of 64-bit or unsigned type, so the trailing int is taken as the handle: 1
  // reaches object 11, and 2 below is out of range.
  EXPECT_EQ(checked<no_pointer_check | no_version_check>(probe, uint64_t{5}, uint32_t{7}, 1), 0);
  EXPECT_EQ(seen.true_id, 11);
  EXPECT_EQ(checked<no_pointer_check | no_version_check>(probe, uint64_t{5}, uint32_t{7}, 2), 6);
}

TEST_F(DispatchMechanism, HandleInTheFirstArgument) {
  // The handle is the last plain int unless the row names it; a u32 port is no handle.
  auto probe = [this](qvdev::cardFixedInfo &backend, int dev, uint32_t port) {
    seen.true_id = backend.true_id;
    return static_cast<int>(port) + dev;
  };
  // Were the port taken as the handle, 40 would be out of range and give 6; instead device 1 is
  // found and the body returns 40 + 1.
  EXPECT_EQ(checked<no_pointer_check | no_version_check>(probe, 1, uint32_t{40}), 41);
  EXPECT_EQ(seen.true_id, 11);
  EXPECT_EQ(checked<no_pointer_check | no_version_check>(probe, 9, uint32_t{40}), 6);
}

TEST_F(DispatchMechanism, BodyWithoutBackendSkipsTheObjectLookup) {
  publish(/*hole=*/true);
  auto answer10 = [](void *, int) { return QVDEV_ERROR_NOT_SUPPORTED; };
  int x = 0;
  // Device 1 has no object, yet the body runs because it takes no backend parameter. The pointer
  // test still applies, as the next call shows.
  EXPECT_EQ(checked<no_version_check | no_last_error_store>(answer10, static_cast<void *>(&x), 1), 10);
  EXPECT_EQ(checked<no_version_check | no_last_error_store>(answer10, static_cast<void *>(nullptr), 1), 5);
  EXPECT_EQ(lastError(), kNoError);
}

TEST_F(DispatchMechanism, ExceptionsBecomeResultCodes) {
  Record record{1, 0};
  // The explicit return type is needed: a lambda that only throws would otherwise return void.
  auto out_of_memory = [](qvdev::cardFixedInfo &, Record *, int) -> int { throw std::bad_alloc(); };
  auto failure = [](qvdev::cardFixedInfo &, Record *, int) -> int { throw std::runtime_error("x"); };
  EXPECT_EQ(checked<none>(out_of_memory, &record, 0), QVDEV_ERROR_MALLOC);
  EXPECT_EQ(lastError(), 8u);
  EXPECT_EQ(checked<none>(failure, &record, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(lastError(), 7u);
}

TEST_F(DispatchMechanism, RowCallsItsSlotAndAnAliasRunsItsTarget) {
  qvdevCardSN_t record{};
  record.version = 1;
  EXPECT_EQ(mechanismGetCardSN(&record, 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(lastError(), 10u);
  *qvdev::lastErrorCell() = kNoError;
  // The alias applies its target's checks and store: null gives 5 in the freshly reset cell, and
  // handle 7 below is outside the two devices.
  EXPECT_EQ(mechanismAliasOfGetCardSN(nullptr, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(lastError(), 5u);
  EXPECT_EQ(mechanismAliasOfGetCardSN(&record, 7), QVDEV_ERROR_INVALID_DEVICE_ID);
}

}  // namespace
