# The real-kernel scenarios (sourced into a guest job after guest-lib.sh).
# Needs $WORK: the folder scripts/kernel-test.sh prepared on the host with
# repo-small/ (tocca2 3.2 of 4 pages, pendulo 4.3), repo-large/ (tocca2 3.2 of
# 124 pages), offline/ (a tocca2 3.3 file) and the page contents each image
# must leave in flash (*.expected: pages 4 to 127).
# Each scenario ends in facts read from the instrument's own state and flash.

output_has() { grep -q "$1" "$GUEST_WORK/fwupdate.out"; }

json_has() { grep -q -E "\"$1\": ?$2" "$GUEST_WORK/fwupdate.out"; }

exit_was() {
  [ "$FWUPDATE_STATUS" = "$1" ] || SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; varnel-fwupdate $2 exited $FWUPDATE_STATUS"
}

fact() {
  "$@" || SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; not: $*"
}

scenario_detect_tocca2_usb_midi() {
  start_gadget one tocca2@3.1 || return
  fwupdate detect --json
  exit_was 0 detect
  fact json_has connection '"usbMidi"'
  fact json_has firmwareVersion '"3.1"'
  fwupdate check
  exit_was 0 check
  fact output_has "New firmware available: FW 3.2"
  stop_gadget
  fact state_is one version 3.1
  fact state_is one restarts 0
  note "SysEx from the host: $(grep '^midi-' "$GUEST_WORK/one/state" | tr '\n' ' ')"
}

scenario_detect_pendulo_vendor_interface() {
  start_gadget one pendulo@4.2:vendor || return
  fwupdate detect --json
  exit_was 0 detect
  fact json_has model '"pendulo"'
  fact json_has connection '"vendorInterface"'
  fwupdate check
  exit_was 0 check
  fact output_has "New firmware available: FW 4.3"
  stop_gadget
  fact state_is one version 4.2
  fact state_is one restarts 0
}

scenario_detect_in_bootloader() {
  start_gadget one tocca2@3.1:bootloader || return
  fwupdate detect --json
  exit_was 0 detect
  fact json_has connection '"bootloader"'
  fact json_has inBootloader true
  stop_gadget
  fact state_is one mode bootloader
  fact state_is one version 3.1
  fact state_is one restarts 0
}

# An old Pendulo answers only the legacy identification, after its
# identify request went unanswered: that answer must reach the tool, in the
# short and the long form, and its owner is sent to the bootloader upgrade.
scenario_old_pendulo_legacy_replies() {
  for flag in legacy legacy224; do
    detect_old_pendulo "$flag" || return
    exit_was 1 "detect ($flag)"
  done
}

# detect_old_pendulo FLAG: a Pendulo on 2.0 that answers only the legacy
# identification (FLAG) is found by it and sent to the bootloader upgrade,
# and nothing on it changes.
detect_old_pendulo() {
  start_gadget one "pendulo@2.0:$1" || return
  fwupdate --json detect
  fact json_has hasOldBootloader true
  fact json_has firmwareVersion '"2.0"'
  fact output_has "Upgrade bootloader first"
  stop_gadget
  fact state_is one version 2.0
  fact state_is one restarts 0
}

# A Tocca II whose first identify request goes unanswered, or is answered
# only after the tool stopped waiting, is identified by the second request
# of the same detection: two requests, no fresh connection. Then an update
# on it goes through.
scenario_identify_after_a_lost_or_late_answer() {
  for fault in noanswer@identify late@identify; do
    start_gadget one "tocca2@3.1:$fault" || return
    fwupdate detect --json
    exit_was 0 "detect ($fault)"
    fact json_has firmwareVersion '"3.1"'
    stop_gadget
    fact state_is one midi-messages 2
  done
  start_gadget one tocca2@3.1:late@identify || return
  fwupdate update --yes
  exit_was 0 "update (late@identify)"
  stop_gadget
  fact state_is one version 3.2
  fact image_is one small
}

scenario_online_update_small_image() {
  start_gadget one tocca2@3.1 || return
  # Meanwhile: can libusb list the instrument before its active
  # configuration is readable, while it re-enumerates?
  "$BIN/sim/gadget/varnel-config-probe" 120 >"$GUEST_WORK/probe.out" &
  probe=$!
  fwupdate update --yes
  kill "$probe"
  wait "$probe"
  note "while re-enumerating twice: $(cat "$GUEST_WORK/probe.out")"
  exit_was 0 update
  fact output_has "Firmware update successful"
  stop_gadget
  fact state_is one mode firmware
  fact state_is one version 3.2
  fact image_is one small
  note "small image update: $FWUPDATE_MS ms"
}

# A Pendulo on its vendor interface, brought into its bootloader through
# it: its new version is newer than 4.0, so the tool erases the unused pages
# up to page 47, not only up to 31.
scenario_pendulo_update_through_vendor_interface() {
  start_gadget one pendulo@4.2:vendor || return
  fwupdate update --yes
  exit_was 0 update
  fact output_has "Firmware update successful"
  stop_gadget
  fact state_is one mode firmware
  fact state_is one version 4.3
  fact image_is one pendulo
}

scenario_online_update_124_pages() {
  stop_server
  start_server "$WORK/repo-large" || return
  start_gadget one tocca2@3.1 || return
  fwupdate update --yes
  exit_was 0 update
  stop_gadget
  stop_server
  start_server "$WORK/repo-small"
  fact state_is one version 3.2
  fact image_is one large
  note "124-page update: $FWUPDATE_MS ms, $(bootloader_round_trip one)"
}

scenario_offline_install() {
  start_gadget one tocca2@3.1 || return
  fwupdate install "$WORK"/offline/tocca2-3.3-*.fw --yes
  exit_was 0 install
  stop_gadget
  fact state_is one version 3.3
  fact image_is one offline
}

