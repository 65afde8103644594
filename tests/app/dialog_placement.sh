#!/bin/sh
# Where the product's windows open under a window manager: the main window
# and, again and again, the "No device connected" dialog ("Check for
# updates..." clicked, the dialog closed with Escape) must settle centred on
# the main window at the size the application gave it; Escape closes each
# dialog, and on the main window ends nothing. A window manager
# maps a new window some time after the program asked; a program that takes
# a half-placed window's geometry for its own opens it at the screen's
# corner or at a passing size now and then, so one good opening proves
# little: every one of many must be right.
#   dialog_placement.sh <path of VarnelFirmwareUpdate> <openbox|xfwm4|none> [REPETITIONS]
set -eu
app="$1"
window_manager="$2"
repetitions="${3:-20}"
# shellcheck source=scripts/private-x-server.sh
. "$(dirname "$0")/../../scripts/private-x-server.sh"
begin_private_x_session "dialog placement under $window_manager"

start_window_manager "$window_manager"

# geometry <window>: "X Y WIDTH HEIGHT" of the window's own area on the screen.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { if (h != "") print x, y, w, h }'
}

# requested <window>: "X Y WIDTH HEIGHT" the application last asked for.
requested() {
  xprop -id "$1" WM_NORMAL_HINTS | awk '/user specified location/ { gsub(",", ""); x = $(NF - 1); y = $NF }
    /user specified size/ { w = $(NF - 2); h = $NF } END { if (x != "" && h != "") print x, y, w, h }'
}

# settled <window> <centre x> <centre y>: the window is on the screen; with
# a centre given, its own is within 2 pixels of it and it has the place and
# size the application last asked for. (A resizable window's hints hold only its size limits once
# JUCE has set them; its size is checked by the caller.)
settled() {
  set -- "$1" "$2" "$3" "$(geometry "$1" 2>/dev/null)" "$(requested "$1" 2>/dev/null)"
  [ -n "$4" ] || return 1
  [ -n "$2" ] || return 0
  [ -z "$5" ] || [ "$4" = "$5" ] || return 1
  echo "$4" | awk -v cx="$2" -v cy="$3" '{ dx = $1 + $3 / 2 - cx; dy = $2 + $4 / 2 - cy
    exit !(dx * dx <= 4 && dy * dy <= 4) }'
}

# await_settled <what> <title> <centre x> <centre y>: waits (20 s at
# most) until the shown window of that title has settled there and stays so
# for half a second, and prints where it is. The window is looked up each time:
# JUCE makes and drops native windows while it opens one.
await_settled() {
  what="$1"
  title="$2"
  shift 2
  settle_deadline=$(($(date +%s) + 20))
  while :; do
    window=$(find_windows "$title" | tail -n 1) || true
    if [ -n "$window" ] && settled "$window" "$@"; then
      sleep 0.5
      settled_geometry=$(geometry "$window" 2>/dev/null)
      if [ -n "$settled_geometry" ] && settled "$window" "$@"; then
        echo "$settled_geometry"
        return 0
      fi
    fi
    [ "$(date +%s)" -lt "$settle_deadline" ] || fail "$what did not settle where it belongs: at \
$(geometry "$window" 2>/dev/null), asked for $(requested "$window" 2>/dev/null), centre wanted at $1,$2; \
the main window now at $(geometry "$(find_windows "$main_window_title" | tail -n 1)" 2>/dev/null)"
    sleep 0.1
  done
}

# describe_dialog: where the shown dialogs are, what the window manager
# holds of them, where the keyboard focus is, and whether a second Escape
# closes them.
describe_dialog() {
  for window in $(find_windows 'No device connected'); do
    printf 'dialog %s at %s, %s; ' "$window" "$(geometry "$window" 2>/dev/null)" \
      "$(xprop -id "$window" WM_STATE _NET_WM_STATE 2>/dev/null | tr '\n' ' ')"
  done
  printf 'focus on "%s"; ' "$(focused_window_title)"
  xdotool key Escape
  if wait_for_window_to_close 'No device connected'; then echo "a second Escape closed it"; else echo "a second Escape did not close it"; fi
}

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
[ -n "$(wait_for_window "$main_window_title" 60)" ] || fail "no main window"
# The main window opens at its design size, 400 x 190, centred on the
# screen (1024 x 768). A window manager that puts the frame, not the window,
# where the program asked places it lower by the title bar at first; the
# program moves it back once the window manager has told it the frame's size,
# which a loaded machine may take a while to do. The dialogs open centred on
# it, so it must be in its final place before they do.
main=$(await_settled "the main window" "$main_window_title" 512 384)
set -- $main
[ "$3 $4" = "400 190" ] || fail "the main window is not 400 x 190: $*"
centre_x=$(($1 + $3 / 2))
centre_y=$(($2 + $4 / 2))

opening=0
while [ "$opening" -lt "$repetitions" ]; do
  opening=$((opening + 1))
  [ -n "$(click_main_window_until 200 60 'No device connected')" ] ||
    fail "opening $opening: no \"No device connected\" dialog"
  await_settled "opening $opening of the dialog" 'No device connected' "$centre_x" "$centre_y" >/dev/null
  # The last opening as the user sees it, kept in the build tree's
  # screenshot folder (or here).
  screenshots="${VARNEL_SCREENSHOT_FOLDER:-$(pwd)}"
  [ "$opening" -lt "$repetitions" ] || { mkdir -p "$screenshots" &&
    import -window root "$screenshots/dialog_placement_$window_manager.png"; } || fail "no screenshot of the dialog"
  press_key_in 'No device connected' Escape || fail "opening $opening: the dialog did not take the keyboard"
  wait_for_window_to_close 'No device connected' || fail "opening $opening: Escape did not close the dialog; $(describe_dialog)"
done
# Escape closes dialogs only: on the main window, after a dialog's, it
# leaves the tool running.
press_key_in "$main_window_title" Escape || fail "the main window did not take the keyboard back"
[ -n "$(click_main_window_until 200 60 'No device connected')" ] ||
  fail "Escape on the main window ended the tool (or no dialog came after it)"
press_key_in 'No device connected' Escape || fail "the last dialog did not take the keyboard"
echo "dialog placement under $window_manager: the main window and $repetitions dialogs opened where they belong"
