// The simulated host's paths: which ones it owns, where its files live, directory
// order, names (realpath, readlink), and the shell commands it rewrites.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sim/qvsim.h"

namespace {

// Calls the ordinary C library functions for files and directories while a simulated host is
// alive, and compares their answers with what the host was given. Each case makes its host as a
// local object, fills it with files, nodes or links, and lets it go at the end of its scope; this
// matters because a second host beside a living one throws. Paths that the host does not own are
// expected to behave as they do without it. The helpers return failures as text, so that a
// comparison shows them.
std::string slurp(const char* path) {
  int fd = ::open(path, O_RDONLY);
  // The error number in angle brackets keeps a missing file apart from an empty one: ENOENT gives
  // <2> on Linux, an empty file gives an empty string.
  if (fd < 0) return "<" + std::to_string(errno) + ">";
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  ::close(fd);
  return out;
}

// Returns the names in the order readdir gives them, unsorted and with the two dot entries,
// because the cases test that very order. If the directory cannot be opened, the only entry is the
// error number in angle brackets.
std::vector<std::string> listing(const char* path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path);
  if (!dir) return {"<" + std::to_string(errno) + ">"};
  while (struct dirent* e = ::readdir(dir)) names.push_back(e->d_name);
  ::closedir(dir);
  return names;
}

struct OwnedCase {
  const char* path;
  // When false, stat must give the same result and inode number with a host as without one.
  bool owned;
};

// Owned paths that the host has not created do not exist; the others are the real ones.
constexpr OwnedCase kOwned[] = {
    {"/proc/driver/quorvalen/pxus", true},
    {"/proc/self/cgroup/x", true},  // below a host file: ENOTDIR, but the host's
    {"/sys/bus/pci/devices", true},
    {"/sys/bus/pci/slots", true},
    {"/sys/class/qv_rpmsg", true},
    {"/usr/share/hwdata/pci.ids", true},
    {"/etc/quorvalen", true},
    {"/dev/quorvalen_ctl", true},
    {"/dev/quorvalen-caps", true},
    {"/dev/qvmon_dev", true},
    {"/dev/rpmsg0", true},
    {"/etc/passwd", false},
    {"/etc", false},
    {"/dev/null", false},
    {"/proc/self/status", false},
    {"/sys/devices/system/cpu", false},
    {"/usr/share", false},
    {"/", false},
};

TEST(SimFiles, OwnedPathsAreTheHostsAndOthersAreReal) {
  for (const OwnedCase& c : kOwned) {
    struct stat real_st {};
    // Asked before the host exists, so this is the real system's answer. If the path is absent
    // there, both calls fail and both zeroed records hold inode 0, and the comparison still holds.
    int real_rc = ::stat(c.path, &real_st);
    // A new host for each path, with nothing created in it, so an owned path has to fail.
    qvsim::Host host;
    struct stat st {};
    // Cleared so that an error number left by an earlier call cannot satisfy the check below.
    errno = 0;
    int rc = ::stat(c.path, &st);
    if (c.owned) {
      EXPECT_EQ(rc, -1) << c.path;
      EXPECT_TRUE(errno == ENOENT || errno == ENOTDIR) << c.path << " errno " << errno;
    } else {
      EXPECT_EQ(rc, real_rc) << c.path;
      EXPECT_EQ(st.st_ino, real_st.st_ino) << c.path;
    }
  }
}

