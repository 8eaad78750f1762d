#!/usr/bin/env python3
"""Engine benchmark: quibbet-render against sox on the shared workloads, side by side.

Usage:
    bench/run.py [--build DIR] [--runs N] [PRESET ...]      (presets: medium large; default both)

For each preset this generates the workload once (into bench/out/<preset>, reused later),
serves its sources from a loopback HTTP server on a free port, writes the sox reference
scripts, and then times, alternating A B A B after one warm-up pair:
    musicians: quibbet-render ... musicians   vs  the per-track sox commands, one after another
    mix:       quibbet-render ... mix         vs  the single sox mix command
Each run is measured with /usr/bin/time -v (wall seconds, peak resident memory). Printed:
median wall time of each side, the ratio ours/sox of the medians and the pairwise median, and
the largest peak memory. quibbet-render's time includes downloading every source from the
loopback server; sox reads the same files from disk. Outputs go to fresh folders per run.
Standard library only.
"""
import argparse
import functools
import http.server
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SHARED = os.path.normpath(os.path.join(ROOT, "..", "shared", "bench"))


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(directory):
    handler = functools.partial(QuietHandler, directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def timed(argv, cwd=None):
    """Runs argv under GNU time; returns (wall seconds, peak KiB)."""
    res = subprocess.run(["/usr/bin/time", "-v"] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    if res.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (res.returncode, " ".join(argv), res.stderr[-2000:]))
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", res.stderr)
    h, m, s = wall.groups()
    seconds = int(h or 0) * 3600 + int(m) * 60 + float(s)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", res.stderr).group(1))
    return seconds, peak


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def generate(preset):
    work = os.path.join(HERE, "out", preset)
    if not os.path.exists(os.path.join(work, "manifest.json")):
        print("generating %s workload ..." % preset, flush=True)
        subprocess.run([sys.executable, os.path.join(SHARED, "make_workload.py"), preset, work], check=True)
    return work


def served_project(work, port):
    """The project with its source urls pointing at the server, and the sox scripts for it."""
    with open(os.path.join(work, "project.json")) as f:
        text = f.read()
    project = os.path.join(work, "project-served.json")
    with open(project, "w") as f:
        f.write(text.replace("__PORT__", str(port)))
    scripts = os.path.join(work, "scripts")
    subprocess.run([sys.executable, os.path.join(SHARED, "render_cmds.py"), project, os.path.join(work, "src"),
                    os.path.join(work, "sox-out"), scripts], check=True)
    return project, scripts


def bench(preset, tool, runs):
    work = generate(preset)
    server = serve(os.path.join(work, "src"))
    project, scripts = served_project(work, server.server_address[1])
    sox_out = os.path.join(work, "sox-out")
    ours_out = os.path.join(work, "ours-out")

    peers = {
        "musicians": ["sh", os.path.join(scripts, "sox_stems.cmds")],
        "mix": ["sh", os.path.join(scripts, "sox_mix.sh")],
    }
    rows = []
    for mode, sox in peers.items():
        ours = [tool, project, ours_out, mode]
        a, b = [], []
        for i in range(runs + 1):
            fresh(ours_out)
            ta = timed(ours)
            fresh(sox_out)
            tb = timed(sox)
            if i > 0:  # the first pair warms the page cache
                a.append(ta)
                b.append(tb)
        wa = [t for t, _ in a]
        wb = [t for t, _ in b]
        rows.append((preset, mode, statistics.median(wa), statistics.median(wb),
                     statistics.median([x / y for x, y in zip(wa, wb)]),
                     max(p for _, p in a) / 1024, max(p for _, p in b) / 1024))
    server.shutdown()
    shutil.rmtree(ours_out, ignore_errors=True)
    shutil.rmtree(sox_out, ignore_errors=True)
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("presets", nargs="*", default=["medium", "large"])
    a = ap.parse_args()
    tool = os.path.join(os.path.abspath(a.build), "bin", "quibbet-render")
    if not os.access(tool, os.X_OK):
        sys.exit("no %s: build the target quibbet-render first" % tool)
    if not os.access("/usr/bin/time", os.X_OK) or not shutil.which("sox"):
        sys.exit("needs GNU time and sox (scripts/setup.sh installs both)")

    rows = []
    for preset in a.presets:
        rows += bench(preset, tool, a.runs)

    print("\n%-7s %-10s %10s %10s %8s %9s %9s" % ("preset", "mode", "ours s", "sox s", "ratio", "ours MB",
                                                  "sox MB"))
    for preset, mode, wa, wb, ratio, pa, pb in rows:
        print("%-7s %-10s %10.2f %10.2f %8.2f %9.0f %9.0f" % (preset, mode, wa, wb, ratio, pa, pb))
    print("(medians of %d runs after a warm-up; ratio = median of ours/sox per pair; MB = largest peak RSS;"
          " sox stems run one after another)" % a.runs)


if __name__ == "__main__":
    main()
