#!/usr/bin/env python3
"""The Windows build's server clients against the Linux reference server.

Packs a small repository with varnel-fwtool.exe (under Wine), starts the Linux
varnel-fwserver on 127.0.0.1 with a newer tool version and a statistics
database, and beside it a server that misbehaves on purpose
(hostile_http_server.py), runs the Windows test program against both, and
reads the usage record the program posted back from the database.
"""
import argparse
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import time
from pathlib import Path
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from failure_report import report_failures  # noqa: E402
from hostile_http_server import HostileServer  # noqa: E402


def windows_path(path):
    """The path as a Windows program under Wine sees it (drive Z: is /)."""
    return "Z:" + str(path).replace("/", "\\")


def start_server(fwserver, repository, database, log_path):
    log = open(log_path, "w", encoding="utf-8")
    server = subprocess.Popen(
        [fwserver, "--repo", str(repository), "--port", "0", "--tool-version", "9.9.0", "--stats-db", str(database)],
        stdout=log,
        stderr=subprocess.STDOUT,
    )
    for _ in range(200):
        match = re.search(r"^listening on (http://127\.0\.0\.1:\d+)", log_path.read_text(), re.MULTILINE)
        if match:
            return server, match.group(1) + "/"
        if server.poll() is not None:
            break
        time.sleep(0.05)
    server.kill()
    raise RuntimeError("varnel-fwserver did not start:\n" + log_path.read_text())


def refusing_base():
    """A base on a loopback port nobody listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{probe.getsockname()[1]}/"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True, help="runs a Windows program (Wine)")
    parser.add_argument("--tests", required=True, help="the Windows test program")
    parser.add_argument("--fwtool", required=True, help="varnel-fwtool.exe")
    parser.add_argument("--fwserver", required=True, help="the Linux varnel-fwserver")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    repository = work / "repository"
    repository.mkdir(parents=True)

    raw = work / "raw.bin"
    raw.write_bytes(bytes((i * 7 + 3) % 256 for i in range(5 * 1024)))
    for version in ("3.0", "3.1"):
        packed = subprocess.run(
            [args.launcher, args.fwtool, "pack", "--model", "tocca2", "--version", version,
             "--out-dir", str(repository), "--raw", str(raw)],
            capture_output=True, text=True, check=False)
        if packed.returncode != 0:
            print("FAIL: varnel-fwtool.exe pack:", packed.stdout, packed.stderr)
            return 1

    database = work / "statistics.sqlite"
    server, base = start_server(args.fwserver, repository, database, work / "fwserver.log")
    try:
        with HostileServer(base) as hostile:
            environment = dict(os.environ, VARNEL_TEST_SERVER_BASE=base, VARNEL_TEST_HOSTILE_BASE=hostile.base,
                               VARNEL_TEST_REFUSING_BASE=refusing_base(),
                               VARNEL_TEST_REPOSITORY=windows_path(repository))
            # Wine hands the Windows program the variables of this process.
            tests = subprocess.run([args.launcher, args.tests], env=environment, check=False)
    finally:
        server.terminate()
        server.wait(timeout=30)

    failures = []
    if tests.returncode != 0:
        failures.append(f"the Windows test program failed with exit status {tests.returncode}")
    with sqlite3.connect(database) as connection:
        rows = connection.execute("SELECT os_type, os_version, device_id, fw_version_to FROM usage_statistics").fetchall()
    if len(rows) != 1:
        failures.append(f"{len(rows)} usage records stored, expected 1")
    else:
        os_type, os_version, device_id, target = rows[0]
        if (os_type, device_id, target) != ("Windows", "1", "3.2"):
            failures.append(f"stored record {rows[0]!r}")
        if not re.fullmatch(r"Windows (11|10|8\.1|8\.0|7|Vista|XP|2000)", os_version):
            failures.append(f"os_version {os_version!r} is none of JUCE's Windows names")
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
