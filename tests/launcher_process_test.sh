#!/usr/bin/env bash
# launcher_process_test.sh LAUNCHER LIBQVSIM PROBE
# The processes of a program under the launcher: children forked with and without
# threads in the parent end at once with exit() or by returning from main; after an
# exec that fails, the program finds the host whole; a child finds it whole after its
# parent has exited or exec'd, or closed every descriptor it did not open, or forked
# at its descriptor limit. The launcher ends with the program's status, however the
# program ended, without waiting for the children it left running, and passes a signal
# sent to it on to the program. Once every process of the run has ended, however it
# ended (exit, _exit, SIGKILL, SIGPIPE, a time-out that kills the launcher too),
# nothing is left in the temporary directory, and where the program was the last, the
# launcher returns only once its run's files are gone; a directory that the
# environment names is left whole. A relative TMPDIR serves as its absolute form does,
# also for a launcher started inside the run from another directory.
set -euo pipefail
launcher=$1 lib=$2 probe=$3
launcher_test="launcher process test"
source "$(dirname "$0")/launcher_setup.sh"
mkdir "$scratch/bin"

# Programs an exec cannot start: a file of no known format, scripts whose interpreter
# is missing (one also found in PATH), a file that is not executable.
printf 'no program\n' >"$scratch/bin/unknown-format"
printf '#!/nonexistent/interpreter\n' >"$scratch/bin/no-interpreter"
printf '#!/bin/sh\n' >"$scratch/bin/not-executable"
chmod 755 "$scratch/bin/unknown-format" "$scratch/bin/no-interpreter"
chmod 644 "$scratch/bin/not-executable"
# Scripts of the system's shell whose own test reaches one of the host's paths; the
# second then waits for good.
printf 'test -e /etc/quorvalen && echo found\n' >"$scratch/guard"
printf 'test -e /etc/quorvalen && echo found\nexec sleep 300\n' >"$scratch/guard-waits"
# The third goes where a relative TMPDIR names nothing first.
printf 'cd "%s" && test -e /etc/quorvalen && echo found\n' "$scratch/bin" >"$scratch/guard-elsewhere"
export PATH="$scratch/bin:$PATH"
# A launcher started inside the run once the program has changed directory, to one
# where the run's relative TMPDIR names nothing or another directory: it prints where
# its run's directory lies.
cat >"$scratch/nested" <<EOF
cd "\$1" && exec "$launcher" sh -c 'dirname "\$QVSIM_DEMO_RUN_DIR"; exec "$probe" ends exit'
EOF
mkdir -p "$scratch/elsewhere/tmp"
tmp="$(cd "$scratch" && pwd -P)/tmp"

# A directory that the environment names as the files of a host or of a run: it holds
# a lockable users' file and work of its own.
named="$scratch/named"
mkdir -p "$named/work"
touch "$named/.users" "$named/work/keep"
chmod 700 "$named"
before="$(cd "$named" && find . | sort)"

