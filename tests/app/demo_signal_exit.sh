#!/bin/sh
# varnel-demo ended by a signal (SIGTERM from the session, SIGINT from Ctrl+C
# in its terminal) ends as its "Close" button ends it: it exits by itself and
# leaves no firmware folder behind in the temporary folder.
#   demo_signal_exit.sh <path of varnel-demo>
set -eu
demo="$1"
# shellcheck source=scripts/private-x-server.sh
. "$(dirname "$0")/../../scripts/private-x-server.sh"
begin_private_x_session "demo signal exit"
TMPDIR="$work/tmp"
mkdir "$TMPDIR"
export TMPDIR

firmware_folders() {
  find "$TMPDIR" -maxdepth 1 -name 'varnel-demo-firmware-*' | wc -l
}

for signal in TERM INT; do
  "$demo" >"$work/app.log" 2>&1 &
  app_pid=$!
  [ -n "$(wait_for_window "$main_window_title" 300)" ] || fail "no main window"
  [ "$(firmware_folders)" -eq 1 ] || fail "$(firmware_folders) firmware folders while the demo runs"
  kill -s "$signal" "$app_pid"
  wait_for_program_end 120 || fail "SIG$signal did not end the demo"
  [ "$(firmware_folders)" -eq 0 ] || fail "SIG$signal left the firmware folder behind"
done
echo "demo signal exit test passed"
