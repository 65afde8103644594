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

# shellcheck source=scripts/private-x-server.sh
. "$(dirname "$0")/../scripts/private-x-server.sh"
begin_private_x_session "app start-up benchmark"

isolate=""
if unshare -n true 2>/dev/null; then
  isolate="unshare -n"
  echo "network: a namespace of its own (every connection refused)"
else
  echo "network: the machine's (the built-in server host does not resolve here)"
fi

now_ms() { date +%s%3N; }

total=0
peak_kb=0
i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  start=$(now_ms)
  $isolate "$app" >/dev/null 2>&1 &
  app_pid=$!
  # Polled every few milliseconds; xdotool's own --sync waits in half seconds.
  until find_windows "$main_window_title" >/dev/null; do
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended before its window opened"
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
  click_main_window 200 130
  wait "$app_pid" || true
  app_pid=""
done
echo "start to visible window: $((total / runs)) ms on average over $runs runs (target <= 300 ms)"
echo "peak memory: $((peak_kb / 1024)) MB (target <= 80 MB)"
