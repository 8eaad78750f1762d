"""The real Quibbet program as a desktop application: the browser keys, developer tools, HiDPI,
the window's fit to the screen under a window manager, its icon and class, and the log file.

Each test has its own display, home folder, page server on localhost:5173 and recording proxy.
Pages tell the test what they see through report() (shell.PAGE_REPORTER).
"""

import os
import re
import signal
import socket
import subprocess
import unittest

from shell import PAGE_REPORTER, App, Display, PageServer, RecordingProxy, Sandbox, close_window, wait_for

# Reports what the page sees: each load and show, each width it takes, clicks and keys (a key the
# X server repeated says so). With CANCEL set, the page cancels every key it sees.
PAGE = """<!doctype html><body style="margin:0;background:#3366cc;height:100vh">{reporter}<script>
let CANCEL = {cancel};
report('loaded ' + location.pathname);
addEventListener('pageshow', () => report('shown ' + location.pathname));
let width = 0;
setInterval(() => {{ if (innerWidth !== width) {{ width = innerWidth; report('width ' + width); }} }}, 30);
addEventListener('mousedown', () => report('clicked'));
addEventListener('keydown', e => {{ report('key ' + e.key + (e.repeat ? ' (repeat)' : '')); if (CANCEL) e.preventDefault(); }});
{extra}
</script></body>"""


# The first page moves on to /b by itself once, so there is a page to go back to: after it was
# shown and its reports are in (leaving aborts a report still under way).
GO_ON = "if (location.pathname === '/' && !sessionStorage.went) addEventListener('pageshow', () => setTimeout(() => " \
        "reportChain.then(() => { sessionStorage.went = 1; location.href = '/b'; }), 200));"


PAGE_COLOUR = (0x33, 0x66, 0xCC)


