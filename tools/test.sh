#!/bin/bash
# The whole test suite, from a clean or an existing build:
#   1. configure and build in build/, run every test;
#   2. build again with UndefinedBehaviorSanitizer in build-ubsan/, run the
#      test programs;
#   3. run the test programs of build/ under valgrind's memcheck.
# Stops at the first stage that fails. QUOR_JOBS sets the parallelism
# (default: the number of processors).
set -euo pipefail

root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${QUOR_JOBS:-$(nproc)}
export QUOR_JOBS=$jobs
passed=0
failed=0

stage() {
    printf '\n==== %s\n' "$*"
}

# Runs ctest, keeping count of its results for the closing line.
run_ctest() {
    local log status=0 summary
    log=$(mktemp)
    "$@" 2>&1 | tee "$log" || status=$?
    summary=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
    rm -f -- "$log"
    if [[ $summary =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
        failed=$((failed + BASH_REMATCH[1]))
        passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
    fi
    if ((status != 0)); then
        echo "suite: $passed passed, $failed failed"
        exit "$status"
    fi
}

stage "build"
cmake -S "$root" -B "$root/build" -G Ninja
cmake --build "$root/build" -j "$jobs"

stage "tests"
run_ctest ctest --test-dir "$root/build" -j "$jobs" --output-on-failure

stage "UndefinedBehaviorSanitizer build and tests"
run_ctest "$root/tools/run-ubsan.sh" "$root/build-ubsan"

stage "valgrind memcheck"
run_ctest "$root/tools/run-valgrind.sh" "$root/build"

echo "suite: $passed passed, $failed failed"
