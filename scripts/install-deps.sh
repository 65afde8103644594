#!/bin/sh
# Installs the Debian 12 packages the project needs. Run as root; packages
# already present are left alone.
#   scripts/install-deps.sh        everything the test command needs: the
#                                  demo's packages, the test tools, the
#                                  real-kernel tier and the Windows stage
#   scripts/install-deps.sh demo   only what building and running varnel-demo
#                                  needs (scripts/run.sh)
set -eu

# Building the demo (JUCE, libusb with umockdev, the reference server's
# libraries) and clicking through it in an X server of its own.
demo_packages="
  build-essential cmake ninja-build pkg-config ccache git
  juce-modules-source juce-tools
  libasound2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxcomposite-dev libxext-dev libfreetype-dev libfontconfig1-dev
  libcurl4-openssl-dev libpng-dev libjpeg-dev zlib1g-dev
  libusb-1.0-0-dev umockdev libumockdev-dev
  libcli11-dev libcpp-httplib-dev libsqlite3-dev
  xvfb x11-utils xdotool imagemagick librsvg2-bin
"
# The suites, the sanitizer builds, the benchmarks, the package checks and
# the real-kernel tier; nginx (the published static tree in the server tests,
# and TLS in front of the server in the HTTPS test, tests/https), openssl and
# the namespace tools for the HTTPS test. In Debian 12, nginx-light is only
# nginx plus a module neither uses. wrk loads the firmware server with 200
# clients in the server benchmark (bench/server_load.py); two window managers
# for the GUI tests (dbus-run-session gives xfwm4 its session bus); gdb
# prints the stacks of a tool that crashes in the real-kernel guest.
test_packages="
  python3 googletest libgtest-dev libgmock-dev libbenchmark-dev locales
  clang clang-format libclang-rt-14-dev time valgrind
  dpkg-dev desktop-file-utils lintian help2man appstream
  qemu-system-x86 busybox-static cpio kmod udev gdb
  nginx openssl iproute2 util-linux wrk
  openbox xfwm4 dbus-daemon
"

case "${1:-all}" in
  demo) packages="$demo_packages" ;;
  all) packages="$demo_packages $test_packages" ;;
  *) echo "install-deps: unknown set '$1' (demo or all)" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  if [ "$(id -u)" != "0" ]; then
    echo "missing packages:$missing (run this script as root)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
fi

# The Windows stage (scripts/test-windows.sh): MinGW-w64, Wine and NSIS.
if [ "${1:-all}" = all ]; then
  "$(dirname "$0")/install-windows-deps.sh"
fi
