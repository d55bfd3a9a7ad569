// The probes of an export row and the loops that hold every row to them.
#include "export_rows.h"

#include <string>

#include "common/last_error.h"
#include "common/state.h"
#include "qvdev.h"
#include "t20_interface/backend_slots.h"

namespace test_support {

// Turns each export row into a list of probes with expected results, then calls the export with
// each probe and compares result, last-error cell, discovery count and map size. The pending rule
// here supplies the expected result for probes that pass the checks. The cell is planted before
// every call, so a store and a missing store can be told apart.
std::optional<int> pendingAnswers10(const Row &row) {
  if (qvdev::kBackendSlots[row.slot].t20 == qvdev::SlotT20::PENDING) return QVDEV_ERROR_NOT_SUPPORTED;
  return std::nullopt;
}

namespace {

struct Expectation {
  const char *what;
  Probe probe;
  std::optional<int> result;  // nullopt: whatever the operation answers
  bool passes_checks = false;
  size_t rediscoveries = 0;
};

// The probes of one row and what the departures of its row make of them.
std::vector<Expectation> expectationsFor(const Row &row, PassedResult passed_result) {
  const std::optional<int> passed = passed_result(row);
  std::vector<Expectation> list;
  list.push_back({"valid", {}, passed, true});
  for (int position : row.tested) list.push_back({"null tested pointer", {position, 6, 0}, 5});
  for (int position : row.untested) list.push_back({"null untested pointer", {position, 6, 0}, passed, true});
  // 0x105 has the low byte 5, so it is out of range also for a row that drops the upper bits.
  for (int handle : {-1, 1, 0x105}) list.push_back({"handle out of range", {0, 6, handle}, 6});
  // A low-byte row sees 0x300 as handle 0 and passes. Another row looks for the instance,
  // rediscovers once in vain and answers 6.
  if (row.low_byte) {
    list.push_back({"instance that the map does not hold", {0, 6, 0x300}, passed, true, 0});
  } else {
    list.push_back({"instance that the map does not hold", {0, 6, 0x100}, 6, false, 1});
  }
  if (row.versioned) {
    list.push_back({"version 0", {0, 0, 0}, 3});
    list.push_back({"version 7", {0, 7, 0}, 3});
    // Both arguments are wrong, so the result shows which check ran first.
    list.push_back({"version 0 and a bad handle", {0, 0, -1}, row.order == Order::VersionBeforeHandle ? 3 : 6});
  } else {
    list.push_back({"version 0 is not tested", {0, 0, 0}, passed, true});
  }
  if (!row.tested.empty()) {
    list.push_back(
        {"null pointer and a bad handle", {row.tested.front(), 6, -1}, row.order == Order::HandleFirst ? 6 : 5});
  }
  // Only probes that get past the checks reach the operation, so only they add its own
  // discoveries.
  for (Expectation &e : list) {
    if (e.passes_checks) e.rediscoveries += row.own_discoveries;
  }
  return list;
}

}  // namespace

size_t ExportRowsTest::mapSize() {
  // Held until the function returns, so the map is read inside the section.
  qvdev::ReadSection section;
  const qvdev::DeviceMap *map = qvdev::currentCardMap();
  return map ? map->size() : 0;
}

void ExportRowsTest::everyRowAnswers4BeforeStart(const std::vector<Row> &rows) {
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    plantLastError();
    EXPECT_EQ(row.call({}), QVDEV_ERROR_UNINITIALIZED);
    EXPECT_EQ(lastError(), row.stores ? 4u : kPlanted);
  }
}

void ExportRowsTest::checksRunAsEachRowSays(const std::vector<Row> &rows, PassedResult passed) {
  for (const Row &row : rows) {
    for (const Expectation &e : expectationsFor(row, passed)) {
      SCOPED_TRACE(std::string(row.name) + ": " + e.what);
      plantLastError();
      const size_t discovered = discoveries();
      const size_t entries = mapSize();
      const int result = row.call(e.probe);
      if (e.result) {
        EXPECT_EQ(result, *e.result);
      } else {
        // With no fixed answer, a code of the checks (3 to 6) would mean that a valid probe was
        // refused.
        EXPECT_TRUE(result != 3 && result != 4 && result != 5 && result != 6) << result;
      }
      const bool stored = result != 0 && row.stores;
      // After a success, nested queries may have left their own failure in the cell, so it is not
      // compared.
      if (result != 0 || !row.nested_stores) {
        EXPECT_EQ(lastError(), stored ? static_cast<uint32_t>(result) : kPlanted);
      }
      EXPECT_EQ(discoveries() - discovered, e.rediscoveries);
      EXPECT_EQ(mapSize(), entries) << "no export adds to the device map";
    }
  }
}

}  // namespace test_support
