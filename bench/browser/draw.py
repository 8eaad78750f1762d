#!/usr/bin/env python3
"""Drawing benchmark: one animated page (a transform animation under a backdrop-filter blur) in
our browser (browser_show_page: the helper embedded in a JUCE window, as in the app) and in a bare
WebKitGTK window (browser_bare_window: the engine's defaults and nothing else), one after the
other, interleaved over --runs rounds. Run under a display: xvfb-run bench/browser/draw.py.

The page counts requestAnimationFrame callbacks: after a warm-up it says so to the page server,
counts for --seconds, then hands over frames per second. Between those two moments the
processes' CPU time is read from /proc (utime + stime of the program and everything it started):
the web process apart, and the rest (the UI side: for ours, the JUCE window and the helper).
Printed: the medians of each side (and of CPU milliseconds per frame), and ours/bare.
"""
import argparse
import http.server
import os
import queue
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TICKS = os.sysconf("SC_CLK_TCK")

PAGE = """<!doctype html><meta charset=utf-8><title>draw</title>
<style>
  body { margin: 0; height: 100vh; overflow: hidden;
         background: repeating-linear-gradient(45deg, #123 0 20px, #fc3 20px 40px); }
  .pane { position: absolute; left: 150px; top: 100px; width: 400px; height: 300px; border-radius: 24px;
          backdrop-filter: blur(20px); -webkit-backdrop-filter: blur(20px); background: rgba(255,255,255,.15);
          animation: swing 2s ease-in-out infinite alternate; }
  @keyframes swing { from { transform: translateX(-100px) rotate(-8deg); } to { transform: translateX(100px) rotate(8deg); } }
</style>
<div class=pane></div>
<script>
const side = new URLSearchParams(location.search).get("side"), warmUp = %(warm)d, span = %(span)d;
let frames = 0, start = null;
const tick = now => {
  if (start === null && now > warmUp) { start = now; frames = 0; fetch("/mark?" + side + "&start"); }
  else if (start !== null) {
    ++frames;
    if (now - start >= span) { fetch("/mark?" + side + "&fps=" + (frames * 1000 / (now - start)).toFixed(1)); return; }
  }
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
</script>
"""


def serve(page, marks):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.startswith("/mark?"):
                marks.put((time.monotonic(), self.path[len("/mark?"):]))
                body, kind = b"", "text/plain"
            else:
                body, kind = page.encode(), "text/html"
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def processes():
    """pid -> (parent, name, CPU seconds) for every process readable now."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        table[int(entry)] = (int(fields[1]), name, (int(fields[11]) + int(fields[12])) / TICKS)
    return table


def cpu(root):
    """CPU seconds of the web process(es) and of the rest of root's process tree."""
    table = processes()
    tree, todo = set(), [root]
    while todo:
        pid = todo.pop()
        tree.add(pid)
        todo.extend(p for p, (parent, _, _) in table.items() if parent == pid and p not in tree)
    web = sum(table[p][2] for p in tree if table[p][1].startswith("WebKitWebProces"))
    rest = sum(table[p][2] for p in tree if not table[p][1].startswith("WebKitWebProces"))
    return web, rest


def measure(program, url, marks, timeout):
    process = subprocess.Popen([program, url], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + timeout
        before = None
        while True:
            _, mark = marks.get(timeout=max(0.1, deadline - time.monotonic()))
            if mark.endswith("&start"):
                before, t0 = cpu(process.pid), time.monotonic()
            elif "&fps=" in mark and before is not None:
                after, t1 = cpu(process.pid), time.monotonic()
                wall = t1 - t0
                return (float(mark.split("&fps=")[1]), (after[0] - before[0]) / wall * 100,
                        (after[1] - before[1]) / wall * 100)
    except queue.Empty:
        sys.exit("%s: the page gave no figures in %d s" % (os.path.basename(program), timeout))
    finally:
        process.terminate()
        process.wait(30)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=10, help="how long each side is measured")
    a = ap.parse_args()
    programs = {side: os.path.join(os.path.abspath(a.build), "bin", name)
                for side, name in (("ours", "browser_show_page"), ("bare", "browser_bare_window"))}
    for program in programs.values():
        if not os.access(program, os.X_OK):
            sys.exit("no %s: build it first" % program)
    if not os.environ.get("DISPLAY"):
        sys.exit("needs a display (xvfb-run)")

    marks = queue.Queue()
    server = serve(PAGE % {"warm": 2000, "span": a.seconds * 1000}, marks)
    figures = {side: [] for side in programs}
    for _ in range(a.runs):
        for side, program in programs.items():
            url = "http://127.0.0.1:%d/?side=%s" % (server.server_address[1], side)
            figures[side].append(measure(program, url, marks, a.seconds + 60))
    server.shutdown()

    print("animated page with a backdrop-filter blur, 800x600; medians of %d interleaved runs of %d s each"
          % (a.runs, a.seconds))
    print("CPU in % of one core (web process, UI side = the rest of the program's processes)")
    print("%-9s %5s %10s %10s %10s %14s" % ("", "fps", "web CPU", "UI CPU", "total CPU", "CPU ms/frame"))
    medians = {}
    for side, rows in figures.items():
        fps, web, ui = (statistics.median(column) for column in zip(*rows))
        # CPU per frame, per run: a busy machine moves fps and CPU together, their ratio less.
        per_frame = statistics.median((w + u) * 10 / f for f, w, u in rows)
        medians[side] = (fps, web, ui, web + ui, per_frame)
        print("%-9s %5.1f %10.1f %10.1f %10.1f %14.2f" % ((side,) + medians[side]))
    ours, bare = medians["ours"], medians["bare"]
    print("%-9s %5.2f %10.2f %10.2f %10.2f %14.2f" % (("ours/bare",) + tuple(
        o / b if b else float("nan") for o, b in zip(ours, bare))))
    for side, rows in figures.items():
        print("%s runs: %s" % (side, ", ".join("%.1f fps %.0f%%+%.0f%%" % row for row in rows)))


if __name__ == "__main__":
    main()
