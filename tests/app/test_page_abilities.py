"""What a music web app needs from the page in the real program: the microphone with the user's
consent (remembered across restarts, refused to other origins), focus and blur, fullscreen,
files dropped in from outside, codecs and recording, the context menu, drawing, accessibility.

Audio comes from a private PulseAudio daemon (tests/support/pulse.py) whose default source is
an 880 Hz sine.
"""

import hashlib
import json
import os
import subprocess
import time
import unittest
import urllib.parse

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
        # The page leaves only once its report is in: leaving aborts a fetch still under way.
        frame = ("addEventListener('click', () => document.body.insertAdjacentHTML('beforeend', \"<iframe src='%s'></iframe>\"));"
                 "addEventListener('message', e => { report('frame ' + e.data);"
                 " reportChain.then(() => { location.href = '%s'; }); });"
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
        self.case = case
        self.process = subprocess.Popen(["/usr/bin/python3", DRAG_SOURCE, str(x), str(y), "200", "200", *files],
                                        env={**os.environ, "DISPLAY": case.display.name},
                                        stdout=subprocess.PIPE, text=True)
        case.addCleanup(self.close)
        self.lines = []
        self.ready = self.wait_line("ready")
        self.window = case.windows_named("^drag source$")[0]

    def _read(self, key):
        line = self.process.stdout.readline()
        item = json.loads(line) if line else {}
        self.lines.append(item)
        return item.get(key)

    def wait_line(self, key):
        """The value of the next line that has `key` (the source prints as things happen)."""
        return wait_for(lambda: self._read(key), "the drag source's %r" % key)

    def drag_to(self, x, y):
        """Drags from the middle of this window to (x, y) on the screen and lets go there."""
        start_x, start_y = self.ready[0] + 100, self.ready[1] + 100
        self.case.display.xdotool("mousemove", str(start_x), str(start_y))
        self.case.display.xdotool("mousedown", "1")
        for step in range(1, 13):
            self.case.display.xdotool("mousemove", str(start_x + (x - start_x) * step // 12),
                                      str(start_y + (y - start_y) * step // 12))
            time.sleep(0.05)  # a hand's pace: GTK starts a drag only after the pointer has moved for a while
        self.case.display.xdotool("mouseup", "1")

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
            wait_for(lambda: app.geometry() == (0, 0, 1920, 1080), lambda: "the window on the whole screen: %s" % (app.geometry(),))
            leave()
            self.wait_reports("fullscreen false", count)
            wait_for(lambda: app.geometry() == before, lambda: "the window back at %s: %s" % (before, app.geometry()))


# A drop zone in the middle of the page that reports each drag event it sees. With TAKE set to a
# drop effect it cancels dragover and sets that effect, as page code does ("none" refuses).
DROP_ZONE = """
document.body.insertAdjacentHTML('beforeend',
  "<div id=zone style='position:fixed;left:300px;top:200px;width:600px;height:400px'></div>");
const where = e => e.target.id || e.target.tagName.toLowerCase();
for (const type of ['dragenter', 'dragover', 'dragleave'])
  document.addEventListener(type, e => {
    if (TAKE && type === 'dragover') { e.preventDefault(); e.dataTransfer.dropEffect = TAKE; }
    report(type + ' ' + where(e) + ' ' + JSON.stringify(e.dataTransfer.types) + ' ' + e.dataTransfer.files.length);
  });
document.addEventListener('drop', async e => {
  e.preventDefault();
  const files = await Promise.all([...e.dataTransfer.files].map(async f => {
    const bytes = new Uint8Array(await f.arrayBuffer());
    const digest = [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
      .map(b => b.toString(16).padStart(2, '0')).join('');
    const text = await new Promise(resolve => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result.slice(0, 8));
      reader.readAsText(f.slice(0, 8));
    });
    return [f.name, f.type, f.size, digest, text];
  }));
  report('drop ' + where(e) + ' ' + Math.round(e.clientX) + ',' + Math.round(e.clientY) + ' ' + JSON.stringify(files));
  // Nothing else is served under the drops' scheme.
  fetch('quibbet-drop://' + '0'.repeat(32) + '/0/0').then(() => report('guess served'), () => report('guess refused'));
});
"""


class DropTest(PageCase):
    # Room for a window at scale 2 (2400x1600) beside the drag source.
    screen = "2600x1800x24"

    def files(self):
        """A text file, a binary file of more than one slice (8 MiB) with a name that needs escaping,
        and a folder."""
        text = os.path.join(self.sandbox.root, "take one.txt")
        with open(text, "w") as f:
            f.write("la la la")
        audio = os.path.join(self.sandbox.root, "Öl\u00e9 #1 100%.wav")
        data = os.urandom(9 * 1024 * 1024 + 123)
        with open(audio, "wb") as f:
            f.write(data)
        folder = os.path.join(self.sandbox.root, "stems")
        os.mkdir(folder)
        return [text, audio, folder], hashlib.sha256(data).hexdigest()

    def drop(self, app, paths):
        """Drags the paths from another program's window into the middle of ours; returns the
        source once its drag has ended."""
        source = OtherWindow(self, paths)
        x, y, width, height = app.geometry()
        source.drag_to(x + width // 2, y + height // 2)
        source.wait_line("ended")
        return source

    def test_files_dragged_from_a_file_manager_reach_the_page_with_their_bytes(self):
        paths, digest = self.files()
        mix = os.path.join(self.sandbox.root, "mix.txt")
        with open(mix, "w") as f:
            f.write("mix")
        app = self.start({"/": page(extra="const TAKE = 'copy';" + DROP_ZONE)})
        # Addresses other than local files are left out; a local host name is a local file.
        source = self.drop(app, paths + ["https://example.com/take.wav", "file://localhost" + urllib.parse.quote(mix)])
        where, point, files = self.wait_reports("drop", 1)[0].split(" ", 3)[1:]
        self.assertEqual((where, point), ("zone", "600,400"))
        text, audio, other = json.loads(files)
        self.assertEqual(other[0:3], ["mix.txt", "text/plain", 3])
        self.assertEqual(text, ["take one.txt", "text/plain", 8, hashlib.sha256(b"la la la").hexdigest(), "la la la"])
        self.assertEqual(audio[0:1] + audio[2:4], ["Öl\u00e9 #1 100%.wav", os.path.getsize(paths[1]), digest])
        self.assertIn(audio[1], ("audio/wav", "audio/x-wav", "audio/vnd.wave"))
        self.assertEqual(self.wait_reports("guess", 1), ["guess refused"])
        self.assertNotIn("failed", [key for line in source.lines for key in line])
        # While dragging, the page sees what a browser shows it: files are coming, not which.
        self.assertIn('dragenter zone ["Files"] 0', self.reports("dragenter"))
        self.assertIn('dragover zone ["Files"] 0', self.reports("dragover"))
        self.assertIn("files dropped: 3 handed to the page", [line.split(" ", 1)[1] for line in self.log()])

    def test_a_page_that_does_not_take_the_drag_gets_dragleave_and_the_source_hears_no(self):
        paths = self.files()[0]
        for take in ("false", "'none'"):
            with self.subTest(take=take):
                app = self.start({"/": page(extra="const TAKE = %s;" % take + DROP_ZONE)})
                leaves = len(self.reports("dragleave zone"))
                source = self.drop(app, paths)
                self.assertIn("failed", [key for line in source.lines for key in line])
                # The last event: the pointer left the page where it was let go.
                self.wait_reports("dragleave zone", leaves + 1)
                self.assertEqual(self.reports("drop"), [])
                app.close()
                app.wait(60)

    def test_a_page_of_another_origin_gets_no_drag_events(self):
        other = LoopbackServer()
        self.addCleanup(other.close)
        other.route("/report", "")
        other.route("/top", "<!doctype html><body style='margin:0;height:100vh'><script>"
                    "const report = t => fetch('/report?' + encodeURIComponent(t)); const TAKE = 'copy';"
                    + DROP_ZONE + "report('ready');</script></body>")
        # On to the other origin once the web app's page has said it loaded.
        app = self.start({"/": page(extra="const go = setInterval(() => { if (width) { clearInterval(go);"
                                          " reportChain.then(() => location.href = %s); } }, 30);"
                                          % json.dumps(other.url("/top")))})
        wait_for(lambda: any(path == "/report?ready" for path, _ in other.requests_seen()), "the other origin's page")
        source = self.drop(app, self.files()[0])
        self.assertIn("failed", [key for line in source.lines for key in line])
        wait_for(lambda: "files dragged over http://127.0.0.1:%d: refused, not the web app's origin" % other.port
                 in [line.split(" ", 1)[1] for line in self.log()], "the refusal in the log")
        self.assertEqual([path for path, _ in other.requests_seen() if path.startswith("/report?drag")], [])

    def test_the_drop_lands_under_the_pointer_at_every_scale(self):
        # Xft.dpi 144: GTK at 1 with the page zoomed 1.5 times; 192: GTK at 2.
        path = self.files()[0][0]
        for count, dpi in enumerate(("144", "192"), start=1):
            with self.subTest(dpi=dpi):
                subprocess.run(["xrdb", "-merge"], input="Xft.dpi: %s\n" % dpi, text=True, check=True,
                               env={**os.environ, "DISPLAY": self.display.name}, timeout=30)
                app = self.start({"/": page(extra="const TAKE = 'copy';" + DROP_ZONE)})
                wait_for(lambda: self.reports("width")[-1:] == ["width 1200"], "the page at its size")
                self.drop(app, [path])
                self.assertEqual(self.wait_reports("drop", count)[-1].split(" ", 3)[1:3], ["zone", "600,400"])
                app.close()
                app.wait(60)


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
  // A recording of an oscillator, then of the microphone, each decoded again. WebKit's recorder
  // writes a fragment a second and at stop at times drops the one not yet finished, so a take
  // keeps at least its whole seconds: each take here is long enough for two. A take with no audio
  // in it is reported as such, not decoded: decodeAudioData never settles on one.
  const record = async (stream, seconds) => {
    const recorder = new MediaRecorder(stream);
    const parts = [];
    recorder.ondataavailable = e => parts.push(e.data);
    const stopped = new Promise(resolve => recorder.onstop = resolve);
    recorder.start();
    await new Promise(resolve => setTimeout(resolve, seconds * 1000));
    recorder.stop();
    await stopped;
    const blob = new Blob(parts, {type: recorder.mimeType});
    if (blob.size < 4096)
      return recorder.mimeType + ' no audio (' + blob.size + ' bytes)';
    const audio = await context.decodeAudioData(await blob.arrayBuffer());
    // The loudest 100 ms: the tone's level wherever in the take it was.
    const samples = audio.getChannelData(0), span = Math.round(audio.sampleRate / 10);
    let loudest = 0;
    for (let start = 0; start + span <= samples.length; start += span) {
      let sum = 0;
      for (let i = start; i < start + span; ++i) sum += samples[i] * samples[i];
      loudest = Math.max(loudest, Math.sqrt(sum / span));
    }
    return recorder.mimeType + ' ' + (audio.duration > 1.5) + ' ' + loudest.toFixed(1);
  };
  try {
    const destination = context.createMediaStreamDestination();
    const tone = new OscillatorNode(context, {frequency: 440});
    tone.connect(destination);
    tone.start();
    report('recorded ' + await record(destination.stream, 2.5));
  } catch (e) { report('recorded failed ' + e); }
  try {
    // Recorded once it is heard, as a musician starts a take once the meter moves: the capture
    // can take a couple of seconds to start, and the recorder records from then on.
    const stream = await navigator.mediaDevices.getUserMedia({audio: true});
    const meter = context.createAnalyser(), left = context.createChannelSplitter(2);
    context.createMediaStreamSource(stream).connect(left);
    left.connect(meter, 0);
    const block = new Float32Array(meter.fftSize);
    await new Promise(function listen(resolve) {
      meter.getFloatTimeDomainData(block);
      if (Math.max(...block.map(Math.abs)) > 0.1) resolve();
      else setTimeout(() => listen(resolve), 50);
    });
    report('recorded microphone ' + await record(stream, 3));
  } catch (e) { report('recorded microphone failed ' + e); }
});
"""


class MediaCase(PageCase):
    def decode_every_format(self):
        """Starts the page, which decodes each format and then records; returns once all decoded."""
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


class MediaTest(MediaCase):
    def test_every_common_format_decodes(self):
        self.decode_every_format()


class MediaRecorderTest(MediaCase):
    def test_a_recording_of_an_oscillator_and_of_the_microphone_decodes_again(self):
        self.decode_every_format()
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
