#!/bin/sh
# The application's start-up question for a newer tool version, seen in its
# window, in the X server that DISPLAY names (the HTTPS test's own).
#   version_dialog.sh shown|none <server log> <bytes> <pattern> <program> [arguments...]
# shown: "New version available" appears after the main window.
# none: once the server log shows, past its first <bytes>, that the question
# reached the server (a line matching the extended regular expression: a
# request answered, or a TLS handshake the client refused), "Check for
# updates..." is clicked until "No device connected" comes, and no "New
# version available" may be shown.
set -eu
expect="$1"
server_log="$2"
skipped_bytes="$3"
pattern="$4"
shift 4

# shellcheck source=../../scripts/private-x-server.sh
. "$(dirname "$0")/../../scripts/private-x-server.sh"
session_name="version question ($expect)"
work=$(mktemp -d)
app_pid=""
xvfb_pid="" # the X server is the caller's

# The application keeps one copy per user: the next case may start it only
# once this copy has ended and its window is gone (under Wine the lock is
# the wineserver's, released when the process has ended).
end_application() {
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    wait_for_window_to_close "$main_window_title" || echo "$session_name: the main window stayed after its program ended" >&2
  fi
  end_private_x_session
}
trap end_application EXIT

"$@" >"$work/app.log" 2>&1 &
app_pid=$!
# Wine starts slowly on a busy machine; the window is awaited, not timed.
[ -n "$(wait_for_window "$main_window_title" 300)" ] || fail "no main window"

if [ "$expect" = shown ]; then
  [ -n "$(wait_for_window 'New version available' 120)" ] || fail "no \"New version available\" dialog"
  exit 0
fi

deadline=$(($(date +%s) + 120))
until tail -c "+$((skipped_bytes + 1))" "$server_log" 2>/dev/null | grep -q -E "$pattern"; do
  [ "$(date +%s)" -lt "$deadline" ] || fail "the question never reached the server (no \"$pattern\" in $server_log)"
  sleep 0.1
done
# The check button spans (110, 37) to (290, 83) of the window.
[ -n "$(click_main_window_until 200 60 'No device connected')" ] || fail "no \"No device connected\" dialog"
if find_windows 'New version available' >/dev/null; then
  fail "a \"New version available\" dialog"
fi
