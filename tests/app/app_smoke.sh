#!/bin/sh
# The product binary as a user starts it, in an X server of its own: its
# window appears under its title, a click on "Check for updates..." shows
# "No device connected" (the product has no simulated instrument, and its
# built-in server does not answer here, so the start shows no other dialog),
# a second start opens no second window, and "Close" ends the program; on a
# machine without sound hardware, ALSA does not fill its standard error.
#   app_smoke.sh <path of VarnelFirmwareUpdate>
set -eu
app="$1"
# shellcheck source=scripts/private-x-server.sh
. "$(dirname "$0")/../../scripts/private-x-server.sh"
begin_private_x_session "app smoke test"

# The single-instance lock is machine-wide: another run of this test (another
# build tree) may hold it for a moment, and a refused start ends at once.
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
    main=$(xdotool search --onlyvisible --name "^$main_window_title\$" 2>/dev/null | head -n 1) || true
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
dialog=$(click_main_window_until 200 60 'No device connected')
[ -n "$dialog" ] || fail "no \"No device connected\" dialog"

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
wait_for_window_to_close 'No device connected' || fail "the dialog did not close"
# The window stays open a moment with nothing to do: the device lists are
# polled meanwhile.
sleep 1
click_main_window 200 130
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

# The device-list polling ran all along; without sound hardware ALSA may say
# once that it has no sequencer, not on every poll.
alsa_lines=$(grep -c '^ALSA lib' "$work/app.log" || true)
[ "$alsa_lines" -le 1 ] || fail "$alsa_lines lines from ALSA on standard error"
echo "app smoke test passed"
