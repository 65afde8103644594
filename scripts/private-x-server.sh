# shellcheck shell=sh
# Sourced by the scripts that run the application in an X server of their
# own (the smoke test, the demo walkthrough and the start-up benchmark): the
# X server, the clean-up, and finding and clicking the application's windows.

# begin_private_x_session <name>: makes a work folder ($work) with a runtime
# folder of the session's own in it, arranges that when the script exits the
# program whose process id is in $app_pid and the X server are ended and the
# folder is removed, and starts the X server.
# fail then reports as <name>.
begin_private_x_session() {
  session_name="$1"
  work=$(mktemp -d)
  xvfb_pid=""
  app_pid=""
  wm_pid=""
  trap end_private_x_session EXIT
  # The application keeps each user to one running copy by a lock in the
  # user's runtime folder: a folder of the session's own keeps a copy that
  # runs elsewhere on the machine out of the test's way.
  XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
  start_private_x_server "$work" || fail "Xvfb did not start"
}

end_private_x_session() {
  [ -z "${wm_pid:-}" ] || kill -- "-$wm_pid" 2>/dev/null || true
  for pid in $app_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}

# fail <message>: prints the message and what the program wrote to
# $work/app.log, and exits with status 1.
fail() {
  echo "$session_name: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/  app: /' "$work/app.log" >&2
  exit 1
}

# start_private_x_server <work folder> starts Xvfb on a free display,
# waits until it accepts clients (at most 15 s), exports DISPLAY and sets
# xvfb_pid for the caller's clean-up; it returns non-zero when Xvfb did not
# start.
start_private_x_server() {
  # Xvfb picks a free display number and writes it once it accepts clients.
  # Without -noreset the server resets each time its last client leaves and
  # drops every client that connected meanwhile: the application's first
  # connection would fail now and then while xdotool polls for its window.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$1/display" 2>"$1/xvfb.log" &
  xvfb_pid=$!
  tries=0
  while [ ! -s "$1/display" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 150 ] || return 1
    sleep 0.1
  done
  DISPLAY=":$(head -n 1 "$1/display")"
  export DISPLAY
}

# start_window_manager <openbox|xfwm4|none>: a window manager from Debian on
# the session's X server, as on a desktop (it places, maps and focuses the
# windows); waits until it manages the screen (60 s at most). Each runs in a
# session of its own, so that it ends with everything it started (xfwm4
# keeps its settings in xfconfd, which it reaches on a session bus of its
# own).
start_window_manager() {
  [ "$1" = none ] || command -v "$1" >/dev/null 2>&1 || fail "$1 is missing: run scripts/install-deps.sh as root"
  case "$1" in
    openbox) setsid openbox --sm-disable >"$work/wm.log" 2>&1 & ;;
    xfwm4) NO_AT_BRIDGE=1 setsid dbus-run-session xfwm4 --compositor=off --sm-client-disable >"$work/wm.log" 2>&1 & ;;
    none) return 0 ;;
    *) fail "no window manager named '$1' (openbox, xfwm4 or none)" ;;
  esac
  wm_pid=$!
  # A window manager owns the screen's WM_S0 selection once it manages it.
  wm_deadline=$(($(date +%s) + 60))
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    kill -0 "$wm_pid" 2>/dev/null || fail "$1 did not start: $(cat "$work/wm.log")"
    [ "$(date +%s)" -lt "$wm_deadline" ] || fail "$1 did not take the screen"
    sleep 0.1
  done
}

# The main window's title, as an extended regular expression.
main_window_title='Varnel Firmware Update Tool \(v1\.7\.0\)'

# find_windows <title>: prints the ids of the shown windows whose whole title
# matches the extended regular expression, one a line; returns non-zero when
# there is none. xdotool ends at the first X error, and a window that goes
# while it walks the window tree gives one (Wine and JUCE make and drop
# native windows at every start): such a walk says nothing either way, so
# it is made again.
find_windows() {
  find_errors="${work:-${TMPDIR:-/tmp}}/find-windows.err"
  while :; do
    if found_windows=$(xdotool search --onlyvisible --name "^$1\$" 2>"$find_errors"); then
      printf '%s\n' "$found_windows"
      return 0
    fi
    grep -q 'X Error' "$find_errors" 2>/dev/null || return 1
    sleep 0.05
  done
}

