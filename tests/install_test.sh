#!/usr/bin/env bash
# install_test.sh BUILD_DIR VERSION CMAKE CC MAKE_PROGRAM LIBDIR BINDIR LIBEXECDIR
# Installs BUILD_DIR into a scratch prefix, moves the prefix (so nothing may point
# back at the build tree or at the first prefix), checks the installed tree, builds
# the consumer through pkg-config and through find_package, and runs both under the
# installed launcher against the demo host. Then the installed example monitor, built
# from its own build file, runs under the launcher and shows every area; and the two
# install components go apart: the library alone, then the simulator beside it.
set -euo pipefail
build=$1 version=$2 cmake=$3 cc=$4 make_program=$5 libdir=$6 bindir=$7 libexecdir=$8
major=${version%%.*}
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/install_consumer"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "install test: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$scratch/first" --strip >"$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install --strip failed"; }
mv "$scratch/first" "$scratch/prefix"
prefix="$scratch/prefix"
unset QVSIM_LIB

for file in include/qvdev.h "$libdir/libqvsim.so" "$libdir/pkgconfig/qvdev.pc" "$libdir/cmake/qvdev/qvdevConfig.cmake" \
  "$bindir/qvsim-run" "$libexecdir/qvsim-reaper" share/doc/qvdev/LICENSE share/doc/qvdev/examples/monitor.c share/doc/qvdev/examples/CMakeLists.txt; do
  [[ -e "$prefix/$file" ]] || fail "$file not installed"
done
[[ "$(readlink "$prefix/$libdir/libqvdev.so")" == "libqvdev.so.$major" ]] || fail "libqvdev.so does not link to libqvdev.so.$major"
[[ "$(readlink "$prefix/$libdir/libqvdev.so.$major")" == "libqvdev.so.$version" ]] ||
  fail "libqvdev.so.$major does not link to libqvdev.so.$version"
soname="$(readelf -d "$prefix/$libdir/libqvdev.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
if readelf -S "$prefix/$libdir/libqvdev.so.$version" | grep -q '\.symtab'; then fail "--strip left the symbol table"; fi
[[ "$soname" == "libqvdev.so.$major" ]] || fail "SONAME is '$soname', not libqvdev.so.$major"

export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[[ "$(pkg-config --modversion qvdev)" == "$version" ]] || fail "pkg-config version is not $version"
warnings=(-std=c11 -Wall -Wextra -Werror -pedantic)
# shellcheck disable=SC2046  # pkg-config's flags are words
"$cc" "${warnings[@]}" "$source_dir/consumer.c" $(pkg-config --cflags --libs qvdev) -o "$scratch/consumer-pkg-config" ||
  fail "the consumer does not build with pkg-config"

"$cmake" -S "$source_dir" -B "$scratch/consumer-build" -G Ninja -DCMAKE_MAKE_PROGRAM="$make_program" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${warnings[*]}" -DCMAKE_PREFIX_PATH="$prefix" \
  -DQVDEV_EXPECTED_VERSION="$version" >"$scratch/consumer-configure.log" ||
  { cat "$scratch/consumer-configure.log"; fail "find_package(qvdev $version EXACT) failed"; }
"$cmake" --build "$scratch/consumer-build" >"$scratch/consumer-build.log" ||
  { cat "$scratch/consumer-build.log"; fail "the consumer does not build with find_package"; }

for consumer in "$scratch/consumer-pkg-config" "$scratch/consumer-build/consumer"; do
  output="$("$prefix/$bindir/qvsim-run" "$consumer")" || { echo "$output"; fail "$consumer failed under qvsim-run"; }
  echo "$output"
  [[ "$(head -n 1 <<<"$output")" == "version $version" ]] || fail "$consumer: the library reports another version"
  devices="$(sed -n 's/^devices \([0-9]*\)$/\1/p' <<<"$output")"
  [[ -n "$devices" && "$devices" -gt 0 ]] || fail "$consumer: no device on the demo host"
  [[ "$(grep -c '^device [0-9]* serial 0x' <<<"$output")" == "$devices" ]] || fail "$consumer: not every device answered"
done

# The example monitor as a user builds it from the installed documentation.
"$cmake" -S "$prefix/share/doc/qvdev/examples" -B "$scratch/example-build" -G Ninja -DCMAKE_MAKE_PROGRAM="$make_program" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/example-configure.log" ||
  { cat "$scratch/example-configure.log"; fail "the installed example does not configure"; }
"$cmake" --build "$scratch/example-build" >"$scratch/example-build.log" ||
  { cat "$scratch/example-build.log"; fail "the installed example does not build"; }
output="$("$prefix/$bindir/qvsim-run" "$scratch/example-build/qvdev_monitor")" || { echo "$output"; fail "the example failed under qvsim-run"; }
echo "$output"
for area in ' identity' ' health' ' PCIe' ' power and temperature (driver units)' ' memory and ECC' \
  ' utilisation and processes' ' field values (one batch, driver units)' ' PXU-Link ports: [0-9]*' \
  ' partition instances' ' topology' 'events'; do
  [[ "$(grep -c "^$area\$" <<<"$output")" -ge 1 ]] || fail "the example shows no '$area'"
done
grep -q '^  port 0 *up, .*peer 0x' <<<"$output" || fail "the example shows no link peer"
grep -q '^  module  *QVSIM OPTICS .*, receiving .* dBm' <<<"$output" || fail "the example shows no optical module"
grep -q '^  QSFP-DD cages  *in use: ' <<<"$output" || fail "the example shows no QSFP-DD cages"
grep -q 'from the query of an earlier field (latency 0)' <<<"$output" || fail "the example shows no cached field value"
grep -q 'no XID error event within 1 s' <<<"$output" || fail "the example's event wait did not time out"

# The components apart: a production package takes the library without the simulator.
"$cmake" --install "$build" --prefix "$scratch/library" --component library >/dev/null || fail "the library component does not install"
for file in include/qvdev.h "$libdir/libqvdev.so.$major" "$libdir/pkgconfig/qvdev.pc" "$libdir/cmake/qvdev/qvdevConfig.cmake"; do
  [[ -e "$scratch/library/$file" ]] || fail "the library component lacks $file"
done
for file in "$libdir/libqvsim.so" "$bindir/qvsim-run" "$libexecdir/qvsim-reaper"; do
  [[ ! -e "$scratch/library/$file" ]] || fail "the library component carries $file"
done
"$cmake" --install "$build" --prefix "$scratch/library" --component simulator >/dev/null || fail "the simulator component does not install"
[[ -e "$scratch/library/$libdir/libqvsim.so" && -x "$scratch/library/$bindir/qvsim-run" &&
  -x "$scratch/library/$libexecdir/qvsim-reaper" ]] || fail "the simulator component is incomplete"
