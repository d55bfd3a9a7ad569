#!/usr/bin/env bash
# launcher_test.sh LAUNCHER LIBQVSIM PROBE
# The launcher runs any program: PROBE started directly, by a shebang script, by env,
# by time, by sh -c (which execs it) and as programs a shell starts, and a PROBE that
# hands over to another with exec. Each sees the demo's cards and the run's clock, no
# host's files are left in the temporary directory once the run has ended, a shell
# builds no host, and a program's files go at its exit while the run goes on.
set -euo pipefail
launcher=$1 lib=$2 probe=$3
launcher_test="launcher test"
source "$(dirname "$0")/launcher_setup.sh"

# The run began 1000 s ago: every process of it counts the demo's time from there.
export QVSIM_DEMO_EPOCH="$(($(date +%s) - 1000))"

printf '#!/bin/sh\n"%s"\n"%s"\n' "$probe" "$probe" >"$scratch/twice.sh"
chmod +x "$scratch/twice.sh"

# expect NAME LINES CARDS ARGS...: the launcher run with ARGS prints LINES probe lines,
# each with CARDS cards and the run's age, and leaves nothing in TMPDIR.
expect() {
  local name=$1 lines=$2 cards=$3
  shift 3
  local output
  output="$("$launcher" "$@")" || fail "$name: exit $?: $output"
  local seen=0 line
  while IFS= read -r line; do
    [[ "$line" =~ ^init\ 0\ cards\ $cards\ seconds\ ([0-9]+)$ ]] || fail "$name: '$line'"
    ((BASH_REMATCH[1] >= 1000 && BASH_REMATCH[1] < 1300)) || fail "$name: the run's clock restarted: '$line'"
    seen=$((seen + 1))
  done <<<"$output"
  ((seen == lines)) || fail "$name: $seen lines, not $lines: $output"
  [[ -z "$(left)" ]] || fail "$name left $(left)"
}

expect "the program" 1 4 "$probe"
expect "a shebang script" 2 4 "$scratch/twice.sh"
expect "env" 1 4 env "$probe"
expect "sh -c" 1 4 sh -c "$probe"
expect "programs a shell starts" 2 4 sh -c "\"$probe\"; \"$probe\""
expect "a program that execs another" 2 4 "$probe" "$probe"
expect "the scenario's options" 1 2 --cards 2 sh -c "$probe"
if [[ -x /usr/bin/time ]]; then
  expect "time" 1 4 /usr/bin/time -o /dev/null "$probe"
fi

# A shell that reaches none of the host's paths (/dev/null is not one) builds no demo
# host: none is in the run's directory while it runs a program.
held="$("$launcher" sh -c 'ls "$QVSIM_DEMO_RUN_DIR" </dev/null; true')" || fail "ls under sh: exit $?"
[[ -z "$held" ]] || fail "the shell built a demo host: $held"
# A program that never forked takes its host's files with it at its exit, while the run
# goes on: a script that runs many programs does not gather their files.
held="$("$launcher" sh -c "\"$probe\" >/dev/null; \"$probe\" >/dev/null; ls \"\$QVSIM_DEMO_RUN_DIR\"")" ||
  fail "two programs under sh: exit $?"
[[ -z "$held" ]] || fail "the programs' files stay in the run: $held"

# Without a run around it, the launcher starts the clock itself.
unset QVSIM_DEMO_EPOCH
epoch="$("$launcher" sh -c 'echo "$QVSIM_DEMO_EPOCH"')"
[[ "$epoch" =~ ^([0-9]+)\.[0-9]+$ ]] || fail "the launcher's epoch is '$epoch'"
now="$(date +%s)"
((BASH_REMATCH[1] <= now && BASH_REMATCH[1] >= now - 60)) || fail "the launcher's epoch $epoch is not now ($now)"
