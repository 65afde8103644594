#!/bin/sh
# Builds the fuzzers (clang, libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given number of seconds,
# then prints the executions and coverage libFuzzer reached per target.
#   fuzz/run_fuzzers.sh <seconds-per-target> [target...]
# Targets: firmware_list firmware_image firmware_file file_name version_text
# sysex_reply usb_answer (all when none is named). FUZZ_PARALLEL=2 runs two
# at a time. Each target's growing corpus stays in build-fuzz/corpus/<target>;
# the seeds in fuzz/corpus/<target> are read, never written. An input that
# crashes or breaks a rule lands in build-fuzz/findings/<target>/: keep it
# under fuzz/regressions/<target>/ once the fault is fixed.
set -eu
cd "$(dirname "$0")/.."

if [ $# -lt 1 ]; then
  echo "usage: $0 <seconds-per-target> [target...]" >&2
  exit 2
fi
seconds="$1"
shift
targets="${*:-firmware_list firmware_image firmware_file file_name version_text sysex_reply usb_answer}"
parallel="${FUZZ_PARALLEL:-1}"
build_dir="${FUZZ_BUILD_DIR:-build-fuzz}"

mkdir -p "$build_dir"
VARNEL_BUILD_TARGETS=varnel_fuzzers ./scripts/build.sh "$build_dir" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARNEL_BUILD_FUZZERS=ON -DVARNEL_SANITIZE=address,undefined \
  -DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_BENCHMARKS=OFF >"$build_dir/build.log" 2>&1 || {
  tail -n 30 "$build_dir/build.log" >&2
  exit 1
}

# Inputs of a page or more need room: a firmware file of up to seven pages.
max_len_of() {
  case "$1" in
    firmware_image|firmware_file) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

run_one() {
  target="$1"
  corpus="$build_dir/corpus/$target"
  findings="$build_dir/findings/$target"
  log="$build_dir/logs/$target.log"
  mkdir -p "$corpus" "$findings" "$build_dir/logs"
  rm -f "$log.cpu"
  dict=""
  if [ -f "fuzz/dictionaries/$target.dict" ]; then
    dict="-dict=fuzz/dictionaries/$target.dict"
  fi
  # shellcheck disable=SC2086
  if ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    /usr/bin/time -f "cpu_seconds: %U %S" -a -o "$log.cpu" \
    "$build_dir/fuzz/fuzz_$target" "$corpus" "fuzz/corpus/$target" $dict \
      -max_total_time="$seconds" -max_len="$(max_len_of "$target")" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1; then
    echo "ok" >"$log.result"
  else
    echo "FINDING" >"$log.result"
  fi
}

# In batches of $parallel, so that a shared machine keeps its other cores.
running=0
for target in $targets; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait
    running=0
  fi
done
wait

status=0
printf '%-16s %12s %8s %8s %8s %8s  %s\n' target executions cpu_s cov ft corpus result
for target in $targets; do
  log="$build_dir/logs/$target.log"
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  corp=$(echo "$last" | sed -n 's/.* corp: \([0-9]*\).*/\1/p')
  cpu=$(awk '/^cpu_seconds:/ { printf "%d", $2 + $3 }' "$log.cpu")
  result=$(cat "$log.result")
  printf '%-16s %12s %8s %8s %8s %8s  %s\n' "$target" "${executions:-?}" "${cpu:-?}" "${cov:-?}" "${ft:-?}" \
    "${corp:-?}" "$result"
  if [ "$result" != "ok" ]; then
    status=1
    echo "  see $log and $build_dir/findings/$target/" >&2
  fi
done
exit $status
