#!/usr/bin/env python3
"""The product's HTTPS path as shipped: the built-in https:// base of the
firmware server, the platform's own HTTP client and the system's trust store.

Runs as root in a network, mount and process namespace of its own (unshare):
only loopback is up, so no request leaves the machine; a private /etc/hosts
puts the firmware server's host name and a few others on loopback addresses;
a private /etc/ssl/certs (the CA bundle and the hashed folder both) holds
only a throwaway certificate authority made with openssl for this run, so
nothing outside the namespace trusts it. nginx from Debian answers TLS on
port 443 of each address, proxying to varnel-fwserver (plain HTTP on
loopback) or redirecting; each case points the host name at another
address. Everything started here ends with the namespace's first process.

On Linux: varnel-fwupdate's list, update and statistics post (a simulated
instrument, the HTTP client and base of the product) and the application's
start-up version question, seen in its window in a private X server. Under
Wine (--windows): the Windows build's server clients through WinINet and the
Windows application's version question, in a private Wine prefix.
"""
import argparse
import json
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import time
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from failure_report import report_failures  # noqa: E402

HERE = Path(__file__).resolve().parent
DEADLINE = 120  # seconds for anything to come up on a loaded machine
MIRROR = "downloads.varnel.example"  # a second trusted host, also on plain http
ELSEWHERE = "elsewhere.varnel.example"  # a host with an untrusted certificate
TRUST_STORE = "/etc/ssl/certs"  # libcurl's CA bundle and folder, and where Wine reads the host's roots
LIST_VERSIONS = ["3.1", "3.0"]  # as the Windows client tests expect


@dataclass
class Case:
    """Where the firmware server's host name points, what answers there, and
    what the tool must make of it."""
    name: str
    address: str
    certificate: str  # trusted | untrusted | othername
    redirect: str = ""  # every request sent on to this origin
    statistics_redirect: str = ""  # only the statistics post sent on
    served: bool = True  # list, files and version answered
    stored: int = 0  # statistics rows one post stores
    in_app: bool = True  # the application's version question is tried too


CASES = [
    Case("trusted certificate", "127.0.0.1", "trusted", stored=1),
    Case("redirect to another trusted host", "127.0.0.2", "trusted", redirect=f"https://{MIRROR}", stored=1),
    Case("redirect to plain http", "127.0.0.3", "trusted", redirect=f"http://{MIRROR}", served=False),
    Case("certificate of an untrusted authority", "127.0.0.4", "untrusted", served=False),
    Case("certificate for another name", "127.0.0.5", "othername", served=False),
    Case("statistics redirected to an untrusted host", "127.0.0.6", "trusted",
         statistics_redirect=f"https://{ELSEWHERE}", in_app=False),
    Case("statistics redirected to plain http", "127.0.0.7", "trusted", statistics_redirect=f"http://{MIRROR}",
         in_app=False),
]
MIRROR_ADDRESS = "127.0.0.1"
ELSEWHERE_ADDRESS = "127.0.0.4"


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, check=False, **options)


def wait_until(condition, what):
    deadline = time.monotonic() + DEADLINE
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} within {DEADLINE} s")
        time.sleep(0.1)


def accepts(address, port):
    try:
        with socket.create_connection((address, port), timeout=5):
            return True
    except OSError:
        return False


# -- outside the namespace --------------------------------------------------
def missing_prerequisites(windows):
    problems = []
    if os.geteuid() != 0:
        problems.append("this test runs as root (it makes a network and mount namespace of its own)")
    tools = [("unshare", "util-linux"), ("ip", "iproute2"), ("nginx", "nginx"), ("openssl", "openssl"),
             ("Xvfb", "xvfb"), ("xdotool", "xdotool")] + ([("wine", "wine")] if windows else [])
    for tool, package in tools:
        if shutil.which(tool) is None:
            problems.append(f"'{tool}' is missing (package {package}; scripts/install-deps.sh installs it)")
    return problems


