// Driver transport: request numbers, the request records and checkioctlbyerrno.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/transport.h"
#include "core_child.h"
#include "qvdev.h"

namespace {

using namespace qvdev;

// Checks the layer that talks to the driver, from the numeric encoding of requests up to real
// descriptors. The first tests compare request numbers and a filled request record with fixed
// values. The next run a table of result and errno pairs through checkioctlbyerrno, here and again
// in child runs at two verbosity settings. The last takes a temporary file through the os_
// wrappers, then uses the closed descriptor to produce failures.
TEST(RequestNumbers, EncodeDirectionSizeTypeAndNumber) {
  struct NumberCase {
    const char *name;
    uint32_t number;
    uint32_t expected;
  };
  // Reading 0x41285A01 from the top: two bits of direction (1), fourteen of size (0x128, or 296
  // bytes), eight of type (0x5A, 'Z') and eight of number (1).
  const NumberCase cases[] = {
      {"QUOR_GET_CARD_COUNT", QUOR_GET_CARD_COUNT, 0x80085A00},
      {"QUOR_GET_CARD_INFO", QUOR_GET_CARD_INFO, 0x41285A01},
      {"QUOR_GET_SUPPORT_TABLE", QUOR_GET_SUPPORT_TABLE, 0x40205A15},
      {"QUOR_GET_FREQUENCY_INFO", QUOR_GET_FREQUENCY_INFO, 0x40145A0A},
      {"QUOR_GET_LINK_REMOTE_INFO", QUOR_GET_LINK_REMOTE_INFO, 0x81685A1C},
      {"QUOR_GET_CHASSIS_INFO", QUOR_GET_CHASSIS_INFO, 0x42385A23},
      {"QUOR_CTRL_PIM_MODE", QUOR_CTRL_PIM_MODE, 0xC01C5A47},
      {"QUOR_CTRL_SPXU_MODE", QUOR_CTRL_SPXU_MODE, 0xC01C5A48},
      {"QUOR_GET_SPXU_PROFILE_IDS", QUOR_GET_SPXU_PROFILE_IDS, 0xC0205A49},
      {"QUOR_GET_SPXU_PROFILE_INFO", QUOR_GET_SPXU_PROFILE_INFO, 0xC0B05A4A},
      {"QUOR_INIT_P2P_TOPOLOGY", QUOR_INIT_P2P_TOPOLOGY, 0xC00C5A51},
      {"QUOR_GET_OPTICAL_INFO", QUOR_GET_OPTICAL_INFO, 0x83205A56},
      {"QUOR_GET_SN_BY_BDF", QUOR_GET_SN_BY_BDF, 0xC0285A59},
      {"QUOR_GET_DRIVER_INFO", QUOR_GET_DRIVER_INFO, 0xC020590B},
      {"QUOR_GET_DEVICE_INFO", QUOR_GET_DEVICE_INFO, 0xC028590C},
      {"QUOR_GET_NODE_PCI_INFO", QUOR_GET_NODE_PCI_INFO, 0xC010592E},
      {"QUOR_CAP_GET_PCI_INFO", QUOR_CAP_GET_PCI_INFO, 0x800EC001},
      {"QVMON_REGISTER_DEVICE", QVMON_REGISTER_DEVICE, 0x40046300},
      {"QVMON_RELEASE_DEVICE", QVMON_RELEASE_DEVICE, 0x80046301},
      {"QVMON_EXEC_COMMAND", QVMON_EXEC_COMMAND, 0x40046302},
  };
  for (const NumberCase &c : cases) EXPECT_EQ(c.number, c.expected) << c.name << std::hex << " got 0x" << c.number;
}

TEST(RequestNumbers, EveryControlRequestCarriesItsRecordSize) {
#define QVDEV_CHECK_REQUEST(name, nr, size, dir)         \
  EXPECT_EQ(requestSize(name), uint32_t(size)) << #name; \
  EXPECT_EQ(name & 0xFF, uint32_t(nr)) << #name;         \
  EXPECT_EQ(name >> 8 & 0xFF, uint32_t('Z')) << #name;   \
  EXPECT_EQ(name >> 30, uint32_t(Dir::dir)) << #name;
  QVDEV_CTL_REQUESTS(QVDEV_CHECK_REQUEST)
#undef QVDEV_CHECK_REQUEST
}

TEST(RequestRecords, FeatureSupportRequestPointsAtItsOwnTable) {
  featureSupportRequest req;
  // The fill makes a field that the initialiser leaves untouched show up as 0xAB bytes instead of
  // passing as zero by chance.
  std::memset(&req, 0xAB, sizeof(req));
  initFeatureSupportRequest(req, 0x10006, 0x20003);
  EXPECT_EQ(req.head.version, 6);  // low 16 bits
  EXPECT_EQ(req.head.offered, 32u);
  EXPECT_EQ(req.head.filled, 0u);
  EXPECT_EQ(req.head.handle, 3);
  EXPECT_EQ(req.head.reserved0, 0);
  EXPECT_EQ(req.head.reserved1, 0);
  EXPECT_EQ(req.count, kFeatureCount);
  EXPECT_EQ(req.valid, 0u);
  // The address is that of this very object plus 32, so it holds only while the record stays where
  // it was initialised.
  EXPECT_EQ(req.table_address, reinterpret_cast<uintptr_t>(&req) + 32);
  for (uint8_t entry : req.table) EXPECT_EQ(entry, 0);
}

// errno is set to a marker first, so the test sees whether the mapping cleared it.
struct MappingCase {
  int result;
  int error;
  int code;
};
// In these rows errno matters only beside -1: EPERM gives 0 with result 0 but 10 with -1, and
// EOPNOTSUPP gives 7 with -2. Of the positive results listed, 3, 4, 6 and 12 give 10 and the
// others 7.
constexpr MappingCase kMappings[] = {
    {0, 0, 0},        {0, EPERM, 0},       {-1, EPERM, 10},
    {-1, ENXIO, 6},   {-1, EACCES, 13},    {-1, EBUSY, 15},
    {-1, EEXIST, 16}, {-1, EINVAL, 5},     {-1, EOPNOTSUPP, 10},
    {-1, ENOENT, 7},  {-1, EBADF, 7},      {-1, 0, 7},
    {1, 0, 7},        {2, 0, 7},           {3, 0, 10},
    {4, 0, 10},       {5, 0, 7},           {6, 0, 10},
    {7, 0, 7},        {8, 0, 7},           {9, 0, 7},
    {10, 0, 7},       {11, 0, 7},          {12, 0, 10},
    {13, 0, 7},       {-2, EOPNOTSUPP, 7}, {-1000, 0, 7},
    {1 << 30, 0, 7},
};

void expectMappings() {
  for (const MappingCase &c : kMappings) {
    errno = c.error;
    int code = checkioctlbyerrno(c.result);
    // Saved before the checks, whose own work may change errno.
    int after = errno;
    EXPECT_EQ(code, c.code) << "result " << c.result << " errno " << c.error;
    EXPECT_EQ(after, 0) << "result " << c.result << " errno " << c.error;
  }
}

TEST(CheckIoctl, MapsResultAndErrnoAndClearsErrno) { expectMappings(); }

// The DISABLED_ prefix keeps GoogleTest from running this by default; the next test starts it by
// name at a chosen verbosity.
TEST(CheckIoctlChild, DISABLED_MappingUnderTrace) { expectMappings(); }

TEST(CheckIoctl, TraceAtVerbosity11KeepsTheMappingAndWritesTheRawValues) {
  core_test::ChildRun run = core_test::runChildTest("CheckIoctlChild.DISABLED_MappingUnderTrace", "11");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("transport.cpp:"), std::string::npos) << run.output;
  // Result and errno are written with nothing between them; 95 is EOPNOTSUPP on Linux, from the
  // row {-1, EOPNOTSUPP}.
  EXPECT_NE(run.output.find("] ioctl: -1errno: 95\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("] ioctl: 4errno: 0\n"), std::string::npos) << run.output;

  // One step lower the trace must be absent, which puts its threshold at exactly 11.
  core_test::ChildRun quiet = core_test::runChildTest("CheckIoctlChild.DISABLED_MappingUnderTrace", "10");
  EXPECT_EQ(quiet.exit_code, 0) << quiet.output;
  EXPECT_EQ(quiet.output.find("ioctl: "), std::string::npos) << quiet.output;
}

TEST(Wrappers, PassCallsThroughAndFailOnClosedDescriptors) {
  char path[] = "/tmp/qvdev-core-XXXXXX";
  int made = mkstemp(path);
  ASSERT_GE(made, 0);
  close(made);

  int fd = os_open(path, O_WRONLY, O_TRUNC, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "a child the caller starts never inherits it";
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
  EXPECT_EQ(os_write(fd, "abc", 3), 3);
  EXPECT_EQ(os_close(fd), 0);
  fd = os_open(path, O_RDONLY, 0, 0);
  ASSERT_GE(fd, 0);
  char got[4] = {};
  // Four bytes are asked for and three exist; the zeroed fourth ends the string for the comparison
  // below.
  EXPECT_EQ(os_read(fd, got, sizeof(got)), 3);
  EXPECT_STREQ(got, "abc");
  EXPECT_EQ(os_close(fd), 0);
  // fd keeps its old number, and nothing here opens another file before the request below, so that
  // number is still invalid there.
  EXPECT_EQ(os_close(fd), -1);
  EXPECT_EQ(os_errno(), EBADF);

  // A request on a descriptor that is not open maps to 7.
  genericDriverRequest req{};
  EXPECT_EQ(os_ioctl(fd, QUOR_GET_ATTRIBUTE, &req), -1);
  // Reads the errno that the failed os_ioctl left, so no call that changes errno may come between.
  EXPECT_EQ(checkioctlbyerrno(-1), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(os_open("/nonexistent-dir/x", O_RDONLY, 0, 0), -1);
  unlink(path);
}

}  // namespace
