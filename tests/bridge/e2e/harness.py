"""End-to-end harness for the bridge: the real Quibbet program, run by the shared launcher
(tests/support/shell.py: private display, sandbox home, program), with a test page on localhost:5173
that drives the bridge and reports what it sees, and a GTK drop target.

The program comes from $QB_APP (ctest sets it).
"""
import io
import json
import os
import struct
import subprocess
import threading
import unittest
import wave
from pathlib import Path

from loopback import LoopbackServer
from shell import App, Display, RecordingProxy, Sandbox, wait_for

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
SUPPORT = ROOT / "tests/support"

WEB_LIBRARY = ROOT / "tests/web/node_modules/juce-framework-frontend-mirror"
PORT = 5173  # fixed: the "localhost.txt" marker selects http://localhost:5173/
HOME_ADDRESS = f"http://localhost:{PORT}/"
FOREIGN_ADDRESS = f"http://127.0.0.1:{PORT}/"  # same server, another origin
WAIT = 60  # seconds for anything the program should do promptly, even on a busy machine


def wait_until(condition, what, timeout=WAIT):
    """Polls `condition` until it returns something truthy, which is returned."""
    return wait_for(condition, what, timeout=timeout, step=0.02)


class AgentServer(LoopbackServer):
    """Serves the test page and its files, hands the page its steps and collects its reports."""

    def __init__(self):
        self.reports = []
        self.steps = []
        self.page = None  # the page load that takes steps; an unloaded page's poll gets none
        self.changed = threading.Condition()
        # The port is fixed, so another program may hold it for a while (the demo, for one).
        super().__init__(PORT, bind_timeout=4 * WAIT)
        for path in ("/", "/index.html"):
            self.route(path, (HERE / "page.html").read_bytes())
        for name in ("foreign", "frame"):
            self.route(f"/{name}", (HERE / f"{name}.html").read_bytes())
        for item in WEB_LIBRARY.iterdir():
            if item.is_file():
                self.route(f"/juce/{item.name}", item.read_bytes(), "text/javascript")
        self.handle("/next", self._next)
        self.handle("/report", self._report)

    def add_file(self, path, body, content_type="audio/wav", gate=None):
        """Serves `body` at `path`; with a gate (threading.Event) the answer waits for it."""
        self.route(path, body, content_type)
        if gate is not None:
            self.hold(path, gate)

    # Steps for the page.
    def call(self, call_id, *args):
        self._send({"id": call_id, "args": list(args)})

    def call_without_argument(self, call_id):
        self._send({"id": call_id, "noArgument": True})

    def arm(self, call_id, *args):
        """Makes the next left press in the page's zone call query(*args) from mousedown."""
        self._send({"arm": {"id": call_id, "args": list(args)}})
        self.wait_for(lambda r: r["kind"] == "armed" and r["id"] == call_id, f"armed {call_id}")

    def add_frame(self, address):
        self._send({"frame": address})

    def go(self, address):
        self._send({"go": address})

    def _send(self, step):
        with self.changed:
            self.steps.append(step)
            self.changed.notify_all()

    def _next(self, _method, query, _body):
        page = query.get("page", [""])[0]
        with self.changed:
            self.changed.wait_for(lambda: self.steps and page == self.page, 0.5)
            steps, taken = (self.steps, []) if page == self.page else ([], self.steps)
            self.steps = taken
        return 200, "application/json", json.dumps(steps).encode()

    def _report(self, method, _query, body):
        if method == "POST":
            item = json.loads(body)
            with self.changed:
                if item["kind"] == "ready":
                    self.page = item["page"]
                self.reports.append(item)
                self.changed.notify_all()
        return 204, "text/plain", b""

    # Reports from the page.
    def wait_for(self, predicate, what, timeout=WAIT):
        with self.changed:
            if not self.changed.wait_for(lambda: any(predicate(r) for r in self.reports), timeout):
                raise AssertionError(f"the page never reported {what}; it reported {self.reports}")
            return next(r for r in self.reports if predicate(r))

    def reply(self, call_id, timeout=WAIT):
        return self.wait_for(lambda r: r["kind"] == "reply" and r["id"] == call_id, f"the reply to {call_id}", timeout)

    def replies(self):
        with self.changed:
            return sorted((r for r in self.reports if r["kind"] == "reply"), key=lambda r: r["seq"])

    def events(self, name=None):
        with self.changed:
            return [r for r in self.reports if r["kind"] == "event" and name in (None, r["name"])]

    def of_kind(self, kind):
        with self.changed:
            return [r for r in self.reports if r["kind"] == kind]


