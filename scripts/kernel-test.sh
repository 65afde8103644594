#!/bin/sh
# The real-kernel tests: simulated instruments as real USB devices
# (varnel-gadget on GadgetFS and dummy_hcd) in a QEMU guest running Debian's
# kernel, reached by the product's varnel-fwupdate (built without the
# simulation: ALSA MIDI through snd-usb-audio, libusb on usbfs) and a
# reference server on the guest's loopback.
#
#   scripts/kernel-test.sh [--build DIR] [--speed full|high] [--scenarios "NAME..."]
#       runs every scenario (or those named), one line each; exits 0 only
#       when all pass.
#   scripts/kernel-test.sh [--build DIR] --windows WINDOWS-DIR [--scenarios "NAME..."]
#       the Windows build's varnel-fwupdate.exe (in WINDOWS-DIR, whose Wine
#       prefix scripts/test-windows.sh made) under Wine in the guest, with
#       Wine's MIDI driver on (scripts/kernel-guest/windows-scenarios.sh).
#   scripts/kernel-test.sh [--build DIR] [--speed full|high] --sweep "MODEL..." [--sample SAMPLE]
#                          [--faults "KIND..."] [--spread] [--from-request N]
#       the no-brick sweep on the real stack (scripts/kernel-guest/sweep.sh;
#       scripts/sweep.sh --real-kernel is its usual front): prints a table per
#       model, fault kind and phase; exits 0 only when every point ended well.
#   scripts/kernel-test.sh [--build DIR] [--speed full|high] --bench PAIRS
#       the engine's page traffic of a 124-page update next to a bare libusb
#       loop making the same transfers, PAIRS turns each, taking turns
#       (bench/RealStackUpdateBenchmark.cpp); prints each pair and the ratio.
#   scripts/kernel-test.sh [--build DIR] --device MODEL@VERSION[:FLAG...] --repo DIR -- ARGS...
#       one instrument and a server on DIR; runs varnel-fwupdate ARGS... in the
#       guest (relative paths as from the current folder), prints its output
#       and exits with its exit status.
#
# The emulated bus runs at full speed, the instruments' own (64-byte bulk
# packets), unless --speed high is given.
#
# Needs the packages of scripts/install-deps.sh and a normal build tree
# (default: build); builds the binaries it uses there. The guest's kernel
# is downloaded with apt-get once per kernel version into DIR/kernel-guest.
set -eu
caller_dir="$(pwd)"
cd "$(dirname "$0")/.."
root="$(pwd)"

build_dir=build
device=""
repo=""
speed=full
scenarios=""
sweep_models=""
sweep_sample=phase-ends
sweep_faults="noanswer late slow wrong refused stall unplug powerloss"
sweep_spread=""
windows_build=""
sweep_from=0
bench_pairs=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build_dir="$2"; shift 2 ;;
    --speed) speed="$2"; shift 2 ;;
    --scenarios) scenarios="$2"; shift 2 ;;
    --sweep) sweep_models="$2"; shift 2 ;;
    --sample) sweep_sample="$2"; shift 2 ;;
    --faults) sweep_faults="$2"; shift 2 ;;
    --spread) sweep_spread=spread; shift ;;
    --windows) windows_build="$2"; shift 2 ;;
    --from-request) sweep_from="$2"; shift 2 ;;
    --bench) bench_pairs="$2"; shift 2 ;;
    --device) device="$2"; shift 2 ;;
    --repo) repo="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "kernel-test: unknown argument '$1' (see the comment at the top of $0)" >&2; exit 2 ;;
  esac
done
case "$speed" in
  full | high) ;;
  *) echo "kernel-test: --speed is full or high, not '$speed'" >&2; exit 2 ;;
esac
for model in $sweep_models; do
  case "$model" in
    tocca2 | pendulo) ;;
    *) echo "kernel-test: --sweep takes tocca2 and pendulo, not '$model'" >&2; exit 2 ;;
  esac
done
case "$sweep_from" in
  *[!0-9]* | "") echo "kernel-test: --from-request takes a request number, not '$sweep_from'" >&2; exit 2 ;;
