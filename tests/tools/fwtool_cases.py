#!/usr/bin/env python3
"""Checks varnel-fwtool against firmware files built here, independently of the
product's code: the CRC comes from zlib, the digest from hashlib."""

import argparse
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import zlib
from pathlib import Path
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from failure_report import report_failures  # noqa: E402

MODELS = {"pendulo": 1, "tocca2": 16}


def version_number(text):
    kind = 0
    if text.endswith("-beta"):
        kind, text = 1, text[: -len("-beta")]
    elif text.endswith("-alpha"):
        kind, text = 2, text[: -len("-alpha")]
    major, minor = (int(part) for part in text.split("."))
    return (kind << 14) | (major << 7) | minor


def crc_words(data, crc=0xFFFFFFFF):
    # CRC-32 over little-endian words without final inversion is the
    # complement of the standard CRC-32; continuing from a state c means
    # starting the standard CRC from its complement.
    return zlib.crc32(data, crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def page_data(page, seed=0):
    return bytes(((page * 37 + i * 11 + seed) & 0xFF) for i in range(1024))


def build(model="tocca2", version="3.2", pages=(4, 5, 6), fmt=0x0100, iv=bytes(range(16)), data=None):
    header = b"Vrn FW" + struct.pack("<HIHH", fmt, len(pages), MODELS.get(model, model if isinstance(model, int) else 0),
                                     version_number(version)) + iv
    records = b""
    trailer = crc_words(header)
    for page in pages:
        body = (data or page_data)(page & 0x7FFFFFFF)
        crc = crc_words(body)
        records += struct.pack("<II", page, crc) + body
        trailer = crc_words(struct.pack("<I", crc), trailer)
    return header + records + struct.pack("<I", trailer)


def patched(blob, offset, raw):
    return blob[:offset] + raw + blob[offset + len(raw):]


def digest(blob):
    return hashlib.sha256(blob).hexdigest()


def named(model, version, blob, digest_text=None):
    return f"{model}-{version}-{digest_text or digest(blob)}.fw"


def verify_cases():
    good = build()
    record1 = 32 + 1032
    cases = [
        ("valid", named("tocca2", "3.2", good), good, "ok"),
        ("valid upper-case digest", named("tocca2", "3.2", good, digest(good).upper()), good, "ok"),
        ("valid beta with flag bit", None, build("pendulo", "2.0-beta", (0x80000005, 4)), "ok"),
        ("no pages", None, build(version="4.0", pages=()), "ok"),
        ("digest mismatch", named("tocca2", "3.2", good, digest(b"other")), good, "invalidContent"),
        ("magic", None, patched(good, 0, b"vrn FW"), "invalidContent"),
        ("format version 0x0200", None, build(fmt=0x0200), "newerFormat"),
        ("format byte 6", None, build(fmt=0x0101), "invalidContent"),
        ("page 3", None, build(pages=(4, 3)), "invalidContent"),
        ("page 128", None, build(pages=(128,)), "invalidContent"),
        ("page repeated", None, build(pages=(4, 5, 4)), "invalidContent"),
        ("page CRC", None, patched(good, record1 + 4, b"\0\0\0\0"), "invalidContent"),
        ("trailer CRC", None, patched(good, len(good) - 4, b"\0\0\0\0"), "invalidContent"),
        ("one byte more", None, good + b"\0", "invalidContent"),
        ("truncated", None, good[:-100], "invalidContent"),
        ("lying page count", None, patched(good, 8, struct.pack("<I", 3 + (1 << 29))), "invalidContent"),
        ("header model differs", named("pendulo", "3.2", good), good, "invalidContent"),
        ("header version differs", named("tocca2", "3.3", good), good, "invalidContent"),
        ("empty file", named("tocca2", "3.2", b""), b"", "fileMissing"),
        ("no hyphen", "tocca2.fw", good, "invalidName"),
        ("unknown model", named("firmware", "3.2", good), good, "invalidName"),
        ("63-digit digest", named("tocca2", "3.2", good, digest(good)[:63]), good, "invalidName"),
        ("version with leading zero", named("tocca2", "03.2", good), good, "invalidName"),
    ]
    return cases


def file_name_for(name, blob):
    if name:
        return name
    model = {1: "pendulo", 16: "tocca2"}.get(struct.unpack_from("<H", blob, 12)[0], "tocca2")
    number = struct.unpack_from("<H", blob, 14)[0]
    kind = {1: "-beta", 2: "-alpha"}.get(number >> 14, "")
    return named(model, f"{(number >> 7) & 0x7F}.{number & 0x7F}{kind}", blob)


class Checker:
    def __init__(self, tool, work, launcher=None):
        self.command = [launcher, tool] if launcher else [tool]
        self.launcher = launcher
        self.work = work
        self.failures = []

    def run(self, *args):
        return subprocess.run([*self.command, *args], capture_output=True, text=True, check=False)

    def printed_path(self, result):
        """The path the tool printed; a Windows build under Wine prints Z:\\..."""
        text = result.stdout.strip()
        if text.startswith("Z:\\"):
            text = text[2:].replace("\\", "/")
        return Path(text)

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)

    def check_verify(self):
        folder = self.work / "verify"
        folder.mkdir(parents=True)
        for label, name, blob, expected in verify_cases():
            path = folder / file_name_for(name, blob)
            path.write_bytes(blob)
            result = self.run("verify", str(path))
            first_line = result.stdout.splitlines()[0] if result.stdout else ""
            self.expect(first_line == expected, f"verify {label}: got {first_line!r}, expected {expected!r}")
            self.expect(result.returncode == (0 if expected == "ok" else 1), f"verify {label}: exit {result.returncode}")
            if expected != "ok":
                self.expect(path.name in result.stdout, f"verify {label}: message does not name the file")
            path.unlink()
        missing = self.run("verify", str(folder / named("tocca2", "3.2", b"x")))
        self.expect(missing.stdout.startswith("fileMissing") and missing.returncode == 1, "verify missing file")

    def check_pack_matches_independent_bytes(self):
        folder = self.work / "pack"
        folder.mkdir(parents=True)
        args = []
        for page in (4, 5, 9):
            page_file = folder / f"page{page}.bin"
            page_file.write_bytes(page_data(page))
            args.append(f"{page}:{page_file}")
        iv = bytes(range(16))
        result = self.run("pack", "--model", "tocca2", "--version", "3.2-beta", "--iv", iv.hex(), "--flag", "9",
                          "--out-dir", str(folder / "out"), *args)
        self.expect(result.returncode == 0, f"pack failed: {result.stderr}")
        if result.returncode != 0:
            return
        packed = self.printed_path(result)
        expected = build("tocca2", "3.2-beta", (4, 5, 0x80000009), iv=iv)
        self.expect(packed.read_bytes() == expected, "packed bytes differ from the independent build")
        self.expect(packed.name == named("tocca2", "3.2-beta", expected), f"packed name {packed.name}")

        raw = folder / "raw.bin"
        raw.write_bytes(bytes(range(256)) * 5)  # 1280 bytes: two pages, the second padded
        result = self.run("pack", "--model", "pendulo", "--version", "1.0", "--raw", str(raw), "--first-page", "10",
                          "--out-dir", str(folder / "out"))
        self.expect(result.returncode == 0, f"pack --raw failed: {result.stderr}")
        if result.returncode == 0:
            data = raw.read_bytes()
            pages = {10: data[:1024], 11: data[1024:] + b"\xff" * 768}
            expected = build("pendulo", "1.0", (10, 11), iv=bytes(16), data=lambda p: pages[p])
            self.expect(self.printed_path(result).read_bytes() == expected, "raw pack differs")

    def check_inspect(self):
        folder = self.work / "inspect"
        folder.mkdir(parents=True)
        for version, last in (("4.0", 31), ("4.1", 47)):
            flag = 0x80000000
            blob = build(version=version, pages=tuple(p | flag if p in (7, 19) else p for p in range(4, 20)))
            path = folder / named("tocca2", version, blob)
            path.write_bytes(blob)
            result = self.run("inspect", "--json", str(path))
            self.expect(result.returncode == 0, f"inspect {version}: exit {result.returncode}")
            info = json.loads(result.stdout)
            self.expect(info["pagesToErase"] == list(range(20, last + 1)), f"inspect {version}: {info['pagesToErase']}")
            self.expect(info["pages"] == list(range(4, 20)), f"inspect {version}: pages {info['pages']}")
            for key, value in (("model", "tocca2"), ("version", version), ("formatVersion", 0x0100),
                               ("pageCount", 16), ("sha256", digest(blob)), ("iv", bytes(range(16)).hex()),
                               ("flaggedPages", [7, 19])):
                self.expect(info[key] == value, f"inspect {version}: {key} = {info[key]!r}")

    def check_oversized_files(self):
        # Larger than any valid file: verify and inspect must both give the
        # result of the digest and header checks, whatever the size.
        folder = self.work / "oversized"
        folder.mkdir(parents=True)
        full = build(pages=tuple(range(4, 128)))
        tail = bytes((i * 7 + 3) & 0xFF for i in range(4 * 1024 * 1024))
        cases = [
            ("newer format", patched(full, 6, struct.pack("<H", 0x0200)) + tail[:2064], "newerFormat"),
            ("newer format, 4 MiB more", patched(full, 6, struct.pack("<H", 0x0300)) + tail, "newerFormat"),
            ("supported format", full + tail[:2064], "invalidContent"),
            ("magic", patched(full, 0, b"vrn FW") + tail[:2064], "invalidContent"),
        ]
        for label, blob, expected in cases:
            path = folder / named("tocca2", "3.2", blob)
            path.write_bytes(blob)
            verified = self.run("verify", str(path))
            first_line = verified.stdout.splitlines()[0] if verified.stdout else ""
            self.expect(first_line == expected, f"verify oversized {label}: got {first_line!r}")
            if expected == "newerFormat":
                self.expect(f"The downloaded firmware file '{path.name}' is using a newer file format - please make "
                            "sure you are using the latest version of this software" in verified.stdout,
                            f"verify oversized {label}: {verified.stdout!r}")
            inspected = self.run("inspect", "--json", str(path))
            self.expect(inspected.returncode == 1, f"inspect oversized {label}: exit {inspected.returncode}")
            info = json.loads(inspected.stdout) if inspected.stdout else {}
            self.expect(info.get("structure") == expected, f"inspect oversized {label}: {info.get('structure')!r}")
            self.expect(info.get("size") == len(blob) and info.get("sha256") == digest(blob),
                        f"inspect oversized {label}: size or digest")
            path.unlink()

    def check_endless_and_huge_input(self):
        # A device that never ends and a sparse file far larger than any
        # firmware: refused at once, having read no more than a valid file
        # can hold (an endless read would hang, a whole one exhaust memory).
        if self.launcher or not Path("/dev/zero").exists():
            return
        folder = self.work / "huge"
        folder.mkdir(parents=True)
        sparse = folder / "sparse.bin"
        with open(sparse, "wb") as handle:
            handle.truncate(5 * 1024 ** 3)
        out = str(folder / "out")
        cases = [
            ("pack --raw /dev/zero", ["pack", "--model", "tocca2", "--version", "1.0", "--raw", "/dev/zero",
                                      "--out-dir", out], 2, "raw binary of more than 126976 bytes does not fit pages 4"),
            ("pack 4:/dev/zero", ["pack", "--model", "tocca2", "--version", "1.0", "--out-dir", out, "4:/dev/zero"], 2,
             "is larger than 1024 bytes"),
            ("pack --raw 5 GB", ["pack", "--model", "tocca2", "--version", "1.0", "--raw", str(sparse), "--first-page",
                                 "100", "--out-dir", out], 2, f"raw binary of {5 * 1024 ** 3} bytes does not fit pages 100"),
            ("pack --raw empty", ["pack", "--model", "tocca2", "--version", "1.0", "--raw", "/dev/null",
                                  "--out-dir", out], 2, "is empty"),
            ("inspect /dev/zero", ["inspect", "/dev/zero"], 1, ""),
            ("verify /dev/zero", ["verify", "/dev/zero"], 1, ""),
        ]
        for label, args, code, message in cases:
            try:
                result = subprocess.run([*self.command, *args], capture_output=True, text=True, check=False,
                                        timeout=60)
            except subprocess.TimeoutExpired:
                self.expect(False, f"{label}: still running after 60 s")
                continue
            self.expect(result.returncode == code, f"{label}: exit {result.returncode}, expected {code}: "
                                                   f"{result.stdout}{result.stderr}")
            self.expect(message in result.stderr, f"{label}: stderr lacks {message!r}: {result.stderr!r}")
        self.expect(not (folder / "out").exists() or not any((folder / "out").iterdir()), "a refused pack wrote a file")
        inspected = subprocess.run([*self.command, "inspect", "--json", "/dev/zero"], capture_output=True, text=True,
                                   check=False, timeout=60)
        info = json.loads(inspected.stdout) if inspected.stdout else {}
        self.expect(info.get("structure") == "invalidContent" and info.get("sha256") == "",
                    f"inspect --json /dev/zero: {info}")
        sparse.unlink()

    def check_unreadable_paths(self):
        # A named file that cannot be read is said to be what it is, not
        # missing; a missing one keeps the file rules' sentence.
        if self.launcher:
            return
        folder = self.work / "unreadable"
        (folder / "folder.fw").mkdir(parents=True)
        (folder / "loop.fw").symlink_to("loop.fw")
        (folder / "dangling.fw").symlink_to("gone.fw")
        cases = [("folder.fw", "is a folder, not a file"),
                 ("loop.fw", "is a symbolic link that leads to no file"),
                 ("dangling.fw", "is a symbolic link that leads to no file"),
                 ("missing.fw", "does not exist or is empty")]
        if os.geteuid() != 0:  # root reads every file
            locked = folder / "locked.fw"
            locked.write_bytes(b"x")
            locked.chmod(0)
            cases.append(("locked.fw", "cannot be read: you have no permission to read it"))
        for name, sentence in cases:
            result = self.run("verify", str(folder / name))
            self.expect(result.returncode == 1 and f"Firmware file '{name}' {sentence}" in result.stdout,
                        f"verify {name}: exit {result.returncode}: {result.stdout!r}")

    def check_usage_errors(self):
        for args in (["pack", "--model", "tocca3", "--version", "1.0", "--out-dir", str(self.work)],
                     ["pack", "--model", "tocca2", "--version", "1.01", "--out-dir", str(self.work)],
                     ["pack", "--model", "tocca2", "--version", "1.0", "--out-dir", str(self.work), "3:x"],
                     ["frobnicate"], []):
            result = self.run(*args)
            self.expect(result.returncode == 2, f"{args}: exit {result.returncode}, expected 2")
        help_text = self.run("--help")
        self.expect(help_text.returncode == 0 and "Exit status" in help_text.stdout, "--help lacks exit status")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--launcher", help="program that runs the tool (Wine for a Windows build)")
    args = parser.parse_args()
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)

    checker = Checker(args.tool, work, args.launcher)
    checker.check_verify()
    checker.check_pack_matches_independent_bytes()
    checker.check_inspect()
    checker.check_oversized_files()
    checker.check_endless_and_huge_input()
    checker.check_unreadable_paths()
    checker.check_usage_errors()
    return report_failures(checker.failures)


if __name__ == "__main__":
    sys.exit(main())
