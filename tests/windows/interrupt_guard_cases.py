#!/usr/bin/env python3
"""Ctrl+C reaching varnel-fwupdate's update guard under Wine, as it reaches a
console program: Wine turns the SIGINT of a Ctrl+C in the terminal into the
console's CTRL_C_EVENT. interrupt_guard_probe.exe holds the guard while three
arrive (the C runtime's signal handling would end it at the second); without
the guard the first one ends it, which shows the events really arrive."""

import argparse
import signal
import subprocess
import sys
import time
from pathlib import Path
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from failure_report import report_failures  # noqa: E402


def run_probe(launcher, probe, *arguments):
    """Starts the probe, sends Ctrl+C's SIGINT three times once it is
    ready, and returns (exit status, what it printed)."""
    process = subprocess.Popen([launcher, probe, *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, text=True)
    ready = process.stdout.readline()
    if ready.strip() not in ("guarded", "unguarded"):
        process.kill()
        return process.wait(), ready + process.stdout.read()
    for _ in range(3):
        if process.poll() is not None:
            break
        process.send_signal(signal.SIGINT)
        # One at a time, as a user presses the keys.
        time.sleep(0.3)
    try:
        output, _ = process.communicate(timeout=90)
    except subprocess.TimeoutExpired:
        process.kill()
        output, _ = process.communicate()
        return None, ready + output
    return process.returncode, ready + output


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--probe", required=True)
    options = parser.parse_args()
    failures = []

    status, output = run_probe(options.launcher, options.probe)
    if status != 0 or "3 events held off; interrupt recorded: yes" not in output:
        failures.append(f"guarded: exit status {status}, output:\n{output}")

    # Wine reports the exit status of a process that Ctrl+C ended as 0, so
    # only what it printed tells it ended before the three events arrived.
    status, output = run_probe(options.launcher, options.probe, "--unguarded")
    if status is None or "held off" in output:
        failures.append(f"unguarded: the first Ctrl+C did not end the probe (exit status {status}), output:\n{output}")
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
