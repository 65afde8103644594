#!/bin/sh
# The Windows installer: what it holds (the three programs and no DLL beside
# them, the Start-menu entry, the uninstaller), then, under Wine in a scratch
# Wine prefix, a silent install, the installed command-line programs' --help,
# its uninstall entry in the registry, and a silent uninstall that leaves
# nothing of the programs behind, its registry entry included.
#   installer_check.sh <VarnelFirmwareUpdate-<version>-win64.exe> <work folder> [<authority.pem>]
# The version is read from the installer's name. With a certificate
# authority, the installer, and each installed program and the uninstaller,
# must carry an Authenticode signature that it vouches for.
# Needs DISPLAY (scripts/test-windows.sh gives one).
set -eu
installer="$1"
work="$2"
authority="${3:-}"
version="$(basename "$installer" | sed -n 's/^VarnelFirmwareUpdate-\(.*\)-win64\.exe$/\1/p')"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
trap 'wineserver -k 2>/dev/null || true' EXIT

fail() {
  echo "installer check: $*" >&2
  exit 1
}

[ -f "$installer" ] || fail "no installer at $installer"

expect_signed() {
  [ -n "$authority" ] || return 0
  osslsigncode verify -CAfile "$authority" -in "$1" >"$work/verify.txt" 2>&1 ||
    fail "$(basename "$1") carries no valid signature: $(cat "$work/verify.txt")"
}
expect_signed "$installer"

# What the installer holds: 7-Zip reads NSIS installers and lists the files
# it installs (the first path is the installer itself; $PLUGINSDIR holds
# NSIS's own helpers, used while it runs). A signed installer is read as a
# PE file first unless 7-Zip is told it is an NSIS one.
7z l -tNsis -slt "$installer" >"$work/contents.txt" || fail "7z cannot read the installer"
sed -n 's|^Path = ||p' "$work/contents.txt" | tail -n +2 | tr '\\' '/' | grep -v '^\$PLUGINSDIR/' |
  LC_ALL=C sort >"$work/files.txt"
printf '%s\n' Uninstall.exe bin/VarnelFirmwareUpdate.exe bin/varnel-fwtool.exe bin/varnel-fwupdate.exe |
  LC_ALL=C sort >"$work/expected.txt"
diff -u "$work/expected.txt" "$work/files.txt" || fail "the installer holds other files than the programs and the uninstaller"

# A silent install into its default folder in the scratch prefix (NSIS reads
# /D= only unquoted, which Wine's command line gives no folder with blanks);
# wineserver -w waits for the installer and everything it started.
wineboot -i >/dev/null 2>&1
folder='C:\Program Files\Varnel Firmware Update'
installed="$WINEPREFIX/drive_c/Program Files/Varnel Firmware Update"
wine "$installer" /S || fail "the silent install failed"
wineserver -w
for file in bin/VarnelFirmwareUpdate.exe bin/varnel-fwtool.exe bin/varnel-fwupdate.exe Uninstall.exe; do
  [ -f "$installed/$file" ] || fail "$file was not installed"
  expect_signed "$installed/$file"
done
ls "$installed/bin" | grep -qi '\.dll$' && fail "DLLs beside the programs"
shortcut="$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Varnel Firmware Update/Varnel Firmware Update.lnk' | head -n 1)"
[ -n "$shortcut" ] || fail "no Start-menu entry \"Varnel Firmware Update\""

# Windows lists the tool under installed programs by its uninstall entry.
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnel Firmware Update'
wine reg query "$uninstall_key" >"$work/uninstall-entry.txt" 2>&1 || fail "no uninstall entry $uninstall_key"
for value in "DisplayName REG_SZ Varnel Firmware Update" "DisplayVersion REG_SZ $version" "Publisher REG_SZ Varnel" \
  "UninstallString REG_SZ \"$folder\Uninstall.exe\"" "DisplayIcon REG_SZ $folder\bin\VarnelFirmwareUpdate.exe"; do
  tr -s ' \t\r' '   ' <"$work/uninstall-entry.txt" | grep -qF " $value" ||
    fail "the uninstall entry lacks \"$value\": $(cat "$work/uninstall-entry.txt")"
done

# The installed command-line programs run.
wine "$folder\\bin\\varnel-fwtool.exe" --help >"$work/fwtool-help.txt" 2>&1 ||
  fail "varnel-fwtool.exe --help failed: $(cat "$work/fwtool-help.txt")"
grep -q 'Exit status' "$work/fwtool-help.txt" || fail "varnel-fwtool.exe --help: $(cat "$work/fwtool-help.txt")"
wine "$folder\\bin\\varnel-fwupdate.exe" --help >"$work/fwupdate-help.txt" 2>&1 ||
  fail "varnel-fwupdate.exe --help failed: $(cat "$work/fwupdate-help.txt")"
grep -qi 'usage' "$work/fwupdate-help.txt" || fail "varnel-fwupdate.exe --help: $(cat "$work/fwupdate-help.txt")"

# The uninstaller removes the programs and the Start-menu entry.
wine "$folder\\Uninstall.exe" /S || fail "the silent uninstall failed"
wineserver -w
[ ! -e "$installed/bin" ] || fail "the uninstaller left $installed/bin"
[ ! -e "$shortcut" ] || fail "the uninstaller left the Start-menu entry"
! wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstaller left its entry in the registry"
echo "installer check passed"
