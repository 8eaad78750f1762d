"""The real Quibbet program against what goes wrong: no server at launch, crashing browser
processes, hostile pages (floods of text, window.open loops, redirects that name the web app),
page downloads, the browser profile across a restart, and a FIFO where the preferences belong.

Each test has its own display, home folder and recording proxy; the page server runs on
localhost:5173, which the "localhost.txt" marker selects.
"""

import os
import signal
import socket
import stat
import time
import unittest

from shell import PAGE_PORT, wait_for
from test_app import PAGE, AppTest, offline_page_shown

OTHER_COLOUR = (0x22, 0xAA, 0x44)
FOREIGN = "http://127.0.0.1:5173"  # the same server under another host name: another origin


def band_page(bands, script=""):
    """Full-width bands stacked from the top, each an element given as HTML attributes."""
    height = 100 // max(1, len(bands))
    body = "".join('<a {} style="display:block;height:{}vh;background:#3366cc"></a>'.format(b, height) for b in bands)
    return ('<!doctype html><body style="margin:0;background:#3366cc">' + body
            + "<script>" + script + "</script></body>")


def answer(server, path, status, content_type, body, **headers):
    """Answers `path` with further headers."""
    server.handle(path, lambda method, query, request_body: (status, content_type, body, headers))


def hold_port():
    """A socket bound to the page port that does not listen: connections are refused, and a
    server that does not ask to reuse the address cannot start there meanwhile (one that asks,
    as Python's does, still can: on this shared machine a failure here may be such a neighbour)."""
    def bind():
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", PAGE_PORT))
            return s
        except OSError:
            s.close()
            return None
    return wait_for(bind, "port %d to be free" % PAGE_PORT, timeout=300, step=1)


def descendants(pid):
    """Process ids below pid, with their command names."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open("/proc/%s/comm" % entry) as f:
                    name = f.read().strip()
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append((int(entry), name))
    found, todo = [], [pid]
    while todo:
        for child, name in children.get(todo.pop(), []):
            found.append((child, name))
            todo.append(child)
    return found


def state(pid):
    """The process's state letter ("Z" for a zombie), or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


class OfflineStartTest(AppTest):
    serve_at_start = False

    def wait_for_offline_page(self, app, top=0, what="the offline page"):
        try:
            wait_for(lambda: offline_page_shown(app, top), what)
        except AssertionError:
            shot = app.screenshot()
            raise AssertionError("%s; at (3, %d) %s, centre %s; stderr:\n%s"
                                 % (what, top + 3, shot(3, top + 3), shot(600, 400), app.stderr()[-3000:]))

    def test_offline_page_at_launch_then_the_web_app_once_the_server_answers(self):
        port = hold_port()
        self.sandbox.set_marker("localhost.txt")
        app = self.start()
        self.wait_for_offline_page(app, what="the offline page in view")

        port.close()
        self.start_server()
        self.server.route("/", PAGE)
        started = time.monotonic()
        wait_for(lambda: self.page_fills(app), "the web app after the server started")
        print("web app back %.1f s after the server started" % (time.monotonic() - started))

    def test_a_rebuild_while_offline_shows_the_offline_page_again(self):
        port = hold_port()
        self.addCleanup(port.close)
        self.sandbox.set_marker("localhost.txt")
        self.sandbox.set_marker("navbar.txt")
        app = self.start()
        self.wait_for_offline_page(app, top=50, what="the offline page below the bar")
        helpers = app.helpers()
        app.click(145, 25)  # the bar's rebuild
        wait_for(lambda: app.helpers() and app.helpers() != helpers, "the rebuilt browser")
        self.wait_for_offline_page(app, top=50, what="the offline page after the rebuild")


