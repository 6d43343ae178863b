#!/usr/bin/env python3
"""What a distinct format string costs the compiler: Quor's "..."_f against
{fmt}'s FMT_STRING.

Generates one translation unit per library holding N distinct format strings
(each used once, with the same arguments in both libraries), compiles it with
g++ at each optimisation level, and prints the CPU time and peak memory
of the compiler. The cost per string is the difference against the same file
with no strings, divided by N, so the headers' own cost drops out.

    bench/compile/format_strings.py [--n 500] [--opt O0 --opt O2] [--repeats 5] [--per-function]
    bench/compile/format_strings.py --tree ../other   # another checkout's headers, to compare

Needs the library's toolchain (g++ 12, musl) and libfmt-dev
(tools/setup.sh --bench). Not part of the test suite: the figures are the
machine's, not pass/fail.
"""
import argparse
import os
import pathlib
import resource
import shlex
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Shapes of format strings in everyday code; "{i}" makes each one distinct.
# Each entry: (text with {i}, arguments by kind).
SHAPES = [
    ("item {i}: {{}}", "i"),
    ("{i} = {{}} and {{}}", "is"),
    ("line {i}: {{:>8}}|{{:<6}}|", "is"),
    ("value {i} is {{:#x}} ({{}})", "ii"),
    ("{{}}: took {{:.3}} s in step {i}", "sd"),
    ("[{i}] {{:08}} {{}} {{:^10}}", "iis"),
]

def strings(n):
    for k in range(n):
        text, kinds = SHAPES[k % len(SHAPES)]
        yield text.format(i=k), kinds

ARGS = {"i": "a", "s": "b", "d": "c"}

def source(n, head, params, call, per_function):
    """All calls in one function, or (per_function) one function per call."""
    out = list(head)
    if not per_function:
        out.append(f"void use({params}) {{")
        out.append("    (void)a; (void)b; (void)c;")
    for k, (text, kinds) in enumerate(strings(n)):
        args = "".join(", " + ARGS[x] for x in kinds)
        line = "(void)" + call.format(text=text, args=args) + ";"
        out.append(f"void use{k}({params}) {{ (void)a; (void)b; (void)c; {line} }}" if per_function else "    " + line)
    if not per_function:
        out.append("}")
    return "\n".join(out) + "\n"

def quor_source(n, per_function=False):
    return source(n, ["#include <quor/prelude.hpp>", "using namespace quor::prelude;"], "u64 a, Str b, f64 c",
                  'format("{text}"_f{args})', per_function)

def fmt_source(n, per_function=False):
    return source(n, ["#include <fmt/format.h>", "#include <string_view>", "#include <cstdint>"],
                  "std::uint64_t a, std::string_view b, double c", 'fmt::format(FMT_STRING("{text}"){args})',
                  per_function)

def quor_command(tree):
    """The compile command of the library's own tests, from the build tree
    of the checkout `tree`."""
    build = tree / "build"
    cmd_file = build / "tests" / "compile_fail_command.cmake"
    if not cmd_file.exists():
        sys.exit(f"{cmd_file} is missing: configure the library first (cmake -S . -B build -G Ninja)")
    text = cmd_file.read_text()
    inner = text[text.index("[==[") + 4:text.index("]==]")]
    return [a for a in inner.split(";") if a != "-fsyntax-only"]

def measure(cmd, src):
    """CPU seconds (user and system, of the driver and the compiler it runs)
    and peak resident kilobytes of one compile. CPU time rather than wall
    time, so that other work on the machine does not enter the figure."""
    proc = subprocess.Popen(cmd + ["-c", str(src), "-o", os.devnull])
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        sys.exit(f"compile failed: {shlex.join(cmd)} {src}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss

def best(cmd, srcs, repeats):
    """The fastest time and the largest peak of each source over `repeats`
    rounds. The sources take turns within a round, so that a change in the
    machine's load weighs on all of them alike."""
    runs = [[measure(cmd, src) for src in srcs] for _ in range(repeats)]
    return [(min(r[i][0] for r in runs), max(r[i][1] for r in runs)) for i in range(len(srcs))]

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--n", type=int, default=500, help="format strings per file (default 500)")
    ap.add_argument("--opt", action="append", help="optimisation levels (default O0 and O2)")
    ap.add_argument("--repeats", type=int, default=5, help="compiles per figure; the fastest counts")
    ap.add_argument("--tree", type=pathlib.Path, default=ROOT,
                    help="the checkout whose headers are measured (configured, as for its tests; default this one)")
    ap.add_argument("--only", choices=["quor", "fmt"], help="measure one library only")
    ap.add_argument("--per-function", action="store_true",
                    help="one function per call instead of all calls in one function (the optimiser's cost of\n"
                         "one very large function is superlinear, and weighs on -O2)")
    args = ap.parse_args()
    levels = args.opt or ["O0", "O2"]
    peers = {
        "quor": (quor_command(args.tree.resolve()), quor_source),
        "fmt": (["g++", "-std=c++20"], fmt_source),
    }
    if args.only:
        peers = {args.only: peers[args.only]}
    layout = "one function per call" if args.per_function else "all calls in one function"
    print(f"{args.n} distinct format strings per file, {layout}; per string = (time(N) - time(0)) / N")
    print(f"{'level':6} {'library':6} {'time 0':>8} {'time N':>8} {'ms/str':>7} {'peak MB 0':>10} {'peak MB N':>10} {'KB/str':>7}")
    with tempfile.TemporaryDirectory() as tmp:
        for level in levels:
            for name, (cmd, source) in peers.items():
                files = []
                for n in (0, args.n):
                    path = pathlib.Path(tmp) / f"{name}_{n}.cpp"
                    path.write_text(source(n, args.per_function))
                    files.append(path)
                full = cmd + [f"-{level}"]
                (t0, m0), (tn, mn) = best(full, files, args.repeats)
                per_ms = (tn - t0) / args.n * 1e3
                per_kb = (mn - m0) / args.n
                print(f"{level:6} {name:6} {t0:8.2f} {tn:8.2f} {per_ms:7.2f} {m0 / 1024:10.0f} {mn / 1024:10.0f} {per_kb:7.1f}",
                      flush=True)

if __name__ == "__main__":
    main()
