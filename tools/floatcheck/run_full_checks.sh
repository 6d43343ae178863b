#!/bin/bash
# The float conversion checks too big for the test suite: the shortest
# digits of every f32 whose bit pattern is a multiple of 257 and of 10
# million random f64 values, each parsed back by this library and compared
# with Dragonbox (libdragonbox-dev).
#
#   tools/floatcheck/run_full_checks.sh BUILD_DIR [N]
set -euo pipefail
build=${1:?usage: run_full_checks.sh BUILD_DIR [N]}
n=${2:-10000000}
ninja -C "$build" float_full_check dragonbox_check >/dev/null
"$build/floatcheck/float_full_check" "$n" | "$build/floatcheck/dragonbox_check"