# wait_for_window <title> [seconds]: waits (30 s unless given) until a shown
# window's whole title matches the extended regular expression, and prints
# the newest such window's id; prints nothing when none was shown in time.
# Only shown windows count: JUCE replaces a window's first native window when
# it switches to the native title bar, before showing it.
wait_for_window() {
  window_deadline=$(($(date +%s) + ${2:-30}))
  until find_windows "$1" | tail -n 1 | grep .; do
    [ "$(date +%s)" -lt "$window_deadline" ] || return 0
    sleep 0.1
  done
}

# wait_for_window_to_close <title>: waits (30 s at most) until no shown window's
# whole title matches; returns non-zero when one is still there.
wait_for_window_to_close() {
  closing_deadline=$(($(date +%s) + 30))
  while find_windows "$1" >/dev/null; do
    [ "$(date +%s)" -lt "$closing_deadline" ] || return 1
    sleep 0.1
  done
}

# press_key_in <title> <key>: waits (30 s at most) until a window whose
# whole title matches the extended regular expression has the keyboard
# focus, which the application gives each dialog it opens, and presses the
# key there; returns non-zero, saying where the focus is, when it never
# came. A key pressed before would go to the window that had the focus until
# then. The title, not a window id, is awaited: the window that takes the
# focus may be another native window of the same dialog than one found
# before. A click on the main window handled after the dialog opened (a
# repeated click on a busy machine) takes the focus back to the main window;
# after 10 s the dialog is clicked near its corner, as a user would do.
press_key_in() {
  focus_started=$(date +%s)
  focus_clicked=""
  until focused_window_title | grep -q -E "^($1)\$"; do
    focus_waited=$(($(date +%s) - focus_started))
    if [ "$focus_waited" -ge 30 ]; then
      echo "the keyboard focus is on \"$(focused_window_title)\", not on \"$1\"" >&2
      return 1
    fi
    if [ "$focus_waited" -ge 10 ] && [ -z "$focus_clicked" ]; then
      focus_clicked=yes
      click_window "$(wait_for_window "$1" 1)" 4 4 || true
    fi
    sleep 0.1
  done
  xdotool key "$2"
}

# focused_window_title: prints the title of the window with the keyboard
# focus (nothing when it has none or goes while it is asked).
focused_window_title() {
  focused_window=$(xdotool getwindowfocus -f 2>/dev/null) || return 0
  xdotool getwindowname "$focused_window" 2>/dev/null || true
}

# wait_for_program_end <seconds>: waits until the program whose process id
# is in $app_pid has ended, collects its exit status into $app_status and
# clears $app_pid; returns non-zero when it still runs after that time.
wait_for_program_end() {
  end_tries=0
  while kill -0 "$app_pid" 2>/dev/null; do
    end_tries=$((end_tries + 1))
    [ "$end_tries" -le $(($1 * 10)) ] || return 1
    sleep 0.1
  done
  app_status=0
  wait "$app_pid" || app_status=$?
  app_pid=""
}

# click_main_window <x> <y>: clicks the main window at this point of it.
# The X server takes the move and the click in the order one xdotool sends
# them. Its "mousemove --sync" would wait for the pointer to leave where it
# was, which never happens when it is on the point already (a repeated
# click).
click_main_window() {
  click_window "$(wait_for_window "$main_window_title" 10)" "$1" "$2"
}

# click_window <window id> <x> <y>: clicks that window at this point of it.
click_window() {
  xdotool mousemove --window "$1" "$2" "$3" click 1 2>/dev/null
}

# click_main_window_until <x> <y> <title>: clicks the main window at this
# point until a window with the title is shown, and prints its id; prints
# nothing after five clicks without one (each awaited 30 s: a busy machine
# may take that long to handle one). Right after it is shown the main
# window may still be moved into place or get a new native window, so it is
# looked up again for every click, and a click that found no button is
# repeated.
click_main_window_until() {
  click_attempt=0
  while [ "$click_attempt" -lt 5 ]; do
    click_attempt=$((click_attempt + 1))
    click_main_window "$1" "$2" || true
    shown_window=$(wait_for_window "$3" 30)
    if [ -n "$shown_window" ]; then
      echo "$shown_window"
      return 0
    fi
  done
}
