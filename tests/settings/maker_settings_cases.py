#!/usr/bin/env python3
"""The configure-time check of the maker settings: each bad value stops the
configuration with a message that names the setting, and good values, the
defaults as well as others, reach the build-settings header the code reads.
Runs only the settings' configure step (a CMake script), not a build."""

import argparse
import subprocess
import sys
from pathlib import Path

DEFAULT_HEADER_LINES = [
    'firmwareServerBase = "https://firmware.varnel.example/";',
    "sysexIdentifyBytes{ 0x11, 0x22 };",
    "sysexRestartBytes{ 0x55, 0x2A };",
    "0x3B, 0x01, 0x40, 0x00",
]

# (setting, value, words the refusal must contain)
BAD_VALUES = [
    ("VARNEL_FIRMWARE_SERVER_BASE", "https://firmware.varnel.example", ['must end with "/"']),
    ("VARNEL_FIRMWARE_SERVER_BASE", "ftp://firmware.varnel.example/", ["absolute http:// or https://"]),
    ("VARNEL_FIRMWARE_SERVER_BASE", "firmware.varnel.example/", ["absolute http:// or https://"]),
    ("VARNEL_FIRMWARE_SERVER_BASE", "https:///", ["absolute http:// or https://"]),
    ("VARNEL_FIRMWARE_SERVER_BASE", "https://firmware.varnel.example/?x=1/", ["query"]),
    ("VARNEL_FIRMWARE_SERVER_BASE", "https://firm ware.example/", ["blank"]),
    ("VARNEL_WEBSITE_BASE", "", ["absolute http:// or https://"]),
    ("VARNEL_WEBSITE_BASE", "http://www.varnel.example/shop", ['must end with "/"']),
    ("VARNEL_STATS_ACCESS_NAME", "k7Qx2Lm9Pz4Rt8Vw3Ny6Bc1Hd5J", ["exactly 28 letters", "found 27 characters"]),
    ("VARNEL_STATS_ACCESS_NAME", "k7Qx2Lm9Pz4Rt8Vw3Ny6Bc1Hd5Jff", ["found 29 characters"]),
    ("VARNEL_STATS_ACCESS_VALUE", "T3uW8yE1rQ6oP9aS2dF5gH7jK4l_", ["exactly 28 letters"]),
    ("VARNEL_STATS_ACCESS_VALUE", "T3uW8yE1rQ6oP9aS2dF5gH7jK4lä", ["exactly 28 letters"]),
    ("VARNEL_SYSEX_IDENTIFY_BYTES", "0x11 0x80", ['"0x80" is not a 7-bit SysEx data byte']),
    ("VARNEL_SYSEX_IDENTIFY_BYTES", "0x11", ["expected 2 bytes", "found 1"]),
    ("VARNEL_SYSEX_IDENTIFY_BYTES", "0x11 0x22 0x33", ["expected 2 bytes", "found 3"]),
    ("VARNEL_SYSEX_RESTART_BYTES", "0x55 42", ['"42" is not a 7-bit SysEx data byte', "0x00 to 0x7F"]),
    ("VARNEL_SYSEX_RESTART_BYTES", "0x55 0xFF", ['"0xFF" is not']),
    ("VARNEL_SYSEX_RESTART_BYTES", "0x55,0x2A", ["expected 2 bytes"]),
    ("VARNEL_SYSEX_LEGACY_IDENTIFY_BYTES", "0x3B 0x01 0x40", ["expected 4 bytes", "found 3"]),
    ("VARNEL_SYSEX_LEGACY_IDENTIFY_BYTES", "0x3B 0x01 0x40 0x0G", ['"0x0G" is not']),
]

GOOD_VALUES = {
    "VARNEL_FIRMWARE_SERVER_BASE": "http://127.0.0.1:8080/fw/",
    "VARNEL_WEBSITE_BASE": "https://[::1]/",
    "VARNEL_STATS_ACCESS_NAME": "A" * 28,
    "VARNEL_STATS_ACCESS_VALUE": "0123456789abcdefghijABCDEFGH",
    "VARNEL_SYSEX_IDENTIFY_BYTES": "0x00 0x7f",
    "VARNEL_SYSEX_RESTART_BYTES": "0x12  0x34",
    "VARNEL_SYSEX_LEGACY_IDENTIFY_BYTES": "0x7F 0x00 0x5a 0x01",
}
GOOD_HEADER_LINES = [
    'firmwareServerBase = "http://127.0.0.1:8080/fw/";',
    'websiteBase = "https://[::1]/";',
    "sysexIdentifyBytes{ 0x00, 0x7f };",
    "sysexRestartBytes{ 0x12, 0x34 };",
    "0x7F, 0x00, 0x5a, 0x01",
]


def configure(probe, header, settings):
    args = ["cmake", *(f"-D{name}={value}" for name, value in settings.items()), f"-DHEADER={header}", "-P", probe]
    return subprocess.run(args, capture_output=True, text=True, timeout=60, check=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True, help="the settings' configure step as a CMake script")
    parser.add_argument("--header", required=True, type=Path, help="where the probe writes the header")
    options = parser.parse_args()
    header = options.header
    header.parent.mkdir(parents=True, exist_ok=True)

    failures = []  # (case, what)
    for settings, expected_lines in (({}, DEFAULT_HEADER_LINES), (GOOD_VALUES, GOOD_HEADER_LINES)):
        header.unlink(missing_ok=True)
        result = configure(options.probe, header, settings)
        text = header.read_text() if header.exists() else ""
        case = "other good values" if settings else "defaults"
        if result.returncode != 0:
            failures.append((case, f"refused: {result.stderr.strip()}"))
        for line in expected_lines:
            if line not in text:
                failures.append((case, f"header lacks {line!r}"))

    for name, value, words in BAD_VALUES:
        header.unlink(missing_ok=True)
        result = configure(options.probe, header, {name: value})
        message = " ".join(result.stderr.split())
        case = f"{name}={value!r}"
        if result.returncode == 0 or header.exists():
            failures.append((case, "accepted"))
        for expected in [f'Build setting {name} is "{value}"', *words]:
            if expected not in message:
                failures.append((case, f"message lacks {expected!r}: {message!r}"))

    for case, what in failures:
        print(f"FAIL: {case}: {what}")
    failed = len({case for case, _ in failures})
    print(f"{2 + len(BAD_VALUES) - failed} passed, {failed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
