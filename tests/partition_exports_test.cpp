// The checks of the partitioning and virtualisation exports, one row per export:
// the order of the initialisation, pointer, handle and version tests, which
// pointers are tested, which failures are stored, the exports that take only the
// low byte of an instance handle, and the operation reached once the checks pass
// (10 while its subsystem is not built).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "export_rows.h"
#include "model_partition.h"
#include "qvdev.h"

namespace partition_test {
using namespace test_support;
namespace {

// Serves as profile name and instance name alike: the rows set a null pointer against a valid one
// and do not vary the text.
constexpr const char kName[] = "name";

// The fields go by position: name, slot, call, the pointer arguments that must not be null, those
// that may be, whether the record's version is tested, the order of the tests, then further flags.
// Arguments count from 1. Two booleans swapped by mistake still compile and change what the row
// claims. Fields left off the end take their defaults; of the rows written out in full,
// qvdevGetPxuInstanceByIndex alone gives more than nine.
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
    {"qvdevInternalGetCardVMnum",
     20,
     [](const Probe &p) {
       // The record is built anew from the probe in each call, so nothing that an earlier probe's
       // call wrote is left in it.
       auto r = record<qvdevCardVfState_t>(p);
       // The number given to arg is the argument's position in the export's signature and must
       // agree with the row's list: with null_arg at 1 the export gets a null pointer instead of
       // the record's address.
       return qvdevInternalGetCardVMnum(arg(p, 1, r), p.handle);
     },
     {1},
     {},
     false,
     Order::Standard,
     false,
     false},
    {"qvdevInternalGetVMcheck",
     19,
     [](const Probe &p) {
       // Slot 19 has its operation built, so once the checks pass passedResult expects success
       // from this call and not the pending 10.
       auto r = record<qvdevVMcheck_t>(p);
       return qvdevInternalGetVMcheck(arg(p, 1, r), p.handle);
     },
     {1},
     {},
     false,
     Order::Standard,
     false,
     false},
    RECORD_ROW(qvdevGetDockerParam, qvdevDockerParam_t, 138),
    {"qvdevRestoreVpxu",
     159,
     [](const Probe &p) { return qvdevRestoreVpxu(p.handle); },
     {},
     {},
     false,
     Order::Standard,
     true,
     false},
    RECORD_ROW(qvdevGetSPxuProfileIdInfo, qvdevSPxuProfileIdInfo_t, 151),
    {"qvdevGetSPxuProfileInfo",
     152,
     [](const Probe &p) {
       auto r = record<qvdevSPxuProfileInfo_t>(p);
       // The 3 goes by value, so argument 2 has no place in the pointer lists and the row names
       // argument 1 alone.
       return qvdevGetSPxuProfileInfo(arg(p, 1, r), 3, p.handle);
     },
     {1},
     {},
     true,
     Order::Standard,
     true,
     false},
    {"qvdevCreateSPxuProfileInfo",
     153,
     [](const Probe &p) {
       auto r = record<qvdevCreateSPxuProfileInfo_t>(p);
       r.quota = 10;  // one the driver takes: its refusal of 0 % reads as a failed check
       int id = number(p);
       // Two pointers are tested, so the row lists both; each probe nulls one and leaves the other
       // good, which shows that neither test hides behind the other.
       return qvdevCreateSPxuProfileInfo(arg(p, 1, r), arg(p, 2, id), p.handle);
     },
     {1, 2},
     {},
     true,
     Order::Standard,
     true,
     false},
    {"qvdevDestroySPxuProfileInfo",
     154,
     [](const Probe &p) { return qvdevDestroySPxuProfileInfo(3, p.handle); },
     {},
     {},
     false,
     Order::Standard,
     true,
     false},
    RECORD_ROW(qvdevGetSPxuInstanceInfo, qvdevSPxuInstanceInfo_t, 147),
    {"qvdevGetAllSPxuInstanceInfo",
     150,
     [](const Probe &p) {
       int count = 1;  // a valid version: a test of the wrong argument would pass
       auto r = record<qvdevSPxuInstanceInfo_t>(p);
       // The record is argument 2 here, behind the count, so the version has to be read through
       // the second pointer and not the first.
       return qvdevGetAllSPxuInstanceInfo(arg(p, 1, count), arg(p, 2, r), p.handle);
     },
     {1, 2},
     {},
     true,
     Order::Standard,
     true,
     false},
    {"qvdevUpdateSPxuInstanceQuotaByInstanceName",
     149,
     [](const Probe &p) {
       auto r = record<qvdevUpdateSPxuInstanceQuota_t>(p);
       // The name is a pointer already, so its null case is written out by hand instead of going
       // through arg. The handle comes first in this signature, which moves the name to position 2
       // and the record to 3.
       return qvdevUpdateSPxuInstanceQuotaByInstanceName(p.handle, p.null_arg == 2 ? nullptr : kName, arg(p, 3, r));
     },
     {2, 3},
     {},
     true,
     Order::Standard,
     true,
     false},

