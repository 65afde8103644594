#!/bin/sh
# The test command on a machine in use: runs ./scripts/test.sh from fresh
# clones of this repository's HEAD (as it is at the start: later commits
# do not change the runs), one after the other, while the
# application is open in another X display and two CPU-bound processes run
# beside it, and prints one line per run (result and time).
#   scripts/loaded-test-runs.sh [RUNS] [FOLDER]
# RUNS defaults to 3; the clones and their logs go to FOLDER (default: a new
# folder under /tmp), which is left in place. Needs a normal build tree
# (build/) for the application that stays open, and root for the packages.
set -eu
cd "$(dirname "$0")/.."
root="$(pwd)"
runs="${1:-3}"
folder="${2:-$(mktemp -d /tmp/varnel-loaded-runs.XXXXXX)}"
mkdir -p "$folder"
commit="$(git rev-parse HEAD)"
short_commit="$(git rev-parse --short HEAD)"

./scripts/install-deps.sh
if ! command -v stress-ng >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends stress-ng
fi
./scripts/build.sh build >/dev/null

# The application open in another X display, as a user of the machine would
# have it; its runtime folder is the user's usual one.
. ./scripts/private-x-server.sh
start_private_x_server "$folder" || { echo "Xvfb did not start" >&2; exit 1; }
xvfb_pid_of_user=$xvfb_pid
"$root/build/src/app/VarnelFirmwareUpdate" >"$folder/open-application.log" 2>&1 &
application_pid=$!
stress-ng --cpu 2 --quiet &
stress_pid=$!
cleanup() {
  kill "$stress_pid" "$application_pid" "$xvfb_pid_of_user" 2>/dev/null || true
}
trap cleanup EXIT
# Stopped by a signal, the script still ends what it started.
trap 'exit 130' INT TERM HUP
unset DISPLAY
sleep 5
kill -0 "$application_pid" || { echo "the application did not stay open" >&2; exit 1; }

passed=0
run=1
while [ "$run" -le "$runs" ]; do
  clone="$folder/run$run"
  rm -rf "$clone"
  git clone -q "$root" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
  started=$(date +%s)
  status=0
  (cd "$clone" && ./scripts/test.sh) >"$folder/run$run.log" 2>&1 || status=$?
  seconds=$(($(date +%s) - started))
  kill -0 "$application_pid" 2>/dev/null || echo "run $run: the open application had ended" >&2
  if [ "$status" = 0 ]; then
    passed=$((passed + 1))
    result=green
  else
    result="FAILED (exit status $status; log $folder/run$run.log)"
  fi
  echo "run $run of $short_commit: $result in $((seconds / 60)) min $((seconds % 60)) s"
  # Clones hold full build trees: keep only the log.
  rm -rf "$clone"
  run=$((run + 1))
done
[ "$passed" = "$runs" ]
