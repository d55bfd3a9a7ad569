# Sourced by the launcher's test scripts, with `launcher_test` naming the test and
# `lib` the libqvsim.so to take: a scratch directory, removed at exit, whose tmp/ is
# the run's TMPDIR, and fail MESSAGE.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch/tmp" QVSIM_LIB="$lib"
mkdir "$TMPDIR"

fail() {
  echo "$launcher_test: $*" >&2
  exit 1
}