scenario_unplug_while_programming() {
  start_gadget one tocca2@3.1 --unplug-on-command 0x37 --replug-after-ms 1000 || return
  fwupdate update --yes
  exit_was 1 "update (unplugged)"
  note "unplugged update said: $(tail -n 3 "$GUEST_WORK/fwupdate.out" | tr '\n' ' ')"
  # The transfer the unplug cut off may fail with an I/O error before the
  # kernel has noticed the unplug: the user is told of the unplug all the same.
  fact output_has "The device disconnected during communication, please check your USB connection"
  # Plugged in again, the instrument holds no firmware version: it stays
  # in its bootloader.
  wait_until 60 back_on_the_bus || SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; not plugged in again"
  sleep 0.3
  fwupdate check
  note "check after the unplug said: $(head -n 1 "$GUEST_WORK/fwupdate.out")"
  fact output_has "reports no valid firmware"
  fwupdate update --yes
  exit_was 0 "update (after the unplug)"
  stop_gadget
  fact state_is one mode firmware
  fact state_is one version 3.2
  fact image_is one small
}

# Every kind of fault the instrument can meet, each at the first programming
# request (0x37) of an update: the update either ends in success, or says what
# went wrong and leaves an instrument that the tool alone brings to the new
# firmware with one more update. Either way the instrument ends on it, its
# flash whole.
scenario_every_fault_kind_while_programming() {
  for kind in noanswer late slow wrong refused stall unplug powerloss; do
    rm -rf "$GUEST_WORK/one"
    start_gadget one "tocca2@3.1:$kind@0x37" --replug-after-ms 1000 || return
    fwupdate update --yes
    first="$(grep -E 'successful|Error:' "$GUEST_WORK/fwupdate.out" | tail -n 1)"
    if [ "$FWUPDATE_STATUS" != 0 ]; then
      wait_until 60 back_on_the_bus || SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; $kind: not back on the bus"
      sleep 0.3
      fwupdate update --yes
      [ "$FWUPDATE_STATUS" = 0 ] ||
        SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; $kind: the second update exited $FWUPDATE_STATUS"
      first="$first; then: $(grep -E 'successful|Error:' "$GUEST_WORK/fwupdate.out" | tail -n 1)"
    fi
    stop_gadget
    note "$kind: $first"
    state_is one mode firmware || SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; $kind: not back on its firmware"
    state_is one version 3.2 || SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; $kind: not on FW 3.2"
    image_is one small || SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; $kind: flash, IV or flags not those of the file"
  done
}

# The system's MIDI asked from two threads at once for 20 s, as the
# application's device-list polling and an update's reconnection ask it
# (JUCE's sequencer client is one object for the process, made and dropped
# by whichever call needs it first or last).
scenario_midi_from_two_threads() {
  start_gadget one tocca2@3.1 || return
  probe="$BIN/tests/midi/varnel-midi-threads-probe"
  rm -f "$GUEST_WORK"/core*
  timeout -s KILL 120 "$probe" 20 >"$GUEST_WORK/fwupdate.out" 2>&1
  FWUPDATE_STATUS=$?
  show_crash_stacks "$probe"
  exit_was 0 "(the probe)"
  note "two threads: $(tail -n 1 "$GUEST_WORK/fwupdate.out")"
  stop_gadget
}

# "N requests, R ms each" from the instrument's own clock.
bootloader_round_trip() {
  requests="$(sed -n 's/^bootloader-requests //p' "$GUEST_WORK/$1/state")"
  span="$(sed -n 's/^bootloader-span-ms //p' "$GUEST_WORK/$1/state")"
  if [ -n "$requests" ] && [ "$requests" -gt 1 ]; then
    echo "$requests bootloader requests, $((span * 1000 / (requests - 1))) us per round trip"
  fi
}

# two-instrument-scenarios.sh adds its own after these.
SCENARIOS="detect_tocca2_usb_midi detect_pendulo_vendor_interface detect_in_bootloader
  old_pendulo_legacy_replies identify_after_a_lost_or_late_answer
  online_update_small_image pendulo_update_through_vendor_interface online_update_124_pages offline_install
  unplug_while_programming every_fault_kind_while_programming midi_from_two_threads"

# Runs every scenario; the exit status is the number that failed.
run_scenarios() {
  start_udev || return 100
  start_server "$WORK/repo-small" || return 100
  failed=0
  for scenario in $SCENARIOS; do
    SCENARIO_PROBLEMS=""
    rm -rf "$GUEST_WORK/one" "$GUEST_WORK/two" "$GUEST_WORK/fwupdate.out"
    # Not "started": the helpers the scenario calls use that name.
    scenario_started="$(now_ms)"
    "scenario_$scenario"
    status=$?
    [ "$status" = 0 ] || SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; it could not start"
    kill "$GADGET_PID" 2>/dev/null && stop_gadget
    stop_every_usbip_instrument
    seconds="$((($(now_ms) - scenario_started) / 100))"
    seconds="$((seconds / 10)).$((seconds % 10))"
    if [ -z "$SCENARIO_PROBLEMS" ]; then
      echo "@@result PASS $scenario (${seconds} s)"
    else
      echo "@@result FAIL $scenario (${seconds} s)${SCENARIO_PROBLEMS}"
      show_output
      sed 's/^/    gadget: /' "$GUEST_WORK/one/gadget.log" 2>/dev/null
      sed 's/^/    second: /' "$GUEST_WORK/two/gadget.log" 2>/dev/null
      failed=$((failed + 1))
    fi
  done
  stop_server
  return "$failed"
}
