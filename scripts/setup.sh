#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent; run as root (or with sudo available).
set -euo pipefail

packages=(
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
  # tests: virtual display, real input, folder dialog, GTK drop target, screenshots
  xvfb xauth xdotool zenity python3 python3-gi gir1.2-gtk-3.0 libgtest-dev
  # the install test (desktop entry), window properties, the HiDPI tests (Xft.dpi); CPack's .deb uses dpkg-shlibdeps
  desktop-file-utils x11-xserver-utils x11-utils dpkg-dev
  # redrawing the embedded images (scripts/make_images.py)
  python3-pil fonts-dejavu-core
  # benchmark peers and peak-memory figures; sox and ffmpeg also write the WAV test corpus
  sox time ffmpeg
  # fuzzing: clang's libFuzzer with its sanitizers (scripts/fuzz.sh)
  clang libclang-rt-14-dev
  # what the page's media needs at run time (GStreamer plugins: AAC from libav, MediaRecorder
  # from bad, the microphone through pulseaudio), and the tests' sound server with its tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-plugins-bad
  gstreamer1.0-pulseaudio pulseaudio pulseaudio-utils
  # accessibility checks: the AT-SPI bus and its Python client, a private session bus
  at-spi2-core python3-pyatspi dbus-x11
  # the page-side test client comes from npm
  nodejs npm
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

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

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# The page-side bridge client used by the tests.
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$here/tests/web/package.json" ] && [ ! -d "$here/tests/web/node_modules/juce-framework-frontend-mirror" ]; then
  (cd "$here/tests/web" && npm install --no-audit --no-fund --silent)
fi
