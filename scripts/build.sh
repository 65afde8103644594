#!/bin/sh
# Configures and builds one build tree.
#   scripts/build.sh <build-dir> [extra CMake arguments...]
# With VARNEL_BUILD_TARGETS set (blank-separated), builds only those targets.
set -eu
cd "$(dirname "$0")/.."

build_dir="$1"
shift

launcher=""
if command -v ccache >/dev/null 2>&1; then
  # Let build trees of one checkout share cached objects (JUCE above all).
  export CCACHE_NOHASHDIR=true
  export CCACHE_BASEDIR="$(pwd)"
  launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi

# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -G Ninja $launcher "$@"
# shellcheck disable=SC2086
cmake --build "$build_dir" -j "${VARNEL_JOBS:-2}" ${VARNEL_BUILD_TARGETS:+--target $VARNEL_BUILD_TARGETS}
