/* The keeper of one run of qvsim-run:
     qvsim-reaper PRELOAD PROGRAM [ARGS...]
   It makes the run's directory (a qvsim-run-* directory of TMPDIR or /tmp) and runs
   PROGRAM with LD_PRELOAD=PRELOAD and QVSIM_DEMO_RUN_DIR naming that directory (made
   absolute, so that a program that changes directory keeps it, and TMPDIR with it), in
   which every process of the run keeps its demo host's files. Three processes:
     - the front, the process its caller started, ends when the program ends, with the
       program's status: its exit status, or the program's signal raised on itself; it
       stops when the program stops (with the program's signal, SIGTSTP for SIGSTOP, which
       it cannot hold back), and a SIGCONT that someone sends it continues the program,
       unless it reached the program too; a signal sent to it (SIGHUP, SIGINT, SIGQUIT,
       SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU) goes on to the
       program, one that a terminal sends reaches the program itself;
     - the keeper, in a process group of its own so that no signal meant for the job
       ends it, is the run's child subreaper: it adopts every process the program
       leaves running, hands the program's stops, continues and status to the front
       through a pipe, and once its last descendant has ended, however it ended, removes
       the run's directory; when the program was that last process, before it hands the
       status, so that the front ends only once the run's files are gone;
     - the program, back in the front's process group, so that it is the job a shell
       and a terminal see.
   The directory holds a marker naming the keeper, by which the simulated host knows
   the run as its own: a process that has the keeper among its ancestors is sure that
   the files outlive it. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define NAME "qvsim-run"
/* The marker below the run's directory: the keeper's process id in decimal. */
#define MARKER "/.reaper"

static const int forwarded[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU};
#define FORWARDED (sizeof forwarded / sizeof forwarded[0])

static char run_dir[PATH_MAX];

/* Reads exactly `size` bytes; 0 at an end of file before them. */
static int read_all(int fd, void *buffer, size_t size) {
  char *at = buffer;
  while (size > 0) {
    const ssize_t got = read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    at += got;
    size -= (size_t)got;
  }
  return 1;
}

static void write_all(int fd, const void *buffer, size_t size) {
  const char *at = buffer;
  while (size > 0) {
    const ssize_t put = write(fd, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    at += put;
    size -= (size_t)put;
  }
}

/* ---- the run's directory ---- */

/* A directory the program made read-only is opened up, so that what it holds goes. */
static int open_up(const char *path, const struct stat *st, int type, struct FTW *at) {
  (void)st, (void)at;
  if (type == FTW_D || type == FTW_DNR) chmod(path, 0700);
  return 0;
}

static int remove_entry(const char *path, const struct stat *st, int type, struct FTW *at) {
  (void)st, (void)at;
  if (type == FTW_DP) {
    rmdir(path);
  } else {
    unlink(path);
  }
  return 0;
}

/* Symbolic links are removed, never followed, and no other file system is entered. */
static void remove_run_dir(void) {
  nftw(run_dir, open_up, 16, FTW_PHYS | FTW_MOUNT);
  nftw(run_dir, remove_entry, 16, FTW_PHYS | FTW_MOUNT | FTW_DEPTH);
}

/* TMPDIR in the absolute form the run's directory was made in, for the program when the
   launcher's was relative: a launcher started inside the run makes its run there, from
   whatever directory the program is in by then. Empty when TMPDIR was absolute or unset. */
static char absolute_tmp[PATH_MAX];

static int make_run_dir(void) {
  const char *tmp = getenv("TMPDIR");
  if (tmp == NULL || *tmp == '\0') tmp = "/tmp";
  /* A relative TMPDIR is taken from where the launcher started: the host takes only an
     absolute run directory, and a program that changes directory must keep it. */
  if (*tmp != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == NULL) {
      fprintf(stderr, NAME ": cannot make TMPDIR absolute: %s\n", strerror(errno));
      return 0;
    }
    const int length = snprintf(absolute_tmp, sizeof absolute_tmp, "%s/%s", cwd, tmp);
    if (length < 0 || (size_t)length >= sizeof absolute_tmp) {
      fprintf(stderr, NAME ": TMPDIR is too long a path\n");
      return 0;
    }
    tmp = absolute_tmp;
  }
  const int length = snprintf(run_dir, sizeof run_dir, "%s/qvsim-run-XXXXXX", tmp);
  if (length < 0 || (size_t)length >= sizeof run_dir - sizeof MARKER) {
    fprintf(stderr, NAME ": TMPDIR is too long a path\n");
    return 0;
  }
  if (mkdtemp(run_dir) == NULL) {
    fprintf(stderr, NAME ": cannot make the run's directory %s: %s\n", run_dir, strerror(errno));
    return 0;
  }
  return 1;
}

