#!/usr/bin/env python3
"""Builds and runs the benchmarks, both builds of each, and prints the
figures side by side.

Every benchmark executable exists twice: bench/quor/NAME (libquor, musl) and
bench/peer/NAME (peer libraries, glibc). For each case this prints the
median time per operation of every implementation, GB/s where the
operation processes bytes, and the time ratio against Quor (peer ÷ quor: above
1 means Quor is faster). With --callgrind it prints instructions per
operation under valgrind's callgrind instead, the stable figure on a noisy
machine. For the map and sort cases, whose operation handles a whole set
of entries or elements, it also prints the figure per element.

Progress goes to stderr while it runs, and every figure is written to a
results file the moment it is measured (build/bench/results-TIME.tsv by
default, --output to choose), so that a crash keeps what was measured. When
the peer build fails (its libraries are missing: tools/setup.sh --bench
installs them), the Quor side still runs.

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
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PREFIX = []  # put before every run, e.g. taskset


PEER_MISSING = ("the peer benchmarks could not be built, so only the Quor side runs; "
                "tools/setup.sh --bench installs the peer libraries")


def quiet(cmd, fatal=True):
    """Runs a build step, showing its output only when it fails. Returns
    whether it succeeded (a failure ends the run when `fatal`)."""
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        sys.stdout.write(p.stdout)
        if fatal:
            sys.exit("failed: " + " ".join(cmd))
        return False
    return True


def build(build_dir):
    """Builds both sides; the Quor side must build, the peer side may fail
    for want of its libraries. Returns whether the peer side built."""
    cache = os.path.join(build_dir, "CMakeCache.txt")
    configured = os.path.exists(cache) and "QUOR_BUILD_BENCH:BOOL=ON" in open(cache).read()
    if not configured:
        quiet(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DQUOR_BUILD_BENCH=ON"])
    quiet(["ninja", "-C", build_dir, "quor_bench_quor"])
    if quiet(["ninja", "-C", build_dir, "quor_bench"], fatal=False):
        return True
    print("warning: " + PEER_MISSING, file=sys.stderr)
    return False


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


class Log:
    """The results file: every line an executable reports, written and
    flushed as soon as it arrives, and a line for every run that failed."""

    def __init__(self, path):
        self.path = path
        self.file = open(path, "w") if path else None
        self.failures = []

    def write(self, line):
        if self.file:
            self.file.write(line + "\n")
            self.file.flush()

    def failed(self, path, args, why):
        text = "FAILED\t%s %s\t%s" % (os.path.basename(path), " ".join(args), why)
        self.failures.append(text)
        self.write(text)
        progress.line("failed: %s %s: %s" % (os.path.basename(path), " ".join(args), why))


class Progress:
    """One status line on stderr: rewritten in place on a terminal, one
    line per step otherwise."""

    def __init__(self):
        self.tty = sys.stderr.isatty()
        self.total = 0
        self.done = 0
        self.start = time.monotonic()
        self.shown = False

    def step(self, what):
        self.done += 1
        text = "[%d/%d %s] %s" % (self.done, self.total, self.elapsed(), what)
        if self.tty:
            try:
                text = text[:os.get_terminal_size(2).columns - 1]
            except OSError:
                pass
            sys.stderr.write("\r\033[K" + text)
            self.shown = True
        else:
            sys.stderr.write(text + "\n")
        sys.stderr.flush()

    def line(self, text):
        self.clear()
        sys.stderr.write(text + "\n")
        sys.stderr.flush()

    def clear(self):
        if self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
            self.shown = False

    def elapsed(self):
        s = int(time.monotonic() - self.start)
        return "%d:%02d" % (s // 60, s % 60)


progress = Progress()


def run_exe(path, args, notes, log):
    """Runs one executable; its results, or none when it failed (the failure
    goes to the log and the run goes on)."""
    try:
        p = subprocess.run(PREFIX + [path] + args, capture_output=True, text=True)
    except OSError as e:
        log.failed(path, args, str(e))
        return []
    results = []
    for line in p.stdout.splitlines():
        fields = line.split("\t")
        if fields[0] == "RESULT" and len(fields) == 10:
            results.append(Result(fields[1:]))
            log.write(line)
        elif fields[0] == "NOTE":
            notes.add(fields[1])
            log.write(line)
    if p.returncode != 0:
        last = (p.stderr.strip().splitlines() or [""])[-1]
        log.failed(path, args, "exit status %d%s" % (p.returncode, ": " + last if last else ""))
    return results


def list_cases(path, args, log):
    """(case, implementation) pairs of an executable."""
    p = subprocess.run(PREFIX + [path, "--list"] + args, capture_output=True, text=True)
    if p.returncode != 0:
        log.failed(path, ["--list"] + args, "exit status %d" % p.returncode)
        return []
    return [tuple(line.split("\t")[:2]) for line in p.stdout.splitlines() if line]


# Cases whose operation handles a whole set: the first part of the name, and
# the element count as the last part ("btree_map/lookup/u64/1e6").
ELEMENT_CASES = ("btree_map/", "sort/", "sort_unstable/")


def elements(case):
    """The entries or elements one operation of a case handles, or None."""
    if not case.startswith(ELEMENT_CASES):
        return None
    m = re.fullmatch(r"(\d+)(?:e(\d+))?", case.rsplit("/", 1)[-1])
    return int(m.group(1)) * 10 ** int(m.group(2) or 0) if m else None


def plan(exes, args, log):
    """The cases in order, each with the executables that implement it (a
    case may be in several: the peer build, and a second Quor build such as
    the one with the fast allocator); and the (case, implementation [build])
    labels, for the table's column widths."""
    cases = {}
    labels = []
    for _name, quor, peer in exes:
        for path, build in ((quor, "musl"), (peer, "glibc")):
            if path is None:
                continue
            for case, impl in list_cases(path, args, log):
                paths = cases.setdefault(case, [])
                if path not in paths:
                    paths.append(path)
                labels.append((case, "%s [%s]" % (impl, build)))
    return list(cases.items()), labels


