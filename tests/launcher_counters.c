/* What a program under the launcher reads of the counters that the run's clock moves:
   one line with how long the run has lasted by card 0's PCIe timestamp (the demo's
   counter of microseconds, which stood at one day when the run began), card 0's
   heartbeat, and the state and traffic of the two ends of the scenario's link (port 0
   of cards 0 and 1). Given a number of seconds, it prints that line, then waits, with
   the library initialised, until the run (QVSIM_DEMO_EPOCH) has lasted so long and
   prints it again. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "qvdev.h"

static int show(void) {
  qvdevPCIethroughputV2_t pcie = {0};
  qvdevCardHeartbeatCount_t beats = {.version = QVDEV_RECORD_VERSION};
  if (qvdevGetPCIethroughputV2(&pcie, 0) != QVDEV_SUCCESS || qvdevGetCardHeartbeatCount(&beats, 0) != QVDEV_SUCCESS) {
    return 1;
  }
  printf("seconds %.3f heartbeat %u", (double)pcie.timestamp / 1e6 - 86400, beats.heartbeatCount);
  for (int dev = 0; dev < 2; ++dev) {
    qvdevPXULinkStatus_t status = {.version = QVDEV_RECORD_VERSION};
    qvdevPXULinkCounter_t counter = {.version = QVDEV_RECORD_VERSION};
    if (qvdevGetPXULinkStatus(&status, dev, 0) != QVDEV_SUCCESS ||
        qvdevGetPXULinkCounter(&counter, dev, 0) != QVDEV_SUCCESS) {
      return 1;
    }
    printf(" end %d state %u read %llu %llu written %llu %llu corrected %llu", dev, status.state,
           (unsigned long long)counter.cntr_rd_byte, (unsigned long long)counter.cntr_rd_pkg,
           (unsigned long long)counter.cntr_wr_byte, (unsigned long long)counter.cntr_wr_pkg,
           (unsigned long long)counter.err_corr);
  }
  printf("\n");
  fflush(stdout);
  return 0;
}

static double runSeconds(void) {
  const char *epoch = getenv("QVSIM_DEMO_EPOCH");
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9 - (epoch ? strtod(epoch, NULL) : 0);
}

int main(int argc, char **argv) {
  if (qvdevInit(0) != QVDEV_SUCCESS) {
    printf("init failed\n");
    return 1;
  }
  int failed = show();
  if (argc > 1 && !failed) {
    const double until = strtod(argv[1], NULL);
    const struct timespec pause = {0, 50 * 1000 * 1000};
    while (runSeconds() < until) nanosleep(&pause, NULL);
    failed = show();
  }
  if (failed) printf("a query failed\n");
  qvdevRelease();
  return failed;
}
