// The interposition holds for calls from another shared library (including the
// fortified forms) and, through the launcher, in a program that only preloads
// libqvsim.so with the demo host.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "../sim/qvsim.h"
#include "sim_probe.h"

namespace {

// Checks that calls made outside the test's own object code reach the model. The first test builds
// a Host in this process and goes through the probe functions of another shared library; the
// second starts a child program with popen, once through the launcher and once directly, and
// compares what it prints. The child does not use a Host built here, so the two tests share no
// state.
TEST(SimProcess, CallsFromAnotherLibraryReachTheModel) {
  qvsim::Host host;
  host.file("/sys/bus/pci/slots/7/address", "0000:3b:00\n");
  host.file("/sys/bus/pci/slots/3/address", "0000:3c:00\n");
  host.symlink("/sys/bus/pci/devices/0000:3b:00.0", "/sys/devices/pci0000:3a/0000:3b:00.0");
  host.dir("/sys/devices/pci0000:3a/0000:3b:00.0");
  unsigned seen_version = 0;
  host.node("/dev/quorvalen_dev0")
      .mode(0600)
      .rdev(makedev(240, 0))
      .reads("abc")
      .on_request(0x40145A07, [&](qvsim::Request& req) {
        seen_version = req.version();
        req.put<std::uint8_t>(17, 0x05);
        return qvsim::Result::ok();
      });

  struct stat st {};
  ASSERT_EQ(probe_stat("/dev/quorvalen_dev0", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(240, 0));

  int fd = probe_open("/dev/quorvalen_dev0", O_RDWR);
  ASSERT_GE(fd, 0);
  // The head holds version 6 and an offered length of 20; the remaining bytes are zero. The
  // handler's write at offset 17 therefore falls inside the record.
  unsigned char record[20] = {6, 0, 0, 0, 20};
  EXPECT_EQ(probe_ioctl(fd, 0x40145A07, record), 0);
  EXPECT_EQ(seen_version, 6u);
  EXPECT_EQ(record[17], 0x05);
  EXPECT_EQ(probe_read(fd, 2), 2) << "the fortified read";
  EXPECT_EQ(host.open_count(), 1u);
  ::close(fd);
  EXPECT_EQ(host.open_count(), 0u);

  // probe_realpath takes no size and may write up to PATH_MAX bytes, so the buffer must be at
  // least that large.
  char text[PATH_MAX];
  // Ten address characters plus the newline, which fgets keeps.
  EXPECT_EQ(probe_first_line("/sys/bus/pci/slots/7/address", text, sizeof text), 11u);
  EXPECT_STREQ(text, "0000:3b:00\n");
  ASSERT_EQ(probe_list("/sys/bus/pci/slots", text, sizeof text), 0);
  // Slot 7 was created first and is listed first; the dot entries appear because probe_list
  // filters nothing.
  EXPECT_STREQ(text, ". .. 7 3");
  ASSERT_EQ(probe_realpath("/sys/bus/pci/devices/0000:3b:00.0", text), 0);
  EXPECT_STREQ(text, "/sys/devices/pci0000:3a/0000:3b:00.0");
  EXPECT_EQ(probe_open("/dev/quorvalen_dev1", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

// Runs a program and gives its standard output.
std::string run(const std::string& command) {
  FILE* fp = ::popen(command.c_str(), "r");
  if (!fp) return "<popen failed>";
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
  // pclose returns a wait status, not an exit code: an exit with 1 shows up as "<exit 256>".
  // Appending it makes a comparison of the output fail on a bad exit too.
  int status = ::pclose(fp);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "<exit " + std::to_string(status) + ">";
  return out;
}

TEST(SimProcess, APreloadedProgramSeesTheDemoHost) {
  const std::string launcher = std::string("QVSIM_LIB=") + QVSIM_LIBRARY + " " + QVSIM_LAUNCHER + " " + SIM_CHILD;
  EXPECT_EQ(run(launcher),
            "open ctl ok\n"
            "stat ctl chr\n"
            "ioctl ctl Inappropriate ioctl for device\n"
            "open dev9 No such file or directory\n"
            "open monitor ok\n"
            "monitor ok\n");
  // Without the preload the same program meets the real machine, which has no driver.
  EXPECT_EQ(run(SIM_CHILD).substr(0, 34), "open ctl No such file or directory");
}

}  // namespace
