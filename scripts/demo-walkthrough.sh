#!/bin/sh
# Runs varnel-demo in an X server of its own and clicks through one whole
# update as a user would: "Check for updates...", "Upgrade" in "New firmware
# available", the progress window, and "Close" in the result. Saves a
# screenshot of every step into the folder given and prints their paths.
#   scripts/demo-walkthrough.sh <varnel-demo binary> <screenshot folder>
set -eu
demo="$1"
shots="$2"

rm -rf "$shots"
mkdir -p "$shots"

# shellcheck source=scripts/private-x-server.sh
. "$(dirname "$0")/private-x-server.sh"
begin_private_x_session "demo walkthrough"

# A window is painted a moment after it is mapped.
shot() {
  sleep 0.3
  import -display "$DISPLAY" -window root "$shots/$1.png"
  echo "  $shots/$1.png"
}

"$demo" >"$work/app.log" 2>&1 &
app_pid=$!

[ -n "$(wait_for_window "$main_window_title")" ] || fail "the main window did not open"
echo "Screenshots:"
shot 01-main-window

# The check button spans (110, 37) to (290, 83) of the window.
offer=$(click_main_window_until 200 60 'New firmware available')
[ -n "$offer" ] || fail "no \"New firmware available\" dialog"
shot 02-new-firmware-available

# Keys go to the dialog, which takes the focus, and its first button,
# "Upgrade", holds the keyboard focus: Return presses it.
press_key_in "New firmware available" Return || fail "the offer did not take the keyboard focus"
progress=$(wait_for_window 'Firmware update in progress')
[ -n "$progress" ] || fail "no progress window"
sleep 1
shot 03-update-in-progress

result=$(wait_for_window 'Firmware update (successful|failed)' 120)
[ -n "$result" ] || fail "the update did not end in a result dialog"
shot 04-result
title=$(xdotool getwindowname "$result")

press_key_in 'Firmware update (successful|failed)' Return || fail "the result did not take the keyboard focus"
wait_for_window_to_close 'Firmware update (successful|failed)' || fail "the result dialog did not close"
shot 05-after-the-update

# "Close" spans (110, 107) to (290, 153) and ends the program.
click_main_window 200 130
status=0
wait "$app_pid" || status=$?
app_pid=""
sed 's/^/  demo: /' "$work/app.log"
[ "$status" -eq 0 ] || fail "the demo exited with status $status"
[ "$title" = "Firmware update successful" ] || fail "the update ended in \"$title\""
echo "The simulated Tocca II was updated from 3.1 to 3.2."
