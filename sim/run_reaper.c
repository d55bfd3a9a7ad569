/* The keeper of one run of qvsim-run:
     qvsim-reaper PRELOAD PROGRAM [ARGS...]
   It makes the run's directory (a qvsim-run-* directory of TMPDIR or /tmp) and runs
   PROGRAM with LD_PRELOAD=PRELOAD and QVSIM_DEMO_RUN_DIR naming that directory (made
   absolute, so that a program that changes directory keeps it, and TMPDIR with it), in
   which every process of the run keeps its demo host's files. Three processes:
     - the front, the process its caller started, ends when the program ends, with the
       program's status: its exit status, or the program's signal raised on itself; it
       stops when the program stops (with the program's signal, SIGTSTP for SIGSTOP, which
       it cannot hold back), and a SIGCONT that someone sends it goes on to a program
       that is stopped or has a stop on its way; a signal sent to it (SIGHUP, SIGINT, SIGQUIT,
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
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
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

/* ---- what /proc says of a process ---- */

/* Whether /proc can be read: without it the launcher goes by the keeper's words alone. */
static int have_proc;

/* Reads a file of /proc/PID into `text`; 0 when it cannot be read (the process has gone). */
static int read_proc(pid_t pid, const char *file, char *text, size_t size) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/%s", (long)pid, file);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t got = read(fd, text, size - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  return 1;
}

/* Whether a process is stopped now (without /proc, as the keeper said). */
static int stopped_now(pid_t pid) {
  if (!have_proc) return 1;
  char text[512];
  if (!read_proc(pid, "stat", text, sizeof text)) return 0;
  /* "pid (name) state ...", where the name may hold any character but ')' ends it. */
  const char *rest = strrchr(text, ')');
  return rest != NULL && rest[1] == ' ' && (rest[2] == 'T' || rest[2] == 't');
}

#define SIGNAL_BIT(signal_number) (1ULL << ((signal_number) - 1))

/* The signals pending for a process (its own and its main thread's) and those it blocks,
   as /proc/PID/status shows them; 0 when it cannot be read. */
