"""The installed program: `cmake --install` into a DESTDIR lays out the program, its browser
helper, the desktop entry and the icons; the entry passes desktop-file-validate; CPack's .deb
holds the same tree and names the Debian libraries it needs; and the installed program starts
and shows the page, finding its helper in ../libexec/quibbet.

QB_BUILD_DIR names the build tree (ctest sets it).
"""

import os
import struct
import subprocess
import tempfile
import unittest

from shell import PAGE_REPORTER, App, Display, PageServer, RecordingProxy, Sandbox, wait_for

BUILD = os.environ.get("QB_BUILD_DIR", "")
SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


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

    def test_layout_entry_and_icons(self):
        program = os.path.join(self.root, "bin/Quibbet")
        helper = os.path.join(self.root, "libexec/quibbet/quibbet-web-helper")
        for path in (program, helper):
            self.assertTrue(os.access(path, os.X_OK), path)
        self.assertFalse(os.path.exists(os.path.join(self.root, "bin/quibbet-web-helper")))

        entry = os.path.join(self.root, "share/applications/quibbet.desktop")
        done = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=30)
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
        with open(entry) as f:
            fields = dict(line.strip().split("=", 1) for line in f if "=" in line)
        self.assertEqual(fields["Name"], "Quibbet")
        self.assertEqual(fields["Exec"], "Quibbet")
        self.assertEqual(fields["Icon"], "quibbet")
        self.assertEqual(fields["Categories"], "AudioVideo;Audio;Music;")
        self.assertEqual(fields["StartupWMClass"], "Quibbet")  # the window's WM_CLASS

        for size in SIZES:
            icon = os.path.join(self.root, "share/icons/hicolor/%dx%d/apps/quibbet.png" % (size, size))
            self.assertEqual(png_size(icon), (size, size), icon)

    def test_the_debian_package_holds_the_tree_and_names_its_libraries(self):
        out = os.path.join(self.destdir, "package")
        done = subprocess.run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        deb = [os.path.join(out, f) for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(deb), 1, os.listdir(out))

        info = subprocess.run(["dpkg-deb", "-f", deb[0], "Package", "Depends"], capture_output=True, text=True,
                              check=True, timeout=60).stdout
        self.assertIn("Package: quibbet", info)
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libflac12", "libvorbisenc2", "gstreamer1.0-libav",
                        "gstreamer1.0-plugins-bad", "gstreamer1.0-pulseaudio"):
            self.assertIn(library, info)
        files = subprocess.run(["dpkg-deb", "-c", deb[0]], capture_output=True, text=True, check=True,
                               timeout=60).stdout
        for path in ("./usr/bin/Quibbet", "./usr/libexec/quibbet/quibbet-web-helper",
                     "./usr/share/applications/quibbet.desktop", "./usr/share/icons/hicolor/512x512/apps/quibbet.png"):
            self.assertIn(path, files)

    def test_the_installed_program_starts_and_shows_the_page(self):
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

        app = App(display, sandbox, proxy, program=os.path.join(self.root, "bin/Quibbet"))
        self.addCleanup(app.dispose)
        wait_for(lambda: "width 1200" in server.reports(), "the page in the installed program")
        self.assertTrue(app.helpers())


if __name__ == "__main__":
    unittest.main()
