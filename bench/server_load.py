#!/usr/bin/env python3
"""The firmware server under 200 concurrent clients: requests per second and
the 99th-percentile latency of the firmware list, a firmware file download and
the statistics post, against the bare varnel-fwserver and against Debian's
nginx serving the tree of `varnel-fwtool publish` (stats.php passed on to
varnel-fwserver). Afterwards every usage record is held against the server's
database: each one answered 200 is stored exactly once, and nothing else is.

    bench/server_load.py [build-dir, default build] [--seconds 20] [--clients 200]
                         [--requests list,download,statistics]

The load comes from wrk (bench/server_load.lua) on loopback; both servers and
wrk share the machine's cores, so the figures are the whole system's. Each
server's output, nginx's prefix and the statistics database live in a private
temporary folder; every process started here is ended on every way out."""

import argparse
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "server"))
sys.path.insert(0, str(ROOT / "tests" / "support"))
from static_publication import TOOL_VERSION, FwServer, Nginx, ask  # noqa: E402
from statistics_records import access_pair, record_body  # noqa: E402

# The images of a real release: 124 pages of 1024 bytes, as in the update
# engine's benchmark; two models, a beta beside the releases.
PAGES = 124
FIRMWARES = [("tocca2", "4.0"), ("tocca2", "4.2"), ("tocca2", "4.3"), ("tocca2", "4.4-beta"), ("pendulo", "3.1")]
DOWNLOAD = "/firmware-tocca2-4.3.fw"
LIST = "/?deviceid=16"
STATISTICS = "/stats.php"
# Stands in device_name for each record's own tag (run, thread, number).
TAG = "BENCHTAG"
# wrk's own duration beyond the threads' time: only a backstop, for each
# thread stops by itself once its last request is answered.
WRK_BACKSTOP = 5
# A latency over wrk's time-out is counted as an error and left out of its
# histogram; none should be, so the time-out is far above any answer's.
WRK_TIMEOUT = "30s"


def pack_repository(fwtool, repository):
    repository.mkdir()
    for seed, (model, version) in enumerate(FIRMWARES):
        raw = repository / "raw.bin"
        raw.write_bytes(bytes(((i * 13 + seed) & 0xFF) for i in range(PAGES * 1024)))
        subprocess.run([fwtool, "pack", "--model", model, "--version", version, "--raw", str(raw), "--first-page", "4",
                        "--out-dir", str(repository)], capture_output=True, check=True)
        raw.unlink()


class BenchNginx(Nginx):
    """The tests' nginx, set up as a site would be for load: a worker per
    core, room for the clients and as many connections to varnel-fwserver,
    and no access log (the bare server keeps none either)."""

    def main_configuration(self):
        text = super().main_configuration()
        text = text.replace("worker_processes 1;", "worker_processes auto;")
        text = text.replace("worker_connections 256;", "worker_connections 4096;")
        return text.replace(f"access_log {self.prefix}/access.log;", "access_log off;")


def load_average():
    return float(Path("/proc/loadavg").read_text().split()[0])


def parse_wrk(output):
    """The lines printed by server_load.lua's done()."""
    result = {"threads": []}
    for line in output.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "latency_us":
            result["p50_ms"], result["p99_ms"], result["max_ms"] = (int(words[i]) / 1000 for i in (2, 4, 6))
        elif words[0] == "errors":
            result["errors"] = {words[i]: int(words[i + 1]) for i in range(1, len(words), 2)}
        elif words[0] == "thread":
            fields = dict(zip(words[0::2], words[1::2]))
            result["threads"].append(fields)
    return result


def numbers(listed):
    return [] if listed == "-" else [entry for entry in listed.split(",") if entry]


