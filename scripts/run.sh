#!/usr/bin/env bash
# Sets up, builds and starts Quibbet against the demo page (demo/) on localhost:5173.
# The app runs with a sandbox home folder in the build folder, whose desktop holds the developer marker
# "QuibbetDev/localhost.txt", so your own desktop, music folder and settings are left alone.
# Closing the window ends the app and the demo server.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

if [ -z "${DISPLAY:-}" ]; then
    echo "run: no X display (DISPLAY is not set); start this from a desktop session" >&2
    exit 1
fi

# QB_BUILD_DIR picks another build folder (default: build/, shared with scripts/test.sh).
build="${QB_BUILD_DIR:-$here/build}"

scripts/setup.sh run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target Quibbet -j "$(nproc)"

sandbox="$build/run-home"
mkdir -p "$sandbox/Desktop/QuibbetDev"
touch "$sandbox/Desktop/QuibbetDev/localhost.txt"

# X needs the real home's authority file; keep it before HOME moves.
if [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
    export XAUTHORITY="$HOME/.Xauthority"
fi

# Start the demo server and wait until it listens (it says "ready").
coproc server { exec /usr/bin/python3 "$here/demo/serve.py"; }
server_pid=$server_PID
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
if ! read -r -t 10 line <&"${server[0]}" || [ "$line" != ready ]; then
    echo "run: the demo server did not start; is port 5173 in use?" >&2
    exit 1
fi

echo "run: starting Quibbet (home: $sandbox)"
HOME="$sandbox" "$build/bin/Quibbet"
