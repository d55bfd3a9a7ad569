#!/usr/bin/env bash
# launcher_scenario_test.sh LAUNCHER LIBQVSIM PROBE COUNTERS CASE
# The launcher's scenario as programs of one run meet it:
#   options    a bad option or value is named on one line, runs nothing, exits 2;
#              --help prints the usage line and exits 0; the launcher reads
#              QVSIM_DEMO_CARDS as the simulated host does; good options at their
#              bounds run the program with that scenario;
#   clock      two programs started 2 s apart read heartbeats about 2 apart: the
#              heartbeat follows the run's clock, as the other counters do;
#   link_down  a program started after the scenario's link went down reads its
#              counters where a program alive at the drop saw them stop.
set -euo pipefail
launcher=$1 lib=$2 probe=$3 counters=$4 case=$5
launcher_test="launcher scenario test ($case)"
source "$(dirname "$0")/launcher_setup.sh"

# field LINE NAME [N]: the Nth word after NAME in a line of COUNTERS (the first by default).
field() {
  local -a words
  read -ra words <<<"$1"
  local i
  for ((i = 0; i < ${#words[@]}; ++i)); do
    if [[ "${words[i]}" == "$2" ]]; then
      echo "${words[i + ${3:-1}]}"
      return
    fi
  done
  fail "no $2 in '$1'"
}

# ends LINE: the state and counters of both ends of the scenario's link; end LINE N:
# those of end N alone.
ends() { echo "${1#* end 0 }"; }
end() {
  local rest="${1#* end $2 }"
  echo "${rest%% end *}"
}

case "$case" in
options)
  # NAME|WORD|OPTIONS: the launcher run with OPTIONS and a program refuses, naming WORD.
  refused=(
    "no cards|--cards|--cards 0"
    "65 cards|--cards|--cards 65"
    "cards not a number|--cards|--cards x"
    "cards without a value|--cards|--cards"
    "an unhealthy card of the default four|--unhealthy|--unhealthy 4"
    "an unhealthy card past --cards|--unhealthy|--cards 2 --unhealthy 2"
    "an unhealthy card past a later --cards|--unhealthy|--unhealthy 2 --cards 2"
    "an unhealthy index not a number|--unhealthy|--unhealthy first"
    "a negative unhealthy index|--unhealthy|--unhealthy -1"
    "a link-down time not a number|--link-down-after|--link-down-after soon"
    "a negative link-down time|--link-down-after|--link-down-after -5"
    "an unknown option|--colour|--colour red"
  )
  for row in "${refused[@]}"; do
    IFS='|' read -r what word options <<<"$row"
    read -ra args <<<"$options"
    status=0
    "$launcher" "${args[@]}" touch "$scratch/ran" >"$scratch/out" 2>"$scratch/err" || status=$?
    ((status == 2)) || fail "$what: exit $status, not 2"
    [[ ! -e "$scratch/ran" ]] || fail "$what: the program ran"
    [[ ! -s "$scratch/out" ]] || fail "$what: printed '$(cat "$scratch/out")'"
    (($(wc -l <"$scratch/err") == 1)) || fail "$what: not one line: '$(cat "$scratch/err")'"
    line="$(cat "$scratch/err")"
    [[ "$line" == *"$word"* && ("$line" == *" takes "* || "$line" == *"options are"*) ]] ||
      fail "$what: '$line' names not $word and what it takes"
  done
  # Without a program, the launcher says so and runs nothing either.
  status=0
  "$launcher" --cards 2 >"$scratch/out" 2>"$scratch/err" || status=$?
  ((status == 2)) && (($(wc -l <"$scratch/err") == 1)) || fail "no program: exit $status: $(cat "$scratch/err")"

  # --help prints the usage line alone and runs nothing.
  status=0
  "$launcher" --help touch "$scratch/ran" >"$scratch/out" 2>"$scratch/err" || status=$?
  ((status == 0)) || fail "--help: exit $status"
  [[ ! -e "$scratch/ran" && ! -s "$scratch/err" ]] || fail "--help ran the program or complained: $(cat "$scratch/err")"
  [[ "$(cat "$scratch/out")" =~ ^usage:\ [^$'\n']*\[--cards\ N\][^$'\n']*PROGRAM\ \[ARGS...\]$ ]] ||
    fail "--help printed '$(cat "$scratch/out")'"

  # VALUE|CARDS: the launcher and the simulated host read QVSIM_DEMO_CARDS alike, as
  # digits alone: the run has CARDS cards (the default four for a value refused, with
  # the host's warning), and --unhealthy takes the index of its last card, not one more;
  # refusing that, the launcher names a value it refused, as no host runs to warn.
  readings=("8|8" "08|8" "+8|4" " 8|4" "8 |4" "0x8|4")
  for row in "${readings[@]}"; do
    IFS='|' read -r value cards <<<"$row"
    output="$(QVSIM_DEMO_CARDS="$value" "$launcher" "$probe" 2>"$scratch/err")" || fail "QVSIM_DEMO_CARDS='$value': exit $?"
    [[ "$output" =~ ^init\ 0\ cards\ $cards\ seconds ]] || fail "QVSIM_DEMO_CARDS='$value': '$output', not $cards cards"
    if ((cards == 4)); then
      grep -q 'qvsim: QVSIM_DEMO_CARDS' "$scratch/err" || fail "QVSIM_DEMO_CARDS='$value': no warning"
    fi
    QVSIM_DEMO_CARDS="$value" "$launcher" --unhealthy $((cards - 1)) true 2>/dev/null ||
      fail "QVSIM_DEMO_CARDS='$value': --unhealthy $((cards - 1)) refused"
    status=0
    QVSIM_DEMO_CARDS="$value" "$launcher" --unhealthy "$cards" true 2>"$scratch/err" || status=$?
    ((status == 2)) || fail "QVSIM_DEMO_CARDS='$value': --unhealthy $cards taken"
    line="$(cat "$scratch/err")"
    if ((cards == 4)); then
      [[ "$line" == *"QVSIM_DEMO_CARDS='$value'"* ]] || fail "QVSIM_DEMO_CARDS='$value': the refusal '$line' names not the value"
    else
      [[ "$line" != *QVSIM_DEMO_CARDS* ]] || fail "QVSIM_DEMO_CARDS='$value': the refusal '$line' names a value taken"
    fi
  done

  # OPTIONS|CARDS: options at their bounds run the program with that many cards, and
  # the simulated host takes them without a warning.
  accepted=(
    "--cards 64 --unhealthy 63|64"
    "--unhealthy 0 --cards 1|1"
    "--unhealthy 3|4"
    "--link-down-after 0 --cards 2|2"
  )
  for row in "${accepted[@]}"; do
    IFS='|' read -r options cards <<<"$row"
    read -ra args <<<"$options"
    output="$("$launcher" "${args[@]}" "$probe" 2>"$scratch/err")" || fail "$options: exit $?: $(cat "$scratch/err")"
    [[ "$output" =~ ^init\ 0\ cards\ $cards\ seconds ]] || fail "$options: '$output'"
    ! grep -q 'qvsim:' "$scratch/err" || fail "$options: $(cat "$scratch/err")"
  done
  ;;

clock)
  # The run began 100 s ago; its programs start 2 s apart.
  export QVSIM_DEMO_EPOCH="$(($(date +%s) - 100))"
  output="$("$launcher" sh -c "\"$counters\" && sleep 2 && \"$counters\"")" || fail "exit $?: $output"
  first="$(sed -n 1p <<<"$output")" second="$(sed -n 2p <<<"$output")"
  [[ -n "$second" ]] || fail "two lines expected: $output"
  awk -v s1="$(field "$first" seconds)" -v h1="$(field "$first" heartbeat)" \
    -v s2="$(field "$second" seconds)" -v h2="$(field "$second" heartbeat)" 'BEGIN {
      ran = s2 - s1; beats = h2 - h1
      # A count a second, read between ticks of the demo: within about a beat.
      exit !(s1 >= 100 && ran >= 1.9 && beats - ran <= 1.3 && ran - beats <= 1.3)
    }' || fail "the heartbeat does not follow the run's clock: '$first' then '$second'"
  ;;

