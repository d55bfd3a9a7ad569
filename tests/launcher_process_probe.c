/* The processes of a program under the launcher, as a program written from the header
   alone makes them: children forked with and without threads in the parent that end
   with exit() or by returning from main, an exec that fails, a child that outlives its
   parent (and ends by returning or with _exit()), one whose parent execs another
   program, a program that ends with exit(), _exit(), SIGKILL or SIGPIPE or by an exec
   of a program with an empty environment, or with exit() after it changed directory
   once its host was built, one that closes every descriptor it did not
   open and then forks, and one that forks at its descriptor limit. Each
   process that goes on reports whether it finds the host whole: the driver's files
   and the PCI tree there, and the library started afresh on them.
     launcher_process_probe forks none|threads
     launcher_process_probe exec-fails execv|execvp PROGRAM
     launcher_process_probe outlive [_exit]
     launcher_process_probe parent-execs
     launcher_process_probe ends exit|_exit|kill|pipe|moved|exec PROGRAM
     launcher_process_probe closes
     launcher_process_probe fd-limit
   and, as the program that a parent execs, launcher_process_probe started FD LIST. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "qvdev.h"

/* A child that has not ended by then hangs. */
#define HANG_SECONDS 30
#define WAITERS 4

static const char *const host_paths[] = {"/etc/quorvalen", "/sys/bus/pci/devices", "/proc/driver/quorvalen"};

/* "<who> whole cards N" when the host is there, else what is missing. */
static void report_host(const char *who) {
  for (size_t i = 0; i < sizeof host_paths / sizeof host_paths[0]; ++i) {
    struct stat st;
    if (stat(host_paths[i], &st) != 0) {
      printf("%s misses %s\n", who, host_paths[i]);
      fflush(stdout);
      return;
    }
  }
  /* Started again, the library discovers the cards from the host's files. */
  qvdevRelease();
  qvdevDeviceCount_t count = {.version = QVDEV_RECORD_VERSION};
  const int init = qvdevInit(0);
  const int got = init == QVDEV_SUCCESS ? qvdevGetDeviceCount(&count) : init;
  if (got == QVDEV_SUCCESS) {
    printf("%s whole cards %u\n", who, count.deviceCount);
  } else {
    printf("%s cannot start the library: %d\n", who, got);
  }
  fflush(stdout);
}

static int start(void) {
  if (qvdevInit(0) != QVDEV_SUCCESS) {
    printf("init failed\n");
    return 0;
  }
  return 1;
}

/* ---- forks: children ending with exit() or by returning from main ---- */

static void *waiter_handles[WAITERS];
static int waiters_ready;
static pthread_mutex_t ready_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t ready_cond = PTHREAD_COND_INITIALIZER;

/* Blocks in the library's event wait until its handle is destroyed. */
static void *waiter(void *arg) {
  void *handle = arg;
  qvdevEventData_t event;
  pthread_mutex_lock(&ready_mutex);
  ++waiters_ready;
  pthread_cond_signal(&ready_cond);
  pthread_mutex_unlock(&ready_mutex);
  qvdevEventWait(handle, &event, -1);
  return NULL;
}

