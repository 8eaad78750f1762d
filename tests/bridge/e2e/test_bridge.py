"""Every bridge command end to end: the real program, its browser helper and JUCE's frontend
library in a page on localhost:5173, on a display of the test's own."""
import json
import os
import re
import signal
import subprocess
import threading
import time
import unittest
import urllib.parse
from pathlib import Path

from harness import (FOREIGN_ADDRESS, HOME_ADDRESS, WAIT, BridgeCase, DropTarget, read_wav, wait_until,
                     write_wav16)

# Two sources as integer samples: a mono one and a stereo one.
S0 = [((i * 37) % 200 - 100) * 64 for i in range(600)]
S1 = [[((i * 13) % 100 - 50) * 128 for i in range(400)], [-(((i * 13) % 100 - 50) * 64) for i in range(400)]]
LENGTH = 1000


def project(name="Demo"):
    """Track 0 plays S0 at half volume over 100..499; track 1 plays S1 over 420..699 (its first
    region is empty), so the two overlap in the mix."""
    region = lambda source, start, length, offset: {  # noqa: E731
        "source": source, "start_time": start, "length": length, "offset": offset, "name": "r"}
    return {
        "project": {"sample_rate": 48000, "length": LENGTH, "name": name},
        "tracks": [
            {"name": "Take 1", "volume": 0.5, "trackOrder": 0, "musicianName": "Ana", "instrument": "Bass",
             "regions": [region("s0", 100, 400, 50)]},
            {"name": "Take 2", "volume": 1, "trackOrder": 1, "musicianName": "", "instrument": "Keys",
             "regions": [region("s1", 0, 0, 0), region("s1", 400, 300, -20)]},
        ],
    }


def expected_tracks():
    """The two rendered tracks, as floats per channel."""
    track0 = [[0.0] * LENGTH, [0.0] * LENGTH]
    for p in range(400):
        track0[0][100 + p] = 0.5 * S0[50 + p] / 32768
    track1 = [[0.0] * LENGTH, [0.0] * LENGTH]
    for channel in range(2):
        for p in range(20, 300):
            track1[channel][400 + p] = S1[channel][p - 20] / 32768
    return track0, track1


def serve_sources(case):
    case.server.add_file("/sources/s0.wav", write_wav16([S0]))
    case.server.add_file("/sources/s1.wav", write_wav16(S1))
    return {"s0": {"url": case.server.url("/sources/s0.wav")}, "s1": {"url": case.server.url("/sources/s1.wav")}}


def file_uri(path):
    """The URI GLib gives a path: everything but unreserved characters and sub-delimiters escaped."""
    return "file://" + urllib.parse.quote(str(path).encode(), safe="/!$&'()*+,;=:@")


def command(name, payload=None):
    return {"command": name, "payload": payload}


class RepliesAndLog(BridgeCase):
    def test_replies_follow_the_failure_table_and_every_call_is_logged(self):
        s = self.server
        # These never settle; sent first, so that once the later calls have settled they never will.
        s.call("capitalised", {"command": "GetHostInfo"})
        s.call("notAnObject", "getHostInfo")
        settling = [
            ("noArgument", None, ""),
            ("host", command("getHostInfo"), {"vendor": "Quibbet"}),
            ("hostWithoutPayload", {"command": "getHostInfo"}, {"vendor": "Quibbet"}),
            ("hostWithKeys", command("getHostInfo", {"vendor": 1, "a": [1, 2]}), {"vendor": "Quibbet"}),
            ("projectNull", command("exportProject"), None),
            ("projectWithoutSources", command("exportProject", {"other": 1}), None),
            ("projectText", command("exportProject", "sources"), ""),
            ("prepareWithoutType", command("prepareFile", {"exportData": project(), "format": "wav"}), ""),
            ("prepareNumericFormat", command("prepareFile", {"type": "mix", "exportData": project(), "format": 3}), ""),
            ("fileNumericId", command("exportFile", {"id": 7, "type": "mix"}), ""),
            ("fileNothingRecorded", command("exportFile", {"id": "7", "type": "mix"}), None),
            ("regionText", command("exportRegion", "x"), ""),
        ]
        for call_id, envelope, _ in settling:
            if envelope is None:
                s.call_without_argument(call_id)
            else:
                s.call(call_id, envelope)

        for call_id, _, expected in settling:
            reply = s.reply(call_id)
            self.assertEqual(reply.get("value", "<undefined>"), expected, call_id)
        # The export commands answer in the order called, and so do the others; the two kinds
        # do not wait for each other.
        exporting = ("exportProject", "prepareFile", "exportFile", "exportRegion")
        in_turn = {c[0] for c in settling if isinstance(c[1], dict) and c[1].get("command") in exporting}
        order = [r["id"] for r in s.replies()]
        for lane in (in_turn, {c[0] for c in settling} - in_turn):
            self.assertEqual([i for i in order if i in lane], [c[0] for c in settling if c[0] in lane])

        # One line per call that had an argument, known command or not; no payloads without the marker.
        commands = [e["command"] if isinstance(e, dict) else "" for _, e, _ in settling if e is not None]
        self.assertEqual(self.stdout_lines(), ["GetHostInfo", ""] + commands)
        self.assertNotIn("capitalised", [r["id"] for r in s.replies()])
        failed = [e for e in self.log_events() if e.startswith("command prepareFile: failed in ")]
        self.assertEqual(len(failed), 2, self.log_events())
        self.assertIn("[json.exception.", failed[0])  # the reason, for a bug report
        self.assertNotIn("notAnObject", [r["id"] for r in s.replies()])

        # Created while the program runs: the next call already logs its payload.
        self.sandbox.set_marker("logquery.txt")
        s.call("logged", command("getHostInfo", {"b": [1, 2.5], "a": "x"}))
        s.reply("logged")
        self.assertEqual(self.stdout_lines()[2 + len(commands):],
                         ["getHostInfo", "{", '    "a": "x",', '    "b": [', "        1,", "        2.5", "    ]", "}"])


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


