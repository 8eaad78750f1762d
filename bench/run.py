#!/usr/bin/env python3
"""Engine benchmark: quibbet-render against the sox scripts and this machine's floor, side by side.

Usage:
    bench/run.py [--build DIR] [--base DIR] [--runs N] [PRESET ...]
                                                      (presets: medium large long3h; default medium large)

For each preset this generates the workload once (into bench/out/<preset>, reused later), serves
its sources from a loopback HTTP server on a free port and times "musicians then mix" three ways,
interleaved (ours, sox, floor, ours, sox, floor, ...) after one warm-up round:
    ours:  quibbet-render ... musicians, then quibbet-render ... mix (each downloads every source)
    sox:   the stems of render_cmds.py two at a time (xargs -P 2), then the mix from the stems
    floor: the sources downloaded with curl (all at once, into files), the shared floor program
           writing the stems on all cores, the sources downloaded again, the floor's mix; each
           of the four timed on its own
Each side runs under /usr/bin/time -v (wall seconds, peak resident memory of its largest
process). The floor is given two ways: sequential, the four parts one after the other, and
overlapped, per call the slower of its download and its render (what a tool that renders as
the bytes arrive could reach at best). Printed per preset: the median wall time of each side,
the ratios ours/floor (both floors) and sox/ours of the medians, and each side's largest peak
memory. With --base, the quibbet-render of another build (DIR/bin) runs too, as "base", in the
same rounds: a change is judged against what it replaces under the same load.

With --fetch it times the downloads alone instead: ours (quibbet-render of a mix one sample long,
which fetches every listed source) against curl fetching the same files into files, 32 at a time
(our pool's width) and 256 at a time. Presets: the workloads above, and "many" (700 sources of
0.7 MB each, more than the open-file limit of 1024 allows all at once).

"long3h" is a three-hour project of two tracks whose regions repeat the medium workload's
sources back to back; only ours runs on it (its files take about 9 GB), to show that memory
does not grow with the length. Standard library only; needs GNU time, sox, curl and a C compiler.
"""
import argparse
import functools
import http.server
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SHARED = os.path.normpath(os.path.join(ROOT, "..", "shared", "bench"))


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    # Python's default backlog of 5 drops simultaneous connects, which then wait a second for
    # the SYN to be sent again; real servers accept far more.
    request_queue_size = 128
    daemon_threads = True


def serve(directory):
    handler = functools.partial(QuietHandler, directory=directory)
    server = Server(("127.0.0.1", 0), handler)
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


def generate_long():
    """Three hours, two tracks, regions cycling through the medium sources."""
    medium = generate("medium")
    work = os.path.join(HERE, "out", "long3h")
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(medium, "project.json")) as f:
        base = json.load(f)
    frames = {}
    for sid, s in base["sources"].items():
        with wave.open(os.path.join(medium, "src", os.path.basename(s["url"]))) as w:
            frames[sid] = w.getnframes()
    length = 3 * 3600 * 48000
    ids = sorted(base["sources"])
    tracks = []
    for t in range(2):
        regions, at, i = [], 0, t
        while at < length:
            sid = ids[i % len(ids)]
            span = min(frames[sid], length - at)
            regions.append({"source": sid, "start_time": at, "length": span, "offset": 0, "name": "r%d" % i})
            at += span
            i += 1
        tracks.append({"name": "Take", "volume": 0.8, "trackOrder": t, "musicianName": "M%d" % t,
                       "instrument": "", "regions": regions})
    project = {"project": {"sample_rate": 48000, "length": length, "name": "Long"}, "tracks": tracks,
               "sources": base["sources"]}
    with open(os.path.join(work, "project.json"), "w") as f:
        json.dump(project, f)
    return work, os.path.join(medium, "src")


def generate_many(count=700, frames=174000):
    """`count` sources of 0.7 MB each (16-bit stereo), and a project that lists them."""
    work = os.path.join(HERE, "out", "many")
    src = os.path.join(work, "src")
    if not os.path.exists(os.path.join(work, "project.json")):
        os.makedirs(src, exist_ok=True)
        body = bytes((i * 7) % 256 for i in range(frames * 4))
        for i in range(count):
            with wave.open(os.path.join(src, "m%03d.wav" % i), "wb") as w:
                w.setnchannels(2)
                w.setsampwidth(2)
                w.setframerate(48000)
                w.writeframes(body)
        sources = {"m%03d" % i: {"url": "http://127.0.0.1:__PORT__/m%03d.wav" % i} for i in range(count)}
        with open(os.path.join(work, "project.json"), "w") as f:
            json.dump({"project": {"sample_rate": 48000, "length": 1, "name": "Many"}, "tracks": [],
                       "sources": sources}, f)
    return work


