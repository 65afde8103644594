# The real-kernel scenarios with two instruments that both answer (sourced
# after scenarios.sh): the instrument on GadgetFS ("one") and a second full
# simulated instrument through USB/IP ("two", serial VN0002), each with its
# own flash, both reached through the same snd-usb-audio, sequencer and usbfs.
# Whatever the tool does, nothing may be written to an instrument it was not
# updating.

# untouched NAME VERSION: the instrument still runs VERSION in its firmware,
# was never restarted, was asked nothing in a bootloader and holds the flash
# it started with.
untouched() {
  state_is "$1" mode firmware && state_is "$1" version "$2" && state_is "$1" restarts 0 &&
    state_is "$1" bootloader-requests 0 && cmp -s "$GUEST_WORK/$1/flash.bin" "$GUEST_WORK/$1/flash-before.bin"
}

# The bootloader answers the detection's questions; it was neither restarted
# nor written.
untouched_in_bootloader() {
  state_is "$1" mode bootloader && state_is "$1" restarts 0 &&
    cmp -s "$GUEST_WORK/$1/flash.bin" "$GUEST_WORK/$1/flash-before.bin"
}

# refused_as_several WHAT IN-BOOTLOADER: detect, check and update all see two
# instruments; detection says how it found the first (WHAT, its JSON
# connection, and whether in its bootloader) and the others refuse with the
# dialog's sentence.
refused_as_several() {
  fwupdate detect --json
  exit_was 1 detect
  fact json_has connection "\"$1\""
  fact json_has inBootloader "$2"
  fact json_has hasMultipleDevices true
  for command in check "update --yes"; do
    # shellcheck disable=SC2086
    fwupdate $command
    exit_was 1 "$command"
    fact output_has "Multiple Varnel devices are connected, please connect one device only."
  done
}

sequencer_clients() {
  grep -E '^(Client| +Port)' /proc/asound/seq/clients | grep -v -E 'System|Timer|Announce' |
    sed 's/ *(.*)//; s/^ *//' | tr '\n' ' '
}

scenario_two_instruments_in_firmware() {
  start_gadget one tocca2@3.1 || return
  start_usbip_instrument two tocca2@3.1 --serial VN0002 || return
  note "sequencer: $(sequencer_clients)"
  refused_as_several usbMidi false
  stop_usbip_instrument two
  stop_gadget
  fact untouched one 3.1
  fact untouched two 3.1
}

# The instrument in its bootloader is found first (the tool looks there
# before MIDI), and the one in its firmware beside it still counts.
scenario_one_in_firmware_one_in_bootloader() {
  start_gadget one tocca2@3.1 || return
  start_usbip_instrument two tocca2@3.1:bootloader --serial VN0002 || return
  refused_as_several bootloader true
  stop_usbip_instrument two
  stop_gadget
  fact untouched one 3.1
  fact untouched_in_bootloader two
}

# A second instrument plugged in while the first is programmed: its program
# waits off the bus from before the update and is plugged in once the first
# is in its bootloader (124 pages: the programming goes on for seconds). The
# update goes on with the instrument it holds in its bootloader; after the
# restart the tool identifies whichever instrument it finds first on MIDI:
# the updated one ("Firmware update successful"), or the other one, whose
# version is not the new one ("the device did not restart with the correct
# firmware version": a failure said of an update that went through, never a
# success said of one that did not).
scenario_instrument_plugged_in_during_an_update() {
  stop_server
  start_server "$WORK/repo-large" || return
  start_gadget one tocca2@3.1 || return
  spawn_usbip_instrument two tocca2@3.1 --serial VN0002 --plug-in-when "$GUEST_WORK/plug-in-two"
  (
    fwupdate update --yes
    echo "$FWUPDATE_STATUS" >"$GUEST_WORK/update.status"
  ) &
  update=$!
  wait_until 120 bootloader_present || SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; the first never reached its bootloader"
  touch "$GUEST_WORK/plug-in-two"
  wait_until 30 has_usb_devices_on vhci_hcd || SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; the second did not appear"
  bootloader_present || SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; the update was over before the second came"
  wait "$update"
  FWUPDATE_STATUS="$(cat "$GUEST_WORK/update.status" 2>/dev/null)"
  wait_until 60 has_midi_ports 2 || SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; not both in their firmware at the end"
  note "the update said: $(grep -E 'successful|Error:' "$GUEST_WORK/fwupdate.out" | tail -n 1)"
  if [ "$FWUPDATE_STATUS" = 0 ]; then
    fact output_has "Firmware update successful"
  else
    fact output_has "Update was successful, but the device did not restart with the correct firmware version"
  fi
  stop_usbip_instrument two
  stop_gadget
  stop_server
  start_server "$WORK/repo-small"
  fact state_is one version 3.2
  fact image_is one large
  fact untouched two 3.1
}

# An update carried by USB/IP alone: its restarts are re-enumerations on the
# virtual controller's port.
scenario_update_through_usbip() {
  start_usbip_instrument two tocca2@3.1 --serial VN0002 || return
  fwupdate update --yes
  exit_was 0 update
  fact output_has "Firmware update successful"
  stop_usbip_instrument two
  fact state_is two mode firmware
  fact state_is two version 3.2
  fact image_is two small
  note "small image update through USB/IP: $FWUPDATE_MS ms, $(bootloader_round_trip two)"
}

SCENARIOS="$SCENARIOS two_instruments_in_firmware one_in_firmware_one_in_bootloader
  instrument_plugged_in_during_an_update update_through_usbip"
