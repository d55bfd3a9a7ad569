#!/usr/bin/env bash
# Builds and runs every test with AddressSanitizer and UndefinedBehaviorSanitizer,
# then the concurrency tests with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --preset asan -j "$jobs"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
if ctest --preset tsan -N | grep -q 'Total Tests: [1-9]'; then
  TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j "$jobs"
fi
