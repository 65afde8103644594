#!/usr/bin/env python3
"""The built varnel-fwserver against hostile clients on loopback: slow and
stalled ones in their hundreds, bodies and heads far over the limits, floods
of requests and connections, and SIGTERM with all of that attached. Each case
checks that a good client is served meanwhile, that nothing bad is stored and
that the server's memory stays bounded. Deadlines are generous on purpose:
they tell a server that holds from one that hangs, not a fast one from a slow
one."""

import argparse
import http.client
import os
import resource
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from failure_report import report_failures  # noqa: E402
from statistics_records import access_pair, record_body, stored_rows  # noqa: E402

TOOL_VERSION = "9.8"
GOOD_CLIENT_TIMEOUT = 20  # seconds; a served request takes milliseconds
MIB = 1024 * 1024
SERVER_LOG = "fwserver.log"  # the server's standard error
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer")


class Server:
    """One varnel-fwserver process on a free port."""

    def __init__(self, binary, work, stats_db=None, open_files=None):
        repo = work / "repo"
        repo.mkdir(parents=True, exist_ok=True)
        arguments = [binary, "--repo", str(repo), "--port", "0", "--tool-version", TOOL_VERSION]
        if stats_db:
            arguments += ["--stats-db", str(stats_db)]
        # In a build with AddressSanitizer, freed memory is held back (256 MiB
        # by default) to catch late uses: growth that is the sanitizer's.
        environment = dict(os.environ)
        environment["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
        with open(work / SERVER_LOG, "w") as log:
            self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=log, text=True, env=environment,
                                            preexec_fn=limit_open_files(open_files))
        line = self.process.stdout.readline().strip()
        if not line.startswith("listening on http://127.0.0.1:"):
            self.process.kill()
            raise RuntimeError(f"varnel-fwserver did not start: {line!r}")
        self.port = int(line.rsplit(":", 1)[1].rstrip("/"))

    def memory_kib(self, field="VmRSS"):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def limit_open_files(count):
    """For the child: an open-file limit it cannot raise past `count`."""
    if count is None:
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (count, count))


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=GOOD_CLIENT_TIMEOUT)