def fetch_only(work, scratch):
    """The workload's project with its mix cut to one sample: what remains is the download."""
    with open(os.path.join(work, "project.json")) as f:
        project = json.load(f)
    project["project"]["length"] = 1
    project["tracks"] = []
    os.makedirs(scratch, exist_ok=True)
    path = os.path.join(scratch, "project-fetch.json")
    with open(path, "w") as f:
        json.dump(project, f)
    return os.path.join(scratch, "project-fetch.json")


def bench_fetch(preset, tool, runs):
    work = generate_many() if preset == "many" else generate(preset)
    src = os.path.join(work, "src")
    scratch = fresh(os.path.join(HERE, "out", "fetch-" + preset))
    server = serve(src)
    port = server.server_address[1]
    with open(fetch_only(work, scratch)) as f:
        text = f.read().replace("__PORT__", str(port))
    project = os.path.join(scratch, "project-served.json")
    with open(project, "w") as f:
        f.write(text)
    names = sorted(os.listdir(src))
    total = sum(os.path.getsize(os.path.join(src, n)) for n in names)
    dl = os.path.join(scratch, "dl")
    urls = os.path.join(scratch, "urls.txt")
    with open(urls, "w") as f:
        for n in names:
            f.write('url = "http://127.0.0.1:%d/%s"\noutput = "%s"\n' % (port, n, os.path.join(dl, n)))
    commands = {
        "ours": "ulimit -n 1024; %s %s %s mix" % (tool, project, os.path.join(scratch, "ours-out")),
        "curl32": "ulimit -n 1024; curl -s -Z --parallel-max 32 -K %s" % urls,
        "curl256": "ulimit -n 1024; curl -s -Z --parallel-max 256 -K %s" % urls,
    }
    times = {name: [] for name in commands}
    for i in range(runs + 1):
        for name, command in commands.items():
            fresh(dl)
            fresh(os.path.join(scratch, "ours-out"))
            seconds, _ = timed(["sh", "-c", command])
            if i > 0:  # the first round warms the page cache
                times[name].append(seconds)
    server.shutdown()
    shutil.rmtree(scratch, ignore_errors=True)
    return len(names), total, {name: statistics.median(t) for name, t in times.items()}


def served_project(work, src, port, scratch):
    with open(os.path.join(work, "project.json")) as f:
        text = f.read()
    project = os.path.join(scratch, "project-served.json")
    with open(project, "w") as f:
        f.write(text.replace("__PORT__", str(port)))
    return project


def sides(project, src, tool, scratch, port, with_peers, base=None):
    """The shell command of each side, and the folders it writes into."""
    ours_out = os.path.join(scratch, "ours-out")
    sides = {"ours": ("%s %s %s musicians && %s %s %s mix" % (tool, project, ours_out, tool, project, ours_out),
                      [ours_out])}
    if base:
        sides["base"] = ("%s %s %s musicians && %s %s %s mix" % (base, project, ours_out, base, project, ours_out),
                         [ours_out])
    if not with_peers:
        return sides
    scripts = os.path.join(scratch, "scripts")
    sox_out = os.path.join(scratch, "sox-out")
    subprocess.run([sys.executable, os.path.join(SHARED, "render_cmds.py"), project, src, sox_out, scripts],
                   check=True)
    sides["sox"] = ("xargs -P 2 -d '\\n' -I CMD sh -c CMD < %s && sh %s"
                    % (os.path.join(scripts, "sox_stems.cmds"), os.path.join(scripts, "sox_mix_from_stems.sh")),
                    [sox_out])

    floor = os.path.join(scratch, "floor")
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(SHARED, "floor", "floor.c"), "-lm", "-lpthread"],
                   check=True)
    plan = os.path.join(scratch, "plan.txt")
    with open(plan, "w") as f:
        subprocess.run([sys.executable, os.path.join(SHARED, "floor", "plan.py"), project, src], check=True,
                       stdout=f)
    dl = os.path.join(scratch, "floor-dl")
    floor_out = os.path.join(scratch, "floor-out")
    names = sorted(os.listdir(src))
    curl = "curl -s -Z --parallel-max 256 " + " ".join(
        "-o %s http://127.0.0.1:%d/%s" % (os.path.join(dl, n), port, n) for n in names)
    # Download and render of each call, timed apart: the two floors are made of them.
    sides["floor"] = ([curl, "%s %s %s stems %d" % (floor, plan, floor_out, os.cpu_count()),
                       "rm -rf %s/* && %s" % (dl, curl), "%s %s %s mix" % (floor, plan, floor_out)],
                      [floor_out, dl])
    return sides