/* Waits for the child, killing it after HANG_SECONDS; "ended" or "hangs". */
static const char *await_child(pid_t child) {
  const time_t deadline = time(NULL) + HANG_SECONDS;
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(child, &status, WNOHANG);
    if (got == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ended" : "failed";
    if (got < 0) return "lost";
    if (time(NULL) > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return "hangs";
    }
    const struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
}

/* The child's part: a call on the host, then the end its caller chooses. */
static void child_call(void) {
  qvdevDeviceCount_t count = {.version = QVDEV_RECORD_VERSION};
  if (qvdevGetDeviceCount(&count) != QVDEV_SUCCESS) printf("the child's call failed\n");
  fflush(stdout);
}

static int forks(int argc, char **argv) {
  const int threads = argc > 2 && strcmp(argv[2], "threads") == 0;
  if (!start()) return 1;
  pthread_t waiting[WAITERS];
  if (threads) {
    for (int i = 0; i < WAITERS; ++i) {
      if (qvdevEventHandleCreate(&waiter_handles[i]) != QVDEV_SUCCESS ||
          qvdevRegisterEvents(waiter_handles[i], QVDEV_EVENT_TYPE_MASK_XID_ERROR, i) != QVDEV_SUCCESS ||
          pthread_create(&waiting[i], NULL, waiter, waiter_handles[i]) != 0) {
        printf("no waiter %d\n", i);
        return 1;
      }
    }
    pthread_mutex_lock(&ready_mutex);
    while (waiters_ready < WAITERS) pthread_cond_wait(&ready_cond, &ready_mutex);
    pthread_mutex_unlock(&ready_mutex);
  }
  /* One child calls exit(), the other returns from main. */
  for (int ending = 0; ending < 2; ++ending) {
    const pid_t child = fork();
    if (child == 0) {
      child_call();
      if (ending == 0) exit(0);
      return 0;
    }
    printf("child %s %s\n", ending == 0 ? "exit()" : "return", child < 0 ? "not forked" : await_child(child));
    fflush(stdout);
  }
  if (threads) {
    for (int i = 0; i < WAITERS; ++i) {
      qvdevEventHandleDestroy(waiter_handles[i]);
      pthread_join(waiting[i], NULL);
    }
  }
  report_host("parent");
  qvdevRelease();
  return 0;
}

/* ---- an exec that fails ---- */

static const char *errno_name(int error) {
  switch (error) {
    case ENOEXEC: return "ENOEXEC";
    case ENOENT: return "ENOENT";
    case EACCES: return "EACCES";
    default: return "another error";
  }
}

static int exec_fails(int argc, char **argv) {
  if (argc < 4 || !start()) return 1;
  char *program[] = {argv[3], NULL};
  if (strcmp(argv[2], "execvp") == 0) {
    execvp(argv[3], program);
  } else {
    execv(argv[3], program);
  }
  printf("exec failed %s\n", errno_name(errno));
  report_host("after it");
  qvdevRelease();
  return 0;
}

/* ---- a child that outlives its parent ---- */

/* Reads until the other end is closed, by the end or the exec of every process that
   holds it; what came before that. */
static char read_to_end(int fd) {
  char first = 0, byte;
  ssize_t got;
  while ((got = read(fd, &byte, 1)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0 && first == 0) first = byte;
  }
  close(fd);
  return first;
}

/* Forks a child that goes on once its parent has ended, told by the pipe `gone`: 1 in
   the child then, 0 in the parent, which is to end, -1 without a child. */
static int fork_outliving(int gone[2]) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child > 0) {
    /* The parent ends; its end of the pipe is closed after its exit handlers ran. */
    close(gone[0]);
    qvdevRelease();
    return 0;
  }
  /* A child that cannot end leaves the host's files behind, which the test sees. */
  alarm(HANG_SECONDS);
  close(gone[1]);
  read_to_end(gone[0]);
  return 1;
}

static int outlive(int argc, char **argv) {
  const int quick = argc > 2 && strcmp(argv[2], "_exit") == 0;
  int gone[2];
  if (!start() || pipe2(gone, O_CLOEXEC) != 0) return 1;
  const int in_child = fork_outliving(gone);
  if (in_child <= 0) return in_child < 0;
  report_host("child");
  qvdevRelease();
  if (quick) _exit(0);
  return 0;
}

/* ---- a child whose parent execs another program ---- */

/* The descriptors open now, as ",3,4,": those the process was started with, before it
   reached the host. */
static void list_descriptors(char *list, size_t size) {
  snprintf(list, size, ",");
  DIR *dir = opendir("/proc/self/fd");
  if (dir == NULL) return;
  struct dirent *entry;
  while ((entry = readdir(dir)) != NULL) {
    const size_t used = strlen(list);
    if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(dir))
      snprintf(list + used, size - used, "%s,", entry->d_name);
  }
  closedir(dir);
}

/* The program the parent execs: once its start is done it says so on FD, and names
   any descriptor it received besides FD and those its parent was started with. */
static int started(int argc, char **argv) {
  if (argc < 4) return 1;
  const int told = atoi(argv[2]);
  char now[4096], name[32];
  list_descriptors(now, sizeof now);
  for (char *fd = strtok(now, ","); fd != NULL; fd = strtok(NULL, ",")) {
    snprintf(name, sizeof name, ",%s,", fd);
    if (atoi(fd) != told && strstr(argv[3], name) == NULL) printf("received descriptor %s\n", fd);
  }
  fflush(stdout);
  (void)!write(told, "s", 1);
  return 0;
}