class Exports(BridgeCase):
    def test_quick_commands_answer_while_an_export_runs(self):
        s = self.server
        gate = threading.Event()
        s.add_file("/sources/slow.wav", write_wav16([S0]), gate=gate)
        s.call("load", command("exportProject", {"sources": {"slow": {"url": s.url("/sources/slow.wav")}}}))
        # Sent at once behind it, without waiting: it still finds the source once that is in.
        s.call("mix", command("prepareFile", {"type": "mix", "exportData": {**project(), "tracks": [
            {"name": "T", "volume": 1, "trackOrder": 0, "musicianName": "", "instrument": "",
             "regions": [{"source": "slow", "start_time": 0, "length": 100, "offset": 0, "name": "r"}]}]},
            "format": "wav"}))
        wait_until(lambda: s.count("/sources/slow.wav"), "the download to start")
        for i in range(10):
            s.call(f"host{i}", command("getHostInfo"))
            self.assertEqual(s.reply(f"host{i}")["value"], {"vendor": "Quibbet"})
        # Every quick call was answered while the export still waited for its source.
        self.assertEqual([r["id"] for r in s.replies()], [f"host{i}" for i in range(10)])
        gate.set()
        self.assertIsNone(s.reply("load")["value"])
        self.assertIsNone(s.reply("mix")["value"])
        event = wait_until(lambda: s.events("onFilePrepared"), "onFilePrepared")[0]
        self.assertEqual(event["data"], {"id": "", "status": "ready", "type": "mix"})

        # The log says how long each command waited and how long it ran.
        log = self.log_events()
        timed = [re.fullmatch(r"command (\w+): done in (\d+\.\d{3}) s after waiting (\d+\.\d{3}) s", e) for e in log]
        timed = [m.groups() for m in timed if m]
        self.assertEqual([t[0] for t in timed if t[0] != "getHostInfo"], ["exportProject", "prepareFile"])
        prepare = next(t for t in timed if t[0] == "prepareFile")
        self.assertGreater(float(prepare[2]), 0.0)  # it waited for the download

    def test_get_host_info_answers_during_a_long_mix(self):
        """Measures getHostInfo, round trip in the page, while a long mix renders and writes."""
        s = self.server
        long_project = project()
        long_project["project"]["length"] = 48000 * 900
        s.call("load", command("exportProject", {"sources": serve_sources(self)}))
        s.reply("load")
        s.call("mix", command("prepareFile", {"type": "mix", "exportData": long_project, "format": "wav"}))
        wait_until(lambda: any(e["data"]["type"] == "mix" for e in s.events("onExportProgress")), "the mix to start")
        during = []
        while not s.events("onFilePrepared"):
            call_id = f"host{len(during)}"
            s.call(call_id, command("getHostInfo"))
            reply = s.reply(call_id)
            self.assertEqual(reply["value"], {"vendor": "Quibbet"})
            if not s.events("onFilePrepared"):
                during.append(reply["ms"])
        self.assertEqual(s.events("onFilePrepared")[0]["data"]["status"], "ready")
        self.assertTrue(during, "no getHostInfo was answered while the mix ran")
        print(f"\ngetHostInfo during a mix: {len(during)} calls, p50 {percentile(during, 0.5):.1f} ms, "
              f"max {max(during):.1f} ms (load {os.getloadavg()[0]:.1f})")

    def test_exports_write_24_bit_files_announce_them_and_never_overwrite(self):
        s = self.server
        folder = self.home / "Music/Quibbet/Demo"
        steps = [
            ("load", command("exportProject", {"sources": serve_sources(self)})),
            ("musicians", command("prepareFile", {"type": "musicians", "exportData": project(), "format": "wav"})),
            ("takes", command("prepareFile", {"type": "takes", "exportData": project(), "format": "wav"})),
            ("mix", command("prepareFile", {"type": "mix", "exportData": project(), "format": "mp3"})),
            ("track", command("prepareFile", {"type": "track", "id": "1", "exportData": project(), "format": "wav"})),
            ("again", command("prepareFile", {"type": "musicians", "exportData": project(), "format": "wav"})),
            ("region", command("exportRegion", {"exportData": project(), "regionId": "s0", "trackId": "0"})),
        ]
        for call_id, envelope in steps:
            s.call(call_id, envelope)
        for call_id, _ in steps:
            self.assertIsNone(s.reply(call_id)["value"], call_id)

        # Reports travel separately, so an event's report may come in after a later reply's.
        events = wait_until(lambda: len(s.events("onFilePrepared")) == 5 and s.events("onFilePrepared"),
                            "five onFilePrepared events")
        events.sort(key=lambda e: e["seq"])
        self.assertEqual([(e["data"], e["keys"]) for e in events], [
            ({"id": "", "status": "ready", "type": "musicians"}, ["id", "status", "type"]),
            ({"id": "", "status": "ready", "type": "takes"}, ["id", "status", "type"]),
            ({"id": "", "status": "ready", "type": "mix"}, ["id", "status", "type"]),
            ({"id": "1", "status": "ready", "type": "track"}, ["id", "status", "type"]),
            ({"id": "", "status": "ready", "type": "musicians"}, ["id", "status", "type"]),
        ])
        # Each event reaches the page after its command's files are written, before its reply.
        replies = {r["id"]: r["seq"] for r in s.replies()}
        for event, call_id in zip(events, ["musicians", "takes", "mix", "track", "again"]):
            self.assertLess(event["seq"], replies[call_id])

        track0, track1 = expected_tracks()
        mix = [[a + b for a, b in zip(track0[c], track1[c])] for c in range(2)]
        region = [[v / 32768 for v in S0[50:450]]]
        expected = {
            "Demo_Track_1_Ana_Bass_Full.wav": track0,
            "Demo_Track_2_Keys_Full.wav": track1,
            "Demo_Track_1_Ana_Bass_Take 1.wav": track0,
            "Demo_Track_2_Keys_Take 2.wav": track1,
            "Demo_Mix.wav": mix,
            "Demo_Track_2_Keys_Full (1).wav": track1,   # the track export, beside the musicians' file
            "Demo_Track_1_Ana_Bass_Full (1).wav": track0,  # the repeated musicians export
            "Demo_Track_2_Keys_Full (2).wav": track1,
            "Demo_Track_1_Ana_Bass_Take 1 (1).wav": region,  # the region, beside the take
        }
        self.assertEqual(sorted(p.name for p in folder.iterdir()), sorted(expected))
        for name, channels in expected.items():
            count, bits, rate, samples = read_wav(folder / name)
            self.assertEqual((count, bits, rate), (len(channels), 24, 48000), name)
            for got, want in zip(samples, channels):
                self.assertEqual(len(got), len(want), name)
                worst = max(abs(g - w) for g, w in zip(got, want))
                self.assertLess(worst, 1.5 / (1 << 23), name)

        self.assertEqual(self.stdout_lines(), ["exportProject"] + ["prepareFile"] * 5 + ["exportRegion"])

        # The user's log has each export with its files and each command with its outcome and time.
        log = self.log_events()
        self.assertIn("export musicians: 2 file(s) in %s: Demo_Track_1_Ana_Bass_Full.wav, Demo_Track_2_Keys_Full.wav"
                      % folder, log)
        self.assertIn("export track 1: 1 file(s) in %s: Demo_Track_2_Keys_Full (1).wav" % folder, log)
        self.assertIn("export region s0: 1 file(s) in %s: Demo_Track_1_Ana_Bass_Take 1 (1).wav" % folder, log)
        done = [e for e in log if re.fullmatch(r"command (\w+): done in \d+\.\d{3} s after waiting \d+\.\d{3} s", e)]
        self.assertEqual([e.split()[1] for e in done], ["exportProject:"] + ["prepareFile:"] * 5 + ["exportRegion:"])


