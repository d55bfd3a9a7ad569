#!/usr/bin/env bash
# launcher_process_test.sh LAUNCHER LIBQVSIM PROBE
# The processes of a program under the launcher: children forked with and without
# threads in the parent end at once with exit() or by returning from main; after an
# exec that fails, the program finds the host whole; a child finds it whole after its
# parent has exited or exec'd. Each run leaves nothing in the temporary directory.
set -euo pipefail
launcher=$1 lib=$2 probe=$3
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch/tmp" QVSIM_LIB="$lib"
mkdir "$TMPDIR" "$scratch/bin"

fail() {
  echo "launcher process test: $*" >&2
  exit 1
}

# Programs an exec cannot start: a file of no known format, scripts whose interpreter
# is missing (one also found in PATH), a file that is not executable.
printf 'no program\n' >"$scratch/bin/unknown-format"
printf '#!/nonexistent/interpreter\n' >"$scratch/bin/no-interpreter"
printf '#!/bin/sh\n' >"$scratch/bin/not-executable"
chmod 755 "$scratch/bin/unknown-format" "$scratch/bin/no-interpreter"
chmod 644 "$scratch/bin/not-executable"
export PATH="$scratch/bin:$PATH"

whole="whole cards 4"
# NAME | the probe's arguments | the lines it prints, joined by ';'
cases=(
  "forked children, no threads|forks none|child exit() ended;child return ended;parent $whole"
  "forked children, threads in the parent|forks threads|child exit() ended;child return ended;parent $whole"
  "a file of no known format|exec-fails execv $scratch/bin/unknown-format|exec failed ENOEXEC;after it $whole"
  "a missing interpreter|exec-fails execv $scratch/bin/no-interpreter|exec failed ENOENT;after it $whole"
  "a missing interpreter, in PATH|exec-fails execvp no-interpreter|exec failed ENOENT;after it $whole"
  "a file not executable|exec-fails execv $scratch/bin/not-executable|exec failed EACCES;after it $whole"
  "a child that outlives its parent|outlive|child $whole"
  "a child whose parent execs|parent-execs|child $whole"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r name arguments expected <<<"$entry"
  read -ra args <<<"$arguments"
  # The output ends once every process of the run has closed it: the child that
  # outlives its parent included.
  output="$("$launcher" "$probe" "${args[@]}")" || fail "$name: exit $?: $output"
  [[ "${output//$'\n'/;}" == "$expected" ]] || fail "$name: '${output//$'\n'/;}', not '$expected'"
  left="$(find "$TMPDIR" -mindepth 1 -maxdepth 1)"
  [[ -z "$left" ]] || fail "$name left $left"
done
