#!/bin/bash
# qgrep against GNU grep -rF on a copy of /usr/include in a temporary
# directory: wall time per search (median of RUNS), page cache warm and cold.
# Each case first checks that both print the same lines.
#
#   bench/examples/qgrep.sh [BUILD_DIR] [RUNS]     default: build/, 5
set -euo pipefail

root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
qgrep=$build/examples/qgrep
[[ -x $qgrep ]] || { echo "no $qgrep: build the examples first (cmake --build $build --target qgrep)"; exit 1; }
# shellcheck source=common.sh
source "$root/bench/examples/common.sh"

tree=$scratch/include
cp -r /usr/include "$tree"
files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
threads=$(nproc)
export LC_ALL=C.UTF-8  # the Unicode case rules qgrep applies
echo "tree: copy of /usr/include, $files files, $((bytes / 1048576)) MiB; $threads CPUs; LC_ALL=$LC_ALL"
echo "wall ms, median of $runs; ratio = grep / qgrep (above 1: qgrep faster)"

cases=("-r define" "-r zq_no_such_text_qz" "-ri define" "-rc define" "-r std::vector")
for cold in 0 1; do
    ((cold)) && echo "== cold: file contents evicted before each run" || echo "== warm: after one untimed run"
    printf '%-26s %10s %10s %12s %8s %8s\n' case grep qgrep "qgrep -j1" ratio "ratio-j1"
    for c in "${cases[@]}"; do
        read -r flags pattern <<<"$c"
        if ((!cold)); then
            g=$(cd "$scratch" && { grep -F "$flags" "$pattern" include || true; } | sort | md5sum)
            q=$(cd "$scratch" && { "$qgrep" "$flags" "$pattern" include || true; } | sort | md5sum)
            [[ $g == "$q" ]] || echo "  note: outputs differ for $c"
        fi
        tg=$(cd "$scratch" && measure "$cold" "$runs" include grep -F "$flags" "$pattern" include)
        tq=$(cd "$scratch" && measure "$cold" "$runs" include "$qgrep" "$flags" "$pattern" include)
        t1=$(cd "$scratch" && measure "$cold" "$runs" include "$qgrep" -j1 "$flags" "$pattern" include)
        printf '%-26s %10s %10s %12s %8.2f %8.2f\n' "$flags $pattern" "$tg" "$tq" "$t1" \
            "$(echo "$tg / $tq" | bc -l)" "$(echo "$tg / $t1" | bc -l)"
    done
done
