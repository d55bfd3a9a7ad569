// The VM check and the virtual-function state against simulated cards: the driver's
// VM state, the probe of the virtual-function nodes (order, the first that opens
// ends it, descriptor 0 counts, the node is closed again), and the mask of the
// device's instances in the map.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/last_error.h"
#include "dispatch_fixture.h"
#include "model_vm.h"
#include "qvdev.h"

namespace partition_test {
using namespace test_support;
namespace {

// Checks how the library decides whether a device is a virtual function and which of its instances
// are in use by VMs. The VM check takes the driver's state, then tries the device's numbered
// nodes; one that opens overrides the state with 2. The virtual-function state builds on that
// check: it goes on to a second request for the driver's bit map only if no node opened, and masks
// the result by the device's instances. Tests switch the model after start() where discovery must
// not see the change.
class VmCheck : public LibraryTest {
 protected:
  void SetUp() override { vm = &host.layer<qvsim::VmModel>(); }

  // Card 0 with instance 1, and card 1 after it.
  void twoCards() {
    cards.add(qvsim::Card::type(20).serial(0x1111).with_instances(1));
    cards.add(qvsim::Card::type(20).serial(0x2222));
  }

  static std::string node(int handle, int k) { return qvsim::VmModel::vf_node_path(handle, k); }

  // Adds up the descriptors still open on nodes 1 to 4 of a handle; anything above 0 after a call
  // is a leak.
  size_t openVfNodes(int handle) const {
    size_t open = 0;
    for (int k = 1; k <= 4; ++k) open += host.open_count(node(handle, k));
    return open;
  }

  // The result field starts at 0xEEEE, so a call that wrote nothing can be told from one that
  // stored a state.
  static qvdevVMcheck_t check(uint32_t version = 1) {
    qvdevVMcheck_t record{};
    record.version = version;
    record.vmcheck = 0xEEEE;
    return record;
  }

  qvsim::VmModel *vm = nullptr;
};

TEST_F(VmCheck, WithoutAVirtualFunctionNodeTheDriversStateStands) {
  twoCards();
  start();
  // Without nodes the driver's byte passes through unchanged up to 255. The value 2 is what an
  // opened node gives in the tests below.
  for (uint8_t state : {0, 1, 3, 255}) {
    SCOPED_TRACE(static_cast<int>(state));
    vm->state(1, state);
    host.clear_log();
    qvdevVMcheck_t record = check(9);  // the internal export tests no version
    ASSERT_EQ(qvdevInternalGetVMcheck(&record, 1), QVDEV_SUCCESS);
    EXPECT_EQ(record.vmcheck, state);
    const std::vector<qvsim::LogEntry> sent = this->sent(qvsim::kGetVmInfo);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].version, 9) << "the record's version goes into the head";
    EXPECT_EQ(sent[0].offered, 20u);
    EXPECT_EQ(sent[0].handle, 1);
  }
}

struct ProbeCase {
  const char *what;
  std::vector<int> refused;  // k of nodes that exist but do not open
  std::vector<int> opening;  // k of nodes that open
  std::vector<int> tried;    // the probes expected, in order
  // The value is 2 if a node opens; otherwise the driver's state stands, which the test sets to 1.
  uint32_t vmcheck;
};

TEST_F(VmCheck, NodesAreTriedInOrderUntilOneOpens) {
  twoCards();
  const ProbeCase kCases[] = {
      {"first opens", {}, {1, 2, 3, 4}, {1}, 2},
      {"second opens after a refusal", {1}, {2, 3, 4}, {1, 2}, 2},
      {"only the last opens", {1, 2, 3}, {4}, {1, 2, 3, 4}, 2},
      {"none opens", {1, 2, 3, 4}, {}, {1, 2, 3, 4}, 1},
      {"a missing node is skipped", {}, {3}, {3}, 2},
  };
  vm->state(1, 1);
  start();
  for (const ProbeCase &c : kCases) {
    SCOPED_TRACE(c.what);
    // Nodes of the previous case would otherwise remain and change the order of the probes.
    for (int k = 1; k <= 4; ++k) host.remove(node(1, k));
    for (int k : c.refused) vm->vf_node(1, k, EACCES);
    for (int k : c.opening) vm->vf_node(1, k);
    vm->clear_probes();
    qvdevVMcheck_t record = check();
    ASSERT_EQ(qvdevInternalGetVMcheck(&record, 1), QVDEV_SUCCESS);
    EXPECT_EQ(record.vmcheck, c.vmcheck);
    std::vector<std::string> tried;
    for (int k : c.tried) tried.push_back(node(1, k));
    EXPECT_EQ(vm->probes(), tried);
    EXPECT_EQ(openVfNodes(1), 0u) << "the node that opened is closed again";
  }
}

