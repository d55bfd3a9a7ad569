// The parts of the version answers that no export shows on its own: the reading of
// the monitor's version reply, the shape of the per-version operation table, and
// the format check of the version command.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

#include "qvdev.h"
#include "qvdev/versions.h"

namespace {

constexpr uint32_t U = 0xEEEEEEEE;  // a field the reply did not reach

struct ParseCase {
  const char *reply;
  int filled;
  uint32_t fields[5];  // MCU major, minor, driver major, minor, build
};

const ParseCase kParseCases[] = {
    {"Firmware: v1.2\nDriver: v5.10.24\n", 5, {1, 2, 5, 10, 24}},
    {"Firmware: v1.2\nDriver: v5.10.24", 5, {1, 2, 5, 10, 24}},
    // White space in the format matches any run of it, none included.
    {"Firmware:v1.2 Driver:\tv5.10.24\n", 5, {1, 2, 5, 10, 24}},
    {"Firmware: v 1. 2\n\n  Driver: v+5.10.24 trailing", 5, {1, 2, 5, 10, 24}},
    {"Firmware: v1.2\nDriver: v5.10", 4, {1, 2, 5, 10, U}},
    {"Firmware: v1.2\nDriver: v5.10.x", 4, {1, 2, 5, 10, U}},
    {"Firmware: v1.2\nDrivers: v5.10.24", 2, {1, 2, U, U, U}},
    {"Firmware: v1", 1, {1, U, U, U, U}},
    {"Firmware: v1.", 1, {1, U, U, U, U}},
    {"firmware: v1.2", 0, {U, U, U, U, U}},
    {"Firmware: vx", 0, {U, U, U, U, U}},
    {"Firmware: v-", 0, {U, U, U, U, U}},
    {"  Firmware: v1.2", 0, {U, U, U, U, U}},
    // The text ran out before the first number: no input at all.
    {"", -1, {U, U, U, U, U}},
    {"Firm", -1, {U, U, U, U, U}},
    {"Firmware: v", -1, {U, U, U, U, U}},
    {"Firmware: v  \n", -1, {U, U, U, U, U}},
    // Numbers as strtoul reads them, cut to 32 bits.
    {"Firmware: v4294967296.4294967295", 2, {0, 0xFFFFFFFF, U, U, U}},
    {"Firmware: v99999999999999999999999.-1", 2, {0xFFFFFFFF, 0xFFFFFFFF, U, U, U}},
    {"Firmware: v-2.7", 2, {0xFFFFFFFE, 7, U, U, U}},
};

TEST(VersionReply, IsReadAsScanfReadsItsFormat) {
  for (const ParseCase &c : kParseCases) {
    SCOPED_TRACE(c.reply);
    qvdevVersionInfo_t info;
    std::memset(&info, 0xEE, sizeof(info));
    EXPECT_EQ(qvdev::parseVersionReply(c.reply, info), c.filled);
    const uint32_t got[] = {info.mcuMajor, info.mcuMinor, info.driverMajor, info.driverMinor, info.driverBuild};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], c.fields[i]) << "field " << i;
    EXPECT_EQ(info.mcuBuild, U);
    EXPECT_EQ(info.version, U);
  }
}

// Which entries a row fills, by index.
template <size_t... Entry>
std::set<size_t> filledEntries(const qvdev::VersionOpsRow &row, std::index_sequence<Entry...>) {
  std::set<size_t> filled;
  ((std::get<Entry>(row) != nullptr ? void(filled.insert(Entry)) : void()), ...);
  return filled;
}

TEST(VersionOpsTable, RowsFillTheLibraryEntriesAndVersions5And6TheTopology) {
  const std::set<size_t> library = {0, 4};
  std::set<size_t> topology = library;
  for (size_t entry : {26, 27, 28, 29, 30, 31, 35, 36, 37, 38, 39, 40, 41, 42, 45, 46, 47}) topology.insert(entry);
  for (size_t row = 0; row < qvdev::kVersionRows; ++row) {
    SCOPED_TRACE(row + 1);
    EXPECT_EQ(filledEntries(qvdev::versionOpsTable[row], std::make_index_sequence<qvdev::kVersionOpEntries>{}),
              row < 4 ? library : topology);
  }
  EXPECT_TRUE(qvdev::versionOpsTable[4] == qvdev::versionOpsTable[5]) << "versions 5 and 6 reach the same operations";
  EXPECT_EQ(std::get<0>(qvdev::versionOpsTable[0]), std::get<0>(qvdev::versionOpsTable[3]));
  EXPECT_NE(std::get<0>(qvdev::versionOpsTable[3]), std::get<0>(qvdev::versionOpsTable[4]));
}

TEST(VersionOpsTable, VersionsOutside1To6HaveNoEntry) {
  for (int64_t version : {int64_t{-1}, int64_t{0}, int64_t{7}, int64_t{0x100000001}}) {
    EXPECT_EQ(qvdev::versionOp<qvdev::kVersionOpLibVersion>(version), nullptr);
  }
  EXPECT_NE(qvdev::versionOp<qvdev::kVersionOpLibVersion>(1), nullptr);
  EXPECT_EQ(qvdev::versionOp<26>(4), nullptr);
  EXPECT_NE(qvdev::versionOp<26>(5), nullptr);
}

TEST(VersionCommand, TheFormatTakesOneIntAndNothingElse) {
  struct FormatCase {
    const char *format;
    int result;
  };
  // Without a started library the command goes nowhere: a sound format gives 7.
  const FormatCase formats[] = {
      {"version %d", 7}, {"%d", 7},   {"version", 5}, {"version %s", 5}, {"version %d %d", 5},
      {"%d%%", 5},       {"100%", 5}, {"%n", 5},      {nullptr, 5},
  };
  for (const FormatCase &c : formats) {
    SCOPED_TRACE(c.format ? c.format : "null");
    char reply[1024];
    std::memset(reply, 'x', sizeof(reply));
    EXPECT_EQ(qvdev::qvmon_dev_version_cmd(2, c.format, 0, reply, sizeof(reply)), c.result);
    EXPECT_EQ(reply[0], '\0') << "the reply is cleared first";
    EXPECT_EQ(reply[sizeof(reply) - 1], '\0');
  }
}

}  // namespace