static int write_marker(void) {
  char path[sizeof run_dir + sizeof MARKER], text[32];
  snprintf(path, sizeof path, "%s" MARKER, run_dir);
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  const int length = snprintf(text, sizeof text, "%ld\n", (long)getpid());
  write_all(fd, text, (size_t)length);
  return close(fd) == 0;
}

/* ---- the program ---- */

/* How the caller left SIGCHLD and SIGPIPE: the program gets them so, while the keeper
   needs SIGCHLD whole and must outlive a front that has gone. */
static struct sigaction child_action, pipe_action;

static void start_program(const char *preload, char **argv, pid_t job, const sigset_t *mask) {
  /* Back into the job: the terminal's signals and its reads are the program's. */
  setpgid(0, job);
  sigaction(SIGCHLD, &child_action, NULL);
  sigaction(SIGPIPE, &pipe_action, NULL);
  if (*preload != '\0') setenv("LD_PRELOAD", preload, 1);
  setenv("QVSIM_DEMO_RUN_DIR", run_dir, 1);
  if (*absolute_tmp != '\0') setenv("TMPDIR", absolute_tmp, 1);
  sigprocmask(SIG_SETMASK, mask, NULL);
  execvp(argv[0], argv);
  const int error = errno;
  fprintf(stderr, NAME ": %s: %s\n", argv[0], strerror(error));
  _exit(error == ENOENT ? 127 : 126);
}

/* ---- the keeper ---- */

/* Whether a process of the run lives besides the program that has just ended. The
   kernel hands an ending process's children to the subreaper before its parent can
   wait for it, so a child of the keeper is all that can be left; those that ended
   meanwhile are reaped here. */
static int others_left(void) {
  for (;;) {
    int status;
    const pid_t ended = waitpid(-1, &status, WNOHANG);
    if (ended > 0 || (ended < 0 && errno == EINTR)) continue;
    return ended == 0;
  }
}

/* The front, while it is the keeper's parent: a process id of a front that has gone
   may name another process. */
static void signal_front(pid_t front, int signal_number) {
  if (getppid() == front) kill(front, signal_number);
}

/* The status waitpid gives a continued child: what the keeper hands the front whenever
   the program is no longer stopped. */
#define GOES_ON 0xffff
_Static_assert(WIFCONTINUED(GOES_ON), "the status of a continued child");

/* Tells the front, stopped or about to stop, that the program goes on. The SIGCONT comes
   after the word: a front that found no word before it stopped is continued by it. */
static void tell_goes_on(pid_t front, int status_out) {
  const int status = GOES_ON;
  write_all(status_out, &status, sizeof status);
  signal_front(front, SIGCONT);
}

