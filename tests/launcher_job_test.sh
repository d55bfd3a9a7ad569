#!/usr/bin/env bash
# launcher_job_test.sh LAUNCHER LIBQVSIM PTY CONTINUES
# A program under the launcher as a job of an interactive shell on a terminal: Ctrl-Z
# stops the job, and `fg` or `bg`, which send SIGCONT to the job's whole process group,
# continue the program once each, as they continue a program without the launcher: the
# launcher passes no SIGCONT on to a program that one has continued already. Also under
# a launcher started inside a run. Each row runs several times: the fault it catches is a
# race.
set -euo pipefail
launcher=$1 lib=$2 pty=$3 continues=$4
launcher_test="launcher job test"
source "$(dirname "$0")/launcher_setup.sh"

# What continues the stopped job in each round; the job goes back to the foreground after
# a `bg` (that `fg` sends no SIGCONT, as the job runs), but after the last round, which
# leaves it in the background for the shell to end it. Each round waits after the
# continue until the job has settled, as a person at the terminal waits for it to go on:
# a Ctrl-Z that stops the program before the launcher has read the SIGCONT of the `fg`
# looks to it like a SIGCONT sent after the stop, which it passes on.
rounds=(fg bg fg fg bg bg)
steps=()
for ((round = 0; round < ${#rounds[@]}; ++round)); do
  steps+=($'type:\x1a' see:Stopped "type:${rounds[round]}"$'\n' "see:continued " settled)
  if [[ "${rounds[round]}" == bg ]]; then
    steps+=("see:in the background")
    ((round + 1 == ${#rounds[@]})) || steps+=($'type:fg\n' "see:in the foreground")
  fi
done

# NAME | what runs the program | RUNS
job_rows=(
  "a program without the launcher||2"
  "a program under the launcher|$launcher|6"
  "a program under a launcher inside a launcher's run|$launcher $launcher|6"
)
for row in "${job_rows[@]}"; do
  IFS='|' read -r name runner runs <<<"$row"
  read -ra runner <<<"$runner"
  for ((run = 1; run <= runs; ++run)); do
    rm -f "$scratch/go"
    command="$(printf '%q ' "${runner[@]}" "$continues" "$scratch/go")"
    status=0
    output="$(PS1='job$ ' HISTFILE=/dev/null "$pty" 30 "type:$command"$'\n' "see:in the foreground" "${steps[@]}" \
      "type:touch $scratch/go"$'\n' "see: continues" -- bash --norc --noprofile -i 2>&1)" || status=$?
    output="${output//$'\r'/}"
    counted="$(grep -Eo '[0-9]+ continues$' <<<"$output" | grep -Eo '^[0-9]+' || true)"
    [[ "$status $counted" == "0 ${#rounds[@]}" ]] ||
      fail "$name (run $run): the program counted '${counted:-no}' continues, not ${#rounds[@]} (status $status): $output"
    [[ -z "$(left)" ]] || fail "$name left $(left)"
  done
done
