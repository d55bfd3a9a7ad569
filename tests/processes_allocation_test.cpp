// Process utilisation when the driver reports more processes than memory can hold:
// the allocator of this test program returns null for such a request instead of
// ending the program, so the library's answer to it shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model_memory.h"
#include "test_setup.h"
#include "utilisation_fixture.h"

// 0xFFFFFFFF entries of 24 bytes are about 96 GiB: far above the bound.
QVDEV_TEST_BOUNDED_ALLOCATOR()

namespace utilisation_test {
using namespace test_support;
namespace {

class ProcessesAllocation : public UtilisationHost {};

TEST_F(ProcessesAllocation, ACountNoBufferServesGives8WithTheFirstReplyWritten) {
  QVDEV_TEST_SKIP_UNLESS_BOUNDED();
  util().processes(0, {{.pid = 100, .util = 7000}, {.pid = 200, .util = 9000}});
  util().reported(0, qvsim::ProcessRequest::util, 0xFFFFFFFF);
  start();
  std::vector<qvdevProcessUtilization_t> utils(2);
  utils[0].version = 6;
  uint32_t count = 2;
  host.clear_log();
  EXPECT_EQ(qvdevGetProcessUtilization(&count, utils.data(), 0), QVDEV_ERROR_MALLOC);
  EXPECT_EQ(qvdevGetLastError(), static_cast<uint32_t>(QVDEV_ERROR_MALLOC));
  EXPECT_EQ(count, 0xFFFFFFFFu);
  EXPECT_EQ(utils[1].pid, 200u);
  EXPECT_EQ(utils[1].util, 9u);
  EXPECT_EQ(host.log_count(qvsim::kGetProcessUtilExt), 0u) << "nothing sent without its buffer";
}

}  // namespace
}  // namespace utilisation_test
