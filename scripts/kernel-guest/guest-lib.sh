# Helpers for jobs that run inside the real-kernel guest (sourced; POSIX sh,
# so every variable is global: helpers name theirs apart).
# The host's root is the guest's root, so every path of the host is valid
# here; writes land in the guest's tmpfs overlay. Needs: $BIN (folder with
# varnel-gadget, varnel-fwupdate-without-simulation, varnel-fwserver).
# Lines starting with "@@" are read by scripts/kernel-test.sh on the host.

GUEST_WORK=/run/varnel
mkdir -p "$GUEST_WORK"
FWUPDATE="$BIN/src/cli/varnel-fwupdate-without-simulation"
FWSERVER="$BIN/server/varnel-fwserver"
GADGET="$BIN/sim/gadget/varnel-gadget"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

note() { echo "@@note $*"; }

# udevd forwards the kernel's hotplug events to libusb (Debian's libusb
# keeps its device list from them).
start_udev() {
  for udevd in /lib/systemd/systemd-udevd /usr/lib/systemd/systemd-udevd; do
    if [ -x "$udevd" ]; then
      "$udevd" --daemon >/dev/null 2>&1 && return 0
    fi
  done
  echo "@@fail udevd could not start"
  return 1
}

# start_server REPO: the reference server on the guest's loopback; sets
# SERVER_URL.
start_server() {
  "$FWSERVER" --repo "$1" --bind 127.0.0.1 --port 0 >"$GUEST_WORK/server.out" 2>"$GUEST_WORK/server.err" &
  SERVER_PID=$!
  i=0
  while [ $i -lt 300 ]; do
    SERVER_URL="$(sed -n 's/^listening on //p' "$GUEST_WORK/server.out")"
    [ -n "$SERVER_URL" ] && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
    i=$((i + 1))
  done
  echo "@@fail the firmware server did not start: $(cat "$GUEST_WORK/server.err")"
  return 1
}

stop_server() {
  [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  SERVER_PID=""
}

# usb_present: a device of the maker's vendor id is on the bus, and udevd
# has handled it (its database entry is written before the event goes on to
# libusb).
usb_present() {
  found=1
  for usb_device in /sys/bus/usb/devices/*; do
    [ "$(cat "$usb_device/idVendor" 2>/dev/null)" = 28e9 ] || continue
    [ -e "/run/udev/data/c$(cat "$usb_device/dev" 2>/dev/null)" ] || return 1
    found=0
  done
  return $found
}

# midi_ports: number of sequencer ports snd-usb-audio made for the maker's
# instruments (clients named after the product string).
midi_ports() {
  grep -c -E '^ +Port +[0-9]+ : "(Tocca II|Pendulo)' /proc/asound/seq/clients 2>/dev/null || true
}

# wait_until SECONDS COMMAND...: polls every 0.1 s until COMMAND succeeds or
# SECONDS have passed on the clock (the guest's speed varies with the host's
# load).
wait_until() {
  deadline=$(($(date +%s) + $1))
  shift
  while ! "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

has_midi_ports() { [ "$(midi_ports)" -ge "$1" ]; }

# The instrument is on the bus as its bootloader (product id 0x57B0).
bootloader_present() {
  grep -qs '^57b0$' /sys/bus/usb/devices/*/idProduct
}

# back_on_the_bus: after an unplug or a power loss, the instrument is there
# as a user would find it: in its bootloader, or in its firmware with its
# MIDI ports (snd-usb-audio makes them a moment after the device appears;
# a tool started before that rightly finds no instrument).
back_on_the_bus() {
  usb_present && { bootloader_present || has_midi_ports 1; }
}

# vendor_devices [CONTROLLER]: how many devices of the maker's vendor id are
# on the bus (on that host controller only: dummy_hcd or vhci_hcd) and
# handled by udevd.
vendor_devices() {
  count=0
  for usb_device in /sys/bus/usb/devices/*; do
    [ "$(cat "$usb_device/idVendor" 2>/dev/null)" = 28e9 ] || continue
    case "$(readlink -f "$usb_device")" in */${1:-}*) ;; *) continue ;; esac
    [ -e "/run/udev/data/c$(cat "$usb_device/dev" 2>/dev/null)" ] && count=$((count + 1))
  done
  echo "$count"
}

no_vendor_devices_on() { [ "$(vendor_devices "$1")" = 0 ]; }

# has_usb_devices_on CONTROLLER: a device of the maker is on that controller's
# bus, whether or not the host has finished with it.
has_usb_devices_on() {
  for usb_device in /sys/bus/usb/devices/*; do
    [ "$(cat "$usb_device/idVendor" 2>/dev/null)" = 28e9 ] || continue
    case "$(readlink -f "$usb_device")" in */"$1"*) return 0 ;; esac
  done
  return 1
}