// A process started with standard input closed gets descriptor 0 for the node.
TEST_F(VmCheck, DescriptorZeroCountsAsOpenedAndIsClosed) {
  twoCards();
  vm->vf_node(0, 1);
  start();
  // Standard input is kept aside so that it can be put back; closing descriptor 0 makes it the
  // lowest free number, which the next open receives.
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ::close(0);
  qvdevVMcheck_t record = check();
  const int result = qvdevInternalGetVMcheck(&record, 0);
  // Descriptor 0 must be examined before standard input is restored onto it. EBADF means that it
  // is free again, so the library closed what it had opened.
  const bool zero_free = ::fcntl(0, F_GETFD) == -1 && errno == EBADF;
  const size_t still_open = openVfNodes(0);
  ::dup2(saved, 0);
  ::close(saved);
  // The checks wait until standard input is back, because a failing ASSERT returns at once and
  // would leave the process without it.
  ASSERT_EQ(result, QVDEV_SUCCESS);
  EXPECT_EQ(record.vmcheck, 2u);
  EXPECT_EQ(vm->probes(), std::vector<std::string>{node(0, 1)}) << "probing stopped at descriptor 0";
  EXPECT_TRUE(zero_free);
  EXPECT_EQ(still_open, 0u);
}

TEST_F(VmCheck, AnInstanceHandleNamesItsOwnNodesAndDriverHandle) {
  twoCards();
  // Card 0 has a node of its own as a decoy: the call for 0x100 must use only the node of 256, the
  // same number in decimal. The driver's state 3 gives way to 2 because that node opens.
  vm->state(0x100, 3).vf_node(0, 1).vf_node(256, 2);
  start();
  host.clear_log();
  qvdevVMcheck_t record = check();
  ASSERT_EQ(qvdevInternalGetVMcheck(&record, 0x100), QVDEV_SUCCESS);
  EXPECT_EQ(record.vmcheck, 2u);
  EXPECT_EQ(vm->probes(), std::vector<std::string>{"/dev/quorvalen_dev256vf2"});
  const std::vector<qvsim::LogEntry> sent = this->sent(qvsim::kGetVmInfo);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].handle, 0x100);
}

