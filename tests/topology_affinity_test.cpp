// CPU masks from "local_cpus", binding the calling thread, the devices local to a
// CPU and NUMA nodes, on hosts of several CPU counts.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "topology_queries_fixture.h"

namespace topology_queries_test {
namespace {

using qvsim::PciFunction;

// Tests how the library turns a card's "local_cpus" and "numa_node" texts into CPU masks, thread
// bindings, lists of devices near a CPU and node numbers. Each test sets the CPU count, adds a
// bridge and its cards, and in all but one test calls start() before the queries. Results are read
// back from the records and from the simulated CPUs, which hold the calling thread's binding.
// Records are filled with a known pattern or value first, so that a field the call left alone can
// be told from one it wrote.
constexpr const char *kPort = "0000:00:01.0";
constexpr const char *kCard = "0000:01:00.0";

// Both ends are included: range(0, 7) gives eight CPUs.
std::vector<int> range(int first, int last) {
  std::vector<int> cpus;
  for (int c = first; c <= last; ++c) cpus.push_back(c);
  return cpus;
}

// A line of `words` words, "80000000" first and "00000001" last, the rest 0.
std::string wideLine(int words) {
  std::string line;
  for (int i = 0; i < words; ++i) {
    // The leftmost word is the highest. With 125 words its top bit is CPU 124 * 32 + 31 = 3999,
    // and the last word's low bit is CPU 0.
    line += i == 0 ? "80000000" : i == words - 1 ? "00000001" : "00000000";
    line += i == words - 1 ? "\n" : ",";
  }
  return line;
}

// ---- The mask and the binding -------------------------------------------------------

struct MaskCase {
  const char *what;
  int cpus;
  std::string line;
  // Expected words in the order of the line, highest first; left empty, the comparison is skipped
  // and only the binding is checked.
  std::vector<uint32_t> mask;
  std::vector<int> bound;
};

const std::vector<MaskCase> &maskCases() {
  // Words are matched from the right end of the line, which holds CPUs 0 to 31. For 33 CPUs two
  // words count, so of "ffffffff,00000001,00000003" the first is dropped, 1 gives CPU 32 and 3
  // gives CPUs 0 and 1. A line that is too short is filled with zero words on the left, as
  // "0000000f" on 64 CPUs becomes {0, 0xf}.
  static const std::vector<MaskCase> all = {
      {"one word of two", 8, "00000000,000000ff\n", {0xff}, range(0, 7)},
      {"forty CPUs", 40, "000000ff,ffffffff\n", {0xff, 0xffffffff}, range(0, 39)},
      {"the high half", 64, "ffffffff,00000000\n", {0xffffffff, 0}, range(32, 63)},
      {"more words than the CPUs take", 33, "ffffffff,00000001,00000003\n", {1, 3}, {0, 1, 32}},
      {"fewer words than the CPUs take", 64, "0000000f\n", {0, 0xf}, range(0, 3)},
      {"a word that is no number", 40, "zz,0000000f\n", {0, 0xf}, range(0, 3)},
      {"no line end", 8, "ff", {0xff}, range(0, 7)},
      {"odd spacing and a prefix", 8, "  0x0000000c\n", {0xc}, {2, 3}},
      // 125 words are 1125 characters: a line cut at 1023 would shift every word.
      {"a line above 1023 characters", 4000, wideLine(125), {}, {0, 3999}},
  };
  return all;
}

class Mask : public HostTest, public testing::WithParamInterface<MaskCase> {
 protected:
  void SetUp() override {
    // The CPU count and the cards are in place before start(), which discovers what the host holds
    // by then.
    cpus().configured(GetParam().cpus);
    bridge(kPort);
    card(PciFunction::at(kCard).local_cpus(GetParam().line), kPort);
    start();
  }
};

TEST_P(Mask, WordsFollowTheCpuCountAndTheBindingFollowsTheWords) {
  const MaskCase &c = GetParam();
  // Rounded up to whole words: 33 CPUs take 2 words, 64 take 2 and 4000 take 125.
  const uint32_t words = (uint32_t(c.cpus) + 31) / 32;
  // A record sized for the host only: nothing is written behind its words.
  std::vector<uint32_t> record(2 + words + 4, 0xABABABAB);
  // The buffer is the version, the CPU count, the mask words and four guard words. The version has
  // to be set because the rest still holds the fill pattern.
  record[0] = 5;
  auto *affinity = reinterpret_cast<qvdevAffinity_t *>(record.data());
  ASSERT_EQ(qvdevGetDeviceAffinity(affinity, 0), QVDEV_SUCCESS);
  EXPECT_EQ(affinity->cpuCount, uint32_t(c.cpus));
  if (!c.mask.empty()) {
    EXPECT_EQ(std::vector<uint32_t>(record.begin() + 2, record.begin() + 2 + words), c.mask);
  }
  // The guard words must keep the pattern: a call that cleared or filled the full record type
  // would run over them.
  EXPECT_EQ(std::vector<uint32_t>(record.end() - 4, record.end()), std::vector<uint32_t>(4, 0xABABABAB));

  EXPECT_EQ(qvdevSetCurrentThreadAffinity(5, 0), QVDEV_SUCCESS);
  EXPECT_EQ(cpus().bound(pthread_self()), c.bound);
  // The size is in bytes. 4000 CPUs need at least 500 of them, far more than the 128 of glibc's
  // fixed cpu_set_t, so the set must be sized by the host.
  EXPECT_GE(cpus().last_set_size() * 8, size_t(c.cpus));

  qvdevTopologyNode_t *node = nullptr;
  ASSERT_EQ(qvdevGetNodeByDevId(5, &node, 0), QVDEV_SUCCESS);
  qvdevAffinity_t by_node{};
  // A version that the device queries do not use here: the node query must neither refuse it nor
  // change it.
  by_node.version = 77;
  ASSERT_EQ(qvdevGetNodeAffinity(&by_node, node), QVDEV_SUCCESS);
  EXPECT_EQ(by_node.version, 77u);
  // Both ways to the mask must agree; this also compares the words of the long line, which has no
  // expected mask of its own.
  EXPECT_EQ(std::vector<uint32_t>(by_node.cpuMask, by_node.cpuMask + words),
            std::vector<uint32_t>(record.begin() + 2, record.begin() + 2 + words));

  EXPECT_EQ(qvdevClearCurrentThreadAffinity(6, 0), QVDEV_SUCCESS);
  // Clearing binds the thread to every CPU of the host, not to the card's mask.
  EXPECT_EQ(cpus().bound(pthread_self()), range(0, c.cpus - 1));
}

INSTANTIATE_TEST_SUITE_P(Affinity, Mask, testing::ValuesIn(maskCases()),
                         [](const testing::TestParamInfo<MaskCase> &info) {
                           std::string name;
                           for (const char *p = info.param.what; *p; ++p) {
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter name, so "forty CPUs" becomes "fortyCPUs". Two
                             // descriptions that differ only in spacing or punctuation would
                             // clash.
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// ---- Failures -------------------------------------------------------------------------

class Affinity : public HostTest {};

TEST_F(Affinity, AnUnreadableMaskGivesSevenWithTheCountWrittenAndNoWord) {
  struct Case {
    const char *what;
    int cpus;
    bool present;
    const char *line;
  };
  // One host per case would repeat the start; the functions differ instead.
  const Case cases[] = {
      {"missing", 8, false, ""},
      {"empty", 8, true, ""},
  };
  cpus().configured(8);
  bridge(kPort);
  // Devices follow the order of the cases: function 0 has no mask file and function 1 has an empty
  // one.
  card(PciFunction::at("0000:01:00.0").without("local_cpus"), kPort);
  card(PciFunction::at("0000:01:00.1").local_cpus(""), kPort);
  start();
  for (int dev = 0; dev < 2; ++dev) {
    SCOPED_TRACE(cases[dev].what);
    qvdevAffinity_t record;
    std::memset(&record, 0xAB, sizeof record);
    record.version = 5;
    EXPECT_EQ(qvdevGetDeviceAffinity(&record, dev), QVDEV_ERROR_UNKNOWN);
    EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_UNKNOWN);
    // The count is written before the mask is read, so it is there although the call fails.
    EXPECT_EQ(record.cpuCount, 8u);
    EXPECT_EQ(record.cpuMask[0], 0xABABABABu);
    // The binding stays as it was.
    EXPECT_EQ(qvdevSetCurrentThreadAffinity(5, dev), QVDEV_ERROR_UNKNOWN);
    // No bind has succeeded in this test, so the thread still has all eight CPUs.
    EXPECT_EQ(cpus().bound(pthread_self()), range(0, 7));
  }
}

TEST_F(Affinity, AHostAboveTheRecordsCpusGivesSevenBeforeReading) {
  cpus().configured(32769);
  bridge(kPort);
  // The mask itself is readable, so the failures below can only come from the CPU count.
  card(PciFunction::at(kCard).local_cpus("1\n"), kPort);
  start();
  qvdevAffinity_t record;
  std::memset(&record, 0xAB, sizeof record);
  record.version = 5;
  EXPECT_EQ(qvdevGetDeviceAffinity(&record, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(record.cpuCount, 32769u);
  EXPECT_EQ(record.cpuMask[0], 0xABABABABu);
  qvdevTopologyNode_t *node = nullptr;
  // Finding the node does not depend on the CPU count; only the mask query on it fails.
  ASSERT_EQ(qvdevGetNodeByDevId(5, &node, 0), QVDEV_SUCCESS);
  EXPECT_EQ(qvdevGetNodeAffinity(&record, node), QVDEV_ERROR_UNKNOWN);
  const size_t binds = cpus().binds();
  EXPECT_EQ(qvdevSetCurrentThreadAffinity(5, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(qvdevClearCurrentThreadAffinity(5, 0), QVDEV_ERROR_UNKNOWN);
  // An unchanged count shows that neither the set nor the clear bound the thread.
  EXPECT_EQ(cpus().binds(), binds);
}

TEST_F(Affinity, AFailedBindGivesSevenAndKeepsTheBinding) {
  cpus().configured(64);
  bridge(kPort);
  card(PciFunction::at(kCard).local_cpus("ffffffff,00000000\n"), kPort);
  start();
  ASSERT_EQ(qvdevSetCurrentThreadAffinity(5, 0), QVDEV_SUCCESS);
  // Two failures, one for the clear and one for the set below. The first bind is already done, so
  // CPUs 32 to 63 are what must remain.
  cpus().fail_bind(EINVAL, qvsim::Occurrence::times(2));
  EXPECT_EQ(qvdevClearCurrentThreadAffinity(5, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(qvdevSetCurrentThreadAffinity(5, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(cpus().bound(pthread_self()), range(32, 63));
}

TEST_F(Affinity, HandlesAreCheckedAsEachOperationSays) {
  cpus().configured(8);
  bridge(kPort);
  card(PciFunction::at(kCard), kPort);
  start();
  // A bind that works comes first, so the refusals below are due to the handle and not to the
  // host.
  ASSERT_EQ(qvdevSetCurrentThreadAffinity(5, 0), QVDEV_SUCCESS);
  const size_t binds = cpus().binds();
  // There is one card, so index 1 is out of range, and so is 0x101, whose low byte is 1.
  for (int dev : {-1, 1, 0x101}) {
    SCOPED_TRACE(dev);
    qvdevAffinity_t record{};
    record.version = 5;
    EXPECT_EQ(qvdevGetDeviceAffinity(&record, dev), QVDEV_ERROR_INVALID_DEVICE_ID);
    EXPECT_EQ(qvdevSetCurrentThreadAffinity(5, dev), QVDEV_ERROR_INVALID_DEVICE_ID);
  }
  EXPECT_EQ(qvdevClearCurrentThreadAffinity(5, -1), QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_EQ(qvdevClearCurrentThreadAffinity(5, 1), QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_EQ(cpus().binds(), binds);
  // The clear uses the handle for its range only: an instance the map lacks is fine.
  EXPECT_EQ(qvdevClearCurrentThreadAffinity(5, 0x500), QVDEV_SUCCESS);
  EXPECT_EQ(cpus().bound(pthread_self()), range(0, 7));
}

TEST_F(Affinity, TheNodeMaskNeedsNoStartAndRefusesNullsUnstored) {
  cpus().configured(40);
  bridge(kPort);
  card(PciFunction::at(kCard).local_cpus("000000f0,00000001\n"), kPort);
  qvdevTopologyNode_t node{};
  // With the other fields zero, bus 1 is enough to name the card at 0000:01:00.0. The node is
  // built by hand because no start() has run to provide one.
  node.bus = 1;
  qvdevAffinity_t record{};
  EXPECT_EQ(qvdevGetNodeAffinity(&record, &node), QVDEV_SUCCESS);
  EXPECT_EQ(record.cpuCount, 40u);
  EXPECT_EQ(record.cpuMask[0], 0xf0u);
  EXPECT_EQ(record.cpuMask[1], 1u);
  // Drops whatever earlier calls left, so the success read at the end shows that the two refusals
  // stored nothing.
  qvdevGetLastError();
  EXPECT_EQ(qvdevGetNodeAffinity(nullptr, &node), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvdevGetNodeAffinity(&record, nullptr), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_SUCCESS);
}

// ---- Devices local to a CPU ----------------------------------------------------------------

class CpuRelated : public HostTest {
 protected:
  // Three devices on 64 CPUs: the high half, every CPU, the low half.
  void SetUp() override {
    cpus().configured(64);
    bridge(kPort);
    card(PciFunction::at("0000:01:00.0").local_cpus("ffffffff,00000000\n"), kPort);
    // This card keeps the default mask, which covers every CPU, so it appears in each answer for a
    // valid CPU.
    card(PciFunction::at("0000:01:00.1"), kPort);
    card(PciFunction::at("0000:01:00.2").local_cpus("00000000,ffffffff\n"), kPort);
    start();
  }
  int related(int cpu, uint64_t capacity, std::vector<uint64_t> *found) {
    // Goes in as the room in the array and comes back as the number of devices found, which may be
    // larger.
    uint64_t count = capacity;
    // One element more than the call is told of, so a write just past the capacity still lands
    // inside the vector.
    std::vector<uint64_t> devices(capacity + 1, 0xEE);
    const int code = qvdevTopologyGetCpuRelatedDevices(5, cpu, &count, devices.data());
    // Keeps only what the call could have written: with room for 1 and a count of 2, one device
    // stays.
    devices.resize(std::min<uint64_t>(count, capacity));
    *found = devices;
    last_count = count;
    return code;
  }
  uint64_t last_count = 0;
};

TEST_F(CpuRelated, CountedArraysHoldWhatFitsAndCountAll) {
  struct Case {
    int cpu;
    uint64_t capacity;
    int code;
    uint64_t count;
    std::vector<uint64_t> devices;
  };
  // CPU 40 lies in the high half, so devices 0 and 1 match; CPU 5 lies in the low half, so 1 and 2
  // do. With room for one, CPU 5 still reports a count of 2 and delivers device 1, the first
  // match. A CPU outside 0 to 63 is a success with no devices.
  const Case cases[] = {
      {40, 8, QVDEV_SUCCESS, 2, {0, 1}},
      {5, 8, QVDEV_SUCCESS, 2, {1, 2}},
      {5, 2, QVDEV_SUCCESS, 2, {1, 2}},  // exact
      {5, 1, QVDEV_ERROR_INSUFFICIENT_SPACE, 2, {1}},
      {63, 2, QVDEV_SUCCESS, 2, {0, 1}},
      {64, 4, QVDEV_SUCCESS, 0, {}},  // the CPU count itself is no CPU
      {-1, 4, QVDEV_SUCCESS, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "cpu " << c.cpu << " capacity " << c.capacity);
    std::vector<uint64_t> found;
    EXPECT_EQ(related(c.cpu, c.capacity, &found), c.code);
    EXPECT_EQ(last_count, c.count);
    EXPECT_EQ(found, c.devices);
  }
  // No room at all is a wrong argument, unlike too little room, which still delivers what fits.
  uint64_t count = 0;
  uint64_t devices[1];
  EXPECT_EQ(qvdevTopologyGetCpuRelatedDevices(5, 5, &count, devices), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_INVALID_ARGUMENT);
}

TEST_F(CpuRelated, OneUnreadableMaskEndsTheQuery) {
  // Device 2 would not match CPU 40 anyway, yet its failed read must fail the whole query instead
  // of being skipped. The fault is set after start(), so it hits the read made by the query
  // itself.
  host.fault_open(std::string(qvsim::kPciDevicesDir) + "/0000:01:00.2/local_cpus", ENOENT);
  std::vector<uint64_t> found;
  EXPECT_EQ(related(40, 8, &found), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_UNKNOWN);
}

// ---- NUMA nodes ------------------------------------------------------------------------------

struct NumaCase {
  const char *what;
  bool present;
  std::string text;
  int code;
  // The value after the call. Text without a number is a success that leaves the planted 1234, so
  // the code alone does not show that an id was found.
  int32_t id;  // 1234: as it was
};

class Numa : public HostTest {};

TEST_F(Numa, TextsGiveBoundedResults) {
  // The cases run on one host: a function each.
  const NumaCase cases[] = {
      {"a node", true, "1\n", QVDEV_SUCCESS, 1},
      {"no node", true, "-1\n", QVDEV_SUCCESS, -1},
      {"space and junk after", true, "  7 nodes\n", QVDEV_SUCCESS, 7},
      {"no line end", true, "3", QVDEV_SUCCESS, 3},
      {"not a number", true, "node\n", QVDEV_SUCCESS, 1234},
      {"beyond an int", true, "99999999999999999999\n", QVDEV_SUCCESS, INT32_MAX},
      {"below an int", true, "-99999999999999999999\n", QVDEV_SUCCESS, INT32_MIN},
      {"a long line", true, std::string(5000, '9') + "\n", QVDEV_SUCCESS, INT32_MAX},
      {"empty", true, "", QVDEV_ERROR_UNKNOWN, 1234},
      {"missing", false, "", QVDEV_ERROR_NOT_SUPPORTED, 1234},
  };
  bridge(kPort);
  int index = 0;
  for (const NumaCase &c : cases) {
    char address[16];
    // The case index becomes the PCI device number, so cases and library devices run in the same
    // order. A PCI bus has 32 device numbers, which limits how many cases fit here.
    std::snprintf(address, sizeof address, "0000:01:%02x.0", index++);
    PciFunction function = PciFunction::at(address);
    if (c.present) {
      function.attribute("numa_node", c.text);
    } else {
      function.without("numa_node");
    }
    card(function, kPort);
  }
  start();
  for (int dev = 0; dev < index; ++dev) {
    const NumaCase &c = cases[dev];
    SCOPED_TRACE(c.what);
    // Both accepted versions are tried, each with a fresh record, so a value left by one call
    // cannot pass for the result of the next.
    for (uint32_t version : {5u, 6u}) {
      qvdevNUMANodeId_t by_dev{version, 1234};
      EXPECT_EQ(qvdevGetNUMANodeIdByDevId(&by_dev, dev), c.code);
      EXPECT_EQ(by_dev.numaNodeId, c.id);
      // The nested query ran in version 6, and the record says so, failures too.
      EXPECT_EQ(by_dev.version, 6u);
      if (c.code != QVDEV_SUCCESS) {
        EXPECT_EQ(qvdevGetLastError(), uint32_t(c.code));
      }
    }
    qvdevTopologyNode_t *node = nullptr;
    ASSERT_EQ(qvdevGetNodeByDevId(5, &node, dev), QVDEV_SUCCESS);
    qvdevNUMANodeId_t by_node{5, 1234};
    EXPECT_EQ(qvdevGetNUMANodeIdByTopologyNode(&by_node, node), c.code);
    EXPECT_EQ(by_node.numaNodeId, c.id);
    // The query by node leaves the caller's version alone, while the query by device above turns 5
    // into 6.
    EXPECT_EQ(by_node.version, 5u);
  }
  qvdevNUMANodeId_t record{5, 1234};
  EXPECT_EQ(qvdevGetNUMANodeIdByTopologyNode(&record, nullptr), QVDEV_ERROR_INVALID_ARGUMENT);
  // 40 is beyond the ten devices, so the call is refused before the nested query and the version
  // stays 5.
  EXPECT_EQ(qvdevGetNUMANodeIdByDevId(&record, 40), QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_EQ(record.version, 5u);
}

}  // namespace
}  // namespace topology_queries_test