has_vendor_devices() { [ "$(vendor_devices)" -ge "$1" ]; }

# start_gadget NAME DEVICE [ARGS...]: a simulated instrument on the bus
# through GadgetFS (one at a time), state in $GUEST_WORK/NAME; waits until
# the host has enumerated it (and, in its firmware, until its MIDI ports are
# there).
start_gadget() {
  launch_instrument "" "$@"
}

# start_usbip_instrument NAME DEVICE [ARGS...]: the same through USB/IP
# (vhci-hcd), beside the gadget and any number of others; give each its own
# --serial.
USBIP_CONTROLLER=/sys/devices/platform/vhci_hcd.0
start_usbip_instrument() {
  launch_instrument "$USBIP_CONTROLLER" "$@"
}

# spawn_usbip_instrument NAME DEVICE [ARGS...]: the USB/IP instrument's
# program started, without waiting for anything.
spawn_usbip_instrument() {
  name="$1"
  device="$2"
  shift 2
  mkdir -p "$GUEST_WORK/$name"
  "$GADGET" --usbip "$USBIP_CONTROLLER" --device "$device" --state-dir "$GUEST_WORK/$name" "$@" \
    2>"$GUEST_WORK/$name/gadget.log" &
  echo $! >"$GUEST_WORK/$name/pid"
}

launch_instrument() {
  controller="$1"
  name="$2"
  device="$3"
  shift 3
  mkdir -p "$GUEST_WORK/$name"
  ports_before="$(midi_ports)"
  devices_before="$(vendor_devices)"
  started="$(now_ms)"
  if [ -z "$controller" ]; then
    "$GADGET" --device "$device" --state-dir "$GUEST_WORK/$name" "$@" 2>"$GUEST_WORK/$name/gadget.log" &
    GADGET_PID=$!
  else
    spawn_usbip_instrument "$name" "$device" "$@"
  fi
  wait_until 60 has_vendor_devices $((devices_before + 1)) ||
    { echo "@@fail $name: the instrument did not enumerate"; return 1; }
  case "$device" in
    *:bootloader* | *@none*) ;;
    *) wait_until 60 has_midi_ports $((ports_before + 1)) ||
      { echo "@@fail $name: no MIDI port appeared"; return 1; } ;;
  esac
  # libusb hears of it a moment after udevd has handled it.
  sleep 0.3
  note "$name enumerated in $(($(now_ms) - started)) ms at $(bus_speeds) Mbit/s"
}

# The speeds the host enumerated the maker's instruments at: 12 (full) or
# 480 (high), one per instrument.
bus_speeds() {
  speeds=""
  for folder in /sys/bus/usb/devices/*; do
    [ "$(cat "$folder/idVendor" 2>/dev/null)" = 28e9 ] && speeds="${speeds:+$speeds, }$(cat "$folder/speed")"
  done
  echo "${speeds:-unknown}"
}

# A second instrument beside the gadget: the kernel's own USB-MIDI function
# (configfs, f_midi) on the second dummy_hcd port, named like a Tocca II
# (GadgetFS serves only one device). It has MIDI ports and answers nothing.
SECOND_GADGET=/sys/kernel/config/usb_gadget/second
start_second_midi_instrument() {
  mkdir -p "$SECOND_GADGET/strings/0x409" "$SECOND_GADGET/configs/c.1" "$SECOND_GADGET/functions/midi.usb0"
  echo 0x28e9 >"$SECOND_GADGET/idVendor"
  echo 0x57a0 >"$SECOND_GADGET/idProduct"
  echo Varnel >"$SECOND_GADGET/strings/0x409/manufacturer"
  echo "Tocca II" >"$SECOND_GADGET/strings/0x409/product"
  echo VN0002 >"$SECOND_GADGET/strings/0x409/serialnumber"
  [ -e "$SECOND_GADGET/configs/c.1/midi.usb0" ] || ln -s "$SECOND_GADGET/functions/midi.usb0" "$SECOND_GADGET/configs/c.1/"
  ports_before="$(midi_ports)"
  echo dummy_udc.1 >"$SECOND_GADGET/UDC"
  wait_until 60 has_midi_ports $((ports_before + 1)) || SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; no second MIDI port"
  sleep 0.5
}

stop_second_midi_instrument() {
  echo "" >"$SECOND_GADGET/UDC"
}

stop_gadget() {
  kill "$GADGET_PID" 2>/dev/null
  wait "$GADGET_PID" 2>/dev/null
  wait_until 10 no_vendor_devices_on dummy_hcd || true
}

# stop_usbip_instrument NAME: unplugged; its state and flash are written.
stop_usbip_instrument() {
  [ -f "$GUEST_WORK/$1/pid" ] || return 0
  usbip_before="$(vendor_devices vhci_hcd)"
  usbip_pid="$(cat "$GUEST_WORK/$1/pid")"
  kill "$usbip_pid" 2>/dev/null
  # Not always this shell's child: a scenario may plug it in from a
  # background job. It writes its state before it ends.
  wait_until 30 sh -c "! kill -0 $usbip_pid 2>/dev/null" || true
  rm -f "$GUEST_WORK/$1/pid"
  wait_until 10 fewer_vendor_devices_on vhci_hcd "$usbip_before" || true
}

fewer_vendor_devices_on() { [ "$(vendor_devices "$1")" -lt "$2" ]; }

stop_every_usbip_instrument() {
  for pid_file in "$GUEST_WORK"/*/pid; do
    [ -f "$pid_file" ] || continue
    stop_usbip_instrument "$(basename "$(dirname "$pid_file")")"
  done
}