    // Instances of a device.
    {"qvdevCreatePxuInstanceByProfileId",
     115,
     [](const Probe &p) {
       int handle = number(p);
       // The instance name, argument 4, stands in the second list: a null there is no failed
       // check, and the creation goes on without a name. The handle to fill, argument 1, must be
       // given.
       return qvdevCreatePxuInstanceByProfileId(arg(p, 1, handle), 1, p.handle, p.null_arg == 4 ? nullptr : kName);
     },
     {1},
     {4},
     false,
     Order::Standard,
     true,
     false},
    {"qvdevCreatePxuInstanceByProfileName",
     116,
     [](const Probe &p) {
       int handle = number(p);
       // Two strings with different rules: a null profile name (argument 2) is refused, a null
       // instance name (argument 4) is accepted. Swapping their numbers would still compile and
       // test the wrong rule.
       return qvdevCreatePxuInstanceByProfileName(arg(p, 1, handle), p.null_arg == 2 ? nullptr : kName, p.handle,
                                                  p.null_arg == 4 ? nullptr : kName);
     },
     {1, 2},
     {4},
     false,
     Order::Standard,
     true,
     false},
    {"qvdevCreatePxuInstanceByProfileIdWithPlacement",
     117,
     [](const Probe &p) {
       auto placement = record<qvdevPxuInstancePlacement_t>(p);
       // Fixed at 1 and not taken from the probe, for the reason given at the count of
       // qvdevGetAllSPxuInstanceInfo: the versioned record is argument 1, and a version read from
       // this handle instead would look valid.
       int handle = 1;
       return qvdevCreatePxuInstanceByProfileIdWithPlacement(arg(p, 1, placement), arg(p, 2, handle), 1, p.handle,
                                                             p.null_arg == 5 ? nullptr : kName);
     },
     {1, 2},
     {5},
     true,
     Order::Standard,
     true,
     false},
    {"qvdevCreatePxuInstanceByProfileNameWithPlacement",
     118,
     [](const Probe &p) {
       auto placement = record<qvdevPxuInstancePlacement_t>(p);
       int handle = 1;
       // Choosing the profile by name adds a third required pointer to the two of the variant by
       // id; the instance name stays optional at position 5.
       return qvdevCreatePxuInstanceByProfileNameWithPlacement(arg(p, 1, placement), arg(p, 2, handle),
                                                               p.null_arg == 3 ? nullptr : kName, p.handle,
                                                               p.null_arg == 5 ? nullptr : kName);
     },
     {1, 2, 3},
     {5},
     true,
     Order::Standard,
     true,
     false},
    {"qvdevDestroyPxuInstanceByInstanceName",
     120,
     [](const Probe &p) { return qvdevDestroyPxuInstanceByInstanceName(p.handle, p.null_arg == 2 ? nullptr : kName); },
     {2},
     {},
     false,
     Order::HandleFirst,
     true,
     false},
    {"qvdevGetPxuInstanceByIndex",
     121,
     [](const Probe &p) {
       int handle = number(p);
       return qvdevGetPxuInstanceByIndex(arg(p, 1, handle), 0, p.handle);
     },
     // It looks at the driver's instances afresh.
     {1},
     {},
     false,
     Order::Standard,
     true,
     false,
     false,
     1},
    {"qvdevGetPxuInstance",
     123,
     [](const Probe &p) {
       int handles[2] = {number(p), number(p)};
       int count = number(p);
       // The array turns into a pointer by itself, so its null case is written out, while the
       // count goes through arg. Both are required, as the row's {1, 2} says.
       return qvdevGetPxuInstance(p.null_arg == 1 ? nullptr : handles, arg(p, 2, count), 1, p.handle);
     },
     {1, 2},
     {},
     false,
     Order::Standard,
     true,
     false},
    {"qvdevGetPxuInstanceById",
     125,
     [](const Probe &p) {
       int handle = number(p);
       return qvdevGetPxuInstanceById(arg(p, 1, handle), 1, p.handle);
     },
     {1},
     {},
     false,
     Order::Standard,
     true,
     false},
    {"qvdevGetPxuInstanceProfileInfo",
     126,
     [](const Probe &p) {
       // A record is passed, yet the row's version flag is false: unlike in
       // qvdevGetAllPxuInstanceInfo, a version the probe spoils is not expected to be refused.
       auto r = record<qvdevPxuInstanceProfileInfo_t>(p);
       return qvdevGetPxuInstanceProfileInfo(arg(p, 1, r), 1, p.handle);
     },
     {1},
     {},
     false,
     Order::Standard,
     true,
     false},
    {"qvdevGetPxuInstancePossiblePlacements",
     127,
     [](const Probe &p) {
       int count = 4;  // a room of 0 is the operation's own refusal
       auto placements = record<qvdevPxuInstancePlacement_t>(p);
       return qvdevGetPxuInstancePossiblePlacements(arg(p, 1, count), arg(p, 2, placements), 1, p.handle);
     },
     {1, 2},
     {},
     false,
     Order::Standard,
     true,
     false},
    {"qvdevGetPxuInstanceRemainingCapacity",
     128,
     [](const Probe &p) {
       int capacity = number(p);
       return qvdevGetPxuInstanceRemainingCapacity(arg(p, 1, capacity), 1, p.handle);
     },
     {1},
     {},
     false,
     Order::Standard,
     true,
     false},
    {"qvdevGetMaxPxuInstanceCount",
     130,
     [](const Probe &p) {
       int count = number(p);
       return qvdevGetMaxPxuInstanceCount(arg(p, 1, count), 1, p.handle);
     },
     {1},
     {},
     false,
     Order::Standard,
     true,
     false},
    {"qvdevGetAllPxuInstanceInfo",
     131,
     [](const Probe &p) {
       int count = 1;  // a valid version: a test of the wrong argument would pass
       auto r = record<qvdevPxuInstanceInfo_t>(p);
       return qvdevGetAllPxuInstanceInfo(arg(p, 1, count), arg(p, 2, r), p.handle);
     },
     {1, 2},
     {},
     true,
     Order::Standard,
     true,
     false},
    {"qvdevCreateSPxuInstanceByProfileId",
     143,
     [](const Probe &p) {
       int handle = number(p);
       // Same arguments and same order of tests as qvdevCreatePxuInstanceByProfileId, with the
       // optional name again in position 4.
       return qvdevCreateSPxuInstanceByProfileId(arg(p, 1, handle), 1, p.handle, p.null_arg == 4 ? nullptr : kName);
     },
     {1},
     {4},
     false,
     Order::Standard,
     true,
     false},
    {"qvdevCreateSPxuInstanceByProfileName",
     144,
     [](const Probe &p) {
       int handle = number(p);
       // The arguments match qvdevCreatePxuInstanceByProfileName, but this row says
       // Order::HandleFirst where that one says Order::Standard. When handle and pointer are both
       // bad, the two exports answer for different faults, so the rows must not be made alike.
       return qvdevCreateSPxuInstanceByProfileName(arg(p, 1, handle), p.null_arg == 2 ? nullptr : kName, p.handle,
                                                   p.null_arg == 4 ? nullptr : kName);
     },
     {1, 2},
     {4},
     false,
     Order::HandleFirst,
     true,
     false},
    {"qvdevDestroySPxuInstanceByInstanceName",
     146,
     [](const Probe &p) { return qvdevDestroySPxuInstanceByInstanceName(p.handle, p.null_arg == 2 ? nullptr : kName); },
     {2},
     {},
     false,
     Order::HandleFirst,
     true,
     false},