whole="whole cards 4"
# NAME | STATUS | the launcher's arguments | the lines it prints, joined by ';' |
# the launcher's TMPDIR, relative to the scratch directory (tmp/ when none)
cases=(
  "forked children, no threads|0|$probe forks none|child exit() ended;child return ended;parent $whole"
  "forked children, threads in the parent|0|$probe forks threads|child exit() ended;child return ended;parent $whole"
  "a file of no known format|0|$probe exec-fails execv $scratch/bin/unknown-format|exec failed ENOEXEC;after it $whole"
  "a missing interpreter|0|$probe exec-fails execv $scratch/bin/no-interpreter|exec failed ENOENT;after it $whole"
  "a missing interpreter, in PATH|0|$probe exec-fails execvp no-interpreter|exec failed ENOENT;after it $whole"
  "a file not executable|0|$probe exec-fails execv $scratch/bin/not-executable|exec failed EACCES;after it $whole"
  "a child that outlives its parent|0|$probe outlive|child $whole"
  "a child that outlives its parent and ends with _exit|0|$probe outlive _exit|child $whole"
  "a child whose parent execs|0|$probe parent-execs|child $whole"
  "the last user ends with exit|0|$probe ends exit|program $whole"
  "the last user ends with _exit|0|$probe ends _exit|program $whole"
  "the last user is killed|137|$probe ends kill|program $whole"
  "a shell's own test|0|sh $scratch/guard|found"
  "a program that closes what it did not open, then forks|0|$probe closes|child exit() ended;parent $whole"
  "a fork at the descriptor limit|0|$probe fd-limit|child $whole"
  "an exec of a program without the simulated host|0|$probe ends exec /bin/true|program $whole"
  "a directory named by the environment|0|env QVSIM_DEMO_LEFT=$named QVSIM_DEMO_RUN_DIR=$named $probe ends exit|program $whole"
  "a relative TMPDIR, a shell that changes directory|0|sh $scratch/guard-elsewhere|found|tmp"
  "a relative TMPDIR, the last user ends with _exit|0|$probe ends _exit|program $whole|tmp"
  "a host's own root in a relative TMPDIR, for a program that changes directory|0|env QVSIM_DEMO_RUN_DIR=$named TMPDIR=tmp $probe ends moved|program $whole"
  "a launcher inside a run of a relative TMPDIR, after a cd to where it names nothing|0|sh $scratch/nested $scratch/bin|$tmp;program $whole|tmp"
  "a launcher inside a run of a relative TMPDIR, after a cd to where it names another directory|0|sh $scratch/nested $scratch/elsewhere|$tmp;program $whole|tmp"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r name status arguments expected relative <<<"$entry"
  read -ra args <<<"$arguments"
  # The output ends once every process of the run has closed it: the child that
  # outlives its parent included.
  got=0
  output="$(cd "$scratch" && TMPDIR="${relative:-$TMPDIR}" QVSIM_DEMO_LEFT="$named" "$launcher" "${args[@]}")" || got=$?
  ((got == status)) || fail "$name: exit $got, not $status: $output"
  [[ "${output//$'\n'/;}" == "$expected" ]] || fail "$name: '${output//$'\n'/;}', not '$expected'"
  [[ -z "$(left)" ]] || fail "$name left $(left)"
  [[ "$(cd "$named" && find . | sort)" == "$before" ]] || fail "$name: the named directory changed"
done

# The last user killed by SIGPIPE: the reader of its output took one line and went.
output="$("$launcher" "$probe" ends pipe | head -n 1; echo "status ${PIPESTATUS[0]}")"
[[ "${output//$'\n'/;}" == "program $whole;status 141" ]] || fail "SIGPIPE: '${output//$'\n'/;}'"
[[ -z "$(left)" ]] || fail "SIGPIPE left $(left)"

# END | STATUS: the program, the run's last process, ends so (pipe: by SIGPIPE, its
# reader gone after a line); the launcher returns once the run's files are gone.
last_ends=("_exit|0" "kill|137" "pipe|141")
for entry in "${last_ends[@]}"; do
  IFS='|' read -r end status <<<"$entry"
  if [[ "$end" == pipe ]]; then
    got="$("$launcher" "$probe" ends pipe | head -n 1 >/dev/null; echo "${PIPESTATUS[0]}")"
  else
    got="$("$launcher" "$probe" ends "$end" >/dev/null; echo $?)"
  fi
  at_once="$(find "$TMPDIR" -mindepth 1 -maxdepth 1)"
  ((got == status)) || fail "the last process ends by $end: exit $got, not $status"
  [[ -z "$at_once" ]] || fail "the last process ends by $end: the launcher returned before $at_once went"
  [[ -z "$(left)" ]] || fail "the last process ends by $end: left $(left)"
done

# A time-out that kills the job (the launcher and the program, in a group of their own
# as timeout puts them) with SIGKILL, once the program has found the host: however long
# a busy machine takes to start it.
setsid "$launcher" sh "$scratch/guard-waits" >"$scratch/timed-out" &
job=$!
for ((tries = 0; tries < 1500; ++tries)); do
  [[ ! -s "$scratch/timed-out" ]] || break
  sleep 0.02
done
kill -KILL -- "-$job"
status=0
{ wait "$job" 2>/dev/null; } || status=$?
output="$(cat "$scratch/timed-out"; echo "status $status")"
[[ "${output//$'\n'/;}" == "found;status 137" ]] || fail "a time-out: '${output//$'\n'/;}'"
[[ -z "$(left)" ]] || fail "a time-out left $(left)"

# A signal sent to the launcher reaches the program, and the launcher ends with the
# status the program then chose.
"$launcher" sh -c 'trap "echo TERM; exit 3" TERM; echo ready; for i in $(seq 300); do sleep 0.1; done' \
  >"$scratch/signalled" &
front=$!
for ((tries = 0; tries < 1500; ++tries)); do
  [[ ! -s "$scratch/signalled" ]] || break
  sleep 0.02
done
kill -TERM "$front"
status=0
wait "$front" || status=$?
output="$(cat "$scratch/signalled")"
[[ "$status ${output//$'\n'/;}" == "3 ready;TERM" ]] || fail "SIGTERM to the launcher: exit $status, '${output//$'\n'/;}'"
[[ -z "$(left)" ]] || fail "SIGTERM to the launcher left $(left)"

# The launcher ends with the program, not with the children it left running: one is
# still there when the launcher has ended, and the run's files go once it has too.
left_running="$("$launcher" sh -c 'test -e /etc/quorvalen; sleep 300 </dev/null >/dev/null 2>&1 & echo $!')"
kill -0 "$left_running" 2>/dev/null || fail "the launcher waited for the child it left running"
[[ -n "$(find "$TMPDIR" -mindepth 1 -maxdepth 1)" ]] || fail "the run's files went while its child runs"
kill "$left_running"
[[ -z "$(left)" ]] || fail "a child left running left $(left)"
