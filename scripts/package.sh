#!/usr/bin/env bash
# Builds the Debian package of the program: sets up, builds Quibbet and its browser helper, and
# runs CPack. The .deb lands in build/ and its path is printed last.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target Quibbet quibbet-web-helper quibbet-docs
(cd build && cpack -G DEB)
ls -1t build/quibbet_*.deb | head -n 1
