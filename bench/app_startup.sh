#!/bin/sh
# The product binary's start: the time from starting the process to its main
# window being shown, and its peak memory (targets: at most 300 ms and 80 MB).
# It runs in an X server of its own and, where the system allows it, in a
# network namespace of its own, so its start-up request to the firmware
# server is refused at once; otherwise its built-in server host does not
# resolve on a machine without the maker's network, which fails as fast.
#   bench/app_startup.sh <path of VarnelFirmwareUpdate> [runs]
set -eu
app="$1"
runs="${2:-5}"

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/../scripts/private-x-server.sh"
start_private_x_server "$work" || { echo "Xvfb did not start" >&2; exit 1; }

isolate=""
if unshare -n true 2>/dev/null; then
  isolate="unshare -n"
  echo "network: a namespace of its own (every connection refused)"
else
  echo "network: the machine's (the built-in server host does not resolve here)"
fi

now_ms() { date +%s%3N; }
title='^Varnel Firmware Update Tool \(v1\.7\.0\)$'

total=0
peak_kb=0
i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  start=$(now_ms)
  $isolate "$app" >/dev/null 2>&1 &
  app_pid=$!
  # Polled every few milliseconds; xdotool's own --sync waits in half seconds.
  until xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; do
    kill -0 "$app_pid" 2>/dev/null || { echo "the program ended before its window opened" >&2; exit 1; }
    sleep 0.005
  done
  shown=$(now_ms)
  elapsed=$((shown - start))
  total=$((total + elapsed))

  # The start-up check has run once the window answers; then the peak.
  sleep 0.5
  pid=$(pgrep -n -P "$app_pid" 2>/dev/null || echo "$app_pid")
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  [ "$hwm" -gt "$peak_kb" ] && peak_kb=$hwm
  echo "run $i: window shown after ${elapsed} ms, peak memory $((hwm / 1024)) MB"

  # "Close" spans (110, 107) to (290, 153) of the window.
  window=$(xdotool search --onlyvisible --name "$title" | head -n 1)
  xdotool mousemove --sync --window "$window" 200 130 click 1
  wait "$app_pid" || true
  app_pid=""
done
echo "start to visible window: $((total / runs)) ms on average over $runs runs (target <= 300 ms)"
echo "peak memory: $((peak_kb / 1024)) MB (target <= 80 MB)"
