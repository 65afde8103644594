#!/bin/sh
# A program with a window, started where there is no display (DISPLAY unset,
# or naming an X server that is not there), says so in one sentence and
# exits with status 1 at once, instead of hanging or crashing without a word.
#   no_display.sh <program>...
set -u
failures=0
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"

# expect <label> <expected sentence part> <program> [env assignments...]
expect() {
  label="$1" sentence="$2" program="$3"
  shift 3
  status=0
  output=$(env "$@" timeout 60 "$program" 2>&1 </dev/null) || status=$?
  if [ "$status" != 1 ] || ! printf '%s\n' "$output" | grep -qF "$sentence"; then
    echo "FAIL: $(basename "$program") $label: exit status $status, output: $output"
    failures=$((failures + 1))
  fi
}

for program in "$@"; do
  expect "without DISPLAY" "No display: DISPLAY is not set" "$program" -u DISPLAY
  # A display number far above any that X servers pick for themselves.
  expect "with an unreachable display" 'No display: cannot connect to the X display ":59123.0"' "$program" DISPLAY=:59123.0
done
echo "$failures failures"
[ "$failures" = 0 ]