# A tool that crashes leaves its core in the guest's memory; its threads'
# stacks go to the console ("@@gdb" lines), so that a rare crash can be
# found from one occurrence.
ulimit -c unlimited
echo "$GUEST_WORK/core" >/proc/sys/kernel/core_pattern
# show_crash_stacks [PROGRAM]: of the tool, or of PROGRAM. On standard
# error, which reaches the console too: a caller may be collecting the
# tool's words from standard output.
show_crash_stacks() {
  for core in "$GUEST_WORK"/core*; do
    [ -f "$core" ] || continue
    note "the tool crashed; its stacks follow" >&2
    timeout 300 gdb -batch -ex "thread apply all bt" "${1:-$FWUPDATE}" "$core" 2>&1 | sed 's/^/@@gdb /' >&2
    rm -f "$core"
  done
}

# fwupdate ARGS...: the product's varnel-fwupdate against the guest's server;
# output in $GUEST_WORK/fwupdate.out, exit status in FWUPDATE_STATUS. A run
# still going after FWUPDATE_LIMIT_S seconds (far more than the longest
# update takes on the emulated machine) is ended: a hang fails its scenario,
# and the scenarios after it still run.
FWUPDATE_LIMIT_S=300
fwupdate() {
  started="$(now_ms)"
  rm -f "$GUEST_WORK"/core*
  timeout -s KILL "$FWUPDATE_LIMIT_S" "$FWUPDATE" --server "$SERVER_URL" "$@" >"$GUEST_WORK/fwupdate.out" 2>&1
  FWUPDATE_STATUS=$?
  show_crash_stacks
  FWUPDATE_MS=$(($(now_ms) - started))
  if [ "$FWUPDATE_MS" -ge $((FWUPDATE_LIMIT_S * 1000)) ]; then
    SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; varnel-fwupdate $* did not end within $FWUPDATE_LIMIT_S s"
  fi
  return 0
}

# state_is NAME KEY VALUE: the instrument's recorded state (written when it
# stops) holds KEY VALUE.
state_is() {
  grep -qx "$2 $3" "$GUEST_WORK/$1/state"
}

# flash_pages_are NAME FILE: the instrument's flash holds FILE from page 4
# on, and every page after it as it was when the instrument started.
flash_pages_are() {
  pages=$(($(stat -c %s "$2") / 1024))
  dd if="$GUEST_WORK/$1/flash.bin" bs=1024 skip=4 count=$pages 2>/dev/null | cmp -s - "$2" &&
    dd if="$GUEST_WORK/$1/flash.bin" bs=1024 skip=$((4 + pages)) 2>/dev/null |
    cmp -s - "$GUEST_WORK/$1/flash-before.bin" --ignore-initial=0:$(((4 + pages) * 1024))
}

# image_is NAME IMAGE: the instrument holds the firmware file packed as
# IMAGE (see kernel-test.sh) to the last bit: its pages, the erased pages
# and the untouched ones (flash_pages_are), the IV it was sent and the
# pages flagged by bit 31 of their page word.
image_is() {
  flash_pages_are "$1" "$WORK/$2.expected" &&
    state_is "$1" iv "$(cat "$WORK/$2.iv")" &&
    state_is "$1" flagged-pages "$(cat "$WORK/$2.flagged")"
}

show_output() {
  [ ! -f "$GUEST_WORK/fwupdate.out" ] || sed 's/^/    | /' "$GUEST_WORK/fwupdate.out"
}
