// The checks of the partitioning and virtualisation exports, one row per export:
// the order of the initialisation, pointer, handle and version tests, which
// pointers are tested, which failures are stored, the exports that take only the
// low byte of an instance handle, and the operation reached once the checks pass
// (10 while its subsystem is not built).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/last_error.h"
#include "common/state.h"
#include "dispatch_fixture.h"
#include "qvdev.h"
#include "t20_interface/backend_slots.h"

namespace dispatch_test {
namespace {

constexpr uint32_t kPlanted = 99;  // a last error that no export stores

uint32_t lastError() { return *qvdev::lastErrorCell(); }
void plantLastError() { qvdev::storeLastError(kPlanted); }

// One call of an export: the argument position given as null (0: none), the version
// word of every record (and the value of every plain int output, so that a version
// test on the wrong argument shows), and the handle.
struct Probe {
  int null_arg = 0;
  uint32_t version = 6;
  int handle = 0;
};

template <typename T>
T *arg(const Probe &p, int position, T &storage) {
  return p.null_arg == position ? nullptr : &storage;
}

template <typename T>
T record(const Probe &p) {
  T value;
  std::memset(&value, 0, sizeof(value));
  value.version = p.version;
  return value;
}

int number(const Probe &p) { return static_cast<int>(p.version); }

constexpr const char kName[] = "name";

enum class Order { Standard, HandleFirst, VersionBeforeHandle };

struct Row {
  const char *name;
  int slot;
  int (*call)(const Probe &);
  std::vector<int> tested;    // pointer arguments that must not be null
  std::vector<int> untested;  // pointer arguments passed on as they are
  bool versioned;
  Order order;
  bool stores;
  bool low_byte;  // handle used through its low byte only
};

// (record *, int dev) with every standard step.
#define RECORD_ROW(fn, type, slot)                                                                    \
  Row {                                                                                               \
    #fn, slot, [](const Probe &p) { auto r = record<type>(p); return fn(arg(p, 1, r), p.handle); }, {1}, {}, \
        true, Order::Standard, true, false                                                            \
  }

const std::vector<Row> kRows = {
    // Modes, masks, VM state, profiles, configuration and containers.
    RECORD_ROW(qvdevGetComputeMode, qvdevComputeMode_t, 109),
    RECORD_ROW(qvdevGetPimMode, qvdevPimMode_t, 139),
    RECORD_ROW(qvdevSetPimMode, qvdevPimMode_t, 140),
    RECORD_ROW(qvdevGetSPXUMode, qvdevSPXUMode_t, 141),
    RECORD_ROW(qvdevSetSPXUMode, qvdevSPXUMode_t, 142),
    RECORD_ROW(qvdevGetSRIOVMode, qvdevSRIOVMode_t, 113),
    RECORD_ROW(qvdevSetSRIOVMode, qvdevSRIOVMode_t, 114),
    RECORD_ROW(qvdevInternalGetPimMask, qvdevPimMask_t, 132),
    RECORD_ROW(qvdevGetCardVfState, qvdevCardVfState_t, 20),
    {"qvdevInternalGetCardVMnum", 20,
     [](const Probe &p) {
       auto r = record<qvdevCardVfState_t>(p);
       return qvdevInternalGetCardVMnum(arg(p, 1, r), p.handle);
     },
     {1}, {}, false, Order::Standard, false, false},
    {"qvdevInternalGetVMcheck", 19,
     [](const Probe &p) {
       auto r = record<qvdevVMcheck_t>(p);
       return qvdevInternalGetVMcheck(arg(p, 1, r), p.handle);
     },
     {1}, {}, false, Order::Standard, false, false},
    RECORD_ROW(qvdevGetDockerParam, qvdevDockerParam_t, 138),
    {"qvdevRestoreVpxu", 159, [](const Probe &p) { return qvdevRestoreVpxu(p.handle); }, {}, {}, false,
     Order::Standard, true, false},
    RECORD_ROW(qvdevGetSPxuProfileIdInfo, qvdevSPxuProfileIdInfo_t, 151),
    {"qvdevGetSPxuProfileInfo", 152,
     [](const Probe &p) {
       auto r = record<qvdevSPxuProfileInfo_t>(p);
       return qvdevGetSPxuProfileInfo(arg(p, 1, r), 3, p.handle);
     },
     {1}, {}, true, Order::Standard, true, false},
    {"qvdevCreateSPxuProfileInfo", 153,
     [](const Probe &p) {
       auto r = record<qvdevCreateSPxuProfileInfo_t>(p);
       int id = number(p);
       return qvdevCreateSPxuProfileInfo(arg(p, 1, r), arg(p, 2, id), p.handle);
     },
     {1, 2}, {}, true, Order::Standard, true, false},
    {"qvdevDestroySPxuProfileInfo", 154, [](const Probe &p) { return qvdevDestroySPxuProfileInfo(3, p.handle); }, {},
     {}, false, Order::Standard, true, false},
    RECORD_ROW(qvdevGetSPxuInstanceInfo, qvdevSPxuInstanceInfo_t, 147),
    {"qvdevGetAllSPxuInstanceInfo", 150,
     [](const Probe &p) {
       int count = 1;  // a valid version: a test of the wrong argument would pass
       auto r = record<qvdevSPxuInstanceInfo_t>(p);
       return qvdevGetAllSPxuInstanceInfo(arg(p, 1, count), arg(p, 2, r), p.handle);
     },
     {1, 2}, {}, true, Order::Standard, true, false},
    {"qvdevUpdateSPxuInstanceQuotaByInstanceName", 149,
     [](const Probe &p) {
       auto r = record<qvdevUpdateSPxuInstanceQuota_t>(p);
       return qvdevUpdateSPxuInstanceQuotaByInstanceName(p.handle, p.null_arg == 2 ? nullptr : kName, arg(p, 3, r));
     },
     {2, 3}, {}, true, Order::Standard, true, false},

    // Instances of a device.
    {"qvdevCreatePxuInstanceByProfileId", 115,
     [](const Probe &p) {
       int handle = number(p);
       return qvdevCreatePxuInstanceByProfileId(arg(p, 1, handle), 1, p.handle, p.null_arg == 4 ? nullptr : kName);
     },
     {1}, {4}, false, Order::Standard, true, false},
    {"qvdevCreatePxuInstanceByProfileName", 116,
     [](const Probe &p) {
       int handle = number(p);
       return qvdevCreatePxuInstanceByProfileName(arg(p, 1, handle), p.null_arg == 2 ? nullptr : kName, p.handle,
                                                  p.null_arg == 4 ? nullptr : kName);
     },
     {1, 2}, {4}, false, Order::Standard, true, false},
    {"qvdevCreatePxuInstanceByProfileIdWithPlacement", 117,
     [](const Probe &p) {
       auto placement = record<qvdevPxuInstancePlacement_t>(p);
       int handle = 1;
       return qvdevCreatePxuInstanceByProfileIdWithPlacement(arg(p, 1, placement), arg(p, 2, handle), 1, p.handle,
                                                             p.null_arg == 5 ? nullptr : kName);
     },
     {1, 2}, {5}, true, Order::Standard, true, false},
    {"qvdevCreatePxuInstanceByProfileNameWithPlacement", 118,
     [](const Probe &p) {
       auto placement = record<qvdevPxuInstancePlacement_t>(p);
       int handle = 1;
       return qvdevCreatePxuInstanceByProfileNameWithPlacement(arg(p, 1, placement), arg(p, 2, handle),
                                                               p.null_arg == 3 ? nullptr : kName, p.handle,
                                                               p.null_arg == 5 ? nullptr : kName);
     },
     {1, 2, 3}, {5}, true, Order::Standard, true, false},
    {"qvdevDestroyPxuInstanceByInstanceName", 120,
     [](const Probe &p) { return qvdevDestroyPxuInstanceByInstanceName(p.handle, p.null_arg == 2 ? nullptr : kName); },
     {2}, {}, false, Order::HandleFirst, true, false},
    {"qvdevGetPxuInstanceByIndex", 121,
     [](const Probe &p) {
       int handle = number(p);
       return qvdevGetPxuInstanceByIndex(arg(p, 1, handle), 0, p.handle);
     },
     {1}, {}, false, Order::Standard, true, false},
    {"qvdevGetPxuInstance", 123,
     [](const Probe &p) {
       int handles[2] = {number(p), number(p)};
       int count = number(p);
       return qvdevGetPxuInstance(p.null_arg == 1 ? nullptr : handles, arg(p, 2, count), 1, p.handle);
     },
     {1, 2}, {}, false, Order::Standard, true, false},
    {"qvdevGetPxuInstanceById", 125,
     [](const Probe &p) {
       int handle = number(p);
       return qvdevGetPxuInstanceById(arg(p, 1, handle), 1, p.handle);
     },
     {1}, {}, false, Order::Standard, true, false},
    {"qvdevGetPxuInstanceProfileInfo", 126,
     [](const Probe &p) {
       auto r = record<qvdevPxuInstanceProfileInfo_t>(p);
       return qvdevGetPxuInstanceProfileInfo(arg(p, 1, r), 1, p.handle);
     },
     {1}, {}, false, Order::Standard, true, false},
    {"qvdevGetPxuInstancePossiblePlacements", 127,
     [](const Probe &p) {
       int count = number(p);
       auto placements = record<qvdevPxuInstancePlacement_t>(p);
       return qvdevGetPxuInstancePossiblePlacements(arg(p, 1, count), arg(p, 2, placements), 1, p.handle);
     },
     {1, 2}, {}, false, Order::Standard, true, false},
    {"qvdevGetPxuInstanceRemainingCapacity", 128,
     [](const Probe &p) {
       int capacity = number(p);
       return qvdevGetPxuInstanceRemainingCapacity(arg(p, 1, capacity), 1, p.handle);
     },
     {1}, {}, false, Order::Standard, true, false},
    {"qvdevGetMaxPxuInstanceCount", 130,
     [](const Probe &p) {
       int count = number(p);
       return qvdevGetMaxPxuInstanceCount(arg(p, 1, count), 1, p.handle);
     },
     {1}, {}, false, Order::Standard, true, false},
    {"qvdevGetAllPxuInstanceInfo", 131,
     [](const Probe &p) {
       int count = 1;  // a valid version: a test of the wrong argument would pass
       auto r = record<qvdevPxuInstanceInfo_t>(p);
       return qvdevGetAllPxuInstanceInfo(arg(p, 1, count), arg(p, 2, r), p.handle);
     },
     {1, 2}, {}, true, Order::Standard, true, false},
    {"qvdevCreateSPxuInstanceByProfileId", 143,
     [](const Probe &p) {
       int handle = number(p);
       return qvdevCreateSPxuInstanceByProfileId(arg(p, 1, handle), 1, p.handle, p.null_arg == 4 ? nullptr : kName);
     },
     {1}, {4}, false, Order::Standard, true, false},
    {"qvdevCreateSPxuInstanceByProfileName", 144,
     [](const Probe &p) {
       int handle = number(p);
       return qvdevCreateSPxuInstanceByProfileName(arg(p, 1, handle), p.null_arg == 2 ? nullptr : kName, p.handle,
                                                   p.null_arg == 4 ? nullptr : kName);
     },
     {1, 2}, {4}, false, Order::HandleFirst, true, false},
    {"qvdevDestroySPxuInstanceByInstanceName", 146,
     [](const Probe &p) { return qvdevDestroySPxuInstanceByInstanceName(p.handle, p.null_arg == 2 ? nullptr : kName); },
     {2}, {}, false, Order::HandleFirst, true, false},

    // Addressed by an instance handle.
    {"qvdevDestroyPxuInstanceByHandle", 119, [](const Probe &p) { return qvdevDestroyPxuInstanceByHandle(p.handle); },
     {}, {}, false, Order::Standard, true, true},
    {"qvdevDestroySPxuInstanceByHandle", 145, [](const Probe &p) { return qvdevDestroySPxuInstanceByHandle(p.handle); },
     {}, {}, false, Order::Standard, true, true},
    {"qvdevGetDeviceHandleFromPxuInstanceHandle", 122,
     [](const Probe &p) {
       int dev = number(p);
       return qvdevGetDeviceHandleFromPxuInstanceHandle(arg(p, 1, dev), p.handle);
     },
     {1}, {}, false, Order::HandleFirst, true, true},
    {"qvdevGetPxuInstanceInfo", 129,
     [](const Probe &p) {
       auto r = record<qvdevPxuInstanceInfo_t>(p);
       return qvdevGetPxuInstanceInfo(arg(p, 1, r), p.handle);
     },
     {1}, {}, false, Order::Standard, true, true},
    {"qvdevGetPxuInstanceId", 124,
     [](const Probe &p) {
       int id = number(p);
       return qvdevGetPxuInstanceId(arg(p, 1, id), p.handle);
     },
     {1}, {}, false, Order::Standard, true, true},
    {"qvdevUpdateSPxuInstanceQuotaByHandle", 148,
     [](const Probe &p) {
       auto r = record<qvdevUpdateSPxuInstanceQuota_t>(p);
       return qvdevUpdateSPxuInstanceQuotaByHandle(p.handle, arg(p, 2, r));
     },
     {2}, {}, true, Order::VersionBeforeHandle, true, true},
};

// What an export answers once its checks pass: the VM check and the
// virtual-function state are built; the other operations answer 10 until theirs is.
std::optional<int> passedResult(const Row &row) {
  if (row.slot == 19 || row.slot == 20) return QVDEV_SUCCESS;
  if (qvdev::kBackendSlots[row.slot].t20 == qvdev::SlotT20::PENDING) return QVDEV_ERROR_NOT_SUPPORTED;
  return std::nullopt;  // built by now: what it answers is for its own tests
}

struct Expectation {
  const char *what;
  Probe probe;
  std::optional<int> result;  // nullopt: whatever the operation answers
  bool passes_checks = false;
  size_t rediscoveries = 0;
};

// The probes of one row and what the departures of its row make of them.
std::vector<Expectation> expectationsFor(const Row &row) {
  const std::optional<int> passed = passedResult(row);
  std::vector<Expectation> list;
  list.push_back({"valid", {}, passed, true});
  for (int position : row.tested) list.push_back({"null tested pointer", {position, 6, 0}, 5});
  for (int position : row.untested) list.push_back({"null untested pointer", {position, 6, 0}, passed, true});
  for (int handle : {-1, 1, 0x105}) list.push_back({"handle out of range", {0, 6, handle}, 6});
  if (row.low_byte) {
    list.push_back({"instance that the map does not hold", {0, 6, 0x300}, passed, true, 0});
  } else {
    list.push_back({"instance that the map does not hold", {0, 6, 0x100}, 6, false, 1});
  }
  if (row.versioned) {
    list.push_back({"version 0", {0, 0, 0}, 3});
    list.push_back({"version 7", {0, 7, 0}, 3});
    list.push_back({"version 0 and a bad handle", {0, 0, -1}, row.order == Order::VersionBeforeHandle ? 3 : 6});
  } else {
    list.push_back({"version 0 is not tested", {0, 0, 0}, passed, true});
  }
  if (!row.tested.empty()) {
    list.push_back(
        {"null pointer and a bad handle", {row.tested.front(), 6, -1}, row.order == Order::HandleFirst ? 6 : 5});
  }
  return list;
}

class PartitionExports : public LibraryTest {
 protected:
  void SetUp() override { cards.add(qvsim::Card::type(20).serial(0x1111)); }

