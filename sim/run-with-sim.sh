#!/usr/bin/env bash
# Runs a program against the simulated demo host:
#   run-with-sim.sh [--cards N] [--unhealthy I] [--link-down-after S] PROGRAM [ARGS...]
# --cards N: N demo cards (1 to 64, 4 by default: a PXU-B30, a PXU-D30, a PXU-H20 and
# a PXU-D20, in turn; the first PXU-D30 has two partition instances, later ones
# none); --unhealthy I: card I (0 to N - 1) fails its health check;
# --link-down-after S: S whole seconds after the start the link of port 0 of card 0
# goes down, on both ends. A bad option or value is named on one line, and the
# launcher exits with status 2 and runs nothing; --help prints the usage line.
# PROGRAM may be a wrapper (env, time, a shell, gdb, strace, valgrind) or a script:
# every process of the run that reaches one of the host's paths builds a demo host of
# its own, and all count the demo's time from the launcher's start (QVSIM_DEMO_EPOCH;
# one started within a run keeps that run's). The hosts' files lie in the run's
# directory (of TMPDIR, made absolute, or /tmp), which qvsim-reaper makes and removes
# once the last process of the run has ended, however it ended; the launcher ends when
# PROGRAM ends, with its status (once the run's files are gone, when PROGRAM was the
# last), stops when PROGRAM stops and continues it when continued.
# libqvsim.so is taken from QVSIM_LIB, else from where it was installed (the copy that
# `cmake --install` makes of this script, qvsim-run), else from the release build, else
# from any build directory of the source tree; qvsim-reaper from where it was
# installed, else from beside libqvsim.so.
set -euo pipefail