static int signals_of(pid_t pid, unsigned long long *pending, unsigned long long *blocked) {
  char text[4096];
  if (!read_proc(pid, "status", text, sizeof text)) return 0;
  static const char *const names[] = {"\nSigPnd:\t", "\nShdPnd:\t", "\nSigBlk:\t"};
  unsigned long long masks[3];
  for (size_t i = 0; i < 3; ++i) {
    const char *at = strstr(text, names[i]);
    if (at == NULL) return 0;
    masks[i] = strtoull(at + strlen(names[i]), NULL, 16);
  }
  *pending = masks[0] | masks[1];
  *blocked = masks[2];
  return 1;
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

/* Wakes the front, while it is the keeper's parent (a process id of a front that has
   gone may name another process), with a SIGCONT sent to its thread: the kernel keeps
   that one apart from the one pending for the whole process, which is where a kill(2)
   of anyone else puts theirs, so the two never merge and the front reads both. */
static void wake_front(pid_t front) {
  if (getppid() == front) tgkill(front, front, SIGCONT);
}

/* The status waitpid gives a continued child: what the keeper hands the front whenever
   the program is no longer stopped. */
#define GOES_ON 0xffff
_Static_assert(WIFCONTINUED(GOES_ON), "the status of a continued child");

/* What the keeper and the front share. The keeper wakes the front with a SIGCONT only
   while the front is stopping or stopped: a SIGCONT discards the stops pending for the
   front, and a running front may have one that someone sent it and that it has yet to
   pass on. */
struct shared {
  atomic_int front_stopping;
};
static struct shared *shared;

/* Whether the program has stopped again, a stop that waitpid is yet to give. */
static int stopped_again(pid_t program) {
  siginfo_t info = {0};
  return waitid(P_PID, (id_t)program, &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 && info.si_pid == program;
}

/* Tells the front that the program goes on, and wakes a front that is stopping or stopped.
   The front marks that it stops before it looks for a word a last time, and the keeper
   looks at the mark after it wrote one, so one of the two sees the other's: both with a
   read-modify-write, a full barrier between the mark and the pipe. A front that
   has a SIGCONT waiting is awake already, and one whose program has stopped again may
   stay stopped, as it would stop again at once. The keeper sends nothing else: a stop
   signal sent to the front would discard a SIGCONT that someone sent it meanwhile. */
static void tell_goes_on(pid_t front, pid_t program, int status_out) {
  const int status = GOES_ON;
  write_all(status_out, &status, sizeof status);
  if (!atomic_fetch_or(&shared->front_stopping, 0)) return;
  unsigned long long pending = 0, blocked;
  if (have_proc && signals_of(front, &pending, &blocked) && (pending & SIGNAL_BIT(SIGCONT))) return;
  if (stopped_again(program)) return;
  wake_front(front);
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
      tell_goes_on(front, program, status_out);
      continue;
    }
    const int last = !others_left();
    if (last) remove_run_dir();
    /* Also a front stopped with a program killed meanwhile reads the status. No SIGCONT
       after it: a front that has it may be ending, and a stop of it then (by a
       sanitizer's leak check) must not be undone. */
    tell_goes_on(front, program, status_out);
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

/* Whether the program is stopped, or a stop is on its way to it: pending and not blocked
   (SIGSTOP cannot be). The pending signals are read before the state, so a stop that lands
   between the two reads is seen as the one or the other. */
static int stop_ahead(pid_t program) {
  if (!have_proc) return 1;
  unsigned long long pending, blocked;
  const unsigned long long stops = SIGNAL_BIT(SIGTSTP) | SIGNAL_BIT(SIGTTIN) | SIGNAL_BIT(SIGTTOU);
  if (signals_of(program, &pending, &blocked) && (pending & (SIGNAL_BIT(SIGSTOP) | (stops & ~blocked)))) return 1;
  return stopped_now(program);
}

static int is_stop(int signal_number) {
  return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU;
}

/* What the front knows of the program, from the keeper's words and its own doings. */
struct front_state {
  pid_t program, keeper;
  int status_in, signals;
  sigset_t passed, readable; /* the signals passed on, and those read */
  int owed;                  /* the signal to stop with while the keeper's last word is a stop, or 0 */
  int passed_stop;           /* a stop the front passed on and has not seen land */
};

/* A signal sent to the front: its number, its si_code and its sender. */
struct arrival {
  int signal_number, code;
  pid_t sender;
};

/* A word of the keeper: the program stopped, goes on, or ended (then the front ends). */
static void heard(struct front_state *state, int status) {
  if (WIFSTOPPED(status)) {
    /* A SIGSTOP can be neither held back nor taken back, so the front stops by SIGTSTP
       in its stead. */
    state->owed = WSTOPSIG(status) == SIGSTOP ? SIGTSTP : WSTOPSIG(status);
  } else if (WIFCONTINUED(status)) {
    state->owed = 0;
  } else {
    end_as(status);
  }
}

/* A signal sent to the front. A terminal's signal (SI_KERNEL) has reached the program
   itself, and so has one that the program sent its process group. The keeper's SIGCONT
   only wakes the front: its words say why. */
static void received(struct front_state *state, const struct arrival *sent) {
  const int reached = sent->code > 0 || sent->sender == state->program;
  if (sent->sender == state->keeper && sent->code == SI_TKILL) return;
  if (sent->signal_number != SIGCONT) {
    /* One that the caller ignored is read only so that it does not stay pending. */
    if (reached || !sigismember(&state->passed, sent->signal_number)) return;
    kill(state->program, sent->signal_number);
    if (is_stop(sent->signal_number)) state->passed_stop = 1;
    return;
  }
  /* Continued, the front owes no stop. The program gets the SIGCONT when a stop the front
     passed on may not have landed yet, or when it is stopped or a stop is on its way to
     it: one that reached it too (as `fg` and `bg` send it, to the whole job) has
     continued it already, and one more would run its handler twice. */
  state->owed = 0;
  if (!reached && (state->passed_stop || stop_ahead(state->program))) kill(state->program, SIGCONT);
  state->passed_stop = 0;
}

static void read_signals(struct front_state *state) {
  struct signalfd_siginfo info;
  while (state->signals >= 0 && read(state->signals, &info, sizeof info) == (ssize_t)sizeof info) {
    const struct arrival sent = {(int)info.ssi_signo, (int)info.ssi_code, (pid_t)info.ssi_pid};
    received(state, &sent);
  }
}

/* Whether a word of the keeper or a signal other than `own` waits for the front. */
static int waits(const struct front_state *state, int own) {
  struct pollfd said = {.fd = state->status_in, .events = POLLIN};
  if (poll(&said, 1, 0) != 0) return 1;
  sigset_t pending;
  sigpending(&pending);
  sigandset(&pending, &pending, &state->readable);
  if (own != 0) sigdelset(&pending, own);
  return !sigisemptyset(&pending);
}

/* Stops as the program stopped, with its signal, until a SIGCONT: the front's own
   blocking and action of the signal are set aside for the while. The signal is sent
   blocked, so that a SIGCONT from then on removes it, and the front stops by it only if
   the program is still stopped and neither a word nor another signal waits; else it takes
   the signal back. Sending it discards a SIGCONT that came since the front last looked,
   a moment before. A stop of the same signal that someone sent just before is merged
   into it: the program, stopped, would have let it go unheeded too. */
static void stop_as(struct front_state *state) {
  const int signal_number = state->owed;
  atomic_exchange(&shared->front_stopping, 1);
  if (waits(state, 0)) {
    atomic_store(&shared->front_stopping, 0);
    return;
  }
  kill(getpid(), signal_number);
  struct sigaction stop = {.sa_handler = SIG_DFL}, saved;
  const int set_aside = sigaction(signal_number, &stop, &saved) == 0;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  struct arrival taken = {0};
  if (!waits(state, signal_number) && stopped_now(state->program)) {
    sigprocmask(SIG_UNBLOCK, &only, NULL);
    /* Continued: the keeper wakes the front no more, also for the continue of the
       program that the front is about to pass on. */
    atomic_store(&shared->front_stopping, 0);
    sigprocmask(SIG_BLOCK, &only, NULL);
  } else {
    atomic_store(&shared->front_stopping, 0);
    siginfo_t info;
    const struct timespec none = {0, 0};
    /* Someone's stop that came before the front's own took it in: it goes on. */
    if (sigtimedwait(&only, &info, &none) == signal_number && info.si_pid != getpid()) {
      taken = (struct arrival){signal_number, info.si_code, info.si_pid};
    }
  }
  if (set_aside) sigaction(signal_number, &saved, NULL);
  if (taken.signal_number != 0) received(state, &taken);
}

/* The keeper's last word is a stop and nothing waits: the front stops with the program,
   unless the program has been continued since (its word follows). */
static void follow(struct front_state *state) {
  if (!stopped_now(state->program)) {
    state->owed = 0;
    return;
  }
  /* A stop the front passed on has landed, or waits in the stopped program until the
     SIGCONT that discards it. */
  state->passed_stop = 0;
  stop_as(state);
}

/* Passes the signals sent to the front on to the program, and stops as it stops,
   until its status comes. The signals come first; the front stops only once neither a
   word nor a signal waits. */
static void front(pid_t keeper, pid_t program, int status_in, const sigset_t *passed) {
  /* Every stop signal is read, also one that the caller ignored: left pending, it would
     take in the stop that the front sends itself to follow the program. */
  sigset_t readable = *passed;
  sigaddset(&readable, SIGTSTP);
  sigaddset(&readable, SIGTTIN);
  sigaddset(&readable, SIGTTOU);
  const int signals = signalfd(-1, &readable, SFD_CLOEXEC | SFD_NONBLOCK);
  struct pollfd watched[2] = {{.fd = signals, .events = POLLIN}, {.fd = status_in, .events = POLLIN}};
  struct pollfd *const watch = signals >= 0 ? watched : watched + 1;
  struct front_state state = {.program = program,
                              .keeper = keeper,
                              .status_in = status_in,
                              .signals = signals,
                              .passed = *passed,
                              .readable = readable};
  for (;;) {
    const int ready = poll(watch, signals >= 0 ? 2 : 1, state.owed != 0 ? 0 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      follow(&state);
      continue;
    }
    if (signals >= 0 && watched[0].revents != 0) {
      read_signals(&state);
      continue;
    }
    int status;
    if (!read_all(status_in, &status, sizeof status)) break;
    heard(&state, status);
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
  have_proc = access("/proc/self/stat", R_OK) == 0;
  sigaction(SIGCHLD, NULL, &child_action);
  sigaction(SIGPIPE, NULL, &pipe_action);
  if (!make_run_dir()) return 1;
  shared = mmap(NULL, sizeof *shared, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    fprintf(stderr, NAME ": no memory to share with the run's keeper: %s\n", strerror(errno));
    remove_run_dir();
    return 1;
  }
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
