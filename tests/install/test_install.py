"""The installed program: `cmake --install` into a DESTDIR lays out the program, its browser
helper, the desktop entry, the software-centre record, the copyright and the icons; CPack's .deb
holds the same tree, names the Debian libraries it needs and passes lintian; the installed
program starts however a user starts it, and says so plainly when it cannot.

QB_BUILD_DIR names the build tree (ctest sets it).
"""

import os
import re
import shlex
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from shell import BACKGROUND, PAGE_REPORTER, App, Display, PageServer, RecordingProxy, Sandbox, wait_for

BUILD = os.environ.get("QB_BUILD_DIR", "")
SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
APP_ID = "com.quibbet.Quibbet"
HELPER = "libexec/quibbet/quibbet-web-helper"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def desktop_fields(path):
    with open(path) as f:
        return dict(line.strip().split("=", 1) for line in f if "=" in line)


def run(*command, **options):
    return subprocess.run(list(command), capture_output=True, text=True, timeout=300, **options)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.destdir = tempfile.mkdtemp(prefix="quibbet-install-test-")
        done = subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"], env={**os.environ, "DESTDIR": cls.destdir},
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stdout + done.stderr
        cls.root = os.path.join(cls.destdir, "usr")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.destdir])

    def copy_of_the_tree(self):
        """A private copy of the installed tree, to break."""
        copy = tempfile.mkdtemp(prefix="tree-", dir=self.destdir)
        shutil.copytree(self.root, os.path.join(copy, "usr"), symlinks=True)
        return os.path.join(copy, "usr")

    def test_layout_entry_metadata_and_icons(self):
        program = os.path.join(self.root, "bin/Quibbet")
        helper = os.path.join(self.root, HELPER)
        for path in (program, helper):
            self.assertTrue(os.access(path, os.X_OK), path)
        self.assertFalse(os.path.exists(os.path.join(self.root, "bin/quibbet-web-helper")))

        entry = os.path.join(self.root, "share/applications/%s.desktop" % APP_ID)
        done = run("desktop-file-validate", entry)
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
        fields = desktop_fields(entry)
        self.assertEqual(fields["Name"], "Quibbet")
        self.assertEqual(fields["Exec"], "Quibbet")
        self.assertEqual(fields["Icon"], "quibbet")
        self.assertEqual(fields["Categories"], "AudioVideo;Audio;Music;")
        self.assertEqual(fields["StartupWMClass"], "Quibbet")  # the window's WM_CLASS

        # The software-centre record names the same entry and program, and the validator takes it.
        metainfo = os.path.join(self.root, "share/metainfo/%s.metainfo.xml" % APP_ID)
        done = run("appstreamcli", "validate", "--no-net", "--pedantic", metainfo)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(metainfo) as f:
            record = f.read()
        self.assertIn('<launchable type="desktop-id">%s.desktop</launchable>' % APP_ID, record)
        self.assertIn("<binary>%s</binary>" % fields["Exec"], record)
        self.assertIn('<release version="0.1.0"', record)

        with open(os.path.join(self.root, "share/doc/quibbet/copyright")) as f:
            self.assertTrue(f.readline().startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                                    "copyright-format/1.0/"))
        for size in SIZES:
            icon = os.path.join(self.root, "share/icons/hicolor/%dx%d/apps/quibbet.png" % (size, size))
            self.assertEqual(png_size(icon), (size, size), icon)

    def test_the_debian_package_holds_the_tree_names_its_libraries_and_passes_lintian(self):
        out = os.path.join(self.destdir, "package")
        done = run("cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        deb = [os.path.join(out, f) for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(deb), 1, os.listdir(out))

        info = run("dpkg-deb", "-f", deb[0], "Package", "Depends", check=True).stdout
        self.assertIn("Package: quibbet", info)
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libflac12", "libvorbisenc2"):
            self.assertIn(library, info)
        files = run("dpkg-deb", "-c", deb[0], check=True).stdout
        for path in ("./usr/bin/Quibbet", "./usr/libexec/quibbet/quibbet-web-helper",
                     "./usr/share/applications/%s.desktop" % APP_ID, "./usr/share/metainfo/%s.metainfo.xml" % APP_ID,
                     "./usr/share/doc/quibbet/copyright", "./usr/share/doc/quibbet/changelog.gz",
                     "./usr/share/man/man1/Quibbet.1.gz",
                     "./usr/share/icons/hicolor/512x512/apps/quibbet.png"):
            self.assertIn(path, files)

        # Debian's checker: no errors (warnings and notes are printed for whoever reads the log).
        done = run("lintian", "--tag-display-limit", "0", deb[0])
        print(done.stdout, done.stderr)
        self.assertEqual([line for line in done.stdout.splitlines() if line.startswith("E:")], [])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

        unpacked = os.path.join(self.destdir, "unpacked")
        run("dpkg-deb", "-x", deb[0], unpacked, check=True)
        done = run("appstreamcli", "validate", "--no-net",
                   os.path.join(unpacked, "usr/share/metainfo/%s.metainfo.xml" % APP_ID))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def start_page(self):
        """Display, page server, proxy and sandbox for one run of the installed program."""
        display = Display()
        self.addCleanup(display.close)
        server = PageServer()
        self.addCleanup(server.close)
        proxy = RecordingProxy()
        self.addCleanup(proxy.close)
        sandbox = Sandbox()
        self.addCleanup(sandbox.close)
        sandbox.set_marker("localhost.txt")
        server.route("/", PAGE_REPORTER + "<script>report('width ' + innerWidth)</script>")
        return display, server, proxy, sandbox

    def test_started_by_name_through_a_link_or_the_desktop_entry_it_shows_the_page(self):
        display, server, proxy, sandbox = self.start_page()
        empty = tempfile.mkdtemp(prefix="empty-", dir=self.destdir)
        os.symlink(os.path.join(self.root, "bin/Quibbet"), os.path.join(sandbox.bin, "quibbet-link"))
        entry = desktop_fields(os.path.join(self.root, "share/applications/%s.desktop" % APP_ID))
        # A launcher drops the field codes (%U and such) and runs the rest from the home folder.
        from_entry = [word for word in shlex.split(entry["Exec"]) if not re.fullmatch(r"%[a-zA-Z]", word)]
        path = os.pathsep.join((os.path.join(self.root, "bin"), sandbox.bin, os.environ.get("PATH", "/usr/bin:/bin")))
        for name, command, folder in (("by name in /", ["Quibbet"], "/"),
                                      ("by name in an empty folder", ["Quibbet"], empty),
                                      ("through a link on PATH", ["quibbet-link"], empty),
                                      ("from the desktop entry", from_entry, sandbox.home)):
            with self.subTest(name):
                loads = server.reports().count("width 1200")
                app = App(display, sandbox, proxy, program=command, environment={"PATH": path}, cwd=folder)
                try:
                    wait_for(lambda: server.reports().count("width 1200") > loads, "the page, started " + name)
                    self.assertTrue(app.helpers())
                    self.assertNotIn("cannot", app.stderr())
                finally:
                    app.dispose()

    def test_a_helper_that_is_missing_or_dies_at_once_is_told_in_the_window_and_the_log(self):
        display, server, proxy, sandbox = self.start_page()
        log = os.path.join(sandbox.home, ".local/state/Quibbet/quibbet.log")
        for name, reason in (("missing", "could not be started: No such file or directory"),
                             ("dying at once", "stopped 4 times within 30 s")):
            with self.subTest(name):
                root = self.copy_of_the_tree()
                helper = os.path.join(root, HELPER)
                os.rename(helper, helper + ".kept")
                if name != "missing":
                    with open(helper, "w") as f:
                        f.write("#!/bin/sh\nexit 3\n")
                    os.chmod(helper, 0o755)
                sentence = "Quibbet cannot show the web app: its browser helper %s %s. The log is %s." % (
                    helper, reason, log)

                started = time.monotonic()
                app = App(display, sandbox, proxy, program=os.path.join(root, "bin/Quibbet"))
                self.addCleanup(app.dispose)
                def logged():
                    if not os.path.exists(log):
                        return False
                    with open(log, encoding="utf-8") as f:
                        return any(line.rstrip("\n").endswith(" " + sentence) for line in f)

                wait_for(logged, "the failure in the log", timeout=10)
                self.assertLess(time.monotonic() - started, 10)
                wait_for(lambda: sentence in app.stderr(), "the failure on stderr", timeout=5)

                # In the window the splash has given way to light text on the plain background,
                # above a "Try again" that, with the helper back, brings up the page.
                def message_shown():
                    shot = app.screenshot()
                    middle, centre = shot.width // 2, shot.height // 2
                    above = shot.points(middle - 500, centre - 300, middle + 500, centre - 120)
                    text = shot.points(middle - 360, centre - 110, middle + 360, centre + 58)
                    return (all(shot(x, y) == BACKGROUND for x, y in above)
                            and any(min(shot(x, y)) > 200 for x, y in text))

                wait_for(message_shown, "the message in place of the splash", timeout=10)
                os.replace(helper + ".kept", helper)
                loads = server.reports().count("width 1200")
                _, _, width, height = app.geometry()
                app.click(width // 2, height // 2 + 92)
                wait_for(lambda: server.reports().count("width 1200") > loads, "the page after Try again")
                app.dispose()

    def test_without_a_display_it_stops_at_once_with_one_line_and_starts_no_helper(self):
        root = self.copy_of_the_tree()
        started = os.path.join(self.destdir, "helper-started")
        helper = os.path.join(root, HELPER)
        os.remove(helper)
        with open(helper, "w") as f:
            f.write("#!/bin/sh\ntouch '%s'\n" % started)
        os.chmod(helper, 0o755)

        base = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        for name, environment, says in (("DISPLAY unset", base, "DISPLAY is not set"),
                                        ("no server at DISPLAY", {**base, "DISPLAY": ":4093"}, ":4093")):
            with self.subTest(name):
                done = subprocess.run([os.path.join(root, "bin/Quibbet")], env=environment, capture_output=True,
                                      text=True, timeout=5, cwd="/")
                self.assertEqual(done.returncode, 1)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(says, done.stderr)
                self.assertIn("display", done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertFalse(os.path.exists(started))


if __name__ == "__main__":
    unittest.main()
