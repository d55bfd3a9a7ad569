#!/usr/bin/env bash
# launcher_stops_test.sh LAUNCHER LIBQVSIM
# Stops and continues of a program under the launcher: once the signals have landed,
# the launcher and the program are in the same state, whatever the order and spacing
# of the stops and continues sent to either of them, and a stop is undone only by a
# SIGCONT that someone sent. The launcher stops when the program stops (by itself,
# once or twice, or by a signal sent to it or to the launcher), and a SIGCONT to the
# launcher alone continues the program, past that stop alone, also one sent the moment
# the program stopped again after a continue of its own; stops and continues sent back
# to back, once or 50 times in a row, leave both as the last of them leaves a program
# without the launcher. Each row runs many times, the rows side by side: the faults it
# catches are races. The one ordering the launcher cannot tell apart that a row meets
# (a SIGCONT that lands as the launcher sends itself the stop to follow the program,
# which drops it) is counted, and bounded.
set -euo pipefail
launcher=$1 lib=$2
launcher_test="launcher stops test"
source "$(dirname "$0")/launcher_setup.sh"

# stops GO PING [SIGNAL...]: prints its process id, stops itself with each SIGNAL in
# turn and says "on N" past the Nth, then says "pong" once PING exists and ends once GO
# does.
cat >"$scratch/stops" <<'EOF'
go=$1 ping=$2
shift 2
echo $$
n=0
for sig in "$@"; do
  kill -"$sig" $$
  n=$((n + 1))
  echo "on $n"
done
pong=""
for i in $(seq 1500); do
  [ -e "$go" ] && break
  if [ -z "$pong" ] && [ -e "$ping" ]; then
    pong=1
    echo pong
  fi
  sleep 0.02
done
echo continued
EOF