def enter_namespace(windows):
    problems = missing_prerequisites(windows)
    if problems:
        return report_failures(problems)
    # The test's first process is the namespace's init: when it ends, the
    # kernel ends every process left in it.
    command = ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
               sys.executable, str(Path(__file__).resolve()), "--inside"] + sys.argv[1:]
    return subprocess.run(command, check=False).returncode


# -- inside the namespace ---------------------------------------------------
class Certificates:
    """A throwaway authority, certificates it signs, and one of another
    authority that nobody trusts; all made with the openssl CLI."""

    def __init__(self, folder, host):
        self.folder = folder
        folder.mkdir(parents=True)
        self.authority("authority", "Varnel Test Authority")
        self.authority("stranger", "Untrusted Test Authority")
        self.leaf("trusted", "authority", [host])
        self.leaf("mirror", "authority", [MIRROR])
        self.leaf("othername", "authority", ["other.varnel.example"])
        self.leaf("untrusted", "stranger", [host, ELSEWHERE])

    def openssl(self, *arguments):
        result = run(["openssl", *arguments], cwd=self.folder)
        if result.returncode != 0:
            raise RuntimeError(f"openssl {' '.join(arguments)}: {result.stderr}")
        return result.stdout

    def authority(self, name, common_name):
        self.openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", "2", "-subj", f"/CN={common_name}",
                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def leaf(self, name, authority, hosts):
        (self.folder / f"{name}.ext").write_text(
            "subjectAltName=" + ",".join(f"DNS:{host}" for host in hosts) + "\n"
            "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        self.openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={hosts[0]}")
        self.openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{authority}.pem", "-CAkey", f"{authority}.key",
                     "-CAcreateserial", "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.pem")

    def trust_store(self):
        """A folder to stand for /etc/ssl/certs: the bundle and the hashed
        link, both holding the throwaway authority alone."""
        store = self.folder / "store"
        store.mkdir()
        shutil.copy(self.folder / "authority.pem", store / "ca-certificates.crt")
        subject_hash = self.openssl("x509", "-hash", "-noout", "-in", "authority.pem").strip()
        (store / f"{subject_hash}.0").symlink_to("ca-certificates.crt")
        return store


def bind_mount(source, target):
    result = run(["mount", "--bind", str(source), target])
    if result.returncode != 0:
        raise RuntimeError(f"mount --bind {source} {target}: {result.stderr}")


class HostsFile:
    """/etc/hosts of the namespace, rewritten in place for each case."""

    def __init__(self, path, host):
        self.path = path
        self.host = host
        self.point_to("127.0.0.1")
        bind_mount(path, "/etc/hosts")

    def point_to(self, address):
        self.path.write_text(f"127.0.0.1 localhost\n{address} {self.host}\n"
                             f"{MIRROR_ADDRESS} {MIRROR}\n{ELSEWHERE_ADDRESS} {ELSEWHERE}\n")


def nginx_configuration(work, certificates, host, base_path, backend):
    proxy = f"proxy_pass {backend}/; proxy_set_header Host $host;"

    def server(listen, name, certificate, locations, log):
        tls = (f"ssl_certificate {certificates / certificate}.pem; "
               f"ssl_certificate_key {certificates / certificate}.key;") if certificate else ""
        return (f"  server {{ listen {listen}{' ssl' if certificate else ''}; server_name {name}; {tls}\n"
                f"    access_log {work}/{log}.access.log;\n{locations}  }}\n")

    servers = []
    for number, case in enumerate(CASES):
        if case.redirect:
            locations = f"    location / {{ return 307 {case.redirect}$request_uri; }}\n"
        else:
            locations = f"    location {base_path} {{ {proxy} }}\n"
        if case.statistics_redirect:
            locations += f"    location = {base_path}stats.php {{ return 307 {case.statistics_redirect}/stats.php; }}\n"
        servers.append(server(f"{case.address}:443", host, case.certificate, locations, f"case{number}"))
    servers.append(server(f"{MIRROR_ADDRESS}:443", MIRROR, "mirror", f"    location / {{ {proxy} }}\n", "mirror"))
    servers.append(server(f"{MIRROR_ADDRESS}:80", MIRROR, None, f"    location / {{ {proxy} }}\n", "plain"))
    temp = " ".join(f"{kind}_temp_path {work}/temp-{kind};" for kind in ("client_body", "proxy", "fastcgi",
                                                                             "uwsgi", "scgi"))
    return (f"user root;\nworker_processes 1;\npid {work}/nginx.pid;\nerror_log {work}/error.log info;\n"
            f"daemon off;\nevents {{ worker_connections 256; }}\n"
            f"http {{\n  {temp}\n  access_log {work}/access.log;\n" + "".join(servers) + "}\n")


