#!/usr/bin/env bash
# launcher_memory_test.sh LAUNCHER LIBQVSIM PROBE
# A program under the launcher keeps no memory per call, however long it runs: the
# rediscoveries, releases and starts of the second half of PROBE's rounds leave its
# resident memory where the first half left it, but for the allocator's noise, as the
# demo host keeps no record that grows with the calls it serves.
set -euo pipefail
launcher=$1 lib=$2 probe=$3
launcher_test="launcher memory test"
source "$(dirname "$0")/launcher_setup.sh"

# A few hundred kB: far above the allocator's noise, far below what a round's record
# of a few hundred bytes makes of a thousand rounds.
allowance=256

# A sanitized build frees a block only after a quarantine of recent ones, which would
# grow with every round; here a freed block is free at once.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0:thread_local_quarantine_size_kb=0"

output="$("$launcher" "$probe")" || fail "exit $?: $output"
[[ "$output" =~ ^rounds\ ([0-9]+)\ resident\ ([0-9]+)\ ([0-9]+)\ ([0-9]+)\ kB$ ]] || fail "'$output'"
rounds=${BASH_REMATCH[1]} warm=${BASH_REMATCH[2]} first=${BASH_REMATCH[3]} second=${BASH_REMATCH[4]}
growth=$((second - first))
((growth <= allowance)) ||
  fail "resident memory grew by $growth kB in the second half of $rounds rounds, more than $allowance kB:" \
    "$warm kB once warm, $first kB after the first half, $second kB after the second" \
    "($(awk -v g="$growth" -v r="$((rounds / 2))" 'BEGIN { printf "%.2f", g / r }') kB a round)"
