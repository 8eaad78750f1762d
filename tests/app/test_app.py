"""The real Quibbet program under a private X display: start address, splash, navigation bar and
rebuild, offline page, new windows, window title, closing, and a second copy.

Each test has its own display, home folder, page server on localhost:5173 and recording proxy.
"""

import os
import socket
import time
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from shell import BACKGROUND, App, Display, PageServer, RecordingProxy, Sandbox, wait_for

PAGE_COLOUR = (0x33, 0x66, 0xCC)
PAGE = '<!doctype html><body style="margin:0;background:#3366cc"></body>'
PRODUCTION = "CONNECT app.quibbet.com:443"
STAGING = "CONNECT staging.quibbet.com:443"
RESOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")


def links_page(addresses):
    """A page of stacked full-width bands, each a link to open in a new window."""
    bands = "".join('<a target="_blank" href="{}" style="display:block;height:{}vh;background:#3366cc"></a>'
                    .format(address, 100 // len(addresses)) for address in addresses)
    return '<!doctype html><body style="margin:0;background:#3366cc">' + bands + "</body>"


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def offline_page_shown(app, top=0):
    """The offline page (below the navigation bar when there is one): its dark diagonal gradient
    starts at #1a1a1a; its heading is near-white."""
    shot = app.screenshot()
    corner = shot(3, top + 3)
    bright = any(min(shot(x, y)) > 200 for x, y in shot.points(0, top + 150, shot.width, top + 450))
    return all(abs(c - 0x1A) <= 4 for c in corner) and bright


def grid(width, height, top=0, step=37):
    return [(x, y) for y in range(top + 2, height - 2, step) for x in range(2, width - 2, step)]


class AppTest(unittest.TestCase):
    serve_at_start = True  # False: nothing listens on the page port until the test starts a server

    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.close)
        if self.serve_at_start:
            self.start_server()
        self.proxy = RecordingProxy()
        self.addCleanup(self.proxy.close)
        self.sandbox = self.new_sandbox()

    def start_server(self):
        self.server = PageServer()
        self.addCleanup(self.server.close)

    def new_sandbox(self):
        sandbox = Sandbox()
        self.addCleanup(sandbox.close)
        return sandbox

    def start(self, sandbox=None):
        app = App(self.display, sandbox or self.sandbox, self.proxy)
        self.addCleanup(app.dispose)
        return app

    def start_local(self, page=PAGE, markers=()):
        """Starts the program on the local page; returns once the page is shown (below the
        navigation bar when there is one)."""
        self.server.route("/", page)
        self.sandbox.set_marker("localhost.txt")
        for marker in markers:
            self.sandbox.set_marker(marker)
        app = self.start()
        top = 50 if "navbar.txt" in markers else 0
        self.wait_for_page(app, top)
        return app

    def wait_for_page(self, app, top=0, what="the page to be shown"):
        try:
            wait_for(lambda: self.page_fills(app, top), what)
        except AssertionError:
            shot = app.screenshot()
            seen = sorted({shot(x, y) for x, y in grid(shot.width, shot.height, top)})
            raise AssertionError("%s; requests %s; colours %s...; windows:\n%s\nstderr:\n%s"
                                 % (what, self.server.paths(), seen[:8], app.window_tree(), app.stderr()[-3000:]))

    # What the window shows.

    def page_fills(self, app, top=0):
        shot = app.screenshot()
        return all(shot(x, y) == PAGE_COLOUR for x, y in grid(shot.width, shot.height, top))

    def assert_splash(self, app):
        """The splash, 1000 x 600 and centred, on the container's colour; no web content."""
        shot = app.screenshot()
        left, top = shot.width // 2 - 500, shot.height // 2 - 300
        outside = [(x, y) for x, y in grid(shot.width, shot.height, step=23)
                   if not (left <= x < left + 1000 and top <= y < top + 600)]
        self.assertTrue(outside)
        self.assertEqual({shot(x, y) for x, y in outside}, {BACKGROUND})
        inside = {shot(x, y) for x, y in shot.points(left, top, left + 1000, top + 600)}
        self.assertGreater(len(inside - {BACKGROUND}), 50, "no splash image in the centre")
        self.assertNotIn(PAGE_COLOUR, inside)

    def wait_for_splash(self, app):
        """Waits for the splash to be painted; fails with what assert_splash saw last."""
        def shown():
            try:
                self.assert_splash(app)
                return True
            except AssertionError:
                return False
        try:
            wait_for(shown, "the splash")
        except AssertionError:
            self.assert_splash(app)
            raise


class StartAddressTest(AppTest):
    def test_markers_choose_the_address(self):
        cases = [
            ("no markers", [], [], PRODUCTION),
            ("localhost and staging", ["localhost.txt", "staging.txt"], [], "/"),
            ("staging", ["staging.txt"], [], STAGING),
            ("a folder named staging.txt", [], ["staging.txt"], PRODUCTION),
        ]
        self.server.route("/", PAGE)
        for name, files, folders, expected in cases:
            with self.subTest(name):
                sandbox = self.new_sandbox()
                for marker in files:
                    sandbox.set_marker(marker)
                for folder in folders:
                    os.makedirs(os.path.join(sandbox.markers, folder))
                before_hits, before_seen = self.server.count("/"), len(self.proxy.seen())

                app = self.start(sandbox)
                if expected == "/":
                    self.wait_for_page(app, what="the local page")
                    self.assertEqual(self.server.count("/"), before_hits + 1)
                    self.assertEqual(self.proxy.seen()[before_seen:], [])
                else:
                    seen = wait_for(lambda: self.proxy.seen()[before_seen:], "a request for the web app")
                    self.assertTrue(all(line.startswith(expected) for line in seen), seen)
                    self.assertEqual(self.server.count("/"), before_hits)
                    # Without the network the offline page takes the splash's place.
                    wait_for(lambda: offline_page_shown(app), "the offline page")
                app.kill()


class SplashTest(AppTest):
    def test_splash_until_the_home_page_has_loaded_then_the_page_fills_the_window(self):
        self.server.route("/", PAGE)
        self.server.hold("/")
        self.sandbox.set_marker("localhost.txt")
        app = self.start()

        wait_for(lambda: self.server.count("/") == 1, "the home page request")
        self.assertEqual(app.title(), "Quibbet")
        self.assertEqual(app.geometry()[2:], (1200, 800))
        # The home page cannot finish while its answer is held: the splash must be what shows.
        self.wait_for_splash(app)

        self.server.release("/")
        self.wait_for_page(app, what="the page to fill the window")


class NavBarTest(AppTest):
    BUTTONS = ["back-button.png", "forward-button.png", "refresh-button.png", "force-button.png"]

    def ink_box(self, name):
        """Where the image's visible pixels are, on the 30 x 30 button (the image is 60 x 60)."""
        image = GdkPixbuf.Pixbuf.new_from_file(os.path.join(RESOURCES, name))
        data, stride = image.get_pixels(), image.get_rowstride()
        ink = [(x, y) for y in range(60) for x in range(60) if data[y * stride + x * 4 + 3] > 128]
        xs, ys = [x for x, _ in ink], [y for _, y in ink]
        return min(xs) / 2, min(ys) / 2, (max(xs) + 1) / 2, (max(ys) + 1) / 2

    def test_bar_with_four_buttons_and_the_fourth_rebuilds_the_main_component(self):
        app = self.start_local(markers=["navbar.txt"])

        # The bar: 50 px of the container's colour; the buttons' pixels only in their boxes.
        shot = app.screenshot()
        self.assertTrue(all(shot(x, y) == PAGE_COLOUR for x, y in grid(shot.width, shot.height, top=50)))
        boxes = [(10 + 40 * i, 10) for i in range(4)]
        for x, y in shot.points(0, 0, shot.width, 50):
            if not any(bx <= x < bx + 30 and by <= y < by + 30 for bx, by in boxes):
                self.assertEqual(shot(x, y), BACKGROUND, (x, y))
        for (bx, by), name in zip(boxes, self.BUTTONS):
            ink = [(x, y) for x, y in shot.points(bx, by, bx + 30, by + 30) if shot(x, y) != BACKGROUND]
            self.assertTrue(ink, name)
            left, top, right, bottom = self.ink_box(name)
            xs, ys = [x - bx for x, _ in ink], [y - by for _, y in ink]
            # Scaled to 30 x 30: the image's ink lands where it is in the image, give or take a pixel.
            for seen, expected in ((min(xs), left), (min(ys), top), (max(xs) + 1, right), (max(ys) + 1, bottom)):
                self.assertLessEqual(abs(seen - expected), 1.5, name)

        # The fourth button rebuilds: splash again, markers read again, one browser left.
        helpers = app.helpers()
        self.assertEqual(len(helpers), 1)
        self.sandbox.set_marker("navbar.txt", False)
        self.server.hold("/")
        app.click(145, 25)
        wait_for(lambda: self.server.count("/") == 2, "the rebuilt component's home page request")
        self.wait_for_splash(app)
        wait_for(lambda: len(app.helpers()) == 1 and app.helpers() != helpers, "the old browser to go")

        self.server.release("/")
        self.wait_for_page(app, what="the page, now without the bar")
        self.assertEqual(self.server.count("/"), 2)
        self.assertEqual(len(app.helpers()), 1)


class OfflinePageTest(AppTest):
    def test_network_error_after_the_home_page_shows_the_offline_page(self):
        dead = "http://127.0.0.1:%d/" % closed_port()
        link = '<a href="%s" style="display:block;height:100vh"></a>' % dead
        app = self.start_local(page=PAGE.replace("</body>", link + "</body>"))
        # The offline page asks the home address after 2 s and goes back as soon as it answers;
        # held, the answer keeps the offline page in view for as long as the test looks.
        self.server.hold("/")
        app.click(600, 400)
        app.wait_log(lambda events: any(e.startswith("page failed to load: " + dead) for e in events), "the failed load")
        wait_for(lambda: offline_page_shown(app), "the offline page")


class NewWindowTest(AppTest):
    def test_new_windows_go_to_the_system_opener_and_the_page_stays(self):
        addresses = ["file:///etc/hostname", "quibbet-test:run", "https://example.com/a?b=c", "mailto:someone@example.com"]
        app = self.start_local(page=links_page(addresses))
        band = 800 // len(addresses)

        # WebKit itself keeps a web page from opening a file: address, so that click reaches the
        # program as nothing at all; every other one is a logged decision. The clicks are handled
        # in order, so once the last one's decision is in, the earlier ones have had their turn.
        decisions = [None, "new window refused: " + addresses[1]] + \
            ["new window: %s handed to the system opener" % a for a in addresses[2:]]
        last = 0
        for i, (address, decision) in enumerate(zip(addresses, decisions)):
            # The program takes one new window a second at most; this wait is that rule's.
            time.sleep(max(0.0, last + 1.1 - time.monotonic()))
            app.click(600, band * i + band // 2)
            last = time.monotonic()
            if decision:
                app.wait_log(lambda events: decision in events, "the decision on " + address)
                last = time.monotonic()
        self.assertEqual([e for e in app.log() if e.startswith("new window")], [d for d in decisions if d])
        wait_for(lambda: self.sandbox.opened_addresses() == addresses[2:],
                 "the opener to have run for %s (ran for %s)" % (addresses[2:], self.sandbox.opened_addresses()))
        self.assertTrue(self.page_fills(app))
        self.assertEqual(self.server.count("/"), 1)


class CloseTest(AppTest):
    def test_closing_the_window_ends_the_program_with_status_zero(self):
        app = self.start_local()
        helpers = app.helpers()
        app.close()
        self.assertEqual(app.wait(timeout=10), 0)
        wait_for(lambda: not any(os.path.exists("/proc/%d" % pid) for pid in helpers), "the browser helper to end")


class SecondLaunchTest(AppTest):
    def test_a_second_launch_runs_independently(self):
        first = self.start_local()
        second = self.start()
        self.assertNotEqual(first.window, second.window)
        # Both windows sit at the same place, so the first one's page can pass for the second's on
        # screen: the second has its page once the (shared) log says the page loaded twice.
        loaded = "page loaded: http://localhost:5173/"
        second.wait_log(lambda events: events.count(loaded) == 2, "the second window's page")
        self.wait_for_page(second, what="the second window's page")
        self.assertEqual(self.server.count("/"), 2)

        second.close()
        self.assertEqual(second.wait(timeout=10), 0)
        self.assertIsNone(first.process.poll())
        self.wait_for_page(first, what="the first window, uncovered")

        first.close()
        self.assertEqual(first.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
