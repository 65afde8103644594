#!/usr/bin/env python3
"""A repository published with `varnel-fwtool publish` and served by the real
nginx, next to varnel-fwserver serving the same repository: every kind of
request gets the same answer from both (status, body, type, disposition),
varnel-fwupdate's check, list and update say the same through both, and the
usage record of an update through nginx lands in varnel-fwserver's store.
Publications that must be refused are refused with a clear error and leave
the earlier publication as it was.

nginx runs unprivileged (as nobody when the test runs as root), on a free
loopback port, with its prefix, logs and temporary folders in a private
temporary folder; the system's configuration is neither read nor touched.
Readiness is polled with a generous deadline, never waited for blindly."""

import argparse
import http.client
import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from failure_report import report_failures  # noqa: E402
from statistics_records import access_pair, record_body, stored_rows  # noqa: E402

READY_DEADLINE = 60  # seconds; both servers start in well under one
CLIENT_TIMEOUT = 30
NGINX_PORT_ATTEMPTS = 5  # another program may take a free port before nginx binds it
TOOL_VERSION = "1.9.3"

# Every kind of entry: both models, releases, betas and alphas, a beta and an
# alpha of the latest release's own number, a pre-release newer than the
# latest release, and a file that is no firmware at all.
FIRMWARES = [("tocca2", v) for v in ["4.0", "4.2", "4.3", "4.3-beta", "4.4-beta", "4.5-alpha"]] + \
            [("pendulo", v) for v in ["2.9", "3.1", "3.1-alpha", "3.2-beta"]]

LIST_QUERIES = ["deviceid=1", "deviceid=16", "deviceid=0", "deviceid=2", "deviceid=abc", "deviceid=016",
                "deviceid=0000000016", "deviceid=00000000016", "deviceid=", "deviceid", "foo=bar", "",
                "deviceid=16&beta=1", "deviceid=16&alpha=1", "deviceid=16&beta=1&alpha=1", "alpha=1&deviceid=1&beta=1",
                "deviceid=1&beta=0", "deviceid=1&beta=1&beta=0", "deviceid=1&beta=0&beta=1", "deviceid=2&deviceid=1",
                "xdeviceid=1", "deviceid=1&alpha", "deviceid=1&downloadlatest=1", "deviceid=16&downloadlatest=1",
                "downloadlatest=1&deviceid=16&beta=1&alpha=1", "deviceid=0&downloadlatest=1",
                "deviceid=7&downloadlatest=1", "deviceid=1&downloadlatest=0", "downloadlatest=1"]
OTHER_PATHS = ["/firmware-tocca2-9.9.fw", "/beta/firmware-tocca2-4.3.fw", "/firmware-tocca2-4.4-beta.fw", "/beta/",
               "/beta", "/alpha", "/index.html", "/nginx-site.conf", "/answers/list/16", "/files/firmware-tocca2-4.3.fw",
               "/.varnel/list/16", "/.varnel/latest/16", "/versionchecker.php?software=1", "/versionchecker.php",
               "/versionchecker.php?software=2", "/versionchecker.php?software=1&software=2", "/stats.php",
               "/README.txt"]
COMPARED_HEADERS = ["Content-Type", "Content-Disposition", "Content-Length"]


