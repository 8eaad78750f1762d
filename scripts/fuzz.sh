#!/usr/bin/env bash
# Builds the fuzz harnesses of tests/fuzz with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs each (or the ones named) for SECONDS in turn, starting
# from its committed seeds. What the fuzzer learns stays in build-fuzz/corpus; an input that
# crashes lands in tests/fuzz/<harness>/crashes/, where the normal test run replays it forever.
# Prints executions, time and crashes per harness; exits non-zero when any harness crashed.
set -euo pipefail
seconds="${1:?usage: scripts/fuzz.sh SECONDS [HARNESS...]}"
shift
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QB_FUZZ_BUILD:-$here/build-fuzz}"

if [ "$#" -gt 0 ]; then
    harnesses=("$@")
else
    harnesses=()
    for h in "$here"/tests/fuzz/*/Harness.cpp; do harnesses+=("$(basename "$(dirname "$h")")"); done
fi

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQB_ENGINE_ONLY=ON -DQB_SANITIZE=ON -DQB_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${harnesses[@]/#/qb_fuzz_}"

mkdir -p "$build/logs"
status=0
summary=()
for h in "${harnesses[@]}"; do
    corpus="$build/corpus/$h"
    crashes="$here/tests/fuzz/$h/crashes"
    mkdir -p "$corpus" "$crashes"
    log="$build/logs/$h.log"
    before=$(find "$crashes" -type f | wc -l)
    echo "fuzz: $h for ${seconds}s (log: $log)"
    started=$SECONDS
    # Keep going when the fuzzer stops on a crash: the other harnesses still get their turn.
    ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/bin/qb_fuzz_$h" "$corpus" "$here/tests/fuzz/$h/seeds" -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$crashes/" >"$log" 2>&1 \
        || status=1
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    found=$(($(find "$crashes" -type f | wc -l) - before))
    summary+=("$h: ${runs:-?} executions in $((SECONDS - started)) s, $found new crash inputs")
    [ "$found" -eq 0 ] || grep -m1 -A12 "ERROR:\|runtime error\|==ERROR\|deadly signal" "$log" || true
done
printf 'fuzz: %s\n' "${summary[@]}"
exit $status
