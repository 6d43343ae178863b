#!/bin/bash
# Runs a fuzz target of fuzz/targets/ for a number of seconds:
#
#   tools/fuzz.sh TARGET SECONDS     one target (e.g. tools/fuzz.sh utf8 600)
#   tools/fuzz.sh all SECONDS        every target in turn, QUOR_JOBS at a time
#   tools/fuzz.sh list               the target names
#
# Builds the host fuzzing build in build-fuzz/ first (g++ on glibc with
# AddressSanitizer, UBSan and libFuzzer; tools/setup.sh --fuzz installs what
# it needs). Each run starts from the committed seeds and regressions in
# fuzz/corpus/TARGET/ (replayed first, so a regression fails at once) and
# from what earlier runs found, kept in build-fuzz/corpus/TARGET/. A crash,
# leak, sanitizer report, failed check or an input slower than 10 seconds
# ends the run with status 1 and leaves the input in build-fuzz/crashes/;
# replay one with build-fuzz/TARGET FILE. The last line of each run gives
# its executions and coverage.
set -euo pipefail
cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.."

usage() {
    echo "usage: tools/fuzz.sh TARGET|all SECONDS | list" >&2
    exit 2
}

targets=()
for f in fuzz/targets/*.cpp; do
    targets+=("$(basename "$f" .cpp)")
done
[[ $# -ge 1 ]] || usage
if [[ $1 == list ]]; then
    printf '%s\n' "${targets[@]}"
    exit 0
fi
[[ $# -eq 2 && $2 =~ ^[0-9]+$ ]] || usage

jobs=${QUOR_JOBS:-2}
build=build-fuzz
mkdir -p "$build"
if ! { [[ -f $build/build.ninja ]] || cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++; } >"$build/build.log" 2>&1 ||
    ! cmake --build "$build" -j "$jobs" >>"$build/build.log" 2>&1; then
    tail -30 "$build/build.log"
    echo "fuzz: the build failed ($build/build.log)"
    exit 1
fi

# One run; prints "TARGET: N runs, ft: F, corpus C" at its end.
run() {
    local target=$1 seconds=$2
    mkdir -p "$build/corpus/$target" "$build/crashes"
    local log=$build/fuzz-$target.log
    local status=0
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:abort_on_error=1 \
        "$build/$target" "$build/corpus/$target" "fuzz/corpus/$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
        -artifact_prefix="$build/crashes/$target-" -print_final_stats=1 >"$log" 2>&1 || status=$?
    local runs ft corp
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    corp=$(grep -o 'corp: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    if ((status != 0)); then
        echo "$target: FAILED (status $status); the report:"
        grep -v -E '^#[0-9]+|^(INFO|MS:)' "$log" | head -40
        return 1
    fi
    echo "$target: ${runs:-0} runs in ${seconds} s, features ${ft:-0}, corpus ${corp:-0} inputs"
}

if [[ $1 == all ]]; then
    failed=0
    pids=()
    names=()
    for target in "${targets[@]}"; do
        run "$target" "$2" &
        pids+=($!)
        names+=("$target")
        if ((${#pids[@]} >= jobs)); then
            wait "${pids[0]}" || failed=$((failed + 1))
            pids=("${pids[@]:1}")
        fi
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=$((failed + 1))
    done
    echo "fuzz: ${#targets[@]} targets, $failed failed"
    ((failed == 0))
else
    [[ -f fuzz/targets/$1.cpp ]] || { echo "no fuzz target '$1' (tools/fuzz.sh list)" >&2; exit 2; }
    run "$1" "$2"
fi
