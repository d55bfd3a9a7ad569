// The hidden-instance gate of the process list: in SR-IOV mode 1 an instance that
// the PIM mask names in its second word and not in its third gets 10 and no list is
// asked; any other mask, and every failure of the two queries, lets the list through.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "model_partition.h"
#include "model_pim.h"
#include "utilisation_fixture.h"

namespace utilisation_test {
namespace {

struct GateCase {
  const char *what;
  uint32_t sriov_mode;
  qvsim::PimMask mask;
  int mask_error;  // the mask request fails with it
  int result;
  bool listed;          // the process list was asked
  uint32_t last_error;  // kPlanted: none stored
};

class HiddenInstanceGate : public UtilisationHost {};

TEST_F(HiddenInstanceGate, TheMaskHidesAnInstanceOnlyInModeOne) {
  util().processes(kInstance, {{.pid = 100, .util = 5000, .phy_memused = 1 << 20}});
  start();
  // Instance 1 is named by the value 2.
  const GateCase kCases[] = {
      {"named in word 2 only", 1, {0, 0x2, 0}, 0, QVDEV_ERROR_NOT_SUPPORTED, false, QVDEV_ERROR_NOT_SUPPORTED},
      {"named in words 2 and 3", 1, {0, 0x2, 0x2}, 0, QVDEV_SUCCESS, true, kPlanted},
      {"another instance named", 1, {0, 0x4, 0}, 0, QVDEV_SUCCESS, true, kPlanted},
      {"the mask refused", 1, {0, 0x2, 0}, EACCES, QVDEV_SUCCESS, true, QVDEV_ERROR_NO_PERMISSION},
      {"SR-IOV mode 0", 0, {0, 0x2, 0}, 0, QVDEV_SUCCESS, true, kPlanted},
  };
  for (const GateCase &c : kCases) {
    SCOPED_TRACE(c.what);
    host.layer<qvsim::PartitionModel>().sriov_mode(kInstance, c.sriov_mode);
    host.layer<qvsim::PimModel>().mask(kInstance & 0xFF, c.mask);
    if (c.mask_error != 0) fault(qvsim::kGetPimMask, qvsim::Fault::error(c.mask_error));
    host.clear_log();
    plantLastError();
    qvdevProcessInfo_t infos[2] = {};
    infos[0].version = 6;
    uint32_t count = 2;
    EXPECT_EQ(qvdevGetProcessInfo(&count, infos, kInstance), c.result);
    EXPECT_EQ(host.log_count(qvsim::kGetProcessInfo), c.listed ? 1u : 0u);
    EXPECT_EQ(host.log_count(qvsim::kGetPimMask), c.sriov_mode == 1 ? 1u : 0u);
    if (c.listed) {
      EXPECT_EQ(count, 1u);
    }
    EXPECT_EQ(lastError(), c.last_error);
    host.clear_faults();
  }
}

}  // namespace
}  // namespace utilisation_test
