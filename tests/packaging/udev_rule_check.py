#!/usr/bin/env python3
"""Checks the instruments' udev rule: every line parses the way udevd parses
rules (key, optional {attribute}, operator, quoted value, comma-separated),
and the rule grants the seat user access to all three product ids.

Debian 12's udevadm has no `verify`; when the installed one has it, it runs as
well. `--self-test` first shows that the checker refuses what udevd refuses
and reports faults planted in copies of the rule."""

import argparse
import re
import subprocess
import sys
from pathlib import Path
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from failure_report import report_failures  # noqa: E402

VENDOR_ID = "28e9"
PRODUCT_IDS = ("a1e4", "57b0", "57a0")
SEAT_ACCESS_RULES = "73-seat-late.rules"  # turns the uaccess tag into an ACL

MATCH = {"==", "!="}
ASSIGN = {"=", "+=", "-=", ":="}

# key: (attribute: "required", "optional" or "none"; operators udevd accepts)
KEYS = {
    "ACTION": ("none", MATCH),
    "DEVPATH": ("none", MATCH),
    "KERNEL": ("none", MATCH),
    "KERNELS": ("none", MATCH),
    "SUBSYSTEM": ("none", MATCH),
    "SUBSYSTEMS": ("none", MATCH),
    "DRIVER": ("none", MATCH),
    "DRIVERS": ("none", MATCH),
    "ATTRS": ("required", MATCH),
    "TAGS": ("none", MATCH),
    "TEST": ("optional", MATCH),
    "PROGRAM": ("none", MATCH),
    "RESULT": ("none", MATCH),
    "CONST": ("required", MATCH),
    "NAME": ("none", MATCH | {"=", ":="}),
    "SYMLINK": ("none", MATCH | ASSIGN),
    "ENV": ("required", MATCH | {"=", "+=", ":="}),
    "TAG": ("none", MATCH | {"=", "+=", "-="}),
    "ATTR": ("required", MATCH | {"="}),
    "SYSCTL": ("required", MATCH | {"="}),
    "OWNER": ("none", {"=", ":="}),
    "GROUP": ("none", {"=", ":="}),
    "MODE": ("none", {"=", ":="}),
    "SECLABEL": ("required", {"=", "+=", ":="}),
    "OPTIONS": ("none", {"=", "+="}),
    "IMPORT": ("required", {"="}),
    "RUN": ("optional", {"=", "+=", ":="}),
    "LABEL": ("none", {"="}),
    "GOTO": ("none", {"="}),
}

TOKEN = re.compile(r'(?P<key>[A-Z]+)(?:\{(?P<attr>[^{}"]*)\})?'
                   r'\s*(?P<op>==|!=|\+=|-=|:=|=)\s*'
                   r'"(?P<value>(?:[^"\\]|\\.)*)"')


def parse_line(line):
    """The (key, attribute, operator, value) tokens of one rule line; raises
    ValueError with the reason when udevd would refuse or misread it."""
    tokens = []
    rest = line.strip()
    while rest:
        match = TOKEN.match(rest)
        if not match:
            raise ValueError(f"no key, operator and quoted value at: {rest!r}")
        key, attr, op, value = match.group("key", "attr", "op", "value")
        if key not in KEYS:
            raise ValueError(f"unknown key {key}")
        attribute, operators = KEYS[key]
        if attribute == "required" and not attr:
            raise ValueError(f"{key} needs an {{attribute}}")
        if attribute == "none" and attr is not None:
            raise ValueError(f"{key} takes no {{attribute}}")
        if op not in operators:
            raise ValueError(f"{key} does not take the operator {op}")
        tokens.append((key, attr, op, value))
        rest = rest[match.end():]
        separator = re.match(r"\s*,\s*", rest)
        if separator:
            rest = rest[separator.end():]
            if not rest:
                raise ValueError("a comma ends the line")
        elif rest.strip():
            raise ValueError(f"tokens must be separated by a comma at: {rest.strip()!r}")
        else:
            rest = ""
    if not any(op in ASSIGN for _, _, op, _ in tokens):
        raise ValueError("the rule assigns nothing")
    return tokens


def rule_lines(text):
    """(line number, text) of each rule, with continuation lines joined."""
    pending, start = "", 0
    for number, line in enumerate(text.splitlines(), 1):
        if not pending:
            start = number
        if line.endswith("\\"):
            pending += line[:-1]
            continue
        full, pending = pending + line, ""
        if full.strip() and not full.lstrip().startswith("#"):
            yield start, full
    if pending:
        yield start, pending + "\\"


def grants_access(tokens, product):
    """Whether one parsed rule gives the seat user the device with this id."""
    matches = {(key, attr, value) for key, attr, op, value in tokens if op == "=="}
    return (("SUBSYSTEM", None, "usb") in matches
            and (("ATTR", "idVendor", VENDOR_ID) in matches or ("ATTRS", "idVendor", VENDOR_ID) in matches)
            and (("ATTR", "idProduct", product) in matches or ("ATTRS", "idProduct", product) in matches)
            and ("TAG", None, "+=", "uaccess") in tokens)