static int parent_execs(char **argv) {
  char inherited[4096];
  list_descriptors(inherited, sizeof inherited);
  int told[2];
  /* The write end stays open across the exec, for the new program to say it started. */
  if (!start() || pipe(told) != 0) return 1;
  fcntl(told[0], F_SETFD, FD_CLOEXEC);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child > 0) {
    close(told[0]);
    char fd[16];
    snprintf(fd, sizeof fd, "%d", told[1]);
    char *program[] = {argv[0], "started", fd, inherited, NULL};
    execv(argv[0], program);
    printf("the parent's exec failed\n");
    return 1;
  }
  alarm(HANG_SECONDS);
  close(told[1]);
  /* "s" once the new program has started; nothing when the parent's exec failed. */
  if (read_to_end(told[0]) != 's') printf("the parent's program did not start\n");
  report_host("child");
  qvdevRelease();
  return 0;
}

/* ---- the ends of a program ---- */

static int ends(int argc, char **argv) {
  if (argc < 3 || !start()) return 1;
  /* The host was built where the program started; its root must not depend on that. */
  if (strcmp(argv[2], "moved") == 0 && chdir("/") != 0) return 1;
  report_host("program");
  qvdevRelease();
  if (strcmp(argv[2], "_exit") == 0) _exit(0);
  if (strcmp(argv[2], "kill") == 0) raise(SIGKILL);
  /* A program without the simulated host in its stead: an empty environment. */
  if (strcmp(argv[2], "exec") == 0 && argc > 3) {
    char *program[] = {argv[3], NULL}, *none[] = {NULL};
    execve(argv[3], program, none);
    printf("exec failed %s\n", errno_name(errno));
    return 1;
  }
  /* Writes until the reader has gone. */
  while (strcmp(argv[2], "pipe") == 0) {
    printf("more\n");
    fflush(stdout);
  }
  exit(0);
}

/* ---- a program that closes the descriptors it did not open, as daemons do ---- */

static int closes(void) {
  struct stat st;
  /* The host is built by the first call that reaches it. */
  if (stat(host_paths[0], &st) != 0) {
    printf("no host\n");
    return 1;
  }
  if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
    for (long fd = sysconf(_SC_OPEN_MAX) - 1; fd > 2; --fd) close((int)fd);
  }
  const pid_t child = fork();
  if (child == 0) {
    if (!start()) exit(1);
    child_call();
    qvdevRelease();
    exit(0);
  }
  printf("child exit() %s\n", child < 0 ? "not forked" : await_child(child));
  fflush(stdout);
  report_host("parent");
  qvdevRelease();
  return 0;
}

/* ---- a fork at the descriptor limit ---- */

#define FILLERS 64

static int fd_limit(void) {
  int gone[2];
  if (!start() || pipe2(gone, O_CLOEXEC) != 0) return 1;
  /* A low limit, reached with copies of a descriptor. */
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = FILLERS;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  int fillers[FILLERS], filled = 0;
  while (filled < FILLERS && (fillers[filled] = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0) ++filled;
  if (filled == FILLERS) {
    printf("no descriptor limit\n");
    return 1;
  }
  const int in_child = fork_outliving(gone);
  if (in_child <= 0) return in_child < 0;
  while (filled > 0) close(fillers[--filled]);
  limit.rlim_cur = before;
  setrlimit(RLIMIT_NOFILE, &limit);
  report_host("child");
  qvdevRelease();
  return 0;
}

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "forks") == 0) return forks(argc, argv);
  if (strcmp(mode, "exec-fails") == 0) return exec_fails(argc, argv);
  if (strcmp(mode, "outlive") == 0) return outlive(argc, argv);
  if (strcmp(mode, "parent-execs") == 0) return parent_execs(argv);
  if (strcmp(mode, "started") == 0) return started(argc, argv);
  if (strcmp(mode, "ends") == 0) return ends(argc, argv);
  if (strcmp(mode, "closes") == 0) return closes();
  if (strcmp(mode, "fd-limit") == 0) return fd_limit();
  fprintf(stderr,
          "usage: %s forks none|threads | exec-fails execv|execvp PROGRAM | outlive [_exit] | parent-execs |"
          " ends exit|_exit|kill|pipe|moved|exec PROGRAM | closes | fd-limit\n",
          argv[0]);
  return 2;
}
