// The checks of the link exports, one row per export, through the shared export-row
// loops; and the port, which the exports pass on for the operation to check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export_rows.h"
#include "link_fixture.h"
#include "model_ncs.h"
#include "qvdev.h"

namespace link_test {
using namespace test_support;
namespace {

// The port every row asks; the rows are plain functions, so it is a file-level value.
uint32_t g_port = 0;

// (record *, int dev, u32 port) with every standard step.
#define LINK_ROW(fn, type, slot)                                      \
  Row {                                                               \
#fn, slot,                                                          \
        [](const Probe &p) {                                            \
          auto r = record<type>(p);                                     \
          return fn(arg(p, 1, r), p.handle, g_port);                     \
        },                                                              \
        {1}, {}, true, Order::Standard, true, false \
  }

// (record without a version word *, int dev, u32 port): any contents pass.
#define UNVERSIONED_LINK_ROW(fn, type, slot)                          \
  Row {                                                               \
#fn, slot,                                                          \
        [](const Probe &p) {                                            \
          type r;                                                       \
          std::memset(&r, static_cast<int>(p.version), sizeof(r));      \
          return fn(arg(p, 1, r), p.handle, g_port);                     \
        },                                                              \
        {1}, {}, false, Order::Standard, true, false \
  }

const std::vector<Row> kRows = {
    LINK_ROW(qvdevGetPXULinkStatus, qvdevPXULinkStatus_t, 50),
    UNVERSIONED_LINK_ROW(qvdevGetPXULinkStatusV2, qvdevPXULinkStatusV2_t, 51),
    LINK_ROW(qvdevGetPXULinkVersion, qvdevPXULinkVersion_t, 49),
    LINK_ROW(qvdevGetPXULinkSpeedInfo, qvdevPXULinkSpeedInfo_t, 53),
    LINK_ROW(qvdevGetPXULinkCapability, qvdevPXULinkCapability_t, 54),
    LINK_ROW(qvdevGetPXULinkPortMode, qvdevPXULinkPortMode_t, 84),
    LINK_ROW(qvdevSetPXULinkPortMode, qvdevPXULinkPortMode_t, 85),
    LINK_ROW(qvdevGetPXULinkOverRoCECtrl, qvdevPXULinkOverRoCECtrl_t, 86),
    {"qvdevSetRoceCtrl",
     87,
     [](const Probe &p) {
       auto r = record<qvdevPXULinkOverRoCECtrl_t>(p);
       return qvdevSetRoceCtrl(arg(p, 1, r), p.handle, g_port);
     },
     {1},
     {},
     false,
     Order::Standard,
     true,
     false},
    LINK_ROW(qvdevGetPXULinkPortIP, qvdevPXULinkPortIP_t, 94),
    LINK_ROW(qvdevGetPXULinkRemoteInfo, qvdevPXULinkRemoteInfo_t, 66),
    RECORD_ROW(qvdevGetPXULinkDevSN, qvdevPXULinkDevSN_t, 67),
    RECORD_ROW(qvdevGetQsfpddStatus, qvdevQsfpddStatus_t, 48),
    {"qvdevDisablePXULink",
     64,
     [](const Probe &p) { return qvdevDisablePXULink(p.handle, g_port); },
     {},
     {},
     false,
     Order::Standard,
     true,
     false},
    {"qvdevEnablePXULink",
     65,
     [](const Probe &p) { return qvdevEnablePXULink(p.handle, g_port); },
     {},
     {},
     false,
     Order::Standard,
     true,
     false},
    UNVERSIONED_LINK_ROW(qvdevGetOpticalInfo, qvdevOpticalInfo_t, 52),
    LINK_ROW(qvdevGetPXULinkCounter, qvdevPXULinkCounter_t, 55),
    UNVERSIONED_LINK_ROW(qvdevGetPXULinkCounterExt, qvdevPXULinkCounterExt_t, 56),
    UNVERSIONED_LINK_ROW(qvdevGetPXULinkBasicCounter, qvdevPXULinkBasicCounter_t, 57),
    UNVERSIONED_LINK_ROW(qvdevGetPXULinkCongestionCtrlCounter, qvdevPXULinkCongestionCtrlCounter_t, 58),
    UNVERSIONED_LINK_ROW(qvdevGetPXULinkErrorCounter, qvdevPXULinkErrorCounter_t, 59),
    UNVERSIONED_LINK_ROW(qvdevGetPXULinkFlowCtrlCounter, qvdevPXULinkFlowCtrlCounter_t, 60),
    UNVERSIONED_LINK_ROW(qvdevGetPXULinkEventCounter, qvdevPXULinkEventCounter_t, 61),
    UNVERSIONED_LINK_ROW(qvdevGetPXULinkTaskStatsCounter, qvdevPXULinkTaskStatsCounter_t, 62),
    LINK_ROW(qvdevResetPXULinkCounter, qvdevResetPXULinkCounter_t, 63),
};

// On a PXU-D30 whose ports and network services all answer, every built operation succeeds, but the set
// of a mode, whose zeroed record asks for mode 0, and the QSFP-DD status, which is not a PXU-D30's.
std::optional<int> linkAnswers(const Row &row) {
  if (std::optional<int> pending = pendingAnswers10(row)) return pending;
  if (std::string_view(row.name) == "qvdevSetPXULinkPortMode") return QVDEV_ERROR_INVALID_ARGUMENT;
  if (std::string_view(row.name) == "qvdevGetQsfpddStatus") return QVDEV_ERROR_NOT_SUPPORTED;
  return QVDEV_SUCCESS;
}

class LinkExports : public ExportRowsTest {
 protected:
  void SetUp() override {
    g_port = 0;
    host.layer<qvsim::LinkModel>();
    cards.add(qvsim::Card::type(26));
    host.layer<qvsim::NcsModel>().card(static_cast<unsigned>(cards.number_of(0)));
  }
};

TEST_F(LinkExports, EveryExportAnswers4BeforeStart) { everyRowAnswers4BeforeStart(kRows); }

TEST_F(LinkExports, ChecksRunAsEachRowSays) {
  start();
  checksRunAsEachRowSays(kRows, linkAnswers);
}

// Port -1 as unsigned reaches every operation that takes a port, whose check answers
// 11; the rows without a port, and the operations not built yet, answer as before.
TEST_F(LinkExports, ThePortGoesToTheOperationUnchecked) {
  start();
  g_port = 0xFFFFFFFFu;
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.name);
    const std::optional<int> answer = linkAnswers(row);
    const bool takes_port = row.slot != 67 && row.slot != 48;
    const bool checked = takes_port && answer != QVDEV_ERROR_NOT_SUPPORTED;
    qvdevGetLastError();
    EXPECT_EQ(row.call({}), checked ? QVDEV_ERROR_INVALID_LINK : *answer);
    if (checked) {
      EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_LINK);
    }
  }
  g_port = 0;
  EXPECT_EQ(qvdevDisablePXULink(0, 99), QVDEV_ERROR_INVALID_LINK);
  host.clear_log();
  EXPECT_EQ(qvdevDisablePXULink(-1, 0), QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_TRUE(host.log().empty());
}

}  // namespace
}  // namespace link_test
