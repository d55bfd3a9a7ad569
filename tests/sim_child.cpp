// A plain program (it does not link libqvsim) that the tests run with libqvsim.so
// preloaded: it prints what the host's nodes answer it, one line per call.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

void outcome(const char* what, int rc) { printf("%s %s\n", what, rc < 0 ? strerror(errno) : "ok"); }

}  // namespace

int main() {
  int ctl = open("/dev/quorvalen_ctl", O_WRONLY);
  outcome("open ctl", ctl);
  struct stat st;
  int rc = stat("/dev/quorvalen_ctl", &st);
  printf("stat ctl %s\n", rc == 0 && S_ISCHR(st.st_mode) ? "chr" : "none");
  unsigned char record[32] = {};
  outcome("ioctl ctl", ioctl(ctl, 0x40205A63, record));  // a number no driver knows
  outcome("open dev9", open("/dev/quorvalen_dev9", O_RDONLY));

  // The monitor record of a number-1 command, with its 1024-byte reply area.
  std::vector<char> command(8 + 1024 + 1024 + 8, 0);
  long long pid = getpid();
  memcpy(command.data(), &pid, 8);
  strcpy(command.data() + 8, "qvdev 1 hello");
  int mon = open("/dev/qvmon_dev", O_WRONLY);
  outcome("open monitor", mon);
  outcome("monitor", ioctl(mon, 0x40046302, command.data()));
  close(mon);
  close(ctl);
  return 0;
}