def request(port, method, path, body=None, headers=None):
    """A good client: returns (status, body)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=GOOD_CLIENT_TIMEOUT)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def read_to_end(sock, limit=MIB):
    data = b""
    try:
        while len(data) < limit:
            piece = sock.recv(65536)
            if not piece:
                break
            data += piece
    except OSError:
        pass
    return data


def read_all_to_end(sockets, timeout):
    """Reads every socket until it closes, all at once; what each got."""
    answers = {sock: b"" for sock in sockets}
    open_sockets = set(sockets)
    deadline = time.monotonic() + timeout
    while open_sockets and time.monotonic() < deadline:
        readable, _, _ = select.select(list(open_sockets), [], [], 0.5)
        for sock in readable:
            try:
                piece = sock.recv(65536)
            except OSError:
                piece = b""
            answers[sock] += piece
            if not piece:
                open_sockets.discard(sock)
    return [answers[sock] for sock in sockets]


def post_record(port, body):
    return request(port, "POST", "/stats.php", body, {"Content-Type": "application/x-www-form-urlencoded"})


def good_client_is_served(port, failures, when):
    try:
        status, body = request(port, "GET", "/versionchecker.php?software=1")
        if (status, body) != (200, TOOL_VERSION.encode()):
            failures.append(f"{when}: the tool version came back as {status} {body[:80]!r}")
    except OSError as error:
        failures.append(f"{when}: a good client was not served: {error}")


class Trickler:
    """Many connections that each send their first bytes at once, then one
    byte every `interval` seconds (or nothing, with interval None), and note
    what the server answers and when it closes."""

    def __init__(self, port, count, opening, trickle=b"", interval=1.0):
        pending = set()
        for _ in range(count):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setblocking(False)
            sock.connect_ex(("127.0.0.1", port))
            pending.add(sock)
        self.sockets = []
        deadline = time.monotonic() + GOOD_CLIENT_TIMEOUT
        while pending and time.monotonic() < deadline:
            _, writable, _ = select.select([], list(pending), [], 0.5)
            for sock in writable:
                pending.discard(sock)
                if sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0 and sock.send(opening) == len(opening):
                    self.sockets.append(sock)
                else:
                    sock.close()
        for sock in pending:
            sock.close()
        # Connections that could not be made or opened, for the caller to judge.
        self.missing = count - len(self.sockets)
        self.answers = {sock: b"" for sock in self.sockets}
        self.closed = set()
        self.trickle = trickle
        self.interval = interval
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        sent = 0
        next_send = time.monotonic() + (self.interval or 0)
        while not self.stop.is_set() and len(self.closed) < len(self.sockets):
            open_sockets = [sock for sock in self.sockets if sock not in self.closed]
            readable, _, _ = select.select(open_sockets, [], [], 0.1)
            for sock in readable:
                try:
                    piece = sock.recv(4096)
                except OSError:
                    piece = b""
                if piece:
                    self.answers[sock] += piece
                else:
                    self.closed.add(sock)
            if self.interval is not None and self.trickle and time.monotonic() >= next_send:
                byte = self.trickle[sent % len(self.trickle):][:1]
                for sock in open_sockets:
                    try:
                        sock.send(byte)
                    except OSError:
                        self.closed.add(sock)
                sent += 1
                next_send += self.interval

    def wait_until_all_closed(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and len(self.closed) < len(self.sockets):
            time.sleep(0.2)
        return len(self.closed) == len(self.sockets)

    def answer_counts(self):
        counts = {}
        for answer in self.answers.values():
            key = answer.split(b"\r\n", 1)[0].decode(errors="replace") or "(nothing)"
            counts[key] = counts.get(key, 0) + 1
        return counts

    def close(self):
        self.stop.set()
        self.thread.join()
        for sock in self.sockets:
            sock.close()


class Upload:
    """Sends `pieces` (an iterator of bytes) on one connection in a thread
    while the caller reads the answer; stops at the first refused write."""

    def __init__(self, port, head, pieces):
        self.sock = connect(port)
        self.sock.sendall(head)
        self.sent = 0
        self.thread = threading.Thread(target=self._send, args=(pieces,), daemon=True)
        self.thread.start()

    def _send(self, pieces):
        try:
            for piece in pieces:
                self.sock.sendall(piece)
                self.sent += len(piece)
        except OSError:
            pass

    def answer(self):
        data = read_to_end(self.sock)
        self.thread.join(GOOD_CLIENT_TIMEOUT)
        self.sock.close()
        return data


def check_refused_upload(server, name, head, pieces, total, status, failures, peak_limit_kib):
    """A body the server must refuse without taking it all in: the answer is
    the refusal (or the connection ends before the client got it out), the
    client could not send the whole body, and the server's peak memory
    stays within the limit."""
    upload = Upload(server.port, head, pieces)
    answer = upload.answer()
    first_line = answer.split(b"\r\n", 1)[0]
    if answer and not first_line.startswith(b"HTTP/1.1 %d " % status):
        failures.append(f"{name}: answered {first_line!r}, not {status}")
    if upload.sent >= total:
        failures.append(f"{name}: the server took the whole {total // MIB} MiB")
    peak = server.memory_kib("VmHWM")
    if peak > peak_limit_kib:
        failures.append(f"{name}: the server's memory peaked at {peak // 1024} MiB")


def repeated(piece, total):
    for _ in range(total // len(piece)):
        yield piece


def slow_heads_beside_good_clients(server, count, failures, situation):
    """Attaches `count` clients sending their heads a byte at a time, checks
    that good clients are served meanwhile, and waits until the server has
    closed every slow one. Returns the slow clients."""
    slow = Trickler(server.port, count, b"GET /?deviceid=16 HTTP/1.1\r\nHost: 127.0.0.1\r\n", b"X-Slow: a\r\n")
    if slow.missing:
        failures.append(f"{slow.missing} of {count} slow clients could not connect")
    time.sleep(2)
    for i in range(5):
        good_client_is_served(server.port, failures, f"{situation}, request {i + 1}")
    if not slow.wait_until_all_closed(60):
        failures.append(f"slow heads still open after 60 s: {slow.answer_counts()}")
    return slow


# The cases. Each starts its own server and returns its failures.

def case_slow_heads(args, work):
    """Hundreds of clients sending their heads a byte a second hold no one
    up, and each is answered 408 once its request's time is up, although
    every byte came well within any per-read time-out."""
    failures = []
    server = Server(args.fwserver, work)
    try:
        slow = slow_heads_beside_good_clients(server, 300, failures, "with 300 slow heads attached")
        counts = slow.answer_counts()
        if counts.get("HTTP/1.1 408 Request Timeout") != 300:
            failures.append(f"the slow heads were answered {counts}, not 300 times 408")
        slow.close()
        good_client_is_served(server.port, failures, "after the slow heads")
    finally:
        server.end()
    return failures


def case_more_clients_than_files(args, work):
    """With room for fewer than 200 connections (an open-file limit of 256),
    600 slow clients still leave a good client served: the one waiting
    longest gives way to a newcomer."""
    failures = []
    server = Server(args.fwserver, work, open_files=256)
    try:
        slow = slow_heads_beside_good_clients(server, 600, failures, "with 600 slow heads and room for 200")
        slow.close()
    finally:
        server.end()
    return failures


def case_stalled_bodies(args, work):
    """Complete heads whose bodies stall or trickle hold no one up, are
    answered 408 in the end, and leave nothing in the database."""
    failures = []
    stats_db = work / "stats.sqlite"
    server = Server(args.fwserver, work, stats_db)
    body = record_body(args.access)
    head = (b"POST /stats.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body))
    try:
        stalled = Trickler(server.port, 150, head + body[:40], interval=None)
        trickling = Trickler(server.port, 150, head + body[:40], body[40:])
        if stalled.missing + trickling.missing:
            failures.append(f"{stalled.missing + trickling.missing} of 300 slow clients could not connect")
        time.sleep(2)
        good_client_is_served(server.port, failures, "with 300 stalled bodies attached")
        status, answer = post_record(server.port, body)
        if (status, answer) != (200, b"ok\n"):
            failures.append(f"a good record with stalled bodies attached got {status} {answer!r}")
        for name, clients in (("stalled", stalled), ("trickling", trickling)):
            if not clients.wait_until_all_closed(60):
                failures.append(f"{name} bodies still open after 60 s")
            counts = clients.answer_counts()
            if counts.get("HTTP/1.1 408 Request Timeout") != 150:
                failures.append(f"the {name} bodies were answered {counts}, not 150 times 408")
            clients.close()
    finally:
        server.end()
    rows = stored_rows(stats_db)
    if len(rows) != 1:
        failures.append(f"{len(rows)} rows stored, not the good client's one")
    return failures


def case_oversized_bodies(args, work):
    """Bodies over the limit, however sent, are refused before they are
    read and nothing of them is stored; a value over the cap is refused
    whole; a good record, chunked or not, is stored exactly."""
    failures = []
    stats_db = work / "stats.sqlite"
    server = Server(args.fwserver, work, stats_db)
    try:
        good_client_is_served(server.port, failures, "at the start")
        peak_limit = server.memory_kib("VmHWM") + 48 * 1024
        prefix = urllib.parse.urlencode([args.access]).encode() + b"&device_id="
        total = 100 * MIB

        chunked_head = (b"POST /stats.php HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                        b"Content-Type: application/x-www-form-urlencoded\r\n\r\n")

        def chunks():
            yield b"%x\r\n%s\r\n" % (len(prefix), prefix)
            for piece in repeated(b"x" * 65536, total):
                yield b"10000\r\n" + piece + b"\r\n"

        check_refused_upload(server, "100 MiB chunked", chunked_head, chunks(), total, 413, failures, peak_limit)

        length_head = (b"POST /stats.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n"
                       b"Content-Type: application/x-www-form-urlencoded\r\n\r\n" % total)
        check_refused_upload(server, "100 MiB with a length", length_head, repeated(b"x" * 65536, total), total, 413,
                             failures, peak_limit)

        sock = connect(server.port)
        sock.sendall(b"POST /stats.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + record_body(args.access))
        first_line = read_to_end(sock).split(b"\r\n", 1)[0]
        sock.close()
        if first_line != b"HTTP/1.1 411 Length Required":
            failures.append(f"a body without a length was answered {first_line!r}")

        for field in ("os_version", "display_language"):
            status, answer = post_record(server.port, record_body(args.access, **{field: "x" * 300}))
            if (status, answer) != (413, b"value too long\n"):
                failures.append(f"a 300-byte {field} was answered {status} {answer!r}")

        body = record_body(args.access, os_version="Windows 10", fw_version_to="4.3 & more")
        pieces = [body[:17], body[17:100], body[100:]]
        chunked = b"".join(b"%x\r\n%s\r\n" % (len(piece), piece) for piece in pieces) + b"0\r\n\r\n"
        status, answer = request(server.port, "POST", "/stats.php", chunked,
                                 {"Transfer-Encoding": "chunked",
                                  "Content-Type": "application/x-www-form-urlencoded"})
        if (status, answer) != (200, b"ok\n"):
            failures.append(f"a good chunked record was answered {status} {answer!r}")
        good_client_is_served(server.port, failures, "after the oversized bodies")
    finally:
        server.end()
    rows = stored_rows(stats_db)
    expected = [("16", "Tocca II", "3.0", "4.3 & more", "Windows", "Windows 10", "Varnel Firmware Update", "1.7.0",
                 "AT", "de", "de-AT")]
    if rows != expected:
        failures.append(f"stored {str(rows)[:400]}, not the good chunked record alone")
    return failures


def case_header_floods(args, work):
    """Too many header lines, or too long a head, are refused with 431
    before they are read; an ordinary head with many lines still passes."""
    failures = []
    server = Server(args.fwserver, work)
    try:
        good_client_is_served(server.port, failures, "at the start")
        peak_limit = server.memory_kib("VmHWM") + 48 * 1024
        total = 100 * MIB
        check_refused_upload(server, "100 MiB of header lines", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                             repeated(b"X-Flood: 1\r\n" * 4096, total), total, 431, failures, peak_limit)

        cases = [
            ("150 short header lines", b"".join(b"X-Line-%d: 1\r\n" % i for i in range(150)), 431),
            ("one 20 KiB header line", b"X-Long: " + b"a" * 20480 + b"\r\n", 431),
            ("60 ordinary header lines", b"".join(b"X-Line-%d: 1\r\n" % i for i in range(60)), 200),
        ]
        for name, lines, status in cases:
            sock = connect(server.port)
            sock.sendall(b"GET /versionchecker.php?software=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lines + b"\r\n")
            first_line = read_to_end(sock).split(b"\r\n", 1)[0]
            sock.close()
            if not first_line.startswith(b"HTTP/1.1 %d " % status):
                failures.append(f"{name}: answered {first_line!r}, not {status}")
        good_client_is_served(server.port, failures, "after the header floods")
    finally:
        server.end()
    return failures


def case_malformed_framing(args, work):
    """Heads and bodies that two parsers could split differently are
    refused with 400 and nothing of them is stored; a client that waits
    for "100 Continue" gets it and its record is stored."""
    failures = []
    stats_db = work / "stats.sqlite"
    server = Server(args.fwserver, work, stats_db)
    body = record_body(args.access)
    post = b"POST /stats.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
    chunked = post + b"Transfer-Encoding: chunked\r\n\r\n"
    length = b"%x" % len(body)
    cases = [
        ("a lone LF in the head", b"GET / HTTP/1.1\nHost: 127.0.0.1\r\n\r\n"),
        ("a NUL in the head", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\0\r\n\r\n"),
        ("two lengths", post + b"Content-Length: %d\r\nContent-Length: %d\r\n\r\n" % (len(body), len(body)) + body),
        ("a signed length", post + b"Content-Length: +%d\r\n\r\n" % len(body) + body),
        ("an escaped length", post + b"Content-Length: %%3%d\r\n\r\n" % 5 + body[:5]),
        ("a length beside chunked", post + b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
         + length + b"\r\n" + body + b"\r\n0\r\n\r\n"),
        ("another transfer coding", post + b"Transfer-Encoding: gzip, chunked\r\n\r\n" + length + b"\r\n" + body
         + b"\r\n0\r\n\r\n"),
        ("a chunk size with 0x", chunked + b"0x" + length + b"\r\n" + body + b"\r\n0\r\n\r\n"),
        ("a chunk size and a blank", chunked + length + b" \r\n" + body + b"\r\n0\r\n\r\n"),
        ("a chunk without its CR LF", chunked + length + b"\r\n" + body + b"XY0\r\n\r\n"),
        ("a trailer", chunked + length + b"\r\n" + body + b"\r\n0\r\nX-Trailer: 1\r\n\r\n"),
    ]
    try:
        for name, raw in cases:
            sock = connect(server.port)
            sock.sendall(raw)
            first_line = read_to_end(sock).split(b"\r\n", 1)[0]
            sock.close()
            if first_line != b"HTTP/1.1 400 Bad Request":
                failures.append(f"{name}: answered {first_line!r}")

        sock = connect(server.port)
        sock.sendall(post + b"Expect: 100-continue\r\nContent-Length: %d\r\n\r\n" % len(body))
        interim = sock.recv(4096)
        if not interim.startswith(b"HTTP/1.1 100 Continue\r\n\r\n"):
            failures.append(f"a client waiting for 100 Continue got {interim!r}")
        sock.sendall(body)
        answer = read_to_end(sock)
        sock.close()
        if not answer.endswith(b"\r\n\r\nok\n") or b"HTTP/1.1 200 OK" not in answer:
            failures.append(f"the record sent after 100 Continue was answered {answer[-80:]!r}")
        good_client_is_served(server.port, failures, "after the malformed requests")
    finally:
        server.end()
    rows = stored_rows(stats_db)
    if len(rows) != 1:
        failures.append(f"{len(rows)} rows stored, not the one sent after 100 Continue")
    return failures


def case_many_long_paths(args, work):
    """10,000 requests with 8 KB paths leave the server's memory where the
    first 1,000 left it: nothing is kept per request for ever."""
    failures = []
    server = Server(args.fwserver, work)
    lock = threading.Lock()
    errors = []

    def send(count, worker):
        for i in range(count):
            path = ("/p%d-%d-" % (worker, i)).ljust(8000, "x").encode()
            try:
                with connect(server.port) as sock:
                    sock.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    first_line = read_to_end(sock).split(b"\r\n", 1)[0]
                if first_line != b"HTTP/1.1 404 Not Found":
                    raise OSError(f"answered {first_line!r}")
            except OSError as error:
                with lock:
                    errors.append(str(error))
                return

    def run(per_worker):
        threads = [threading.Thread(target=send, args=(per_worker, w)) for w in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    try:
        run(250)
        settled = server.memory_kib()
        run(2250)
        grown = server.memory_kib() - settled
        if errors:
            failures.append(f"long-path requests failed: {errors[:3]}")
        if grown > 16 * 1024:
            failures.append(f"9,000 more requests grew the server by {grown // 1024} MiB")
        good_client_is_served(server.port, failures, "after 10,000 long paths")
    finally:
        server.end()
    return failures


def case_connection_burst(args, work):
    """200 clients connecting at once all get through the handshake while
    the server is not even running (the listen backlog holds them), and all
    are answered once it runs again."""
    failures = []
    server = Server(args.fwserver, work)
    sockets = []
    try:
        os.kill(server.process.pid, signal.SIGSTOP)
        for _ in range(200):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setblocking(False)
            sock.connect_ex(("127.0.0.1", server.port))
            sockets.append(sock)
        pending = set(sockets)
        deadline = time.monotonic() + 10
        while pending and time.monotonic() < deadline:
            _, writable, _ = select.select([], list(pending), [], 0.5)
            pending -= {sock for sock in writable if sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0}
        if pending:
            failures.append(f"{len(pending)} of 200 connections found no room in the listen backlog")
        for sock in sockets:
            sock.setblocking(True)
            sock.settimeout(GOOD_CLIENT_TIMEOUT)
            try:
                sock.sendall(b"GET /versionchecker.php?software=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            except OSError:
                pass
        os.kill(server.process.pid, signal.SIGCONT)
        answers = read_all_to_end(sockets, 60)
        answered = sum(1 for answer in answers if answer.endswith(b"\r\n\r\n" + TOOL_VERSION.encode()))
        if answered != 200:
            failures.append(f"{answered} of 200 connections of the burst were answered")
    finally:
        os.kill(server.process.pid, signal.SIGCONT)
        for sock in sockets:
            sock.close()
        server.end()
    return failures


def case_sigterm(args, work):
    """SIGTERM with slow and stalled clients attached ends the server within
    seconds with status 0; a record being sent when it came is still taken,
    and every record answered 200 is in the database."""
    failures = []
    stats_db = work / "stats.sqlite"
    server = Server(args.fwserver, work, stats_db)
    body = record_body(args.access)
    head = (b"POST /stats.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body))
    clients = []
    try:
        for i in range(20):
            status, _ = post_record(server.port, record_body(args.access, fw_version_to=f"3.{i}"))
            if status != 200:
                failures.append(f"record {i} before SIGTERM was answered {status}")
        clients.append(Trickler(server.port, 100, b"GET / HTTP/1.1\r\n", b"X-Slow: a\r\n"))
        clients.append(Trickler(server.port, 50, head + body[:40], interval=None))
        under_way = connect(server.port)
        under_way.sendall(head + body[:60])
        time.sleep(1)

        started = time.monotonic()
        server.process.send_signal(signal.SIGTERM)
        time.sleep(0.3)
        under_way.sendall(body[60:])
        answer = read_to_end(under_way)
        under_way.close()
        if not answer.startswith(b"HTTP/1.1 200 OK") or not answer.endswith(b"\r\n\r\nok\n"):
            failures.append(f"the record under way at SIGTERM was answered {answer[:60]!r}")
        try:
            code = server.process.wait(timeout=20)
            took = time.monotonic() - started
            if code != 0:
                failures.append(f"SIGTERM ended the server with status {code}")
            if took > 10:
                failures.append(f"SIGTERM took {took:.1f} s with slow clients attached")
        except subprocess.TimeoutExpired:
            failures.append("the server was still running 20 s after SIGTERM")
    finally:
        for trickler in clients:
            trickler.close()
        server.end()
    rows = stored_rows(stats_db)
    versions = [row[3] for row in rows]
    if versions != [f"3.{i}" for i in range(20)] + ["3.1"]:
        failures.append(f"stored the versions {versions}, not the 21 records answered 200")
    return failures


CASES = {
    "slow_heads": case_slow_heads,
    "more_clients_than_files": case_more_clients_than_files,
    "stalled_bodies": case_stalled_bodies,
    "oversized_bodies": case_oversized_bodies,
    "header_floods": case_header_floods,
    "malformed_framing": case_malformed_framing,
    "many_long_paths": case_many_long_paths,
    "connection_burst": case_connection_burst,
    "sigterm": case_sigterm,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--fwserver", required=True)
    parser.add_argument("--build-settings", required=True, type=Path,
                        help="the generated BuildSettings.h, for the statistics access pair")
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--case", choices=sorted(CASES), action="append")
    args = parser.parse_args()
    args.access = access_pair(args.build_settings)

    failures = []
    for name in args.case or sorted(CASES):
        work = args.work / name
        for stale in [*work.glob("stats.sqlite*"), work / SERVER_LOG]:
            stale.unlink(missing_ok=True)
        work.mkdir(parents=True, exist_ok=True)
        started = time.monotonic()
        try:
            found = CASES[name](args, work)
        except Exception as error:  # a client that hangs or fails outright is a finding too
            found = [f"raised {type(error).__name__}: {error}"]
        log = (work / SERVER_LOG).read_text(errors="replace") if (work / SERVER_LOG).exists() else ""
        found += [f"sanitizer report from the server:\n{log}" for marker in SANITIZER_MARKERS if marker in log][:1]
        failures += [f"{name}: {failure}" for failure in found]
        print(f"{name}: {time.monotonic() - started:.1f} s")
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
