#!/usr/bin/env bash
# install_test.sh BUILD_DIR VERSION CMAKE CC MAKE_PROGRAM LIBDIR BINDIR
# Installs BUILD_DIR into a scratch prefix, moves the prefix (so nothing may point
# back at the build tree or at the first prefix), checks the installed tree, builds
# the consumer through pkg-config and through find_package, and runs both under the
# installed launcher against the demo host.
set -euo pipefail
build=$1 version=$2 cmake=$3 cc=$4 make_program=$5 libdir=$6 bindir=$7
major=${version%%.*}
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/install_consumer"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "install test: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$scratch/first" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "cmake --install failed"; }
mv "$scratch/first" "$scratch/prefix"
prefix="$scratch/prefix"
unset QVSIM_LIB

for file in include/qvdev.h "$libdir/libqvsim.so" "$libdir/pkgconfig/qvdev.pc" "$libdir/cmake/qvdev/qvdevConfig.cmake" \
  "$bindir/qvsim-run" share/doc/qvdev/LICENSE; do
  [[ -e "$prefix/$file" ]] || fail "$file not installed"
done
[[ "$(readlink "$prefix/$libdir/libqvdev.so")" == "libqvdev.so.$major" ]] || fail "libqvdev.so does not link to libqvdev.so.$major"
[[ "$(readlink "$prefix/$libdir/libqvdev.so.$major")" == "libqvdev.so.$version" ]] ||
  fail "libqvdev.so.$major does not link to libqvdev.so.$version"
soname="$(readelf -d "$prefix/$libdir/libqvdev.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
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
