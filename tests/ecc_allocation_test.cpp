// The entry totals when the driver reports more entries than memory can hold: the
// allocator of this test program returns null for such a request instead of ending
// the program, so the library's answer to it shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "memory_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// 0xFFFFFFFF entries of 24 bytes are about 96 GiB: far above the bound set here.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=1024"; }
#endif

namespace memory_test {
using namespace test_support;
namespace {

class EccAllocation : public MemoryHost {};

TEST_F(EccAllocation, ACountNoAllocationServesGives8WithTheRecordZeroed) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only the sanitized allocator is bounded here";
#endif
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
