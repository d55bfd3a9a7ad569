/* A program that runs for long under the launcher: it rediscovers the cards, and
   releases and starts the library again, round after round, and prints its resident
   memory once the rounds warmed up, after the first half of the measured rounds and
   after the second: "rounds N resident WARM FIRST SECOND kB". Only the growth from the
   first half to the second counts: the first rounds take what the library and the
   allocator keep for good. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvdev.h"

enum { kWarmRounds = 100, kRounds = 2000 };

static long resident_kb(void) {
  FILE *status = fopen("/proc/self/status", "re");
  if (status == NULL) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, "VmRSS:", 6) == 0) kb = strtol(line + 6, NULL, 10);
  }
  fclose(status);
  return kb;
}

/* One round: a rediscovery, then a release and a start. */
static int rounds(int count) {
  for (int i = 0; i < count; ++i) {
    int result = card_init();
    if (result != QVDEV_SUCCESS) {
      printf("card_init %d in round %d\n", result, i);
      return 0;
    }
    result = qvdevRelease();
    if (result == QVDEV_SUCCESS) result = qvdevInit(0);
    if (result != QVDEV_SUCCESS) {
      printf("release and start %d in round %d\n", result, i);
      return 0;
    }
  }
  return 1;
}

int main(void) {
  const int init = qvdevInit(0);
  if (init != QVDEV_SUCCESS) {
    printf("init %d\n", init);
    return 1;
  }
  /* Every part runs from the one call, so that a sanitizer's record of the stacks that
     allocate, which grows with each new one, has them all from the warm rounds on. */
  const int parts[] = {kWarmRounds, kRounds / 2, kRounds - kRounds / 2};
  long resident[3];
  for (int part = 0; part < 3; ++part) {
    if (!rounds(parts[part])) return 1;
    resident[part] = resident_kb();
  }
  printf("rounds %d resident %ld %ld %ld kB\n", kRounds, resident[0], resident[1], resident[2]);
  qvdevRelease();
  return 0;
}
