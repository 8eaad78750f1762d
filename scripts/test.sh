#!/usr/bin/env bash
# Sets up, builds and runs every test: the full build under a virtual X display, then the
# headless engine again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

scripts/setup.sh
jobs="$(nproc)"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQB_ENGINE_ONLY=ON -DQB_SANITIZE=ON
cmake --build build-asan -j "$jobs"

status=0
# Tests labelled known-broken fail for a reason we could not fix yet (given where each is
# registered); they are named here rather than left out silently. Run them with -L known-broken.
echo "Not run, known broken:"
ctest --test-dir build -N -L known-broken | sed -n 's/^ *Test *#[0-9]*: /  /p'
# One display for the whole run; GUI tests that need their own start their own. No key repeat
# (-r): a key that xdotool holds while a busy machine stalls would otherwise arrive twice.
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -r" \
    ctest --test-dir build --output-on-failure -j "$jobs" -LE known-broken || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -L engine -j "$jobs" || status=1
exit $status