esac
case "$sweep_sample" in
  phase-last | phase-ends | page-boundaries | every-request) ;;
  *) echo "kernel-test: --sample is phase-last, phase-ends, page-boundaries or every-request" >&2; exit 2 ;;
esac
for kind in $sweep_faults; do
  case " noanswer late slow wrong refused stall unplug powerloss " in
    *" $kind "*) ;;
    *) echo "kernel-test: no fault kind '$kind' (noanswer late slow wrong refused stall unplug powerloss)" >&2; exit 2 ;;
  esac
done
scenario_files="scripts/kernel-guest/scenarios.sh scripts/kernel-guest/two-instrument-scenarios.sh"
if [ -n "$windows_build" ]; then
  scenario_files=scripts/kernel-guest/windows-scenarios.sh
  windows_build="$(cd "$caller_dir" && cd "$windows_build" 2>/dev/null && pwd)" ||
    { echo "kernel-test: no Windows build folder $windows_build" >&2; exit 2; }
  [ -f "$windows_build/src/cli/varnel-fwupdate.exe" ] && [ -f "$windows_build/wine-prefix/system.reg" ] ||
    { echo "kernel-test: $windows_build holds no varnel-fwupdate.exe and Wine prefix: run scripts/test-windows.sh" >&2; exit 2; }
fi
for scenario in $scenarios; do
  # shellcheck disable=SC2086
  cat $scenario_files | grep -q "^scenario_$scenario()" ||
    { echo "kernel-test: no scenario named '$scenario'" >&2; exit 2; }
done
if { [ -n "$device" ] && [ -z "$repo" ]; } || { [ -z "$device" ] && [ -n "$repo" ]; }; then
  echo "kernel-test: --device and --repo go together" >&2
  exit 2
fi
if [ -n "$repo" ]; then
  repo_folder="$(cd "$caller_dir" && cd "$repo" 2>/dev/null && pwd)" || { echo "kernel-test: no folder $repo" >&2; exit 2; }
  repo="$repo_folder"
fi

for tool in qemu-system-x86_64 cpio depmod dpkg-deb; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "kernel-test: $tool is missing: run scripts/install-deps.sh as root" >&2; exit 1; }
done
[ -x /bin/busybox ] || { echo "kernel-test: /bin/busybox is missing: run scripts/install-deps.sh as root" >&2; exit 1; }

VARNEL_BUILD_TARGETS="varnel-gadget varnel-config-probe varnel-fwupdate-without-simulation varnel-fwserver
  varnel-fwtool varnel-midi-threads-probe varnel-real-stack-bench" \
  ./scripts/build.sh "$build_dir" >/dev/null
build="$(cd "$build_dir" && pwd)"
guest="$build/kernel-guest"
./scripts/kernel-guest/build-guest.sh "$guest"

# quote WORDS...: the words as single-quoted shell words on one line.
quote() {
  for word in "$@"; do
    printf "'%s' " "$(printf '%s' "$word" | sed "s/'/'\\\\''/g")"
  done
}

work="$guest/work"
job="$guest/job.sh"
{
  echo "BIN=$(quote "$build")"
  echo ". $(quote "$root/scripts/kernel-guest/guest-lib.sh")"
} >"$job"

if [ -n "$device" ]; then
  cat >>"$job" <<EOF
