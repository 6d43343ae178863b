#!/usr/bin/env python3
"""Builds and runs the benchmarks, both builds of each, and prints the
figures side by side.

Every benchmark executable exists twice: bench/quor/NAME (libquor, musl) and
bench/peer/NAME (peer libraries, glibc). For each case this prints the
median time per operation of every implementation, GB/s where the
operation processes bytes, and the time ratio against Quor (peer ÷ quor: above
1 means Quor is faster). With --callgrind it prints instructions per
operation under valgrind's callgrind instead, the stable figure on a noisy
machine.

    bench/run.py                          # everything, wall time
    bench/run.py --filter utf8/           # only cases whose name contains it
    bench/run.py --callgrind --filter fmt/mixed/buffer
"""

import argparse
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PREFIX = []  # put before every run, e.g. taskset


def quiet(cmd):
    """Runs a build step, showing its output only when it fails."""
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        sys.stdout.write(p.stdout)
        sys.exit("failed: " + " ".join(cmd))


def build(build_dir):
    cache = os.path.join(build_dir, "CMakeCache.txt")
    configured = os.path.exists(cache) and "QUOR_BUILD_BENCH:BOOL=ON" in open(cache).read()
    if not configured:
        quiet(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DQUOR_BUILD_BENCH=ON"])
    quiet(["ninja", "-C", build_dir, "quor_bench"])


def executables(build_dir):
    """(name, quor path or None, peer path or None), by name."""
    found = {}
    for side in ("quor", "peer"):
        d = os.path.join(build_dir, "bench", side)
        if not os.path.isdir(d):
            continue
        for name in sorted(os.listdir(d)):
            path = os.path.join(d, name)
            if os.path.isfile(path) and os.access(path, os.X_OK):
                found.setdefault(name, {})[side] = path
    return [(n, s.get("quor"), s.get("peer")) for n, s in sorted(found.items())]


class Result:
    def __init__(self, fields):
        (self.case, self.impl, self.build, median, lo, hi, bytes_per_op, _iters,
         self.checksum) = fields
        self.figures = [float(median)]  # ns/op medians, or Ir/op
        self.lo, self.hi = float(lo), float(hi)
        self.bytes_per_op = float(bytes_per_op)

    @property
    def key(self):
        return (self.case, self.impl, self.build)


def run_exe(path, args, notes):
    out = subprocess.run(PREFIX + [path] + args, check=True, capture_output=True, text=True).stdout
    results = []
    for line in out.splitlines():
        fields = line.split("\t")
        if fields[0] == "RESULT" and len(fields) == 10:
            results.append(Result(fields[1:]))
        elif fields[0] == "NOTE":
            notes.add(fields[1])
    return results


def list_cases(path, args):
    out = subprocess.run(PREFIX + [path, "--list"] + args, check=True, capture_output=True, text=True).stdout
    return [line.split("\t")[0] for line in out.splitlines() if line]


def collect_wall(exes, args, opts, notes):
    """Times every case of both builds `rounds` times. The two builds run one
    after the other for each case, in alternating order from round to round,
    so that a drift of the machine's speed touches both alike. A figure is
    the median over the rounds of each round's median."""
    merged = {}
    order = []
    for _name, quor, peer in exes:
        paths = [p for p in (quor, peer) if p]
        cases = []
        for path in paths:
            for c in list_cases(path, args):
                if c not in cases:
                    cases.append(c)
        for case in cases:
            for rnd in range(opts.rounds):
                for path in (paths if rnd % 2 == 0 else paths[::-1]):
                    for r in run_exe(path, ["--case", case] + args, notes):
                        if r.key in merged:
                            m = merged[r.key]
                            m.figures += r.figures
                            m.lo, m.hi = min(m.lo, r.lo), max(m.hi, r.hi)
                        else:
                            merged[r.key] = r
                            order.append(r.key)
    return [merged[k] for k in order]


def callgrind_figure(path, case, impl, iters, notes):
    with tempfile.TemporaryDirectory() as tmp:
        out_file = os.path.join(tmp, "callgrind.out")
        out = subprocess.run(PREFIX + ["valgrind", "--tool=callgrind", "--collect-atstart=no",
                                       "--callgrind-out-file=" + out_file, path, "--case", case, "--impl", impl,
                                       "--iters", str(iters), "--callgrind"],
                             check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        text = open(out_file).read()
    for line in out.splitlines():
        if line.startswith("NOTE\t"):
            notes.add(line.split("\t", 1)[1] + " (under valgrind)")
    m = re.search(r"^totals:\s+(\d+)", text, re.M) or re.search(r"^summary:\s+(\d+)", text, re.M)
    if not m:
        raise RuntimeError("no instruction total in callgrind output for %s [%s]" % (case, impl))
    return int(m.group(1)) / iters


def collect_callgrind(exes, args, opts, notes):
    """Instructions per operation of every selected case, each in its own
    valgrind run with collection on only inside the measured loop."""
    results = []
    for _name, quor, peer in exes:
        for path in (quor, peer):
            if path is None:
                continue
            # A short native run gives the cases, their bytes and an
            # iteration count that keeps each valgrind run to a second or two.
            for r in run_exe(path, args + ["--repeats", "1", "--batch-ms", "2"], set()):
                iters = opts.iters or max(10, min(100000, int(20e6 / max(r.figures[0], 1.0))))
                r.figures = [callgrind_figure(path, r.case, r.impl, iters, notes)]
                r.lo = r.hi = r.figures[0]
                results.append(r)
    return results


def label(r):
    return "%s [%s]" % (r.impl, r.build)


def print_table(results, unit, callgrind):
    cases = []
    by_case = {}
    for r in results:
        if r.case not in by_case:
            cases.append(r.case)
            by_case[r.case] = []
        by_case[r.case].append(r)

    if callgrind:
        row = lambda *c: "%-28s %-18s %12s %9s" % (c[0], c[1], c[2], c[6])
    else:
        row = lambda *c: "%-28s %-18s %10s %8s %10s %7s %8s %8s" % c
    head = row("case", "implementation", unit, "spread", "best", "GB/s", "÷ quor", "best ÷")
    print(head)
    print("-" * len(head))
    for case in cases:
        rows = by_case[case]
        rows.sort(key=lambda r: (r.impl != "quor", r.impl, r.build))
        quor = next((r for r in rows if r.impl == "quor"), None)
        base = statistics.median(quor.figures) if quor else None
        digests = {r.checksum for r in rows}
        for i, r in enumerate(rows):
            value = statistics.median(r.figures)
            spread = "" if callgrind or value == 0 else "±%.0f%%" % (100 * (r.hi - r.lo) / 2 / value)
            gbs = "%.2f" % (r.bytes_per_op / value) if r.bytes_per_op and not callgrind and value else ""
            ratio = "%.2f" % (value / base) if base else "n/a"
            best_ratio = "%.2f" % (r.lo / quor.lo) if quor and quor.lo else "n/a"
            print(row(case if i == 0 else "", label(r), "%.1f" % value, spread, "%.1f" % r.lo, gbs, ratio,
                      best_ratio))
        if quor is None:
            print("%-28s (no quor implementation of this case in this build)" % "")
        if len(digests) > 1:
            print("%-28s WARNING: the implementations computed different results" % "")
    print()


def machine_summary():
    cpu = ""
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    try:
        rev = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                             text=True).stdout.strip()
    except OSError:
        rev = ""
    return "machine: %s, %d cores, %s; tree %s" % (cpu or platform.machine(), os.cpu_count() or 0,
                                                  platform.release(), rev or "?")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"),
                   help="CMake build directory (default: build/bench in the tree)")
    p.add_argument("--no-build", action="store_true", help="use the executables already built")
    p.add_argument("--filter", help="only cases whose name contains this")
    p.add_argument("--repeats", type=int, default=5, help="timed batches per case and round (default 5)")
    p.add_argument("--batch-ms", type=float, default=20, help="length of one timed batch (default 20)")
    p.add_argument("--rounds", type=int, default=3,
                   help="time each case this many times in both builds, alternating (default 3)")
    p.add_argument("--cpu", default="none",
                   help="pin every run to this CPU with taskset ('auto': the highest one this process may "
                        "use; default: do not pin, which is better while other work shares the machine)")
    p.add_argument("--callgrind", action="store_true", help="instructions per operation under callgrind")
    p.add_argument("--iters", type=int, help="operations per callgrind run (default: about 20 ms of work)")
    opts = p.parse_args()

    if not opts.no_build:
        build(opts.build_dir)
    exes = executables(opts.build_dir)
    if not exes:
        sys.exit("no benchmark executables under %s/bench" % opts.build_dir)
    if opts.cpu == "auto":
        opts.cpu = str(max(os.sched_getaffinity(0)))
    if opts.cpu != "none":
        PREFIX[:] = ["taskset", "-c", opts.cpu]

    args = []
    if opts.filter:
        args += ["--filter", opts.filter]
    notes = set()
    print(machine_summary() + ("" if opts.cpu == "none" else "; pinned to CPU " + opts.cpu))
    if opts.callgrind:
        results = collect_callgrind(exes, args, opts, notes)
        print("instructions per operation (valgrind --tool=callgrind, collected inside the measured loop)")
        print("÷ quor: this implementation's figure divided by Quor's (above 1: Quor does less)\n")
        print_table(results, "Ir/op", True)
    else:
        args += ["--repeats", str(opts.repeats), "--batch-ms", str(opts.batch_ms)]
        results = collect_wall(exes, args, opts, notes)
        print("median wall time per operation over %d rounds of %d batches of about %g ms;"
              % (opts.rounds, opts.repeats, opts.batch_ms))
        print("spread: half the range between the fastest and the slowest batch, against the median;")
        print("best: the fastest batch (the least disturbed figure when the machine is noisy)")
        print("÷ quor: this implementation's median divided by Quor's, best ÷ the same for the best")
        print("(above 1: Quor is faster)\n")
        print_table(results, "ns/op", False)
    for n in sorted(notes):
        print("note:", n)
    # The example HTTP server against a C server, under wrk (not a harness case).
    http = os.path.join(opts.build_dir, "examples", "http_server")
    http_case = not opts.callgrind and (not opts.filter or opts.filter in "net/http/static_4KiB")
    if http_case and os.path.exists(http):
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "std", "net", "http_wrk.py"), http])
    if not results and not http_case:
        sys.exit("no case matches")


if __name__ == "__main__":
    main()