def check_rule_file(path):
    """Every failure found in the rule file, as sentences."""
    failures = []
    path = Path(path)
    if not re.fullmatch(r"\d\d-[a-z0-9-]+\.rules", path.name):
        failures.append(f"{path.name}: a rule file is named NN-name.rules")
    elif path.name >= SEAT_ACCESS_RULES:
        failures.append(f"{path.name} sorts after {SEAT_ACCESS_RULES}: the uaccess tag would come too late")

    parsed = []
    for number, line in rule_lines(path.read_text(encoding="utf-8")):
        try:
            parsed.append(parse_line(line))
        except ValueError as error:
            failures.append(f"{path.name}:{number}: {error}")

    for tokens in parsed:
        for key, attr, op, value in tokens:
            if attr in ("idVendor", "idProduct") and value != value.lower():
                failures.append(f"{attr}=={value}: sysfs shows ids in lower case, this never matches")
            if key == "MODE" and re.fullmatch(r"[0-7]+", value) and int(value, 8) & 0o002:
                failures.append(f'MODE="{value}" lets every local user write to the device')
            if key == "TAG" and op == "=":
                failures.append('TAG="..." drops the tags other rules set; add with +=')
    for product in PRODUCT_IDS:
        granting = [tokens for tokens in parsed if grants_access(tokens, product)]
        if len(granting) != 1:
            failures.append(f"{len(granting)} rules give the seat user {VENDOR_ID}:{product}, expected 1")
    return failures


def udevadm_verify(path):
    """Failures from `udevadm verify`, or None when this udevadm lacks it."""
    try:
        probe = subprocess.run(["udevadm", "verify", "--help"], capture_output=True, text=True)
    except FileNotFoundError:
        return None
    if probe.returncode != 0:
        return None
    result = subprocess.run(["udevadm", "verify", "--resolve-names=never", str(path)], capture_output=True,
                            text=True)
    return [] if result.returncode == 0 else [f"udevadm verify: {result.stdout}{result.stderr}".strip()]


GOOD_LINES = [
    'SUBSYSTEM=="usb", ATTR{idVendor}=="28e9", TAG+="uaccess"',
    'ACTION!="remove", SUBSYSTEMS=="usb", ATTRS{idProduct}=="57a0", MODE="0660", GROUP="plugdev"',
    'KERNEL=="hidraw*", ENV{ID_X} = "1", RUN+="/bin/true"',
]
BAD_LINES = [
    ('SUBSYSTEM=="usb" ATTR{idVendor}=="28e9", TAG+="uaccess"', "separated by a comma"),
    ('SUBSYSTEM=="usb", ATTR{idVendor}==28e9, TAG+="uaccess"', "quoted value"),
    ('SUBSYSTEM=="usb", TAG+="uaccess",', "comma ends"),
    ('SUBSYSTEM="usb", TAG+="uaccess"', "operator ="),
    ('SUBSYSTEM=="usb", ATTR=="x", TAG+="uaccess"', "needs an {attribute}"),
    ('SUBSYSTEM{x}=="usb", TAG+="uaccess"', "takes no {attribute}"),
    ('SUBSYTEM=="usb", TAG+="uaccess"', "unknown key"),
    ('SUBSYSTEM=="usb", ATTR{idVendor}=="28e9"', "assigns nothing"),
    ('SUBSYSTEM=="usb", MODE=="0660"', "operator =="),
    ('SUBSYSTEM=="usb", TAG+="uaccess', "quoted value"),
]


# Faults planted in a copy of the real rule: (file name, edit, expected failure)
PLANTED_FAULTS = [
    ("80-varnel-firmware-update.rules", lambda text: text, "sorts after"),
    (None, lambda text: text.replace('"57b0"', '"57B0"'), "lower case"),
    (None, lambda text: text.replace('TAG+="uaccess"', 'TAG="uaccess"', 1), "add with +="),
    (None, lambda text: "\n".join(l for l in text.splitlines() if "57a0" not in l), "28e9:57a0, expected 1"),
    (None, lambda text: text + 'SUBSYSTEM=="usb", ATTR{idVendor}=="28e9", MODE="0666"\n', "every local user"),
    (None, lambda text: text.replace('", TAG', '" TAG', 1), "separated by a comma"),
]


def self_test(rule, scratch):
    """Failures of the checker itself: lines of known verdict, and faults
    planted in copies of the real rule, each of which it must report."""
    failures = []
    for line in GOOD_LINES:
        try:
            parse_line(line)
        except ValueError as error:
            failures.append(f"valid line refused ({error}): {line}")
    for line, reason in BAD_LINES:
        try:
            parse_line(line)
            failures.append(f"invalid line accepted: {line}")
        except ValueError as error:
            if reason not in str(error):
                failures.append(f"{line}: refused for '{error}', expected '{reason}'")

    original = Path(rule).read_text(encoding="utf-8")
    scratch.mkdir(parents=True, exist_ok=True)
    for number, (name, edit, expected) in enumerate(PLANTED_FAULTS):
        copy = scratch / str(number) / (name or Path(rule).name)
        copy.parent.mkdir(exist_ok=True)
        copy.write_text(edit(original), encoding="utf-8")
        found = check_rule_file(copy)
        if not any(expected in failure for failure in found):
            failures.append(f"planted fault '{expected}' not reported; reported: {found}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("rule", help="the udev rule file to check")
    parser.add_argument("--self-test", metavar="SCRATCH_DIR", type=Path,
                        help="first check the checker, planting faults in copies of the rule here")
    args = parser.parse_args()

    failures = self_test(args.rule, args.self_test) if args.self_test else []
    failures += check_rule_file(args.rule)
    verified = udevadm_verify(args.rule)
    if verified is None:
        print("udevadm verify is not available here; the parse check stands in for it")
    else:
        failures += verified
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
