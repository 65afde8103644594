#!/bin/sh
# The Windows stage of the tests: cross-builds the programs, their tests and
# the installer (scripts/build-windows.sh), then, under Wine in an X server
# of its own, runs every Windows test suite, the application's smoke test
# (also built against a local server that offers a newer tool version), the
# HTTPS path as shipped (tests/https/https_cases.py, as root) and the
# installer's test, its signatures included. Exits non-zero on the first failure.
#   scripts/test-windows.sh <build-dir>
# The tests talk to the Linux build's reference server: VARNEL_LINUX_BUILD
# names that build tree (default: build; only varnel-fwserver and varnel-fwtool
# are built in it).
# docs/windows.md says what runs under Wine and what cannot.
set -eu
cd "$(dirname "$0")/.."

build_dir="$1"
linux_build="${VARNEL_LINUX_BUILD:-build}"
jobs="${VARNEL_JOBS:-2}"

./scripts/install-windows-deps.sh
VARNEL_BUILD_TARGETS="varnel-fwserver varnel-fwtool" ./scripts/build.sh "$linux_build"
fwserver="$(cd "$linux_build" && pwd)/server/varnel-fwserver"
fwtool="$(cd "$linux_build" && pwd)/tools/varnel-fwtool"
# The programs, the installer and its uninstaller are signed as a release is,
# with a certificate of a throwaway authority that only these tests trust.
mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"
signing="$build_dir/test-signing"
tests/windows/make_test_signing_authority.sh "$signing"
./scripts/build-windows.sh "$build_dir" -DVARNEL_HOST_FWSERVER="$fwserver" \
  -DVARNEL_SIGNING_CERTIFICATE="$signing/signing.pem" -DVARNEL_SIGNING_KEY="$signing/signing.key" \
  -DVARNEL_SIGNING_KEY_PASSWORD_FILE="$signing/signing.password"

work="$build_dir/windows-stage"
rm -rf "$work"
mkdir -p "$work"
xvfb_pid=""
server_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# One X server for every Windows program (JUCE's message loop needs one even
# in console programs), one Wine prefix in the build tree, and one Wine
# server kept running, so no test pays for starting it.
. ./scripts/private-x-server.sh
start_private_x_server "$work" || { echo "Xvfb did not start" >&2; exit 1; }
export WINEPREFIX="$build_dir/wine-prefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >/dev/null 2>&1
# A Wine server left from an earlier run would serve another X display.
# Wine's own services start with the first program and outlive it: they
# start here, without the pipes of a test, which they would hold open.
wineserver -k 2>/dev/null || true
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"

launcher="$build_dir/wine-run.sh"
tests/windows/app_smoke_wine.sh "$launcher" "$build_dir/src/app/VarnelFirmwareUpdate.exe" "$work/app.png"

# The product built against a local reference server that offers a newer
# tool version: its start-up dialog says so. Only the application is built
# in this second tree; ccache holds everything but the server's address.
mkdir -p "$work/repository"
"$fwserver" --repo "$work/repository" --port 0 --tool-version 9.9.0 >"$work/fwserver.log" 2>&1 &
server_pid=$!
tries=0
until grep -q '^listening on http://127.0.0.1:' "$work/fwserver.log"; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || { echo "varnel-fwserver did not start" >&2; cat "$work/fwserver.log" >&2; exit 1; }
  sleep 0.1
done
base="$(sed -n 's|^listening on \(http://127.0.0.1:[0-9]*\).*|\1/|p' "$work/fwserver.log" | head -n 1)"
VARNEL_WINDOWS_DEPS_DIR="$build_dir/deps" VARNEL_BUILD_TARGETS=VarnelFirmwareUpdate ./scripts/build-windows.sh "$build_dir/newer-version" \
  -DVARNEL_FIRMWARE_SERVER_BASE="$base" -DVARNEL_BUILD_TESTS=OFF
tests/windows/app_smoke_wine.sh "$launcher" "$build_dir/newer-version/src/app/VarnelFirmwareUpdate.exe" \
  "$work/app-newer.png" --newer-version
kill "$server_pid"
server_pid=""

# The HTTPS path as shipped: the Windows application with its built-in
# https:// base and the server clients through WinINet, against nginx with a
# throwaway certificate authority that only the test's own network and mount
# namespace trusts, in a Wine prefix and X server of the test's own there.
python3 tests/https/https_cases.py \
  --base "$(sed -n 's/^VARNEL_FIRMWARE_SERVER_BASE:STRING=//p' "$build_dir/CMakeCache.txt")" \
  --windows-app "$build_dir/src/app/VarnelFirmwareUpdate.exe" \
  --windows-tests "$build_dir/tests/windows/server_client_tests.exe" \
  --fwserver "$fwserver" --fwtool "$fwtool" --work "$work/https"

tests/windows/installer_check.sh "$build_dir/VarnelFirmwareUpdate-1.7.0-win64.exe" "$work/installer" \
  "$signing/authority.pem"

echo "Windows stage passed (screenshots and logs in $work)"
