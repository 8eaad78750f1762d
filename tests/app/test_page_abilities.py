"""What a music web app needs from the page in the real program: the microphone with the user's
consent (remembered across restarts, refused to other origins), focus and blur, fullscreen,
files dropped in from outside, codecs and recording, the context menu, drawing, accessibility.

Audio comes from a private PulseAudio daemon (tests/support/pulse.py) whose default source is
an 880 Hz sine.
"""

import json
import os
import subprocess
import time
import unittest

from loopback import LoopbackServer
from pulse import PulseAudio
from shell import wait_for
from test_desktop import DesktopCase, page

HOME = "http://localhost:5173"
DRAG_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "drag_source.py")

# A click anywhere asks for the microphone; the page reports the answer and the loudest pitch, then
# the tone's level every 100 ms for 3 s (RMS of the last 2048 samples, about 46 ms, of the left
# channel: WebKit carries each channel apart, and under load they can slip a few samples out of
# step, which nearly cancels this tone in a mix of the two).
MICROPHONE = """
addEventListener('click', async () => {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({audio: true});
    report('granted');
    const context = new AudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = 8192;
    const source = context.createMediaStreamSource(stream);
    source.connect(analyser);
    const left = context.createAnalyser(), split = context.createChannelSplitter(2);
    left.fftSize = 2048;
    source.connect(split);
    split.connect(left, 0);
    const bins = new Float32Array(analyser.frequencyBinCount);
    const samples = new Float32Array(2048);
    const levels = [];
    const level = () => {
      left.getFloatTimeDomainData(samples);
      let sum = 0;
      for (const s of samples) sum += s * s;
      levels.push(Math.round(Math.sqrt(sum / samples.length) * 1000) / 1000);
      if (levels.length < 30) setTimeout(level, 100);
      else report('levels ' + JSON.stringify(levels) + ' ' + stream.getAudioTracks()[0].readyState);
    };
    const listen = () => {
      analyser.getFloatFrequencyData(bins);
      let best = 0;
      for (let i = 1; i < bins.length; ++i) if (bins[i] > bins[best]) best = i;
      if (bins[best] > -50) {
        report('pitch ' + Math.round(best * context.sampleRate / analyser.fftSize));
        setTimeout(level, 100);
      } else setTimeout(listen, 50);
    };
    listen();
  } catch (e) { report('refused ' + e.name); }
});
"""


class PageCase(DesktopCase):
    def setUp(self):
        super().setUp()
        self.pulse = PulseAudio()
        self.addCleanup(self.pulse.close)

    def start(self, pages=None, **kwargs):
        return super().start(pages, environment={**self.pulse.environment(), **kwargs.pop("environment", {})},
                             **kwargs)

    def xprop(self, window, name):
        return subprocess.run(["xprop", "-id", str(window), name], env={**os.environ, "DISPLAY": self.display.name},
                              capture_output=True, text=True, timeout=30).stdout

    def restart(self, app, pages):
        app.close()
        app.wait(60)
        return self.start(pages)


