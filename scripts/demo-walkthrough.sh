#!/bin/sh
# Runs varnel-demo in an X server of its own and clicks through one whole
# update as a user would: "Check for updates...", "Upgrade" in "New firmware
# available", the progress window, and "Close" in the result. Saves a
# screenshot of every step into the folder given and prints their paths.
#   scripts/demo-walkthrough.sh <varnel-demo binary> <screenshot folder>
set -eu
demo="$1"
shots="$2"

work=$(mktemp -d)
xvfb_pid=""
demo_pid=""
cleanup() {
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "demo walkthrough: $*" >&2
  [ -f "$work/demo.log" ] && sed 's/^/  demo: /' "$work/demo.log" >&2
  exit 1
}

rm -rf "$shots"
mkdir -p "$shots"

. "$(dirname "$0")/private-x-server.sh"
start_private_x_server "$work" || fail "Xvfb did not start"

# Waits until a window with this exact title is shown; prints its id.
wait_for() {
  timeout "${2:-30}" xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | tail -n 1
}

# A window is painted a moment after it is mapped.
shot() {
  sleep 0.3
  import -display "$DISPLAY" -window root "$shots/$1.png"
  echo "  $shots/$1.png"
}

"$demo" >"$work/demo.log" 2>&1 &
demo_pid=$!

main=$(wait_for 'Varnel Firmware Update Tool \(v1\.7\.0\)') || true
[ -n "$main" ] || fail "the main window did not open"
echo "Screenshots:"
shot 01-main-window

# The check button spans (110, 37) to (290, 83) of the window. Right after
# it is shown the window may still be moved into place or get a new native
# window, so it is looked up again for every click, and a click that found
# no button is repeated.
offer=""
attempt=0
while [ -z "$offer" ]; do
  attempt=$((attempt + 1))
  [ "$attempt" -le 5 ] || fail "no \"New firmware available\" dialog"
  main=$(wait_for 'Varnel Firmware Update Tool \(v1\.7\.0\)')
  xdotool mousemove --sync --window "$main" 200 60 click 1 2>/dev/null || true
  offer=$(wait_for 'New firmware available' 6) || true
done
shot 02-new-firmware-available

# Keys go to the dialog, which takes the focus: "u" is the shortcut of its
# first button, "Upgrade".
xdotool key u
progress=$(wait_for 'Firmware update in progress') || true
[ -n "$progress" ] || fail "no progress window"
sleep 1
shot 03-update-in-progress

result=$(wait_for 'Firmware update (successful|failed)' 120) || true
[ -n "$result" ] || fail "the update did not end in a result dialog"
shot 04-result
title=$(xdotool getwindowname "$result")

xdotool key Return
tries=0
while [ -n "$(xdotool search --onlyvisible --name '^Firmware update (successful|failed)$' 2>/dev/null)" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || fail "the result dialog did not close"
  sleep 0.1
done
shot 05-after-the-update

# "Close" spans (110, 107) to (290, 153) and ends the program.
main=$(wait_for 'Varnel Firmware Update Tool \(v1\.7\.0\)')
xdotool mousemove --sync --window "$main" 200 130 click 1
status=0
wait "$demo_pid" || status=$?
demo_pid=""
sed 's/^/  demo: /' "$work/demo.log"
[ "$status" -eq 0 ] || fail "the demo exited with status $status"
[ "$title" = "Firmware update successful" ] || fail "the update ended in \"$title\""
echo "The simulated Tocca II was updated from 3.1 to 3.2."