# The waits below look often and start no process: a read that never gets a line naps.
mkfifo "$scratch/nap"
exec {nap}<>"$scratch/nap"
nap() { read -rt 0.005 -u "$nap" || true; }
# state PID: sets `now` to the state letter of a process (T stopped, Z ended), or "gone"
# once the shell has waited for it.
state() {
  local stat
  if read -r stat 2>/dev/null <"/proc/$1/stat"; then
    stat="${stat##*) }"
    now="${stat%% *}"
  else
    now=gone
  fi
}
# await PID STATES [NAP]: whether the process is in one of STATES within 10 s, looked at
# with a nap between (or none, to see a state the moment it comes).
await() {
  local until=$((SECONDS + 10))
  while ((SECONDS <= until)); do
    state "$1"
    [[ " $2 " != *" $now "* ]] || return 0
    ${3:-nap}
  done
  return 1
}
# said LINES: whether the program has printed LINES lines within 10 s.
said() {
  local tries lines
  for ((tries = 0; tries < 2000; ++tries)); do
    mapfile -t lines <"$dir/stopped"
    ((${#lines[@]} < $1)) || return 0
    nap
  done
  return 1
}
# stuck MESSAGE: fails, once the row's launcher and program are ended, so that no
# stopped process of a failed row outlives the test.
stuck() {
  local states
  state "$front"
  states="the launcher $now"
  [[ -z "$program" ]] || state "$program"
  states+=", the program ${program:+$now}"
  kill -KILL "$front" ${program:+"$program"} 2>/dev/null || true
  wait "$front" || true
  fail "$name (run $run): $* ($states): $(tr '\n' ';' <"$dir/stopped")"
}
# repeat N WORD...: the words N times over.
repeat() {
  local time
  for ((time = 0; time < $1; ++time)); do printf '%s ' "${@:2}"; done
}

# NAME | the signals the program stops itself with | the signals sent at once, back to
# back, to the launcher (L) or the program (P), and the waits among them until the one
# is stopped (L=T, P=T), looked at without a nap | how often they are sent in a row |
# HOLDS: how many stops then hold both, each ended by a SIGCONT to the launcher alone |
# RUNS | DROPPED: the program's stop at which a SIGCONT to the launcher may be dropped as
# it follows that stop, leaving both stopped until one more, in at most a twentieth of
# the runs
stop_rows=(
  "a program that stops itself|STOP|||1|3"
  "a SIGSTOP sent to the program||P:STOP|1|1|3"
  "a SIGTSTP sent to the program||P:TSTP|1|1|3"
  "a SIGTSTP sent to the launcher||L:TSTP|1|1|3"
  "a SIGTTIN sent to the launcher||L:TTIN|1|1|3"
  "a program that stops itself twice with SIGTSTP|TSTP TSTP|||2|25"
  "a program that stops itself twice with SIGSTOP|STOP STOP|||2|25"
  "a program that stops itself twice with SIGTTIN|TTIN TTIN|||2|25"
  "SIGTSTP then SIGCONT back to back to the launcher||L:TSTP L:CONT|1|0|40"
  "SIGSTOP then SIGCONT back to back to the program||P:STOP P:CONT|1|0|40"
  "SIGTSTP then SIGCONT back to back to the program||P:TSTP P:CONT|1|0|40"
  "SIGSTOP to the program then SIGCONT to the launcher, back to back||P:STOP L:CONT|1|0|40"
  "SIGTSTP to the program then SIGCONT to the launcher, back to back||P:TSTP L:CONT|1|0|40"
  "50 SIGTSTP and SIGCONT pairs in a row to the launcher||L:TSTP L:CONT|50|0|10"
  "50 SIGSTOP and SIGCONT pairs in a row to the program||P:STOP P:CONT|50|0|10"
  "SIGTSTP, SIGCONT and SIGTSTP back to back to the launcher||L:TSTP L:CONT L:TSTP|1|1|100"
  "SIGTTIN, SIGCONT and SIGTTIN back to back to the launcher||L:TTIN L:CONT L:TTIN|1|1|100"
  "50 SIGTSTP and SIGCONT pairs in a row, then a SIGTSTP, to the launcher||$(repeat 50 L:TSTP L:CONT)L:TSTP|1|1|40"
  # Both stopped by the program's first stop, the program is continued: the SIGCONT to
  # the launcher the moment the program has stopped again goes on to it, unless it lands
  # as the launcher, woken by the continue, follows the program's second stop.
  "a program continued at its first of two SIGTSTPs, then the launcher at its second|TSTP TSTP|P=T L=T P:CONT P=T L:CONT|1|0|100|2"
  "a program continued at its first of two SIGSTOPs, then the launcher at its second|STOP STOP|P=T L=T P:CONT P=T L:CONT|1|0|100|2"
)
# run_row ROW: runs a row in a directory of its own, with its own TMPDIR.
run_row() {
  IFS='|' read -r name self sent times holds runs dropped <<<"$1"
  read -ra own <<<"$self"
  read -ra signals <<<"$sent"
  dir="$(mktemp -d "$scratch/row.XXXXXX")"
  export TMPDIR="$dir/tmp"
  mkdir "$TMPDIR"
  local both_stopped=0
  for ((run = 1; run <= runs; ++run)); do
    # Emptied first: the launcher's shell opens it only once it has started.
    rm -f "$dir/go" "$dir/ping" "$dir/stopped"
    touch "$dir/stopped"
    "$launcher" sh "$scratch/stops" "$dir/go" "$dir/ping" "${own[@]}" >"$dir/stopped" 2>/dev/null &
    front=$!
    program=""
    said 1 || stuck "the program did not start"
    read -r program <"$dir/stopped"
    for ((time = 0; time < times; ++time)); do
      for signal in "${signals[@]}"; do
        case "$signal" in
          L=*) await "$front" "${signal#L=}" : || stuck "the launcher did not come to ${signal#L=}" ;;
          P=*) await "$program" "${signal#P=}" : || stuck "the program did not come to ${signal#P=}" ;;
          L:*) kill "-${signal#L:}" "$front" ;;
          P:*) kill "-${signal#P:}" "$program" ;;
        esac
      done
    done
    # Each stop holds both until the launcher is continued, and a SIGCONT ends one stop
    # alone: the program's next line comes only after it.
    for ((hold = 1; hold <= holds; ++hold)); do
      await "$program" T || stuck "the program did not stop ($hold)"
      await "$front" T || stuck "the launcher did not stop with the program ($hold)"
      mapfile -t lines <"$dir/stopped"
      ((${#lines[@]} == hold)) || stuck "the program ran past its stop $hold"
      kill -CONT "$front"
      if ((hold < ${#own[@]})); then
        said $((hold + 1)) || stuck "the program did not go on past its stop $hold"
      fi
    done
    # Once the program has run after every signal, neither is left stopped.
    touch "$dir/ping"
    if ! said $((2 + ${#own[@]})); then
      # The dropped SIGCONT: both stopped at that stop, the program past none of it, and
      # one more SIGCONT to the launcher goes on to the program.
      mapfile -t lines <"$dir/stopped"
      state "$front"
      launcher_now=$now
      state "$program"
      [[ -n "$dropped" && "$launcher_now $now" == "T T" ]] && ((${#lines[@]} == dropped)) ||
        stuck "the program did not go on"
      ((++both_stopped * 20 <= runs)) || stuck "the program did not go on, in $both_stopped of $run runs"
      kill -CONT "$front"
      said $((2 + ${#own[@]})) || stuck "the program did not go on at a second SIGCONT to the launcher"
    fi
    await "$front" "R S D" || stuck "the launcher was left stopped"
    touch "$dir/go"
    await "$front" "Z gone" || stuck "the launcher did not end with the program"
    status=0
    wait "$front" || status=$?
    expected="$program"
    for ((n = 1; n <= ${#own[@]}; ++n)); do expected+=";on $n"; done
    expected+=";pong;continued"
    output="$(tr '\n' ';' <"$dir/stopped")"
    [[ "$status ${output%;}" == "0 $expected" ]] || fail "$name (run $run): exit $status, '${output%;}', not '$expected'"
    [[ -z "$(left)" ]] || fail "$name left $(left)"
  done
  if ((both_stopped > 0)); then
    echo "$launcher_test: $name: $both_stopped of $runs runs left both stopped, a SIGCONT to the launcher dropped as it followed the program's stop $dropped"
  fi
}

# Six rows at a time, each in a subshell; the test fails when one of them failed.
running=0 failed=0
for row in "${stop_rows[@]}"; do
  if ((running == 6)); then
    wait -n || failed=1
    ((--running))
  fi
  run_row "$row" &
  ((++running))
done
for (( ; running > 0; --running)); do wait -n || failed=1; done
((failed == 0)) || fail "a row failed"
