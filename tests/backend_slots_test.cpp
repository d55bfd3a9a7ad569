// The backend interface: the slot order of the virtual table, the default and
// pending bodies that answer 10, and the shared body of slots 33, 34, 40, 41.
#include "t20_interface/backend_slots.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "backend_fixture.h"
#include "common/state.h"
#include "t20_interface/card_fixed_info.h"
#include "t20_interface/t20_card_info.h"

namespace {

using qvdev::cardFixedInfo;
using qvdev::T20CardInfo;

static_assert(std::is_abstract_v<cardFixedInfo>);
static_assert(!std::is_abstract_v<T20CardInfo>, "T20CardInfo serves every pure slot");
static_assert(std::has_virtual_destructor_v<cardFixedInfo>);

// The virtual-table index that a pointer to a virtual member function carries
// (Itanium C++ ABI: 1 + the byte offset of the entry).
template <typename Pmf>
size_t slotOf(Pmf pmf) {
  struct Representation {
    uintptr_t ptr;
    ptrdiff_t adj;
  } raw;
  static_assert(sizeof(Pmf) == sizeof(Representation));
  std::memcpy(&raw, &pmf, sizeof(raw));
  EXPECT_EQ(raw.ptr % sizeof(void *), 1u) << "not a virtual function";
  return (raw.ptr - 1) / sizeof(void *);
}

TEST(BackendSlots, KnownOperationsSitInTheirFixedSlots) {
  EXPECT_EQ(slotOf(&cardFixedInfo::qvdevGetVersionInfo), 2u);
  EXPECT_EQ(slotOf(&cardFixedInfo::qvdevGetPowerInfo), 10u);
  EXPECT_EQ(slotOf(&cardFixedInfo::qvdevInternalGetLocalMemory), 33u);
  EXPECT_EQ(slotOf(&cardFixedInfo::reservedSlot37), 37u);
  EXPECT_EQ(slotOf(&cardFixedInfo::qvdevGetDDRInfo), 97u);
  EXPECT_EQ(slotOf(&cardFixedInfo::qvdevGetSupportedIpuFrequency), 100u);
  EXPECT_EQ(slotOf(&cardFixedInfo::qvdevGetDeviceState), 155u);
  EXPECT_EQ(slotOf(&cardFixedInfo::qvdevInjectEventError), 172u);
}

// Every operation of the list sits at its slot number in both classes, so nothing
// else virtual comes before or between them.
TEST(BackendSlots, EveryListedOperationSitsAtItsSlotInBothClasses) {
#define QVDEV_CHECK_SLOT_DTOR(slot, name)
#define QVDEV_CHECK_SLOT_PURE(slot, name)                         \
  EXPECT_EQ(slotOf(&cardFixedInfo::name), size_t{slot}) << #name; \
  EXPECT_EQ(slotOf(&T20CardInfo::name), size_t{slot}) << "T20CardInfo::" #name;
#define QVDEV_CHECK_SLOT_DEFAULT(slot, name) QVDEV_CHECK_SLOT_PURE(slot, name)
#define QVDEV_CHECK_SLOT(slot, name, kind, t20, ret, params) QVDEV_CHECK_SLOT_##kind(slot, name)
  QVDEV_BACKEND_SLOTS(QVDEV_CHECK_SLOT)
#undef QVDEV_CHECK_SLOT
#undef QVDEV_CHECK_SLOT_DEFAULT
#undef QVDEV_CHECK_SLOT_PURE
#undef QVDEV_CHECK_SLOT_DTOR
}

// Arguments for any operation: every pointer aims at the sentinel buffer, every
// number is 0.
template <typename T>
T sentinelArgument(unsigned char *buffer) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(buffer);
  } else {
    return T{};
  }
}

template <typename... Args>
int callWithSentinels(cardFixedInfo &backend, int (cardFixedInfo::*op)(Args...), unsigned char *buffer) {
  return (backend.*op)(sentinelArgument<Args>(buffer)...);
}

class BackendSlotBodies : public backend_test::BackendTest {};

// Whatever T20CardInfo does not implement yet (or keeps from the base for good)
// answers 10 through the virtual table, reads nothing and writes nothing.
TEST_F(BackendSlotBodies, UnimplementedSlotsAnswer10AndLeaveTheRecordUntouched) {
  cards.add(qvsim::Card::type(20).number(0));
  publish({{0, 0}});
  qvdev::ReadSection section;
  cardFixedInfo *backend = qvdev::backendFor(0);
  ASSERT_NE(backend, nullptr);
  host.clear_log();

  alignas(16) unsigned char buffer[4096];
  alignas(16) unsigned char pristine[sizeof(buffer)];
  std::memset(pristine, 0xA5, sizeof(pristine));
  size_t checked = 0;
#define QVDEV_CALL_SLOT_DTOR(slot, name, t20)
#define QVDEV_CALL_SLOT_PURE(slot, name, t20)                                                                 \
  if (qvdev::SlotT20::t20 != qvdev::SlotT20::OWN) {                                                           \
    std::memcpy(buffer, pristine, sizeof(buffer));                                                            \
    EXPECT_EQ(callWithSentinels(*backend, &cardFixedInfo::name, buffer), QVDEV_ERROR_NOT_SUPPORTED) << #name; \
    EXPECT_EQ(std::memcmp(buffer, pristine, sizeof(buffer)), 0) << #name " wrote into the record";            \
    ++checked;                                                                                                \
  }
#define QVDEV_CALL_SLOT_DEFAULT(slot, name, t20) QVDEV_CALL_SLOT_PURE(slot, name, t20)
#define QVDEV_CALL_SLOT(slot, name, kind, t20, ret, params) QVDEV_CALL_SLOT_##kind(slot, name, t20)
  QVDEV_BACKEND_SLOTS(QVDEV_CALL_SLOT)
#undef QVDEV_CALL_SLOT
#undef QVDEV_CALL_SLOT_DEFAULT
#undef QVDEV_CALL_SLOT_PURE
#undef QVDEV_CALL_SLOT_DTOR
  EXPECT_GE(checked, 7u) << "at least the shared and the kept-default slots";
  EXPECT_TRUE(host.log().empty()) << "a body that answers 10 sends no request";
}

}  // namespace
