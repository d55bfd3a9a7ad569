/* launcher_continues GO: counts the SIGCONTs that reach it. It says "continued N times"
   whenever the count has grown, "in the foreground" or "in the background" whenever its
   terminal's foreground has changed, and "N continues" once the file GO exists; then it
   ends. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t continues;

static void count(int signal_number) {
  (void)signal_number;
  ++continues;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: launcher_continues GO\n");
    return 2;
  }
  struct sigaction action = {.sa_handler = count, .sa_flags = SA_RESTART};
  sigaction(SIGCONT, &action, NULL);
  setvbuf(stdout, NULL, _IONBF, 0);
  printf("counting\n");
  int told = 0, foreground = 0;
  const struct timespec nap = {0, 5000000};
  while (access(argv[1], F_OK) != 0) {
    if (continues != told) {
      told = continues;
      printf("continued %d times\n", told);
    }
    if ((tcgetpgrp(STDIN_FILENO) == getpgrp()) != foreground) {
      foreground = !foreground;
      printf("in the %s\n", foreground ? "foreground" : "background");
    }
    nanosleep(&nap, NULL);
  }
  printf("%d continues\n", (int)continues);
  return 0;
}
