# The Windows build of varnel-fwupdate under Wine in the real-kernel guest,
# with Wine's ALSA MIDI driver on: the instrument behind snd-usb-audio and
# the ALSA sequencer reaches the program as WinMM ports, and the firmware
# server on the guest's loopback through WinINet. Sourced after
# scenarios.sh; needs $WINDOWS_BUILD, a Windows build tree whose Wine prefix
# scripts/test-windows.sh has made.
#
# Wine cannot run the rest of the Windows path: its winusb.dll is a stub, so
# the bootloader and the vendor interface are out of reach (docs/windows.md).
# A Wine 8 process that used WinMM may crash at its exit after its work is
# done, so the scenarios judge by what the program printed and by the
# instrument's state, not by its exit status.

LINUX_FWUPDATE="$FWUPDATE"
WINDOWS_FWUPDATE="$WINDOWS_BUILD/src/cli/varnel-fwupdate.exe"

# start_wine: an X server (JUCE's message loop needs one, also in a console
# program) and a Wine server for the whole boot; FWUPDATE then runs the
# Windows varnel-fwupdate. The prefix is the Windows build's, used in place:
# the guest's writes land in its memory, never on the host.
start_wine() {
  export WINEPREFIX="$WINDOWS_BUILD/wine-prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
  [ -f "$WINEPREFIX/system.reg" ] || { echo "@@fail no Wine prefix in $WINEPREFIX (run scripts/test-windows.sh first)"; return 1; }
  Xvfb :7 -screen 0 640x480x24 -nolisten tcp -noreset >"$GUEST_WORK/xvfb.log" 2>&1 &
  export DISPLAY=:7
  wait_until 60 test -e /tmp/.X11-unix/X7 || { echo "@@fail Xvfb did not start: $(cat "$GUEST_WORK/xvfb.log")"; return 1; }
  # Wine's crashes at exit are expected (above): no cores of them.
  ulimit -c 0
  started="$(now_ms)"
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1
  note "Wine $(wine --version) started in $(($(now_ms) - started)) ms"
  printf '#!/bin/sh\nexec wine %s "$@"\n' "'$WINDOWS_FWUPDATE'" >"$GUEST_WORK/fwupdate-windows"
  chmod +x "$GUEST_WORK/fwupdate-windows"
  FWUPDATE="$GUEST_WORK/fwupdate-windows"
}

# winmm_ports: the MIDI ports the Windows program is shown, on one line.
winmm_ports() {
  timeout -s KILL 120 wine "$WINDOWS_BUILD/tests/windows/midi_port_list.exe" </dev/null 2>/dev/null |
    tr -d '\r' | sed '/^end$/d' | tr '\n' ';' | sed 's/;$//; s/;/; /g'
}

# detect_and_check MODEL@VERSION ...: the instrument is found over WinMM as
# that model on that version, and the check offers the server's version.
windows_detect_and_check() {
  start_gadget one "$1" || return
  note "$1 under Wine: $(winmm_ports)"
  fwupdate --json detect
  note "detect took $FWUPDATE_MS ms"
  fact json_has model "\"$2\""
  fact json_has connection '"usbMidi"'
  fact json_has firmwareVersion "\"$3\""
  fact json_has hasMultipleDevices false
  fwupdate check
  fact output_has "New firmware available: FW $4"
  stop_gadget
  fact state_is one version "$3"
  fact state_is one restarts 0
}

scenario_windows_tocca2_detect_and_check() {
  windows_detect_and_check tocca2@3.1 tocca2 3.1 3.2
}

scenario_windows_pendulo_detect_and_check() {
  windows_detect_and_check pendulo@4.2 pendulo 4.2 4.3
}

# An old Pendulo answers only the legacy identification: that answer
# crosses WinMM too, and its owner is sent to the bootloader upgrade.
scenario_windows_old_pendulo_legacy_reply() {
  detect_old_pendulo legacy
}

scenario_windows_two_instruments() {
  start_gadget one tocca2@3.1 || return
  start_second_midi_instrument
  note "two instruments under Wine: $(winmm_ports)"
  fwupdate --json detect
  fact json_has hasMultipleDevices true
  fwupdate check
  fact output_has "Multiple devices connected"
  stop_second_midi_instrument
  stop_gadget
  fact state_is one version 3.1
  fact state_is one restarts 0
}

# An update goes as far as Wine lets it: the instrument restarts into its
# bootloader at the program's request over WinMM, where Windows would reach
# it through WinUSB. The program says the update failed; the Linux side
# then finds the instrument in its bootloader, untouched, and the Linux
# tool brings it to the new firmware.
scenario_windows_update_until_the_bootloader() {
  start_gadget one tocca2@3.1 || return
  fwupdate --json --yes update
  note "the update under Wine said: $(grep -o '"error": "[^"]*"' "$GUEST_WORK/fwupdate.out")"
  fact json_has succeeded false
  wait_until 60 bootloader_present || SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; not in its bootloader"
  sleep 0.3
  windows_tool="$FWUPDATE"
  FWUPDATE="$LINUX_FWUPDATE"
  fwupdate --json detect
  fact json_has inBootloader true
  fwupdate update --yes
  exit_was 0 "update (Linux, from the bootloader)"
  FWUPDATE="$windows_tool"
  stop_gadget
  fact state_is one mode firmware
  fact state_is one version 3.2
  fact image_is one small
}

# The MIDI suites of the Windows build with Wine's MIDI driver on and an
# instrument's ports there, which a program that opens "the nearest" port
# instead of the one it names would take: only the named port opens. (The
# suite's case for a machine without an instrument is left out.)
scenario_windows_midi_suites() {
  start_gadget one tocca2@3.1 || return
  timeout -s KILL 600 wine "$WINDOWS_BUILD/tests/midi/midi_tests.exe" \
    --gtest_filter=-JuceMidiBackend.WithoutADeviceTheLinkFindsNothing </dev/null >"$GUEST_WORK/fwupdate.out" 2>&1
  note "midi_tests under Wine: $(tr -d '\r' <"$GUEST_WORK/fwupdate.out" | grep -E '^\[  (PASSED|FAILED) ' | head -n 1)"
  fact output_has '^\[  PASSED  \]'
  output_has '^\[  FAILED  \]' && SCENARIO_PROBLEMS="${SCENARIO_PROBLEMS}; a MIDI test failed"
  stop_gadget
}

SCENARIOS="windows_midi_suites windows_tocca2_detect_and_check windows_pendulo_detect_and_check windows_old_pendulo_legacy_reply
  windows_two_instruments windows_update_until_the_bootloader"
