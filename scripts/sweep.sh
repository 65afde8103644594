#!/bin/sh
# The no-brick sweep at any size: one fault on one bootloader request of a
# whole update at a time, then the application's own recovery. The points of
# each fault kind are shared out over several processes of reliability_tests,
# run a few at a time; their tables are added up into one.
#   scripts/sweep.sh [--model tocca2|pendulo] [--pages N]
#                    [--sample phase-last|phase-ends|page-boundaries|every-request]
#                    [--faults "noanswer unplug wronganswer refused powerloss lateanswer slowanswer stall"]
#                    [--jobs J] [--shards S] [--build DIR] [--no-build] [--keep-logs DIR]
# Defaults: a Tocca II, 4 pages, every request, all eight fault kinds, 2 processes at a
# time, as many shards per kind as jobs, tree "build" (reliability_tests is
# built there first; with --no-build the tree is used as it is, for a build
# that must not change). --keep-logs copies each process's log (every failed
# update with its message, each process's table) into DIR. Exits non-zero when a point did not recover (or only
# by a power cycle), an update claimed a false success, or a fault missed its request.
#
#   scripts/sweep.sh --real-kernel [--model "tocca2 pendulo"] [--sample ...] [--faults "..."] [--spread]
#                    [--speed full|high] [--build DIR] [--from-request N]
# The same on the real stack (scripts/kernel-test.sh): each point a fresh
# instrument on the guest's USB bus, updated by the product's varnel-fwupdate
# through the kernel, with one more update when the first fails. An update of
# 4 pages; both models by default; --spread shares each kind's points out
# between the models. Exits non-zero when a point did not end on the new
# firmware, whole, or its fault did not hit.
set -eu
cd "$(dirname "$0")/.."

model=tocca2
pages=4
sample=every-request
faults="noanswer unplug wronganswer refused powerloss lateanswer slowanswer stall"
jobs=2
shards=""
build_dir=build
keep_logs=""

usage() {
  sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# The real stack: the same kinds under the names varnel-gadget takes.
if [ "${1:-}" = --real-kernel ]; then
  shift
  models="tocca2 pendulo"
  sample=phase-ends
  faults="noanswer unplug wronganswer refused powerloss lateanswer slowanswer stall"
  set -- "$@" --end
  while [ "$1" != --end ]; do
    case "$1" in
      --model) models="$2"; shift 2 ;;
      --sample) sample="$2"; shift 2 ;;
      --faults) faults="$2"; shift 2 ;;
      # Passed on: put after the end mark, which the loop stops at.
      --spread) set -- "$@" "$1"; shift ;;
      --speed | --build | --from-request) set -- "$@" "$1" "$2"; shift 2 ;;
      *) usage ;;
    esac
  done
  shift
  gadget_faults="$(echo "$faults" | sed 's/wronganswer/wrong/g; s/lateanswer/late/g; s/slowanswer/slow/g')"
  exec ./scripts/kernel-test.sh --sweep "$models" --sample "$sample" --faults "$gadget_faults" "$@"
fi

build_first=yes
while [ $# -gt 0 ]; do
  if [ "$1" = --no-build ]; then
    build_first=""
    shift
    continue
  fi
  [ $# -ge 2 ] || usage
  case "$1" in
    --model) model="$2" ;;
    --pages) pages="$2" ;;
    --sample) sample="$2" ;;
    --faults) faults="$2" ;;
    --jobs) jobs="$2" ;;
    --shards) shards="$2" ;;
    --build) build_dir="$2" ;;
    --keep-logs) keep_logs="$2" ;;
    *) usage ;;
  esac
  shift 2
done
shards="${shards:-$jobs}"
case "$jobs$shards" in
  *[!0-9]*|"") usage ;;
esac

if [ -n "$build_first" ]; then
  VARNEL_BUILD_TARGETS=reliability_tests ./scripts/build.sh "$build_dir" >/dev/null
