"""A firmware server that misbehaves on purpose, for the Windows build's
server clients: the first path segment says how. It answers over raw sockets,
so that it can send what no well-behaved server sends.

  errorpage/  a 404 error page for every request
  empty/      200 with an empty body
  cutoff/     a long list, its connection closed between two items
  redirect/   302 to the same request on the good server
  loop/       302 to itself, without end
  silent/     reads the request and never answers (kept for trying it by
              hand: Wine's WinINet waits for it without end)
  fileerror/  the good server's list, a 404 page for the file
  filecut/    the good server's list and the file's first half, then closed
"""

import re
import socket
import socketserver
import threading
import urllib.request

DIGEST = "0123456789abcdef" * 4


def long_list():
    """A list of 2000 items and where the 1000th ends."""
    items = [f"{major}.{minor}:{DIGEST}" for major in range(1, 21) for minor in range(100)]
    text = "FWLIST:" + ";".join(items)
    return text.encode(), len(("FWLIST:" + ";".join(items[:1000])).encode())


def response(status, body, length=None, extra=""):
    reason = {200: "OK", 302: "Found", 404: "Not Found"}[status]
    length = len(body) if length is None else length
    return (f"HTTP/1.1 {status} {reason}\r\nContent-Type: text/plain\r\nContent-Length: {length}\r\n"
            f"Connection: close\r\n{extra}\r\n").encode() + body


class HostileServer:
    def __init__(self, good_base):
        self.good_base = good_base.rstrip("/")
        self.stop = threading.Event()
        owner = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                owner.answer(self.request)

        socketserver.ThreadingTCPServer.allow_reuse_address = True
        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        self.server.shutdown()
        self.server.server_close()

    def good(self, target):
        with urllib.request.urlopen(self.good_base + target, timeout=30) as answer:
            return answer.read()

    def answer(self, connection):
        request = b""
        while b"\r\n\r\n" not in request:
            piece = connection.recv(4096)
            if not piece:
                return
            request += piece
        target = re.match(rb"[A-Z]+ (\S+) ", request).group(1).decode()
        kind, _, rest = target.lstrip("/").partition("/")
        is_list = rest.startswith("?deviceid=")
        if kind == "silent":
            self.stop.wait()  # until the test ends; the client gives up first
            return
        if kind == "errorpage" or (kind == "fileerror" and not is_list):
            connection.sendall(response(404, b"<html><body>404 Not Found</body></html>"))
        elif kind == "empty":
            connection.sendall(response(200, b""))
        elif kind == "cutoff":
            body, cut = long_list()
            connection.sendall(response(200, body[:cut], length=len(body)))
        elif kind == "redirect":
            connection.sendall(response(302, b"", extra=f"Location: {self.good_base}/{rest}\r\n"))
        elif kind == "loop":
            connection.sendall(response(302, b"", extra=f"Location: {self.base}loop/{rest}\r\n"))
        elif kind in ("fileerror", "filecut") and is_list:
            connection.sendall(response(200, self.good("/" + rest)))
        elif kind == "filecut":
            body = self.good("/" + rest)
            connection.sendall(response(200, body[:len(body) // 2], length=len(body)))
        else:
            connection.sendall(response(404, b"unknown kind of misbehaviour"))
        # Closed at once, however much was announced.
        connection.shutdown(socket.SHUT_RDWR)
