"""The end of the project's Python test scripts: every failure on a line of
its own, then their count, and the exit status for the test runner."""

import sys


def report_failures(failures, stream=None):
    """Prints each failure after "FAIL:" and their count; returns 1 when there
    was any, else 0."""
    stream = stream or sys.stdout
    for failure in failures:
        print("FAIL:", failure, file=stream)
    print(f"{len(failures)} failures", file=stream)
    return 1 if failures else 0
