#!/usr/bin/env bash
# Builds and runs every test with AddressSanitizer and UndefinedBehaviorSanitizer,
# then the concurrency tests with ThreadSanitizer, then the library alone as a packager
# builds it (no tests, no benchmarks, no simulated host) and installs it stripped.
# QVDEV_JOBS=N builds and tests on N CPUs (all of them by default).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${QVDEV_JOBS:-$(nproc)}"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "test.sh: QVDEV_JOBS takes a number of CPUs, not '$jobs'" >&2; exit 2; }
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --preset asan -j "$jobs"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
if ctest --preset tsan -N | grep -q 'Total Tests: [1-9]'; then
  TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j "$jobs"
fi
# The library-only line of the README: it needs neither GoogleTest nor Google Benchmark.
cmake -S . -B build/library -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVDEV_TESTS=OFF -DQVDEV_BENCH=OFF -DQVDEV_SIM=OFF >/dev/null
cmake --build build/library -j "$jobs"
# It builds the library alone: the build has no target of the simulated host.
targets="$(ninja -C build/library -t targets all)"
[[ "$targets" != *qvsim* ]] || { echo "test.sh: the library-only build builds the simulated host" >&2; exit 1; }
staged="$(mktemp -d)"
trap 'rm -rf "$staged"' EXIT
cmake --install build/library --component library --strip --prefix "$staged" >/dev/null
test -e "$staged/include/qvdev.h" && test -e "$staged/share/doc/qvdev/examples/monitor.c"
# The library alone: no simulated host in the package.
test -z "$(find "$staged" -name 'libqvsim*' -o -name qvsim-run -o -name qvsim-reaper)"
