"""The README's run command as a new user meets it: the demo console (demo/) in the real
program, from loading the sources to dragging the exported files out to another application."""
import os
import subprocess
import unittest
from pathlib import Path
from urllib.parse import unquote, urlparse

from harness import ROOT, WAIT, DropTarget, read_wav, wait_until
from shell import App, Display, RecordingProxy, Sandbox

# Where the console's controls are: it lays them out at fixed places (demo/index.html).
COLUMN = [16 + 160 * i + 75 for i in range(4)]
LOAD_SOURCES = (COLUMN[2], 108)
PREPARE_MUSICIANS = (COLUMN[1], 176)
MUSICIANS_TILE = (COLUMN[1], 269)
MUSICIANS_TILE_TOP = (COLUMN[1], 224)  # its border turns green once the files are ready
BASS_REGION_TILE = (COLUMN[0], 397)
READY_GREEN = (0x34, 0xD3, 0x99)
BUTTON = (0x2A, 0x25, 0x45)


def path_of(uri):
    return unquote(urlparse(uri).path)


class DemoConsole(unittest.TestCase):
    def setUp(self):
        if not Path(os.environ.get("QB_APP", "")).is_file():
            self.fail("QB_APP does not name the built Quibbet program")
        self.display = Display()
        self.addCleanup(self.display.close)
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        self.sandbox.set_marker("localhost.txt")
        self.proxy = RecordingProxy()
        self.addCleanup(self.proxy.close)
        self.server = wait_until(self.start_server, "the demo server to start (port 5173 free)", timeout=4 * WAIT)
        self.app = App(self.display, self.sandbox, self.proxy)
        self.addCleanup(self.app.dispose)
        self.target = DropTarget(self.display, 1300, 200, 400)
        self.addCleanup(self.target.close)
        # The console asks for the host information as soon as it has loaded.
        wait_until(lambda: "getHostInfo" in self.app.stdout(), "the console to load")

    def start_server(self):
        server = subprocess.Popen(["/usr/bin/python3", str(ROOT / "demo/serve.py")], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        if server.stdout.readline().strip() == "ready":
            self.addCleanup(server.wait, WAIT)
            self.addCleanup(server.terminate)
            self.addCleanup(server.stdout.close)
            return server
        server.wait(WAIT)
        server.stdout.close()
        return None

    def drag(self, start, command):
        """Holds the button on a tile as a person would and carries the pointer to the target,
        back and forth until the drag shows there."""
        x0, y0 = self.app.geometry()[0] + start[0], self.app.geometry()[1] + start[1]
        x1, y1 = self.target.centre
        requests, drags, drops = self.app.stdout().count(command), len(self.target.seen("enter")), len(self.target.seen("drop"))
        self.display.xdotool("mousemove", str(x0), str(y0))
        self.display.xdotool("mousedown", "1")
        wait_until(lambda: self.app.stdout().count(command) > requests, f"the {command} request")

        def sweep():
            for step in range(13):
                self.display.xdotool("mousemove", str(x0 + (x1 - x0) * step // 12),
                                     str(y0 + (y1 - y0) * step // 12), "sleep", "0.05")
            return len(self.target.seen("enter")) > drags

        wait_until(sweep, "the drag to come over the target")
        self.display.xdotool("mouseup", "1")
        return wait_until(lambda: len(self.target.seen("drop")) > drops and self.target.seen("drop")[-1], "the drop")

    def shows(self, place, colour):
        x, y, _, _ = self.app.geometry()
        return all(abs(a - b) < 40 for a, b in zip(self.display.grab(x + place[0], y + place[1], 1, 1)(0, 0), colour))

    def test_a_full_export_from_the_console_reaches_another_application(self):
        folder = Path(self.sandbox.home) / "Music/Quibbet/Demo Song"
        # The page may run its scripts before the shell brings it into view.
        wait_until(lambda: self.shows((LOAD_SOURCES[0], LOAD_SOURCES[1] - 12), BUTTON), "the console in view")
        self.app.click(*LOAD_SOURCES)
        wait_until(lambda: "exportProject" in self.app.stdout(), "the sources to be asked for")
        self.app.click(*PREPARE_MUSICIANS)
        wait_until(lambda: self.shows(MUSICIANS_TILE_TOP, READY_GREEN), "the musicians' files to be ready")

        names = ["Demo Song_Track_1_Ana_Bass_Full.wav", "Demo Song_Track_2_Ben_Keys_Full.wav",
                 "Demo Song_Track_3_Cleo_Drums_Full.wav"]
        drop = self.drag(MUSICIANS_TILE, "exportFile")
        self.assertEqual([path_of(u) for u in drop["uris"]], [str(folder / n) for n in names])
        self.assertEqual(drop["actions"], self.target.actions["copy"])
        for name in names:
            channels, bits, rate, samples = read_wav(folder / name)
            self.assertEqual((channels, bits, rate, len(samples[0])), (2, 24, 48000, 4 * 48000), name)
            self.assertGreater(max(abs(v) for v in samples[0]), 0.05, name + " is silent")

        drop = self.drag(BASS_REGION_TILE, "exportRegion")
        self.assertEqual([path_of(u) for u in drop["uris"]], [str(folder / "Demo Song_Track_1_Ana_Bass_Bass take.wav")])
        self.assertEqual(self.app.stdout().splitlines(),
                         ["getHostInfo", "exportProject", "prepareFile", "exportFile", "exportRegion"])


if __name__ == "__main__":
    unittest.main()
