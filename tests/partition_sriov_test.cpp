// The SR-IOV mode: the read, the set with its errno table, and the save of the PI
// configuration that follows a handled set and no other.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "dispatch_fixture.h"
#include "model_partition.h"
#include "qvdev.h"

namespace partition_test {
using namespace test_support;
namespace {

// Exercises the SR-IOV mode get and set on one simulated card and checks the driver's state, the
// mapped error codes and the configuration file. A handled set is followed by a save, which reads
// the configuration from the driver with a get-attribute request; the tests count saves by that
// request and by the file. The feature numbers are used to take away support for the get or the
// set.
constexpr size_t kGetAttributeFeature = 40;
constexpr size_t kSetAttributeFeature = 41;

class SriovMode : public LibraryTest {
 protected:
  void SetUp() override {
    partitions = &host.layer<qvsim::PartitionModel>();
    cards.add(qvsim::Card::type(26).bdf(0, 0x5E, 0, 0));
  }

  // Attribute requests of one attribute id, as sent.
  size_t attributeRequests(uint32_t number, uint32_t attribute) const {
    size_t n = 0;
    // The attribute id sits at offset 16 of the request. Each comparison adds 1 or 0, so n ends as
    // the number of matches.
    for (const qvsim::LogEntry &entry : host.log_of(number)) n += entry.sent_at<uint32_t>(16) == attribute;
    return n;
  }
  size_t saves() const { return attributeRequests(qvsim::kGetAttribute, qvsim::kAttrVpxuConfig); }

  // Points into the model owned by the host and is valid once SetUp has run.
  qvsim::PartitionModel *partitions = nullptr;
};

TEST_F(SriovMode, ReadGivesTheDriversModeOr10) {
  start();
  // Set after start(), so the get passes only if it asks the driver at the time of the call.
  partitions->sriov_mode(0, 3);
  qvdevSRIOVMode_t mode{5, 0xEE};
  host.clear_log();
  ASSERT_EQ(qvdevGetSRIOVMode(&mode, 0), QVDEV_SUCCESS);
  EXPECT_EQ(mode.mode, 3u);
  // The qualifier is needed because the new local variable has the same name and hides the
  // fixture's method in its own initialiser.
  const std::vector<qvsim::LogEntry> sent = this->sent(qvsim::kGetAttribute);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].version, 5);
  EXPECT_EQ(sent[0].offered, 32u);
  EXPECT_EQ(sent[0].sent_at<uint32_t>(16), qvsim::kAttrSriovMode);

  // The request itself succeeds but its answer is marked invalid, which counts as not supported
  // and must leave the record alone.
  host.fault(qvsim::kControlNode, qvsim::kGetAttribute, qvsim::Fault::valid_cleared());
  mode.mode = 0xEE;
  EXPECT_EQ(qvdevGetSRIOVMode(&mode, 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(mode.mode, 0xEEu) << "untouched";
  host.fault(qvsim::kControlNode, qvsim::kGetAttribute, qvsim::Fault::error(EACCES));
  EXPECT_EQ(qvdevGetSRIOVMode(&mode, 0), QVDEV_ERROR_NO_PERMISSION);

  cards.card(0).unsupported(kGetAttributeFeature);
  host.clear_log();
  EXPECT_EQ(qvdevGetSRIOVMode(&mode, 0), QVDEV_ERROR_NOT_SUPPORTED);
  // The missing feature has to stop the call before any attribute request is sent.
  EXPECT_EQ(host.log_count(qvsim::kGetAttribute), 0u);
}

TEST_F(SriovMode, AHandledSetChangesTheModeAndSavesThePiConfigurationOnce) {
  start();
  qvdevSRIOVMode_t mode{6, 1};
  host.clear_log();
  ASSERT_EQ(qvdevSetSRIOVMode(&mode, 0), QVDEV_SUCCESS);
  EXPECT_EQ(partitions->sriov_mode_of(0), 1u);
  const std::vector<qvsim::LogEntry> set = this->sent(qvsim::kSetAttribute);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].version, 6);
  EXPECT_EQ(saves(), 1u);
  EXPECT_TRUE(host.exists(qvsim::kVpxuConfigFile));
  // A missing file becomes an empty string, so the size check fails cleanly and the byte at 588 is
  // never read out of bounds.
  const std::string saved = host.read_file(qvsim::kVpxuConfigFile).value_or("");
  // The file is a 520-byte part followed by 79464 bytes, 79984 in all; the byte checked next lies
  // at offset 68 of the second part.
  ASSERT_EQ(saved.size(), 520u + 79464u);
  EXPECT_EQ(saved[520 + 68], 2) << "a PI configuration";
}

// A case either injects a fault or takes the feature away; without a fault the optional stays
// empty.
struct SetCase {
  const char *what;
  std::optional<qvsim::Fault> fault;
  bool unsupported;
  int expected;
};

TEST_F(SriovMode, ARefusedSetMapsItsErrnoAndSavesNothing) {
  const SetCase kCases[] = {
      {"EBUSY", qvsim::Fault::error(EBUSY), false, QVDEV_ERROR_IN_USE},
      {"EPERM", qvsim::Fault::error(EPERM), false, QVDEV_ERROR_NOT_SUPPORTED},
      {"EOPNOTSUPP", qvsim::Fault::error(EOPNOTSUPP), false, QVDEV_ERROR_NOT_SUPPORTED},
      {"EACCES", qvsim::Fault::error(EACCES), false, QVDEV_ERROR_NO_PERMISSION},
      {"ENOENT", qvsim::Fault::error(ENOENT), false, QVDEV_ERROR_UNKNOWN},
      {"EINVAL", qvsim::Fault::error(EINVAL), false, QVDEV_ERROR_UNKNOWN},
      {"valid flag 0", qvsim::Fault::valid_cleared(), false, QVDEV_ERROR_NOT_SUPPORTED},
      {"feature 41 missing", std::nullopt, true, QVDEV_ERROR_NOT_SUPPORTED},
  };
  start();
  for (const SetCase &c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.fault) host.fault(qvsim::kControlNode, qvsim::kSetAttribute, *c.fault);
    // Support is set anew in each round, so feature 41 is missing only in the case that asks for
    // it.
    cards.card(0).support(c.unsupported ? qvsim::SupportTable().unsupported(kSetAttributeFeature)
                                        : qvsim::SupportTable());
    host.clear_log();
    qvdevSRIOVMode_t mode{6, 1};
    EXPECT_EQ(qvdevSetSRIOVMode(&mode, 0), c.expected);
    EXPECT_EQ(saves(), 0u);
    // A driver refusal still costs one set request, while a missing feature costs none.
    EXPECT_EQ(host.log_count(qvsim::kSetAttribute), c.unsupported ? 0u : 1u);
    host.clear_faults();
  }
  EXPECT_FALSE(host.exists(qvsim::kVpxuConfigFile));
}

TEST_F(SriovMode, AFailedSaveLeavesTheSetSucceeded) {
  start();
  // The filter on offset 16 makes only the configuration read fail, so the set itself goes through
  // and the failed save stays out of its return code.
  host.fault(qvsim::kControlNode, qvsim::kGetAttribute, qvsim::Fault::error(EIO).where(16, qvsim::kAttrVpxuConfig));
  qvdevSRIOVMode_t mode{6, 1};
  EXPECT_EQ(qvdevSetSRIOVMode(&mode, 0), QVDEV_SUCCESS);
  EXPECT_EQ(partitions->sriov_mode_of(0), 1u);
  EXPECT_FALSE(host.exists(qvsim::kVpxuConfigFile));
}

}  // namespace
}  // namespace partition_test