def served_path(model, version):
    folder = "beta/" if version.endswith("-beta") else "alpha/" if version.endswith("-alpha") else ""
    return f"/{folder}firmware-{model}-{version}.fw"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def ask(port, method, target, body=None, headers=None):
    """One request on its own connection: (status, headers, body)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=CLIENT_TIMEOUT)
    try:
        connection.request(method, target, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.headers, response.read()
    finally:
        connection.close()


def wait_until(condition, what):
    deadline = time.monotonic() + READY_DEADLINE
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise RuntimeError(f"{what} within {READY_DEADLINE} s")


def tree_snapshot(folder):
    """Every file under a folder with its bytes, to show that nothing changed."""
    if not folder.exists():
        return None
    return {str(path.relative_to(folder)): path.read_bytes() for path in sorted(folder.rglob("*")) if path.is_file()}


class Tools:
    def __init__(self, args):
        self.fwtool, self.fwupdate, self.access = args.fwtool, args.fwupdate, args.access

    def pack(self, folder, model, version, seed):
        raw = folder / f"raw-{model}-{version}.bin"
        raw.write_bytes(bytes(((i * 13 + seed) & 0xFF) for i in range(6 * 1024)))
        subprocess.run([self.fwtool, "pack", "--model", model, "--version", version, "--raw", str(raw),
                        "--first-page", "4", "--out-dir", str(folder)], capture_output=True, check=True)
        raw.unlink()

    def publish(self, repository, output, *options):
        return subprocess.run([self.fwtool, "publish", str(repository), str(output), *options], capture_output=True,
                              text=True, timeout=CLIENT_TIMEOUT, check=False)

    def record(self, **overrides):
        return record_body(self.access, **overrides)


class FwServer:
    """varnel-fwserver on a free loopback port, storing statistics in a file."""

    def __init__(self, binary, repository, stats_db, log):
        with open(log, "w") as errors:
            self.process = subprocess.Popen([binary, "--repo", str(repository), "--port", "0", "--stats-db",
                                             str(stats_db), "--tool-version", TOOL_VERSION], stdout=subprocess.PIPE,
                                            stderr=errors, text=True)
        line = self.process.stdout.readline().strip()  # printed once it listens, or nothing when it fails
        if not line.startswith("listening on http://127.0.0.1:"):
            self.stop()
            raise RuntimeError(f"varnel-fwserver did not start: {line!r}, see {log}")
        self.port = int(line.rsplit(":", 1)[1].rstrip("/"))
        self.stats_db = stats_db

    def rows(self):
        return stored_rows(self.stats_db)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=CLIENT_TIMEOUT)


class Nginx:
    """The real nginx with the published site, inside a main configuration of
    its own that, like Debian's, includes the site within http { }."""

    def __init__(self, binary, prefix, site):
        self.binary, self.prefix, self.site = binary, prefix, site
        self.prefix.mkdir(parents=True, exist_ok=True)
        self.run_as = pwd.getpwnam("nobody") if os.geteuid() == 0 else None
        if self.run_as:
            os.chown(self.prefix, self.run_as.pw_uid, self.run_as.pw_gid)
        self.process = None
        self.port = None

    def main_configuration(self):
        p = self.prefix
        return f"""daemon off;
master_process on;
worker_processes 1;
pid {p}/nginx.pid;
error_log {p}/error.log;
events {{ worker_connections 256; }}
http {{
    sendfile on;
    tcp_nopush on;
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    gzip on;
    access_log {p}/access.log;
    client_body_temp_path {p}/client_body;
    proxy_temp_path {p}/proxy;
    fastcgi_temp_path {p}/fastcgi;
    uwsgi_temp_path {p}/uwsgi;
    scgi_temp_path {p}/scgi;
    include {self.site};
}}
"""

    def drop_privileges(self):
        if self.run_as:
            os.setgroups([])
            os.setgid(self.run_as.pw_gid)
            os.setuid(self.run_as.pw_uid)

    def start(self, publish):
        """Publishes for a free port and starts nginx on it; another port when
        that one was taken meanwhile."""
        configuration = self.prefix / "nginx.conf"
        configuration.write_text(self.main_configuration())
        for _ in range(NGINX_PORT_ATTEMPTS):
            port = free_port()
            publish(port)
            log = self.prefix / "error.log"
            log.unlink(missing_ok=True)
            (self.prefix / "nginx.pid").unlink(missing_ok=True)
            self.process = subprocess.Popen([self.binary, "-p", str(self.prefix), "-c", str(configuration),
                                             "-e", str(log)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, preexec_fn=self.drop_privileges)
            wait_until(lambda: self.process.poll() is not None or (self.holds_port() and self.answers(port)),
                       "nginx did not start or end")
            if self.process.poll() is None:
                self.port = port
                return
            errors = log.read_text(errors="replace") if log.exists() else ""
            if "Address already in use" not in errors:
                raise RuntimeError(f"nginx did not start:\n{errors}")
        raise RuntimeError(f"nginx found no free port in {NGINX_PORT_ATTEMPTS} attempts")

    def holds_port(self):
        """nginx writes its pid file once its sockets are bound: an answer
        on the port is then this nginx's, not another program's."""
        try:
            return int((self.prefix / "nginx.pid").read_text()) == self.process.pid
        except (OSError, ValueError):
            return False

    def answers(self, port):
        try:
            _, headers, _ = ask(port, "GET", "/")
            return headers.get("Server", "").startswith("nginx")
        except OSError:
            return False

    def access_log(self):
        return (self.prefix / "access.log").read_text(errors="replace")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=CLIENT_TIMEOUT)