link_down)
  # The launcher starts the clock; the link goes down 15 s into the run, a time that
  # the first program's start, over 4 s on a busy machine, stays well within. The first
  # program reads before the drop and again well after it, the second starts then.
  unset QVSIM_DEMO_EPOCH
  output="$("$launcher" --link-down-after 15 sh -c "\"$counters\" 16.5 && \"$counters\"")" || fail "exit $?: $output"
  before="$(sed -n 1p <<<"$output")" alive="$(sed -n 2p <<<"$output")" later="$(sed -n 3p <<<"$output")"
  [[ -n "$later" ]] || fail "three lines expected: $output"
  awk -v s="$(field "$before" seconds)" 'BEGIN { exit !(s < 15) }' ||
    fail "the first program started after the drop (a slow machine?): '$before'"
  for n in 0 1; do
    [[ "$(field "$(end "$before" $n)" state)" == 1 ]] || fail "end $n was down before the drop: '$before'"
    [[ "$(field "$(end "$alive" $n)" state)" != 1 && "$(field "$(end "$later" $n)" state)" != 1 ]] ||
      fail "end $n is up after the drop: '$alive' / '$later'"
  done
  [[ "$(ends "$later")" == "$(ends "$alive")" ]] ||
    fail "a program started after the drop reads other counters than one alive at it: '$later' vs '$alive'"
  # They stopped where the traffic stood, past what the first read saw, and what one
  # end wrote the other read.
  a="$(end "$alive" 0)" b="$(end "$alive" 1)"
  awk -v now="$(field "$a" read)" -v then="$(field "$(end "$before" 0)" read)" 'BEGIN { exit !(now > then) }' ||
    fail "no traffic before the drop: '$before' / '$alive'"
  [[ "$(field "$a" written) $(field "$a" written 2)" == "$(field "$b" read) $(field "$b" read 2)" &&
    "$(field "$a" read) $(field "$a" read 2)" == "$(field "$b" written) $(field "$b" written 2)" ]] ||
    fail "the ends disagree: '$alive'"
  ;;

*) fail "no such case" ;;
esac
