# Sourced by the scripts that run the application in an X server of their
# own. start_private_x_server <work folder> starts Xvfb on a free display,
# waits until it accepts clients (at most 15 s), exports DISPLAY and sets
# xvfb_pid for the caller's clean-up; it returns non-zero when Xvfb did not
# start.
start_private_x_server() {
  # Xvfb picks a free display number and writes it once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$1/display" 2>"$1/xvfb.log" &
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
