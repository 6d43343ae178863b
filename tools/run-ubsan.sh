#!/bin/bash
# Builds the library and its tests with UndefinedBehaviorSanitizer and runs
# the test programs; any finding ends its program with status 1.
#
#   tools/run-ubsan.sh [BUILD_DIR]     default: build-ubsan/ in the source tree
set -euo pipefail

root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-ubsan}
jobs=${QUOR_JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -G Ninja -DQUOR_UBSAN=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -LE build -j "$jobs" --output-on-failure
