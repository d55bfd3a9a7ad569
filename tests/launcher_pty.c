/* A terminal for the launcher's job-control tests:
     launcher_pty SECONDS STEP... -- COMMAND [ARGS...]
   runs COMMAND as the leader of a session on a new pseudo-terminal, as a login shell
   runs, and plays the steps in turn: "type:TEXT" types TEXT at the terminal, "see:TEXT"
   waits until TEXT has come from the terminal since the text seen last, "settled" waits
   until every process of the session but its leader has taken the SIGCONTs sent to it
   and waits again, as a person at the terminal waits for a continued job to go on,
   "pause:SECONDS" reads what comes for a while. It prints all that came from the
   terminal, hangs the terminal up, and exits with 0 once every step was played, with 1
   when a text did not come or the session did not settle within SECONDS. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* All that came from the terminal, and how far the steps have seen it. */
static char *output;
static size_t length, capacity, seen;

static double now(void) {
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  return (double)at.tv_sec + (double)at.tv_nsec / 1e9;
}

/* Reads what the terminal has given within `wait_ms`; 0 once it has hung up. */
static int take(int terminal, int wait_ms) {
  struct pollfd ready = {.fd = terminal, .events = POLLIN};
  if (poll(&ready, 1, wait_ms) <= 0) return 1;
  if (length + 4096 > capacity) {
    capacity = 2 * capacity + 4096;
    output = realloc(output, capacity + 1);
    if (output == NULL) exit(2);
  }
  const ssize_t got = read(terminal, output + length, capacity - length);
  if (got < 0 && errno == EINTR) return 1;
  if (got <= 0) return 0;
  length += (size_t)got;
  output[length] = '\0';
  return 1;
}

/* Waits until `text` has come since the text seen last. */
static int see(int terminal, const char *text, double seconds) {
  const double until = now() + seconds;
  for (;;) {
    const char *at = output != NULL ? strstr(output + seen, text) : NULL;
    if (at != NULL) {
      seen = (size_t)(at - output) + strlen(text);
      return 1;
    }
    if (now() > until || !take(terminal, 50)) return 0;
  }
}

/* Whether every process of `session` but its leader is seen neither running nor with a
   SIGCONT pending: each has taken the one sent to it, and what it did on it is done. */
static int calm(pid_t session) {
  DIR *proc = opendir("/proc");
  if (proc == NULL) return 0;
  int still = 1;
  struct dirent *entry;
  while (still && (entry = readdir(proc)) != NULL) {
    const pid_t pid = (pid_t)atoi(entry->d_name);
    if (pid <= 0 || pid == session) continue;
    char path[64], text[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *file = fopen(path, "re");
    if (file == NULL) continue; /* ended meanwhile */
    const size_t got = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[got] = '\0';
    /* The name may hold any character: the fields go on after its last ')'. */
    const char *after = strrchr(text, ')');
    char state = 0;
    int ppid = 0, pgrp = 0, sid = 0;
    if (after == NULL || sscanf(after + 1, " %c %d %d %d", &state, &ppid, &pgrp, &sid) != 4 || sid != session)
      continue;
    if (state == 'R') still = 0;
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    file = fopen(path, "re");
    while (still && file != NULL && fgets(text, sizeof text, file) != NULL) {
      unsigned long long pending = 0;
      if ((sscanf(text, "SigPnd: %llx", &pending) == 1 || sscanf(text, "ShdPnd: %llx", &pending) == 1) &&
          (pending >> (SIGCONT - 1) & 1))
        still = 0;
    }
    if (file != NULL) fclose(file);
  }
  closedir(proc);
  return still;
}

/* Reads what the terminal gives for a few milliseconds. */
static void read_a_moment(int terminal) {
  for (const double until = now() + 0.005; now() < until && take(terminal, 5);) {
  }
}

/* Waits until the session is seen calm twice, a moment apart, reading the terminal
   meanwhile. */
static int settle(int terminal, pid_t session, double seconds) {
  const double until = now() + seconds;
  for (;;) {
    if (calm(session)) {
      read_a_moment(terminal);
      if (calm(session)) return 1;
    }
    if (now() > until) return 0;
    read_a_moment(terminal);
  }
}

int main(int argc, char **argv) {
  int command = 2;
  while (command < argc && strcmp(argv[command], "--") != 0) ++command;
  if (argc < 2 || command + 1 >= argc) {
    fprintf(stderr, "usage: launcher_pty SECONDS STEP... -- COMMAND [ARGS...]\n");
    return 2;
  }
  const double seconds = atof(argv[1]);
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
    perror("launcher_pty: no pseudo-terminal");
    return 2;
  }
  const char *name = ptsname(terminal);
  const pid_t leader = fork();
  if (leader == 0) {
    /* The terminal becomes the new session's controlling terminal as it opens. */
    setsid();
    const int side = open(name, O_RDWR);
    if (side < 0) _exit(127);
    ioctl(side, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) dup2(side, fd);
    if (side > 2) close(side);
    execvp(argv[command + 1], argv + command + 1);
    _exit(127);
  }
  int played = 1;
  for (int step = 2; step < command && played; ++step) {
    const char *text = argv[step];
    if (strncmp(text, "type:", 5) == 0) {
      const size_t size = strlen(text + 5);
      played = write(terminal, text + 5, size) == (ssize_t)size;
    } else if (strncmp(text, "see:", 4) == 0) {
      played = see(terminal, text + 4, seconds);
      if (!played) fprintf(stderr, "launcher_pty: '%s' did not come within %g s\n", text + 4, seconds);
    } else if (strcmp(text, "settled") == 0) {
      played = settle(terminal, leader, seconds);
      if (!played) fprintf(stderr, "launcher_pty: the session did not settle within %g s\n", seconds);
    } else if (strncmp(text, "pause:", 6) == 0) {
      for (const double until = now() + atof(text + 6); now() < until && take(terminal, 10);) {
      }
    } else {
      fprintf(stderr, "launcher_pty: '%s' is no step\n", text);
      return 2;
    }
  }
  /* What comes a moment later is printed too; then the session hangs up. */
  for (const double until = now() + 0.2; now() < until && take(terminal, 50);) {
  }
  fwrite(output != NULL ? output : "", 1, length, stdout);
  close(terminal);
  kill(leader, SIGHUP);
  const double until = now() + seconds;
  while (waitpid(leader, NULL, WNOHANG) == 0) {
    if (now() > until) kill(leader, SIGKILL);
    usleep(10000);
  }
  return played ? 0 : 1;
}
