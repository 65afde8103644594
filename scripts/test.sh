#!/bin/sh
# Builds everything and runs every test: first the normal build and the
# no-brick sweep at every request of a small update, then the real-kernel
# scenarios in a QEMU guest, then the Windows build under Wine, then the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# tests that run threads under ThreadSanitizer.
# Exits non-zero on the first failing build or test.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs="${VARNEL_JOBS:-2}"

./scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"

# The no-brick sweep at every bootloader request of a small update, for the
# faults a cable, a busy bus and a slow instrument cause (the suite above
# runs a sample of all eight). Its processes mostly wait for the simulated instrument, so eight
# run at a time.
./scripts/sweep.sh --build build --pages 4 --sample every-request \
  --faults "noanswer unplug wronganswer lateanswer slowanswer stall" --jobs 8 --shards 8
# The other model, every fault kind at the end of every phase.
./scripts/sweep.sh --no-build --model pendulo --pages 4 --sample phase-ends --jobs 8 --shards 2
# A power loss on a real bus, which takes a second to enumerate the
# instrument again, at the end of every phase: the tool alone brings either
# model back.
for model in tocca2 pendulo; do
  VARNEL_SWEEP_REENUMERATION_MS=1000 ./scripts/sweep.sh --no-build --model "$model" --pages 4 --sample phase-ends \
    --faults powerloss --jobs 4 --shards 4
done

# The instrument on a real USB bus: varnel-gadget behind dummy_hcd and
# GadgetFS in a QEMU guest running Debian's kernel, reached through
# snd-usb-audio, the ALSA sequencer and usbfs (one line per scenario); the
# bus at the instruments' full speed, then the main scenarios at high speed.
./scripts/kernel-test.sh --build build
./scripts/kernel-test.sh --build build --speed high \
  --scenarios "detect_tocca2_usb_midi online_update_124_pages unplug_while_programming"
# The no-brick sweep on the real stack: every fault kind at the last request
# of every phase of a 4-page update, the points shared out between the two
# models; each point a fresh instrument, recovered by the tool alone.
./scripts/sweep.sh --real-kernel --build build --sample phase-last --spread

# The same sources cross-built for 64-bit Windows and tested under Wine: the
# suites that need no USB emulation, the application's smoke test and the
# installer. The Linux varnel-fwserver of the build above serves them.
VARNEL_LINUX_BUILD=build ./scripts/test-windows.sh build-windows

# The Windows build's varnel-fwupdate under Wine in the real-kernel guest,
# with Wine's MIDI driver on: the instruments reached through JUCE's Windows
# MIDI code, WinMM, the ALSA sequencer and snd-usb-audio.
./scripts/kernel-test.sh --build build --windows build-windows

# This tree also takes other SysEx request bytes than the defaults, so the
# suite shows that the maker settings reach the wire and the simulated
# instrument.
./scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=address,undefined \
  -DVARNEL_BUILD_BENCHMARKS=OFF -DVARNEL_SYSEX_IDENTIFY_BYTES="0x12 0x7F" \
  -DVARNEL_SYSEX_RESTART_BYTES="0x00 0x2B" -DVARNEL_SYSEX_LEGACY_IDENTIFY_BYTES="0x3C 0x02 0x41 0x7E"
ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The threaded tests under ThreadSanitizer: the job thread (engine and
# discovery), the MIDI input thread and the device-list refresh (midi), and the
# progress window in front of a run (the app's suites that start runs; its
# other GUI tests click through xdotool with waits too short for the
# sanitizer's slowdown, and start no thread of the tool's). Only these binaries
# are built; scripts/tsan-suppressions.txt says what is suppressed and why.
tsan_binaries=""
for area in midi discovery engine app; do
  if [ -f "tests/$area/CMakeLists.txt" ]; then
    tsan_binaries="$tsan_binaries ${area}_tests"
  fi
done
VARNEL_BUILD_TARGETS="$tsan_binaries" ./scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug \
  -DVARNEL_SANITIZE=thread -DVARNEL_BUILD_BENCHMARKS=OFF
# The longest history the sanitizer keeps, so the other side of a report can
# still be shown (and matched by the suppressions) when a loaded machine lets
# much happen between the two accesses.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=7 suppressions=$(pwd)/scripts/tsan-suppressions.txt"
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L '^(midi_tests|discovery_tests|engine_tests)$'
if [ -f tests/app/CMakeLists.txt ]; then
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L '^app_tests$' \
    -R '^(FirmwareUpgraderTest|UpdateCheck|OfflineUpdateTest)\.'
fi
unset TSAN_OPTIONS

echo "All tests passed (normal build, real kernel, Windows under Wine, ASan/UBSan build and ThreadSanitizer build)."