static void keep(const char *preload, char **argv, pid_t job, const sigset_t *mask, int status_out) {
  const pid_t front = getppid();
  setpgid(0, 0);
  /* An ignored SIGCHLD would reap the program before its status is read, and the
     status goes nowhere when the front was killed. */
  signal(SIGCHLD, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || !write_marker()) {
    fprintf(stderr, NAME ": cannot keep the run: %s\n", strerror(errno));
    remove_run_dir();
    _exit(1);
  }
  const pid_t program = fork();
  if (program == 0) start_program(preload, argv, job, mask);
  if (program < 0) {
    fprintf(stderr, NAME ": cannot start %s: %s\n", argv[0], strerror(errno));
    remove_run_dir();
    _exit(1);
  }
  write_all(status_out, &program, sizeof program);
  /* The keeper outlives the program's output: it holds none of the program's streams. */
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    if (null > 2) close(null);
  }
  for (;;) {
    int status;
    const pid_t ended = waitpid(-1, &status, WUNTRACED | WCONTINUED);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) break; /* ECHILD: no process of the run is left */
    if (ended != program) continue;
    /* Every stop and continue goes to the front in the order they came. */
    if (WIFSTOPPED(status)) {
      write_all(status_out, &status, sizeof status);
      continue;
    }
    if (WIFCONTINUED(status)) {
      tell_goes_on(front, status_out);
      continue;
    }
    const int last = !others_left();
    if (last) remove_run_dir();
    /* Also a front stopped with a program killed meanwhile reads the status. No SIGCONT
       after it: a front that has it may be ending, and a stop of it then (by a
       sanitizer's leak check) must not be undone. */
    tell_goes_on(front, status_out);
    write_all(status_out, &status, sizeof status);
    close(status_out);
    if (last) _exit(0);
  }
  remove_run_dir();
  _exit(0);
}

/* ---- the front ---- */

/* Ends as the program ended: a signal is raised again, without a core of the front's. */
static void end_as(int status) {
  if (WIFEXITED(status)) exit(WEXITSTATUS(status));
  const int signal_number = WTERMSIG(status);
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, NULL);
  raise(signal_number);
  exit(128 + signal_number);
}

/* Whether the program is stopped now. Asked only of a program in a stop that the keeper
   has reported, so no stop is on its way: a SIGCONT that reached the program too (one
   sent to the whole job, as `fg` and `bg` send it) has continued it already, and one
   more would run its handler twice. */
static int stopped(pid_t program) {
  char path[32], text[512];
  snprintf(path, sizeof path, "/proc/%ld/stat", (long)program);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  /* "pid (name) state ...", where the name may hold any character but ')' ends it. */
  const char *rest = strrchr(text, ')');
  return rest != NULL && rest[1] == ' ' && rest[2] == 'T';
}

/* Stops as the program stopped, with its signal, until a SIGCONT: the front's own
   blocking and action of the signal are set aside for the while. The signal is sent
   blocked, and the front stops by it only if the keeper has said nothing since it
   looked last: the keeper writes that the program goes on before it sends its SIGCONT,
   which then removes the signal or ends the stop; a SIGCONT that someone else sends
   meanwhile removes it too. */
static void stop_as(int signal_number, int status_in) {
  kill(getpid(), signal_number);
  struct sigaction stop = {.sa_handler = SIG_DFL}, saved;
  const int set_aside = sigaction(signal_number, &stop, &saved) == 0;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  struct pollfd said = {.fd = status_in, .events = POLLIN};
  if (poll(&said, 1, 0) == 0) {
    sigprocmask(SIG_UNBLOCK, &only, NULL);
    sigprocmask(SIG_BLOCK, &only, NULL);
  } else {
    const struct timespec none = {0, 0};
    sigtimedwait(&only, NULL, &none);
  }
  if (set_aside) sigaction(signal_number, &saved, NULL);
}

static int is_stop(int signal_number) {
  return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU;
}

/* What the front knows of the program, from the keeper's words and its own doings. */
struct program_state {
  pid_t program, keeper;
  int held;        /* the program is in a stop the keeper reported */
  int owed;        /* the signal the front is yet to stop with, 0 for none */
  int passed_stop; /* a stop the front passed on, not yet undone by a SIGCONT it passed on */
};

/* A word of the keeper: the program stopped, goes on, or ended (then the front ends). */
static void heard(struct program_state *state, int status) {
  if (WIFSTOPPED(status)) {
    state->held = 1;
    /* A SIGSTOP can be neither held back nor taken back, so the front stops by SIGTSTP
       in its stead. */
    state->owed = WSTOPSIG(status) == SIGSTOP ? SIGTSTP : WSTOPSIG(status);
  } else if (WIFCONTINUED(status)) {
    state->held = 0;
    state->owed = 0;
  } else {
    end_as(status);
  }
}

