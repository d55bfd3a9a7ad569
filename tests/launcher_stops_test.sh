#!/usr/bin/env bash
# launcher_stops_test.sh LAUNCHER LIBQVSIM
# Stops and continues of a program under the launcher: once the signals have landed,
# the launcher and the program are in the same state, whatever the order and spacing
# of the stops and continues sent to either of them, and a stop is undone only by a
# SIGCONT that someone sent. The launcher stops when the program stops (by itself,
# once or twice, or by a signal sent to it or to the launcher), and a SIGCONT to the
# launcher alone continues the program, past that stop alone; stops and continues sent
# back to back, once or 50 times in a row, leave neither stopped. Each row runs many
# times: the faults it catches are races.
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

# state PID: the state letter of a process (T stopped, Z ended), or "gone" once the
# shell has waited for it.
state() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || { echo gone; return; }
  stat="${stat##*) }"
  echo "${stat%% *}"
}
# await PID STATES: whether the process is in one of STATES within 10 s.
await() {
  local tries
  for ((tries = 0; tries < 500; ++tries)); do
    [[ " $2 " != *" $(state "$1") "* ]] || return 0
    sleep 0.02
  done
  return 1
}
# said LINES: whether the program has printed LINES lines within 10 s.
said() {
  local tries
  for ((tries = 0; tries < 500; ++tries)); do
    (($(wc -l <"$scratch/stopped") < $1)) || return 0
    sleep 0.02
  done
  return 1
}
# stuck MESSAGE: fails, once the row's launcher and program are ended, so that no
# stopped process of a failed row outlives the test.
stuck() {
  local states="the launcher $(state "$front"), the program $(state "$program")"
  kill -KILL "$front" ${program:+"$program"} 2>/dev/null || true
  wait "$front" || true
  fail "$name (run $run): $* ($states): $(tr '\n' ';' <"$scratch/stopped")"
}

# NAME | the signals the program stops itself with | the signals sent at once, back to
# back, to the launcher (L) or the program (P) | how often they are sent in a row |
# HOLDS: how many stops then hold both, each ended by a SIGCONT to the launcher alone |
# RUNS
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
)
for row in "${stop_rows[@]}"; do
  IFS='|' read -r name self sent times holds runs <<<"$row"
  read -ra own <<<"$self"
  read -ra signals <<<"$sent"
  for ((run = 1; run <= runs; ++run)); do
    # Emptied first: the launcher's shell opens it only once it has started.
    rm -f "$scratch/go" "$scratch/ping" "$scratch/stopped"
    touch "$scratch/stopped"
    "$launcher" sh "$scratch/stops" "$scratch/go" "$scratch/ping" "${own[@]}" >"$scratch/stopped" 2>/dev/null &
    front=$!
    program=""
    said 1 || stuck "the program did not start"
    program="$(head -n 1 "$scratch/stopped")"
    for ((time = 0; time < times; ++time)); do
      for signal in "${signals[@]}"; do
        case "$signal" in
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
      (($(wc -l <"$scratch/stopped") == hold)) || stuck "the program ran past its stop $hold"
      kill -CONT "$front"
      if ((hold < ${#own[@]})); then
        said $((hold + 1)) || stuck "the program did not go on past its stop $hold"
      fi
    done
    # Once the program has run after every signal, neither is left stopped.
    touch "$scratch/ping"
    said $((2 + ${#own[@]})) || stuck "the program did not go on"
    await "$front" "R S D" || stuck "the launcher was left stopped"
    touch "$scratch/go"
    await "$front" "Z gone" || stuck "the launcher did not end with the program"
    status=0
    wait "$front" || status=$?
    expected="$program"
    for ((n = 1; n <= ${#own[@]}; ++n)); do expected+=";on $n"; done
    expected+=";pong;continued"
    output="$(tr '\n' ';' <"$scratch/stopped")"
    [[ "$status ${output%;}" == "0 $expected" ]] || fail "$name (run $run): exit $status, '${output%;}', not '$expected'"
    [[ -z "$(left)" ]] || fail "$name left $(left)"
  done
done