fi
binary="$build_dir/tests/reliability/reliability_tests"
[ -x "$binary" ] || { echo "sweep: no $binary (build it, or leave out --no-build)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One line per process: fault kind and shard index.
for kind in $faults; do
  shard=0
  while [ "$shard" -lt "$shards" ]; do
    echo "$kind $shard"
    shard=$((shard + 1))
  done
done >"$work/processes"

started=$(date +%s)
export VARNEL_SWEEP_MODEL="$model" VARNEL_SWEEP_PAGES="$pages" VARNEL_SWEEP_SAMPLE="$sample"
# xargs appends each line's fault kind and shard after the fixed words.
xargs -P "$jobs" -L 1 sh -c '
  shards="$1" work="$2" binary="$3" kind="$4" shard="$5"
  log="$work/$kind-$shard.log"
  if VARNEL_SWEEP_SHARD="$shard/$shards" "$binary" --gtest_filter="Faults/NoBrickSweepTest.*/$kind" >"$log" 2>&1; then
    echo ok >"$log.result"
  else
    echo failed >"$log.result"
  fi' sweep-process "$shards" "$work" "$binary" <"$work/processes"
elapsed=$(($(date +%s) - started))
if [ -n "$keep_logs" ]; then
  mkdir -p "$keep_logs"
  cp "$work"/*.log "$keep_logs"/
fi

# The sweep's own description, without the shard and its share of points.
sed -n 's/^No-brick sweep: //p' "$work"/*.log | head -n 1 |
  sed 's/ (shard [0-9]* of [0-9]* from 0)//; s/: [0-9]* fault points per kind//'

# The rows of every process's table, added up per fault kind and phase, in
# the order of the kinds and of the phases of an update.
cat "$work"/*.log | awk -F'|' -v elapsed="$elapsed" -v processes="$(wc -l <"$work/processes")" '
  /^\| fault/ {
    if (!header) {
      header = $0
      getline rule
      for (i = 2; i < NF; i++) width[i] = length($i) - 2
    } else getline
    next
  }
  /^\| / {
    key = trim($2) "|" trim($3)
    cell[key] = $2 "|" $3
    rows++
    for (i = 4; i <= 9; i++) { sum[key, i] += $i; total[i] += $i }
    next
  }
  function trim(text) { gsub(/^ +| +$/, "", text); return text }
  END {
    if (!rows) { print "no sweep table was printed"; exit }
    print header
    print rule
    kinds = split("no answer,unplug,wrong answer,refused,power loss,late answer,slow answer,stall", kind, ",")
    phases = split("verify,IV,version erase,program pages,empty-page erase,version write,restart", phase, ",")
    for (k = 1; k <= kinds; k++)
      for (p = 1; p <= phases; p++) {
        key = kind[k] "|" phase[p]
        if (!(key in cell)) continue
        line = "|" cell[key] "|"
        for (i = 4; i <= 9; i++) line = line sprintf(" %" width[i] "d |", sum[key, i])
        print line
      }
    printf "\nFault points tried: %d, recovered: %d (%d of them by a power cycle), false successes: %d; ", \
      total[4], total[7], total[8], total[9]
    printf "faulted updates that failed: %d, that succeeded after retrying: %d\n", total[5], total[6]
    printf "%d processes, %d s\n", processes, elapsed
  }'

status=0
for result in "$work"/*.result; do
  [ "$(cat "$result")" = ok ] && continue
  status=1
  log="${result%.result}"
  echo "== $(basename "$log" .log) failed:" >&2
  grep -E 'Failure|^(Expected|Value of|  Actual|the fault|no answer|unplug|wrong answer|refused|power loss|late answer|slow answer|stall) ' "$log" >&2 ||
    tail -n 20 "$log" >&2
done
[ "$(ls "$work"/*.result 2>/dev/null | wc -l)" -eq "$(wc -l <"$work/processes")" ] || {
  echo "not every sweep process ran" >&2
  status=1
}
exit $status
