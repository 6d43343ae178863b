#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/TARGET/.

Seeds are small hand-picked inputs that reach each parser's main paths; the
fuzzer grows its working corpus from them. Regression inputs for faults
that the fuzzer found are added to the same directories by hand (named
regression-*) and are kept when this script runs again. The ELF and DWARF
seeds come from a tiny program compiled here with gcc (-g, with and
without compressed debug sections).
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, seeds):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    for name in os.listdir(d):
        if name.startswith("seed-"):
            os.remove(os.path.join(d, name))
    for s in seeds:
        if isinstance(s, str):
            s = s.encode()
        with open(os.path.join(d, "seed-" + hashlib.sha1(s).hexdigest()[:12]), "wb") as f:
            f.write(s)


write("utf8", ["", "plain ascii", "h\u00e9llo w\u00f6rld", "\u20ac\U0001f600\u0800\uffff",
               b"\xc0\x80", b"\xe0\x80\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"ab\xf0\x9f\x98",
               b"\xff\xfe\xfd", b"\xe2\x82", b"ok\xc3\xa9\x80x" * 8,
               ("long ascii run " * 12 + "\u00e9\u20ac\U0001f600" * 10).encode(), b"a" * 70 + b"\xed\xbf\xbf" + b"b" * 70])
write("memchr", [b"a" + b"xyz" * 40 + b"a", b"\0" + bytes(range(1, 256)) + b"\0", b"q" * 200, b"\xff" + bytes(130) + b"\xff"])
write("int_parse", [bytes([r - 2]) + t.encode() for r, t in [
    (10, "0"), (10, "-128"), (10, "+255"), (10, "18446744073709551615"), (10, "-9223372036854775808"),
    (16, "fF"), (16, "-7fffffff"), (2, "101010"), (36, "zZ"), (8, "777"), (10, "+"), (10, "-"), (10, "12a")]])
write("float_parse", ["0", "-0.0", "1e308", "1.7976931348623157e308", "2.2250738585072014e-308", "4.9e-324",
                      "1e-400", "123456789012345678901234567890e-10", "3.4028235e38", "1.17549435e-38",
                      ".5", "5.", "inf", "-Infinity", "NaN", "+nan", "1e", "e5", ".", "0x10", "1_000",
                      "9007199254740993", "0." + "0" * 30 + "1"])
write("float_print", [struct.pack("<d", x) for x in [0.0, -0.0, 1.0, 0.1, 1e23, 5e-324, 1.7976931348623157e308,
                                                     2.0 ** 52, 123.456, float("inf"), float("nan")]] +
      [struct.pack("<f", x) for x in [0.1, 3.4028235e38, 1e-45, 16777216.0, 2867468.25]])
write("net_addr", ["127.0.0.1", "255.255.255.255", "0.0.0.0", "01.2.3.4", "1.2.3", "1.2.3.4.5", "256.1.1.1",
                   "::", "::1", "1:2:3:4:5:6:7:8", "1::8", "::ffff:10.0.0.1", "fe80::1%2", "2001:DB8::",
                   "1:2:3:4:5:6:7::", "::1:2:3:4:5:6:7", "12345::", "1:2:3:4:5:6:1.2.3.4", "[::1]:80",
                   "10.0.0.1:65535", "[fe80::1%3]:8080", "1.2.3.4:65536", ":::"])
write("path", ["", "/", "//", "a", "./a/b", "/usr/lib//quor/./libquor.so", "a/..", "../x/", ".", "..",
               "a/./b/.", "///a///b///", "./", "dir/file.tar.gz", ".hidden", "a/b/c/d/e/f/g"])
write("c_str", ["", "\0", "abc\0", "abc", "a\0b\0", "\0\0\0", "long text without a terminator " * 4])
write("btree_map", [bytes(range(256)), bytes((i * 37) & 0xff for i in range(600)),
                    bytes([0, 5, 0, 6, 1, 7, 2, 5, 3, 6, 4, 0, 5, 0, 6, 3, 20, 7, 2, 8, 9])])
