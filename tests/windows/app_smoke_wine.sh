#!/bin/sh
# VarnelFirmwareUpdate.exe under Wine, in the X server of the Windows stage
# (DISPLAY, WINEPREFIX and a running wineserver come from
# scripts/test-windows.sh): its window appears under its title, a click on
# "Check for updates..." shows "No device connected", a second start opens no
# second window, and a screenshot of both is saved (Wine draws no title bars without a window manager; the
# title is the X window's name). With --newer-version the program was built
# against a local server that offers a newer tool version: the start-up
# dialog "New version available" appears first and is saved too.
#   app_smoke_wine.sh <wine launcher> <VarnelFirmwareUpdate.exe> <screenshot.png> [--newer-version]
set -eu
launcher="$1"
app="$2"
screenshot="$3"
expect_newer="${4:-}"

# shellcheck source=../../scripts/private-x-server.sh
. "$(dirname "$0")/../../scripts/private-x-server.sh"
session_name="Windows app smoke test"
work=$(mktemp -d)
app_pid=""
xvfb_pid="" # the stage's X server is not this script's to end
trap end_private_x_session EXIT

# close_dialog <title>: one click on the message box's last button, "Close",
# which stands at the right end of the row of buttons just above the bottom
# edge (Return would press its first button); then waits for the box to go.
# The task dialog of Common Controls 6, which the application's manifest
# asks for, puts its buttons there.
close_dialog() {
  dialog=$(wait_for_window "$1" 30)
  [ -n "$dialog" ] || return 0
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  click_window "$dialog" $((WIDTH - 45)) $((HEIGHT - 16)) || true
  wait_for_window_to_close "$1" || fail "the window \"$1\" did not close"
}

screenshot_or_fail() {
  import -window root "$1" 2>/dev/null || fail "no screenshot $1"
}

"$launcher" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

# Wine starts slowly on a busy machine; the window is awaited, not timed.
[ -n "$(wait_for_window "$main_window_title" 300)" ] ||
  fail "no main window titled \"Varnel Firmware Update Tool (v1.7.0)\""
sleep 1
screenshot_or_fail "${screenshot%.png}-window.png"

if [ "$expect_newer" = "--newer-version" ]; then
  [ -n "$(wait_for_window 'New version available' 120)" ] || fail "no \"New version available\" dialog"
  sleep 1
  screenshot_or_fail "${screenshot%.png}-new-version.png"
  close_dialog 'New version available'
fi

# The check button spans (110, 37) to (290, 83) of the window.
[ -n "$(click_main_window_until 200 60 'No device connected')" ] || fail "no \"No device connected\" dialog"
sleep 1
screenshot_or_fail "$screenshot"
close_dialog 'No device connected'

# A second start by the same user ends by itself and opens no second window.
timeout 300 "$launcher" "$app" >"$work/second.log" 2>&1 || fail "a second start did not end by itself"
count=$(find_windows "$main_window_title" | wc -l)
[ "$count" -eq 1 ] || fail "$count main windows after a second start"
echo "Windows app smoke test passed; screenshot: $screenshot"
