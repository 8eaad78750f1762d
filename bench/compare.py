#!/usr/bin/env python3
"""Same bytes as before: renders projects with a build of the previous engine and with this one
and compares every written file with cmp.

Usage:
    bench/compare.py [--build DIR] [--old-build DIR] [--base COMMIT] [PRESET ...]
                                                      (presets: small medium large; default all)

Without --old-build the previous engine is taken from COMMIT (default 45b6ab8) with git
archive into a temporary folder and built there (engine only). Projects: the shared workloads,
and "edges", a project like the engine tests' (mono, stereo and three-channel sources in 8-,
16-, 24-bit PCM and 32-bit float, negative offsets and start times, regions past either end,
overlaps, volumes that clip, a track key order of 0, 1, 10, 11, 2...). Every export type
(musicians, takes, mix, track 0, track 10) is rendered by both into fresh folders; the listed
files must match in name and bytes. Exit status 1 on any difference. Standard library only.
"""
import argparse
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import ROOT, generate, serve  # noqa: E402


def build_old(commit, where):
    src = os.path.join(where, "src")
    os.makedirs(src, exist_ok=True)
    archive = subprocess.run(["git", "-C", ROOT, "archive", commit], check=True, stdout=subprocess.PIPE).stdout
    subprocess.run(["tar", "-x", "-C", src], input=archive, check=True)
    build = os.path.join(where, "build")
    subprocess.run(["cmake", "-S", src, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DQB_ENGINE_ONLY=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j2", "--target", "quibbet-render"], check=True,
                   stdout=subprocess.DEVNULL)
    return build


def wav(path, channels, kind, frames, rng):
    """A WAV body of random samples: kind is u8, s16, s24 or f32."""
    width = {"u8": 1, "s16": 2, "s24": 3, "f32": 4}[kind]
    out = bytearray()
    for _ in range(frames * channels):
        if kind == "u8":
            out += bytes([rng.randrange(256)])
        elif kind == "s16":
            out += struct.pack("<h", rng.randrange(-32768, 32768))
        elif kind == "s24":
            out += struct.pack("<i", rng.randrange(-8388608, 8388608))[:3]
        else:
            out += struct.pack("<f", rng.uniform(-1.2, 1.2))
    tag = 3 if kind == "f32" else 1
    fmt = struct.pack("<HHIIHH", tag, channels, 44100, 44100 * channels * width, channels * width, width * 8)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(out)) + out
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def edge_project(work):
    rng = random.Random(8)
    src = os.path.join(work, "src")
    os.makedirs(src, exist_ok=True)
    kinds = [("m8", 1, "u8"), ("m16", 1, "s16"), ("s16", 2, "s16"), ("s24", 2, "s24"), ("f32", 2, "f32"),
             ("t24", 3, "s24"), ("m24", 1, "s24")]
    for name, channels, kind in kinds:
        wav(os.path.join(src, name + ".wav"), channels, kind, 30011, rng)
    length = 70001
    tracks = []
    for i in range(12):
        regions = []
        for _ in range(rng.randrange(0, 5)):
            regions.append({"source": rng.choice([k[0] for k in kinds] + ["absent"]),
                            "start_time": rng.randrange(-5000, length + 100),
                            "length": rng.choice([0, -3, rng.randrange(1, 40000)]),
                            "offset": rng.randrange(-8000, 32000), "name": "r"})
        tracks.append({"name": "Take %d" % i, "volume": rng.choice([1.0, 0.5, 1.7, 0.0, 0.3333]),
                       "trackOrder": i % 4, "musicianName": rng.choice(["", "Ana"]),
                       "instrument": rng.choice(["", "Bass"]), "regions": regions})
    project = {"project": {"sample_rate": 44100, "length": length, "name": "Edges"}, "tracks": tracks,
               "sources": {k[0]: {"url": "http://127.0.0.1:__PORT__/%s.wav" % k[0]} for k in kinds}}
    with open(os.path.join(work, "project.json"), "w") as f:
        json.dump(project, f)
    return work


def render(tool, project, out, args):
    res = subprocess.run([tool, project, out] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if res.returncode not in (0, 3):
        sys.exit("%s failed (%d): %s" % (tool, res.returncode, res.stderr))
    return [line for line in res.stdout.splitlines() if line]


def compare(name, work, old_tool, new_tool, scratch):
    server = serve(os.path.join(work, "src"))
    with open(os.path.join(work, "project.json")) as f:
        text = f.read().replace("__PORT__", str(server.server_address[1]))
    project = os.path.join(scratch, name + ".json")
    with open(project, "w") as f:
        f.write(text)
    bad = 0
    for args in (["musicians"], ["takes"], ["mix"], ["track", "0"], ["track", "10"]):
        outs = []
        for label, tool in (("old", old_tool), ("new", new_tool)):
            folder = os.path.join(scratch, label)
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            files = render(tool, project, folder, args)
            outs.append([os.path.relpath(p, folder) for p in files])
        if outs[0] != outs[1]:
            print("%-7s %-10s DIFFERENT FILE LISTS %s %s" % (name, " ".join(args), outs[0], outs[1]))
            bad += 1
            continue
        same = all(subprocess.run(["cmp", "-s", os.path.join(scratch, "old", rel), os.path.join(scratch, "new", rel)])
                   .returncode == 0 for rel in outs[0])
        print("%-7s %-10s %2d files %s" % (name, " ".join(args), len(outs[0]), "identical" if same else "DIFFER"))
        bad += 0 if same else 1
    server.shutdown()
    return bad


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--old-build")
    ap.add_argument("--base", default="45b6ab8")
    ap.add_argument("presets", nargs="*", default=["small", "medium", "large"])
    a = ap.parse_args()
    new_tool = os.path.join(os.path.abspath(a.build), "bin", "quibbet-render")
    with tempfile.TemporaryDirectory(prefix="qb-compare-") as scratch:
        old_build = a.old_build or build_old(a.base, os.path.join(scratch, "old-engine"))
        old_tool = os.path.join(os.path.abspath(old_build), "bin", "quibbet-render")
        bad = compare("edges", edge_project(os.path.join(scratch, "edges")), old_tool, new_tool, scratch)
        for preset in a.presets:
            bad += compare(preset, generate(preset), old_tool, new_tool, scratch)
    print("all identical" if bad == 0 else "%d comparisons differ" % bad)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
