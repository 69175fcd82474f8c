#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ and runs each for SECONDS (default
# 30) on a fresh working corpus seeded from tests/fuzz/corpus/. Fails on any
# crash, leak, hang, broken check or sanitizer report; the input that caused
# it is kept in build-fuzz/findings/. Usage: run-fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
targets=(fuzz_mboxfolder fuzz_fromquoting fuzz_vellummessage fuzz_headertext fuzz_journal)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLON_FUZZ=ON -DQUILLON_WERROR=ON
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings=$PWD/build-fuzz/findings
# A smaller quarantine keeps an hour-long run well below the memory limit.
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

passed=0
failed=0
for target in "${targets[@]}"; do
    corpus=$work/$target/corpus
    mkdir -p "$corpus" "$work/$target/artifacts"
    cp -R "tests/fuzz/corpus/$target/." "$corpus/"
    log=$work/$target/log
    # A single input that runs longer than the timeout counts as a hang.
    if build-fuzz/bin/"$target" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -max_len=65536 -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$work/$target/artifacts/" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "$target: ${runs:-?} inputs in ${seconds} s, nothing found"
        passed=$((passed + 1))
    else
        echo "$target: FINDING, the end of its log:"
        tail -n 60 "$log"
        mkdir -p "$findings/$target"
        cp "$log" "$work/$target/artifacts/"* "$findings/$target/" 2>/dev/null || true
        echo "$target: log and input kept in $findings/$target/"
        failed=$((failed + 1))
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
