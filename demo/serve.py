#!/usr/bin/python3
"""Serves the demo console on http://localhost:5173/, the address the "localhost.txt" marker selects.

Usage: demo/serve.py [folder]   (default: the folder of this script)
Besides the folder's files it serves the demo project's audio sources at /sources/<name>.wav,
made when first asked for. Prints "ready" once it listens; stops on SIGTERM or Ctrl+C.
"""
import functools
import http.server
import io
import math
import random
import signal
import struct
import sys
import threading
import wave
from pathlib import Path

PORT = 5173
RATE = 48000


def bass(t):
    # A1, C2, E2, G2, half a second each, plucked.
    note = [55.0, 65.41, 82.41, 98.0][int(t / 0.5) % 4]
    since = t % 0.5
    return 0.5 * math.exp(-4 * since) * (math.sin(2 * math.pi * note * t) + 0.3 * math.sin(4 * math.pi * note * t))


def keys(t):
    # A minor, then F major, two seconds each, with a soft attack.
    chord = [220.0, 261.63, 329.63] if t < 2 else [174.61, 220.0, 261.63]
    since = t % 2
    level = 0.12 * min(1.0, since / 0.05) * math.exp(-0.8 * since)
    return level * sum(math.sin(2 * math.pi * f * t) for f in chord)


def drums(t, noise=random.Random(7)):
    # A kick on every beat and a hat between them, at 120 beats per minute.
    beat = t % 0.5
    kick = 0.8 * math.exp(-25 * beat) * math.sin(2 * math.pi * (50 + 70 * math.exp(-30 * beat)) * beat)
    off = (t - 0.25) % 0.5
    hat = 0.25 * math.exp(-120 * off) * (noise.random() * 2 - 1) if t >= 0.25 else 0.0
    return kick + hat


SOURCES = {"bass": (bass, 2.0), "keys": (keys, 4.0), "drums": (drums, 2.0)}
made = {}
made_lock = threading.Lock()


def source_wav(name):
    """The named source as a mono 16-bit WAV file's bytes."""
    with made_lock:
        if name not in made:
            fn, seconds = SOURCES[name]
            samples = (max(-1.0, min(1.0, fn(i / RATE))) for i in range(int(seconds * RATE)))
            out = io.BytesIO()
            with wave.open(out, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(RATE)
                w.writeframes(b"".join(struct.pack("<h", int(s * 32767)) for s in samples))
            made[name] = out.getvalue()
        return made[name]


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".js": "text/javascript"}

    def do_GET(self):
        name = self.path.split("?")[0]
        if name.startswith("/sources/") and name.endswith(".wav") and name[9:-4] in SOURCES:
            body = source_wav(name[9:-4])
            self.send_response(200)
            self.send_header("Content-Type", "audio/wav")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()

    def end_headers(self):
        # Always fresh: the page is edited while the app runs.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):
        sys.stderr.write("demo server: " + (format % args) + "\n")


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
    handler = functools.partial(Handler, directory=str(root))
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("ready", flush=True)
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
