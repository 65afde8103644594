#!/bin/sh
# Builds the benchmarks and runs each one; every benchmark prints its target
# figures as ratios measured within the same run.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/build.sh build
for benchmark in build/bench/bench_*; do
  [ -x "$benchmark" ] || continue
  echo "== $(basename "$benchmark")"
  "$benchmark" --benchmark_min_time=0.2
done
