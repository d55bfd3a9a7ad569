// The checks of the seven setter exports, one row per export: the four internal
// setters check no version and store nothing, the other three check the version
// and store every failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "export_rows.h"
#include "model_setters.h"
#include "qvdev.h"
#include "qvsim.h"

namespace setters_test {
using namespace test_support;
namespace {

// (record *, int dev) that checks no version and stores nothing.
#define INTERNAL_ROW(fn, type, slot)                      \
  Row {                                                   \
#fn, slot,                                              \
        [](const Probe &p) {                                \
          auto r = record<type>(p);                         \
          return fn(arg(p, 1, r), p.handle);                \
        },                                                  \
        {1}, {}, false, Order::Standard, false, false \
  }

const std::vector<Row> kRows = {
    INTERNAL_ROW(qvdevInternalSetPower, qvdevSetPower_t, 35),
    INTERNAL_ROW(qvdevInternalSetDefault, qvdevSetDefault_t, 36),
    INTERNAL_ROW(qvdevInternalSetFrequency, qvdevSetFrequency_t, 39),
    INTERNAL_ROW(qvdevInternalSetRetiredPagesOperation, qvdevRetiredPagesOperation_t, 83),
    RECORD_ROW(qvdevSetIpuFrequency, qvdevSetIpuFrequency_t, 98),
    RECORD_ROW(qvdevSetPowerManagementLimitation, qvdevPowerManagementLimitation_t, 35),
    RECORD_ROW(qvdevGetPowerManagementLimitation, qvdevPowerManagementLimitation_t, 35),
};

class SetterExports : public ExportRowsTest {
 protected:
  void SetUp() override { cards.add(qvsim::Card::type(30).serial(0x1111)); }
};

TEST_F(SetterExports, EveryExportAnswers4BeforeStart) { everyRowAnswers4BeforeStart(kRows); }

TEST_F(SetterExports, ChecksRunAsEachRowSays) {
  start();
  checksRunAsEachRowSays(kRows);
}

TEST_F(SetterExports, Version9IsRefusedOnlyByTheVersionedExports) {
  start();
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.name);
    plantLastError();
    const int result = row.call({0, 9, 0});
    if (row.versioned) {
      EXPECT_EQ(result, QVDEV_ERROR_UNSUPPORTED_API_VERSION);
      EXPECT_EQ(lastError(), 3u);
    } else {
      EXPECT_NE(result, QVDEV_ERROR_UNSUPPORTED_API_VERSION);
      EXPECT_EQ(lastError(), kPlanted);
    }
  }
}

TEST_F(SetterExports, OnlyTheVersionedExportsStoreTheOperationsFailure) {
  start();
  // Every request fails: the operations' own results, not the checks'.
  for (uint32_t number : {qvsim::kSetPowerLimit, qvsim::kSetFrequency, 0x80145A31u, 0x40905A06u}) {
    host.fault(qvsim::kControlNode, number, qvsim::Fault::error(EACCES).always());
  }
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.name);
    plantLastError();
    const int result = row.call({});
    EXPECT_NE(result, QVDEV_SUCCESS);
    EXPECT_EQ(lastError(), row.stores ? static_cast<uint32_t>(result) : kPlanted);
  }
}

}  // namespace
}  // namespace setters_test
