#!/bin/sh
# The product binary as a user starts it, in an X server of its own: its
# window appears under its title with its icon, a click on "Check for updates..." shows
# "No device connected" (the product has no simulated instrument, and its
# built-in server does not answer here, so the start shows no other dialog),
# a second start by the same user opens no second window while another
# user's start opens one, and "Close" ends the program; on a
# machine without sound hardware, ALSA does not fill its standard error.
#   app_smoke.sh <path of VarnelFirmwareUpdate>
set -eu
app="$1"
# shellcheck source=scripts/private-x-server.sh
. "$(dirname "$0")/../../scripts/private-x-server.sh"
begin_private_x_session "app smoke test"

main_windows() {
  find_windows "$main_window_title" | wc -l
}

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(wait_for_window "$main_window_title" 60)
[ -n "$main" ] || fail "no main window"
# Window managers and task bars show the window's own icon, which the
# application sets as it maps the window (a window manager reads it when it
# changes). A loaded machine can hold the application's message thread up
# for seconds between mapping the window and setting its icon.
icon_deadline=$(($(date +%s) + 60))
until xprop -id "$main" _NET_WM_ICON 2>/dev/null | grep -q 'Icon (64 x 64)'; do
  [ "$(date +%s)" -lt "$icon_deadline" ] || fail "the window has no 64 x 64 icon"
  sleep 0.1
done

# Window-relative pixels of the panel's layout: the check button spans
# (110, 37) to (290, 83), the close button (110, 107) to (290, 153).
dialog=$(click_main_window_until 200 60 'No device connected')
[ -n "$dialog" ] || fail "no \"No device connected\" dialog"

# The click was handled after the start-up question for a newer tool
# version, which found no server here: it showed nothing.
if find_windows 'New version available' >/dev/null; then
  fail "a \"New version available\" dialog without a server"
fi

# Escape closes the dialog, which has the focus; then "Close" ends the
# program.
press_key_in "No device connected" Escape || fail "the dialog did not take the keyboard focus"
wait_for_window_to_close 'No device connected' ||
  fail "the dialog did not close ($(find_windows 'No device connected' | wc -l) shown;" \
    "the keyboard focus on \"$(focused_window_title)\")"

# A second start by the same user is refused: it ends by itself and opens
# no second window. The first window meanwhile stays open with nothing to
# do while the device lists are polled.
timeout 60 "$app" >"$work/second.log" 2>&1 || fail "a second start did not end by itself"
grep -q 'already running' "$work/second.log" || fail "a second start did not say why it ended"
count=$(main_windows)
[ "$count" -eq 1 ] || fail "$count main windows after a second start"

# Another user of the same computer (a runtime folder of their own) starts
# a copy of their own.
other_runtime="$work/other-user"
mkdir -m 700 "$other_runtime"
XDG_RUNTIME_DIR="$other_runtime" "$app" >"$work/other-user.log" 2>&1 &
other_pid=$!
tries=0
until [ "$(main_windows)" -eq 2 ]; do
  tries=$((tries + 1))
  [ "$tries" -le 600 ] || { kill "$other_pid" 2>/dev/null; fail "another user's start opened no window"; }
  kill -0 "$other_pid" 2>/dev/null || fail "another user's start ended: $(cat "$work/other-user.log")"
  sleep 0.1
done
kill "$other_pid"
wait "$other_pid" 2>/dev/null || true
tries=0
until [ "$(main_windows)" -eq 1 ]; do
  tries=$((tries + 1))
  [ "$tries" -le 300 ] || fail "another user's window did not close"
  sleep 0.1
done

click_main_window 200 130
wait_for_program_end 30 || fail "\"Close\" did not end the program"
[ "$app_status" -eq 0 ] || fail "the program exited with status $app_status"

# The device-list polling ran all along; without sound hardware ALSA may say
# once that it has no sequencer, not on every poll.
alsa_lines=$(grep -c '^ALSA lib' "$work/app.log" || true)
[ "$alsa_lines" -le 1 ] || fail "$alsa_lines lines from ALSA on standard error"
echo "app smoke test passed"
