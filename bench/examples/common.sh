# Shared by the example benchmarks: a scratch directory, page-cache eviction
# of one tree, and timing of whole commands (wall time, median of runs).

scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT

# Drops the cached contents of every file under $1 (and only those) with
# posix_fadvise(DONTNEED), after writing back what is dirty. Directory
# entries and inodes stay cached: "cold" means the file data is read from
# the disk again.
evict() {
    sync
    python3 - "$1" <<'PY'
import os, sys
for d, _, files in os.walk(sys.argv[1]):
    for f in files:
        p = os.path.join(d, f)
        if os.path.islink(p) or not os.path.isfile(p):
            continue
        fd = os.open(p, os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
PY
}

# Runs "$@" with standard output into a file (GNU grep stops at the first
# match when its output is /dev/null) and prints the wall time in ms.
time_ms() {
    local t0 t1
    t0=$(date +%s%N)
    "$@" >"$scratch/out" 2>/dev/null || true
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure COLD RUNS TREE CMD...: the median wall time of RUNS runs, each
# after evicting TREE when COLD is 1 (after one untimed run when it is 0).
measure() {
    local cold=$1 runs=$2 tree=$3
    shift 3
    ((cold)) || time_ms "$@" >/dev/null
    for ((i = 0; i < runs; i++)); do
        ((cold)) && evict "$tree"
        time_ms "$@"
    done | median
}
