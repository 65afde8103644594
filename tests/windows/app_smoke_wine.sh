#!/bin/sh
# VarnelFirmwareUpdate.exe under Wine, in the X server of the Windows stage
# (DISPLAY, WINEPREFIX and a running wineserver come from
# scripts/test-windows.sh): its window appears under its title, a click on
# "Check for updates..." shows "No device connected", and a screenshot of
# both is saved (Wine draws no title bars without a window manager; the
# title is the X window's name). With --newer-version the program was built against a local
# server that offers a newer tool version: the start-up dialog "New version
# available" appears first and is saved too.
#   app_smoke_wine.sh <wine launcher> <VarnelFirmwareUpdate.exe> <screenshot.png> [--newer-version]
set -eu
launcher="$1"
app="$2"
screenshot="$3"
expect_newer="${4:-}"
work=$(mktemp -d)
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "Windows app smoke test: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/  app: /' "$work/app.log" >&2
  import -window root "$screenshot" 2>/dev/null || true
  exit 1
}

# find_window <title pattern> <seconds>: the first shown window of that title.
find_window() {
  timeout "$2" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n 1
}

# close_window <title pattern>: one click on the message box's last button,
# "Close", which spans its width just above the bottom edge; then up to 10 s
# for the box to go (a second click could reach the window below it).
close_window() {
  window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
  [ -n "$window" ] || return 0
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --sync --window "$window" $((WIDTH / 2)) $((HEIGHT - 16)) click 1 2>/dev/null || true
  tries=0
  while xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || fail "the window \"$1\" did not close"
    sleep 0.1
  done
}

"$launcher" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

title='^Varnel Firmware Update Tool \(v1\.7\.0\)$'
main=$(find_window "$title" 60) || true
[ -n "$main" ] || fail "no main window titled \"Varnel Firmware Update Tool (v1.7.0)\""
sleep 1
import -window root "${screenshot%.png}-window.png"

if [ "$expect_newer" = "--newer-version" ]; then
  newer=$(find_window '^New version available$' 30) || true
  [ -n "$newer" ] || fail "no \"New version available\" dialog"
  sleep 1
  import -window root "${screenshot%.png}-new-version.png"
  close_window '^New version available$'
fi

# Window-relative pixels of the panel's layout: the check button spans
# (110, 37) to (290, 83). A click that found no button yet is repeated.
dialog=""
attempt=0
while [ -z "$dialog" ]; do
  attempt=$((attempt + 1))
  [ "$attempt" -le 5 ] || fail "no \"No device connected\" dialog"
  main=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | tail -n 1) || true
  xdotool mousemove --sync --window "$main" 200 60 click 1 2>/dev/null || true
  dialog=$(find_window '^No device connected$' 8) || true
done
sleep 1
import -window root "$screenshot"
close_window '^No device connected$'
echo "Windows app smoke test passed; screenshot: $screenshot"
