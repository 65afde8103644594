#!/bin/sh
# The product binary as a user starts it, in an X server of its own: its
# window appears under its title, a click on "Check for updates..." shows
# "No device connected" (the product has no simulated instrument, and its
# built-in server does not answer here, so the start shows no other dialog),
# a second start opens no second window, and "Close" ends the program.
#   app_smoke.sh <path of VarnelFirmwareUpdate>
set -eu
app="$1"
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "app smoke test: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/  app: /' "$work/app.log" >&2
  exit 1
}

. "$(dirname "$0")/../../scripts/private-x-server.sh"
start_private_x_server "$work" || fail "Xvfb did not start"

# Only shown windows: JUCE replaces a window's first native window when it
# switches to the native title bar, before showing it.
find_window() {
  timeout 20 xdotool search --sync --onlyvisible --name "$1" | head -n 1
}

# The single-instance lock is machine-wide: another run of this test (another
# build tree) may hold it for a moment, and a refused start ends at once.
title='^Varnel Firmware Update Tool \(v1\.7\.0\)$'
main=""
attempt=0
while [ -z "$main" ]; do
  attempt=$((attempt + 1))
  [ "$attempt" -le 10 ] || fail "no main window (another instance running?)"
  "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
  tries=0
  while [ -z "$main" ] && kill -0 "$app_pid" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || fail "no main window"
    main=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1) || true
    [ -n "$main" ] || sleep 0.1
  done
  if [ -z "$main" ]; then
    wait "$app_pid" || true
    app_pid=""
    sleep 1
  fi
done

# Window-relative pixels of the panel's layout: the check button spans
# (110, 37) to (290, 83), the close button (110, 107) to (290, 153).
# Right after it is shown the window may still be moved into place or get a
# new native window, so the window is looked up again for every click, and a
# click that found no button is repeated.
dialog=""
attempt=0
while [ -z "$dialog" ]; do
  attempt=$((attempt + 1))
  [ "$attempt" -le 5 ] || fail "no \"No device connected\" dialog"
  main=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | tail -n 1) || true
  xdotool mousemove --sync --window "$main" 200 60 click 1 2>/dev/null || true
  dialog=$(timeout 4 xdotool search --sync --onlyvisible --name '^No device connected$' | head -n 1) || true
done

# The click was handled after the start-up question for a newer tool
# version, which found no server here: it showed nothing.
if xdotool search --name '^New version available$' >/dev/null 2>&1; then
  fail "a \"New version available\" dialog without a server"
fi

# A second start is refused by the running instance.
timeout 20 "$app" >"$work/second.log" 2>&1 || true
count=$(xdotool search --onlyvisible --name '^Varnel Firmware Update Tool' | wc -l)
[ "$count" -eq 1 ] || fail "$count main windows after a second start"

# Escape closes the dialog, which has the focus; then "Close" ends the
# program.
xdotool key Escape
tries=0
while xdotool search --name '^No device connected$' >/dev/null 2>&1; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || fail "the dialog did not close"
  sleep 0.1
done
main=$(xdotool search --onlyvisible --name "$title" | tail -n 1)
xdotool mousemove --sync --window "$main" 200 130 click 1
tries=0
while kill -0 "$app_pid" 2>/dev/null; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || fail "\"Close\" did not end the program"
  sleep 0.1
done
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "the program exited with status $status"
echo "app smoke test passed"
