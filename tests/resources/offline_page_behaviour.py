#!/usr/bin/python3
"""The offline page's script in a real WebKitGTK view (needs an X display).

Usage: offline_page_behaviour.py <path to no-internet-page.html>

The status box shows only for a development host (localhost or 127.0.0.1), and the page then
names that address as the one not answering instead of the internet connection; the status mark
follows the browser's online state. Served over HTTP the page goes back to "/" of its own address;
shown from a local file (as the shell does) it goes to the address in its "home" parameter as soon
as that answers, asking now and then by itself, at once on "Try again" or F5, and only on the
button after "auto=0"; without a "home" it stays.
"""

import json
import socket
import sys
import urllib.parse
import tempfile
import unittest

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402
from loopback import LoopbackServer  # noqa: E402

PAGE = sys.argv.pop(1) if len(sys.argv) > 1 else None
DEADLINE_S = 20  # generous: a stuck page fails here rather than at the CTest timeout


class Browser:
    def __init__(self):
        context = WebKit2.WebContext.new_ephemeral()
        self.view = WebKit2.WebView.new_with_context(context)
        self.window = Gtk.OffscreenWindow()
        self.window.set_default_size(1200, 800)  # the app's window
        self.window.add(self.view)
        self.window.show_all()
        self.finished = []
        self.view.connect("load-changed", self._on_load)

    def _on_load(self, view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            self.finished.append(view.get_uri())

    def wait_until(self, condition):
        timed_out = []
        source = GLib.timeout_add_seconds(DEADLINE_S, lambda: timed_out.append(True) or False)
        while not condition() and not timed_out:
            GLib.MainContext.default().iteration(True)
        if not timed_out:
            GLib.source_remove(source)
        return condition()

    def pump(self, seconds):
        done = []
        GLib.timeout_add(int(seconds * 1000), lambda: done.append(True) and False)
        self.wait_until(lambda: done)

    def load(self, uri):
        self.finished.clear()
        self.view.load_uri(uri)
        assert self.wait_until(lambda: self.finished), "page did not load: " + uri

    def evaluate(self, script):
        result = []
        self.view.evaluate_javascript(script, -1, None, None, None,
                                      lambda v, r: result.append(v.evaluate_javascript_finish(r).to_string()))
        assert self.wait_until(lambda: result), "no script result"
        return result[0]


class OfflinePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(PAGE, "rb") as f:
            cls.page = f.read()
        # Loopback only; 127.0.0.2 is a loopback address that is not a development host.
        cls.servers = {}
        for ip in ("127.0.0.1", "127.0.0.2"):
            server = cls.servers[ip] = LoopbackServer(host=ip)
            server.route("/offline.html", cls.page)
            server.route("/", "<!DOCTYPE html><p>home</p>")
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.close()

    def status(self):
        return self.browser.evaluate(
            "getComputedStyle(document.getElementById('statusBox')).display + ' '"
            " + document.getElementById('onlineStatus').textContent + ' ' + navigator.onLine")

    def test_status_box_only_in_development_hosts_and_return_to_root_when_online(self):
        for host, ip, shown in (("localhost", "127.0.0.1", True), ("127.0.0.1", "127.0.0.1", True),
                                ("127.0.0.2", "127.0.0.2", False)):
            with self.subTest(host=host):
                server = self.servers[ip]
                server.clear()
                base = "http://%s:%d/" % (host, server.port)
                self.browser.load(base + "offline.html")
                display, mark, online = self.status().split(" ")
                self.assertEqual(display != "none", shown)
                self.assertEqual(mark, "\u2705" if online == "true" else "\u274c")
                if online == "true":
                    # Moves on to "/" of its own address by itself, and stays there.
                    self.assertTrue(self.browser.wait_until(lambda: base in self.browser.finished),
                                    self.browser.finished)
                    self.assertIn("/", server.paths())

    def test_shown_from_a_file_it_hides_the_box_and_stays(self):
        # The shell shows the page from a temporary file; "/" there is the file system's root.
        with tempfile.NamedTemporaryFile(suffix=".html") as f:
            f.write(self.page)
            f.flush()
            uri = "file://" + f.name
            self.browser.load(uri)
            display, mark, online = self.status().split(" ")
            self.assertEqual(display, "none")
            self.assertEqual(mark, "\u2705" if online == "true" else "\u274c")
            # Well past the one-second step: no further page was loaded.
            self.browser.finished.clear()
            self.browser.pump(2.5)
            self.assertEqual(self.browser.finished, [])
            self.assertEqual(self.browser.view.get_uri(), uri)


    def file_page(self, query):
        f = tempfile.NamedTemporaryFile(suffix=".html")
        self.addCleanup(f.close)
        f.write(self.page)
        f.flush()
        return "file://" + f.name + "?" + urllib.parse.urlencode(query)

    def test_from_a_file_it_returns_home_once_home_answers(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        home = "http://localhost:%d/" % port
        self.browser.load(self.file_page({"home": home}))
        display, _, _ = self.status().split(" ")
        self.assertNotEqual(display, "none")  # localhost: a development host

        # Nothing answers yet: it stays, asking again later.
        self.browser.pump(2.5)
        self.assertTrue(self.browser.view.get_uri().startswith("file://"))
        server = LoopbackServer(port=port)
        server.route("/", "<!DOCTYPE html><p>home</p>")
        self.addCleanup(server.close)
        self.assertTrue(self.browser.wait_until(lambda: home in self.browser.finished), self.browser.finished)

    def test_a_development_host_is_named_where_others_hear_of_the_internet(self):
        wording = ("document.getElementById('reason').textContent + ' | '"
                   " + document.getElementById('firstTip').textContent")
        for home, expected in (
                ("http://localhost:5173/", "localhost:5173 is not answering. | "
                                           "Check that the server at localhost:5173 is running"),
                ("http://127.0.0.1:8080/x", "127.0.0.1:8080 is not answering. | "
                                            "Check that the server at 127.0.0.1:8080 is running"),
                ("https://app.example.com/", "Looks like your internet connection decided to take a solo break. | "
                                             "Check your internet connection")):
            with self.subTest(home=home):
                self.browser.load(self.file_page({"home": home, "auto": "0"}))
                self.assertEqual(self.browser.evaluate(wording), expected)

    def test_everything_fits_a_window_of_1200_by_800_with_the_footer_below_the_bars(self):
        self.browser.load(self.file_page({"home": "http://localhost:9/"}))  # status box shown
        layout = json.loads(self.browser.evaluate(
            "const box = s => document.querySelector(s).getBoundingClientRect();"
            "JSON.stringify({width: innerWidth, height: innerHeight, scroll: document.documentElement.scrollHeight,"
            " bars: box('.bars').bottom, footerTop: box('footer').top, footerBottom: box('footer').bottom,"
            " status: getComputedStyle(document.getElementById('statusBox')).display})"))
        self.assertEqual((layout["width"], layout["height"]), (1200, 800))
        self.assertNotEqual(layout["status"], "none")
        self.assertLessEqual(layout["scroll"], 800)
        self.assertLessEqual(layout["bars"], layout["footerTop"])
        self.assertAlmostEqual(layout["footerBottom"], 780, delta=1)

    def test_after_repeated_crashes_only_the_button_or_f5_retries(self):
        server = self.servers["127.0.0.2"]
        home = "http://127.0.0.2:%d/" % server.port
        for retry in ("document.getElementById('retry').click()",
                      "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'F5'}))"):
            with self.subTest(retry=retry):
                self.browser.load(self.file_page({"home": home, "auto": "0"}))
                self.assertEqual(self.browser.evaluate("document.getElementById('retry').textContent"), "Reload")
                self.browser.pump(3)
                self.assertNotIn(home, self.browser.finished)
                self.browser.evaluate(retry + "; 0")
                self.assertTrue(self.browser.wait_until(lambda: home in self.browser.finished), self.browser.finished)


if __name__ == "__main__":
    unittest.main()