    // Addressed by an instance handle.
    {"qvdevDestroyPxuInstanceByHandle",
     119,
     [](const Probe &p) { return qvdevDestroyPxuInstanceByHandle(p.handle); },
     {},
     {},
     false,
     Order::Standard,
     true,
     true},
    {"qvdevDestroySPxuInstanceByHandle",
     145,
     [](const Probe &p) { return qvdevDestroySPxuInstanceByHandle(p.handle); },
     {},
     {},
     false,
     Order::Standard,
     true,
     true},
    {"qvdevGetDeviceHandleFromPxuInstanceHandle",
     122,
     [](const Probe &p) {
       int dev = number(p);
       // The handle is tested before the pointer, unlike in the two getters below, which also take
       // an instance handle and one output but keep the standard order.
       return qvdevGetDeviceHandleFromPxuInstanceHandle(arg(p, 1, dev), p.handle);
     },
     {1},
     {},
     false,
     Order::HandleFirst,
     true,
     true},
    {"qvdevGetPxuInstanceInfo",
     129,
     [](const Probe &p) {
       auto r = record<qvdevPxuInstanceInfo_t>(p);
       // The single-instance getter has its version flag false, while qvdevGetAllPxuInstanceInfo,
       // which fills the same record type, has it true.
       return qvdevGetPxuInstanceInfo(arg(p, 1, r), p.handle);
     },
     {1},
     {},
     false,
     Order::Standard,
     true,
     true},
    {"qvdevGetPxuInstanceId",
     124,
     [](const Probe &p) {
       int id = number(p);
       return qvdevGetPxuInstanceId(arg(p, 1, id), p.handle);
     },
     {1},
     {},
     false,
     Order::Standard,
     true,
     true},
    {"qvdevUpdateSPxuInstanceQuotaByHandle",
     148,
     [](const Probe &p) {
       auto r = record<qvdevUpdateSPxuInstanceQuota_t>(p);
       // With the handle as argument 1 the record is argument 2, hence {2}. Of the rows written
       // out, this alone tests the version before the handle; its counterpart by instance name
       // keeps the standard order.
       return qvdevUpdateSPxuInstanceQuotaByHandle(p.handle, arg(p, 2, r));
     },
     {2},
     {},
     true,
     Order::VersionBeforeHandle,
     true,
     true},
};

// The VM check and the virtual-function state are built; the other operations
// answer 10 until theirs is.
std::optional<int> passedResult(const Row &row) {
  // The choice goes by slot, not by name, so slot 20 covers two rows: qvdevGetCardVfState and
  // qvdevInternalGetCardVMnum. Building another operation means adding its slot here, or its rows
  // go on expecting the pending answer.
  if (row.slot == 19 || row.slot == 20) return QVDEV_SUCCESS;
  return pendingAnswers10(row);
}

// One fixture serves both tests, which differ in whether start() has run when the rows are called.
class PartitionExports : public ExportRowsTest {
 protected:
  // Adds the card but leaves start() to the tests, since one of them needs the library not yet
  // started. No partition mode, profile or instance is set up.
  void SetUp() override { cards.add(qvsim::Card::type(20).serial(0x1111)); }
};

// Neither SetUp nor this body calls start(), so the initialisation test has to answer first for
// each row, whatever its Order.
TEST_F(PartitionExports, EveryExportAnswers4BeforeStart) { everyRowAnswers4BeforeStart(kRows); }

// All rows share one started library and one card, so a row that changed the card would disturb
// those after it.
TEST_F(PartitionExports, ChecksRunAsEachRowSays) {
  // The card is partitioned in no mode: a creation that passes its checks is refused
  // and leaves the card as it was for the rows after it.
  start();
  // passedResult is handed over as a function because the expected answer after the checks depends
  // on the row's slot.
  checksRunAsEachRowSays(kRows, passedResult);
}

}  // namespace
}  // namespace partition_test
