#!/usr/bin/env bash
# Builds the example and runs it against the simulated demo host.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target qvdev_monitor qvsim
QVSIM_LIB=build/release/libqvsim.so exec sim/run-with-sim.sh build/release/examples/qvdev_monitor "$@"
