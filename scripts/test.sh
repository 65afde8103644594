#!/bin/sh
# Builds everything and runs every test: first the normal build, then the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Exits non-zero on the first failing build or test.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs="${VARNEL_JOBS:-2}"

./scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"

./scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=address,undefined \
  -DVARNEL_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "All tests passed (normal build and ASan/UBSan build)."