def page(cancel=False, extra=""):
    return PAGE.format(reporter=PAGE_REPORTER, cancel="true" if cancel else "false", extra=extra)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DesktopCase(unittest.TestCase):
    screen = "1920x1080x24"

    def setUp(self):
        self.display = Display(self.screen)
        self.addCleanup(self.display.close)
        self.server = PageServer()
        self.addCleanup(self.server.close)
        self.proxy = RecordingProxy()
        self.addCleanup(self.proxy.close)
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def start(self, pages=None, markers=("localhost.txt",), environment=None, program=None):
        for path, body in (pages or {"/": page()}).items():
            self.server.route(path, body)
        for marker in markers:
            self.sandbox.set_marker(marker)
        loads = len(self.reports("width"))
        app = App(self.display, self.sandbox, self.proxy, program=program, environment=environment)
        self.addCleanup(app.dispose)
        if "localhost.txt" in markers:
            self.wait_reports("width", loads + 1, "the page")
        return app

    def reports(self, prefix):
        return [r for r in self.server.reports() if r.startswith(prefix)]

    def wait_reports(self, prefix, count, what=None):
        """Waits until `count` reports start with `prefix`; returns them all."""
        return wait_for(lambda: len(self.reports(prefix)) >= count and self.reports(prefix),
                        what or (lambda: "%d reports of %r (got %s)" % (count, prefix, self.server.reports())))

    def focus_page(self, app):
        """A real click into the page, so the keys that follow go to it. The page reports its
        width while it loads, before the program has brought the browser into view (it keeps it
        behind the splash until the load has finished): the click waits for the page's own
        pixels under the pointer, or it would land on the splash."""
        wait_for(lambda: app.screenshot()(600, 400) == PAGE_COLOUR, "the page in view under the pointer")
        clicks = len(self.reports("clicked"))
        app.click(600, 400)
        wait_for(lambda: len(self.reports("clicked")) > clicks, lambda: "the click: %s" % self.server.reports())

    def key(self, *keys):
        self.display.xdotool("key", "--delay", "60", *keys)

    def windows_named(self, pattern):
        found = self.display.xdotool("search", "--onlyvisible", "--name", pattern, check=False)
        return found.split()

    def log(self):
        path = os.path.join(self.sandbox.home, ".local/state/Quibbet/quibbet.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()


class BrowserKeysTest(DesktopCase):
    def test_reload_and_hard_reload(self):
        app = self.start()
        self.wait_reports("loaded /", 1)
        for count, keys in enumerate((["ctrl+r"], ["F5"], ["ctrl+shift+r"]), start=2):
            self.focus_page(app)
            self.key(*keys)
            self.wait_reports("loaded /", count, "a reload from %s" % keys)

        # Only the hard reload goes past every cache on the way.
        loads = [headers for path, headers in self.server.requests_seen() if path == "/"]
        self.assertEqual(len(loads), 4)
        self.assertNotEqual(loads[1].get("Cache-Control"), "no-cache")
        self.assertNotEqual(loads[2].get("Cache-Control"), "no-cache")
        self.assertEqual(loads[3].get("Cache-Control"), "no-cache")

    def test_zoom_in_out_and_back(self):
        app = self.start()
        self.focus_page(app)
        before = len(self.reports("width"))
        # 110 %, 100 %, 90 %, then back to 100 %.
        for count, key in enumerate(("ctrl+plus", "ctrl+minus", "ctrl+minus", "ctrl+0"), start=before + 1):
            self.key(key)
            self.wait_reports("width", count, "the page's width after " + key)
        self.assertEqual(self.reports("width")[before - 1:],
                         ["width 1200", "width 1090", "width 1200", "width 1333", "width 1200"])

    def test_back_and_forward(self):
        app = self.start(pages={"/": page(extra=GO_ON), "/b": page()})
        self.wait_reports("shown /b", 1)
        self.focus_page(app)
        self.key("alt+Left")
        wait_for(lambda: self.reports("shown")[-1:] == ["shown /"], lambda: "the first page again: %s" % self.server.reports())
        self.focus_page(app)
        self.key("alt+Right")
        wait_for(lambda: self.reports("shown")[-1:] == ["shown /b"], "the second page again")
        self.assertEqual(self.reports("shown"), ["shown /", "shown /b", "shown /", "shown /b"])

    def test_print_opens_the_print_dialog(self):
        app = self.start()
        self.focus_page(app)
        self.assertEqual(self.windows_named("^Print$"), [])
        self.key("ctrl+p")
        wait_for(lambda: self.windows_named("^Print$"), "the print dialog")

    def test_a_page_that_cancels_a_key_keeps_it(self):
        # Once it has seen "p", the page lets keys through again.
        let_go = "addEventListener('keydown', e => { if (e.key === 'p') setTimeout(() => CANCEL = false); }, true);"
        app = self.start(pages={"/": page(cancel=True, extra=GO_ON), "/b": page(cancel=True, extra=let_go)})
        self.wait_reports("shown /b", 1)
        self.focus_page(app)
        before = self.server.reports()
        loads = self.server.count("/b")
        keys = ["ctrl+r", "F5", "ctrl+shift+r", "ctrl+plus", "ctrl+minus", "alt+Left", "ctrl+p"]
        self.key(*keys)
        wait_for(lambda: self.reports("key")[-1:] == ["key p"], "the last key")
        pressed = [r for r in self.reports("key") if r not in ("key Control", "key Shift", "key Alt")]
        self.assertEqual(pressed, ["key r", "key F5", "key R", "key +", "key -", "key ArrowLeft", "key p"])

        # A key the page leaves alone comes after them through the same path: once it has done
        # its work, whatever the cancelled keys would have done would have happened before it.
        self.key("F5")
        self.wait_reports("loaded /b", 2, "the reload from an uncancelled F5: %s" % self.server.reports())
        wait_for(lambda: len([r for r in self.server.reports()[len(before):] if r.startswith("width")]) == 1,
                 "the reloaded page's width: %s" % self.server.reports())
        # Nothing but the keys and that one reload reached the server: no other load, no going
        # back, no zoom (the reloaded page is as wide as before), no print dialog.
        after = self.server.reports()
        self.assertEqual(after[:len(before)], before)
        self.assertEqual(sorted(r for r in after[len(before):] if not r.startswith("key")),
                         ["loaded /b", "shown /b", "width 1200"])
        self.assertEqual(self.server.count("/b"), loads + 1)
        self.assertEqual(self.windows_named("^Print$"), [])


class DeveloperToolsTest(DesktopCase):
    INSPECTOR = "Web Inspector"

    def close_inspector(self):
        for window in self.windows_named(self.INSPECTOR):
            close_window(self.display, int(window))
        wait_for(lambda: not self.windows_named(self.INSPECTOR), "the inspector to close")

    def open_from_context_menu(self, app):
        """Right-click into the page and pick the menu's last entry ("Inspect Element" when it is there)."""
        def helper_windows():
            return set(self.display.xdotool("search", "--onlyvisible", "--pid", str(app.helpers()[0]),
                                            check=False).split())
        before = helper_windows()
        app.display.xdotool("mousemove", "--window", str(app.window), "600", "400")
        app.display.xdotool("click", "3")
        # The menu is a window of the browser helper's own; keys go to it once it is mapped.
        wait_for(lambda: helper_windows() - before, "the context menu")
        self.key("Up", "Return")

    def test_with_a_marker_keys_and_context_menu_open_the_inspector_and_the_console_goes_to_stderr(self):
        console = "console.log('qb log message'); console.warn('qb warn message'); console.error('qb error message');"
        app = self.start(pages={"/": page(extra=console)})
        self.wait_reports("width", 1)

        for open_it in (lambda: self.key("F12"), lambda: self.key("ctrl+shift+i"), lambda: self.open_from_context_menu(app)):
            self.focus_page(app)
            open_it()
            wait_for(lambda: self.windows_named(self.INSPECTOR), "the inspector")
            self.close_inspector()

        err = app.stderr()
        for level, text in (("LOG", "qb log message"), ("WARN", "qb warn message"), ("ERROR", "qb error message")):
            self.assertRegex(err, r"CONSOLE \w* ?%s %s" % (level, text))

    # Without the option (no marker) nothing of this is there: the browser layer's DesktopTest.


class HiDpiTest(DesktopCase):
    screen = "2600x1800x24"
    SIZE = "report('size ' + innerWidth + 'x' + innerHeight + ' at ' + devicePixelRatio);"

    def test_scale_two_from_gdk_scale_from_xft_dpi_and_from_both(self):
        cases = [
            ("GDK_SCALE=2", {"GDK_SCALE": "2"}, None, ()),
            ("Xft.dpi 192", {}, "192", ()),
            # Both, as a desktop at scale 2 sets them; with the navigation bar, which must grow too.
            ("both", {"GDK_SCALE": "2"}, "192", ("navbar.txt",)),
        ]
        for name, environment, dpi, markers in cases:
            with self.subTest(name):
                display = Display(self.screen)
                try:
                    if dpi:
                        subprocess.run(["xrdb", "-merge"], input="Xft.dpi: %s\n" % dpi, text=True, check=True,
                                       env={**os.environ, "DISPLAY": display.name}, timeout=30)
                    sandbox = Sandbox()
                    self.addCleanup(sandbox.close)
                    for marker in ("localhost.txt",) + markers:
                        sandbox.set_marker(marker)
                    self.server.route("/", page(extra=self.SIZE))
                    seen = len(self.reports("size"))
                    app = App(display, sandbox, self.proxy, environment=environment)
                    try:
                        size = self.wait_reports("size", seen + 1)[-1]
                        page_height = 750 if markers else 800  # the bar takes 50 of them
                        self.assertEqual(size, "size 1200x%d at 2" % page_height)
                        wait_for(lambda: app.geometry()[2:] == (2400, 1600),
                                 "a window of 2400x1600 (it is %s)" % (app.geometry()[2:],))
                    finally:
                        app.dispose()
                finally:
                    display.close()


class FramedWindowTest(DesktopCase):
    """With a window manager drawing frames on a 1920x1080 screen: the window is 1200x800 when
    that fits the work area at the scale, else the largest of that shape that fits with its frame,
    and the whole frame, title bar included, is on the screen."""

    def xprop(self, display, *args):
        return subprocess.run(["xprop", *args], capture_output=True, text=True, timeout=30,
                              env={**os.environ, "DISPLAY": display.name}).stdout

    def start_window_manager(self, display):
        manager = subprocess.Popen(["openbox", "--sm-disable"], env={**os.environ, "DISPLAY": display.name},
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(manager.wait)
        self.addCleanup(manager.terminate)
        wait_for(lambda: "window id #" in self.xprop(display, "-root", "_NET_SUPPORTING_WM_CHECK"),
                 "the window manager")

    def test_the_window_and_its_frame_fit_the_screen_at_scales_1_2_and_1_5(self):
        for name, environment, dpi, scale in (("scale 1", {}, None, 1), ("GDK_SCALE=2", {"GDK_SCALE": "2"}, None, 2),
                                              ("Xft.dpi 144", {}, "144", 1.5)):
            with self.subTest(name):
                display = Display(self.screen)
                try:
                    if dpi:
                        subprocess.run(["xrdb", "-merge"], input="Xft.dpi: %s\n" % dpi, text=True, check=True,
                                       env={**os.environ, "DISPLAY": display.name}, timeout=30)
                    self.start_window_manager(display)
                    sandbox = Sandbox()
                    self.addCleanup(sandbox.close)
                    sandbox.set_marker("localhost.txt")
                    self.server.route("/", page())
                    app = App(display, sandbox, self.proxy, environment=environment)
                    try:
                        def placed():
                            found = re.search(r"= (\d+), (\d+), (\d+), (\d+)",
                                              self.xprop(display, "-id", str(app.window), "_NET_FRAME_EXTENTS"))
                            if not found:
                                return None
                            left, right, top, bottom = map(int, found.groups())
                            x, y, width, height = app.geometry()
                            # The largest 1200x800 shape inside the screen less the frame, in logical pixels.
                            room = min(1.0, (1920 / scale - (left + right) / scale) / 1200,
                                       (1080 / scale - (top + bottom) / scale) / 800)
                            expected = (1200 * room * scale, 800 * room * scale)
                            outer = (x - left, y - top, x + width + right, y + height + bottom)
                            on_screen = outer[0] >= 0 and outer[1] >= 0 and outer[2] <= 1920 and outer[3] <= 1080
                            sized = abs(width - expected[0]) <= 3 * scale and abs(height - expected[1]) <= 3 * scale  # rounding
                            self.last = (outer, (width, height), expected)
                            return on_screen and sized

                        self.last = None
                        wait_for(placed, "the framed window on screen at its size", timeout=15)
                        if scale == 1:
                            self.assertEqual(self.last[1], (1200, 800))
                    except AssertionError:
                        raise AssertionError("frame, client size, expected size: %s" % (self.last,))
                    finally:
                        app.dispose()
                finally:
                    display.close()


class WindowTest(DesktopCase):
    def test_the_window_carries_its_icon_and_class(self):
        app = self.start()
        out = subprocess.run(["xprop", "-id", str(app.window), "WM_CLASS", "_NET_WM_ICON"], capture_output=True,
                             text=True, timeout=30, env={**os.environ, "DISPLAY": self.display.name}).stdout
        self.assertIn('WM_CLASS(STRING) = "Quibbet", "Quibbet"', out)
        self.assertIn("Icon (128 x 128)", out)


class LogTest(DesktopCase):
    def test_start_address_loads_and_a_failed_load_are_logged_with_their_time(self):
        dead = "http://127.0.0.1:%d/" % closed_port()
        self.start(pages={"/": page(extra="setTimeout(() => location.href = '%s', 300);" % dead)})
        wait_for(lambda: any("page loaded: file://" in line for line in self.log()), "the offline page in the log")

        lines = self.log()
        stamp = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) "
        self.assertTrue(all(re.match(stamp, line) for line in lines), lines)
        events = [re.sub(stamp, "", line) for line in lines]
        self.assertEqual(events[:3], ["start: Quibbet 0.1.0", "address: http://localhost:5173/",
                                      "page loaded: http://localhost:5173/"])
        failed = [e for e in events if e.startswith("page failed to load: " + dead)]
        self.assertEqual(len(failed), 1, events)
        self.assertRegex(failed[0], r"\(.+\)$")  # with the engine's reason

    def test_a_crashed_browser_is_logged(self):
        app = self.start()
        helper = app.helpers()[0]
        os.kill(helper, signal.SIGKILL)
        wait_for(lambda: any(line.endswith(" browser crashed: the web helper (pid %d) died" % helper)
                             for line in self.log()), "the crash in the log")


if __name__ == "__main__":
    unittest.main()