def requests_to_compare(tools):
    requests = [("GET", "/?" + query if query else "/", None) for query in LIST_QUERIES]
    requests += [("GET", served_path(model, version), None) for model, version in FIRMWARES]
    requests += [("GET", path, None) for path in OTHER_PATHS]
    requests += [("HEAD", "/?deviceid=16&downloadlatest=1", None), ("HEAD", served_path("tocca2", "4.3"), None)]
    requests += [("POST", "/stats.php", tools.record()),
                 ("POST", "/stats.php", tools.record(fw_version_to="x" * 300)),
                 ("POST", "/stats.php", urllib.parse.urlencode([("wrong", "pair")]).encode()),
                 ("POST", "/", tools.record()), ("POST", served_path("tocca2", "4.3"), tools.record())]
    return requests


def compare_answers(tools, nginx, fwserver):
    failures = []
    for method, target, body in requests_to_compare(tools):
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
        expected, got = (ask(port, method, target, body, headers) for port in (fwserver.port, nginx.port))
        what = f"{method} {target}"
        if got[0] != expected[0]:
            failures.append(f"{what}: status {got[0]} through nginx, {expected[0]} from varnel-fwserver")
        if got[2] != expected[2]:
            failures.append(f"{what}: body {got[2][:80]!r} through nginx, {expected[2][:80]!r} from varnel-fwserver")
        for name in COMPARED_HEADERS:
            if got[1].get(name) != expected[1].get(name):
                failures.append(f"{what}: {name} {got[1].get(name)!r} through nginx, "
                                f"{expected[1].get(name)!r} from varnel-fwserver")
    return failures


def latest_downloads(repository, nginx):
    """The latest releases through nginx, against the repository itself:
    the file's bytes under the file's own name."""
    failures = []
    for code, model, latest in [(1, "pendulo", "3.1"), (16, "tocca2", "4.3")]:
        stored = next(path for path in repository.iterdir()
                      if re.fullmatch(rf"{model}-{re.escape(latest)}-[0-9a-f]{{64}}\.fw", path.name))
        status, headers, body = ask(nginx.port, "GET", f"/?deviceid={code}&downloadlatest=1")
        disposition = headers.get("Content-Disposition")
        if status != 200 or body != stored.read_bytes() or disposition != f'attachment; filename="{stored.name}"':
            failures.append(f"latest {model}: {status}, {len(body)} bytes, {disposition!r}; expected {stored.name}")
    return failures


def fwupdate_through_both(tools, nginx, fwserver):
    """check, list and update through nginx and straight from varnel-fwserver:
    the same words, and the update's record in the store."""
    failures = []
    runs = [["check"], ["list"], ["--yes", "update"]]
    for arguments in runs:
        results = []
        for port in (nginx.port, fwserver.port):
            rows_before = len(fwserver.rows())
            base = f"http://127.0.0.1:{port}/"
            run = subprocess.run([tools.fwupdate, "--simulate", "tocca2@4.2", "--server", base, *arguments],
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300, check=False)
            results.append((run.returncode, run.stdout.replace(base, "<server>")))
            new_rows = fwserver.rows()[rows_before:]
            if arguments[-1] == "update" and [row[3] for row in new_rows] != ["4.3"]:
                failures.append(f"update through port {port}: stored {new_rows}, not one record of 4.3")
        what = " ".join(arguments)
        if results[0][0] != 0:
            failures.append(f"{what} through nginx: exit status {results[0][0]}\n{results[0][1]}")
        if results[0] != results[1]:
            failures.append(f"{what}: through nginx {results[0]!r}, from varnel-fwserver {results[1]!r}")
    if not re.search(r'"POST /stats.php HTTP/1\.[01]" 200 ', nginx.access_log()):
        failures.append("nginx's access log shows no statistics record passed on with 200")
    return failures