class ExportOutcomes(BridgeCase):
    def test_progress_counts_up_to_the_total_for_downloads_and_rendering(self):
        s = self.server
        sources = serve_sources(self)
        body_bytes = sum(len(write_wav16(c)) for c in ([S0], S1))
        long_project = project()
        long_project["project"]["length"] = 48000 * 60  # long enough to report along the way
        s.call("load", command("exportProject", {"sources": sources}))
        s.call("mix", command("prepareFile", {"type": "mix", "exportData": long_project, "format": "wav"}))
        s.reply("load")
        s.reply("mix")
        wait_until(lambda: s.events("onFilePrepared"), "onFilePrepared")
        try:
            wait_until(lambda: any(e["data"]["type"] == "mix" and e["data"]["done"] == e["data"]["total"]
                                   for e in s.events("onExportProgress")), "the last progress of the mix", 10)
        except AssertionError:
            raise AssertionError(f"progress: {s.events('onExportProgress')}\nstderr: {self.app.stderr()}")

        progress = sorted(s.events("onExportProgress"), key=lambda e: e["seq"])
        for kind, total in (("sources", body_bytes), ("mix", 2 * 48000 * 60)):
            seen = [e["data"] for e in progress if e["data"]["type"] == kind]
            self.assertTrue(seen, kind)
            self.assertEqual(sorted(seen[0]), ["done", "id", "total", "type"])
            self.assertEqual([d["done"] for d in seen], sorted(d["done"] for d in seen), kind)
            self.assertTrue(all(d["done"] <= d["total"] for d in seen), kind)
            self.assertEqual((seen[-1]["done"], seen[-1]["total"]), (total, total), kind)
        # The mix's last progress comes before its outcome.
        prepared = s.events("onFilePrepared")[0]
        self.assertLess(max(e["seq"] for e in progress), prepared["seq"])
        self.assertEqual(prepared["data"], {"id": "", "status": "ready", "type": "mix"})

    def test_an_unwritable_download_folder_is_an_error_and_nothing_is_recorded(self):
        s = self.server
        downloads = self.home / "Music/Quibbet"
        downloads.parent.mkdir(parents=True, exist_ok=True)
        downloads.write_text("a file where the download folder should be")
        s.call("load", command("exportProject", {"sources": serve_sources(self)}))
        s.call("musicians", command("prepareFile", {"type": "musicians", "exportData": project(), "format": "wav"}))
        s.call("drag", command("exportFile", {"type": "musicians", "id": ""}))
        for call_id in ("load", "musicians", "drag"):
            s.reply(call_id)
        event = wait_until(lambda: s.events("onFilePrepared"), "onFilePrepared")[0]
        self.assertEqual(event["keys"], ["id", "message", "status", "type"])
        self.assertEqual(event["data"]["status"], "error")
        self.assertIn("Could not write", event["data"]["message"])
        self.assertEqual(downloads.read_text(), "a file where the download folder should be")
        self.assertTrue(any(line.startswith("export musicians: failed (") and " 0 file(s) in " in line
                            for line in self.log_events()), self.log_events())

    def test_missing_sources_make_an_export_incomplete_with_their_ids(self):
        s = self.server
        sources = serve_sources(self)
        sources["s1"] = {"url": s.url("/sources/nothing-here.wav")}
        s.call("load", command("exportProject", {"sources": sources}))
        s.call("mix", command("prepareFile", {"type": "mix", "exportData": project(), "format": "wav"}))
        s.reply("mix")
        event = wait_until(lambda: s.events("onFilePrepared"), "onFilePrepared")[0]
        self.assertEqual(event["data"], {"id": "", "missing": ["s1"], "status": "incomplete", "type": "mix"})
        self.assertTrue((self.home / "Music/Quibbet/Demo/Demo_Mix.wav").is_file())

    def test_closing_the_window_stops_a_stalled_download_at_once(self):
        s = self.server
        s.add_file("/sources/stalled.wav", write_wav16([S0]), gate=threading.Event())
        s.call("load", command("exportProject", {"sources": {"x": {"url": s.url("/sources/stalled.wav")}}}))
        wait_until(lambda: s.count("/sources/stalled.wav"), "the stalled download to start")
        tmp = Path(self.sandbox.tmp)
        wait_until(lambda: list(tmp.rglob("*.wav")), "the download's temporary file")

        started = time.monotonic()
        self.app.close()
        self.app.wait(WAIT)
        self.assertLess(time.monotonic() - started, 15.0)  # the stall limit is 30 s
        self.assertEqual(list(tmp.rglob("*.wav")), [])


    def test_sigterm_or_sigint_mid_export_ends_the_app_at_once_and_leaves_no_temporary_file(self):
        s = self.server
        # An hour of sound on both tracks, so every block is written: still writing when the
        # signal comes (silent spans cost next to nothing, so an hour of silence would be done).
        long_project = project()
        long_project["project"]["length"] = 48000 * 3600
        ten_seconds = 480000
        for track in long_project["tracks"]:
            track["regions"] = [{"source": "long", "start_time": start, "length": ten_seconds, "offset": 0, "name": "r"}
                                for start in range(0, 48000 * 3600, ten_seconds)]
        s.add_file("/sources/long.wav", write_wav16([[((i * 37) % 200 - 100) * 64 for i in range(ten_seconds)]],
                                                    rate=48000))
        downloads = self.home / "Music/Quibbet"
        tmp = Path(self.sandbox.tmp)
        for sig in (signal.SIGTERM, signal.SIGINT):
            if sig != signal.SIGTERM:
                self.app = self.start_app()
            load, export = f"load{sig}", f"musicians{sig}"
            sources = {**serve_sources(self), "long": {"url": s.url("/sources/long.wav")}}
            s.call(load, command("exportProject", {"sources": sources}))
            s.call(export, command("prepareFile", {"type": "musicians", "exportData": long_project, "format": "wav"}))
            s.reply(load)
            under_way = lambda: [e for e in s.events("onExportProgress")  # noqa: E731
                                 if e["data"]["type"] == "musicians" and 0 < e["data"]["done"] < e["data"]["total"]]
            seen = len(under_way())
            wait_until(lambda: len(under_way()) > seen, "the export to be under way")
            self.assertTrue(list(downloads.rglob(".qb-export-*")), "the export's partial files")
            self.assertTrue(list(tmp.rglob("*.wav")), "the cached sources")

            started = time.monotonic()
            os.kill(self.app.process.pid, sig)
            status = self.app.wait(WAIT)
            self.assertLess(time.monotonic() - started, 15.0, sig)  # an hour of audio: the export alone goes on far longer
            self.assertEqual(status, 0, self.app.stderr())
            self.assertIn(f"signal: {sig.name}, quitting", self.log_events())
            self.assertEqual([p for p in downloads.rglob("*") if not p.is_dir()], [], sig)
            self.assertEqual([p for p in tmp.rglob("*") if not p.is_dir()], [], sig)  # the offline page too
            self.assertEqual(s.events("onFilePrepared"), [], sig)

    def test_a_rebuild_stops_a_stalled_download_at_once(self):
        s = self.server
        self.sandbox.set_marker("navbar.txt")
        self.quit_app()
        self.app = self.start_app()
        s.add_file("/sources/stalled.wav", write_wav16([S0]), gate=threading.Event())
        s.call("load", command("exportProject", {"sources": {"x": {"url": s.url("/sources/stalled.wav")}}}))
        wait_until(lambda: s.count("/sources/stalled.wav"), "the stalled download to start")
        tmp = Path(self.sandbox.tmp)
        wait_until(lambda: list(tmp.rglob("*.wav")), "the download's temporary file")

        # The new component announces the folder once the old one, download and all, is gone.
        announced = len(s.events("onDownloadDefaultPathSet"))
        started = time.monotonic()
        self.app.click(145, 25)  # the navigation bar's fourth button
        wait_until(lambda: len(s.events("onDownloadDefaultPathSet")) > announced,
                   lambda: "the rebuilt component; the log:\n%s\n%s" % ("\n".join(self.log_events()), self.app.stderr()))
        self.assertLess(time.monotonic() - started, 15.0)  # the stall limit is 30 s
        self.assertEqual(list(tmp.rglob("*.wav")), [])

