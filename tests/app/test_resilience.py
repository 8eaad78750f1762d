"""The real Quibbet program against what goes wrong: no server at launch, crashing browser
processes, hostile pages (floods of text, window.open loops, redirects that name the web app),
page downloads, the browser profile across a restart, and a FIFO where the preferences belong.

Each test has its own display, home folder and recording proxy; the page server runs on
localhost:5173, which the "localhost.txt" marker selects.
"""

import os
import re
import signal
import socket
import stat
import time
import unittest

from shell import PAGE_PORT, PAGE_REPORTER, wait_for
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


def rss_mib(pid):
    """The process's resident memory in MiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return 0


def cpu_ticks(pid):
    """User and system time the process has used so far, in clock ticks (0 once it is gone)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


def read_log(sandbox):
    path = os.path.join(sandbox.home, ".local", "state", "Quibbet", "quibbet.log")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", newline="\n") as f:
        return f.read().split("\n")[:-1]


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

    def test_the_offline_page_rests(self):
        port = hold_port()
        self.addCleanup(port.close)
        self.sandbox.set_marker("localhost.txt")
        app = self.start()
        self.wait_for_offline_page(app, what="the offline page in view")
        helper = app.helpers()[0]

        # The browser's share of one core while the page is shown: the helper and WebKit's
        # processes under it (the web process draws the page). Its animations play once as it
        # appears (under 5 s); then it must rest.
        def ticks():
            return sum(cpu_ticks(pid) for pid in [helper] + [child for child, _ in descendants(helper)])

        def share(seconds):
            before, started = ticks(), time.monotonic()
            time.sleep(seconds)  # the measurement itself
            used = (ticks() - before) / os.sysconf("SC_CLK_TCK")
            return 100.0 * used / (time.monotonic() - started), used

        appearing = share(5)
        resting = share(30)
        print("offline page: %.2f %% of one core while it appears (5 s, %.2f s of CPU), %.2f %% at rest (30 s,"
              " %.2f s of CPU)" % (appearing[0], appearing[1], resting[0], resting[1]))
        self.assertTrue(offline_page_shown(app))
        self.assertLessEqual(resting[0], 2.0)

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


class ServerErrorTest(AppTest):
    def test_server_errors_at_home_show_the_offline_page_until_home_answers(self):
        # What a reverse proxy answers while the app server restarts, and a maintenance page.
        down = '<!doctype html><body style="margin:0;background:#22aa44"><h1>Down for maintenance</h1></body>'
        cases = [("502 with no body", 502, "text/html", b""),
                 ("502 with an empty type and no body", 502, "", b""),
                 ("503 with a page", 503, "text/html; charset=utf-8", down)]
        for name, status, content_type, body in cases:
            with self.subTest(name):
                sandbox = self.new_sandbox()
                sandbox.set_marker("localhost.txt")
                self.server.route("/", body, content_type=content_type, status=status)
                app = self.start(sandbox)
                try:
                    wait_for(lambda: offline_page_shown(app), "the offline page", timeout=30)
                except AssertionError:
                    raise AssertionError("no offline page; at the centre %s; stderr:\n%s"
                                         % (app.screenshot()(600, 400), app.stderr()[-3000:]))
                asked = self.server.count("/")
                # Its next question (a probe, then the way back) meets the error again, and it stays
                # and asks once more...
                wait_for(lambda: self.server.count("/") > asked + 2, "the offline page asking again", timeout=30)
                self.assertTrue(offline_page_shown(app))
                # ...until home answers.
                self.server.route("/", PAGE)
                answered = time.monotonic()
                self.wait_for_page(app, what="the web app once home answers")
                print("%s: web app back %.1f s after home answered" % (name, time.monotonic() - answered))
                app.dispose()

    def test_a_client_error_at_home_shows_the_servers_page(self):
        self.server.route("/", PAGE, status=404)
        self.sandbox.set_marker("localhost.txt")
        app = self.start()
        self.wait_for_page(app, what="the server's 404 page")


