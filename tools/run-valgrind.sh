#!/bin/bash
# Runs every test program of a build under valgrind's memcheck
# (`ctest -T memcheck`; the options are set in tests/CMakeLists.txt) and
# prints valgrind's report of each program it found a fault in.
#
#   tools/run-valgrind.sh [BUILD_DIR]     default: build/ in the source tree
set -euo pipefail

root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
jobs=${QUOR_JOBS:-$(nproc)}

logs=$build/Testing/Temporary
rm -f -- "$logs"/MemoryChecker.*.log
status=0
ctest --test-dir "$build" -T memcheck -LE 'build|slow' -j "$jobs" --output-on-failure || status=$?

for log in "$logs"/MemoryChecker.*.log; do
    [[ -e $log ]] || continue
    if grep -qE 'ERROR SUMMARY: [1-9]' "$log"; then
        echo "==== valgrind found faults: $log"
        cat -- "$log"
        status=1
    fi
done
exit "$status"
