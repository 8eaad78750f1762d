"""Runs the real Quibbet program for end-to-end tests: a private X display, a sandbox home with
developer markers, the page server on localhost:5173 that the "localhost.txt" marker selects, a
recording proxy that sees which outside address the browser asks for, and screenshots.

Run with Debian's /usr/bin/python3 (it has gi). The program is named by the QB_APP variable.
"""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from loopback import LoopbackServer

APP = os.environ.get("QB_APP", "")
PAGE_PORT = 5173
BACKGROUND = (0x0E, 0x0E, 0x11)  # the container's colour, around the splash and in the bar
# A script for test pages: report(text) reaches the server's reports(), in order.
PAGE_REPORTER = ("<script>let reportChain = Promise.resolve();"
                 "function report(text) { reportChain = reportChain.then(() => fetch('/report?' + "
                 "encodeURIComponent(text), {cache: 'no-store'}).catch(() => {})); }</script>")
GRABBER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "grab.py")


def wait_for(condition, what, timeout=30.0, step=0.1):
    """Polls until condition() is true; fails the test with `what` when it never gets there (a
    callable `what` is asked then, so that it can tell how things stood at the end)."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + (what() if callable(what) else what))
        time.sleep(step)


class Display:
    """A private Xvfb, so no other test's windows cover ours in screenshots."""

    def __init__(self, screen="1920x1080x24"):
        read_end, write_end = os.pipe()
        # Without auto-repeat ("-r"): xdotool holds a key down between its press and release, and
        # on a loaded machine that can outlast the repeat delay, so the server would add presses
        # of its own and a test would see a key twice.
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "-r"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        # On a desktop the window manager has created these atoms before any program starts; JUCE
        # only looks them up, and without them it cannot hear a close request.
        with Xlib(self) as x:
            for atom in (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW", b"WM_TAKE_FOCUS", b"WM_STATE", b"_NET_WM_PING"):
                x.XInternAtom(x.display, atom, 0)

    def close(self):
        self.process.terminate()
        self.process.wait()

    def grab(self, x, y, width, height):
        """The screen's pixels in that rectangle, as a Pixels. A child process takes them: GTK
        ends a process whose display goes away, and ours go away after every test."""
        data = subprocess.run([sys.executable, GRABBER, str(x), str(y), str(width), str(height)],
                              env={**os.environ, "DISPLAY": self.name}, capture_output=True, timeout=30,
                              check=True).stdout
        return Pixels(width, height, data)

    def xdotool(self, *args, check=True):
        done = subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.name},
                              capture_output=True, text=True, timeout=30)
        if check and done.returncode != 0:
            raise AssertionError("xdotool %s failed (%d): %s" % (" ".join(args), done.returncode, done.stderr))
        return done.stdout.strip()


class Pixels:
    """Rows of RGB bytes."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def __call__(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.data[at:at + 3])

    def points(self, x0, y0, x1, y1):
        """Every (x, y) in [x0, x1) x [y0, y1)."""
        return ((x, y) for y in range(y0, y1) for x in range(x0, x1))


class Xlib:
    """A short connection to the display through libX11."""

    def __init__(self, display):
        self.name = display.name.encode()
        x = self.lib = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    def __enter__(self):
        self.display = self.lib.XOpenDisplay(self.name)
        return self

    def __exit__(self, *args):
        self.lib.XFlush(self.display)
        self.lib.XCloseDisplay(self.display)

    def __getattr__(self, name):
        return getattr(self.lib, name)


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 24)]


def close_window(display, window):
    """What a window manager sends when the user closes a window: WM_DELETE_WINDOW."""
    with Xlib(display) as x:
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = x.XInternAtom(x.display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x.XInternAtom(x.display, b"WM_DELETE_WINDOW", 0)
        x.XSendEvent(x.display, window, 0, 0, ctypes.byref(event))


class PageServer(LoopbackServer):
    """The local development server on 127.0.0.1:5173 that the "localhost.txt" marker selects.
    CTest's resource lock keeps our own tests apart; the server waits a while for anyone else."""

    def __init__(self):
        super().__init__(PAGE_PORT)
        self.route("/report", "")

    def reports(self):
        """What pages sent with report() (PAGE_REPORTER): the texts of their /report requests, in order."""
        return [urllib.parse.unquote(path.split("?", 1)[1]) for path, _ in self.requests_seen()
                if path.startswith("/report?")]


class RecordingProxy:
    """An HTTP proxy that answers nothing: it records the host of every request and refuses it.
    The program's browser sends outside traffic here, so the tests see which web-app address was
    asked for, and nothing leaves the machine."""

    def __init__(self):
        self.targets = []
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(5)
                try:
                    line = conn.recv(4096).split(b"\r\n")[0].decode(errors="replace")
                    with self.lock:
                        self.targets.append(line)
                    conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                except OSError:
                    pass

    def seen(self):
        with self.lock:
            return list(self.targets)

    def close(self):
        self.sock.close()