def run_wrk(work, wrk_script, port, method, path, run, args, body=None):
    """One measurement: every client repeats the request for the given time.
    Returns the parsed figures and, for usage records, their tags by fate.
    The downloads and lists run on as many wrk threads as there are cores, so
    that wrk takes as little from the servers as it can (one thread per
    client costs the bare server's list up to a third of its rate here); the
    records need one thread per client to be followed one by one, and the
    store's commits, not wrk, bound their rate."""
    tracked = body is not None
    threads = args.clients if tracked else min(args.clients, os.cpu_count() or 1)
    settings = work / f"wrk-{run}.txt"
    lines = [f"method {method}", f"path {path}", f"seconds {args.seconds}", f"run {run}", f"track {int(tracked)}"]
    if tracked:
        before, after = body.split(TAG)
        lines += [f"body_before {before}", f"body_after {after}"]
    settings.write_text("\n".join(lines) + "\n")
    settings.chmod(0o600)

    load_before = load_average()
    done = subprocess.run(["wrk", "--threads", str(threads), "--connections", str(args.clients),
                           "--duration", f"{args.seconds + WRK_BACKSTOP}s", "--timeout", WRK_TIMEOUT,
                           "--script", str(wrk_script), f"http://127.0.0.1:{port}", "--", str(settings)],
                          capture_output=True, text=True, timeout=args.seconds + WRK_BACKSTOP + 120, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"wrk failed ({done.returncode}): {done.stderr}{done.stdout}")
    figures = parse_wrk(done.stdout)
    figures["load"] = (load_before, load_average())

    reported = figures["threads"]
    if len(reported) != threads:
        raise RuntimeError(f"wrk reported {len(reported)} of {threads} threads:\n{done.stdout}")
    first = min(float(t["first"]) for t in reported)
    last = max(float(t["last"]) for t in reported)
    figures["answered"] = sum(int(t["answered"]) for t in reported)
    figures["refused"] = sum(len(numbers(t["refused"])) for t in reported)
    figures["rate"] = (figures["answered"] + figures["refused"]) / (last - first)

    fates = {"answered": set(), "not_answered": set(), "refused": set()}
    for t in reported if tracked else []:
        refused = {int(entry.split(":")[0]) for entry in numbers(t["refused"])}
        unanswered = {int(n) for n in numbers(t["never_answered"])}
        if t["in_flight"] != "-":
            unanswered.add(int(t["in_flight"]))
        for n in range(1, int(t["sent"]) + 1):
            tag = f"{run}-{t['thread']}-{n}"
            fate = "refused" if n in refused else "not_answered" if n in unanswered else "answered"
            fates[fate].add(tag)
    return figures, fates


def stored_tags(stats_db, run):
    prefix = f"Tocca II bench {run}-"
    with sqlite3.connect(f"file:{stats_db}?mode=ro", uri=True) as db:
        names = [row[0] for row in db.execute("SELECT device_name FROM usage_statistics")]
    return [name[len("Tocca II bench "):] for name in names if name.startswith(prefix)]


def exactly_once(stats_db, run, fates):
    """Every record answered 200 is stored once; a record never answered may
    or may not be stored (its client gave up), but once at most; a refused
    one is not stored; and no other record of this run appears."""
    tags = stored_tags(stats_db, run)
    stored = set(tags)
    problems = []
    duplicates = len(tags) - len(stored)
    if duplicates:
        problems.append(f"{duplicates} records stored more than once")
    lost = fates["answered"] - stored
    if lost:
        problems.append(f"{len(lost)} records answered 200 but not stored, e.g. {sorted(lost)[:5]}")
    stored_refused = fates["refused"] & stored
    if stored_refused:
        problems.append(f"{len(stored_refused)} refused records stored, e.g. {sorted(stored_refused)[:5]}")
    strangers = stored - fates["answered"] - fates["not_answered"] - fates["refused"]
    if strangers:
        problems.append(f"{len(strangers)} stored records that were never sent, e.g. {sorted(strangers)[:5]}")
    unanswered_stored = len(fates["not_answered"] & stored)
    summary = (f"{len(tags)} rows for {len(fates['answered'])} records answered 200"
               f" ({unanswered_stored} more stored whose answer the client never saw), {duplicates} duplicates")
    return summary, problems


def check_answers(fwserver_port, nginx_port, repository, body):
    """Before the load: both servers answer each measured request properly."""
    stored = next(repository.glob("tocca2-4.3-*.fw")).read_bytes()
    for port in (fwserver_port, nginx_port):
        status, _, listed = ask(port, "GET", LIST)
        if status != 200 or not listed.startswith(b"FWLIST:"):
            raise RuntimeError(f"the list on port {port}: {status} {listed[:40]!r}")
        status, _, file = ask(port, "GET", DOWNLOAD)
        if status != 200 or file != stored:
            raise RuntimeError(f"the download on port {port}: {status}, {len(file)} bytes")
        status, _, answer = ask(port, "POST", STATISTICS, body.replace(TAG, f"check-{port}").encode(),
                                {"Content-Type": "application/x-www-form-urlencoded"})
        if status != 200:
            raise RuntimeError(f"the statistics post on port {port}: {status} {answer!r}")