start_udev || exit 125
start_server $(quote "$repo") || exit 125
start_gadget instrument $(quote "$device") || exit 125
cd $(quote "$caller_dir")
# Not on the serial console's terminal: the tool answers as in a script.
timeout 300 "\$FWUPDATE" --server "\$SERVER_URL" $(quote "$@") </dev/null >"\$GUEST_WORK/output" 2>&1
status=\$?
echo "@@output-begin"
cat "\$GUEST_WORK/output"
echo "@@output-end"
stop_gadget
exit \$status
EOF
else
  # The firmware files the scenarios install, each with an IV of its own and
  # the bootloader's flag on its first and last page, and what each must
  # leave on the instrument: NAME.expected holds the pages from 4 on (its
  # pages, then the unused pages the tool erases: up to page 31 for versions
  # up to 4.0, up to 47 after; the pages after that stay as they were),
  # NAME.iv and NAME.flagged the IV and flagged pages as the file has them.
  fwtool="$build/tools/varnel-fwtool"
  rm -rf "$work"
  mkdir -p "$work"
  pack() { # pack MODEL VERSION PAGES FOLDER NAME
    head -c $(($3 * 1024)) /dev/urandom >"$work/$5.bin"
    file="$("$fwtool" pack --model "$1" --version "$2" --raw "$work/$5.bin" --first-page 4 --out-dir "$4" \
      --iv "$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')" --flag 4 --flag $((3 + $3)))" || return 1
    "$fwtool" inspect "$file" >"$work/$5.inspect" || return 1
    sed -n 's/^iv: *//p' "$work/$5.inspect" >"$work/$5.iv"
    sed -n 's/^flagged pages: *//p' "$work/$5.inspect" >"$work/$5.flagged"
    erased="$(sed -n 's/^pages to erase: *//p' "$work/$5.inspect" | sed 's/(none)//' | wc -w)"
    cp "$work/$5.bin" "$work/$5.expected"
    head -c $((erased * 1024)) /dev/zero | tr '\0' '\377' >>"$work/$5.expected"
  }
  mkdir -p "$work/repo-small" "$work/repo-large" "$work/offline"
  pack tocca2 3.2 4 "$work/repo-small" small &&
    pack pendulo 4.3 4 "$work/repo-small" pendulo &&
    pack tocca2 3.2 124 "$work/repo-large" large &&
    pack tocca2 3.3 6 "$work/offline" offline || {
    echo "kernel-test: cannot pack the scenarios' firmware files" >&2
    exit 1
  }
  if [ -n "$bench_pairs" ]; then
    cat >>"$job" <<EOF
start_udev || exit 125
start_server $(quote "$work/repo-large") || exit 125
start_gadget one tocca2@3.1:bootloader || exit 125
echo "@@output-begin"
"\$BIN/bench/varnel-real-stack-bench" "\$SERVER_URL" 3.2 $(quote "$bench_pairs") 2>&1
status=\$?
echo "@@output-end"
stop_gadget
exit \$status
EOF
  elif [ -n "$sweep_models" ]; then
    cat >>"$job" <<EOF
WORK=$(quote "$work")
. $(quote "$root/scripts/kernel-guest/sweep.sh")
run_sweep $(quote "$sweep_models" "$sweep_sample" "$sweep_faults" "$sweep_spread" "$sweep_from")
EOF
  else
    {
      echo "WORK=$(quote "$work")"
      echo ". $(quote "$root/scripts/kernel-guest/scenarios.sh")"
      echo ". $(quote "$root/scripts/kernel-guest/two-instrument-scenarios.sh")"
      if [ -n "$windows_build" ]; then
        echo "WINDOWS_BUILD=$(quote "$windows_build")"
        echo ". $(quote "$root/$scenario_files")"
        echo "start_wine || exit 100"
      fi
      [ -z "$scenarios" ] || echo "SCENARIOS=$(quote "$scenarios")"
      echo run_scenarios
    } >>"$job"
  fi
fi

# One boot for everything. Alone it takes a few minutes; a busy host slows
# the emulated processors down several times, so the guest has 20 minutes.
# no_timer_check: under emulation on a busy host the kernel's check of the
# IO-APIC timer at boot can time out and panic ("IO-APIC + timer doesn't
# work!"); the emulated timer works, so the check is skipped.
# The tool in the guest waits for the instrument on the guest's clock, as on
# real hardware (6 s for it to come back after a restart): the emulated
# processors get the host's processors before other work, so a busy host
# does not make the emulated computer miss them (without root, nice keeps
# the priority it has and says so).
guest_seconds=1200
# A sweep's points each end within the tool's own time limits; a large
# sample takes hours.
[ -z "$sweep_models" ] || guest_seconds=21600
[ -z "$bench_pairs" ] || guest_seconds=$((600 + bench_pairs * 180))
console="$guest/console.log"
guest_started="$(date +%s)"
set +e
timeout "$guest_seconds" nice -n -10 qemu-system-x86_64 -accel tcg -bios qboot.rom -m 1024 -smp 2 -net none -nographic -no-reboot \
  -kernel "$guest/vmlinuz" -initrd "$guest/initrd.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 no_timer_check varnel.job=$job varnel.speed=$speed" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 </dev/null >"$console" 2>&1