class World:
    """The namespace's servers: varnel-fwserver and nginx in front of it."""

    def __init__(self, options, base):
        self.options = options
        self.work = Path(options.work)
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        self.processes = []
        self.logs = []
        # The environment of the programs under test; the X server adds its display.
        self.app_environment = dict(os.environ)
        parsed = urllib.parse.urlsplit(base)
        self.host, self.base_path = parsed.hostname, parsed.path

        if run(["ip", "link", "set", "lo", "up"]).returncode != 0:
            raise RuntimeError("loopback could not be brought up in the namespace")
        self.certificates = Certificates(self.work / "certificates", self.host)
        bind_mount(self.certificates.trust_store(), TRUST_STORE)
        self.hosts = HostsFile(self.work / "hosts", self.host)
        self.repository = self.work / "repository"
        for number, version in enumerate(reversed(LIST_VERSIONS)):
            self.pack(version, seed=number)
        self.database = self.work / "statistics.sqlite"
        backend = self.start_fwserver()
        self.start_nginx(backend)

    def pack(self, version, seed):
        self.repository.mkdir(exist_ok=True)
        raw = self.work / "raw.bin"
        raw.write_bytes(bytes(((i * 7 + seed) & 0xFF) for i in range(4 * 1024)))
        packed = run([self.options.fwtool, "pack", "--model", "tocca2", "--version", version, "--raw", str(raw),
                      "--first-page", "4", "--out-dir", str(self.repository)])
        if packed.returncode != 0:
            raise RuntimeError(f"varnel-fwtool pack: {packed.stderr}")

    def start(self, command, log_name):
        log = open(self.work / log_name, "w", encoding="utf-8")
        self.logs.append(log)
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
        self.processes.append(process)
        return process

    def start_fwserver(self):
        log = self.work / "fwserver.log"
        self.start([self.options.fwserver, "--repo", str(self.repository), "--port", "0", "--tool-version", "9.9.0",
                    "--stats-db", str(self.database)], log.name)
        wait_until(lambda: "listening on http://127.0.0.1:" in log.read_text(), "varnel-fwserver did not start")
        return log.read_text().split("listening on ", 1)[1].split()[0].rstrip("/")

    def start_nginx(self, backend):
        configuration = self.work / "nginx.conf"
        configuration.write_text(nginx_configuration(self.work, self.certificates.folder, self.host, self.base_path,
                                                     backend))
        nginx = self.start(["nginx", "-e", str(self.work / "error.log"), "-c", str(configuration)], "nginx.log")
        listeners = [(case.address, 443) for case in CASES] + [(MIRROR_ADDRESS, 80)]

        def all_listening():
            if nginx.poll() is not None:
                raise RuntimeError("nginx ended:\n" + (self.work / "error.log").read_text())
            return all(accepts(address, port) for address, port in listeners)

        wait_until(all_listening, "nginx did not listen")

    def stored_rows(self):
        with sqlite3.connect(f"file:{self.database}?mode=ro", uri=True) as database:
            return database.execute("SELECT COUNT(*) FROM usage_statistics").fetchone()[0]

    def log_of(self, case):
        return self.work / f"case{CASES.index(case)}.access.log"

    def plain_requests(self):
        plain = self.work / "plain.access.log"
        return plain.read_text().splitlines() if plain.exists() else []

    def end(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for log in self.logs:
            log.close()


def unable_sentence(base):
    return f"Unable to download list from {base}?deviceid=16 - please check your internet connection"


@dataclass
class Checks:
    failures: list = field(default_factory=list)

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)