def stalled_takes(case, gate):
    """A takes export whose own source stalls until `gate` opens: it runs until cancelled."""
    case.server.add_file("/sources/stalled.wav", write_wav16([S0]), gate=gate)
    data = project()
    data["sources"] = {"s0": {"url": case.server.url("/sources/stalled.wav")}}
    return command("prepareFile", {"type": "takes", "exportData": data, "format": "wav"})


class ExportCancel(BridgeCase):
    def test_cancel_export_stops_the_running_export_and_leaves_nothing(self):
        s = self.server
        tmp = Path(self.sandbox.tmp)
        folder = self.home / "Music/Quibbet/Demo"
        s.call("idle", command("cancelExport"))
        self.assertIs(s.reply("idle")["value"], False)

        # A download for the cache.
        s.add_file("/sources/slow.wav", write_wav16([S0]), gate=threading.Event())
        s.call("load", command("exportProject", {"sources": {"slow": {"url": s.url("/sources/slow.wav")}}}))
        wait_until(lambda: s.count("/sources/slow.wav"), "the download to start")
        started = time.monotonic()
        s.call("cancel load", command("cancelExport"))
        self.assertIs(s.reply("cancel load")["value"], True)
        self.assertIsNone(s.reply("load")["value"])
        stopped_load = time.monotonic() - started

        # An export: cancelled, it says so and leaves no file, no temporary file, no folder.
        s.call("takes", stalled_takes(self, threading.Event()))
        wait_until(lambda: s.count("/sources/stalled.wav"), "the takes' own source to be asked for")
        started = time.monotonic()
        s.call("cancel takes", command("cancelExport"))
        self.assertIs(s.reply("cancel takes")["value"], True)
        event = wait_until(lambda: s.events("onFilePrepared"), "onFilePrepared")[0]
        stopped_takes = time.monotonic() - started
        self.assertEqual((event["data"], event["keys"]), ({"id": "", "status": "cancelled", "type": "takes"},
                                                           ["id", "status", "type"]))
        self.assertIsNone(s.reply("takes")["value"])
        self.assertFalse(folder.exists())
        self.assertEqual(list(tmp.rglob("*.wav")), [])
        self.assertTrue(any(e.startswith("export takes: cancelled, 0 file(s)") for e in self.log_events()),
                        self.log_events())
        print(f"\ncancelExport: download stopped in {stopped_load:.2f} s, export in {stopped_takes:.2f} s "
              f"(load {os.getloadavg()[0]:.1f})")

        # The next export runs as usual.
        s.call("load again", command("exportProject", {"sources": serve_sources(self)}))
        s.call("mix", command("prepareFile", {"type": "mix", "exportData": project(), "format": "wav"}))
        wait_until(lambda: len(s.events("onFilePrepared")) == 2, "the second onFilePrepared")
        self.assertEqual(s.events("onFilePrepared")[1]["data"]["status"], "ready")

    def test_leaving_the_page_cancels_its_export_and_the_next_page_hears_nothing_of_it(self):
        s = self.server
        s.call("load", command("exportProject", {"sources": serve_sources(self)}))
        s.reply("load")
        s.call("takes", stalled_takes(self, threading.Event()))
        wait_until(lambda: s.count("/sources/stalled.wav"), "the takes' own source to be asked for")

        loads = len(s.of_kind("ready"))
        started = time.monotonic()
        s.go(HOME_ADDRESS)  # a reload, as the page itself would do it
        wait_until(lambda: any(e.startswith("export takes: cancelled") for e in self.log_events()),
                   "the export's end in the log")
        stopped = time.monotonic() - started
        wait_until(lambda: len(s.of_kind("ready")) > loads, "the page to load again")
        s.call("host", command("getHostInfo"))
        first_call = s.reply("host")["ms"]
        # The old page's command has ended (logged above) and the new page's call was answered
        # after it: had the old export's outcome been sent to the new page, it would be here.
        s.call("later", command("exportFile", {"id": "", "type": "takes"}))
        s.reply("later")
        with s.changed:
            since = max(i for i, r in enumerate(s.reports) if r["kind"] == "ready")
            heard = [r for r in s.reports[since:] if r["kind"] == "event" and r["name"] != "onDownloadDefaultPathSet"]
        self.assertEqual(heard, [])
        self.assertFalse((self.home / "Music/Quibbet/Demo").exists())
        print(f"\nreload mid-export: cancelled in {stopped:.2f} s, the new page's first call took {first_call:.1f} ms "
              f"(load {os.getloadavg()[0]:.1f})")