class HostileBrowsingTest(AppTest):
    def test_a_foreign_page_flooding_the_bridge_kills_nothing(self):
        # 40 MiB of quotes and of control characters are refused in the helper; a message just
        # under the limit that escapes at its worst still fits a frame.
        flood = ('const __ = window.__JUCE__;'
                 '__.postMessage("\\"".repeat(40 << 20));'
                 '__.postMessage("\\u0001".repeat(40 << 20));'
                 '__.postMessage("\\u0001".repeat((16 << 20) - 4096));'
                 'document.body.style.background = "#3366cc";')
        self.server.route("/flood", '<!doctype html><body style="margin:0;background:#22aa44">'
                                    '<script>setTimeout(function () {' + flood + '}, 300);</script></body>')
        app = self.start_local(page=band_page(['href="%s/flood"' % FOREIGN]))
        helpers = app.helpers()

        app.click(600, 400)
        wait_for(lambda: self.server.count("/flood") == 1, "the foreign page")
        wait_for(lambda: "page message of" in app.stderr(), "the refusal on stderr", timeout=60)
        # The one under the limit crossed the pipe, escaped at its worst, and met the origin check.
        wait_for(lambda: "not a trusted origin" in app.stderr(), "the message under the limit", timeout=60)
        self.wait_for_page(app, what="the foreign page, still running after its flood")
        self.assertEqual(app.helpers(), helpers)
        self.assertNotIn("malformed", app.stderr())
        self.assertIsNone(app.process.poll())

    def test_window_open_without_a_click_opens_nothing(self):
        loop = "for (let i = 0; i < 20; i++) window.open('https://example.com/' + i);"
        app = self.start_local(page=band_page([""], loop))
        # Each attempt is a logged decision; once all twenty are in, nothing is left to open.
        refusals = ["new window refused: https://example.com/%d (no user gesture)" % i for i in range(20)]
        app.wait_log(lambda events: all(r in events for r in refusals), "twenty refusals")
        self.assertEqual([e for e in app.log() if "system opener" in e], [])
        self.assertEqual(self.sandbox.opened_addresses(), [])
        self.assertTrue(self.page_fills(app))
        self.assertIn("new window refused", app.stderr())

    def test_a_redirect_naming_the_home_address_gets_no_event(self):
        # The pages report the folder event back to the server; a foreign page would leak it.
        report = ("document.onDownloadDefaultPathSet = function (d) {"
                  " fetch('/%s?' + encodeURIComponent(d.path)); };")
        self.server.route("/login", band_page([""], report % "leak"))
        answer(self.server, "/go", 302, "text/plain", b"", Location=FOREIGN + "/login?next=http://localhost:5173/")
        app = self.start_local(page=band_page(['href="/go"'], report % "told"), markers=["navbar.txt"])
        wait_for(lambda: self.server.count("/told") == 1, "the folder event on the home page")

        # A reloaded web app is told the folder again.
        app.click(105, 25)  # the bar's refresh
        wait_for(lambda: self.server.count("/told") == 2, "the folder event after a reload")

        app.click(600, 400)
        wait_for(lambda: self.server.count("/login") == 1, "the redirect's target")
        # The program decides on the event when it hears the page has loaded. Once that is in the
        # log, a reload from the bar goes to the helper after anything that decision sent; when
        # the reloaded page has loaded, an event for the first one would have reached it.
        login = "page loaded: %s/login" % FOREIGN
        app.wait_log(lambda events: any(e.startswith(login) for e in events), "the redirect's target")
        app.click(105, 25)  # the bar's refresh
        app.wait_log(lambda events: len([e for e in events if e.startswith(login)]) == 2, "the reloaded target")
        self.assertEqual(self.server.count("/login"), 2)
        self.assertEqual(self.server.count("/leak"), 0)


class CrashRecoveryTest(AppTest):
    def web_processes(self, app):
        return [pid for helper in app.helpers() for pid, name in descendants(helper) if name.startswith("WebKitWebPro")]

    def kill_web_processes(self, app, after=()):
        """Kills the helper's web processes (none of those in `after`, which were killed
        already); returns their ids."""
        victims = wait_for(lambda: [p for p in self.web_processes(app) if p not in after and state(p) not in (None, "Z")],
                           "the web process")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        return victims

    def test_killed_web_process_reloads_and_a_second_crash_shows_the_offline_page(self):
        app = self.start_local()
        killed_pids = self.kill_web_processes(app)
        killed = time.monotonic()
        wait_for(lambda: self.server.count("/") == 2, "the reload")
        self.wait_for_page(app, what="the page after the web process died")
        print("page back %.1f s after the kill" % (time.monotonic() - killed))

        # Again within 10 s: the offline page, which waits for the user this time.
        self.kill_web_processes(app, after=killed_pids)
        wait_for(lambda: offline_page_shown(app), "the offline page after a second crash")
        # The offline page is told to leave retrying to the user ("auto=0"); that it then asks
        # nothing by itself is the offline page's own test (tests/resources).
        app.wait_log(lambda events: any(e.startswith("page loaded: file://") and "auto=0" in e for e in events),
                     "the offline page that waits for the user")
        self.assertEqual(self.server.count("/"), 2)
        app.click(20, 20)
        app.display.xdotool("key", "F5")
        self.wait_for_page(app, what="the page after the offline page's reload")

    def test_killed_helper_is_replaced_and_reaped(self):
        app = self.start_local()
        old = app.helpers()
        self.assertEqual(len(old), 1)
        os.kill(old[0], signal.SIGKILL)
        killed = time.monotonic()
        wait_for(lambda: self.server.count("/") == 2, "the home page in a new helper")
        self.wait_for_page(app, what="the page in the new helper")
        print("page back %.1f s after the helper was killed" % (time.monotonic() - killed))
        self.assertEqual(state(old[0]), None, "the old helper is left as a zombie")
        self.assertEqual(len(app.helpers()), 1)

        app.close()
        self.assertEqual(app.wait(timeout=10), 0)