def measure(args, work):
    private = work / "private"  # the statistics database and the wrk settings with the access pair
    private.mkdir(mode=0o700)
    repository = work / "repo"
    pack_repository(args.fwtool, repository)
    body = record_body(access_pair(args.build_settings), device_name=f"Tocca II bench {TAG}").decode()
    stats_db = private / "stats.sqlite"

    fwserver = FwServer(args.fwserver, repository, stats_db, work / "fwserver.log")
    nginx = BenchNginx(args.nginx, work / "nginx", work / "site" / "nginx-site.conf")

    def publish(port):
        result = subprocess.run([args.fwtool, "publish", str(repository), str(work / "site"), "--listen",
                                 f"127.0.0.1:{port}", "--statistics-server", f"127.0.0.1:{fwserver.port}",
                                 "--tool-version", TOOL_VERSION], capture_output=True, text=True, check=False)
        if result.returncode != 0:
            raise RuntimeError(f"publish failed: {result.stderr}")

    try:
        nginx.start(publish)
        check_answers(fwserver.port, nginx.port, repository, body)
        # The others' load, before this adds its own.
        print(f"{args.clients} clients, {args.seconds} s each, {os.cpu_count()} cores, load average "
              f"{load_average():.1f} before the first run; varnel-fwserver on port {fwserver.port}, "
              f"nginx on port {nginx.port}", flush=True)
        rows, problems = [], []
        requests = [("list", "GET", LIST, None), ("download", "GET", DOWNLOAD, None),
                    ("statistics", "POST", STATISTICS, body)]
        for name, method, path, request_body in (r for r in requests if r[0] in args.requests):
            for server, port in (("bare", fwserver.port), ("nginx", nginx.port)):
                run = f"{name}-{server}"
                figures, fates = run_wrk(private, args.wrk_script, port, method, path, run, args, request_body)
                check = ""
                if request_body is not None:
                    check, found = exactly_once(stats_db, run, fates)
                    problems += [f"{run}: {problem}" for problem in found]
                errors = sum(figures["errors"].values())
                rows.append((name, server, figures, check))
                print(f"{name:<10} {server:<5} {figures['rate']:8.0f} req/s  p99 {figures['p99_ms']:7.1f} ms"
                      f"  (p50 {figures['p50_ms']:.1f}, max {figures['max_ms']:.1f})  non-200 {figures['refused']}"
                      f"  socket errors {errors}  load {figures['load'][0]:.1f}->{figures['load'][1]:.1f}"
                      + (f"\n           exactly once: {check}" if check else ""), flush=True)
                if figures["refused"] or errors:
                    problems.append(f"{run}: {figures['refused']} answers other than 200, errors {figures['errors']}")
        return problems
    finally:
        nginx.stop()
        fwserver.stop()


def end_on_sigterm(signum, frame):
    # Unwinds through the finally blocks, which end the servers.
    raise SystemExit(128 + signum)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build", type=Path)
    parser.add_argument("--seconds", type=int, default=20, help="time each client repeats each request")
    parser.add_argument("--clients", type=int, default=200)
    parser.add_argument("--requests", type=lambda text: text.split(","), default=["list", "download", "statistics"],
                        help="which to measure, separated by commas")
    parser.add_argument("--nginx", default=shutil.which("nginx") or "/usr/sbin/nginx")
    args = parser.parse_args()
    args.fwtool = args.build / "tools" / "varnel-fwtool"
    args.fwserver = args.build / "server" / "varnel-fwserver"
    args.build_settings = args.build / "src" / "generated" / "BuildSettings.h"
    args.wrk_script = Path(__file__).resolve().parent / "server_load.lua"
    for needed in (args.fwtool, args.fwserver, args.build_settings):
        if not needed.exists():
            sys.exit(f"no {needed}: build the tree first (scripts/build.sh {args.build})")
    for program in ("wrk", args.nginx):
        if not shutil.which(program):
            sys.exit(f"{program} is not installed: run scripts/install-deps.sh as root")
    signal.signal(signal.SIGTERM, end_on_sigterm)

    with tempfile.TemporaryDirectory(prefix="varnel-server-load-") as folder:
        work = Path(folder)
        work.chmod(0o755)  # nginx reads the publication as nobody when this runs as root
        try:
            problems = measure(args, work)
        except (RuntimeError, OSError, subprocess.SubprocessError) as error:
            problems = [f"raised {type(error).__name__}: {error}"]
    for problem in problems:
        print("FAULT:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