qemu_status=$?
set -e
tr -d '\r' <"$console" >"$console.txt"

# isa-debug-exit makes qemu exit with (status * 2) + 1; anything else means
# the guest never reached its end: that is said as such, with what the
# scenarios reported until then, not counted as failed scenarios.
if [ $((qemu_status % 2)) != 1 ]; then
  if [ "$qemu_status" = 124 ]; then
    why="it did not finish within $guest_seconds s"
  elif grep -q 'Kernel panic' "$console.txt"; then
    why="its kernel panicked: $(grep -m 1 'Kernel panic' "$console.txt")"
  else
    why="it stopped before its end (qemu exit status $qemu_status)"
  fi
  echo "kernel-test: the guest did not finish: $why" >&2
  sed -n 's/^@@result /  before that: /p' "$console.txt" >&2
  echo "kernel-test: the end of its console ($console.txt):" >&2
  tail -n 40 "$console.txt" >&2
  exit 1
fi
guest_status=$(((qemu_status - 1) / 2))

if [ -n "$device" ] || [ -n "$bench_pairs" ]; then
  sed -n '/^@@output-begin$/,/^@@output-end$/p' "$console.txt" | sed '1d;$d'
  if [ "$guest_status" = 125 ]; then
    echo "kernel-test: the guest could not set up the instrument or the server:" >&2
    grep '^@@' "$console.txt" >&2
  fi
  exit "$guest_status"
fi

if [ -n "$sweep_models" ]; then
  sed -n 's/^@@note /  note: /p; s/^@@fail /  problem: /p; /^    /p' "$console.txt"
  # Every point that did not end well, then the table.
  grep '^@@sweep ' "$console.txt" | grep -v -E '\|(succeeded|recovered)\|' | sed 's/^@@sweep /  point: /' || true
  grep '^@@sweep ' "$console.txt" | sed 's/^@@sweep //' | awk -F'|' '
    { key = $1 "|" $2; if (!(key in points)) order[++rows] = key; points[key]++; count[key, $3]++; total++ }
    END {
      print "| model, fault | phase | points | succeeded | recovered | not recovered | false success | missed |"
      print "|---|---|---|---|---|---|---|---|"
      for (i = 1; i <= rows; i++) {
        key = order[i]; split(key, part, "|")
        printf "| %s | %s | %d | %d | %d | %d | %d | %d |\n", part[1], part[2], points[key], count[key, "succeeded"],
          count[key, "recovered"], count[key, "not-recovered"], count[key, "false-success"], count[key, "missed"]
      }
      print total + 0 " points"
    }'
  echo "The guest ran $(($(date +%s) - guest_started)) s, boot included."
  if [ "$guest_status" != 0 ]; then
    echo "kernel-test: the sweep found $guest_status points that did not end well, or could not run (console: $console.txt)" >&2
    exit 1
  fi
  echo "kernel-test: every point of the sweep ended well on Linux $(cat "$guest/kernel-version"), $speed-speed bus"
  exit 0
fi

sed -n 's/^@@result //p; s/^@@note /  note: /p; s/^@@fail /  problem: /p; s/^@@gdb /    gdb: /p; t; /^    /p' "$console.txt"
passed="$(grep -c '^@@result PASS' "$console.txt" || true)"
if [ -n "$scenarios" ]; then
  expected="$(echo $scenarios | wc -w)"
else
  # shellcheck disable=SC2086
  expected="$(cd "$root" && cat $scenario_files | grep -c '^scenario_')"
fi
if [ "$guest_status" != 0 ] || [ "$passed" != "$expected" ]; then
  echo "kernel-test: $passed of $expected scenarios passed (console: $console.txt)" >&2
  exit 1
fi
echo "kernel-test: all $expected scenarios passed on Linux $(cat "$guest/kernel-version"), $speed-speed bus"
