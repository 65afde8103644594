#!/bin/sh
# Counts the update engine's own instructions per bootloader request: the
# verify and program phases of one image against the simulated instrument,
# under callgrind, minus everything spent inside libusb and the USB emulation
# (umockdev), divided by the requests made. Target: at most 20000.
#   bench/callgrind_engine.sh [build-dir, default build] [page count, default 124]
set -eu
cd "$(dirname "$0")/.."

build_dir="${1:-build}"
pages="${2:-124}"
driver="$build_dir/bench/engine_callgrind_driver"
[ -x "$driver" ] || { echo "no $driver: build the benchmarks first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The driver finds umockdev's preload library in place and does not
# re-execute itself, which callgrind would not follow. Only the two phases
# are collected, on the thread that runs them.
LD_PRELOAD=libumockdev-preload.so.0 valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
  --collect-atstart=no \
  --toggle-collect='*UpdateEngine::verifyFirmware*' --toggle-collect='*UpdateEngine::programFirmware*' \
  "$driver" "$pages" >"$work/driver.txt" 2>"$work/valgrind.txt" || {
  cat "$work/driver.txt" "$work/valgrind.txt" >&2
  exit 1
}
requests="$(sed -n 's/^bootloader requests: //p' "$work/driver.txt")"

# Every call from outside into libusb or umockdev's library, with all it
# costs inside (the emulation's client side runs within libusb's calls).
callgrind_annotate --inclusive=yes --tree=caller --threshold=100 "$work/callgrind.out" 2>/dev/null | awk -v requests="$requests" -v pages="$pages" '
  function cost(text) { gsub(",", "", text); return text + 0 }
  function object(line) { return match(line, /\[[^]]*\]$/) ? substr(line, RSTART + 1, RLENGTH - 2) : "" }
  function outside(name) { return name ~ /libusb-1\.0\.so|libumockdev/ }
  /PROGRAM TOTALS/ { total = cost($1) }
  /^ *[0-9,]+ .*  < / { callers[count] = $0; count++; next }
  /^ *[0-9,]+ .*  \* / {
    if (outside(object($0)))
      for (i = 0; i < count; i++)
        if (!outside(object(callers[i]))) excluded += cost(callers[i])
    count = 0
    next
  }
  /^$/ { count = 0 }
  END {
    if (requests == 0 || total == 0) { print "no measurement" > "/dev/stderr"; exit 1 }
    own = total - excluded
    printf "engine instructions per bootloader request, outside libusb and the emulation: %.0f (target <= 20000)\n", own / requests
    printf "  %d-page image, %d requests; %d instructions in all, %d inside libusb and the emulation, %d the engine own\n", pages, requests, total, excluded, own
  }'