class HostileBrowsingTest(AppTest):
    def test_a_foreign_page_flooding_the_bridge_kills_nothing(self):
        # 40 MiB of quotes and of control characters, and a message just under the limit, from a
        # page that is not the web app's: all three stop before they leave the page.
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
        wait_for(lambda: "dropped in the page (not the web app's origin)" in app.stderr(), "the refusal on stderr",
                 timeout=60)
        self.wait_for_page(app, what="the foreign page, still running after its flood")
        self.assertEqual(app.helpers(), helpers)
        self.assertNotIn("malformed", app.stderr())
        # Said once in the log, however many it dropped.
        refused = [line for line in read_log(self.sandbox) if "page message refused: %s/flood" % FOREIGN in line]
        self.assertEqual(len(refused), 1, refused)
        self.assertIsNone(app.process.poll())

    def test_thirty_seconds_of_big_messages_keep_memory_bounded(self):
        # 16 MiB messages as fast as the page can post them through the page's bridge for 30 s
        # (the message handler itself is out of its reach); then the page says how many it sent.
        # From another origin they never leave the page; from the web app's own, they cross to the
        # app a few at a time and the rest are dropped.
        flood = ("const big = 'x'.repeat(16 << 20); let sent = 0; const end = Date.now() + 30000;"
                 "const handler = window.webkit && window.webkit.messageHandlers.__JUCE__;"
                 "function burst() {"
                 "  for (let i = 0; i < 8; i++, sent++) window.__JUCE__.postMessage(big);"
                 "  if (Date.now() < end) setTimeout(burst, 0); else report('sent ' + sent + (handler ? ' reachable' : ''));"
                 "}"
                 "setTimeout(burst, 100);")
        self.server.route("/flood", '<!doctype html><body style="margin:0;background:#3366cc">' + PAGE_REPORTER
                          + "<script>" + flood + "</script></body>")
        cases = [("another origin", FOREIGN + "/flood", "dropped in the page (not the web app's origin)"),
                 ("the web app's origin", "/flood", "dropped in the page (messages faster than the app takes them)")]
        for name, address, dropped in cases:
            with self.subTest(name):
                self.server.clear()
                sandbox = self.new_sandbox()
                sandbox.set_marker("localhost.txt")
                self.server.route("/", band_page(['href="%s"' % address]))
                app = self.start(sandbox)
                self.wait_for_page(app)
                helper = app.helpers()[0]
                app.click(600, 400)
                peaks = {"app": 0, "helper": 0}

                def sample():
                    for process, pid in (("app", app.process.pid), ("helper", helper)):
                        peaks[process] = max(peaks[process], rss_mib(pid))
                    return self.server.reports()

                reports = wait_for(sample, "the end of the flood", timeout=120, step=0.25)
                sent = int(reports[0].split()[1])
                after = {"app": rss_mib(app.process.pid), "helper": rss_mib(helper)}
                print("flood from %s: %d messages of 16 MiB in 30 s; peak RSS app %d MiB, helper %d MiB; after it"
                      " app %d MiB, helper %d MiB" % (name, sent, peaks["app"], peaks["helper"], after["app"],
                                                     after["helper"]))
                self.assertGreater(sent, 20)
                self.assertLess(peaks["app"], 512)
                self.assertLess(peaks["helper"], 512)
                self.assertEqual(app.helpers(), [helper])
                self.assertNotIn("reachable", reports[0])
                self.assertIn(dropped, app.stderr())
                app.dispose()

    def test_a_frames_links_to_new_windows_open_nothing(self):
        # The web app's page is one frame filled with a link to a new window, from another origin
        # and from the web app's own; the user clicks each.
        link = ('<!doctype html><body style="margin:0"><a target="_blank" href="https://example.com/%s"'
                ' style="display:block;height:100vh;background:#3366cc"></a></body>')
        self.server.route("/framed", link % "framed")
        frames = ('<iframe src="%s/framed" style="display:block;border:0;width:100%%;height:50vh"></iframe>'
                  '<iframe src="/own" style="display:block;border:0;width:100%%;height:50vh"></iframe>' % FOREIGN)
        self.server.route("/own", link % "own")
        app = self.start_local(page='<!doctype html><body style="margin:0;background:#3366cc">' + frames + "</body>")
        wait_for(lambda: self.server.count("/framed") == 1 and self.server.count("/own") == 1, "both frames")

        for y, name in ((200, "framed"), (600, "own")):
            app.click(600, y)
            refused = "new window refused: https://example.com/%s (asked from a frame" % name
            wait_for(lambda: any(refused in line for line in read_log(self.sandbox)), "the refusal of " + name)
        self.assertEqual(self.sandbox.opened_addresses(), [])
        self.assertTrue(self.page_fills(app))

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


    def downloads(self):
        folder = os.path.join(self.sandbox.home, "Downloads")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def serve_endless(self, path, name, **headers):
        """An attachment that never ends: 64 KiB at a time until the browser lets go."""
        def endless():
            chunk = b"\0" * 65536
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                yield chunk
                time.sleep(0.01)  # about 6 MB/s: enough to see it run, little to clean up
        self.server.handle(path, lambda method, query, body: (200, "application/octet-stream", endless(),
                                                              {"Content-Disposition": 'attachment; filename="%s"' % name,
                                                               **headers}))

    def wait_for_log(self, text, what):
        return wait_for(lambda: [line for line in read_log(self.sandbox) if text in line], what)

    def test_a_foreign_frames_endless_attachment_writes_nothing(self):
        self.serve_endless("/endless", "endless.bin")
        page = ('<!doctype html><body style="margin:0;background:#3366cc">'
                '<iframe src="%s/endless" style="width:10px;height:10px;border:0"></iframe></body>' % FOREIGN)
        self.start_local(page=page)
        self.wait_for_log("download refused: %s/endless (not from the web app" % FOREIGN, "the refusal in the log")
        self.assertEqual(self.downloads(), [])

    def test_a_clicked_download_shows_a_bar_whose_cancel_removes_the_file(self):
        self.serve_endless("/endless", "endless.bin")
        # A line separator in a name the page gives: the log still has one line per event.
        self.server.route("/named", b"named\n", content_type="text/plain")
        app = self.start_local(page=band_page(['href="%s/endless"' % FOREIGN, 'href="/named" download="a&#x2028;b.txt"']))
        app.click(600, 600)
        self.wait_for_log("download finished: a\\u{2028}b.txt (6 bytes)", "the named download in the log")
        self.assertEqual(self.downloads(), ["a\u2028b.txt"])

        app.click(600, 200)
        self.wait_for_log("download started: endless.bin", "the download's start in the log")

        def bar():
            shot = app.screenshot()
            dark = [(x, y) for x, y in shot.points(shot.width - 700, shot.height - 150, shot.width, shot.height)
                    if shot(x, y) == (0x20, 0x20, 0x24)]
            return (max(x for x, _ in dark), min(y for _, y in dark), max(y for _, y in dark)) if dark else None
        right, top, bottom = wait_for(bar, "the download bar")
        self.assertIn("endless.bin", self.downloads())

        app.click(right - 45, (top + bottom) // 2)  # its Cancel, at the right end
        self.wait_for_log("download cancelled: endless.bin", "the cancel in the log")
        wait_for(lambda: self.downloads() == ["a\u2028b.txt"], "no partial file left (have %s)" % self.downloads(),
                 timeout=5)
        wait_for(lambda: bar() is None, "the bar to go")
        stamp = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}")
        lines = read_log(self.sandbox)
        self.assertTrue(all(stamp.match(line) for line in lines), lines)

    def test_a_download_larger_than_four_gigabytes_is_refused(self):
        self.serve_endless("/big", "big.bin", **{"Content-Length": str(5 << 30)})
        app = self.start_local(page=band_page(['href="/big"']))
        app.click(600, 400)
        self.wait_for_log("download stopped: big.bin (larger than 4 GiB)", "the refusal in the log")
        self.assertEqual(self.downloads(), [])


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
