#!/usr/bin/env bash
# Installs what the project needs from Debian (and npm). Idempotent; run as root (or with sudo
# available).
#   scripts/setup.sh        everything: build, run, test, benchmark, fuzz (scripts/test.sh)
#   scripts/setup.sh run    only what building and running the app needs (scripts/run.sh)
# A step that cannot reach its package registry stops the script within a minute and says which.
set -euo pipefail

# Building and running the app.
run_packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache
  # framework and JSON
  juce-modules-source juce-tools nlohmann-json3-dev
  # what JUCE's GUI, graphics and network modules build against on Linux
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
  libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev libasound2-dev
  libflac-dev libvorbis-dev libogg-dev
  # the browser helper; xdg-utils opens new windows and mail links and finds the download
  # folder, the emoji font draws the offline page's icons
  libgtk-3-dev libwebkit2gtk-4.1-dev xdg-utils fonts-noto-color-emoji
  # what the page's media needs at run time (GStreamer plugins: AAC from libav, MediaRecorder
  # from bad, the microphone through pulseaudio)
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-plugins-bad
  gstreamer1.0-pulseaudio
  # the demo page's server (scripts/run.sh)
  python3
  # the build configures its test targets too, and CMake requires GoogleTest for that
  libgtest-dev
)

# Everything else the tests, benchmarks and tools use.
test_packages=(
  # tests: virtual display, real input, GTK drop target, screenshots
  xvfb xauth xdotool python3-gi gir1.2-gtk-3.0
  # the install test (desktop entry), window properties, the HiDPI tests (Xft.dpi); CPack's .deb uses dpkg-shlibdeps
  desktop-file-utils x11-xserver-utils x11-utils dpkg-dev
  # the package test: Debian's package checker and the software-centre metadata validator
  lintian appstream
  # a small window manager, so tests can see the frame and title bar a desktop gives a window
  openbox
  # redrawing the embedded images (scripts/make_images.py)
  python3-pil fonts-dejavu-core
  # benchmark peers and peak-memory figures; sox and ffmpeg also write the WAV test corpus
  sox time ffmpeg
  # fuzzing: clang's libFuzzer with its sanitizers (scripts/fuzz.sh)
  clang libclang-rt-14-dev
  # the tests' sound server with its tools
  pulseaudio pulseaudio-utils
  # accessibility checks: the AT-SPI bus and its Python client, a private session bus
  at-spi2-core python3-pyatspi dbus-x11
  # the page-side test client comes from npm
  nodejs npm
)

packages=("${run_packages[@]}")
if [ "${1:-}" != run ]; then packages+=("${test_packages[@]}"); fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

# Runs one step with a time limit; on failure names the step and the likely cause, and stops.
step() {
  local name="$1" limit="$2"
  shift 2
  local status=0
  timeout --kill-after=5 "$limit" "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    if [ "$status" -ge 124 ]; then
      echo "setup: $name did not finish within $limit s: is its registry reachable from here?" >&2
    else
      echo "setup: $name failed (status $status); see the messages above" >&2
    fi
    exit 1
  fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from outside Debian on some machines; accept any working pair.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

# Short network limits: an unreachable mirror is an error within seconds, not a long wait.
apt_options=(-q -o Acquire::Retries=1 -o Acquire::http::Timeout=20 -o Acquire::https::Timeout=20)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # An update that cannot fetch the lists is an error here, not a warning.
  step "apt-get update (Debian package lists)" 60 $SUDO apt-get "${apt_options[@]}" --error-on=any update
  # Downloads may take a while on a slow line; the per-connection limits above catch a dead one.
  step "apt-get install (Debian packages)" 1800 \
    $SUDO apt-get "${apt_options[@]}" install -y --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# The page-side bridge client used by the tests.
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${1:-}" != run ] && [ -f "$here/tests/web/package.json" ] \
   && [ ! -d "$here/tests/web/node_modules/juce-framework-frontend-mirror" ]; then
  echo "setup: npm install (tests/web)"
  step "npm install (tests/web, from the npm registry)" 60 \
    npm --prefix "$here/tests/web" install --no-audit --no-fund --fetch-retries=1 --fetch-timeout=20000
fi
