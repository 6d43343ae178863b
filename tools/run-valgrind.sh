#!/bin/bash
# Runs every test program of a build under valgrind's memcheck
# (`ctest -T memcheck`; the options are set in tests/CMakeLists.txt) and
# prints valgrind's report of each program it found a fault in.
#
# Tests run cases that must die (aborts, fatal errors, panics nobody
# catches) in child processes. Memory still held when such a process is
# killed by a signal is not a leak of the code under test, so for those
# processes only memcheck's other findings count.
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

# Prints the processes of a log with findings that count: any error in a
# process that exited, and errors other than leaks in one killed by a signal.
faulty_processes() {
    awk '
        match($0, /^==[0-9]+==/) {
            pid = substr($0, 3, RLENGTH - 4)
            if ($0 ~ /Process terminating with default action of signal/) killed[pid] = 1
            if ($0 ~ /(Invalid (read|write|free)|uninitialised|Mismatched free|overlap|Syscall param|Jump to the invalid)/) other[pid] = 1
            if ($0 ~ /ERROR SUMMARY: [1-9]/) errors[pid] = 1
        }
        END { for (pid in errors) if (!killed[pid] || other[pid]) print pid }
    ' "$1"
}

faulty=0
for log in "$logs"/MemoryChecker.*.log; do
    [[ -e $log ]] || continue
    if [[ -n $(faulty_processes "$log") ]]; then
        echo "==== valgrind found faults: $log"
        cat -- "$log"
        faulty=$((faulty + 1))
        status=1
    fi
done
# ctest's "Memory Leak - N" above counts blocks still allocated when any
# test process ended, the children that tests end on purpose included.
echo "valgrind: ctest's \"Memory Leak\" count includes memory held by child processes that tests end on" \
    "purpose (uncaught panics, aborts), which is not leaked; test programs with real findings: $faulty"
exit "$status"
