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
# The engine's own instructions per bootloader request, under callgrind.
echo "== callgrind_engine"
./bench/callgrind_engine.sh build 124
# The product binary's start, measured from outside the process.
echo "== app_startup"
./bench/app_startup.sh build/src/app/VarnelFirmwareUpdate 5
# The firmware server under 200 clients, bare and behind nginx, with wrk.
echo "== server_load"
./bench/server_load.py build