# -- Linux ------------------------------------------------------------------
def fwupdate(options, base, *arguments):
    """varnel-fwupdate with a simulated Tocca II on 3.0. The simulation
    brings the instrument only; --server hands it the product's built-in base
    (otherwise it would ask its own plain-http server), and the requests go
    through the product's client code, libcurl and the system's trust store."""
    result = run([options.fwupdate, "--json", "--yes", "--simulate", "tocca2@3.0", "--server", base, *arguments])
    try:
        return result.returncode, json.loads(result.stdout)
    except json.JSONDecodeError:
        return result.returncode, {"unreadable": result.stdout + result.stderr}


def check_command_line(world, base, case, checks):
    label = f"{case.name}: varnel-fwupdate"
    status, facts = fwupdate(world.options, base, "list")
    messages = [dialog.get("message", "") for dialog in facts.get("dialogs", [])]
    if case.served:
        checks.expect(status == 0 and facts.get("versions") == LIST_VERSIONS,
                      f"{label} list: exit {status}, {facts}")
    else:
        checks.expect(status == 1 and any(message.endswith(unable_sentence(base)) for message in messages),
                      f"{label} list: exit {status}, not \"{unable_sentence(base)}\": {facts}")
    if not case.served:
        return
    before = world.stored_rows()
    status, facts = fwupdate(world.options, base, "update")
    checks.expect(status == 0 and facts.get("succeeded") is True, f"{label} update: exit {status}, {facts}")
    stored = world.stored_rows() - before
    checks.expect(stored == case.stored, f"{label} update stored {stored} statistics rows, expected {case.stored}")


def run_version_dialog(world, case, program):
    """The application's start-up question, in the namespace's X server."""
    expected = "shown" if case.served else "none"
    # Something at the case's address saw the question from now on: a
    # request answered (a redirect too), or a TLS handshake, which nginx
    # logs when the client refuses the certificate or leaves without asking.
    log, pattern = (world.log_of(case), "versionchecker") if case.served or case.redirect else (
        world.work / "error.log", f"server: {case.address.replace('.', '[.]')}:443")
    skipped = log.stat().st_size if log.exists() else 0
    return run([str(HERE / "version_dialog.sh"), expected, str(log), str(skipped), pattern, *program],
               env=world.app_environment)


def check_application(world, case, checks, program):
    result = run_version_dialog(world, case, program)
    checks.expect(result.returncode == 0, f"{case.name}: the application's version question: "
                  f"{result.stdout}{result.stderr}")


