#!/usr/bin/env python3
"""Checks the desktop entry: desktop-file-validate finds no error or warning,
and the entry starts the application under its name, with its icon, without
a terminal."""

import argparse
import configparser
import subprocess
import sys
from pathlib import Path
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from failure_report import report_failures  # noqa: E402

EXPECTED = {
    "Type": "Application",
    "Name": "Varnel Firmware Update",
    "Icon": "varnel-firmware-update",
    "Terminal": "false",
    # JUCE names the window's X class after the application.
    "StartupWMClass": "Varnel Firmware Update",
}


def validate(path):
    """Failures reported by desktop-file-validate; its hints are advice only."""
    result = subprocess.run(["desktop-file-validate", str(path)], capture_output=True, text=True)
    complaints = [line for line in (result.stdout + result.stderr).splitlines() if line and "hint:" not in line]
    if result.returncode != 0 and not complaints:
        complaints = [f"desktop-file-validate exited with {result.returncode}"]
    return complaints


def check_entry(path, program):
    """Every failure found in the entry at path, as sentences."""
    failures = validate(path)
    entry = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    if "Desktop Entry" not in entry:
        return failures + [f"{path}: no [Desktop Entry] group"]
    group = entry["Desktop Entry"]
    for key, value in EXPECTED.items():
        if group.get(key) != value:
            failures.append(f"{key}={group.get(key)!r}, expected {value!r}")
    command = group.get("Exec", "").split()
    if not command or command[0] != program:
        failures.append(f"Exec={group.get('Exec')!r} does not start {program}")
    if not group.get("Categories", "").strip(";"):
        failures.append("no Categories: menus would file the entry under Other")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("entry", type=Path)
    parser.add_argument("--program", required=True, help="file name of the application the entry starts")
    args = parser.parse_args()
    failures = check_entry(args.entry, args.program)
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