class FolderChoice(BridgeCase):
    DIALOG = "^Choose a directory$"

    def dialogs(self):
        """The folder dialogs on screen now."""
        return [int(w) for w in self.display.xdotool("search", "--onlyvisible", "--name", self.DIALOG,
                                                     check=False).split()]

    def one_dialog(self, other_than=None):
        return wait_until(lambda: len(d := self.dialogs()) == 1 and d[0] != other_than and d[0],
                          "one folder dialog")

    def transient_for(self, window):
        out = subprocess.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], capture_output=True, text=True,
                             timeout=30, env={**os.environ, "DISPLAY": self.display.name}).stdout
        found = re.search(r"window id # (0x[0-9a-f]+)", out)
        return int(found.group(1), 16) if found else None

    def dialog_left(self, window):
        found = re.search(r"Position: (-?\d+),", self.display.xdotool("getwindowgeometry", str(window), check=False))
        return int(found.group(1)) if found else -1

    def keys_to(self, window, *keys):
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--delay", 50, *keys)

    def test_a_choice_is_saved_and_announced_and_a_cancel_sends_nothing(self):
        s = self.server
        start = self.home / "Music/Quibbet"
        preferences = self.home / ".config/Quibbet/Preferences.json"
        self.assertEqual([e["data"] for e in s.events("onDownloadDefaultPathSet")], [{"path": str(start)}])
        self.assertFalse(start.exists())

        s.call("cancelled", command("browseFolder"))
        self.assertIsNone(s.reply("cancelled")["value"])
        dialog = self.one_dialog()
        self.assertTrue(start.is_dir())  # created before the dialog opens
        # The dialog belongs to the main window: the window manager keeps it above.
        self.assertEqual(self.transient_for(dialog), self.app.window)
        # Modal: a click on the page's probe (the dialog moved off it) does not reach the page
        # while the dialog is open; the same click after it has closed does.
        self.xdotool("windowmove", dialog, 1300, 100)
        wait_until(lambda: self.dialog_left(dialog) >= 1300, "the dialog moved aside")
        x, y = self.page_origin()
        self.xdotool("mousemove", x + 700, y + 150, "click", 1)
        self.keys_to(dialog, "Escape")
        wait_until(lambda: not self.dialogs(), "the cancelled dialog to close")
        self.xdotool("mousemove", x + 700, y + 150, "click", 1)
        s.wait_for(lambda r: r["kind"] == "probe", "the click on the probe after the dialog")
        self.assertEqual(len(s.of_kind("probe")), 1)
        # The helper answers the dialog before it passes on this later call.
        s.call("after cancel", command("getHostInfo"))
        s.reply("after cancel")
        self.assertEqual(len(s.events("onDownloadDefaultPathSet")), 1)
        self.assertFalse(preferences.exists())

        # A second dialog while the first is open replaces it: only the second one's choice counts.
        chosen = self.home / "Chosen Földer"
        chosen.mkdir()
        s.call("held", command("browseFolder"))
        held = self.one_dialog()
        s.call("chose", command("browseFolder"))
        second = self.one_dialog(other_than=held)
        self.assertEqual(self.transient_for(second), self.app.window)
        # xdotool types a character missing from the keymap by remapping a key for a moment, which
        # races with the dialog reading the keymap: "ö" gets a key of its own before anything reads.
        subprocess.run(["xmodmap", "-e", "keycode 93 = odiaeresis Odiaeresis"], check=True, timeout=30,
                       env={**os.environ, "DISPLAY": self.display.name})
        self.keys_to(second, "ctrl+l")
        self.xdotool("type", "--delay", 30, str(chosen))
        self.xdotool("key", "Return")
        wait_until(lambda: len(s.events("onDownloadDefaultPathSet")) == 2, "the announcement of the choice")
        announced = s.events("onDownloadDefaultPathSet")[1]
        self.assertEqual((announced["data"], announced["keys"]), ({"path": str(chosen)}, ["path"]))
        self.assertEqual(preferences.read_text(encoding="utf-8"),
                         json.dumps({"path": str(chosen)}, indent=4, ensure_ascii=False))

        # Enter at once takes the folder the dialog starts in.
        s.call("start", command("browseFolder"))
        self.keys_to(self.one_dialog(), "Return")
        wait_until(lambda: len(s.events("onDownloadDefaultPathSet")) == 3, "the announcement of the start folder")
        self.assertEqual(s.events("onDownloadDefaultPathSet")[2]["data"], {"path": str(start)})

        # The next run announces the stored folder after its first home load.
        self.quit_app()
        self.app = self.start_app()
        self.assertEqual(s.events("onDownloadDefaultPathSet")[-1]["data"], {"path": str(start)})
        self.assertEqual(len(s.events("onDownloadDefaultPathSet")), 4)