TEST(SimFiles, FilesLiveBelowTheRootOnlyWhileTheHostIsActive) {
  const char* path = "/proc/driver/quorvalen/pxus/0000:01:00.0/exclusive_mode";
  std::string root;
  {
    qvsim::Host host;
    // Copied out, because the path is needed after the host is destroyed.
    root = host.root();
    host.file(path, "1\n");
    EXPECT_EQ(slurp(path), "1\n");
    // The absolute path is appended to the root unchanged, so the file's real place can be worked
    // out from the two.
    EXPECT_EQ(host.host_path(path), root + path);

    std::ifstream stream(path);  // the C++ library's own open
    std::string line;
    ASSERT_TRUE(std::getline(stream, line));
    EXPECT_EQ(line, "1");

    struct stat st {};
    ASSERT_EQ(::stat(path, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 2);
    EXPECT_EQ(::access(path, R_OK), 0);

    // The program writes the saved configuration where the host keeps it.
    host.dir("/etc/quorvalen");
    FILE* fp = ::fopen("/etc/quorvalen/vpxu.bat.tmp", "w");
    ASSERT_NE(fp, nullptr);
    std::fputs("saved", fp);
    std::fclose(fp);
    // Both names have to be led to the host's root; if only one were, the file would not turn up
    // under the name read next.
    ASSERT_EQ(::rename("/etc/quorvalen/vpxu.bat.tmp", "/etc/quorvalen/vpxu.bat"), 0);
    EXPECT_EQ(host.read_file("/etc/quorvalen/vpxu.bat"), "saved");
    EXPECT_EQ(::unlink("/etc/quorvalen/vpxu.bat"), 0);
    EXPECT_FALSE(host.exists("/etc/quorvalen/vpxu.bat"));
    EXPECT_EQ(::mkdir("/etc/quorvalen/sub", 0755), 0);
    EXPECT_TRUE(host.exists("/etc/quorvalen/sub"));
  }
  // The inner block has ended and the host with it, so the same path now asks the real system,
  // which is expected to have no such file.
  EXPECT_EQ(slurp(path), "<" + std::to_string(ENOENT) + ">");
  struct stat st {};
  EXPECT_EQ(::stat(root.c_str(), &st), -1) << "the root is removed with the host";
}

// Each stream has its own current entry: what a reader writes into it reaches no other
// stream of the same directory.
TEST(SimFiles, StreamsOfOneDirectoryHandOutEntriesOfTheirOwn) {
  qvsim::Host host;
  host.node("/dev/quorvalen_dev0");
  DIR* first = ::opendir("/dev");
  DIR* second = ::opendir("/dev");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Steps over the dot entries, one with readdir64 and one with readdir. Both calls have to
  // advance the same position, or the next read would not give the node.
  for (DIR* dir : {first, second}) {
    struct dirent64* dot = ::readdir64(dir);
    ASSERT_NE(dot, nullptr);
    struct dirent* dotdot = ::readdir(dir);
    ASSERT_NE(dotdot, nullptr);
  }
  struct dirent* mine = ::readdir(first);
  ASSERT_NE(mine, nullptr);
  std::snprintf(mine->d_name, sizeof mine->d_name, "scribbled");
  struct dirent* theirs = ::readdir(second);
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(mine, theirs);
  EXPECT_STREQ(theirs->d_name, "quorvalen_dev0");
  ::closedir(first);
  ::closedir(second);
  // A listing made after the scribble still has the proper name, so the write did not reach
  // anything that later streams are filled from. It also holds none of the machine's real devices.
  EXPECT_EQ(listing("/dev"), (std::vector<std::string>{".", "..", "quorvalen_dev0"}));
}

TEST(SimFiles, HostRejectsPathsItDoesNotOwn) {
  qvsim::Host host;
  EXPECT_THROW(host.file("/etc/passwd", "x"), std::invalid_argument);
  EXPECT_THROW(host.file("relative/path", "x"), std::invalid_argument);
  // A node is refused in the driver's /proc tree, although plain files are accepted there in
  // another case.
  EXPECT_THROW(host.node("/proc/driver/quorvalen/x"), std::invalid_argument);
  EXPECT_THROW(qvsim::Host second, std::logic_error);
}

TEST(SimFiles, ListingsComeInTheOrderTheModelMadeThem) {
  qvsim::Host host;
  // The order 9, 10, 2, 1 is neither numeric nor alphabetical, forwards or backwards, so no kind
  // of sorting could produce the expected listing by accident.
  for (const char* slot : {"9", "10", "2", "1"})
    host.file(std::string("/sys/bus/pci/slots/") + slot + "/address", "0000:01:00\n");
  EXPECT_EQ(listing("/sys/bus/pci/slots"), (std::vector<std::string>{".", "..", "9", "10", "2", "1"}));
  EXPECT_EQ(listing("/sys/bus/pci/slots/"), listing("/sys/bus/pci/slots"));

  host.node("/dev/quorvalen_dev10");
  host.node("/dev/quorvalen_ctl");
  host.node("/dev/quorvalen_dev2");
  host.node("/dev/quorvalen-caps/cap_1");
  host.node("/dev/quorvalen-caps/cap_0");
  // The caps directory came into being with the first node put in it, so it stands last, and the
  // second node in it adds no further entry here.
  EXPECT_EQ(listing("/dev/"), (std::vector<std::string>{".", "..", "quorvalen_dev10", "quorvalen_ctl", "quorvalen_dev2",
                                                        "quorvalen-caps"}));
  EXPECT_EQ(listing("/dev/quorvalen-caps/"), (std::vector<std::string>{".", "..", "cap_1", "cap_0"}));

  // Entry types: nodes are character devices, directories directories; readdir64 agrees.
  DIR* dir = ::opendir("/dev");
  ASSERT_NE(dir, nullptr);
  std::vector<std::pair<std::string, int>> typed;
  while (struct dirent64* e = ::readdir64(dir)) typed.emplace_back(e->d_name, e->d_type);
  ::rewinddir(dir);
  struct dirent* first = ::readdir(dir);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->d_name, ".");
  // Entries named relative to the listing's descriptor are the nodes too.
  struct stat st {};
  ASSERT_EQ(::fstatat(::dirfd(dir), "quorvalen_dev10", &st, 0), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  int fd = ::openat(::dirfd(dir), "quorvalen_dev10", O_RDONLY);
  // Only the openat counts as an open of the node; listing the directory and the fstatat before it
  // do not.
  EXPECT_EQ(host.open_count("/dev/quorvalen_dev10"), 1u);
  ::close(fd);
  ::closedir(dir);
  // Two dot entries and four names, so index 2 is the first thing the host made and index 5 the
  // last.
  ASSERT_EQ(typed.size(), 6u);
  EXPECT_EQ(typed[2], (std::pair<std::string, int>{"quorvalen_dev10", DT_CHR}));
  EXPECT_EQ(typed[5], (std::pair<std::string, int>{"quorvalen-caps", DT_DIR}));

  // scandir keeps the model's order without a comparison and sorts with one.
  struct dirent** names = nullptr;
  // Without a filter the dot entries are included: 2 + 4 slots = 6, and index 2 is the slot made
  // first.
  int n = ::scandir("/sys/bus/pci/slots", &names, nullptr, nullptr);
  ASSERT_EQ(n, 6);
  EXPECT_STREQ(names[2]->d_name, "9");
  // scandir allocates every entry as well as the array, so each has to be freed before the array
  // itself.
  for (int i = 0; i < n; ++i) std::free(names[i]);
  std::free(names);
  // The filter drops the dot entries and leaves 4. Sorting compares text, not numbers, so 10 comes
  // directly after 1 and before 2.
  n = ::scandir(
      "/sys/bus/pci/slots", &names, [](const struct dirent* e) -> int { return e->d_name[0] != '.'; }, ::alphasort);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(names[0]->d_name, "1");
  EXPECT_STREQ(names[1]->d_name, "10");
  for (int i = 0; i < n; ++i) std::free(names[i]);
  std::free(names);

  // A real directory keeps the real listing.
  EXPECT_NE(listing("/proc/self"), (std::vector<std::string>{".", ".."}));
}

// A directory removed with its tree and made again is a new one: its entries list in
// the order they are made now, as do those of a directory below it.
TEST(SimFiles, ADirectoryMadeAgainListsItsEntriesInTheirNewOrder) {
  qvsim::Host host;
  host.file("/sys/bus/pci/slots/1/a", "").file("/sys/bus/pci/slots/1/b", "");
  // Slot 10 is never removed on its own, yet its path starts with the text of slot 1's. If the
  // removal matched bare text, it would lose the order b, a recorded here.
  host.file("/sys/bus/pci/slots/10/b", "").file("/sys/bus/pci/slots/10/a", "");
  host.remove("/sys/bus/pci/slots/1");
  host.file("/sys/bus/pci/slots/1/b", "").file("/sys/bus/pci/slots/1/a", "");
  EXPECT_EQ(listing("/sys/bus/pci/slots/1"), (std::vector<std::string>{".", "..", "b", "a"}));
  EXPECT_EQ(listing("/sys/bus/pci/slots/10"), (std::vector<std::string>{".", "..", "b", "a"}))
      << "a directory whose name only begins like the removed one's";

  // This time the parent goes, and slot 1 is made again in the opposite order, a before b. An
  // order remembered from the earlier slot 1 would show up as b, a.
  host.remove("/sys/bus/pci/slots");
  host.file("/sys/bus/pci/slots/1/a", "").file("/sys/bus/pci/slots/1/b", "");
  EXPECT_EQ(listing("/sys/bus/pci/slots/1"), (std::vector<std::string>{".", "..", "a", "b"}));
}

TEST(SimFiles, LinksResolveInsideTheHost) {
  qvsim::Host host;
  const std::string device = "/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0";
  host.file(device + "/numa_node", "0\n");
  // The link's own path comes first and its target second, the reverse of the symlink system call.
  host.symlink("/sys/bus/pci/devices/0000:01:00.0", device);
  host.dir("/sys/devices/virtual/qv_rpmsg/rpmsg_ctrl0/rpmsg3");
  // A relative target counts from the link's directory: two steps up from /sys/class/qv_rpmsg is
  // /sys, which leads to /sys/devices/virtual.
  host.symlink("/sys/class/qv_rpmsg/rpmsg_ctrl0", "../../devices/virtual/qv_rpmsg/rpmsg_ctrl0");

  char resolved[PATH_MAX];
  ASSERT_NE(::realpath("/sys/bus/pci/devices/0000:01:00.0", resolved), nullptr);
  // The resolved name must be the one the program knows, without the host's root in front of it.
  EXPECT_EQ(std::string(resolved), device);
  EXPECT_EQ(slurp("/sys/bus/pci/devices/0000:01:00.0/numa_node"), "0\n");
  // Given a null buffer, realpath allocates the result, and the caller has to free it.
  char* allocated = ::realpath("/sys/class/qv_rpmsg/rpmsg_ctrl0/rpmsg3", nullptr);
  ASSERT_NE(allocated, nullptr);
  EXPECT_STREQ(allocated, "/sys/devices/virtual/qv_rpmsg/rpmsg_ctrl0/rpmsg3");
  std::free(allocated);

  char text[256] = {};
  // readlink writes no terminating zero, so one byte of the zeroed buffer is held back for it.
  ssize_t n = ::readlink("/sys/bus/pci/devices/0000:01:00.0", text, sizeof text - 1);
  ASSERT_GT(n, 0);
  // The link was made with an absolute target but reads back as a relative one: three steps up
  // from /sys/bus/pci/devices is /sys, and the rest follows from there.
  EXPECT_EQ(std::string(text, size_t(n)), "../../../devices/pci0000:00/0000:00:01.0/0000:01:00.0");

  // The host's PCI tree is owned once made; the rest of /sys/devices stays real.
  struct stat st {};
  EXPECT_EQ(::stat("/sys/devices/pci0000:00/missing", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(::stat("/sys/devices/system", &st), 0);

  host.node("/dev/quorvalen_dev0");
  // The doubled slash has to be folded before the path is recognised, and the answer comes back
  // with a single one.
  ASSERT_NE(::realpath("/dev//quorvalen_dev0", resolved), nullptr);
  EXPECT_STREQ(resolved, "/dev/quorvalen_dev0");
}

TEST(SimFiles, ShellCommandsReadTheHostsFiles) {
  const char* command = "cat /proc/self/cgroup | grep -E 'docker|kubepods'";
  auto run = [&] {
    FILE* fp = ::popen(command, "r");
    std::string out;
    char buf[128];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    ::pclose(fp);
    return out;
  };
  qvsim::Host host;
  // The command reads the host's cgroup file and not the machine's, so the answer is empty even if
  // the tests themselves run inside a container.
  EXPECT_EQ(run(), "") << "a plain host is no container";
  host.file("/proc/self/cgroup", "0::/docker/4f2a\n");
  // The line contains docker, so grep lets it through whole, newline included.
  EXPECT_EQ(run(), "0::/docker/4f2a\n");
}

// Unlike listing, leaves out every name that starts with a dot, so that a case states only the
// names it made. The order stays that of readdir.
std::vector<std::string> namesIn(const char* path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return {"(cannot list)"};
  while (struct dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  ::closedir(dir);
  return names;
}

// Listings are kept per directory, and every change of a directory, by the host or by
// the program, shows in its next listing.
TEST(SimFiles, KeptListingsFollowEveryChangeOfTheirDirectory) {
  using Names = std::vector<std::string>;
  qvsim::Host host;
  constexpr char kDir[] = "/sys/bus/pci/devices";
  host.file("/sys/bus/pci/devices/a/vendor", "1\n");
  EXPECT_EQ(namesIn(kDir), (Names{"a"}));
  EXPECT_EQ(namesIn(kDir), (Names{"a"})) << "listed again";
  // Making the file also makes its directory b, and that is the change the listing of the parent
  // has to show.
  host.file("/sys/bus/pci/devices/b/vendor", "2\n");
  EXPECT_EQ(namesIn(kDir), (Names{"a", "b"})) << "the host added one";
  host.remove("/sys/bus/pci/devices/a");
  EXPECT_EQ(namesIn(kDir), (Names{"b"})) << "the host removed one";

  // From here on the changes come through the C library and not through the host's own methods,
  // and a kept listing has to notice them just the same.
  ASSERT_EQ(::mkdir("/sys/bus/pci/devices/c", 0755), 0);
  EXPECT_EQ(namesIn(kDir), (Names{"b", "c"})) << "the program made one";
  const int fd = ::open("/sys/bus/pci/devices/c/x", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(namesIn("/sys/bus/pci/devices/c"), (Names{"x"}));
  ASSERT_EQ(::rename("/sys/bus/pci/devices/c/x", "/sys/bus/pci/devices/c/y"), 0);
  EXPECT_EQ(namesIn("/sys/bus/pci/devices/c"), (Names{"y"})) << "renamed";
  ASSERT_EQ(::unlink("/sys/bus/pci/devices/c/y"), 0);
  EXPECT_EQ(namesIn("/sys/bus/pci/devices/c"), Names{});
  // rmdir takes only an empty directory, so the file had to be unlinked first.
  ASSERT_EQ(::rmdir("/sys/bus/pci/devices/c"), 0);
  EXPECT_EQ(namesIn(kDir), (Names{"b"}));

  host.file("/sys/bus/pci/devices/d/vendor", "4\n");
  // No directory changes here, only the order asked for, so a listing kept from before must not be
  // handed out again: b, d becomes d, b.
  host.listing_order(qvsim::ListingOrder::reversed);
  EXPECT_EQ(namesIn(kDir), (Names{"d", "b"})) << "a new order";
  struct dirent** listed = nullptr;
  // scandir has to follow the new order too. Its 4 entries are the two dot entries, d and b, with
  // d at index 2.
  ASSERT_EQ(::scandir(kDir, &listed, nullptr, nullptr), 4);
  EXPECT_STREQ(listed[2]->d_name, "d");
  for (int i = 0; i < 4; ++i) std::free(listed[i]);
  std::free(listed);
}

// Names relative to a descriptor of a directory below the root are the host's,
// however the directory was opened; a number reused by a real directory is real.
TEST(SimFiles, NamesRelativeToADirectoryDescriptorAreTheHosts) {
  qvsim::Host host;
  constexpr char kDevice[] = "/sys/bus/pci/devices/0000:01:00.0";
  host.file(std::string(kDevice) + "/vendor", "0x1ee0\n");
  DIR* listing = ::opendir(kDevice);
  ASSERT_NE(listing, nullptr);
  // Three ways to get a descriptor of the same directory: open with O_DIRECTORY, open without it,
  // and the one inside a directory stream. Each must serve as a base for relative names.
  const int directories[] = {::open(kDevice, O_RDONLY | O_DIRECTORY | O_CLOEXEC), ::open(kDevice, O_RDONLY | O_CLOEXEC),
                             ::dirfd(listing)};
  for (int dir : directories) {
    SCOPED_TRACE(dir);
    ASSERT_GE(dir, 0);
    // The second round repeats every lookup on the same descriptor, so that an answer remembered
    // from the first is tested as well.
    for (int round = 0; round < 2; ++round) {
      const int fd = ::openat(dir, "vendor", O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      char text[16] = {};
      // Six characters and a newline make 7 bytes; the rest of the zeroed buffer ends the string
      // for the next check.
      EXPECT_EQ(::read(fd, text, sizeof text), 7);
      EXPECT_STREQ(text, "0x1ee0\n");
      ::close(fd);
      struct stat st {};
      ASSERT_EQ(::fstatat(dir, "vendor", &st, 0), 0);
      EXPECT_EQ(st.st_size, 7);
      EXPECT_EQ(::openat(dir, "missing", O_RDONLY | O_CLOEXEC), -1);
      EXPECT_EQ(errno, ENOENT);
    }
  }
  ::close(directories[0]);
  ::close(directories[1]);
  ::closedir(listing);

  // Opened and closed only to learn its number. POSIX hands out the lowest free descriptor, so the
  // next open gets the same one, provided nothing else opens a file in between.
  const int host_dir = ::open(kDevice, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(host_dir, 0);
  ::close(host_dir);
  const int real_dir = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(real_dir, host_dir) << "the number is reused";
  const int fd = ::openat(real_dir, "stat", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << "the real directory's own file";
  if (fd >= 0) ::close(fd);
  // The real directory has no such file. Finding one would mean that the number was still taken
  // for the host's directory, which had a vendor file.
  EXPECT_EQ(::openat(real_dir, "vendor", O_RDONLY | O_CLOEXEC), -1);
  ::close(real_dir);
}

}  // namespace