def collect_wall(planned, args, opts, notes, log, table):
    """Times every case of both builds `rounds` times. The two builds run one
    after the other for each case, in alternating order from round to round,
    so that a drift of the machine's speed touches both alike. A figure is
    the median over the rounds of each round's median. Each case's rows are
    printed as soon as its rounds are done."""
    results = []
    for case, paths in planned:
        merged = {}
        order = []
        for rnd in range(opts.rounds):
            for path in (paths if rnd % 2 == 0 else paths[::-1]):
                progress.step("%s, round %d of %d, %s" % (case, rnd + 1, opts.rounds,
                                                         os.path.relpath(path, os.path.dirname(os.path.dirname(path)))))
                for r in run_exe(path, ["--case", case] + args, notes, log):
                    if r.key in merged:
                        m = merged[r.key]
                        m.figures += r.figures
                        m.lo, m.hi = min(m.lo, r.lo), max(m.hi, r.hi)
                    else:
                        merged[r.key] = r
                        order.append(r.key)
        rows = [merged[k] for k in order]
        progress.clear()
        table.case(rows)
        results += rows
    return results


# Cases whose operation is a whole child process ("startup/hello"): under
# callgrind the figure is the instructions of one such child, counted from
# its first instruction (the loader's included), not those of the benchmark
# executable that starts it.
PROCESS_CASES = ("startup/",)