class Drag(BridgeCase):
    def setUp(self):
        super().setUp()
        self.target = DropTarget(self.display, 1300, 200, 400)
        self.addCleanup(self.target.close)
        self.origin = self.page_origin()
        self.folder = self.home / "Music/Quibbet/Démo Song"
        s = self.server
        s.call("load", command("exportProject", {"sources": serve_sources(self)}))
        s.call("takes", command("prepareFile", {"type": "takes", "exportData": project("Démo Song"), "format": "wav"}))
        self.assertIsNone(s.reply("takes")["value"])

    def press_in_page(self):
        self.xdotool("mousemove", self.origin[0] + 200, self.origin[1] + 200)

    def drag_to_target(self, call_id):
        """Holds the button in the page as a person would and carries the pointer to the target."""
        self.press_in_page()
        self.xdotool("mousedown", 1)
        # The reply follows the drag's start on the program's message thread.
        self.server.reply(call_id)
        x0, y0 = self.origin[0] + 200, self.origin[1] + 200
        x1, y1 = self.target.centre
        enters = len(self.target.seen("enter"))
        for step in range(1, 13):
            self.xdotool("mousemove", x0 + (x1 - x0) * step // 12, y0 + (y1 - y0) * step // 12, "sleep", 0.05)
        # Released only once the target has heard of the drag, or the drop may find no taker.
        wait_until(lambda: len(self.target.seen("enter")) > enters, "the drag over the target")
        self.xdotool("mouseup", 1)

    def wait_for_drops(self, count):
        return wait_until(lambda: len(self.target.seen("drop")) >= count and self.target.seen("drop"), f"{count} drops")

    def test_files_dragged_from_a_press_in_the_page_arrive_in_order_as_copies(self):
        copy = self.target.actions["copy"]
        self.server.arm("drag takes", command("exportFile", {"id": "", "type": "takes"}))
        self.drag_to_target("drag takes")
        drop = self.wait_for_drops(1)[0]

        files = [self.folder / "Démo Song_Track_1_Ana_Bass_Take 1.wav", self.folder / "Démo Song_Track_2_Keys_Take 2.wav"]
        uris = [file_uri(f) for f in files]
        self.assertEqual(uris[0], "file://" + str(self.home).replace(" ", "%20") +
                         "/Music/Quibbet/D%C3%A9mo%20Song/D%C3%A9mo%20Song_Track_1_Ana_Bass_Take%201.wav")
        self.assertEqual(drop["uris"], uris)
        self.assertEqual(drop["raw"], "".join(u + "\r\n" for u in uris))
        self.assertEqual((drop["actions"], drop["suggested"]), (copy, copy))
        self.assertEqual(self.target.seen("enter"), [copy])
        self.server.wait_for(lambda r: r["kind"] == "mousedown", "the press")

        # A region export from a press writes its file and drags just that one.
        self.server.arm("drag region", command("exportRegion",
                                               {"exportData": project("Démo Song"), "regionId": "s1", "trackId": "1"}))
        self.drag_to_target("drag region")
        drop = self.wait_for_drops(2)[1]
        region = self.folder / "Démo Song_Track_2_Keys_Take 2 (1).wav"
        self.assertTrue(region.is_file())
        self.assertEqual(drop["uris"], [file_uri(region)])
        self.assertEqual(drop["actions"], copy)

    def test_a_quick_click_starts_no_drag_and_the_next_click_reaches_the_page(self):
        self.server.arm("click", command("exportFile", {"id": "", "type": "takes"}))
        self.press_in_page()
        self.xdotool("click", 1)
        self.assertIsNone(self.server.reply("click")["value"])

        # A drag left waiting would take this click for its drop.
        self.xdotool("mousemove", self.origin[0] + 700, self.origin[1] + 150, "click", 1)
        self.server.wait_for(lambda r: r["kind"] == "probe", "the click on the probe")
        self.xdotool("mousemove", *self.target.centre, "click", 1)
        self.xdotool("mousemove", self.origin[0] + 700, self.origin[1] + 150, "click", 1)
        wait_until(lambda: len(self.server.of_kind("probe")) == 2, "the second click on the probe")
        self.assertEqual(self.target.seen("enter"), [])
        self.assertEqual(self.target.seen("drop"), [])


class Safety(BridgeCase):
    def test_a_foreign_page_and_frames_get_no_answer_and_run_nothing(self):
        s = self.server
        s.add_frame(FOREIGN_ADDRESS + "frame")
        s.add_frame(HOME_ADDRESS + "frame")
        wait_until(lambda: len(s.of_kind("frame")) == 2, "both frames to try")
        # Neither the message handler nor window.__JUCE__ is within a frame's reach.
        self.assertTrue(all(f["tried"] == [] for f in s.of_kind("frame")), s.of_kind("frame"))

        loads = len(s.of_kind("ready"))
        s.go(FOREIGN_ADDRESS + "foreign?back=" + HOME_ADDRESS)
        s.wait_for(lambda r: r["kind"] == "foreign sent", "the foreign page's calls")
        wait_until(lambda: len(s.of_kind("ready")) > loads, "the web app to load again")

        s.call("host", command("getHostInfo"))
        self.assertEqual(s.reply("host")["value"], {"vendor": "Quibbet"})
        # Had any of them been answered, its command would have been logged before this one.
        self.assertEqual(self.stdout_lines(), ["getHostInfo"])
        self.assertEqual(s.of_kind("foreign reply"), [])
        self.assertTrue(any(e.startswith("page message refused: " + FOREIGN_ADDRESS) for e in self.log_events()))
        # The web app, loaded again, is told the folder again.
        wait_until(lambda: len(s.events("onDownloadDefaultPathSet")) == 2, "the folder event after the reload")


if __name__ == "__main__":
    unittest.main()
