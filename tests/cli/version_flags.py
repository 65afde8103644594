#!/usr/bin/env python3
"""Each command-line tool answers --version with its name and the project
version on standard output and exits 0, although each otherwise requires a
subcommand or an option."""

import argparse
import re
import subprocess
import sys

# A debug build of JUCE names itself on standard error as it starts.
JUCE_DEBUG_BANNER = re.compile(r"JUCE v[0-9.]+")


def unexpected_errors(stderr):
    return [line for line in stderr.splitlines() if not JUCE_DEBUG_BANNER.fullmatch(line)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--project-version", required=True)
    parser.add_argument("tools", nargs="+", help="<name>=<executable>")
    options = parser.parse_args()

    failures = []
    for pair in options.tools:
        name, executable = pair.split("=", 1)
        expected = f"{name} {options.project_version}"
        result = subprocess.run([executable, "--version"], capture_output=True, text=True, timeout=60, check=False)
        if result.returncode != 0 or result.stdout.strip() != expected or unexpected_errors(result.stderr):
            failures.append(f"FAIL: {name} --version: exit {result.returncode}, out {result.stdout!r}, "
                            f"err {result.stderr!r}, expected {expected!r}")
    print("\n".join(failures + [f"{len(options.tools) - len(failures)} passed, {len(failures)} failed"]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