class DownloadTest(AppTest):
    def test_page_downloads_land_in_the_download_folder_under_free_names(self):
        folder = os.path.join(self.sandbox.home, "Incoming")
        os.makedirs(os.path.join(self.sandbox.home, ".config"))
        with open(os.path.join(self.sandbox.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Incoming"\n')
        self.server.route("/report.txt", b"report\n", content_type="text/plain")
        answer(self.server, "/export", 200, "text/plain", b"attachment\n",
               **{"Content-Disposition": 'attachment; filename="../../evil.txt"'})
        blob = ("document.getElementById('blob').onclick = function (e) { e.preventDefault();"
                " const a = document.createElement('a');"
                " a.href = URL.createObjectURL(new Blob(['made here\\n'], {type: 'application/octet-stream'}));"
                " a.download = 'made.bin'; document.body.appendChild(a); a.click(); };")
        app = self.start_local(page=band_page(['href="/report.txt" download="report.txt"',
                                               'href="/export"', 'id="blob" href="#"'], blob))

        def files():
            return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

        def contents():
            found = {}
            for name in files():
                with open(os.path.join(folder, name), "rb") as f:
                    found[name] = f.read()
            return found

        # The helper holds each name with an empty file until the download replaces it: each
        # download is over once its file has its bytes.
        expected = {}
        for y, name, body in ((130, "report.txt", b"report\n"), (130, "report (1).txt", b"report\n"),
                              (400, "evil.txt", b"attachment\n"), (660, "made.bin", b"made here\n")):
            app.click(600, y)
            expected[name] = body
            wait_for(lambda: contents() == expected, "%s in the download folder (have %s)" % (name, files()))
        self.assertFalse(os.path.exists(os.path.join(self.sandbox.root, "evil.txt")))
        self.assertTrue(self.page_fills(app))


class ProfileTest(AppTest):
    def test_cookies_survive_a_restart_in_a_private_profile(self):
        # Blue when the cookie came back from the last run, green (and setting it) otherwise.
        page = ('<!doctype html><body style="margin:0"><script>'
                'const known = document.cookie.includes("session=kept");'
                'document.body.style.background = known ? "#3366cc" : "#22aa44";'
                'document.cookie = "session=kept; max-age=3600; path=/";</script></body>')
        self.server.route("/", page)
        self.sandbox.set_marker("localhost.txt")
        app = self.start()
        wait_for(lambda: app.screenshot()(600, 400) == OTHER_COLOUR, "the first run's page")
        app.close()
        self.assertEqual(app.wait(timeout=10), 0)

        app = self.start()
        self.wait_for_page(app, what="the page, with its cookie from the first run")
        app.close()
        app.wait(timeout=10)

        for folder in (".local/share/Quibbet/WebKit", ".cache/Quibbet/WebKit"):
            mode = os.stat(os.path.join(self.sandbox.home, folder)).st_mode
            self.assertEqual(stat.S_IMODE(mode), 0o700, folder)
        self.assertFalse([name for name in os.listdir(self.sandbox.tmp) if "WebKit" in name])


class PreferencesFifoTest(AppTest):
    def test_a_fifo_at_the_preferences_path_blocks_nothing(self):
        folder = os.path.join(self.sandbox.home, ".config", "Quibbet")
        os.makedirs(folder)
        os.mkfifo(os.path.join(folder, "Preferences.json"))
        app = self.start_local()
        app.close()
        self.assertEqual(app.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
