#!/usr/bin/env python3
"""Requests per second of the example HTTP server under wrk, against the C
reference server (bench/std/net/c_http_server.c: the same work on plain
sockets, one pthread per connection, glibc), on loopback.

    bench/std/net/http_wrk.py SERVER_BINARY [--seconds S] [--rounds N]

Both servers serve the same 4 KiB index.html; each round runs wrk once per
server, alternating, with 2 threads and 32 connections (keep-alive). Prints
the median requests/s of each and their ratio; with musl-gcc installed, the
C server also runs on musl. bench/run.py calls this at
the end of a wall-time run whose filter admits "net/http"."""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def start(cmd):
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    m = re.search(r"(http://[0-9.:]+)/", line)
    if not m:
        p.kill()
        sys.exit("server did not start: %r %s" % (line, p.stderr.read()))
    return p, m.group(1)


def wrk(url, seconds):
    out = subprocess.run(["wrk", "-t2", "-c32", "-d%ds" % seconds, url], capture_output=True, text=True).stdout
    rps = re.search(r"Requests/sec:\s+([0-9.]+)", out)
    errors = re.search(r"Socket errors|Non-2xx", out)
    return float(rps.group(1)) if rps else 0.0, bool(errors)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("server")
    p.add_argument("--seconds", type=int, default=3)
    p.add_argument("--rounds", type=int, default=3)
    opts = p.parse_args()
    if not shutil.which("wrk"):
        print("net/http: wrk is not installed (Debian package wrk); skipped")
        return
    with tempfile.TemporaryDirectory(prefix="quor-http-bench-") as work:
        source = os.path.join(HERE, "c_http_server.c")
        servers = [("c_threads [glibc]", os.path.join(work, "c_http_server"), "cc")]
        if shutil.which("musl-gcc"):  # the same C on musl, to tell the C library's share
            servers.append(("c_threads [musl]", os.path.join(work, "c_http_server_musl"), "musl-gcc"))
        for _, binary, cc in servers:
            subprocess.run([cc, "-O2", "-pthread", "-o", binary, source], check=True)
        root = os.path.join(work, "root")
        os.mkdir(root)
        with open(os.path.join(root, "index.html"), "w") as f:
            f.write(("<p>" + "x" * 92 + "</p>\n") * 41)  # 4 KiB
        running = [("quor [musl]",) + start([opts.server, root, "127.0.0.1:0"])]
        for name, binary, _ in servers:
            running.append((name,) + start([binary, root]))
        figures = {name: [] for name, _, _ in running}
        failed = set()
        try:
            for r in range(opts.rounds):
                order = running if r % 2 == 0 else running[::-1]
                for name, _, url in order:
                    rps, errors = wrk(url + "/index.html", opts.seconds)
                    figures[name].append(rps)
                    if errors:
                        failed.add(name)
        finally:
            for _, process, _ in running:
                process.kill()
                process.wait()
    q = statistics.median(figures["quor [musl]"])
    print("\nnet/http/static_4KiB under wrk (2 threads, 32 connections, %d s x %d rounds)" % (opts.seconds, opts.rounds))
    print("%-28s %14s %10s" % ("server", "requests/s", "÷ quor"))
    for name, values in figures.items():
        m = statistics.median(values)
        note = "  (errors reported by wrk)" if name in failed else ""
        print("%-28s %14.0f %10.2f%s" % (name, m, m / q if q else 0.0, note))
    print("(÷ quor: that server's requests/s divided by Quor's; above 1: it answers more)")


if __name__ == "__main__":
    main()