def start_x_server(world):
    """One X server for the application's runs, in the namespace."""
    display_file = world.work / "display"
    with open(display_file, "w", encoding="utf-8") as display_out:
        # Without -noreset the server drops its clients whenever the last one leaves.
        command = ["Xvfb", "-displayfd", str(display_out.fileno()), "-screen", "0", "1024x768x24", "-nolisten",
                   "tcp", "-noreset"]
        world.processes.append(subprocess.Popen(command, pass_fds=(display_out.fileno(),),
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    wait_until(lambda: display_file.read_text().strip() != "", "Xvfb did not start")
    runtime = world.work / "runtime"
    runtime.mkdir(mode=0o700)
    world.app_environment = dict(os.environ, DISPLAY=":" + display_file.read_text().strip(),
                                 XDG_RUNTIME_DIR=str(runtime))


def linux_cases(world, base, checks):
    start_x_server(world)
    for case in CASES:
        world.hosts.point_to(case.address)
        check_command_line(world, base, case, checks)
        if case.in_app:
            check_application(world, case, checks, [world.options.app])


# -- Windows under Wine -----------------------------------------------------
def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def prepare_wine(world):
    """A Wine prefix of the test's own, made in the namespace: its server
    makes the program's sockets, so it must run here too."""
    environment = dict(world.app_environment, WINEPREFIX=str(world.work / "wine-prefix"), WINEDEBUG="-all",
                       WINEARCH="win64", WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d")
    world.app_environment = environment
    if run(["wineboot", "-i"], env=environment, stdin=subprocess.DEVNULL).returncode != 0:
        raise RuntimeError("wineboot could not make the Wine prefix")


def windows_clients(world, base, case, checks):
    """The Windows build's server clients through WinINet: list, download,
    version and statistics against the served cases, the list's sentence
    against the others."""
    tests = "*TheListArrivesNewestFirst:*AListedFileArrives*:*TheServersNewerToolVersionIsOffered:" \
            "*TheUsageRecordIsPosted" if case.served else "*ARefusedServerGivesTheUnableSentence"
    environment = dict(world.app_environment, VARNEL_TEST_SERVER_BASE=base if case.served else "",
                       VARNEL_TEST_REFUSED_BASE="" if case.served else base,
                       VARNEL_TEST_REPOSITORY=windows_path(world.repository))
    before = world.stored_rows()
    result = run(["wine", world.options.windows_tests, f"--gtest_filter={tests}"], env=environment)
    passed = result.returncode == 0 and "[  PASSED  ]" in result.stdout and "SKIPPED" not in result.stdout
    checks.expect(passed, f"{case.name}: server_client_tests.exe {tests}:\n{result.stdout}{result.stderr}")
    stored = world.stored_rows() - before
    checks.expect(stored == case.stored,
                  f"{case.name}: the Windows client stored {stored} statistics rows, expected {case.stored}")


def windows_cases(world, base, checks):
    start_x_server(world)
    prepare_wine(world)
    for case in CASES:
        world.hosts.point_to(case.address)
        windows_clients(world, base, case, checks)
        if case.in_app:
            check_application(world, case, checks, ["wine", world.options.windows_app])
    run(["wineserver", "-k"], env=world.app_environment)


def inside(options):
    base = options.base
    checks = Checks()
    if not base.startswith("https://"):
        return report_failures([f"the build's firmware server base {base} is no https:// address"])
    world = None
    try:
        world = World(options, base)
        (windows_cases if options.windows_app else linux_cases)(world, base, checks)
        checks.expect(world.plain_requests() == [],
                      f"requests reached plain http: {world.plain_requests()}")
    except RuntimeError as error:
        checks.failures.append(str(error))
    finally:
        if world is not None:
            world.end()
    return report_failures(checks.failures)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--base", required=True, help="the build's built-in firmware server base")
    parser.add_argument("--fwserver", required=True)
    parser.add_argument("--fwtool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--fwupdate", help="varnel-fwupdate with its --simulate mode (Linux)")
    parser.add_argument("--app", help="VarnelFirmwareUpdate (Linux)")
    parser.add_argument("--windows-app", help="VarnelFirmwareUpdate.exe: the cases run under Wine")
    parser.add_argument("--windows-tests", help="server_client_tests.exe")
    options = parser.parse_args()
    if not options.windows_app and not (options.fwupdate and options.app):
        parser.error("--fwupdate and --app, or --windows-app and --windows-tests")
    for name in ("fwserver", "fwtool", "work", "fwupdate", "app", "windows_app", "windows_tests"):
        if getattr(options, name):
            setattr(options, name, os.path.abspath(getattr(options, name)))
    if options.inside:
        return inside(options)
    return enter_namespace(bool(options.windows_app))


if __name__ == "__main__":
    sys.exit(main())
