"""The loopback HTTP server of the Python harnesses (the C++ tests have HttpServer.h).

Answers are set per path: fixed bytes, or a function for pages that talk back. Every request's
path is recorded, and a path can be held, so that its answer waits until it is released.
"""

import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOLD_LIMIT = 120  # seconds a held answer waits at most, so a failed test cannot hang a thread


class LoopbackServer:
    def __init__(self, port=0, host="127.0.0.1", bind_timeout=300):
        self.host = host
        self.lock = threading.Lock()
        self.routes = {}
        self.gates = {}
        self.hits = []
        self.requests = []  # (path with query, headers) of every request
        # A fixed port may be held for a while by someone else (another test's app, the demo).
        deadline = time.monotonic() + bind_timeout
        while True:
            try:
                self.httpd = ThreadingHTTPServer((host, port), self._handler())
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise AssertionError(f"port {port} on {host} never became free")
                time.sleep(0.2)
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    @property
    def port(self):
        return self.httpd.server_address[1]

    def url(self, path="/"):
        return f"http://{self.host}:{self.port}{path}"

    def route(self, path, body, content_type="text/html; charset=utf-8", status=200):
        """Answers GET `path` with `body` (text or bytes)."""
        data = body.encode() if isinstance(body, str) else body
        with self.lock:
            self.routes[path] = lambda method, query, request_body: (status, content_type, data)

    def handle(self, path, respond):
        """Answers every method on `path` with respond(method, query, body) -> (status, type, bytes),
        or (status, type, bytes, {header: value}) for further headers."""
        with self.lock:
            self.routes[path] = respond

    def hold(self, path, gate=None):
        """Holds the answers for `path` until release(path), or until `gate` (an Event) is set."""
        with self.lock:
            self.gates[path] = gate or threading.Event()

    def release(self, path):
        with self.lock:
            gate = self.gates.pop(path, None)
        if gate:
            gate.set()

    def count(self, path):
        with self.lock:
            return self.hits.count(path)

    def paths(self):
        with self.lock:
            return list(self.hits)

    def requests_seen(self):
        """(path with query, headers) of every request so far."""
        with self.lock:
            return list(self.requests)

    def clear(self):
        """Forgets the requests seen so far."""
        with self.lock:
            self.hits.clear()
            self.requests.clear()

    def close(self):
        with self.lock:
            gates = list(self.gates.values())
        for gate in gates:
            gate.set()
        self.httpd.shutdown()
        self.httpd.server_close()

    def _handler(self):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _answer(self, method):
                path, _, query = self.path.partition("?")
                length = int(self.headers.get("Content-Length", 0) or 0)
                request_body = self.rfile.read(length) if length else b""
                with server.lock:
                    server.hits.append(path)
                    server.requests.append((self.path, dict(self.headers)))
                    gate = server.gates.get(path)
                    respond = server.routes.get(path)
                if gate is not None:
                    gate.wait(HOLD_LIMIT)
                headers = {}
                if respond is None:
                    status, content_type, body = 404, "text/plain", b"not found"
                else:
                    # A fourth item, when there is one, holds further headers (Location, ...).
                    status, content_type, body, *more = respond(method, urllib.parse.parse_qs(query), request_body)
                    headers = more[0] if more else {}
                # A body that is not bytes is an iterable of chunks, sent as they come, with no
                # length unless the headers give one: an endless download, a slow one.
                streamed = not isinstance(body, (bytes, bytearray))
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                for name, value in headers.items():
                    self.send_header(name, value)
                if not streamed:
                    self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("Connection", "close")
                self.end_headers()
                try:
                    for chunk in (body,) if not streamed else body:
                        self.wfile.write(chunk)
                        if streamed:
                            self.wfile.flush()
                except OSError:
                    pass  # the client went away meanwhile (a navigation, or the program quit)

            def do_GET(self):
                self._answer("GET")

            def do_POST(self):
                self._answer("POST")

        return Handler
