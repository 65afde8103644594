#!/usr/bin/env python3
"""varnel-fwtool.exe under Wine with firmware files in folders named in
Latin, Polish and Japanese script: it packs a file into each folder, then
verifies and inspects it there. A program that took its arguments in the
ANSI code page would not find them.

  non_ascii_paths.py --launcher WINE-RUN --fwtool varnel-fwtool.exe --work FOLDER
"""
import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from failure_report import report_failures  # noqa: E402

FOLDER_NAMES = ("Jürgen", "Łódź", "日本語のフォルダ")


def run(launcher, program, *arguments):
    # Wine reads the Unix arguments in the locale's encoding.
    environment = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return subprocess.run([launcher, program, *arguments], capture_output=True, text=True,
                          encoding="utf-8", errors="replace", env=environment, check=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--fwtool", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    failures = []
    for name in FOLDER_NAMES:
        folder = work / name
        folder.mkdir(parents=True)
        raw = folder / "räw.bin"
        raw.write_bytes(bytes((i * 7 + 3) % 256 for i in range(3 * 1024)))
        packed = run(args.launcher, args.fwtool, "pack", "--model", "tocca2", "--version", "3.1",
                     "--out-dir", str(folder), "--raw", str(raw))
        files = sorted(folder.glob("*.fw"))
        if packed.returncode != 0 or len(files) != 1:
            failures.append(f"pack into {folder}: exit status {packed.returncode}, {len(files)} files; "
                            f"{packed.stdout} {packed.stderr}")
            continue
        for command in ("verify", "inspect"):
            result = run(args.launcher, args.fwtool, command, str(files[0]))
            if result.returncode != 0:
                failures.append(f"{command} {files[0]}: exit status {result.returncode}; "
                                f"{result.stdout} {result.stderr}")
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
