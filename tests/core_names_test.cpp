// Result, card-name and XID texts, and the per-thread last-error cell.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/last_error.h"
#include "qvdev.h"

namespace {

// Checks the three code-to-text lookups against tables, then the cell that keeps a thread's last
// error. Each table row pairs a code with its text or with null, and expectNames() walks the rows
// for whichever lookup it is given. The cell tests store through qvdev::storeLastError() and read
// through the exported qvdevGetLastError(), which also empties the cell. Tests in one process
// share the main thread's cell, so a test that stores there has to read it before it ends; the
// first cell test expects to find 0.
struct NameCase {
  int code;
  const char *name;  // null: the lookup must answer a null pointer
};

void expectNames(const char *(*lookup)(int), const std::vector<NameCase> &cases) {
  for (const NameCase &c : cases) {
    const char *got = lookup(c.code);
    if (c.name == nullptr) {
      EXPECT_EQ(got, nullptr) << "code " << c.code;
    } else {
      // Leaves this function at the first unexpected null, so the remaining rows are not looked
      // at; the calling test goes on.
      ASSERT_NE(got, nullptr) << "code " << c.code;
      EXPECT_STREQ(got, c.name) << "code " << c.code;
    }
  }
}

// Codes 0 to 16 have names. Others, such as 17, -2 and 1000, share one fallback text, while -1
// alone among the tested codes gives a null pointer. The comparison is exact, so the mixed case of
// "QVDev_ERROR" in the fallback matters.
TEST(Names, ResultCodes) {
  expectNames(qvdevGetErrorString, {
                                       {0, "QVDEV_SUCCESS"},
                                       {1, "QVDEV_ERROR_NO_DRIVER"},
                                       {2, "QVDEV_ERROR_LOW_DRIVER_VERSION"},
                                       {3, "QVDEV_ERROR_UNSUPPORTED_API_VERSION"},
                                       {4, "QVDEV_ERROR_UNINITIALIZED"},
                                       {5, "QVDEV_ERROR_INVALID_ARGUMENT"},
                                       {6, "QVDEV_ERROR_INVALID_DEVICE_ID"},
                                       {7, "QVDEV_ERROR_UNKNOWN"},
                                       {8, "QVDEV_ERROR_MALLOC"},
                                       {9, "QVDEV_ERROR_INSUFFICIENT_SPACE"},
                                       {10, "QVDEV_ERROR_NOT_SUPPORTED"},
                                       {11, "QVDEV_ERROR_INVALID_LINK"},
                                       {12, "QVDEV_ERROR_NO_DEVICES"},
                                       {13, "QVDEV_ERROR_NO_PERMISSION"},
                                       {14, "QVDEV_ERROR_NOT_FOUND"},
                                       {15, "QVDEV_ERROR_IN_USE"},
                                       {16, "QVDEV_ERROR_DUPLICATE"},
                                       {17, "QVDev_ERROR not found!"},  // event-wait time-out has no row
                                       {-2, "QVDev_ERROR not found!"},
                                       {1000, "QVDev_ERROR not found!"},
                                       {-1, nullptr},
                                   });
}

// Several codes may share a name, as 16 to 19 do. The "Unknown" rows probe the gaps between named
// codes, such as 21, 22 and 28, and the first code past the last named one, 33. As with the result
// codes, -1 gives null and not the fallback.
TEST(Names, CardTypes) {
  expectNames(qvdevGetCardNameString,
              {
                  {0, "PXU-A10"},  {1, "PXU-B20"},  {16, "PXU-B10"}, {17, "PXU-B10"}, {18, "PXU-B10"}, {19, "PXU-B10"},
                  {20, "PXU-B30"}, {23, "PXU-H20"}, {24, "PXU-H10"}, {25, "PXS-E10"}, {26, "PXU-D30"}, {27, "PXU-D25"},
                  {29, "PXV-F10"}, {30, "PXU-D20"}, {31, "PXU-D10"}, {32, "PXV-F20"}, {2, "Unknown"},  {15, "Unknown"},
                  {21, "Unknown"}, {22, "Unknown"}, {28, "Unknown"}, {33, "Unknown"}, {-5, "Unknown"}, {-1, nullptr},
              });
}

TEST(Names, XidKinds) {
  // The position in this array is the code, so a name inserted in the middle shifts every later
  // one.
  const char *const kNames[] = {
      "QVDEV_XID_NO_ERROR",
      "QVDEV_XID_SW_NOTIFY_ERROR",
      "QVDEV_XID_MCU_ERROR",
      "QVDEV_XID_ECC_ERROR",
      "QVDEV_XID_RPC_ERROR",
      "QVDEV_XID_ILLEGAL_ACCESS_ERROR",
      "QVDEV_XID_CRC_ERROR",
      "QVDEV_XID_PXULINK_ERROR",
      "QVDEV_XID_HBM_ERROR",
      "QVDEV_XID_OVER_TEMP_ERROR",
      "QVDEV_XID_PREV_HALT_ERROR",
      "QVDEV_XID_PCIE_REPLAY_ERROR",
      "QVDEV_XID_HEARTBEAT_ERROR",
      "QVDEV_XID_PAGE_RETIREMENT_ERROR",
      "QVDEV_XID_FALLEN_OFF_ERROR",
      "QVDEV_XID_DBE_ECC_ERROR",
      "QVDEV_XID_PCIE_DMA_ERROR",
      "QVDEV_XID_STOPPED_PROCESSING_ERROR",
      "QVDEV_XID_SMMU_ERROR",
      "QVDEV_XID_PXULINK_REPLAY_ERROR",
      "QVDEV_XID_IPU_RESET_ERROR",
      "QVDEV_XID_PCIE_LINK_ERR",
      "QVDEV_XID_PCIE_CTX_ERR",
      "QVDEV_XID_NOC_BUS_ERR",
      "QVDEV_XID_DEV_SYS_0_ERR",
      "QVDEV_XID_PAGE_ADDRESS_RESOURCE_EXCEEDED_ERR",
      "QVDEV_XID_PAGE_RETIREMENT_RESOURCE_EXCEEDED_ERR",
      "XID_PXULINK_CDR_LOSS",
      "XID_PXULINK_FATAL_ERR_HIGH_FREQ_LOCAL_FAULT",
      "XID_PXULINK_FATAL_ERR_HIGH_FREQ_REMOTE_FAULT",
      "XID_PXULINK_FATAL_ERR_LOCAL_FAULT",
      "XID_PXULINK_FATAL_ERR_REMOTE_FAULT",
  };
  std::vector<NameCase> cases;
  // The bound must equal the number of names above, 32; the code 32 itself is then the first one
  // expected to be "Unknown".
  for (int code = 0; code < 32; ++code) cases.push_back({code, kNames[code]});
  cases.push_back({32, "Unknown"});
  cases.push_back({-7, "Unknown"});
  cases.push_back({-1, nullptr});
  expectNames(qvdevGetXidErrorString, cases);
  // The table uses bare numbers, so these two lines tie the public constants to the names: a
  // constant with a changed number would fail here.
  EXPECT_STREQ(qvdevGetXidErrorString(QVDEV_XID_SMMU_ERROR), "QVDEV_XID_SMMU_ERROR");
  EXPECT_STREQ(qvdevGetXidErrorString(XID_PXULINK_FATAL_ERR_REMOTE_FAULT), "XID_PXULINK_FATAL_ERR_REMOTE_FAULT");
}

TEST(LastError, ReadingClearsTheCell) {
  EXPECT_EQ(qvdevGetLastError(), 0);
  qvdev::storeLastError(QVDEV_ERROR_NOT_SUPPORTED);
  qvdev::storeLastError(QVDEV_ERROR_INVALID_ARGUMENT);  // the latest failure wins
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_ARGUMENT);
  // The second read gives 0 because the first one emptied the cell.
  EXPECT_EQ(qvdevGetLastError(), 0);
  qvdev::storeLastError(17);  // codes without a name pass through unchanged
  EXPECT_EQ(qvdevGetLastError(), 17);
}