class DropTarget:
    """A GTK window in the Debian Python that records what is dropped on it."""

    def __init__(self, display, x, y, size):
        self.proc = subprocess.Popen(["/usr/bin/python3", str(SUPPORT / "drop_target.py"), str(x), str(y), str(size),
                                      str(size)],
                                     env={**os.environ, "DISPLAY": display.name}, stdout=subprocess.PIPE,
                                     text=True, start_new_session=True)
        self.lines = []
        self.lock = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.actions = self.wait_for("actions")
        origin = self.wait_for("ready")
        self.centre = (origin[0] + size // 2, origin[1] + size // 2)

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(json.loads(line))
                self.lock.notify_all()

    def seen(self, key):
        with self.lock:
            return [line[key] for line in self.lines if key in line]

    def wait_for(self, key, timeout=WAIT):
        with self.lock:
            if not self.lock.wait_for(lambda: self.seen(key), timeout):
                raise AssertionError(f"the drop target never reported {key}; it reported {self.lines}")
            return self.seen(key)[0]

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=WAIT)
        self.proc.stdout.close()


class BridgeCase(unittest.TestCase):
    """Each test: the app tests' private display, sandbox and proxy, the test page's server and
    a program that has loaded the page and announced the download folder."""

    def setUp(self):
        if not Path(os.environ.get("QB_APP", "")).is_file():
            self.fail("QB_APP does not name the built Quibbet program")
        if not (WEB_LIBRARY / "index.js").is_file():
            self.fail(f"{WEB_LIBRARY} is missing; scripts/setup.sh installs it")
        self.display = Display()
        self.addCleanup(self.display.close)
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        self.sandbox.set_marker("localhost.txt")
        self.home = Path(self.sandbox.home)
        self.proxy = RecordingProxy()
        self.addCleanup(self.proxy.close)
        self.server = AgentServer()
        self.addCleanup(self.server.close)
        self.app = self.start_app()

    def start_app(self):
        app = App(self.display, self.sandbox, self.proxy)
        self.addCleanup(app.dispose)
        loads = len(self.server.of_kind("ready"))
        announcements = len(self.server.events("onDownloadDefaultPathSet"))
        try:
            wait_until(lambda: len(self.server.of_kind("ready")) > loads, "the page to load")
            # Every program announces the download folder once its home page has loaded.
            wait_until(lambda: len(self.server.events("onDownloadDefaultPathSet")) > announcements,
                       "the download folder announcement")
        except AssertionError:
            raise AssertionError("the page did not load in the program; its error output:\n" + app.stderr())
        return app

    def quit_app(self):
        """Closes the window as a user would and waits for the program to end."""
        self.app.close()
        self.app.wait(WAIT)

    def stdout_lines(self):
        return self.app.stdout().splitlines()

    def log_events(self):
        """The user's log file, each line without its time."""
        path = self.home / ".local/state/Quibbet/quibbet.log"
        lines = path.read_text(encoding="utf-8").splitlines() if path.exists() else []
        return [line.split(" ", 1)[1] for line in lines]

    def wait_for_stdout(self, count):
        return wait_until(lambda: len(self.stdout_lines()) >= count and self.stdout_lines(),
                          f"{count} lines on the program's standard output")

    def xdotool(self, *args):
        self.display.xdotool(*map(str, args))

    def page_origin(self):
        """Where the page's top left corner is on the screen: the window's client area."""
        x, y, _, _ = self.app.geometry()
        return x, y


# Audio fixtures.
def write_wav16(channels, rate=44100):
    """The bytes of a 16-bit PCM WAV holding these integer samples (one list per channel)."""
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(len(channels))
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = b"".join(struct.pack("<" + "h" * len(channels), *frame) for frame in zip(*channels))
        w.writeframes(frames)
    return out.getvalue()


def read_wav(path):
    """(channels, bits, rate, samples as floats per channel) of a PCM WAV file."""
    with wave.open(str(path), "rb") as w:
        channels, width, rate, count = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
        data = w.readframes(count)
    values = [int.from_bytes(data[i:i + width], "little", signed=True) for i in range(0, len(data), width)]
    scale = float(1 << (8 * width - 1))
    samples = [[v / scale for v in values[c::channels]] for c in range(channels)]
    return channels, 8 * width, rate, samples
