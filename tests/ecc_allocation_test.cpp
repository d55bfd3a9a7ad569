// The entry totals when the driver reports more entries than memory can hold: the
// allocator of this test program returns null for such a request instead of ending
// the program, so the library's answer to it shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "memory_fixture.h"
#include "test_setup.h"

// 0xFFFFFFFF entries of 24 bytes are about 96 GiB: far above the bound.
QVDEV_TEST_BOUNDED_ALLOCATOR()

namespace memory_test {
using namespace test_support;
namespace {

class EccAllocation : public MemoryHost {};

TEST_F(EccAllocation, ACountNoAllocationServesGives8WithTheRecordZeroed) {
  QVDEV_TEST_SKIP_UNLESS_BOUNDED();
  addCards();
  qvsim::EccCounters counters;
  counters.corrected = 4;
  counters.list1_count = 0xFFFF'FFFF;
  // The other list's array is made first and must be released with the failure.
  counters.list2 = {{.kind = 0, .count = 1}, {.kind = 0, .count = 1}};
  ecc().set(1, counters);
  start();
  auto info = filledWith<qvdevMemEccCounter_t>(kSentinel, 6);
  host.clear_log();
  EXPECT_EQ(qvdevGetMemEccCounter(&info, 1), QVDEV_ERROR_MALLOC);
  EXPECT_EQ(qvdevGetLastError(), static_cast<uint32_t>(QVDEV_ERROR_MALLOC));
  EXPECT_EQ(info.version, 6u);
  EXPECT_TRUE(untouched(info, 0)) << "zeroed but for the version word";
  EXPECT_EQ(host.log_count(qvsim::kGetEccInfo), 1u) << "no second pass";
}

}  // namespace
}  // namespace memory_test