def refused_publications(tools, work, publication, nginx):
    """Publications that must not happen: each is refused with its reason,
    and the earlier publication stays as it was (and is still served)."""
    failures = []
    corrupt = work / "repo-corrupt"
    shutil.copytree(work / "repo", corrupt)
    damaged = sorted(corrupt.glob("tocca2-4.2-*.fw"))[0]
    data = bytearray(damaged.read_bytes())
    data[len(data) // 2] ^= 0xFF
    damaged.write_bytes(bytes(data))
    empty = work / "repo-empty"
    empty.mkdir()
    foreign = work / "foreign"
    foreign.mkdir()
    (foreign / "notes.txt").write_text("keep me")
    a_file = work / "a-file"
    a_file.write_text("not a folder")

    cases = [
        ("missing repository", work / "nowhere", publication, [], 1, "does not exist"),
        ("corrupt repository", corrupt, publication, [], 1, f"skipping '{damaged.name}'"),
        ("repository without firmware", empty, publication, [], 1, "holds no usable firmware file"),
        ("output holding other files", work / "repo", foreign, [], 1, "not a publication"),
        ("output that is a file", work / "repo", a_file, [], 1, "is a file, not a folder"),
        ("output below a file", work / "repo", a_file / "site", [], 1, "cannot create"),
        ("listen value that breaks the site", work / "repo", publication, ["--listen", "80; include /etc"], 2,
         "is not an nginx address"),
        ("root nginx would read as a variable", work / "repo", publication, ["--root", "/srv/$site"], 2,
         "is not an absolute path"),
    ]
    for name, repository, output, options, status, reason in cases:
        before = {folder: tree_snapshot(folder) for folder in (publication, foreign)}
        file_before = a_file.read_bytes()
        result = tools.publish(repository, output, *options)
        if result.returncode != status or reason not in result.stderr:
            failures.append(f"{name}: exit status {result.returncode} with {result.stderr!r}, "
                            f"expected {status} and {reason!r}")
        if status == 1 and "nothing was published" not in result.stderr:
            failures.append(f"{name}: the error does not say that nothing was published: {result.stderr!r}")
        if result.stdout:
            failures.append(f"{name}: printed {result.stdout!r} on standard output")
        if any(tree_snapshot(folder) != content for folder, content in before.items()) \
                or a_file.read_bytes() != file_before:
            failures.append(f"{name}: changed files it refused to replace")
        leftovers = [path.name for path in work.iterdir() if path.name.endswith((".publishing", ".previous"))]
        if leftovers:
            failures.append(f"{name}: left {leftovers} behind")
    status, _, body = ask(nginx.port, "GET", "/?deviceid=16")
    if status != 200 or not body.startswith(b"FWLIST:4.3:"):
        failures.append(f"after the refusals nginx answers the list with {status} {body[:40]!r}")
    return failures


def run(args, work):
    tools = Tools(args)
    repository = work / "repo"
    repository.mkdir()
    for seed, (model, version) in enumerate(FIRMWARES):
        tools.pack(repository, model, version, seed)
    (repository / "README.txt").write_text("release notes, not firmware\n")

    fwserver = FwServer(args.fwserver, repository, work / "stats.sqlite", work / "fwserver.log")
    nginx = Nginx(args.nginx, work / "nginx", work / "site" / "nginx-site.conf")
    publications = []

    def publish(port):
        result = tools.publish(repository, work / "site", "--listen", f"127.0.0.1:{port}", "--statistics-server",
                               f"127.0.0.1:{fwserver.port}", "--tool-version", TOOL_VERSION)
        publications.append(result)
        if result.returncode != 0:
            raise RuntimeError(f"publish failed: {result.stderr}")

    try:
        nginx.start(publish)
        print(f"nginx on port {nginx.port}, varnel-fwserver on port {fwserver.port}")
        failures = latest_downloads(repository, nginx)
        for step in (compare_answers, fwupdate_through_both):
            failures += step(tools, nginx, fwserver)
            print(f"{step.__name__}: done")
        failures += refused_publications(tools, work, work / "site", nginx)
        expected_output = f"published {len(FIRMWARES)} firmware files to {work / 'site'}\n"
        if not publications[-1].stdout.startswith(expected_output):
            failures.append(f"publish said {publications[-1].stdout!r}")
        return failures
    finally:
        nginx.stop()
        fwserver.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--fwtool", required=True)
    parser.add_argument("--fwserver", required=True)
    parser.add_argument("--fwupdate", required=True)
    parser.add_argument("--nginx", default=shutil.which("nginx") or "/usr/sbin/nginx")
    parser.add_argument("--build-settings", required=True, type=Path,
                        help="the generated BuildSettings.h, for the statistics access pair")
    args = parser.parse_args()
    args.access = access_pair(args.build_settings)

    if not os.access(args.nginx, os.X_OK):
        return report_failures([f"nginx is not installed ({args.nginx}): run scripts/install-deps.sh as root"])
    with tempfile.TemporaryDirectory(prefix="varnel-static-publication-") as folder:
        work = Path(folder)
        work.chmod(0o755)  # nginx reads the publication as nobody when the test runs as root
        try:
            failures = run(args, work)
        except (RuntimeError, OSError, subprocess.SubprocessError) as error:
            failures = [f"raised {type(error).__name__}: {error}"]
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
