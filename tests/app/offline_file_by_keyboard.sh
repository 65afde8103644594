#!/bin/sh
# An offline firmware file loaded with the keyboard alone, as a user of
# varnel-demo (a Tocca II on 3.1) would: Ctrl+O on the main window opens the
# file dialog in the user's download folder as the desktop names it
# (user-dirs.dirs; a "Downloads" folder beside it holds nothing), with its
# file name field focused, so the file's name typed and Enter lead to the
# confirmation of that file. Where no desktop file dialog program is
# installed, as here, the dialog is JUCE's own.
#   offline_file_by_keyboard.sh <path of varnel-demo> <path of varnel-fwtool>
set -eu
demo="$1"
fwtool="$2"
# shellcheck source=scripts/private-x-server.sh
. "$(dirname "$0")/../../scripts/private-x-server.sh"
begin_private_x_session "offline file by keyboard"
# Under a window manager, which gives a new window the keyboard, as on a
# desktop.
start_window_manager openbox
command -v zenity >/dev/null 2>&1 && fail "zenity is installed: the desktop's dialog, not JUCE's, would open"

HOME="$work/home"
unset XDG_CONFIG_HOME
export HOME
downloads="$HOME/Téléchargements"
mkdir -p "$HOME/.config" "$HOME/Downloads" "$downloads"
printf '# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n' >"$HOME/.config/user-dirs.dirs"
head -c 2048 /dev/urandom >"$work/image.bin"
file="$("$fwtool" pack --model tocca2 --version 3.3 --raw "$work/image.bin" --out-dir "$downloads")" ||
  fail "could not pack the firmware file"
name="$(basename "$file")"

"$demo" >"$work/app.log" 2>&1 &
app_pid=$!
[ -n "$(wait_for_window "$main_window_title" 300)" ] || fail "no main window"
# JUCE may replace the main window's first native window right after
# showing it, and a key sent to that one is lost: Ctrl+O is pressed again
# until the dialog opens, as a user would (five times at most, each awaited
# 30 s).
chooser='Select the firmware file to load'
attempt=0
until [ -n "$(wait_for_window "$chooser" 0)" ]; do
  attempt=$((attempt + 1))
  [ "$attempt" -le 5 ] || fail "Ctrl+O opened no file dialog"
  press_key_in "$main_window_title" ctrl+o || fail "the main window did not take the keyboard"
  wait_for_window "$chooser" 30 >/dev/null
done
# The dialog has the keyboard once its window has it: what is typed goes
# to the field that has the focus in it.
press_key_in "$chooser" End || fail "the file dialog did not take the keyboard"
xdotool type --delay 20 "$name"
screenshots="${VARNEL_SCREENSHOT_FOLDER:-$(pwd)}"
mkdir -p "$screenshots" && import -window root "$screenshots/offline_file_by_keyboard.png" ||
  fail "no screenshot of the file dialog"
xdotool key Return
[ -n "$(wait_for_window 'Loading offline firmware' 30)" ] ||
  fail "the typed name did not open the file: no \"Loading offline firmware\" (\"$(focused_window_title)\" has the focus)"
press_key_in 'Loading offline firmware' Escape || fail "the confirmation did not take the keyboard"
wait_for_window_to_close 'Loading offline firmware' || fail "Escape did not close the confirmation"
echo "offline file by keyboard: Ctrl+O, the name typed into the dialog's field in $downloads, Enter: confirmation shown"
