#!/bin/sh
# Installs the Debian 12 packages of the Windows stage: the MinGW-w64
# cross-compilers (posix threads), Wine to run the Windows programs, NSIS for
# the installer and 7-Zip to read it back, and a deb-src entry so that
# scripts/build-windows-deps.sh can fetch the sources of the libraries Debian
# ships no MinGW build of (their tarballs carry their configure scripts;
# libjpeg-turbo is built without SIMD).
# Run as root; packages already present are left alone.
set -eu

packages="
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine64 nsis p7zip-full osslsigncode openssl
  dpkg-dev make cmake ninja-build librsvg2-bin
  xvfb xdotool x11-utils imagemagick python3
"

# The source entry mirrors the binary one: same mirror, suites and keyring.
deb_src_list=/etc/apt/sources.list.d/varnel-deb-src.sources
need_update=""
if { ! [ -f "$deb_src_list" ] || grep -q security "$deb_src_list"; } && [ -f /etc/apt/sources.list.d/debian.sources ]; then
  if [ "$(id -u)" = "0" ]; then
    # Not the security suite: its mirror here serves no sources, and
    # `apt-get source` would then fail on a library it has patched.
    awk 'BEGIN { RS = ""; ORS = "\n\n" } !/security/ { sub(/Types: deb\n/, "Types: deb-src\n"); print }' \
      /etc/apt/sources.list.d/debian.sources >"$deb_src_list"
    need_update=yes
  fi
elif ! [ -f "$deb_src_list" ] && [ -f /etc/apt/sources.list ]; then
  if [ "$(id -u)" = "0" ]; then
    grep '^deb ' /etc/apt/sources.list | grep -v security | sed -e 's/^deb /deb-src /' \
      >/etc/apt/sources.list.d/varnel-deb-src.list
    deb_src_list=/etc/apt/sources.list.d/varnel-deb-src.list
    need_update=yes
  fi
fi

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ] || [ -n "$need_update" ]; then
  if [ "$(id -u)" != "0" ]; then
    echo "missing packages:$missing (run this script as root)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
fi
if [ -n "$missing" ]; then
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
fi