class PermissionTest(PageCase):
    QUESTION = "^localhost wants to use your microphone$"

    def ask(self, app):
        """Clicks into the page and returns the dialog's window once it shows."""
        self.focus_page(app)
        return int(wait_for(lambda: self.windows_named(self.QUESTION), "the microphone question")[0])

    def answer(self, dialog, key):
        self.display.xdotool("windowfocus", "--sync", str(dialog))
        self.key(key)
        wait_for(lambda: not self.windows_named(self.QUESTION), "the question to close")

    def permission_lines(self):
        return [line.split(" ", 1)[1] for line in self.log() if " permission " in line]

    def test_allow_hears_the_microphone_and_a_restart_asks_nothing(self):
        pages = {"/": page(extra=MICROPHONE)}
        app = self.start(pages)
        dialog = self.ask(app)
        # Over the app's window and modal to it, as the user expects of the app's own question.
        self.assertIn("window id # %s" % hex(app.window), self.xprop(dialog, "WM_TRANSIENT_FOR"))
        self.assertIn("_NET_WM_STATE_MODAL", self.xprop(dialog, "_NET_WM_STATE"))
        self.answer(dialog, "alt+a")
        pitch = int(self.wait_reports("pitch", 1)[0].split()[1])
        self.assertAlmostEqual(pitch, 880, delta=15)
        # The tone (RMS 0.35) heard all along, not a burst and then silence (a level under a third
        # of it: most of its window was silent). An overloaded machine starves the capture now
        # and then: on 2 cores at a load of 7, about one level in 20 was silent, at most three in
        # a row. So: heard in at least 3 levels of 4, and never silent for 4 levels (0.4 s) in a row.
        levels, state = self.wait_reports("levels", 1)[0].split()[1:]
        self.assertEqual(state, "live")
        heard = "".join("x" if 0.12 < level < 0.4 else "." for level in json.loads(levels))
        self.assertGreaterEqual(heard.count("x"), len(heard) * 3 // 4, levels)
        self.assertNotIn("....", heard, levels)

        app = self.restart(app, pages)
        self.focus_page(app)
        self.wait_reports("pitch", 2)
        self.assertEqual(self.permission_lines(),
                         ["permission allowed: microphone for %s (asked)" % HOME,
                          "permission allowed: microphone for %s (remembered)" % HOME])
        self.assertEqual(self.windows_named(self.QUESTION), [])
        self.assertIn('"microphone": "allow"', open(os.path.join(
            self.sandbox.home, ".local/share/Quibbet/WebKit/permissions.json")).read())

    def test_block_with_escape_or_alt_b_and_a_restart_keeps_it_blocked(self):
        pages = {"/": page(extra=MICROPHONE)}
        app = self.start(pages)
        for count, key in enumerate(("Escape", "alt+b"), start=1):
            with self.subTest(key=key):
                self.answer(self.ask(app), key)
                self.wait_reports("refused NotAllowedError", count)
                # Forget the answer, as the README tells users to, so the second key is asked too.
                if count == 1:
                    app = self.restart(app, pages)
                    self.focus_page(app)
                    self.wait_reports("refused NotAllowedError", 2)
                    os.remove(os.path.join(self.sandbox.home, ".local/share/Quibbet/WebKit/permissions.json"))
                    app = self.restart(app, pages)
        self.assertEqual(self.permission_lines(),
                         ["permission denied: microphone for %s (asked)" % HOME,
                          "permission denied: microphone for %s (remembered)" % HOME,
                          "permission denied: microphone for %s (asked)" % HOME])

    def test_other_origins_are_refused_without_a_question(self):
        other = LoopbackServer()
        self.addCleanup(other.close)
        other.route("/report", "")
        ask_at_once = MICROPHONE.replace("addEventListener('click', async () => {", "(async () => {").replace(
            "\n});\n", "\n})();\n")
        # A frame of another origin inside the web app's page, then another origin as the page.
        other.route("/frame", "<!doctype html><script>const report = t => parent.postMessage(t, '*');"
                    + ask_at_once + "</script>")
        other.route("/top", "<!doctype html><script>const report = t => fetch('/report?' + encodeURIComponent(t));"
                    + ask_at_once + "</script>")
        frame = ("addEventListener('click', () => document.body.insertAdjacentHTML('beforeend', \"<iframe src='%s'></iframe>\"));"
                 "addEventListener('message', e => { report('frame ' + e.data); location.href = '%s'; });"
                 % (other.url("/frame"), other.url("/top")))
        self.focus_page(self.start({"/": page(extra=frame)}))
        self.wait_reports("frame refused NotAllowedError", 1)
        wait_for(lambda: any(path == "/report?refused%20NotAllowedError" for path, _ in other.requests_seen()),
                 "the other origin's refusal")
        self.assertEqual(self.permission_lines(),
                         ["permission denied: microphone for http://127.0.0.1:%d (not the web app's origin)" % other.port])
        self.assertEqual(self.windows_named("wants to"), [])


class OtherWindow:
    """Another program's window beside ours (tests/support/drag_source.py), which can also drag
    files onto ours."""

    def __init__(self, case, files=(), x=1300, y=100):
        self.process = subprocess.Popen(["/usr/bin/python3", DRAG_SOURCE, str(x), str(y), "200", "200", *files],
                                        env={**os.environ, "DISPLAY": case.display.name},
                                        stdout=subprocess.PIPE, text=True)
        case.addCleanup(self.close)
        self.lines = []
        self.ready = wait_for(lambda: self._read("ready"), "the other window")
        self.window = case.windows_named("^drag source$")[0]

    def _read(self, key):
        line = self.process.stdout.readline()
        item = json.loads(line) if line else {}
        self.lines.append(item)
        return item.get(key)

    def close(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


class FocusTest(PageCase):
    FOCUS = ("addEventListener('focus', () => report('focus ' + document.hasFocus()));"
             "addEventListener('blur', () => report('blur ' + document.hasFocus()));"
             "addEventListener('click', () => report('click ' + document.hasFocus()));")

    def test_the_page_has_focus_while_the_window_is_active(self):
        app = self.start({"/": page(extra=self.FOCUS)})
        other = OtherWindow(self)
        # The click asks the window for focus, which reaches the page a moment after the click
        # itself: the page's focus event says when it has arrived.
        self.focus_page(app)
        self.wait_reports("focus true", 1)
        for _ in range(2):
            blurs, focuses = len(self.reports("blur false")), len(self.reports("focus true"))
            self.display.xdotool("windowfocus", "--sync", other.window)
            self.wait_reports("blur false", blurs + 1)
            self.display.xdotool("windowfocus", "--sync", str(app.window))
            self.wait_reports("focus true", focuses + 1)


class FullscreenTest(PageCase):
    TOGGLE = ("addEventListener('click', () => document.fullscreenElement ? document.exitFullscreen()"
              " : document.documentElement.requestFullscreen());"
              "addEventListener('fullscreenchange', () => report('fullscreen ' + !!document.fullscreenElement));")

    def test_fullscreen_takes_the_screen_and_exit_or_escape_bring_the_window_back(self):
        app = self.start({"/": page(extra=self.TOGGLE)})
        before = app.geometry()
        self.assertNotEqual(before[2:], (1920, 1080))
        for count, leave in enumerate((lambda: app.click(600, 400), lambda: self.key("Escape")), start=1):
            self.focus_page(app)
            self.wait_reports("fullscreen true", count)
            wait_for(lambda: app.geometry() == (0, 0, 1920, 1080), "the window on the whole screen: %s" % (app.geometry(),))
            leave()
            self.wait_reports("fullscreen false", count)
            wait_for(lambda: app.geometry() == before, "the window back at %s: %s" % (before, app.geometry()))


class DropTest(PageCase):
    """Known broken (labelled so in CMakeLists): the page gets dragenter and the source hands over
    its data and WebKit accepts the drag, but no XdndStatus reaches the source, so it ends with a
    leave instead of a drop. A bare WebKitGTK 2.50 window completes such a drop, but its page
    gets no File objects either (see the README's table)."""

    # A drop zone takes a drag by cancelling dragenter and dragover, as the HTML standard asks.
    DROP = ("document.addEventListener('dragenter', e => { e.preventDefault(); e.dataTransfer.dropEffect = 'copy'; });"
            "document.addEventListener('dragover', e => e.preventDefault());"
            "document.addEventListener('drop', async e => { e.preventDefault();"
            " const files = [...e.dataTransfer.files];"
            " report('drop ' + JSON.stringify(await Promise.all(files.map(async f => [f.name, await f.text()])))); });")

    def test_a_file_dragged_from_a_file_manager_reaches_the_page_with_its_bytes(self):
        path = os.path.join(self.sandbox.root, "take one.txt")
        with open(path, "w") as f:
            f.write("la la la")
        app = self.start({"/": page(extra=self.DROP)})
        source = OtherWindow(self, [path])
        x, y, width, height = app.geometry()
        self.display.xdotool("mousemove", str(source.ready[0] + 100), str(source.ready[1] + 100))
        self.display.xdotool("mousedown", "1")
        for step in range(1, 13):
            self.display.xdotool("mousemove", str(source.ready[0] + 100 + (x + 600 - source.ready[0] - 100) * step // 12),
                                 str(source.ready[1] + 100 + (y + 400 - source.ready[1] - 100) * step // 12))
            time.sleep(0.05)  # a hand's pace: GTK starts a drag only after the pointer has moved for a while
        self.display.xdotool("mouseup", "1")
        self.assertEqual(self.wait_reports("drop", 1), ['drop [["take one.txt","la la la"]]'])


# Every common audio format, made by ffmpeg from one second of a 440 Hz tone.
FORMATS = [("take.m4a", ["-c:a", "aac"], "audio/mp4"), ("take.mp3", ["-c:a", "libmp3lame"], "audio/mpeg"),
           ("take.ogg", ["-c:a", "libvorbis"], "audio/ogg"), ("take.opus", ["-c:a", "libopus"], "audio/ogg"),
           ("take.flac", ["-c:a", "flac"], "audio/flac"), ("take.webm", ["-c:a", "libopus"], "audio/webm"),
           ("take.wav", ["-c:a", "pcm_s16le"], "audio/wav")]

DECODE = """
addEventListener('click', async () => {
  const context = new AudioContext();
  for (const name of NAMES) {
    try {
      const audio = await context.decodeAudioData(await (await fetch('/media/' + name)).arrayBuffer());
      report('decoded ' + name + ' ' + audio.duration.toFixed(1));
    } catch (e) { report('decoded ' + name + ' failed ' + e); }
  }
  // A recording of an oscillator, then of the microphone, each decoded again.
  const record = async (stream, seconds) => {
    const recorder = new MediaRecorder(stream);
    const parts = [];
    recorder.ondataavailable = e => parts.push(e.data);
    const stopped = new Promise(resolve => recorder.onstop = resolve);
    recorder.start();
    await new Promise(resolve => setTimeout(resolve, seconds * 1000));
    recorder.stop();
    await stopped;
    const audio = await context.decodeAudioData(await new Blob(parts, {type: recorder.mimeType}).arrayBuffer());
    // The loudest 100 ms: the tone's level wherever in the take it was.
    const samples = audio.getChannelData(0), span = Math.round(audio.sampleRate / 10);
    let loudest = 0;
    for (let start = 0; start + span <= samples.length; start += span) {
      let sum = 0;
      for (let i = start; i < start + span; ++i) sum += samples[i] * samples[i];
      loudest = Math.max(loudest, Math.sqrt(sum / span));
    }
    return recorder.mimeType + ' ' + (audio.duration > 0.5) + ' ' + loudest.toFixed(1);
  };
  try {
    const destination = context.createMediaStreamDestination();
    const tone = new OscillatorNode(context, {frequency: 440});
    tone.connect(destination);
    tone.start();
    report('recorded ' + await record(destination.stream, 1.5));
  } catch (e) { report('recorded failed ' + e); }
  try {
    report('recorded microphone ' + await record(await navigator.mediaDevices.getUserMedia({audio: true}), 3));
  } catch (e) { report('recorded microphone failed ' + e); }
});
"""


class MediaTest(PageCase):
    def test_every_common_format_decodes_and_a_recording_decodes_again(self):
        names = []
        for name, codec, content_type in FORMATS:
            path = os.path.join(self.sandbox.root, name)
            subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                            *codec, path], check=True, timeout=60)
            with open(path, "rb") as f:
                self.server.route("/media/" + name, f.read(), content_type)
            names.append(name)
        # The microphone allowed before, as a user would have (the question has its own tests).
        profile = os.path.join(self.sandbox.home, ".local/share/Quibbet/WebKit")
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "permissions.json"), "w") as f:
            json.dump({HOME: {"microphone": "allow"}}, f)
        app = self.start({"/": page(extra="const NAMES = %s;" % json.dumps(names) + DECODE)})
        self.focus_page(app)
        decoded = self.wait_reports("decoded", len(names))
        self.assertEqual(decoded, ["decoded %s 1.0" % name for name in names])
        # The oscillator at full scale (RMS 0.7), the microphone's tone at half (RMS 0.35).
        recorded, microphone = self.wait_reports("recorded", 2)
        self.assertRegex(recorded, r"^recorded audio/mp4.* true 0\.7$")
        self.assertRegex(microphone, r"^recorded microphone audio/mp4.* true 0\.[34]$")


class DrawingTest(PageCase):
    # Black and white halves, and a square over their border that blurs what is behind it.
    BLUR = ("document.body.insertAdjacentHTML('beforeend', `"
            "<div style='position:fixed;left:0;top:0;width:600px;height:800px;background:#000'></div>"
            "<div style='position:fixed;left:600px;top:0;width:600px;height:800px;background:#fff'></div>"
            "<div style='position:fixed;left:400px;top:200px;width:400px;height:400px;"
            "backdrop-filter:blur(30px);-webkit-backdrop-filter:blur(30px)'></div>`);")

    def test_backdrop_filter_blurs_what_is_behind(self):
        app = self.start({"/": page(extra=self.BLUR)})

        def drawn():
            shot = app.screenshot()
            sharp = shot(590, 100)[0] < 30 and shot(610, 100)[0] > 225
            blurred = all(40 < shot(x, 400)[0] < 215 for x in (590, 610))
            return sharp and blurred

        wait_for(drawn, "the blurred square")


# Looks for the page's button over AT-SPI and presses it; prints what it found.
SCREEN_READER = """
import pyatspi
def walk(node, depth=0):
    if depth > 30:
        return
    for child in node:
        if child is None:
            continue
        print(child.getRoleName() + ": " + child.name)
        if child.getRoleName() == "push button" and child.name == "Record take":
            child.queryAction().doAction(0)
            print("pressed")
        walk(child, depth + 1)
for application in pyatspi.Registry.getDesktop(0):
    if application is not None:
        print("application: " + application.name)
        walk(application)
"""


class AccessibilityTest(PageCase):
    PAGE = r"""document.body.insertAdjacentHTML('beforeend', '<main><button onclick="report(\'pressed\')">'
        + 'Record take</button><input aria-label="Take name"></main>');"""

    def test_a_screen_reader_finds_the_page_and_presses_its_button(self):
        # A private session bus: the accessibility bus is started on it on demand.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                               text=True)
        self.addCleanup(lambda: (bus.terminate(), bus.wait(), bus.stdout.close()))
        address = {"DBUS_SESSION_BUS_ADDRESS": bus.stdout.readline().strip()}
        self.start({"/": page(extra=self.PAGE)}, environment=address)

        def read():
            return subprocess.run(["/usr/bin/python3", "-c", SCREEN_READER],
                                  env={**os.environ, **address, "DISPLAY": self.display.name},
                                  capture_output=True, text=True, timeout=60).stdout.splitlines()

        seen = wait_for(lambda: (lambda lines: "pressed" in lines and lines)(read()), "the page's button over AT-SPI")
        self.assertIn("document web: ", seen)
        self.assertIn("landmark: ", seen)
        self.assertIn("entry: Take name", seen)
        self.wait_reports("pressed", 1)
