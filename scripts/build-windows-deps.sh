#!/bin/sh
# Builds the libraries the Windows programs link and Debian ships no MinGW
# build of: libusb, libpng and libjpeg-turbo from Debian's source packages,
# GoogleTest from the sources of the googletest package. All static.
#   scripts/build-windows-deps.sh <deps-dir>
# Sources and builds stay under <deps-dir>; the libraries are installed into
# <deps-dir>/prefix. A library already installed there is not built again.
set -eu
cd "$(dirname "$0")/.."
toolchain="$(pwd)/cmake/MinGW-w64.cmake"

mkdir -p "$1"
deps_dir="$(cd "$1" && pwd)"
prefix="$deps_dir/prefix"
host=x86_64-w64-mingw32
jobs="${VARNEL_JOBS:-2}"
mkdir -p "$prefix/include" "$prefix/lib" "$deps_dir/src"
log="$deps_dir/build.log"
: >"$log"
trap 'echo "building the Windows libraries failed; see $log" >&2' EXIT

# fetch_source <source package> -> prints the unpacked folder
fetch_source() {
  folder="$(find "$deps_dir/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1)"
  if [ -z "$folder" ]; then
    (cd "$deps_dir/src" && apt-get source -qq "$1" >>"$log" 2>&1)
    folder="$(find "$deps_dir/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1)"
  fi
  [ -n "$folder" ] || { echo "no source of $1 (is the deb-src entry there?)" >&2; exit 1; }
  echo "$folder"
}

# cmake_static <source folder> <build folder> [CMake arguments...]
cmake_static() {
  src="$1" bld="$2"
  shift 2
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >>"$log" 2>&1
  cmake --build "$bld" -j "$jobs" >>"$log" 2>&1
  cmake --install "$bld" >>"$log" 2>&1
}

# configure_static <source folder> <build folder>: an Autotools library.
# A shared build would leave only the import library: the programs then need
# the DLL beside them.
configure_static() {
  rm -rf "$2" && mkdir -p "$2"
  (cd "$2" && "$1/configure" -q --host=$host --prefix="$prefix" --enable-static --disable-shared &&
    make -s -j "$jobs" && make -s install) >>"$log" 2>&1
}

if ! [ -f "$prefix/lib/libusb-1.0.a" ]; then
  echo "Building libusb for Windows"
  configure_static "$(fetch_source libusb-1.0)" "$deps_dir/build-libusb"
fi

if ! [ -f "$prefix/lib/libpng16.a" ]; then
  echo "Building libpng for Windows"
  configure_static "$(fetch_source libpng1.6)" "$deps_dir/build-libpng"
fi

if ! [ -f "$prefix/lib/libjpeg.a" ]; then
  echo "Building libjpeg-turbo for Windows"
  src="$(fetch_source libjpeg-turbo)"
  cmake_static "$src" "$deps_dir/build-libjpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
  # JUCE includes jpeglib.h inside a namespace after <windows.h>: the guard
  # that skips the 'boolean' typedef when rpcndr.h already gave one would
  # leave the namespace without it. JUCE also defines JPEG_INTERNALS, which
  # includes jpegint.h.
  sed -i -e '/#ifndef __RPCNDR_H__/,/#endif/{/#ifndef __RPCNDR_H__/d;/#endif/d}' \
    "$prefix/include/jconfig.h"
  cp "$src/jpegint.h" "$prefix/include/"
fi

if ! [ -f "$prefix/lib/libgtest.a" ]; then
  echo "Building GoogleTest for Windows"
  cmake_static /usr/src/googletest "$deps_dir/build-googletest" -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
fi

# CLI11 is header-only: its headers are the same on every platform.
if ! [ -f "$prefix/include/CLI/CLI.hpp" ]; then
  cp -r /usr/include/CLI "$prefix/include/"
fi
trap - EXIT
