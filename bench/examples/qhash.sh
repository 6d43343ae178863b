#!/bin/bash
# qhash against the shell pipelines a user would write to fingerprint a tree
# (find | xargs -P sha256sum, and the same with b2sum and md5sum), on a copy
# of /usr/include (many small files) and on 8 files of 32 MiB: wall time only
# (median of RUNS), page cache warm and cold. The digests differ by design;
# the work (read every byte, hash it, print sorted lines) is the same.
#
#   bench/examples/qhash.sh [BUILD_DIR] [RUNS]     default: build/, 5
set -euo pipefail

root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
qhash=$build/examples/qhash
[[ -x $qhash ]] || { echo "no $qhash: build the examples first (cmake --build $build --target qhash)"; exit 1; }
# shellcheck source=common.sh
source "$root/bench/examples/common.sh"

threads=$(nproc)
cp -r /usr/include "$scratch/include"
mkdir "$scratch/large"
for i in $(seq 1 8); do head -c $((32 << 20)) /dev/urandom >"$scratch/large/f$i"; done

pipeline() {  # pipeline TOOL PARALLEL FILES-PER-PROCESS TREE
    find "$4" -type f -print0 | xargs -0 -P "$2" -n "$3" "$1" | LC_ALL=C sort -k2
}
# Files per process: a quarter of each process's share (1 to 256), so that
# every CPU has work.
per_process() {
    local n=$(($1 / ($2 * 4)))
    ((n < 1)) && n=1
    ((n > 256)) && n=256
    echo "$n"
}

echo "$threads CPUs; wall ms, median of $runs; ratio = pipeline / qhash (above 1: qhash faster)"
for set in include large; do
    files=$(find "$scratch/$set" -type f | wc -l)
    mib=$(($(du -sb "$scratch/$set" | cut -f1) / 1048576))
    for cold in 0 1; do
        ((cold)) && state="cold: file contents evicted before each run" || state="warm: after one untimed run"
        echo "== $set: $files files, $mib MiB; $state"
        cd "$scratch"
        tq=$(measure "$cold" "$runs" "$set" "$qhash" "$set")
        t1=$(measure "$cold" "$runs" "$set" "$qhash" -j1 "$set")
        printf '%-40s %8s\n' "qhash (SipHash-2-4, $threads threads)" "$tq" "qhash -j1" "$t1"
        for tool in sha256sum b2sum md5sum; do
            for p in "$threads" 1; do
                n=$(per_process "$files" "$p")
                tp=$(measure "$cold" "$runs" "$set" pipeline "$tool" "$p" "$n" "$set")
                printf '%-40s %8s   ratio %5.2f\n' "find | xargs -P$p -n$n $tool | sort" "$tp" "$(echo "$tp / $( ((p == 1)) && echo "$t1" || echo "$tq")" | bc -l)"
            done
        done
    done
done
