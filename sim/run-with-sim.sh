#!/usr/bin/env bash
# Runs a program against the simulated demo host: run-with-sim.sh PROGRAM [ARGS...]
# libqvsim.so is taken from QVSIM_LIB, else from where it was installed (the copy that
# `cmake --install` makes of this script, qvsim-run), else from the release build, else
# from any build directory of the source tree.
set -euo pipefail

name="$(basename "$0")"
if [[ $# -lt 1 ]]; then
  echo "usage: $name PROGRAM [ARGS...]" >&2
  exit 2
fi

here="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)"
# The installed copy gets the library directory, relative to its own; in the source
# tree the placeholder stays.
installed_libdir='@QVSIM_INSTALLED_LIBDIR@'
lib="${QVSIM_LIB:-}"
if [[ "$installed_libdir" != @* ]]; then
  libdir="$here/$installed_libdir"
  lib="${lib:-$libdir/libqvsim.so}"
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

# A sanitizer runtime that a sanitized libqvsim.so needs must come first in the
# preload list, ahead of libqvsim.so itself.
preload="$lib"
for runtime in $(ldd "$lib" 2>/dev/null | awk '/lib(a|t)san\.so/ { print $3 }'); do
  preload="$runtime:$preload"
done

export LD_PRELOAD="$preload${LD_PRELOAD:+:$LD_PRELOAD}"
export QVSIM_DEMO=1
exec "$@"