TEST(LastError, EachThreadHasItsOwnCell) {
  qvdev::storeLastError(QVDEV_ERROR_IN_USE);
  // Both start at -1, a value the test never stores, so a 0 seen by the other thread was really
  // read from its cell.
  int seen_by_other = -1;
  int own_in_other = -1;
  std::thread other([&] {
    seen_by_other = qvdevGetLastError();
    qvdev::storeLastError(QVDEV_ERROR_DUPLICATE);
    own_in_other = qvdevGetLastError();
  });
  // The join must come before the checks: it ends the other thread's writes to the two variables.
  // The main thread's cell still holds its own code afterwards, although the other thread stored
  // and cleared one meanwhile.
  other.join();
  EXPECT_EQ(seen_by_other, 0);
  EXPECT_EQ(own_in_other, QVDEV_ERROR_DUPLICATE);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_IN_USE);
}

// The leak checker at exit fails this binary if an ended thread's cell is not freed.
TEST(LastError, CellsOfEndedThreadsAreFreedAndFirstUsesMayRace) {
  std::vector<std::thread> threads;
  // Sized before any thread starts and never resized, so each thread can write its own element
  // without a lock.
  std::vector<int> results(16, -1);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&results, i] {
      // Stores i + 1 and not i, because 0 is what an empty cell returns: thread 0 must read back
      // 1, thread 15 must read 16.
      qvdev::storeLastError(i + 1);
      results[i] = qvdevGetLastError();
    });
  }
  for (std::thread &t : threads) t.join();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(results[i], i + 1);
}

}  // namespace