name="$(basename "$0")"
usage="$name [--cards N] [--unhealthy I] [--link-down-after S] PROGRAM [ARGS...]"
refuse() {
  echo "$name: $*" >&2
  exit 2
}
# whole TEXT LOW HIGH: whether TEXT is a whole number from LOW to HIGH, in digits
# alone (no sign, no blank), as libqvsim.so reads the QVSIM_DEMO_* numbers too.
whole() {
  [[ "$1" =~ ^0*([0-9]{1,7})$ ]] && ((10#${BASH_REMATCH[1]} >= $2 && 10#${BASH_REMATCH[1]} <= $3))
}
# The values are checked here, before anything runs; libqvsim.so would only warn and
# take its defaults.
cards="" down_after=""
unset unhealthy
while [[ $# -gt 0 ]]; do
  case "$1" in
    --cards)
      [[ $# -ge 2 ]] && whole "$2" 1 64 || refuse "--cards takes a number of cards from 1 to 64${2+, not '$2'}"
      cards=$((10#${BASH_REMATCH[1]})); shift 2 ;;
    --unhealthy)
      [[ $# -ge 2 ]] || refuse "--unhealthy takes the index of a card of the run"
      unhealthy="$2"; shift 2 ;;
    --link-down-after)
      [[ $# -ge 2 ]] && whole "$2" 0 1000000 ||
        refuse "--link-down-after takes a whole number of seconds from 0 to 1000000${2+, not '$2'}"
      down_after=$((10#${BASH_REMATCH[1]})); shift 2 ;;
    --help) echo "usage: $usage"; exit 0 ;;
    --) shift; break ;;
    -*) refuse "$1 is no option; the options are --cards N, --unhealthy I and --link-down-after S" ;;
    *) break ;;
  esac
done
# The index is checked against the run's cards, whichever option came first.
if [[ -n "${unhealthy+given}" ]]; then
  # QVSIM_DEMO_CARDS as libqvsim.so reads it: a value it refuses gives the default.
  # Its warning never comes when nothing runs, so the refusal names the value.
  run_cards="${cards:-${QVSIM_DEMO_CARDS:-4}}" default_cards=""
  if whole "$run_cards" 1 64; then
    run_cards=$((10#${BASH_REMATCH[1]}))
  else
    default_cards="; QVSIM_DEMO_CARDS='$run_cards' is refused (it takes digits alone, 1 to 64), so the run has the default 4 cards"
    run_cards=4
  fi
  whole "$unhealthy" 0 $((run_cards - 1)) ||
    refuse "--unhealthy takes the index of a card of the run, 0 to $((run_cards - 1)), not '$unhealthy'$default_cards"
  unhealthy=$((10#${BASH_REMATCH[1]}))
fi
[[ $# -ge 1 ]] || refuse "a PROGRAM to run is missing: $usage"
[[ -z "$cards" ]] || export QVSIM_DEMO_CARDS="$cards"
[[ -z "${unhealthy+given}" ]] || export QVSIM_DEMO_UNHEALTHY="$unhealthy"
[[ -z "$down_after" ]] || export QVSIM_DEMO_LINK_DOWN_AFTER="$down_after"

here="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)"
# The installed copy gets the library directory and the reaper, relative to its own;
# in the source tree the placeholders stay.
installed_libdir='@QVSIM_INSTALLED_LIBDIR@'
installed_reaper='@QVSIM_INSTALLED_REAPER@'
lib="${QVSIM_LIB:-}"
if [[ "$installed_libdir" != @* ]]; then
  libdir="$here/$installed_libdir"
  lib="${lib:-$libdir/libqvsim.so}"
  reaper="$here/$installed_reaper"
  # A program linked against the installed libqvdev.so finds it under any prefix.
  export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
elif [[ -z "$lib" ]]; then
  for candidate in "$here/../build/release/libqvsim.so" "$here"/../build/*/libqvsim.so "$here"/../build*/libqvsim.so; do
    if [[ -f "$candidate" ]]; then
      lib="$candidate"
      break
    fi
  done
fi
if [[ -z "$lib" || ! -f "$lib" ]]; then
  echo "$name: libqvsim.so not found${lib:+ at $lib}; build the qvsim target or set QVSIM_LIB" >&2
  exit 127
fi
lib="$(cd "$(dirname "$lib")" && pwd)/$(basename "$lib")"
reaper="${reaper:-$(dirname "$lib")/qvsim-reaper}"
if [[ ! -x "$reaper" ]]; then
  echo "$name: qvsim-reaper not found at $reaper; build the qvsim-reaper target" >&2
  exit 127
fi

# A sanitizer runtime that a sanitized libqvsim.so or a sanitized program needs must
# come first in the preload list, ahead of libqvsim.so itself: then the runtime sees
# every allocation, also those libqvsim.so makes while it loads and at exit. The
# program is looked at, and so is every argument that names an executable file (the
# program a wrapper runs); ldd refuses a script or a static program, which need none.
# ldd looks at the file alone: inside a run it would list the run's preload too, the
# runtime without a path to take.
runtimes_of() { { env -u LD_PRELOAD ldd "$1" 2>/dev/null || true; } | awk '/lib(a|t)san\.so/ { print $3 }'; }
preload="$lib"
runtimes="$(runtimes_of "$lib")"
program="$(command -v "$1" || true)"
for file in "$program" "${@:2}"; do
  if [[ -f "$file" && -x "$file" ]]; then
    runtimes="$runtimes $(runtimes_of "$file")"
  fi
done
for runtime in $(printf '%s\n' $runtimes | sort -u); do
  preload="$runtime:$preload"
done

export QVSIM_DEMO=1
if [[ -z "${QVSIM_DEMO_EPOCH:-}" ]]; then
  epoch="${EPOCHREALTIME:-$(date +%s.%N)}"
  export QVSIM_DEMO_EPOCH="${epoch/,/.}"  # a locale's decimal comma
fi
# The reaper runs the program with this preload (it has none itself) and ends as the
# program ends; the run's files go once the last process of the run has ended.
exec "$reaper" "$preload${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