  size_t mapSize() {
    qvdev::ReadSection section;
    const qvdev::DeviceMap *map = qvdev::currentCardMap();
    return map ? map->size() : 0;
  }
};

TEST_F(PartitionExports, EveryExportAnswers4BeforeStart) {
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.name);
    plantLastError();
    EXPECT_EQ(row.call({}), QVDEV_ERROR_UNINITIALIZED);
    EXPECT_EQ(lastError(), row.stores ? 4u : kPlanted);
  }
}

TEST_F(PartitionExports, ChecksRunAsEachRowSays) {
  start();
  for (const Row &row : kRows) {
    for (const Expectation &e : expectationsFor(row)) {
      SCOPED_TRACE(std::string(row.name) + ": " + e.what);
      plantLastError();
      const size_t discovered = discoveries();
      const size_t entries = mapSize();
      const int result = row.call(e.probe);
      if (e.result) {
        EXPECT_EQ(result, *e.result);
      } else {
        EXPECT_TRUE(result != 3 && result != 4 && result != 5 && result != 6) << result;
      }
      const bool stored = result != 0 && row.stores;
      EXPECT_EQ(lastError(), stored ? static_cast<uint32_t>(result) : kPlanted);
      EXPECT_EQ(discoveries() - discovered, e.rediscoveries);
      EXPECT_EQ(mapSize(), entries) << "no export adds to the device map";
    }
  }
}

}  // namespace
}  // namespace dispatch_test
