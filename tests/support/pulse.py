"""A private PulseAudio daemon for tests: a null sink "out" (what pages play can be recorded from
out.monitor) and a source "mic" carrying a sine at a known pitch, the default source. Programs
reach it through the environment() it returns.

The tone is played by module-sine into a second null sink and read back from that sink's monitor,
as a microphone is read: in small blocks paced by the reader's latency. module-sine-source is no
stand-in for a microphone: it renders two seconds at a time whatever latency a reader asks for, and
a live capture with a 200 ms buffer (GStreamer's pulsesrc in the web process) keeps a fraction of
each burst and hears silence for the rest."""

import os
import shutil
import subprocess
import tempfile
import time

SCRIPT = """load-module module-null-sink sink_name=out
load-module module-null-sink sink_name=tone
load-module module-sine sink=tone frequency={frequency}
load-module module-remap-source master=tone.monitor source_name=mic
set-default-sink out
set-default-source mic
load-module module-native-protocol-unix socket={socket} auth-anonymous=1
"""


class PulseAudio:
    def __init__(self, frequency=880):
        self.folder = tempfile.mkdtemp(prefix="quibbet-pulse-")
        self.socket = os.path.join(self.folder, "native")
        script = os.path.join(self.folder, "test.pa")
        with open(script, "w") as f:
            f.write(SCRIPT.format(frequency=frequency, socket=self.socket))
        env = {**os.environ, "HOME": self.folder, "XDG_RUNTIME_DIR": self.folder, "XDG_CONFIG_HOME": self.folder}
        self.log = open(os.path.join(self.folder, "pulse.log"), "w")
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
             "-n", "-F", script, "--log-target=stderr"],
            env=env, stdout=self.log, stderr=self.log, start_new_session=True)
        deadline = time.monotonic() + 30
        while subprocess.run(["pactl", "info"], env=self.environment(), capture_output=True).returncode != 0:
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("PulseAudio did not start")
            time.sleep(0.1)

    def environment(self):
        return {"PULSE_SERVER": "unix:" + self.socket}

    def close(self):
        self.process.terminate()
        self.process.wait()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)