def bench(preset, tool, runs, base=None):
    if preset == "long3h":
        work, src = generate_long()
    else:
        work = generate(preset)
        src = os.path.join(work, "src")
    scratch = fresh(os.path.join(HERE, "out", "run-" + preset))
    server = serve(src)
    port = server.server_address[1]
    project = served_project(work, src, port, scratch)
    commands = sides(project, src, tool, scratch, port, preset != "long3h", base)
    times = {name: [] for name in commands}
    rounds = runs + 1 if preset != "long3h" else 1
    for i in range(rounds):
        for name, (command, folders) in commands.items():
            for folder in folders:
                fresh(folder)
            if isinstance(command, list):
                parts = [timed(["sh", "-c", c]) for c in command]
                peak = max(p for _, p in parts)
                overlapped = max(parts[0][0], parts[1][0]) + max(parts[2][0], parts[3][0])
                result = (sum(t for t, _ in parts), peak)
                if i > 0 or rounds == 1:
                    times.setdefault("overlapped", []).append((overlapped, peak))
            else:
                result = timed(["sh", "-c", command])
            if i > 0 or rounds == 1:  # the first round warms the page cache
                times[name].append(result)
            for folder in folders:
                shutil.rmtree(folder, ignore_errors=True)
    server.shutdown()
    shutil.rmtree(scratch, ignore_errors=True)
    return {name: (statistics.median(t for t, _ in runs_), max(p for _, p in runs_) / 1024)
            for name, runs_ in times.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--base", help="another build whose quibbet-render runs alongside, as \"base\"")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--fetch", action="store_true", help="time the downloads alone, against curl")
    ap.add_argument("presets", nargs="*")
    a = ap.parse_args()
    a.presets = a.presets or (["large", "many"] if a.fetch else ["medium", "large"])
    tool = os.path.join(os.path.abspath(a.build), "bin", "quibbet-render")
    if not os.access(tool, os.X_OK):
        sys.exit("no %s: build the target quibbet-render first" % tool)
    for needed in ("sox", "curl", "cc"):
        if not shutil.which(needed):
            sys.exit("needs %s (scripts/setup.sh installs it)" % needed)
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("needs GNU time (scripts/setup.sh installs it)")

    if a.fetch:
        rows = [(preset, bench_fetch(preset, tool, a.runs)) for preset in a.presets]
        print("\ndownloads alone from a loopback server, medians of %d interleaved runs after a warm-up round;"
              " seconds (MB/s)" % a.runs)
        print("%-7s %8s %8s %16s %16s %16s" % ("preset", "sources", "MB", "ours", "curl 32", "curl 256"))
        for preset, (count, total, r) in rows:
            cell = lambda t: "%6.2f (%6.0f)" % (t, total / t / 1e6)  # noqa: E731
            print("%-7s %8d %8.0f %16s %16s %16s" % (preset, count, total / 1e6, cell(r["ours"]), cell(r["curl32"]),
                                                    cell(r["curl256"])))
        return

    base = os.path.join(os.path.abspath(a.base), "bin", "quibbet-render") if a.base else None
    if base and not os.access(base, os.X_OK):
        sys.exit("no %s" % base)
    rows = [(preset, bench(preset, tool, a.runs, base)) for preset in a.presets]

    print("\nmusicians then mix, medians of %d interleaved runs after a warm-up round (long3h: one run of ours);"
          " seconds; MiB = largest peak RSS" % a.runs)
    print("%-7s %8s %8s %8s %8s %10s %10s %9s %8s %8s %8s" % (
        "preset", "ours", "sox", "floor", "overlap", "ours/floor", "ours/ovlp", "sox/ours", "ours MiB", "sox MiB",
        "flr MiB"))
    for preset, r in rows:
        ours, sox, floor, overlap = r["ours"], r.get("sox"), r.get("floor"), r.get("overlapped")
        fmt = lambda v, f="%8.2f": f % v if v is not None else "%8s" % "-"
        print("%-7s %8.2f %s %s %s %s %s %s %8.0f %s %s" % (
            preset, ours[0], fmt(sox and sox[0]), fmt(floor and floor[0]), fmt(overlap and overlap[0]),
            fmt(floor and ours[0] / floor[0], "%10.2f"), fmt(overlap and ours[0] / overlap[0], "%10.2f"),
            fmt(sox and sox[0] / ours[0], "%9.2f"), ours[1], fmt(sox and sox[1], "%8.0f"),
            fmt(floor and floor[1], "%8.0f")))
    if base:
        print("\nbase: %s" % base)
        print("%-7s %8s %10s %10s %8s" % ("preset", "base", "base/ovlp", "ours/base", "base MiB"))
        for preset, r in rows:
            b, ours, overlap = r["base"], r["ours"], r.get("overlapped")
            print("%-7s %8.2f %10s %10.2f %8.0f" % (preset, b[0], "%10.2f" % (b[0] / overlap[0]) if overlap else "-",
                                                   ours[0] / b[0], b[1]))


if __name__ == "__main__":
    main()
