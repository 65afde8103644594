#!/bin/sh
# Installs every Debian 12 package the project needs to build, test and run.
# Run as root; packages already present are left alone.
set -eu

packages="
  build-essential cmake ninja-build pkg-config ccache git
  juce-modules-source juce-tools
  libasound2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxcomposite-dev libxext-dev libfreetype-dev libfontconfig1-dev
  libcurl4-openssl-dev libpng-dev libjpeg-dev zlib1g-dev python3
  libusb-1.0-0-dev umockdev libumockdev-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libcpp-httplib-dev libsqlite3-dev locales
  clang clang-format libclang-rt-14-dev time valgrind
  xvfb x11-utils xdotool imagemagick
  dpkg-dev librsvg2-bin desktop-file-utils
  qemu-system-x86 busybox-static cpio kmod udev
"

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
"$(dirname "$0")/install-windows-deps.sh"
