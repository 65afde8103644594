#!/bin/sh
# Builds everything and runs the main job: packs a sample firmware file with
# varnel-fwtool, inspects it and verifies it as the update tool would.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/build.sh build

tool=build/tools/varnel-fwtool
out=build/demo-firmware
rm -rf "$out"
mkdir -p "$out"

# A small raw firmware body: three pages from page 4 on.
head -c 3000 /dev/urandom > "$out/firmware.bin"

file=$("$tool" pack --model tocca2 --version 3.2 --iv 00112233445566778899aabbccddeeff \
  --raw "$out/firmware.bin" --first-page 4 --out-dir "$out")
echo "Packed: $file"
"$tool" inspect "$file"
"$tool" verify "$file"
