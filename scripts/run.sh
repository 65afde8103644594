#!/bin/sh
# Builds everything and runs the main job: the desktop application against a
# simulated Tocca II on firmware 3.1 and a local firmware server that offers
# 3.2 (varnel-demo), so a whole update can be tried without an instrument.
#   - With a display ($DISPLAY set and reachable) the window opens for you.
#   - Without one, the demo runs in an X server of its own, the update is
#     clicked through automatically, and a screenshot of each step is saved
#     into build-demo/demo-screenshots/.
set -eu
cd "$(dirname "$0")/.."

# Only what the demo needs: the test command (scripts/test.sh) installs and
# builds the rest. A tree of its own, so the test command's tree keeps its
# settings.
./scripts/install-deps.sh demo
VARNEL_BUILD_TARGETS=varnel-demo ./scripts/build.sh build-demo -DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_BENCHMARKS=OFF

demo=build-demo/sim/demo/varnel-demo

has_display() {
  [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

if has_display; then
  echo "Opening the demo on $DISPLAY: click \"Check for updates...\", then \"Upgrade\"."
  "$demo"
else
  echo "No display: running the demo in a private X server and clicking through one update."
  ./scripts/demo-walkthrough.sh "$demo" build-demo/demo-screenshots
fi
