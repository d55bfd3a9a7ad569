# Sourced by the launcher's test scripts, with `launcher_test` naming the test and
# `lib` the libqvsim.so to take: a scratch directory, removed at exit, whose tmp/ is
# the run's TMPDIR, fail MESSAGE, and left.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch/tmp" QVSIM_LIB="$lib"
mkdir "$TMPDIR"

fail() {
  echo "$launcher_test: $*" >&2
  exit 1
}

# left: what the runs left in TMPDIR once every process of them has ended. The
# launcher ends with its program, and the reaper that removes a run's files once the
# last process of the run has ended ends a moment later: what stays for 30 s is left.
left() {
  local tries
  for ((tries = 0; tries < 1500; ++tries)); do
    [[ -n "$(find "$TMPDIR" -mindepth 1 -maxdepth 1)" ]] || return 0
    sleep 0.02
  done
  find "$TMPDIR" -mindepth 1 -maxdepth 1
}