def process_figure(path, case, impl):
    """The instructions of one child process the case starts: the median
    over the children of a run with valgrind following them through exec."""
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(PREFIX + ["valgrind", "--tool=callgrind", "--trace-children=yes",
                                 "--callgrind-out-file=" + os.path.join(tmp, "callgrind.out.%p"), path,
                                 "--case", case, "--impl", impl, "--iters", "1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        counts = []
        for name in os.listdir(tmp):
            text = open(os.path.join(tmp, name)).read()
            cmd = re.search(r"^cmd:\s+(\S+)", text, re.M)
            total = re.search(r"^totals:\s+(\d+)", text, re.M) or re.search(r"^summary:\s+(\d+)", text, re.M)
            if cmd and total and os.path.realpath(cmd.group(1)) != os.path.realpath(path):
                counts.append(int(total.group(1)))
    if not counts:
        raise RuntimeError("no child process counted for %s [%s]" % (case, impl))
    return statistics.median(counts)


def callgrind_figure(path, case, impl, iters, notes):
    if case.startswith(PROCESS_CASES):
        return process_figure(path, case, impl)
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


def collect_callgrind(exes, args, opts, notes, log):
    """Instructions per operation of every selected case, each in its own
    valgrind run with collection on only inside the measured loop."""
    results = []
    quiet_log = Log(None)
    for _name, quor, peer in exes:
        for path in (quor, peer):
            if path is None:
                continue
            # A short native run gives the cases, their bytes and an
            # iteration count that keeps each valgrind run to a second or two.
            for r in run_exe(path, args + ["--repeats", "1", "--batch-ms", "2"], set(), quiet_log):
                iters = opts.iters or max(10, min(100000, int(20e6 / max(r.figures[0], 1.0))))
                progress.step("%s [%s] under callgrind" % (r.case, r.impl))
                try:
                    r.figures = [callgrind_figure(path, r.case, r.impl, iters, notes)]
                except (subprocess.CalledProcessError, RuntimeError) as e:
                    log.failed(path, ["--case", r.case, "--impl", r.impl, "--callgrind"], str(e))
                    continue
                r.lo = r.hi = r.figures[0]
                log.write("\t".join(["CALLGRIND", r.case, r.impl, r.build, "%.1f" % r.figures[0], "Ir/op"]))
                results.append(r)
    progress.clear()
    return results


def label(r):
    return "%s [%s]" % (r.impl, r.build)


class Table:
    """The figures, one row per implementation of a case, in columns as wide
    as their longest label or figure."""

    def __init__(self, labels, unit, callgrind):
        self.unit = unit
        self.callgrind = callgrind
        self.per_element = any(elements(c) for c, _ in labels)
        w_case = max([len("case")] + [len(c) for c, _ in labels])
        w_impl = max([len("implementation")] + [len(i) for _, i in labels])
        unit_elem = unit.split("/")[0] + "/elem"
        if callgrind:
            cols = [("case", w_case, "-"), ("implementation", w_impl, "-"), (unit, 12, "")]
            if self.per_element:
                cols.append((unit_elem, 10, ""))
            cols.append(("÷ quor", 7, ""))
        else:
            cols = [("case", w_case, "-"), ("implementation", w_impl, "-"), (unit, 14, ""), ("spread", 7, ""),
                    ("best", 14, "")]
            if self.per_element:
                cols.append((unit_elem, 9, ""))
            cols += [("GB/s", 7, ""), ("÷ quor", 7, ""), ("best ÷", 7, "")]
        self.cols = cols
        self.printed = False

    def row(self, cells):
        return " ".join("%*s" % (-w if a == "-" else w, c) for (_, w, a), c in zip(self.cols, cells)).rstrip()

    def head(self):
        if not self.printed:
            self.printed = True
            head = self.row([c[0] for c in self.cols])
            print(head)
            print("-" * len(head))

    def case(self, rows):
        if not rows:
            return
        self.head()
        case = rows[0].case
        n = elements(case)
        rows.sort(key=lambda r: (r.impl != "quor", r.impl, r.build))
        quor = next((r for r in rows if r.impl == "quor"), None)
        base = statistics.median(quor.figures) if quor else None
        digests = {r.checksum for r in rows}
        for i, r in enumerate(rows):
            value = statistics.median(r.figures)
            cells = [case if i == 0 else "", label(r), "%.1f" % value]
            if not self.callgrind:
                cells += ["" if value == 0 else "±%.0f%%" % (100 * (r.hi - r.lo) / 2 / value), "%.1f" % r.lo]
            if self.per_element:
                cells.append("%.2f" % (value / n) if n else "")
            if not self.callgrind:
                cells.append("%.2f" % (r.bytes_per_op / value) if r.bytes_per_op and value else "")
            cells.append("%.2f" % (value / base) if base else "n/a")
            if not self.callgrind:
                cells.append("%.2f" % (r.lo / quor.lo) if quor and quor.lo else "n/a")
            print(self.row(cells))
        pad = " " * (self.cols[0][1] + 1)
        if quor is None:
            print(pad + "(no quor implementation of this case in this build)")
        if len(digests) > 1:
            print(pad + "WARNING: the implementations computed different results")
        sys.stdout.flush()

    def legend(self):
        if self.per_element:
            print("%s: %s divided by the entries (btree_map) or elements (sort) one operation handles"
                  % (self.unit.split("/")[0] + "/elem", self.unit))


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
    p.add_argument("--output", help="results file, written as the figures come "
                                    "(default: BUILD_DIR/results-TIME.tsv)")
    opts = p.parse_args()

    peer_built = True
    if not opts.no_build:
        peer_built = build(opts.build_dir)
    exes = executables(opts.build_dir)
    if not exes:
        sys.exit("no benchmark executables under %s/bench" % opts.build_dir)
    if not peer_built:
        # What an earlier build left there may not match these sources.
        exes = [(n, q, None) for n, q, _ in exes if q]
    elif all(peer is None for _, _, peer in exes):
        print("warning: no peer executables under %s/bench/peer, so only the Quor side runs; "
              "tools/setup.sh --bench installs the peer libraries" % opts.build_dir, file=sys.stderr)
    if opts.cpu == "auto":
        opts.cpu = str(max(os.sched_getaffinity(0)))
    if opts.cpu != "none":
        PREFIX[:] = ["taskset", "-c", opts.cpu]

    args = []
    if opts.filter:
        args += ["--filter", opts.filter]
    notes = set()
    output = opts.output or os.path.join(opts.build_dir, time.strftime("results-%Y%m%d-%H%M%S.tsv"))
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    log = Log(output)
    summary = machine_summary() + ("" if opts.cpu == "none" else "; pinned to CPU " + opts.cpu)
    log.write("# " + summary)
    print(summary)
    print("results file: " + output)
    planned, labels = plan(exes, args, log)
    if opts.callgrind:
        progress.total = len(labels)
        print("instructions per operation (valgrind --tool=callgrind, collected inside the measured loop)")
        print("÷ quor: this implementation's figure divided by Quor's (above 1: Quor does less)")
        table = Table(labels, "Ir/op", True)
        table.legend()
        print()
        sys.stdout.flush()
        results = collect_callgrind(exes, args, opts, notes, log)
        by_case = {}
        for r in results:
            by_case.setdefault(r.case, []).append(r)
        for rows in by_case.values():
            table.case(rows)
    else:
        args += ["--repeats", str(opts.repeats), "--batch-ms", str(opts.batch_ms)]
        progress.total = opts.rounds * sum(len(paths) for _, paths in planned)
        print("median wall time per operation over %d rounds of %d batches of about %g ms;"
              % (opts.rounds, opts.repeats, opts.batch_ms))
        print("spread: half the range between the fastest and the slowest batch, against the median;")
        print("best: the fastest batch (the least disturbed figure when the machine is noisy)")
        print("÷ quor: this implementation's median divided by Quor's, best ÷ the same for the best")
        print("(above 1: Quor is faster)")
        table = Table(labels, "ns/op", False)
        table.legend()
        print()
        sys.stdout.flush()
        results = collect_wall(planned, args, opts, notes, log, table)
    print()
    for n in sorted(notes):
        print("note:", n)
    if not peer_built:
        print("note: " + PEER_MISSING)
    for f in log.failures:
        print("failed:", f.split("\t", 1)[1])
    # The example HTTP server against a C server, under wrk (not a harness case).
    http = os.path.join(opts.build_dir, "examples", "http_server")
    http_case = not opts.callgrind and (not opts.filter or opts.filter in "net/http/static_4KiB")
    if http_case and os.path.exists(http):
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "std", "net", "http_wrk.py"), http])
    if not results and not http_case and not log.failures:
        sys.exit("no case matches")
    if log.failures:
        sys.exit("%d benchmark run(s) failed; what was measured is in %s" % (len(log.failures), output))


if __name__ == "__main__":
    main()