TEST_F(VmCheck, AFailedRequestLeavesTheRecordAndProbesNothing) {
  twoCards();
  // A node that would open is present, so an empty probe list proves that the failed request ended
  // the call early.
  vm->vf_node(0, 1);
  start();
  host.fault(qvsim::kControlNode, qvsim::kGetVmInfo, qvsim::Fault::error(EBUSY));
  // A known last error is planted, because a store by the call could not be noticed otherwise.
  plantLastError();
  qvdevVMcheck_t record = check();
  EXPECT_EQ(qvdevInternalGetVMcheck(&record, 0), QVDEV_ERROR_IN_USE);
  EXPECT_EQ(record.vmcheck, 0xEEEEu);
  EXPECT_TRUE(vm->probes().empty());
  EXPECT_EQ(lastError(), kPlanted) << "the internal export stores nothing";
  EXPECT_EQ(qvdevInternalGetVMcheck(nullptr, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(lastError(), kPlanted);
}

// ---- Virtual-function state ------------------------------------------------------------

struct MaskCase {
  const char *what;
  uint8_t vm_num;  // the driver's bit map, for every device
  int handle;
  uint32_t vf_state;
};

TEST_F(VmCheck, VfStateIsTheDriversBitMapMaskedByTheInstancesInTheMap) {
  cards.add(qvsim::Card::type(20).serial(0x1111).with_instances(2));
  cards.add(qvsim::Card::type(20).serial(0x2222));
  start();
  // Two instances give the mask 0x03. Bit map 0x0B has bits 0, 1 and 3, and 0x0B & 0x03 leaves
  // 0x03; 0x04 & 0x03 leaves 0. Card 1 and the instance 0x100 have no instances in the map, so
  // their mask is 0 whatever the driver reports.
  const MaskCase kCases[] = {
      {"instances 1 and 2 of bit map 0x0B", 0x0B, 0, 0x03},
      {"bit map without the instances", 0x04, 0, 0},
      {"all eight bits", 0xFF, 0, 0x03},
      {"a device without instances, beside one with", 0x0B, 1, 0},
      {"an instance handle owns no instances", 0x0B, 0x100, 0},
  };
  for (const MaskCase &c : kCases) {
    SCOPED_TRACE(c.what);
    // Set after discovery, which would take virtual functions as instances.
    cards.card(0).vfs(c.vm_num);
    // Card 1 reports the same bits as card 0, so the 0 expected for it can come only from its
    // empty mask.
    cards.card(1).vfs(c.vm_num);
    host.clear_log();
    qvdevCardVfState_t state{};
    state.version = 4;
    state.vfState = 0xEEEE;
    ASSERT_EQ(qvdevGetCardVfState(&state, c.handle), QVDEV_SUCCESS);
    EXPECT_EQ(state.vfState, c.vf_state);
    const std::vector<qvsim::LogEntry> sent = this->sent(qvsim::kGetVmInfo);
    ASSERT_EQ(sent.size(), 2u) << "the VM check, then the bit map";
    for (const qvsim::LogEntry &entry : sent) {
      EXPECT_EQ(entry.version, 4);
      EXPECT_EQ(entry.handle, c.handle);
    }
  }
}

TEST_F(VmCheck, AVirtualFunctionNodeGivesState0WithoutASecondRequest) {
  cards.add(qvsim::Card::type(20).serial(0x1111).with_instances(2));
  vm->vf_node(0, 1);
  start();
  // Bit map 0x03 with two instances would give 3, so the 0 below shows that the opened node ended
  // the call before the bit map was read.
  cards.card(0).vfs(0x03);
  host.clear_log();
  qvdevCardVfState_t state{};
  state.version = 1;
  state.vfState = 0xEEEE;
  ASSERT_EQ(qvdevInternalGetCardVMnum(&state, 0), QVDEV_SUCCESS);
  EXPECT_EQ(state.vfState, 0u);
  EXPECT_EQ(host.log_count(qvsim::kGetVmInfo), 1u);
}

struct VfFailureCase {
  const char *what;
  // Zero means that no fault is injected, as in the version case, which fails without one.
  uint32_t failing_request;  // 1: the VM check, 2: the bit map
  uint32_t version;
  int (*call)(qvdevCardVfState_t *, int);
  int expected;
  // Tells whether the failure must replace the planted last error: the public export records it,
  // the internal one does not.
  bool stored;
};

TEST_F(VmCheck, VfStateFailuresLeaveTheRecord) {
  cards.add(qvsim::Card::type(20).serial(0x1111).with_instances(1));
  start();
  const VfFailureCase kCases[] = {
      {"VM check fails", 1, 1, qvdevGetCardVfState, QVDEV_ERROR_NO_PERMISSION, true},
      {"bit map fails", 2, 1, qvdevGetCardVfState, QVDEV_ERROR_NO_PERMISSION, true},
      {"internal export stores nothing", 2, 1, qvdevInternalGetCardVMnum, QVDEV_ERROR_NO_PERMISSION, false},
      {"version 0 on the public export", 0, 0, qvdevGetCardVfState, QVDEV_ERROR_UNSUPPORTED_API_VERSION, true},
  };
  for (const VfFailureCase &c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.failing_request != 0) {
      // Both steps send the same request number, so the fault is aimed by position: 1 hits the VM
      // check, 2 lets it pass and hits the bit map.
      host.fault(qvsim::kControlNode, qvsim::kGetVmInfo, qvsim::Fault::error(EACCES).nth(c.failing_request));
    }
    plantLastError();
    qvdevCardVfState_t state{};
    state.version = c.version;
    state.vfState = 0xEEEE;
    EXPECT_EQ(c.call(&state, 0), c.expected);
    // Even when the first request succeeds and the second fails, nothing of the partial result may
    // reach the record.
    EXPECT_EQ(state.vfState, 0xEEEEu);
    EXPECT_EQ(lastError(), c.stored ? static_cast<uint32_t>(c.expected) : kPlanted);
    // Removes a fault before the next round and before the final call, which has to succeed.
    host.clear_faults();
  }
  // The internal export tests no version: version 0 reaches the driver.
  qvdevCardVfState_t state{};
  EXPECT_EQ(qvdevInternalGetCardVMnum(&state, 0), QVDEV_SUCCESS);
}

}  // namespace
}  // namespace partition_test