write("hash_map", [bytes([mode]) + bytes((i * 37 + mode) & 0xff for i in range(600)) for mode in range(3)] +
      [bytes([2, 0, 5, 0, 6, 1, 7, 3, 5, 4, 6, 7, 200, 9, 1, 8, 16, 0, 1])])
write("sort", [bytes([0]) + bytes(range(200)), bytes([15]) + bytes((i * 101) & 0xff for i in range(1000)),
               bytes([64 + 3]) + bytes(300), bytes([128]) + bytes(range(64)),
               bytes([7]) + bytes(reversed(range(256))) * 2])
write("demangle", ["_Z1fv", "_ZN4quor4core3str3Str9from_utf8ENS0_5slice5SliceIKhEE", "_ZNSt6vectorIiSaIiEE9push_backERKi",
                   "_ZZ4mainENKUlvE_clEv", "_ZN12_GLOBAL__N_13fooEv", "_ZTV3Foo", "_ZGVZ1fvE1x", "_Z1fIiEvT_",
                   "_Z3maxIiET_S0_S0_", "_ZN3FooC2Ev.cold", "_ZNK3Bar3bazB5cxx11Ev", "_Z1fPFviE", "_Z1gILi3EEvv",
                   "_ZThn8_N3Foo3barEv", "_ZSt4cout", "_Z1fDpT_", "not mangled", "_Z"])
inflate = []
for text in [b"", b"a", b"hello hello hello hello", bytes(range(256)) * 4,
             b"the quick brown fox jumps over the lazy dog " * 20]:
    for level in (0, 1, 9):
        inflate.append(struct.pack("<H", len(text)) + zlib.compress(text, level))
write("inflate", inflate)

# A tiny static program with debug information, as the ELF seeds, and its
# sections cut out for the DWARF target.
program = r"""
static inline int twice(int x) { return 2 * x; }
__attribute__((noinline)) int work(int x) { return twice(x) + 1; }
void _start(void) { volatile int r = work(3); (void)r; for (;;) {} }
"""
elves = []
dwarf_seeds = []
with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "tiny.c")
    with open(src, "w") as f:
        f.write(program)
    for flags in (["-gdwarf-5"], ["-gdwarf-4"], ["-gdwarf-5", "-gz=zlib"]):
        out = os.path.join(tmp, "tiny")
        subprocess.run(["gcc", "-O1", "-nostdlib", "-static", "-fno-asynchronous-unwind-tables",
                        "-Wl,--build-id", "-fdebug-prefix-map=" + tmp + "=/seed", *flags, "-o", out, src], check=True)
        subprocess.run(["objcopy", "--remove-section=.comment", out], check=True)
        with open(out, "rb") as f:
            elves.append(f.read())
        if "-gz=zlib" in flags:
            continue
        parts = []
        for name in (".debug_info", ".debug_abbrev", ".debug_line", ".debug_str", ".debug_line_str",
                     ".debug_str_offsets", ".debug_addr", ".debug_ranges", ".debug_rnglists"):
            part = os.path.join(tmp, "part")
            r = subprocess.run(["objcopy", "--dump-section", name + "=" + part, out, os.path.join(tmp, "scratch")],
                               stderr=subprocess.DEVNULL)
            data = open(part, "rb").read() if r.returncode == 0 and os.path.exists(part) else b""
            if os.path.exists(part):
                os.remove(part)
            parts.append(data)
        nm = subprocess.run(["nm", out], capture_output=True, text=True).stdout
        work = next(int(l.split()[0], 16) for l in nm.splitlines() if l.endswith(" work"))
        dwarf_seeds.append(struct.pack("<9H", *(len(p) for p in parts)) + struct.pack("<I", work) + b"".join(parts))
for e in elves:
    if len(e) > 16384:
        sys.exit("the ELF seed grew past 16 KiB: %d bytes" % len(e))
write("elf", elves)
write("dwarf", dwarf_seeds)
