/* What a program under the launcher finds: the device count, and how long the
   launcher's run has lasted by card 0's PCIe timestamp (the demo's counter of
   microseconds, which stood at one day when the run began). Given a program and its
   arguments, it then hands over to it with exec, as a program that reached the demo
   host and starts another in its place does. */
#include <stdio.h>
#include <unistd.h>

#include "qvdev.h"

int main(int argc, char **argv) {
  const int init = qvdevInit(0);
  qvdevDeviceCount_t count = {.version = QVDEV_RECORD_VERSION};
  qvdevPCIethroughputV2_t pcie = {0};
  long long seconds = -1;
  if (init == QVDEV_SUCCESS && qvdevGetDeviceCount(&count) == QVDEV_SUCCESS &&
      qvdevGetPCIethroughputV2(&pcie, 0) == QVDEV_SUCCESS) {
    seconds = (long long)(pcie.timestamp / 1000000u) - 86400;
  }
  printf("init %d cards %u seconds %lld\n", init, count.deviceCount, seconds);
  fflush(stdout);
  if (argc > 1) {
    execv(argv[1], argv + 1);
    perror("exec");
    return 127;
  }
  if (init == QVDEV_SUCCESS) qvdevRelease();
  return 0;
}