/* A signal sent to the front. A terminal's signal (SI_KERNEL) has reached the program
   itself, and so has one that the program sent its process group. */
static void received(struct program_state *state, const struct signalfd_siginfo *info) {
  const int signal_number = (int)info->ssi_signo;
  const int reached = (int)info->ssi_code > 0 || (pid_t)info->ssi_pid == state->program;
  if (signal_number != SIGCONT) {
    if (reached) return;
    kill(state->program, signal_number);
    if (is_stop(signal_number)) state->passed_stop = 1;
    return;
  }
  /* The keeper's SIGCONT only wakes the front: its word says why. */
  if ((pid_t)info->ssi_pid == state->keeper && info->ssi_code == SI_USER) return;
  /* Continued, the front owes no stop; the program goes on with it, unless this SIGCONT
     reached it too. A stop the front passed on may not have landed yet, so it is
     undone whatever the program's state. */
  state->owed = 0;
  if (!reached && (state->passed_stop || !state->held || stopped(state->program))) kill(state->program, SIGCONT);
  state->passed_stop = 0;
}

/* Passes the signals sent to the front on to the program, and stops as it stops,
   until its status comes. The keeper's words come first; the front stops only once
   neither a word nor a signal waits, so that no SIGCONT it holds is lost to the stop. */
static void front(pid_t keeper, pid_t program, int status_in, const sigset_t *passed) {
  const int signals = signalfd(-1, passed, SFD_CLOEXEC);
  struct pollfd watched[2] = {{.fd = status_in, .events = POLLIN}, {.fd = signals, .events = POLLIN}};
  struct program_state state = {.program = program, .keeper = keeper};
  for (;;) {
    const int ready = poll(watched, signals >= 0 ? 2 : 1, state.owed != 0 ? 0 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      stop_as(state.owed, status_in);
      state.owed = 0;
      continue;
    }
    if (watched[0].revents != 0) {
      int status;
      if (!read_all(status_in, &status, sizeof status)) break;
      heard(&state, status);
      continue;
    }
    struct signalfd_siginfo info;
    if (read(signals, &info, sizeof info) == (ssize_t)sizeof info) received(&state, &info);
  }
  fprintf(stderr, NAME ": the run's keeper ended before the program\n");
  exit(1);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: qvsim-reaper PRELOAD PROGRAM [ARGS...] (started by " NAME ")\n");
    return 2;
  }
  /* Blocked from here on in the front and the keeper; the program gets the mask its
     caller gave. A signal the caller had ignored stays so and is not passed on. */
  sigset_t blocked, original, passed;
  sigemptyset(&blocked);
  sigemptyset(&passed);
  for (size_t i = 0; i < FORWARDED; ++i) {
    struct sigaction action;
    sigaddset(&blocked, forwarded[i]);
    if (sigaction(forwarded[i], NULL, &action) == 0 && action.sa_handler != SIG_IGN) sigaddset(&passed, forwarded[i]);
  }
  /* Blocked, SIGCONT still continues the front, and is then read to continue the
     program, also where its caller ignored it. */
  sigaddset(&blocked, SIGCONT);
  sigaddset(&passed, SIGCONT);
  sigprocmask(SIG_BLOCK, &blocked, &original);
  sigaction(SIGCHLD, NULL, &child_action);
  sigaction(SIGPIPE, NULL, &pipe_action);
  if (!make_run_dir()) return 1;
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    fprintf(stderr, NAME ": no pipe: %s\n", strerror(errno));
    remove_run_dir();
    return 1;
  }
  const pid_t job = getpgrp();
  const pid_t keeper = fork();
  if (keeper == 0) {
    close(status_pipe[0]);
    keep(argv[1], argv + 2, job, &original, status_pipe[1]);
  }
  if (keeper < 0) {
    fprintf(stderr, NAME ": cannot start the run's keeper: %s\n", strerror(errno));
    remove_run_dir();
    return 1;
  }
  close(status_pipe[1]);
  pid_t program;
  if (!read_all(status_pipe[0], &program, sizeof program)) return 1; /* the keeper said why */
  front(keeper, program, status_pipe[0], &passed);
  return 1;
}
