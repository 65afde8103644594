#!/bin/sh
# Cross-builds the programs, their tests and the installer for 64-bit Windows
# with MinGW-w64, from the same sources and CMake project as the Linux build.
#   scripts/build-windows.sh <build-dir> [extra CMake arguments...]
# The release, without the tests:
#   scripts/build-windows.sh build-windows-release -DVARNEL_BUILD_TESTS=OFF
# The libraries Debian has no MinGW build of are built first, once, into
# <build-dir>/deps, or VARNEL_WINDOWS_DEPS_DIR when set. When the whole tree is
# built (VARNEL_BUILD_TARGETS unset), the installer
# <build-dir>/VarnelFirmwareUpdate-<version>-win64.exe is made last.
set -eu
cd "$(dirname "$0")/.."

build_dir="$1"
shift
mkdir -p "$build_dir"
deps_dir="${VARNEL_WINDOWS_DEPS_DIR:-$build_dir/deps}"
mkdir -p "$deps_dir"
deps_dir="$(cd "$deps_dir" && pwd)"

./scripts/build-windows-deps.sh "$deps_dir"
# The product programs carry no simulation; the tests that need one of the
# Linux build's servers are handed it by scripts/test-windows.sh.
./scripts/build.sh "$build_dir" \
  -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/MinGW-w64.cmake" \
  -DVARNEL_WINDOWS_DEPS="$deps_dir/prefix" \
  -DCMAKE_BUILD_TYPE=Release \
  -DVARNEL_CLI_SIMULATION=OFF -DVARNEL_BUILD_BENCHMARKS=OFF \
  "$@"

if [ -z "${VARNEL_BUILD_TARGETS:-}" ]; then
  build_dir="$(cd "$build_dir" && pwd)"
  (cd "$build_dir" && cpack --config CPackConfig.cmake >cpack.log 2>&1) ||
    { cat "$build_dir/cpack.log" >&2; exit 1; }
  ls "$build_dir"/VarnelFirmwareUpdate-*-win64.exe
fi