class Sandbox:
    """A home folder with the marker folder, a temporary folder and a folder of stand-in programs."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quibbet-app-test-")
        self.home = os.path.join(self.root, "home")
        self.markers = os.path.join(self.home, "Desktop", "QuibbetDev")
        self.tmp = os.path.join(self.root, "tmp")
        self.bin = os.path.join(self.root, "bin")
        for folder in (self.markers, self.tmp, self.bin):
            os.makedirs(folder)
        self.opened = os.path.join(self.root, "opened.txt")
        self.add_program("xdg-open", '#!/bin/sh\nprintf "%s\\n" "$*" >> "{}"\n'.format(self.opened))

    def add_program(self, name, script):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(script)
        os.chmod(path, 0o755)

    def set_marker(self, name, present=True):
        path = os.path.join(self.markers, name)
        if present:
            open(path, "w").close()
        elif os.path.exists(path):
            os.remove(path)

    def opened_addresses(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as f:
            return f.read().splitlines()

    def close(self):
        self.end_leftovers()
        shutil.rmtree(self.root, ignore_errors=True)

    def end_leftovers(self):
        """Ends what the program's runs left behind in this home. Without a session bus (as here),
        GTK's accessibility starts a bus of its own through D-Bus autolaunch; its launcher detaches
        and at times outlives the display, one pair of processes per run, hundreds in a test run."""
        marker = ("HOME=" + self.home).encode()
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or int(pid) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if marker not in f.read().split(b"\0"):
                        continue
                os.kill(int(pid), signal.SIGKILL)
            except (OSError, ProcessLookupError):
                pass  # gone already, or not ours to read


class App:
    """One run of the program, with its own output files."""

    def __init__(self, display, sandbox, proxy, program=None, environment=None, cwd=None, wait_window=True):
        self.display = display
        self.home = sandbox.home
        env = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"):
            env.pop(name, None)
        env.update({
            "DISPLAY": display.name,
            "HOME": sandbox.home,
            "TMPDIR": sandbox.tmp,
            "PATH": sandbox.bin + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
            "http_proxy": "http://127.0.0.1:%d" % proxy.port,
            "https_proxy": "http://127.0.0.1:%d" % proxy.port,
            "no_proxy": "localhost,127.0.0.1",
        })
        env.update(environment or {})
        self.out = tempfile.TemporaryFile(mode="w+")
        self.err = tempfile.TemporaryFile(mode="w+")
        # A command line (a list) runs as given, as a launcher runs a desktop entry's Exec line.
        command = program if isinstance(program, list) else [program or APP]
        self.process = subprocess.Popen(command, env=env, stdout=self.out, stderr=self.err, cwd=cwd,
                                        start_new_session=True)
        if wait_window:
            wait_for(self._find_window, "the Quibbet window")

    @property
    def window(self):
        """The program's window, looked up each time: JUCE replaces its first X window when it
        switches to the native title bar, and a lookup at that moment may find the old one."""
        return int(wait_for(self._find_window, "the Quibbet window"))

    def _find_window(self):
        if self.process.poll() is not None:
            raise AssertionError("Quibbet ended early with status %s:\n%s" % (self.process.returncode, self.stderr()))
        found = self.display.xdotool("search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                                     "--name", "^Quibbet$", check=False)
        return found.split()[0] if found else None

    def geometry(self):
        """(x, y, width, height) of the window's client area on the screen."""
        def query():
            done = self.display.xdotool("getwindowgeometry", "--shell", str(self.window), check=False)
            values = dict(line.split("=") for line in done.splitlines() if "=" in line)
            return values if "X" in values else None

        values = wait_for(query, "the window's geometry")
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def window_tree(self):
        return subprocess.run(["xwininfo", "-tree", "-root"], env={**os.environ, "DISPLAY": self.display.name},
                              capture_output=True, text=True, timeout=30).stdout

    def title(self):
        return self.display.xdotool("getwindowname", str(self.window))

    def screenshot(self):
        x, y, width, height = self.geometry()
        return self.display.grab(x, y, width, height)

    def click(self, x, y):
        """A real click through the X server's input, at window coordinates."""
        self.display.xdotool("mousemove", "--window", str(self.window), str(x), str(y))
        self.display.xdotool("click", "1")

    def helpers(self):
        """Process ids of the browser helpers this program runs now."""
        found = subprocess.run(["pgrep", "-P", str(self.process.pid), "-f", "quibbet-web-helper"],
                               capture_output=True, text=True).stdout.split()
        return [int(p) for p in found]

    def close(self):
        close_window(self.display, self.window)

    def wait(self, timeout):
        return self.process.wait(timeout)

    # Read without moving the file offset: the program writes through the same open file, and a
    # seek here would make its next line overwrite the start.
    @staticmethod
    def _read(file):
        fd = file.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0).decode(errors="replace")
    def log(self):
        """The events of the program's log (quibbet.log), without their time stamps."""
        path = os.path.join(self.home, ".local/state/Quibbet/quibbet.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as f:
            return [line.split(" ", 1)[1] if " " in line else line for line in f.read().splitlines()]

    def wait_log(self, condition, what, timeout=30.0):
        """Waits until condition(events) holds for the log's events; returns them. The log is the
        program's own record of what it decided, so a test can tell "not done" from "not yet"."""
        def check():
            events = self.log()
            return events if condition(events) else None
        try:
            return wait_for(check, what + " in the log", timeout)
        except AssertionError as e:
            raise AssertionError("%s; the log ends:\n%s" % (e, "\n".join(self.log()[-20:])))

    def stdout(self):
        return self._read(self.out)

    def stderr(self):
        return self._read(self.err)

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()

    def dispose(self):
        self.kill()
        self.out.close()
        self.err.close()
